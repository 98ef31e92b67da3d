// The fragment editor RAVU: the bond scheme and ring perception on known shapes, each
// command's effect on a benzene ring (atoms, distances, messages), the illegal
// commands, the exit dialogue and the end of the terminal input. Expected geometry is
// that of the standard shapes (hexagon of 1.39 A, bisector substituents, fused
// hexagons), computed here from the coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/atom_fixture.hpp"
#include "qzstart/fragment_editor.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using korx::Atom;
using korx::Vec3;
using testing::Lines;
using testing::PlanRun;

Atom at(const char* name, Vec3 x) { return korx::testing::atom(name, x); }

std::vector<Atom> ring6(double bond, double z = 0, int first = 1) {
    std::vector<Atom> atoms;
    for (int k = 0; k < 6; ++k) {
        const double phi = k * std::numbers::pi / 3;
        const std::string name = "C" + std::to_string(first + k);
        atoms.push_back(at(name.c_str(), {bond * std::cos(phi), bond * std::sin(phi), z}));
    }
    return atoms;
}

std::vector<Atom> benzene() { return ring6(1.39); }

const Atom& named_atom(const std::vector<Atom>& atoms, const std::string& name) {
    for (const Atom& a : atoms)
        if (std::string(korx::rtrim(a.name)) == name) return a;
    ADD_FAILURE() << "no atom " << name;
    return atoms.front();
}

double distance(const std::vector<Atom>& atoms, const std::string& a, const std::string& b) {
    return cardis(named_atom(atoms, a).position(), named_atom(atoms, b).position());
}

Vec3 centroid_of(const std::vector<Atom>& atoms, std::initializer_list<const char*> names) {
    Vec3 c{};
    for (const char* n : names)
        for (int k = 0; k < 3; ++k) c[k] += named_atom(atoms, n).w[k] / static_cast<double>(names.size());
    return c;
}

// Distance of an atom from the plane of C1, C3, C5.
double off_ring_plane(const std::vector<Atom>& atoms, const std::string& name) {
    const Vec3 a = named_atom(atoms, "C1").position(), b = named_atom(atoms, "C3").position(),
               c = named_atom(atoms, "C5").position(), p = named_atom(atoms, name).position();
    const Vec3 n = korx::vecaxb({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    const double len = std::hypot(n[0], n[1], n[2]);
    return std::abs(n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]) + n[2] * (p[2] - a[2])) / len;
}

// ---------------------------------------------------------------------------
// Bond scheme and rings
// ---------------------------------------------------------------------------

struct Scheme {
    PlanRun run;
    std::vector<Atom> atoms;
    Ravu r;
    explicit Scheme(std::vector<Atom> model) : atoms(std::move(model)), r(run.s, atoms) { bschem(r); }
    int count_type(int type) const { return static_cast<int>(std::count(r.katyp.begin(), r.katyp.end(), type)); }
};

TEST(BondScheme, BenzeneIsOneAromaticRing) {
    Scheme s(benzene());
    EXPECT_EQ(s.r.rings.size(), 1u);
    EXPECT_EQ(s.count_type(A_AROMATIC), 6);
    EXPECT_EQ(s.r.bonds.size(), 6u);
    for (const Bond& b : s.r.bonds) EXPECT_EQ(b.type, B_AROMATIC);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.r.khyb[i], H_SP2);
        EXPECT_EQ(s.r.nhfree[i], 1);
    }
    // The first scheme of a run lists the connectivity on LIS2.
    const Lines lis2 = s.run.listing(8, "LIS2");
    EXPECT_TRUE(testing::contains(lis2, " C1      Aromatic        sp2    1   2  6  C2     C6"));
}

