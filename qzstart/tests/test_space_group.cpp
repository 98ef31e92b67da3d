// The Hermann-Mauguin symbol interpreter: every standard space group, telling cases
// against the operator lists of International Tables, worked examples and the error
// report of rejected symbols.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/tests/fake_platform.hpp"
#include "qzstart/space_group.hpp"
#include "qzstart/tests/symop_helpers.hpp"

namespace {

using namespace qzstart;
using qzstart::testing::SymOp;
using qzstart::testing::full_group;
using qzstart::testing::is_closed;
using qzstart::testing::parse_triplet;
using qzstart::testing::stored_ops;

// One row of expected values for a symbol. The number is not unique in the table: an R group
// appears once on hexagonal axes and again with a trailing R for rhombohedral axes, where the cell
// holds a third as many positions, as with 146, which has multiplicity 9 as R 3 and 3 as R 3 R.
struct StandardGroup {
    int number;
    // Fields are separated by single spaces, so a final " R" can be told apart from an R that is
    // the lattice letter.
    const char* symbol;
    int multiplicity;  // general position, International Tables vol. A
};

// The 230 space-group types in their standard settings (monoclinic with b unique,
// trigonal R groups on hexagonal axes, the origin at the centre of symmetry where
// International Tables give two origins), each written field by field, then the seven
// R groups on rhombohedral axes.
constexpr StandardGroup STANDARD_GROUPS[] = {
    {1, "P 1", 1}, {2, "P -1", 2}, {3, "P 2", 2}, {4, "P 21", 2}, {5, "C 2", 4}, {6, "P M", 2},
    {7, "P C", 2}, {8, "C M", 4}, {9, "C C", 4}, {10, "P 2/M", 4}, {11, "P 21/M", 4},
    {12, "C 2/M", 8}, {13, "P 2/C", 4}, {14, "P 21/C", 4}, {15, "C 2/C", 8}, {16, "P 2 2 2", 4},
    {17, "P 2 2 21", 4}, {18, "P 21 21 2", 4}, {19, "P 21 21 21", 4}, {20, "C 2 2 21", 8},
    {21, "C 2 2 2", 8}, {22, "F 2 2 2", 16}, {23, "I 2 2 2", 8}, {24, "I 21 21 21", 8},
    {25, "P M M 2", 4}, {26, "P M C 21", 4}, {27, "P C C 2", 4}, {28, "P M A 2", 4},
    {29, "P C A 21", 4}, {30, "P N C 2", 4}, {31, "P M N 21", 4}, {32, "P B A 2", 4},
    {33, "P N A 21", 4}, {34, "P N N 2", 4}, {35, "C M M 2", 8}, {36, "C M C 21", 8},
    {37, "C C C 2", 8}, {38, "A M M 2", 8}, {39, "A B M 2", 8}, {40, "A M A 2", 8},
    {41, "A B A 2", 8}, {42, "F M M 2", 16}, {43, "F D D 2", 16}, {44, "I M M 2", 8},
    {45, "I B A 2", 8}, {46, "I M A 2", 8}, {47, "P M M M", 8}, {48, "P N N N", 8},
    {49, "P C C M", 8}, {50, "P B A N", 8}, {51, "P M M A", 8}, {52, "P N N A", 8},
    {53, "P M N A", 8}, {54, "P C C A", 8}, {55, "P B A M", 8}, {56, "P C C N", 8},
    {57, "P B C M", 8}, {58, "P N N M", 8}, {59, "P M M N", 8}, {60, "P B C N", 8},
    {61, "P B C A", 8}, {62, "P N M A", 8}, {63, "C M C M", 16}, {64, "C M C A", 16},
    {65, "C M M M", 16}, {66, "C C C M", 16}, {67, "C M M A", 16}, {68, "C C C A", 16},
    {69, "F M M M", 32}, {70, "F D D D", 32}, {71, "I M M M", 16}, {72, "I B A M", 16},
    {73, "I B C A", 16}, {74, "I M M A", 16}, {75, "P 4", 4}, {76, "P 41", 4}, {77, "P 42", 4},
    {78, "P 43", 4}, {79, "I 4", 8}, {80, "I 41", 8}, {81, "P -4", 4}, {82, "I -4", 8},
    {83, "P 4/M", 8}, {84, "P 42/M", 8}, {85, "P 4/N", 8}, {86, "P 42/N", 8}, {87, "I 4/M", 16},
    {88, "I 41/A", 16}, {89, "P 4 2 2", 8}, {90, "P 4 21 2", 8}, {91, "P 41 2 2", 8},
    {92, "P 41 21 2", 8}, {93, "P 42 2 2", 8}, {94, "P 42 21 2", 8}, {95, "P 43 2 2", 8},
    {96, "P 43 21 2", 8}, {97, "I 4 2 2", 16}, {98, "I 41 2 2", 16}, {99, "P 4 M M", 8},
    {100, "P 4 B M", 8}, {101, "P 42 C M", 8}, {102, "P 42 N M", 8}, {103, "P 4 C C", 8},
    {104, "P 4 N C", 8}, {105, "P 42 M C", 8}, {106, "P 42 B C", 8}, {107, "I 4 M M", 16},
    {108, "I 4 C M", 16}, {109, "I 41 M D", 16}, {110, "I 41 C D", 16}, {111, "P -4 2 M", 8},
    {112, "P -4 2 C", 8}, {113, "P -4 21 M", 8}, {114, "P -4 21 C", 8}, {115, "P -4 M 2", 8},
    {116, "P -4 C 2", 8}, {117, "P -4 B 2", 8}, {118, "P -4 N 2", 8}, {119, "I -4 M 2", 16},
    {120, "I -4 C 2", 16}, {121, "I -4 2 M", 16}, {122, "I -4 2 D", 16}, {123, "P 4/M M M", 16},
    {124, "P 4/M C C", 16}, {125, "P 4/N B M", 16}, {126, "P 4/N N C", 16}, {127, "P 4/M B M", 16},
    {128, "P 4/M N C", 16}, {129, "P 4/N M M", 16}, {130, "P 4/N C C", 16}, {131, "P 42/M M C", 16},
    {132, "P 42/M C M", 16}, {133, "P 42/N B C", 16}, {134, "P 42/N N M", 16},
    {135, "P 42/M B C", 16}, {136, "P 42/M N M", 16}, {137, "P 42/N M C", 16},
    {138, "P 42/N C M", 16}, {139, "I 4/M M M", 32}, {140, "I 4/M C M", 32},
    {141, "I 41/A M D", 32}, {142, "I 41/A C D", 32}, {143, "P 3", 3}, {144, "P 31", 3},
    {145, "P 32", 3}, {146, "R 3", 9}, {147, "P -3", 6}, {148, "R -3", 18}, {149, "P 3 1 2", 6},
    {150, "P 3 2 1", 6}, {151, "P 31 1 2", 6}, {152, "P 31 2 1", 6}, {153, "P 32 1 2", 6},
    {154, "P 32 2 1", 6}, {155, "R 3 2", 18}, {156, "P 3 M 1", 6}, {157, "P 3 1 M", 6},
    {158, "P 3 C 1", 6}, {159, "P 3 1 C", 6}, {160, "R 3 M", 18}, {161, "R 3 C", 18},
    {162, "P -3 1 M", 12}, {163, "P -3 1 C", 12}, {164, "P -3 M 1", 12}, {165, "P -3 C 1", 12},
    {166, "R -3 M", 36}, {167, "R -3 C", 36}, {168, "P 6", 6}, {169, "P 61", 6}, {170, "P 65", 6},
    {171, "P 62", 6}, {172, "P 64", 6}, {173, "P 63", 6}, {174, "P -6", 6}, {175, "P 6/M", 12},
    {176, "P 63/M", 12}, {177, "P 6 2 2", 12}, {178, "P 61 2 2", 12}, {179, "P 65 2 2", 12},
    {180, "P 62 2 2", 12}, {181, "P 64 2 2", 12}, {182, "P 63 2 2", 12}, {183, "P 6 M M", 12},
    {184, "P 6 C C", 12}, {185, "P 63 C M", 12}, {186, "P 63 M C", 12}, {187, "P -6 M 2", 12},
    {188, "P -6 C 2", 12}, {189, "P -6 2 M", 12}, {190, "P -6 2 C", 12}, {191, "P 6/M M M", 24},
    {192, "P 6/M C C", 24}, {193, "P 63/M C M", 24}, {194, "P 63/M M C", 24}, {195, "P 2 3", 12},
    {196, "F 2 3", 48}, {197, "I 2 3", 24}, {198, "P 21 3", 12}, {199, "I 21 3", 24},
    {200, "P M -3", 24}, {201, "P N -3", 24}, {202, "F M -3", 96}, {203, "F D -3", 96},
    {204, "I M -3", 48}, {205, "P A -3", 24}, {206, "I A -3", 48}, {207, "P 4 3 2", 24},
    {208, "P 42 3 2", 24}, {209, "F 4 3 2", 96}, {210, "F 41 3 2", 96}, {211, "I 4 3 2", 48},
    {212, "P 43 3 2", 24}, {213, "P 41 3 2", 24}, {214, "I 41 3 2", 48}, {215, "P -4 3 M", 24},
    {216, "F -4 3 M", 96}, {217, "I -4 3 M", 48}, {218, "P -4 3 N", 24}, {219, "F -4 3 C", 96},
    {220, "I -4 3 D", 48}, {221, "P M -3 M", 48}, {222, "P N -3 N", 48}, {223, "P M -3 N", 48},
    {224, "P N -3 M", 48}, {225, "F M -3 M", 192}, {226, "F M -3 C", 192}, {227, "F D -3 M", 192},
    {228, "F D -3 C", 192}, {229, "I M -3 M", 96}, {230, "I A -3 D", 96}, {146, "R 3 R", 3},
    {148, "R -3 R", 6}, {155, "R 3 2 R", 6}, {160, "R 3 M R", 6}, {161, "R 3 C R", 6},
    {166, "R -3 M R", 12}, {167, "R -3 C R", 12},
};

// Tells from the number alone whether the group contains an inversion, which is a property of the
// group and not of its axes: R -3 and R -3 R share number 148 and get the same answer.
bool centrosymmetric(int number) {
    // Each pair is a first and last number, both included. Eleven pairs are given and the
    // remaining array elements are zero-filled, which matches no number from 1 to 230.
    constexpr std::array<std::array<int, 2>, 13> ranges = {{{2, 2}, {10, 15}, {47, 74}, {83, 88}, {123, 142},
        {147, 148}, {162, 167}, {175, 176}, {191, 194}, {200, 206}, {221, 230}}};
    for (const auto& r : ranges) {
        // Both ends count, so {2, 2} picks out P -1 alone, and {162, 167} accepts 167 but leaves
        // 168 to fall through to false.
        if (number >= r[0] && number <= r[1]) return true;
    }
    return false;
}

// Relies on the numbering running through the crystal systems in order: each upper bound is tested
// only after the lower ones have failed, so the tests must stay in ascending order. For example,
// 146 passes the bounds 2, 15, 74 and 142 and stops at 167.
int crystal_system(int number, bool rhombohedral_axes) {
    if (number <= 2) return SYST_TRICLINIC;
    if (number <= 15) return SYST_MONOCLINIC;
    if (number <= 74) return SYST_ORTHORHOMBIC;
    if (number <= 142) return SYST_TETRAGONAL;
    // The axes flag matters only in this band. P groups such as 143 come here with the flag false
    // and share the hexagonal-axes value with R 3, while R 3 R gets the rhombohedral one.
    if (number <= 167) return rhombohedral_axes ? SYST_TRIGONAL_RHO : SYST_TRIGONAL_HEX;
    if (number <= 194) return SYST_HEXAGONAL;
    return SYST_CUBIC;
}

// Checks each table row in two ways: the summary words the interpreter writes, and the operators
// themselves, which are expanded to the full group and tested for closure. The second check does
// not depend on the stored multiplicity being right.
TEST(SpaceGroupSymbol, EveryStandardGroupIsAClosedGroupOfItsMultiplicity) {
    for (const StandardGroup& g : STANDARD_GROUPS) {
        const std::string symbol = g.symbol;
        SCOPED_TRACE(std::to_string(g.number) + " " + symbol);
        // A fresh block for each symbol keeps a value left by the previous group from satisfying a
        // check here.
        SpaceBlock s;
        const SgOutcome out = crspgr(s, symbol);
        // ASSERT leaves the whole test, so a rejected symbol also ends the checks of the rows
        // after it. The error value is read only when the assertion fails, which is when there is
        // one to read.
        ASSERT_FALSE(out.rejected()) << "error " << *out.error;
        EXPECT_TRUE(out.conflicts.empty());
        // One word carries the polar code, the crystal system and the multiplicity together, so it
        // has to be unpacked before any of them can be compared.
        const PackedSymmetry packed = unpack_word6(s(SP_IPOLA));
        EXPECT_EQ(packed.imult, g.multiplicity);
        // The leading space in the suffix matters: "R 3 R" ends with it and selects rhombohedral
        // axes, while plain "R 3" does not.
        EXPECT_EQ(packed.isyst, crystal_system(g.number, symbol.ends_with(" R")));
        EXPECT_EQ(s(SP_ICENT) == 1, centrosymmetric(g.number));

        // The stored list is shorter than the group, since inversion and lattice centring are kept
        // as separate words. F M -3 M stores 24 operators, and 24 x 2 for the inversion x 4
        // lattice points gives its 192 positions.
        const std::vector<SymOp> ops = stored_ops(s);
        // The identity must come first, even for P 1, where it is the only operator stored.
        EXPECT_EQ(ops.front(), parse_triplet("x,y,z"));
        for (std::size_t i = 0; i < ops.size(); ++i) {
            // Running j below i visits each unordered pair once and never compares an operator
            // with itself.
            for (std::size_t j = 0; j < i; ++j) {
                // Rotation parts must differ, not just whole operators: two operators with the
                // same rotation and different translations would amount to a centring that belongs
                // in the lattice word.
                EXPECT_NE(ops[i].r, ops[j].r);
                // This holds with or without a centre of symmetry. If a rotation and its negative
                // were both present, their combination would give the inversion, so a group
                // without a centre cannot contain such a pair, and one with a centre keeps just
                // one of the two.
                EXPECT_NE(ops[i].r, qzstart::testing::inverted(ops[j]).r) << "inverted operator stored";
            }
        }
        const std::set<SymOp> group = full_group(s);
        // The set merges equal operators, so a duplicate produced during expansion shows up as a
        // count below the multiplicity.
        EXPECT_EQ(static_cast<int>(group.size()), g.multiplicity);
        // The right number of operators does not prove they form a group. A wrong translation can
        // leave the count intact while a product of two operators falls outside the set.
        EXPECT_TRUE(is_closed(group));
    }
}

// Expected results for one symbol, written independently of the interpreter. The triplets include
// the inverted positions but not the centred ones, so their count times the number of centring
// vectors is the multiplicity: 16 x 2 = 32 for I 41/A C D.
struct TellingCase {
    std::string symbol;
    std::vector<std::string> triplets;            // general position
    // Twelfths keep halves, thirds and quarters as whole numbers: {6, 6, 6} is 1/2,1/2,1/2 and {8,
    // 4, 4} is 2/3,1/3,1/3.
    std::vector<std::array<int, 3>> centring;     // in twelfths
    // Rows are filled by position and these are all plain integers, so two swapped values would
    // still compile and show up only as a failed comparison.
    int ilaue, isyst, iuniq, ipola, icent, ilatt;
};

// The null centring vector stands for the unshifted positions. It has to be listed even for
// centred lattices, and a primitive one has nothing else.
const std::array<int, 3> ZERO{0, 0, 0};

// Coordinates of the general position as International Tables vol. A list them
// (origin choice 2 for F d -3 m and I 41/a c d).
std::vector<TellingCase> telling_cases() {
    // Order within a triplet list is free, because the comparison is between sets. Translations
    // count modulo one cell: inverting -x,y+1/2,-z+1/2 gives x,-y-1/2,z-1/2, which is the P 21/C
    // entry x,-y+1/2,z+1/2. R -3 C is listed on both kinds of axes, with 12 triplets each time but
    // three centring vectors in the first and one in the second.
    return {
        {"P 21/C", {"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y+1/2,z+1/2"}, {ZERO},
         LAUE_2M, SYST_MONOCLINIC, 2, 0, 1, LATT_P},
        {"P N M A", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z", "x+1/2,-y+1/2,-z+1/2",
                     "-x,-y,-z", "x+1/2,y,-z+1/2", "x,-y+1/2,z", "-x+1/2,y+1/2,z+1/2"}, {ZERO},
         LAUE_MMM, SYST_ORTHORHOMBIC, 0, 0, 1, LATT_P},
        {"P 21 21 21", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, {ZERO},
         LAUE_MMM, SYST_ORTHORHOMBIC, 0, 0, 0, LATT_P},
        {"P C A 21", {"x,y,z", "-x,-y,z+1/2", "x+1/2,-y,z", "-x+1/2,y,z+1/2"}, {ZERO},
         LAUE_MMM, SYST_ORTHORHOMBIC, 0, 4, 0, LATT_P},
        {"P 43 21 2", {"x,y,z", "-x,-y,z+1/2", "-y+1/2,x+1/2,z+3/4", "y+1/2,-x+1/2,z+1/4",
                       "-x+1/2,y+1/2,-z+3/4", "x+1/2,-y+1/2,-z+1/4", "y,x,-z", "-y,-x,-z+1/2"}, {ZERO},
         LAUE_4MMM, SYST_TETRAGONAL, 0, 0, 0, LATT_P},
        {"P 4/M N C", {"x,y,z", "-x,-y,z", "-y,x,z", "y,-x,z", "-x+1/2,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z+1/2",
                       "y+1/2,x+1/2,-z+1/2", "-y+1/2,-x+1/2,-z+1/2", "-x,-y,-z", "x,y,-z", "y,-x,-z", "-y,x,-z",
                       "x+1/2,-y+1/2,z+1/2", "-x+1/2,y+1/2,z+1/2", "-y+1/2,-x+1/2,z+1/2", "y+1/2,x+1/2,z+1/2"}, {ZERO},
         LAUE_4MMM, SYST_TETRAGONAL, 0, 0, 1, LATT_P},
        {"I 41/A C D", {"x,y,z", "-x+1/2,-y,z+1/2", "-y+1/4,x+3/4,z+1/4", "y+1/4,-x+1/4,z+3/4",
                        "-x+1/2,y,-z", "x,-y,-z+1/2", "y+1/4,x+3/4,-z+3/4", "-y+1/4,-x+1/4,-z+1/4",
                        "-x,-y,-z", "x+1/2,y,-z+1/2", "y+3/4,-x+1/4,-z+3/4", "-y+3/4,x+3/4,-z+1/4",
                        "x+1/2,-y,z", "-x,y,z+1/2", "-y+3/4,-x+1/4,z+1/4", "y+3/4,x+3/4,z+3/4"},
         {ZERO, {6, 6, 6}}, LAUE_4MMM, SYST_TETRAGONAL, 0, 0, 1, LATT_I},
        {"R -3 C", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "y,x,-z+1/2", "x-y,-y,-z+1/2", "-x,-x+y,-z+1/2",
                    "-x,-y,-z", "y,-x+y,-z", "x-y,x,-z", "-y,-x,z+1/2", "-x+y,y,z+1/2", "x,x-y,z+1/2"},
         {ZERO, {8, 4, 4}, {4, 8, 8}}, LAUE_3BM1, SYST_TRIGONAL_HEX, 0, 0, 1, LATT_R},
        {"R -3 C R", {"x,y,z", "z,x,y", "y,z,x", "-y+1/2,-x+1/2,-z+1/2", "-x+1/2,-z+1/2,-y+1/2",
                      "-z+1/2,-y+1/2,-x+1/2", "-x,-y,-z", "-z,-x,-y", "-y,-z,-x", "y+1/2,x+1/2,z+1/2",
                      "x+1/2,z+1/2,y+1/2", "z+1/2,y+1/2,x+1/2"}, {ZERO},
         LAUE_3BM_RHO, SYST_TRIGONAL_RHO, 0, 0, 1, LATT_P},
        {"R 3 C R", {"x,y,z", "z,x,y", "y,z,x", "y+1/2,x+1/2,z+1/2", "x+1/2,z+1/2,y+1/2", "z+1/2,y+1/2,x+1/2"},
         {ZERO}, LAUE_3BM_RHO, SYST_TRIGONAL_RHO, 0, 8, 0, LATT_P},
        {"P 63/M M C", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-x,-y,z+1/2", "y,-x+y,z+1/2", "x-y,x,z+1/2",
                        "y,x,-z", "x-y,-y,-z", "-x,-x+y,-z", "-y,-x,-z+1/2", "-x+y,y,-z+1/2", "x,x-y,-z+1/2",
                        "-x,-y,-z", "y,-x+y,-z", "x-y,x,-z", "x,y,-z+1/2", "-y,x-y,-z+1/2", "-x+y,-x,-z+1/2",
                        "-y,-x,z", "-x+y,y,z", "x,x-y,z", "y,x,z+1/2", "x-y,-y,z+1/2", "-x,-x+y,z+1/2"}, {ZERO},
         LAUE_6MMM, SYST_HEXAGONAL, 0, 0, 1, LATT_P},
        {"F D -3 M", {"x,y,z", "-x+3/4,-y+1/4,z+1/2", "-x+1/4,y+1/2,-z+3/4", "x+1/2,-y+3/4,-z+1/4",
                      "z,x,y", "z+1/2,-x+3/4,-y+1/4", "-z+3/4,-x+1/4,y+1/2", "-z+1/4,x+1/2,-y+3/4",
                      "y,z,x", "-y+1/4,z+1/2,-x+3/4", "y+1/2,-z+3/4,-x+1/4", "-y+3/4,-z+1/4,x+1/2",
                      "y+3/4,x+1/4,-z+1/2", "-y,-x,-z", "y+1/4,-x+1/2,z+3/4", "-y+1/2,x+3/4,z+1/4",
                      "x+3/4,z+1/4,-y+1/2", "-x+1/2,z+3/4,y+1/4", "-x,-z,-y", "x+1/4,-z+1/2,y+3/4",
                      "z+3/4,y+1/4,-x+1/2", "z+1/4,-y+1/2,x+3/4", "-z+1/2,y+3/4,x+1/4", "-z,-y,-x",
                      "-x,-y,-z", "x+1/4,y+3/4,-z+1/2", "x+3/4,-y+1/2,z+1/4", "-x+1/2,y+1/4,z+3/4",
                      "-z,-x,-y", "-z+1/2,x+1/4,y+3/4", "z+1/4,x+3/4,-y+1/2", "z+3/4,-x+1/2,y+1/4",
                      "-y,-z,-x", "y+3/4,-z+1/2,x+1/4", "-y+1/2,z+1/4,x+3/4", "y+1/4,z+3/4,-x+1/2",
                      "-y+1/4,-x+3/4,z+1/2", "y,x,z", "-y+3/4,x+1/2,-z+1/4", "y+1/2,-x+1/4,-z+3/4",
                      "-x+1/4,-z+3/4,y+1/2", "x+1/2,-z+1/4,-y+3/4", "x,z,y", "-x+3/4,z+1/2,-y+1/4",
                      "-z+1/4,-y+3/4,x+1/2", "-z+3/4,y+1/2,-x+1/4", "z+1/2,-y+1/4,-x+3/4", "z,y,x"},
         {ZERO, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}}, LAUE_M3BM, SYST_CUBIC, 0, 0, 1, LATT_F},
    };
}

