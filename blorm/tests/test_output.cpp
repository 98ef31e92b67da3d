// The atom-set output: which sets are written, the printed FOM scale, atom names, and
// the hand-over to the phase extension when exactly one model is written.
#include <gtest/gtest.h>

#include <fstream>

#include "blorm/output.hpp"
#include "blorm/tests/fixtures.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using korx::testing::contains;
using korx::testing::read_lines;
using testing::Job;

// A job with its title and run number, as the program start leaves them.
void titled(Job& job) {
    job.ctx.systb.set(korx::TITLE, "test compound");
    job.ctx.systa(korx::IRUN) = 1;
    job.ctx.systa(korx::AUTO) = 1;
}

// Types Br (35) and Se (34), heaviest first.
Blorm two_types() {
    Blorm b;
    b.crys = korx::testing::monoclinic_crystal();
    b.elema(el::NTYPE) = 2;
    b.elema(el::IZ) = 35;
    b.elema(el::IZ + 1) = 34;
    b.elemb[0] = "BR";
    b.elemb[1] = "SE";
    return b;
}

// Each inner array holds three coordinates and an atomic number, which go to words 1 to 3 and word
// 5 of the atom. Word 4 is 0.5 for each atom. The as:: positions count from 1, hence the -1 at
// every index, and words not set here stay zero.
SetRecord set_of(std::initializer_list<std::array<double, 4>> atoms, double fom) {
    SetRecord s{};
    int i = 0;
    for (const auto& a : atoms) {
        ++i;
        for (int w = 1; w <= 3; ++w) s[static_cast<std::size_t>(as::atom(i, w) - 1)] = a[static_cast<std::size_t>(w - 1)];
        s[static_cast<std::size_t>(as::atom(i, 4) - 1)] = 0.5;
        s[static_cast<std::size_t>(as::atom(i, 5) - 1)] = a[3];
    }
    // The counter is raised before use, so after the loop it equals the number of atoms, 0 for an
    // empty list.
    s[as::NAT - 1] = i;
    s[as::FOM - 1] = fom;
    s[as::MINAV - 1] = 0.75;
    return s;
}

// Closes both listing files and keeps them, so that a test can read back what was written. Call it
// after the last output to them.
void flush(Job& job) {
    for (int slot : {korx::slot(korx::Slot::Lis1), korx::slot(korx::Slot::Lis2)}) {
        korx::filclo(job.ctx, slot, korx::CloseKey::Keep);
    }
}

// A header must start with ATOMS at column 0. Atom lines such as "ATOM  BR1" have a blank in fifth
// place and are not counted.
int count_headers(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("ATOMS", 0) == 0; }));
}

TEST(AtomSetOutput, AtomsAreNamedHeaviestTypeFirst) {
    const Blorm b = two_types();
    const SetRecord s = set_of({{0.1, 0.2, 0.3, 35}, {0.2, 0.3, 0.4, 34}, {0.3, 0.4, 0.5, 35}}, 100);
    const korx::AtomSet a = azatna(b, s, 3);
    ASSERT_EQ(a.nat(), 3);
    EXPECT_EQ(a.atoms[0].name, "BR1   ");
    EXPECT_EQ(a.atoms[1].name, "BR2   ");
    EXPECT_DOUBLE_EQ(a.atoms[1].word(1), 0.3);
    EXPECT_EQ(a.atoms[2].name, "SE1   ");
}

TEST(AtomSetOutput, SetsBelowTwoThirdsOfTheBestEndTheFile) {
    Job job;
    Blorm b = two_types();
    for (double fom : {9000.0, 7000.0, 5000.0, 4000.0}) b.sets.add(set_of({{0.1, 0.2, 0.3, 35}}, fom));
    b.sets.sort();
    // The limit is 0.666 x 9000 = 5994. The first set below it is still written and closes the
    // file, so 9000, 7000 and 5000 appear and 4000 does not.
    EXPECT_EQ(hcoout(job.ctx, b, OutputMode::Intermediate), 3);  // 5000 < 5994 is the last
    const auto atoms = read_lines("test.atoms");
    EXPECT_EQ(count_headers(atoms), 3);
    EXPECT_TRUE(contains(atoms, "REMARK  Model PAT  3 FOM=  5000"));
    EXPECT_TRUE(contains(atoms, "ATOM  BR1")) << ::testing::PrintToString(atoms);
}