TEST(BondScheme, ChairCyclohexaneIsNoFlatRing) {
    // Chair: alternately 0.25 A above and below the mean plane, bonds about 1.53 A.
    std::vector<Atom> atoms;
    for (int k = 0; k < 6; ++k) {
        const double phi = k * std::numbers::pi / 3;
        const std::string n = "C" + std::to_string(k + 1);
        atoms.push_back(at(n.c_str(), {1.45 * std::cos(phi), 1.45 * std::sin(phi), k % 2 == 0 ? 0.25 : -0.25}));
    }
    Scheme s(atoms);
    EXPECT_TRUE(s.r.rings.empty());
    EXPECT_EQ(s.count_type(A_CYCLIC), 6);
}

TEST(BondScheme, NaphthaleneHasTwoRingsAndTwoSeparateRingsOnlyOne) {
    const double h = 1.4 * std::sqrt(3.0) / 2;
    std::vector<Atom> naph;
    const Vec3 flat[] = {{h, 1.4, 0},   {2 * h, 0.7, 0},   {2 * h, -0.7, 0}, {h, -1.4, 0}, {-h, -1.4, 0},
                         {-2 * h, -0.7, 0}, {-2 * h, 0.7, 0}, {-h, 1.4, 0},   {0, 0.7, 0},  {0, -0.7, 0}};
    for (int k = 0; k < 10; ++k) naph.push_back(at(("C" + std::to_string(k + 1)).c_str(), flat[k]));
    Scheme s(naph);
    EXPECT_EQ(s.r.rings.size(), 2u);
    for (const auto& ring : s.r.rings) EXPECT_EQ(ring.size(), 6u);

    std::vector<Atom> two = benzene();
    for (Atom& a : ring6(1.39, 0, 7)) {
        a.w[0] += 6.0;
        two.push_back(a);
    }
    Scheme t(two);
    ASSERT_EQ(t.r.rings.size(), 1u);
    EXPECT_EQ(t.count_type(A_AROMATIC), 6);
    EXPECT_EQ(t.count_type(A_CYCLIC), 6);
}

// Ferrocene, eclipsed (the model data base's): the ten Fe-C bonds make every atom a
// branch atom and every bond a path of its own, the widest candidate search there is.
std::vector<Atom> ferrocene() {
    std::vector<Atom> atoms{at("FE1", {0, 0, 0})};
    const double xy[5][2] = {{1.20792, 0}, {0.37327, 1.14880}, {-0.97723, 0.71000}, {-0.97723, -0.71000}, {0.37327, -1.14880}};
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 5; ++k)
            atoms.push_back(at(("C" + std::to_string(5 * ring + k + 1)).c_str(), {xy[k][0], xy[k][1], ring == 0 ? 1.65 : -1.65}));
    return atoms;
}

// The rings as sorted atom names, in the order found.
std::vector<std::vector<std::string>> ring_names(const Ravu& r) {
    std::vector<std::vector<std::string>> names;
    for (const auto& ring : r.rings) {
        std::vector<std::string> n;
        for (int a : ring) n.push_back(r.name(a));
        std::sort(n.begin(), n.end());
        names.push_back(n);
    }
    return names;
}

TEST(BondScheme, FerroceneHasItsTwoCyclopentadienylRingsOnly) {
    // Five-membered cycles through the iron (Fe, four ring carbons) are not flat.
    Scheme s(ferrocene());
    const std::vector<std::vector<std::string>> expected = {{"C1", "C2", "C3", "C4", "C5"}, {"C10", "C6", "C7", "C8", "C9"}};
    EXPECT_EQ(ring_names(s.r), expected);
    EXPECT_EQ(s.count_type(A_AROMATIC), 10);
    EXPECT_EQ(s.r.katyp[0], A_CYCLIC);  // the iron: in the ring part, in no flat ring
}

// The ring perception with and without the pruning of candidate sets, on the models of
// the delivered data base, fused and bridged systems, a planar cluster of seven caesium
// atoms (all 21 pairs bonded, far more than 100 planar cycles: the store fills) and a
// three hundred random patches of lattices (hexagons, squares with their diagonals,
// triangles; flat or puckered; C, N, O): the same rings in the same order, the same
// atom and bond types.
std::vector<std::vector<Atom>> data_base_models() {
    std::ifstream in(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "orbase");
    std::vector<std::vector<Atom>> models;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ATMOD")) models.emplace_back();
        if (!line.starts_with("ATOM ") || models.empty()) continue;
        std::istringstream words(line.substr(5));
        std::string name;
        Vec3 x{};
        words >> name >> x[0] >> x[1] >> x[2];
        models.back().push_back(at(name.c_str(), x));
    }
    return models;
}