// Catches what the closure test cannot: a set of operators that forms a proper group of the right
// size but has the wrong glide, screw or origin.
TEST(SpaceGroupSymbol, TellingCasesMatchInternationalTables) {
    for (const TellingCase& c : telling_cases()) {
        SCOPED_TRACE(c.symbol);
        SpaceBlock s;
        const SgOutcome out = crspgr(s, c.symbol);
        ASSERT_FALSE(out.rejected());
        // Comparing expanded groups leaves the interpreter free to store either member of an
        // inversion pair. P N M A may keep -x+1/2,y+1/2,z+1/2 where the table's list starts from
        // rotations.
        EXPECT_EQ(full_group(s), qzstart::testing::expand(c.triplets, c.centring));
        EXPECT_EQ(s(SP_ILAUE), c.ilaue);
        EXPECT_EQ(unpack_word6(s(SP_IPOLA)).isyst, c.isyst);
        EXPECT_EQ(s(SP_IUNIQ), c.iuniq);
        EXPECT_EQ(unpack_word6(s(SP_IPOLA)).ipola, c.ipola);
        EXPECT_EQ(s(SP_ICENT), c.icent);
        EXPECT_EQ(s(SP_ILATT), c.ilatt);
    }
}

// The field order differs from TellingCase: iuniq comes straight after ilaue, and ipola after
// nsymm.
struct Example {
    const char* symbol;
    int ilaue, iuniq, icent, ilatt, nsymm, ipola, imult, nlatt;
};