// The best FOM, 25000, is brought to 10000, a factor of 0.4, which turns 20000 into 8000. A best
// value under 10000 is not scaled up: with 9000 as the best, the test before this one finds 5000
// printed unchanged.
TEST(AtomSetOutput, PrintedFomIsScaledToTenThousand) {
    Job job;
    Blorm b = two_types();
    b.sets.add(set_of({{0.1, 0.2, 0.3, 35}}, 25000));
    b.sets.add(set_of({{0.2, 0.2, 0.3, 35}}, 20000));
    b.sets.sort();
    hcoout(job.ctx, b, OutputMode::Intermediate);
    const auto atoms = read_lines("test.atoms");
    EXPECT_TRUE(contains(atoms, "Model PAT  1 FOM= 10000"));
    EXPECT_TRUE(contains(atoms, "Model PAT  2 FOM=  8000"));
}

// The plan has an R2CALC card followed by a line that belongs to no later program, so the tests
// can tell what is cut from what is kept. The program queue holds six lines and starts with QZMAIN
// twice.
void write_plan() {
    std::ofstream("test.conda") << "CONDA TEST   2026 12 17\nPROGRAM BLORM\nPROGRAM QZMAIN\nOPTION 7 R2CALC from BLORM\n"
                                   "REMARK dropped\nPROGRAM QZMAIN\nOPTION 1 KELMOR\nPROGRAM KELMOR\nPROGRAM VERO\nFINISH\n";
    std::ofstream("qzsyst") << "QZMAIN\nQZMAIN\nKELMOR\nQZMAIN\nVERO\nSTOP\n";
}

TEST(AtomSetOutput, OneModelHandsOnToThePhaseExtension) {
    Job job;
    titled(job);
    write_plan();
    Blorm b = two_types();
    b.sets.add(set_of({{0.1, 0.2, 0.3, 35}}, 1225));
    hcoout(job.ctx, b, OutputMode::Final);
    // The listing is read back below, so it has to be closed first.
    flush(job);
    const auto conda = read_lines("test.conda");
    ASSERT_GE(conda.size(), 6U);
    EXPECT_EQ(conda[0], "CONDA TEST   2026 12 17");
    EXPECT_FALSE(contains(conda, "R2CALC"));
    EXPECT_FALSE(contains(conda, "REMARK dropped"));
    // The kept tail runs from the PROGRAM QZMAIN after the R2CALC card to FINISH, five lines. The
    // size assertion above keeps this index in range.
    EXPECT_EQ(conda[conda.size() - 5], "PROGRAM QZMAIN");
    // One of the two leading QZMAIN entries is gone; the rest keep their order.
    EXPECT_EQ(read_lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}));
    EXPECT_TRUE(contains(read_lines("test.qzlog"), "ATOMS NAT=    1 KPROG   7"));
    EXPECT_TRUE(contains(read_lines("test.atold"), "ATOM  BR1"));
    EXPECT_TRUE(contains(read_lines("test.lis1"), "   1  1225 0.750 0.000 0.000"));
}

// 1200 is well above two thirds of 1225, so both sets are written and the single-model condition
// fails. The R2CALC card and all six queue lines must then survive.
TEST(AtomSetOutput, SeveralModelsLeaveThePlanAlone) {
    Job job;
    titled(job);
    write_plan();
    Blorm b = two_types();
    b.sets.add(set_of({{0.1, 0.2, 0.3, 35}}, 1225));
    b.sets.add(set_of({{0.2, 0.2, 0.3, 35}}, 1200));
    hcoout(job.ctx, b, OutputMode::Final);
    EXPECT_TRUE(contains(read_lines("test.conda"), "OPTION 7 R2CALC from BLORM"));
    EXPECT_EQ(read_lines("qzsyst").size(), 6U);
}

TEST(AtomSetOutput, RemainderOfTheConditionsAfterTheR2Card) {
    bool found = false;
    EXPECT_TRUE(conda_remainder({"PROGRAM QZMAIN", "OPTION 2 VERO"}, found).empty());
    EXPECT_FALSE(found);
    // Lines between the card and the next PROGRAM line are dropped, here X. The card is recognised
    // with FROM in capitals as well as in the lower case used in the plan above.
    const auto kept = conda_remainder({"OPTION 7 R2CALC FROM BLORM", "X", "PROGRAM KELMOR", "PROGRAM VERO"}, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(kept, (std::vector<std::string>{"PROGRAM KELMOR", "PROGRAM VERO"}));
}

}  // namespace
}  // namespace blorm