std::vector<Atom> lattice_patch(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> pick(0, 2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int kind = pick(rng);
    std::vector<Vec3> points;
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j) {
            if (kind == 0) {  // hexagons of 1.40 A: two atoms per cell
                const double a = 1.40 * std::sqrt(3.0);
                const Vec3 o{a * (i + 0.5 * j), a * std::sqrt(3.0) / 2 * j, 0};
                points.push_back(o);
                points.push_back({o[0], o[1] + 1.40, 0});
            } else if (kind == 1) {
                points.push_back({1.22 * i, 1.22 * j, 0});  // squares: the diagonal 1.73 A is a bond too
            } else {
                points.push_back({1.45 * (i + 0.5 * j), 1.45 * std::sqrt(3.0) / 2 * j, 0});
            }
        }
    // The atoms nearest a random centre, some left out at random.
    const Vec3 centre{4 * unit(rng) - 2, 4 * unit(rng) - 2, 0};
    std::sort(points.begin(), points.end(), [&](const Vec3& p, const Vec3& q) {
        return std::hypot(p[0] - centre[0], p[1] - centre[1]) < std::hypot(q[0] - centre[0], q[1] - centre[1]);
    });
    const int n = 6 + static_cast<int>(unit(rng) * 9);
    const double pucker = unit(rng) < 0.5 ? 0.0 : 0.4 * unit(rng);
    std::vector<Atom> atoms;
    for (int k = 0; k < n; ++k) {
        if (unit(rng) < 0.15) continue;
        const double e = unit(rng);
        const char* element = e < 0.8 ? "C" : (e < 0.9 ? "N" : "O");
        const std::string name = element + std::to_string(k + 1);
        const Vec3& p = points[static_cast<std::size_t>(k)];
        atoms.push_back(at(name.c_str(), {p[0], p[1], pucker * (2 * unit(rng) - 1)}));
    }
    std::shuffle(atoms.begin(), atoms.end(), rng);
    return atoms;
}

TEST(BondScheme, PrunedRingSearchFindsTheRingsOfTheFullSearch) {
    std::vector<std::vector<Atom>> models = data_base_models();
    ASSERT_EQ(models.size(), 15u);
    models.push_back(ferrocene());
    std::vector<Atom> norbornane = {at("C1", {0, 1.13, 0.33}),     at("C2", {1.23, 0.78, -0.5}), at("C3", {1.23, -0.78, -0.5}),
                                    at("C4", {0, -1.13, 0.33}),    at("C5", {-1.23, -0.78, -0.5}), at("C6", {-1.23, 0.78, -0.5}),
                                    at("C7", {0, 0, 1.25})};
    models.push_back(norbornane);
    std::vector<Atom> caesium;
    for (int k = 0; k < 7; ++k) {
        const double phi = 2 * std::numbers::pi * k / 7;
        caesium.push_back(at(("CS" + std::to_string(k + 1)).c_str(), {2.5 * std::cos(phi), 2.5 * std::sin(phi), 0}));
    }
    models.push_back(caesium);
    std::mt19937_64 rng(28);
    for (int k = 0; k < 300; ++k) models.push_back(lattice_patch(rng));

    PlanRun run;
    int with_rings = 0, full_store = 0, fused = 0;
    for (std::size_t m = 0; m < models.size(); ++m) {
        std::vector<Atom> pruned_atoms = models[m], full_atoms = models[m];
        Ravu pruned(run.s, pruned_atoms), full(run.s, full_atoms);
        bschem(pruned);
        bschem(full);
        ring(full, RingSearch::Full);
        ASSERT_EQ(pruned.rings, full.rings) << "model " << m;
        ASSERT_EQ(pruned.katyp, full.katyp) << "model " << m;
        for (std::size_t b = 0; b < pruned.bonds.size(); ++b) ASSERT_EQ(pruned.bonds[b].type, full.bonds[b].type) << "model " << m;
        with_rings += !pruned.rings.empty();
        fused += pruned.rings.size() >= 2;
        full_store += static_cast<int>(pruned.rings.size()) == MAX_RINGS;
    }
    // The comparison means something: many models with rings, many fused, the store filled.
    EXPECT_GT(with_rings, 100);
    EXPECT_GT(fused, 50);
    EXPECT_GE(full_store, 1);
}