// Uses bare numbers where the telling cases use named constants, so a change to the value behind a
// name is noticed here although the named comparisons would still pass.
TEST(SpaceGroupSymbol, WorkedExamples) {
    // In each row nsymm x (1 + icent) x nlatt equals imult, as in 6 x 2 x 3 = 36 for R -3 C, which
    // is a quick check on a new row. The three monoclinic settings of 21/C and 21/B differ in
    // iuniq, giving 2, 3 and 1 for b, c and a. The last two rows show that symbols without spaces
    // must give the same result as the spaced ones.
    constexpr Example examples[] = {
        {"P 1", 1, 0, 0, 1, 1, 7, 1, 1},        {"P -1", 1, 0, 1, 1, 1, 0, 2, 1},
        {"P 21/C", 2, 2, 1, 1, 2, 0, 4, 1},     {"P 1 1 21/B", 2, 3, 1, 1, 2, 0, 4, 1},
        {"P 21/C 1 1", 2, 1, 1, 1, 2, 0, 4, 1}, {"P 2", 2, 2, 0, 1, 2, 2, 2, 1},
        {"P M", 2, 2, 0, 1, 2, 5, 2, 1},        {"R 3 M", 9, 0, 0, 7, 6, 4, 18, 3},
        {"P N M A", 3, 0, 1, 1, 4, 0, 8, 1},    {"P 43 21 2", 5, 0, 0, 1, 8, 0, 8, 1},
        {"R -3 C", 9, 0, 1, 7, 6, 0, 36, 3},    {"R -3 C R", 7, 0, 1, 1, 6, 0, 12, 1},
        {"F M -3 M", 14, 0, 1, 6, 24, 0, 192, 4}, {"I A -3 D", 14, 0, 1, 5, 24, 0, 96, 2},
        {"PNMA", 3, 0, 1, 1, 4, 0, 8, 1},       {"P21/C", 2, 2, 1, 1, 2, 0, 4, 1},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.symbol);
        SpaceBlock s;
        ASSERT_FALSE(crspgr(s, e.symbol).rejected());
        EXPECT_EQ(s(SP_ILAUE), e.ilaue);
        EXPECT_EQ(s(SP_IUNIQ), e.iuniq);
        EXPECT_EQ(s(SP_ICENT), e.icent);
        EXPECT_EQ(s(SP_ILATT), e.ilatt);
        EXPECT_EQ(s(SP_NSYMM), e.nsymm);
        EXPECT_EQ(s(SP_NLATT), e.nlatt);
        const PackedSymmetry p = unpack_word6(s(SP_IPOLA));
        EXPECT_EQ(p.ipola, e.ipola);
        EXPECT_EQ(p.imult, e.imult);
    }
}

