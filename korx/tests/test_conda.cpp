// Control data CONDA: programs of a chain reading their sections one after another.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

// Runs rdcond against small monos.conda files and checks the item numbers it returns, the run
// state it sets and what is left on disk. Each ProgramRun stands for one process with its own
// context, so the file itself is what carries a chain from one program to the next. A test writes
// the file, names the run, reads a section through read_section or direct rdcond calls, and then
// compares the remaining lines. Units are closed before the remaining lines are compared.
constexpr int CONDA_SLOT = 4;
// An item number is the position of the card's key in this list, counted from 1: OPTION gives 2,
// PATT 3. The program name must stand first, as the section head is reported as item 1.
constexpr std::array<std::string_view, 4> QZMAIN_KEYS{"QZMAIN", "OPTION", "PATT", "CYCLE"};
constexpr std::array<std::string_view, 3> VERO_KEYS{"VERO", "FMAP", "PEAKS"};

using testing::contains;
using testing::read_lines;

void write_conda(const std::vector<std::string>& lines) { testing::write_lines("monos.conda", lines); }

// One program run: a fresh context (a new process) with its listings open.
struct ProgramRun {
    explicit ProgramRun(std::string_view program) : ctx(platform) {
        testing::name_run(ctx, "MONOS", program);
        testing::open_listings(ctx);
    }
    // Closes the run's units at the end of its scope, so the next run or read_lines finds the file
    // in its finished state.
    ~ProgramRun() { ctx.units.close_all(); }

    // Reads the program's section to its end; returns every ITEM and the numbers of
    // the control cards (NUM(1)).
    std::vector<int> read_section(Keys keys, std::vector<double>* numbers = nullptr) {
        std::vector<int> items{rdcond(ctx, CONDA_SLOT, keys)};
        // No section to read: the result is the single status item, such as ITEM_NO_CONDA, and
        // numbers stays untouched.
        if (items.back() != ITEM_SECTION_FOUND) return items;
        do {
            items.push_back(rdcond(ctx, CONDA_SLOT, keys));
            // NUM(1) is picked up before the next rdcond call moves on to another card. The head
            // is read ahead of this loop, so its number is not recorded: "PROGRAM QZMAIN 4" adds
            // nothing, "OPTION 4" adds 4.
            if (numbers && items.back() > 0) numbers->push_back(ctx.systa.num(1));
        } while (items.back() > 0 && items.size() < 50);
        // An item of 0 or below ends the loop; the limit of 50 items makes a reader that never
        // reports the end fail the comparison instead of hanging the test.
        return items;
    }
    std::vector<std::string> lis2() {
        // The listing must be closed before it is read back, so call this after the run's last
        // read.
        ctx.units.close_all();
        return read_lines("monos.lis2");
    }

    // Must be declared before ctx, which is constructed from it; members are initialised in order
    // of declaration.
    FakePlatform platform;
    Context ctx;
};

ErrorStop stop_of(ProgramRun& run, Keys keys) {
    return testing::stop_of([&] { run.read_section(keys); });
}

class Conda : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(Conda, ChainReadsSectionBySectionAndDeletesTheFileAfterTheLast) {
    write_conda({
        "CONDA  MONOS  2026 12 17",
        "TITLE Monoclinic test",
        "PROGRAM QZMAIN 4",
        "OPTION 4",
        "PATT 0",
        "END",
        "PROGRAM VERO",
        "FMAP 1",
        "PROGRAM QZMAIN",
        "OPTION 9",
        "FINISH",
        "lines after FINISH are no data",
    });
    {
        ProgramRun qzmain("QZMAIN");
        std::vector<double> numbers;
        EXPECT_EQ(qzmain.read_section(QZMAIN_KEYS, &numbers), (std::vector<int>{1, 2, 3, 0}));
        EXPECT_EQ(numbers, (std::vector<double>{4, 0}));
    }
    // The section is gone from its PROGRAM card through its END, and so is the text behind FINISH.
    // Header and title stay for the later programs.
    EXPECT_EQ(read_lines("monos.conda"),
              (std::vector<std::string>{"CONDA  MONOS  2026 12 17", "TITLE Monoclinic test",
                                        "PROGRAM VERO", "FMAP 1", "PROGRAM QZMAIN", "OPTION 9", "FINISH"}));
    {
        ProgramRun vero("VERO");
        // This section has no END: the next PROGRAM card closes it and stays in the file.
        EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{1, 2, 0}));
    }
    EXPECT_EQ(read_lines("monos.conda"),
              (std::vector<std::string>{"CONDA  MONOS  2026 12 17", "TITLE Monoclinic test",
                                        "PROGRAM QZMAIN", "OPTION 9", "FINISH"}));
    {
        ProgramRun qzmain("QZMAIN");
        std::vector<double> numbers;
        // One run takes one section, so the second QZMAIN section waited for this run. It gives
        // only OPTION, hence 1, 2, 0 and the single number 9.
        EXPECT_EQ(qzmain.read_section(QZMAIN_KEYS, &numbers), (std::vector<int>{1, 2, 0}));
        EXPECT_EQ(numbers, (std::vector<double>{9}));
    }
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    ProgramRun vero("VERO");
    EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{ITEM_NO_CONDA}));
    EXPECT_TRUE(contains(vero.lis2(), " Control data file: MONOS  CONDA not present"));
}