TEST(BondScheme, BondTypesFromLengths) {
    struct Case {
        const char *a, *b;
        double d;
        int type;
    };
    // Thresholds: C-C below 1.25 triple, below 1.4 double; C-O below 1.3 double.
    const Case cases[] = {{"C1", "C2", 1.30, B_DOUBLE}, {"C1", "C2", 1.20, B_TRIPLE}, {"C1", "C2", 1.45, B_SINGLE},
                          {"C1", "O1", 1.25, B_DOUBLE}, {"C1", "N1", 1.20, B_TRIPLE}};
    for (const Case& c : cases) {
        Scheme s({at(c.a, {0, 0, 0}), at(c.b, {c.d, 0, 0})});
        ASSERT_EQ(s.r.bonds.size(), 1u) << c.a << c.b << c.d;
        EXPECT_EQ(s.r.bonds[0].type, c.type) << c.a << c.b << c.d;
    }
    // Exactly 1.15 (r1 + r2) apart is bonded (C 0.77 + O 0.73); a little more is not.
    Scheme edge({at("C1", {0, 0, 0}), at("O1", {1.725, 0, 0})});
    EXPECT_EQ(edge.r.bonds.size(), 1u);
    Scheme apart({at("C1", {0, 0, 0}), at("O1", {1.73, 0, 0})});
    EXPECT_TRUE(apart.r.bonds.empty());
    // A methyl carbon is sp3 lacking three hydrogens; a carbonyl O is sp with none.
    Scheme methyl({at("C1", {0, 0, 0}), at("C2", {1.53, 0, 0}), at("O1", {-1.22, 0, 0})});
    EXPECT_EQ(methyl.r.khyb[1], H_SP3);
    EXPECT_EQ(methyl.r.nhfree[1], 3);
    EXPECT_EQ(methyl.r.khyb[2], H_SP);
    EXPECT_EQ(methyl.r.nhfree[2], 0);
}

// ---------------------------------------------------------------------------
// Commands on a benzene ring
// ---------------------------------------------------------------------------

struct Session {
    PlanRun run;
    std::vector<Atom> atoms;
    EditOutcome outcome = EditOutcome::Accepted;
    explicit Session(const Lines& commands, std::vector<Atom> model = benzene()) : atoms(std::move(model)) {
        run.answers(commands);
        outcome = cofred(run.s, atoms);
    }
    bool shown(std::string_view text) const { return run.shown(text); }
};

TEST(FragmentEditor, AddingAnOxygenPutsItOnTheBisectorInTheRingPlane) {
    Session s({"A C1 O", "E", "Y"});
    ASSERT_EQ(s.atoms.size(), 7u);
    EXPECT_NEAR(distance(s.atoms, "C1", "O1"), 1.37, 1e-9);
    const Vec3 c = centroid_of(s.atoms, {"C1", "C2", "C3", "C4", "C5", "C6"});
    EXPECT_NEAR(cardis(c, named_atom(s.atoms, "O1").position()), 1.39 + 1.37, 1e-6);
    EXPECT_LT(off_ring_plane(s.atoms, "O1"), 1e-6);
    EXPECT_TRUE(s.shown(" Atom O1    added to C1    in sp2; dist = 1.370"));
}