// Fixes which operators are actually stored, a choice that comparisons of the expanded group
// cannot see. One block is reused, so each group of checks must follow its own call.
TEST(SpaceGroupSymbol, StoredOperatorsOfWorkedExamples) {
    SpaceBlock s;
    crspgr(s, "P 21/C");
    // The packed form itself: for P 21/C, 2004 unpacks to multiplicity 4, polar code 0 and the
    // monoclinic system.
    EXPECT_EQ(s(SP_IPOLA), 2004);
    // Vectors are compared here, so order counts as well: identity first, then the screw axis. The
    // inversion and the glide plane must not appear, since they follow from the centre of
    // symmetry.
    EXPECT_EQ(stored_ops(s), (std::vector<SymOp>{parse_triplet("x,y,z"), parse_triplet("-x,y+1/2,-z+1/2")}));

    crspgr(s, "P N M A");
    const std::vector<SymOp> pnma = stored_ops(s);
    // Order is free, but the choice within each inversion pair is not: the a and b field operators
    // are kept as planes, -x+1/2,y+1/2,z+1/2 and x,-y+1/2,z, rather than as the screw axes they
    // pair with.
    EXPECT_EQ(std::set<SymOp>(pnma.begin(), pnma.end()),
              (std::set<SymOp>{parse_triplet("x,y,z"), parse_triplet("-x+1/2,y+1/2,z+1/2"),
                               parse_triplet("x,-y+1/2,z"), parse_triplet("-x+1/2,-y,z+1/2")}));

    crspgr(s, "P 43 21 2");
    const std::vector<SymOp> p43 = stored_ops(s);
    // A 43 axis rises 3/4 of the cell per quarter turn. With z+1/4 on this same rotation it would
    // be a 41 axis, so this one operator tells the two hands apart.
    EXPECT_TRUE(std::set<SymOp>(p43.begin(), p43.end()).contains(parse_triplet("-y+1/2,x+1/2,z+3/4")));

    crspgr(s, "R -3 C R");
    const std::vector<SymOp> rho = stored_ops(s);
    // The glide plane itself must be stored, not its inverted partner -y+1/2,-x+1/2,-z+1/2, which
    // belongs to the group just as well.
    EXPECT_TRUE(std::set<SymOp>(rho.begin(), rho.end()).contains(parse_triplet("y+1/2,x+1/2,z+1/2")));
    EXPECT_EQ(unpack_word6(s(SP_IPOLA)).isyst, SYST_TRIGONAL_RHO);
}