TEST_F(Conda, SectionHeadIsLeftParsedAndEarlierSectionsAreDropped) {
    write_conda({"CONDA MONOS", "PROGRAM VERO", "FMAP 1", "PROGRAM QZMAIN 4 NORECY", "OPTION 1",
                 "PROGRAM VERO", "FMAP 2", "STOP"});
    ProgramRun qzmain("QZMAIN");
    // Calls rdcond directly, since the parsed head has to be looked at before the next card is
    // read.
    ASSERT_EQ(rdcond(qzmain.ctx, CONDA_SLOT, QZMAIN_KEYS), ITEM_SECTION_FOUND);
    EXPECT_EQ(qzmain.ctx.systb.lit(2), "QZMAIN");
    // Words and numbers are counted separately: the 4 is NUM(1), so NORECY is literal 3 although
    // it is the fourth field of the card.
    EXPECT_EQ(qzmain.ctx.systb.lit(3), "NORECY");
    EXPECT_DOUBLE_EQ(qzmain.ctx.systa.num(1), 4.0);
    EXPECT_EQ(rdcond(qzmain.ctx, CONDA_SLOT, QZMAIN_KEYS), 2);
    EXPECT_EQ(rdcond(qzmain.ctx, CONDA_SLOT, QZMAIN_KEYS), ITEM_SECTION_END);
    qzmain.ctx.units.close_all();
    // The VERO section before it went with it; the one after it stays.
    EXPECT_EQ(read_lines("monos.conda"),
              (std::vector<std::string>{"CONDA MONOS", "PROGRAM VERO", "FMAP 2", "STOP"}));
}

TEST_F(Conda, ControlCardsAreHandledBeforeTheProgramSeesThem) {
    write_conda({"CONDA MONOS", "PROGRAM VERO", "REMARK first try", "", "PRINT", "TITLE Late title",
                 "PEAKS 30", "BATCH", "PROGRAM QZMAIN", "OPTION 1", "FINISH"});
    ProgramRun vero("VERO");
    // REMARK, the blank line, PRINT, TITLE and BATCH return no item of their own; only PEAKS,
    // third in VERO_KEYS, comes between head and end.
    EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{1, 3, 0}));
    EXPECT_EQ(vero.ctx.systa(PRINT), 1);
    EXPECT_EQ(vero.ctx.systa(BATCH), 1);
    EXPECT_EQ(rtrim(vero.ctx.systb.get(TITLE)), "Late title");
    const auto lis2 = vero.lis2();
    EXPECT_TRUE(contains(lis2, "first try"));
    EXPECT_TRUE(contains(lis2, " Input from control data file CONDA for compound MONOS"));
    EXPECT_TRUE(contains(lis2, " Input: PEAKS 30"));
    // A BATCH card ends the section and is kept.
    EXPECT_EQ(read_lines("monos.conda"),
              (std::vector<std::string>{"CONDA MONOS", "BATCH", "PROGRAM QZMAIN", "OPTION 1", "FINISH"}));
}

TEST_F(Conda, TitleLineSetsTheRunTitle) {
    // A different title is taken and printed; the same title prints nothing.
    struct Case { const char* title; bool printed; };
    for (const Case c : {Case{"Old title", true}, Case{"From the plan", false}}) {
        // Written anew for each case, because the run before has used the file up.
        write_conda({"CONDA MONOS", "TITLE From the plan", "PROGRAM VERO", "END", "FINISH"});
        ProgramRun vero("VERO");
        vero.ctx.systb.set(TITLE, c.title);
        EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{1, 0}));
        EXPECT_EQ(rtrim(vero.ctx.systb.get(TITLE)), "From the plan");
        EXPECT_EQ(contains(vero.lis2(), " RUN TITLE: From the plan"), c.printed) << c.title;
        EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    }
}