TEST(FragmentEditor, NitroGroupLiesInTheRingPlane) {
    Session s({"A C1 -NO2", "E", "Y"});
    ASSERT_EQ(s.atoms.size(), 9u);
    EXPECT_NEAR(distance(s.atoms, "C1", "N1"), 1.47, 1e-9);
    EXPECT_NEAR(distance(s.atoms, "N1", "O1"), 1.22, 1e-9);
    EXPECT_NEAR(distance(s.atoms, "N1", "O2"), 1.22, 1e-9);
    for (const char* n : {"N1", "O1", "O2"}) EXPECT_LT(off_ring_plane(s.atoms, n), 1e-6) << n;
    EXPECT_TRUE(s.shown(" Oxygens added to nitrogen in planar configuration"));
}

TEST(FragmentEditor, FusingASixRingGivesNaphthalene) {
    Session s({"F C1 C2 5.995", "E", "Y"});
    ASSERT_EQ(s.atoms.size(), 10u);
    // The shared bond goes half-way from 1.39 to 1.395 A.
    EXPECT_NEAR(distance(s.atoms, "C1", "C2"), 1.3925, 1e-6);
    PlanRun check;
    std::vector<Atom> copy = s.atoms;
    Ravu r(check.s, copy);
    bschem(r);
    EXPECT_EQ(r.rings.size(), 2u);
    EXPECT_EQ(r.bonds.size(), 11u);
    EXPECT_TRUE(s.shown(" 6-membered aromatic ring added,   new atoms:"));
    EXPECT_TRUE(s.shown(" C7     C8     C9     C10"));
}

TEST(FragmentEditor, RingsAfterALongSessionAreThoseOfAFreshScheme) {
    // A six-ring fused to ferrocene (25 ring bonds, the largest ring part searched),
    // then additions, rotations, deletions, saves and undos; after every command the
    // rings kept by the session equal those a new scheme finds for the same atoms.
    PlanRun run, check;
    std::vector<Atom> atoms = ferrocene();
    Ravu r(run.s, atoms);
    bschem(r);
    std::vector<std::string> commands = {"F C1 C2 6"};
    for (int k = 0; k < 5; ++k)
        for (const char* c : {"A C12 O", "X 15", "S", "D O1", "Y 20", "A C13 N", "U", "Z 7", "D O1"}) commands.emplace_back(c);
    std::size_t most_atoms = 0;
    for (const std::string& c : commands) {
        edit_command(r, c);
        most_atoms = std::max(most_atoms, r.atoms.size());
        std::vector<Atom> copy = r.atoms;
        Ravu fresh(check.s, copy);
        bschem(fresh);
        ASSERT_EQ(r.rings, fresh.rings) << "after " << c;
        ASSERT_EQ(r.katyp, fresh.katyp) << "after " << c;
    }
    const std::vector<std::vector<std::string>> expected = {
        {"C1", "C2", "C3", "C4", "C5"}, {"C10", "C6", "C7", "C8", "C9"}, {"C1", "C11", "C12", "C13", "C14", "C2"}};
    std::vector<std::vector<std::string>> found = ring_names(r);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(most_atoms, 16u);  // the ferrocene, four fused carbons and the oxygen or the nitrogen
    EXPECT_EQ(r.atoms.size(), 15u);
    std::vector<std::vector<std::string>> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(found, sorted);
}