// Ties each kind of malformed or impossible symbol to its error number, which callers see in the
// printed report. Codes 14 and 15 are handled by the next test.
TEST(SpaceGroupSymbol, RejectedSymbolsGiveTheirCode) {
    struct Rejected {
        const char* symbol;
        int code;
    };
    // Zero is a genuine code, given for "P 5", so a rejection has to be recognised by the presence
    // of an error and not by a nonzero value.
    constexpr Rejected cases[] = {
        {"P 5", 0},         {"P 2 2 3", 0},      {"P", 1},           {"M M M", 2},
        {"R 2", 3},         {"P -M", 4},         {"P P", 7},         {"P A M M", 8},
        {"P B", 9},         {"P 4/C", 10},       {"P D D D", 11},    {"P 2 4 2", 12},
        {"P 2 6 2", 13},    {"P 2M 2 2", 16},      {"P 2/", 17},       {"P M M 21", 18},
        {"P -2", 19},       {"P 21/C 21/C", 20}, {"P -4 3 D", 21},   {"A 4 2 2", 23},
    };
    for (const Rejected& r : cases) {
        SCOPED_TRACE(r.symbol);
        SpaceBlock s;
        const SgOutcome out = crspgr(s, r.symbol);
        ASSERT_TRUE(out.rejected());
        EXPECT_EQ(*out.error, r.code);
        // The block is marked too, so code that has only the block and not the outcome can still
        // tell that the symbol was refused.
        EXPECT_EQ(s(SP_IUNIQ), IUNIQ_REJECTED);
    }
}

