// Interactive atom entry: typed atoms become an atom file; bad names and answers are
// refused; Q needs at least one atom.
#include <gtest/gtest.h>

#include <string>

#include "korx/atoms.hpp"
#include "korx/files.hpp"
#include "qzstart/atom_entry.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using testing::Lines;
using testing::PlanRun;

// Feeds scripted terminal answers to atterm and checks the atom count it returns, the file it
// leaves on the slot and the prompts it shows. Every atterm test has its own PlanRun and queues
// its answers before the call, because the dialogue reads them in order. Tests that look at the
// file text close the slot with Keep first and then read the file by name. valid_atom_name, the
// rule behind refused names, is also tested directly.
constexpr int SLOT = 1;

TEST(AtomEntry, TypedAtomsBecomeAtoms) {
    PlanRun run;
    run.answers({"C1 0.1 0.2 0.3", "n2 0 0 0.5", "Q"});
    EXPECT_EQ(atterm(run.ctx, SLOT, "ATOMS"), 2);
    // The file is rewound and complete: the kernel's reader takes it as it is.
    korx::AtomSet set;
    korx::atomin(run.ctx, SLOT, set);
    ASSERT_EQ(set.nat(), 2);
    // The name typed as n2 comes back in capitals, filled with blanks to six characters.
    EXPECT_EQ(set.atoms[1].name, "N2    ");
    EXPECT_DOUBLE_EQ(set.atoms[1].word(korx::atw::Z), 0.5);
    run.ctx.units.close(SLOT, korx::CloseKey::Keep);

    const Lines file = run.file("monos.atoms");
    ASSERT_EQ(file.size(), 4U);
    EXPECT_EQ(file[0].substr(0, 13), "ATOMS  MONOS ");
    EXPECT_EQ(file[1], "ATOM  C1        0.10000   0.20000   0.30000");
    EXPECT_EQ(file[2], "ATOM  N2        0.00000   0.00000   0.50000");
    EXPECT_EQ(file[3], "END");
    EXPECT_TRUE(run.shown(" Please give atom parameters as follows"));
    // The number is one more than the atoms accepted so far, so Q was the answer to the prompt for
    // atom 3.
    EXPECT_TRUE(run.shown(" Enter atom number   3 :"));
    EXPECT_TRUE(run.shown(" The ATOMS   file has been created"));
}

TEST(AtomEntry, ChargesAndLabelsStayPartOfTheName) {
    PlanRun run;
    run.answers({"CA2+ 0.1 0.2 0.3", "N(1) 0 0 0", "o' 1 1 1", "Q"});
    EXPECT_EQ(atterm(run.ctx, SLOT, "ATOMS"), 3);
    run.ctx.units.close(SLOT, korx::CloseKey::Keep);
    const Lines file = run.file("monos.atoms");
    ASSERT_EQ(file.size(), 5U);
    EXPECT_EQ(file[1].substr(0, 12), "ATOM  CA2+  ");
    EXPECT_EQ(file[2].substr(0, 12), "ATOM  N(1)  ");
    EXPECT_EQ(file[3].substr(0, 12), "ATOM  O'    ");
}

TEST(AtomEntry, RefusedAnswersAskAgain) {
    PlanRun run;
    run.answers({"Q",                // no atom yet
                 "Q 1 2 3",          // Q is no element
                 "XX1 0 0 0",        // no such element
                 "C 1 2",            // two coordinates
                 "",                 // blank line
                 "C1 0.1 0.2 0.3", "Q"});
    EXPECT_EQ(atterm(run.ctx, SLOT, "ATOMS"), 1);
    EXPECT_EQ(run.times_shown(" * No atoms input so far; Q not acceptable *"), 1);
    EXPECT_EQ(run.times_shown(" The atomic name is invalid. Please try again."), 2);
    EXPECT_EQ(run.times_shown(" Answer not acceptable"), 2);
    // Six of the seven answers meet the prompt for atom 1, since a refusal leaves the count at
    // zero; the last Q answers the prompt for atom 2.
    EXPECT_EQ(run.times_shown(" Enter atom number   1 :"), 6);
    run.ctx.units.close(SLOT, korx::CloseKey::Keep);
    EXPECT_EQ(run.file("monos.atoms").size(), 3U);
}

TEST(AtomEntry, ModelFragmentIsMarkedAsScratch) {
    PlanRun run;
    run.answers({"C1 1.2 0 0", "Q"});
    EXPECT_EQ(atterm(run.ctx, SLOT, "ATMOD"), 1);
    run.ctx.units.close(SLOT, korx::CloseKey::Keep);
    const Lines file = run.file("monos.atmod");
    // One line more than an ATOMS file with one atom would have: the REMARK stands between the
    // header and the atom.
    ASSERT_EQ(file.size(), 4U);
    EXPECT_EQ(file[0].substr(0, 12), "ATMOD  CART ");
    EXPECT_EQ(file[1], "REMARK This is a scratch file: not correct !!");
    EXPECT_EQ(file[3], "END");
}

TEST(AtomEntry, EndOfInputEndsTheRunInsteadOfAskingForever) {
    PlanRun run;
    run.answers({"C1 0.1 0.2 0.3"});
    // One atom has been accepted, but only Q ends the entry normally; running out of answers
    // raises ErrorStop instead.
    EXPECT_THROW(atterm(run.ctx, SLOT, "ATOMS"), korx::ErrorStop);
}

struct NameCase {
    const char* name;
    bool valid;
};

TEST(AtomEntry, ValidNamesBeginWithAnElementSymbol) {
    // CX1 is refused although C is an element, because CX together is none; in C12A the letter
    // after the digits does no harm.
    const NameCase cases[] = {
        {"C12", true},  {"C12A", true}, {"PT", true},  {"CA2+", true}, {"C", true},
        {"CL1", true},  {"O'", true},   {"N(1)", true}, {"FE-", true},
        {"Q1", false},  {"Q", false},   {"XX1", false}, {"CX1", false}, {"C_1", false},
        {"", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(valid_atom_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace qzstart