struct CommandCase {
    const char* name;
    Lines commands;   // before the exit E, Y
    int atoms;        // atoms after
    const char* shown;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, ChangeTheBenzeneRingAsExpected) {
    const CommandCase& c = GetParam();
    Lines input = c.commands;
    input.push_back("E");
    input.push_back("Y");
    Session s(input);
    EXPECT_EQ(static_cast<int>(s.atoms.size()), c.atoms);
    EXPECT_TRUE(s.shown(c.shown)) << c.shown;
    EXPECT_TRUE(s.run.platform.input.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Benzene, Commands,
    ::testing::Values(
        CommandCase{"DeleteRingAtomRefused", {"D C1"}, 6, " Atom C1        is not an end-of-chain atom: not deleted"},
        CommandCase{"DelDeletesAnyAtom", {"DELETE C1"}, 5, " DEL option was used for deletion. Check your model!"},
        CommandCase{"DeleteEndOfChain", {"A C1 O", "D O1"}, 6, " Atom O1     has been deleted"},
        CommandCase{"ReplaceRingAtom", {"R C1 N1"}, 6, " Done. Atom is not end-of-chain: distance NOT changed !"},
        // A distance given for a ring atom is refused, whatever its value (0 here).
        CommandCase{"ReplaceRingAtomWithDistance", {"R C1 C1 0"}, 6, " Supplied distance ignored !"},
        CommandCase{"ReplaceBadSymbol", {"R C1 XX1"}, 6, " XX1   : incorrect atomic symbol"},
        CommandCase{"ReplaceExistingName", {"R C1 C2"}, 6, "C2     : atom name exists already: nothing done"},
        CommandCase{"ReplaceEndOfChainMovesIt", {"A C1 O", "R O1 C 1.2"}, 7, " End-of-chain atom replaced: distance is 1.20"},
        CommandCase{"SaveDeleteUndo", {"S", "DEL C1", "U"}, 6, " Previously saved model restored"},
        CommandCase{"SmallRotationIgnored", {"X 0.5"}, 6, " Rotation less than one degree is ignored"},
        CommandCase{"RotationNeedsAnAngle", {"Y"}, 6, " Option Y must only be followed by a rotation angle in degrees"},
        CommandCase{"KetoNeedsTwoHydrogens", {"A C1 =O"}, 6, " No addition: =O requires at least 2 'free' orbitals"},
        CommandCase{"AddSyntax", {"A C1 X 1.2 3.4"}, 6, "       Please, try again. Syntax for option A:"},
        CommandCase{"AddExistingName", {"A C1 C2"}, 6, " C2    : atom name exists already: nothing done"},
        CommandCase{"FuseSizeRefused", {"F C1 C2 4"}, 6, " Nothing done. Ring size must be 5 or 6"},
        CommandCase{"FuseHugeSizeRefused", {"F C1 C2 99999999999"}, 6, " Nothing done. Ring size must be 5 or 6"},
        CommandCase{"FuseNotBonded", {"F C1 C3 6"}, 6, " The two atoms are not bonded to each other"},
        CommandCase{"FiveRing", {"F C1 C2 5"}, 9, " 5-membered aromatic ring added,   new atoms:"},
        CommandCase{"Geometry", {"G C1"}, 6, "      and angles:  120.0"},
        CommandCase{"GeometryDistances", {"G C1"}, 6, " with distances:   1.390 1.390"},
        CommandCase{"IllegalWord", {"HELP"}, 6, " Illegal EDIT option entered: HELP"},
        CommandCase{"Meta", {"M"}, 6, "This option is for future expansion; not yet programmed..."},
        CommandCase{"HelpWithParameter", {"H 1"}, 6, " Error? Option H does not take any parameters"},
        CommandCase{"HelpPages", {"H", "", ""}, 6, " Note: enter blank for a repaint of the fragment !"},
        CommandCase{"SaveWithParameter", {"S X"}, 6, " Not saved: option S does not take any parameters"},
        CommandCase{"UndoWithParameter", {"U 1"}, 6, " Not Undone: Option U does not take any parameters"},
        CommandCase{"ExitWithParameter", {"E 1"}, 6, " ? option E or Q does not take any parameters"}),
    [](const ::testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.name); });