// The limit is on stored operators, before inversion and centring are applied. F M -3 M reaches
// exactly 24 and is accepted.
TEST(SpaceGroupSymbol, MoreThanTwentyFourOperatorsAreRejected) {
    // A 6-fold axis with the cubic 3-folds generates an infinite group.
    SpaceBlock s;
    const SgOutcome out = crspgr(s, "P 6 3");
    ASSERT_TRUE(out.rejected());
    // Either code is accepted, since which one arises depends on where the growing list overflows.
    // The next check requires the same closing text for both.
    EXPECT_TRUE(*out.error == 14 || *out.error == 15);
    EXPECT_EQ(sgerrs(out.work_copy, *out.error).back(), " More than 24 matrices needed to define the group");
}

// Covers the overload that takes a context and an output unit, which prints the report itself
// instead of leaving that to the caller.
TEST(SpaceGroupSymbol, ErrorReportIsWrittenOnTheMessageUnit) {
    FakePlatform platform;
    korx::Context ctx(platform);
    SpaceBlock s;
    crspgr(ctx, s, "P 21/C 21/C", korx::slot(korx::Slot::TermOut));
    // The error number is padded to two columns, hence one space before 20 here and two before 1
    // in the next report.
    EXPECT_EQ(platform.output, (std::vector<std::string>{
                                   " Error no. 20 in processing space group symbol P 21/C 21/C",
                                   " 3 fields are legal only in R-lattices and m3 cubic"}));

    // The fake platform goes on collecting lines, so the earlier report must be cleared before an
    // exact comparison.
    platform.output.clear();
    crspgr(ctx, s, "P", korx::slot(korx::Slot::TermOut));
    // Code 1 yields the heading line alone, with no explanation below it.
    EXPECT_EQ(platform.output, (std::vector<std::string>{" Error no.  1 in processing space group symbol P"}));

    platform.output.clear();
    crspgr(ctx, s, "P 21/C", korx::slot(korx::Slot::TermOut));
    // An accepted symbol must print nothing at all.
    EXPECT_TRUE(platform.output.empty());
}