TEST_F(Conda, NoSectionOrNoDataKeepsOrDeletesTheFile) {
    const std::vector<std::string> plan{"CONDA MONOS", "PROGRAM QZMAIN", "OPTION 1", "FINISH"};
    write_conda(plan);
    {
        ProgramRun vero("VERO");
        EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{ITEM_NO_SECTION}));
        EXPECT_TRUE(contains(vero.lis2(), " not found in CONDA file"));
    }
    // A run that finds no section of its own leaves the file exactly as it was.
    EXPECT_EQ(read_lines("monos.conda"), plan);

    write_conda({"CONDA MONOS", "FINISH"});
    ProgramRun empty("VERO");
    EXPECT_EQ(empty.read_section(VERO_KEYS), (std::vector<int>{ITEM_NO_CONDA}));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    EXPECT_TRUE(contains(empty.platform.output, "Empty CONDA file"));
    // Used up for this process even when a new file appears.
    write_conda(plan);
    // The new plan does hold a QZMAIN section, so this result comes from the state kept in the
    // context, not from a failed search.
    EXPECT_EQ(empty.read_section(QZMAIN_KEYS), (std::vector<int>{ITEM_NO_CONDA}));
}

TEST_F(Conda, FileIsDeletedOnlyWhenNothingButHeaderTitleAndEndIsLeft) {
    // What follows the consumed VERO section decides: cards that belong to no section
    // stay in the file; the header, the title and a FINISH alone do not keep it.
    struct Case { std::vector<std::string> tail; std::vector<std::string> left; };
    // In the third case the PROGRAM card stands behind FINISH and is no data, so the file goes. In
    // the fourth the REMARK follows END and thus belongs to no section; inside a section it would
    // have been consumed.
    const Case cases[] = {
        {{"END", "FINISH"}, {}},
        {{"END"}, {}},
        {{"FINISH", "PROGRAM QZMAIN"}, {}},
        {{"END", "REMARK keep this note", "FINISH"},
         {"CONDA MONOS", "TITLE Plan", "REMARK keep this note", "FINISH"}},
        {{"BATCH", "FINISH"}, {"CONDA MONOS", "TITLE Plan", "BATCH", "FINISH"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{"CONDA MONOS", "TITLE Plan", "PROGRAM VERO", "FMAP 1"};
        lines.insert(lines.end(), c.tail.begin(), c.tail.end());
        write_conda(lines);
        {
            ProgramRun vero("VERO");
            vero.ctx.systb.set(TITLE, "Plan");
            EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{1, 2, 0})) << c.tail.front();
        }
        // An empty left means that the file is expected to be deleted.
        EXPECT_EQ(std::filesystem::exists("monos.conda"), !c.left.empty()) << c.tail.front();
        if (!c.left.empty()) {
            EXPECT_EQ(read_lines("monos.conda"), c.left) << c.tail.front();
        }
    }
}

TEST_F(Conda, BadFilesStopTheRun) {
    struct Case { std::vector<std::string> lines; const char* text; };
    // The first three cases fail on the header: no compound code, no CONDA card, another
    // compound's code. In the last two the header is good and a card within the section fails:
    // FMAPS is not accepted for FMAP, nor is a card that starts with a number.
    const Case cases[] = {
        {{"CONDA"}, "ERROR on first record of CONDA file"},
        {{"PROGRAM VERO", "FINISH"}, "ERROR on first record of CONDA file"},
        {{"CONDA OTHER", "PROGRAM VERO", "FINISH"}, "ERROR: CCODE = MONOS  but on CONDA file it is OTHER"},
        {{"CONDA MONOS", "PROGRAM VERO", "FMAPS 1", "FINISH"}, " Unidentified control card"},
        {{"CONDA MONOS", "PROGRAM VERO", "3 4", "FINISH"}, " Unidentified control card"},
    };
    for (const Case& c : cases) {
        write_conda(c.lines);
        ProgramRun vero("VERO");
        const ErrorStop stop = stop_of(vero, VERO_KEYS);
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.code, 0);
        EXPECT_EQ(stop.routine, "RDCOND");
    }
}

TEST_F(Conda, AtMost516LinesAreKept) {
    // Header, the kept cards and FINISH: 516 lines fit, 517 do not.
    for (int kept : {516, 517}) {
        std::vector<std::string> lines{"CONDA MONOS", "PROGRAM VERO", "END"};
        // Header and FINISH make up the 2. For 516 this adds 514 cards, and the file written has
        // 518 lines: the limit counts what is left after the VERO section, not the file's length.
        for (int i = 0; i < kept - 2; ++i) lines.push_back("PROGRAM QZMAIN");
        lines.push_back("FINISH");
        write_conda(lines);
        ProgramRun vero("VERO");
        if (kept == 516) {
            EXPECT_EQ(vero.read_section(VERO_KEYS), (std::vector<int>{1, 0}));
            vero.ctx.units.close_all();
            EXPECT_EQ(read_lines("monos.conda").size(), 516u);
        } else {
            const ErrorStop stop = stop_of(vero, VERO_KEYS);
            EXPECT_EQ(stop.text, "CONDA too big");
            EXPECT_EQ(stop.code, 801);
        }
    }
}

}  // namespace
}  // namespace korx