TEST(FragmentEditor, ExitDialogueOutcomes) {
    {
        Session s({"E", "N", "CONT", "C", "Q", "YES"});
        EXPECT_EQ(s.outcome, EditOutcome::Accepted);
        EXPECT_TRUE(s.shown(" Illegal answer, you must answer A B or C :"));
        EXPECT_TRUE(s.shown(" Okay, continue..."));
    }
    {
        Session s({"E", "N", "B"});
        EXPECT_EQ(s.outcome, EditOutcome::Rejected);
        EXPECT_TRUE(testing::contains(s.run.listing(7, "LIS1"), " $$$ RAVU: Q=NOTOK BADMODEL STOP"));
    }
    {
        Session s({"Q", "X", "N", "A"});
        EXPECT_EQ(s.outcome, EditOutcome::FromDataBase);
        EXPECT_TRUE(s.shown(" Illegal answer, please enter Y or N (or H to repaint fragment)"));
    }
    {  // hydrogen atoms leave the model before the question
        std::vector<Atom> model = benzene();
        for (int k = 0; k < 4; ++k) {
            const double phi = k * std::numbers::pi / 3;
            model.push_back(at(("H" + std::to_string(k + 1)).c_str(), {2.47 * std::cos(phi), 2.47 * std::sin(phi), 0}));
        }
        Session s({"E", "Y"}, model);
        EXPECT_EQ(s.atoms.size(), 6u);
        EXPECT_TRUE(s.shown(" Hydrogen atoms removed"));
    }
}

TEST(FragmentEditor, EndOfInputMidSessionEndsTheRun) {
    PlanRun run;
    std::vector<Atom> model = benzene();
    run.answers({"A C1 O"});
    const auto stop = testing::stop_of([&] { cofred(run.s, model); });
    EXPECT_EQ(stop.routine, "COFRED");
    EXPECT_FALSE(stop.text.empty());
}

TEST(FragmentEditor, PictureShowsCollidingNamesAsAStar) {
    PlanRun run;
    // Two atoms 0.1 A apart in the picture plane, a third far away.
    std::vector<Atom> model = {at("C1", {0, 0, 0}), at("C2", {0.1, 0, 1.5}), at("C3", {6, 0, 0}),
                               at("C4", {3, 3, 0}), at("C5", {3, -3, 0})};
    Ravu r(run.s, model);
    r.kscale = 0;
    scfrag(r);
    int stars = 0;
    for (const auto& line : r.pic) stars += static_cast<int>(std::count(line.begin(), line.end(), '*'));
    EXPECT_EQ(stars, 1);
}

}  // namespace
}  // namespace qzstart