TEST(SpaceGroupSymbol, TranslationConflictIsReportedAfterTheOutput) {
    // m normal to a and m normal to b make a plain 2-fold along c, not a 21 screw.
    SpaceBlock s;
    // The two mirrors multiply to -x,-y,z with no shift, whereas 21 asks for -x,-y,z+1/2. The
    // rotations agree and only the translation differs, so the group can be completed before the
    // clash is reported.
    const SgOutcome out = crspgr(s, "P M M 21");
    ASSERT_EQ(out.conflicts.size(), 1U);
    // Counting the lattice letter as the first field, 21 is field 4.
    EXPECT_EQ(out.conflicts[0].field, 4);
    EXPECT_EQ(s(SP_NSYMM), 4);  // the group was still written
    // A plausible operator count therefore does not mean the symbol was accepted; this marker is
    // what tells the two apart.
    EXPECT_EQ(s(SP_IUNIQ), IUNIQ_REJECTED);
    const std::vector<std::string> lines = sg_report(out);
    // The size is asserted first because the lines below are reached by index. The texts are
    // compared with their exact column spacing.
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "       6.0       0.0       6.0    0    0    6    -185.0    -185.0");
    EXPECT_EQ(lines[1], " Operator  4 generates matrix  5 which has a translation conflict  4");
    EXPECT_EQ(lines[3], " A translation conflict between operators");
}

// Goes from a very large group to the smallest one in the same block, so anything not reset would
// stand out: 24 operators, a centre, 4 lattice points and multiplicity 192 must become 1, 0, 1 and
// 1.
TEST(SpaceGroupSymbol, CallsDoNotCarryStateOver) {
    SpaceBlock s;
    crspgr(s, "F M -3 M");
    crspgr(s, "P 1");
    EXPECT_EQ(s(SP_NSYMM), 1);
    EXPECT_EQ(s(SP_ICENT), 0);
    EXPECT_EQ(s(SP_NLATT), 1);
    EXPECT_EQ(unpack_word6(s(SP_IPOLA)).imult, 1);
}

}  // namespace