namespace qzstart {
namespace {

// A carbon C1 with three more carbons tetrahedrally around it and C2, the fourth
// neighbour, at 1.53 A along +x.
std::vector<Atom> tert_butyl_ethyl() {
    const double c = 1.53, t = std::acos(-1.0 / 3.0);  // tetrahedral angle
    std::vector<Atom> m = {at("C1", {0, 0, 0}), at("C2", {c, 0, 0})};
    for (int k = 0; k < 3; ++k) {
        const double phi = 2 * std::numbers::pi * k / 3;
        m.push_back(at(("C" + std::to_string(k + 3)).c_str(),
                       {c * std::cos(t), c * std::sin(t) * std::cos(phi), c * std::sin(t) * std::sin(phi)}));
    }
    return m;
}

TEST(FragmentEditor, ReplacingAnEndAtomSetsTheStandardLength) {
    {  // on a saturated carbon: C-O 1.43 A, named O plus the first free number
        Session s({"R C7 O", "E", "Y"}, {at("C1", {0, 0, 0}), at("C2", {1.53, 0, 0}), at("C7", {2.04, 1.44, 0})});
        EXPECT_NEAR(distance(s.atoms, "C2", "O1"), 1.43, 1e-9);
        EXPECT_TRUE(s.shown(" Atom name for replacing element is O1"));
        EXPECT_TRUE(s.shown(" End-of-chain atom replaced: distance is 1.43"));
    }
    {  // on an aromatic carbon: 1.37 A
        std::vector<Atom> m = benzene();
        m.push_back(at("C7", {1.39 + 1.50, 0, 0}));
        Session s({"R C7 O", "E", "Y"}, m);
        EXPECT_NEAR(distance(s.atoms, "C1", "O1"), 1.37, 1e-9);
    }
    {  // a distance given moves only the atom
        std::vector<Atom> m = benzene();
        m.push_back(at("C7", {1.39 + 1.50, 0, 0}));
        Session s({"R C7 C7 1.2", "E", "Y"}, m);
        EXPECT_NEAR(distance(s.atoms, "C1", "C7"), 1.2, 1e-9);
    }
}

TEST(FragmentEditor, HydrogensStaggeredOnAMethylNextToAQuaternaryCarbon) {
    Session s({"A C2 H", "E", "Y"}, tert_butyl_ethyl());
    EXPECT_TRUE(s.shown(" Atoms added in staggered conformation at dist = 1.090"));  // C 0.77 + H 0.32
    EXPECT_EQ(s.atoms.size(), 5u);  // the hydrogens leave again at the exit
    Session lone({"A C2 H", "E", "Y"}, {at("C1", {0, 0, 0}), at("C2", {1.53, 0, 0})});
    EXPECT_TRUE(lone.shown(" Undetermined sp3 orientation, no addition"));
}

TEST(FragmentEditor, TetrahedralPairOnAnAromaticCarbon) {
    Session s({"A C1 C -T", "E", "Y"});
    ASSERT_EQ(s.atoms.size(), 8u);
    EXPECT_NEAR(distance(s.atoms, "C1", "C7"), 1.50, 1e-9);
    EXPECT_NEAR(distance(s.atoms, "C1", "C8"), 1.50, 1e-9);
    // The pair spans 2 atan(1 / 0.7132923) = 109.1 deg at C1.
    const double angle = calang(named_atom(s.atoms, "C1").position(), named_atom(s.atoms, "C7").position(),
                                named_atom(s.atoms, "C8").position());
    EXPECT_NEAR(angle, 2 * std::atan(1 / 0.7132923) * 180 / std::numbers::pi, 1e-6);
}

TEST(FragmentEditor, GeometryListsAtMostTenAngles) {
    std::vector<Atom> octahedron = {at("FE1", {0, 0, 0})};
    const Vec3 dirs[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}, {0, 0, -2}};
    for (int k = 0; k < 6; ++k) octahedron.push_back(at(("C" + std::to_string(k + 1)).c_str(), dirs[k]));
    Session s({"G FE1", "E", "Y"}, octahedron);
    EXPECT_TRUE(s.shown("First 10 angles:  "));
    Session t({"G C1", "E", "Y"}, tert_butyl_ethyl());
    EXPECT_TRUE(t.shown("      and angles:  109.5 109.5 109.5 109.5 109.5 109.5"));
}

TEST(FragmentEditor, EmptyLinesRepaintAndFadeTheTitleAndHint) {
    Session s({"", "", "", "", "E", "Y"});
    EXPECT_EQ(s.run.times_shown(" RAVU: simple FRagment EDitor"), 3);
    EXPECT_EQ(s.run.times_shown("Use ENTER or blank line to repaint fragment"), 4);
}

std::vector<Atom> spread(int n) {
    std::vector<Atom> m;
    for (int i = 0; i < n; ++i)
        m.push_back(at(("C" + std::to_string(i + 1)).c_str(), {3.0 * (i % 10), 3.0 * ((i / 10) % 10), 3.0 * (i / 100)}));
    return m;
}

TEST(FragmentEditor, BestViewOnlyForTwentyAtomsOrFewer) {
    for (const int n : {20, 21}) {
        const std::vector<Atom> start = spread(n);
        Session s({"E", "Y"}, start);
        bool moved = false;
        for (int i = 0; i < n; ++i) moved = moved || s.atoms[i].position() != start[i].position();
        EXPECT_EQ(moved, n == 20) << n;
    }
}

TEST(FragmentEditor, NoAdditionsFrom988Atoms) {
    Session s({"A C1 O", "F C1 C2 6", "E", "Y"}, spread(988));
    EXPECT_EQ(s.run.times_shown("Limitation of nr of atoms reached: no more additions !"), 2);
    EXPECT_EQ(s.atoms.size(), 988u);
}

}  // namespace
}  // namespace qzstart
