// The job starter as a program: call words, help calls, run numbers and the job log,
// utility options, batch runs and the hand-over to the command script. Each test runs
// the built qzstart in a fresh directory with piped answers and a timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/temp_dir.hpp"
#include "qzstart/tests/qzstart_run.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using qzstart::testing::run_qzstart;

Lines read_lines(const fs::path& name) {
    Lines lines;
    std::ifstream in(name);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void write_lines(const fs::path& name, const Lines& lines) {
    std::ofstream out(name);
    for (const auto& line : lines) out << line << '\n';
}

// A job directory of the compound MONOS: help file, permanent crystal data, and
// whatever the test adds; run() starts QZSTART with the call words and answers.
class Job {
public:
    Job() {
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
        auto crysda = korx::testing::crysda_lines(korx::testing::monoclinic_crystal(),
                                                  korx::testing::monoclinic_contents());
        crysda[0].replace(crysda[0].size() - 4, 4, "KEEP");  // a permanent CRYSDA
        write_lines("monos.crysda", crysda);
    }

    // Runs QZSTART; returns the terminal output. The run must end by itself.
    std::string run(const std::string& call_words, const Lines& answers = {}) {
        return run_qzstart(call_words, answers);
    }

    void atoms() {
        write_lines("monos.atoms", {"ATOMS MONOS model", "ATOM  C1      0.10000   0.20000   0.30000",
                                    "ATOM  O1      0.20000   0.30000   0.40000", "END"});
    }

private:
    korx::testing::TempDir dir_;
};

// The CONDA header the job starter writes today: "('CONDA ',A6,1X,I4,2I3)".
std::string conda_header() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "CONDA MONOS  %4d%3d%3d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool has_line_with(const Lines& lines, const std::string& part) {
    for (const auto& line : lines)
        if (contains(line, part)) return true;
    return false;
}

// ---------------------------------------------------------------------------

struct CallCase {
    std::string words;
    Lines answers;
    std::string shown;   // a text the terminal must show
    Lines queue;         // QZSYST afterwards (none when the stop came before the queue was made)
    bool listings_kept;  // LIS1 of the compound left behind
};

TEST(JobStart, CallWords) {
    const CallCase cases[] = {
        {"END", {}, "You called QUORAN with the word END.", {"STOP"}, false},
        {"H", {"CALL", "Q"}, "QUORAN help. Topics:", {"STOP"}, false},
        {"HELP", {"Q"}, "Help for QUORAN (the words H, HELP and ? give the same help).", {"STOP"}, false},
        {"?", {"Q"}, "QUORAN help. Topics:", {"STOP"}, false},
        {"CCODE", {}, "You called QUORAN with the word CCODE.", {"STOP"}, false},
        {"BATCH", {}, "You called QUORAN with the word BATCH first.", {"STOP"}, false},
        {"H KELMOR", {}, "QUORAN H with 2nd parameter...", {"STOP"}, true},
        {"H BATCH", {}, "No help in Batch mode", {"STOP"}, true},
        {"KELMOR MONOS", {}, "You entered the program name KELMOR as a first parameter,", {}, true},
        {"QUORAN", {}, "First param. is not CCODE or H", {}, true},
        {"MONOS FOO", {}, " Second parameter FOO   incorrect ...", {"STOP"}, true},
        {"MONOS AT2X SHAT", {"Title"}, "Illegal third call parameter", {"STOP"}, true},
        {"MONOS HOLMIC", {"Title"}, "Program HOLMIC not available", {"STOP"}, true},
        {"MONOS ZARUVO", {}, "an ATMOD file must be present.", {"STOP"}, false},
        {"MONOS", {"Title of the job", "Q"}, "No program given. STOP", {"STOP"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        Job job;
        const std::string terminal = job.run(c.words, c.answers);
        EXPECT_TRUE(contains(terminal, c.shown)) << terminal;
        EXPECT_EQ(read_lines("qzsyst"), c.queue);
        const std::string compound = c.words.substr(0, c.words.find(' '));
        EXPECT_EQ(fs::exists("monos.lis1"), c.listings_kept && compound == "MONOS");
    }
}

// A program word that is in no list: the stop names the word, lists the known words
// and points at no label number.
TEST(JobStart, UnknownProgramWordIsNamedWithTheKnownWords) {
    for (const std::string word : {"VEROO", "KELMR", "BIJVO"}) {
        SCOPED_TRACE(word);
        Job job;
        const std::string terminal = job.run("MONOS " + word);
        EXPECT_TRUE(contains(terminal, " ERROR : Unknown program or option word " + word + ": see the words listed above"))
            << terminal;
        EXPECT_TRUE(contains(terminal, " Known program and option words:")) << terminal;
        for (const char* known : {"ZARUVO", "KELMOR", "VERO", "BIJVOET", "METFOUR", "BATCH", "BINFO"}) {
            EXPECT_TRUE(contains(terminal, std::string("  ") + known + " ")) << known;
        }
        EXPECT_FALSE(contains(terminal, "LABEL NUMBER")) << terminal;
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    }
}

TEST(JobStart, BadCompoundCodeCreatesNoJobFiles) {
    Job job;
    const std::string terminal = job.run("MO-NOS KELMOR");
    EXPECT_TRUE(contains(terminal, "Compound code must be 1 to 6 letters and digits")) << terminal;
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().find("mo-nos"), std::string::npos);
    }
}

TEST(JobStart, NewJobAndSecondJobRaiseTheRunNumber) {
    Job job;
    job.run("MONOS", {"Test compound", "Q"});
    const Lines log = read_lines("monos.qzlog");
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(log[0].starts_with("QZLOG MONOS  GENERATION DATE "));
    EXPECT_EQ(log[1], "TITLE Test compound");
    EXPECT_TRUE(log[2].starts_with("QZSTART "));
    EXPECT_EQ(log[2].substr(16), "RUN   1");
    EXPECT_EQ(log[3].substr(16), "RUN   1 Call QUORAN  MONOS");
    EXPECT_EQ(log[4], "END");

    const std::string terminal = job.run("MONOS", {"Q"});
    EXPECT_TRUE(contains(terminal, "Run number assigned for this job: RUN  2")) << terminal;
    const Lines again = read_lines("monos.qzlog");
    EXPECT_TRUE(has_line_with(again, "RUN   2 Call QUORAN  MONOS"));
}

TEST(JobStart, NofreeIsReadAsVeroNorecyNofree) {
    Job job;
    job.atoms();
    const std::string terminal = job.run("MONOS NOFREE");
    EXPECT_TRUE(contains(terminal, "NOFREE   is interpreted as:   VERO NORECY NOFREE")) << terminal;
    EXPECT_TRUE(has_line_with(read_lines("monos.qzlog"), "RUN   1 Call QUORAN  MONOS  VERO   NORECY NOFREE"));
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "VERO", "STOP"}));
    EXPECT_TRUE(has_line_with(read_lines("monos.conda"), "NORECY"));
}

struct UtilityCase {
    std::string words;
    Lines answers;
    Lines conda_tail;  // the cards after the header and title; empty: no CONDA left
};

// The call line and the program menu write the same KLOB section (the long words
// METFOUR and BIJVOET); the menu adds its REMARK card before it.
TEST(JobStart, UtilityOptionsWriteOneSectionAndTheQueue) {
    const UtilityCase cases[] = {
        {"MONOS AT2X", {"Title"}, {"PROGRAM KLOB AT2X", "FINISH"}},
        {"MONOS BIJVOET", {"Title"}, {"PROGRAM KLOB BIJVOET", "FINISH"}},
        {"MONOS METFOUR", {"Title"}, {"PROGRAM KLOB METFOUR", "FINISH"}},
        {"MONOS KLOB X2AT", {"Title"}, {"PROGRAM KLOB X2AT", "FINISH"}},
        {"MONOS KLOB", {"Title"}, {}},
        {"MONOS", {"Title", "BIJVOET"}, {"REMARK PROGRAM OR OPTION CALLED: BIJVOE", "PROGRAM KLOB BIJVOET", "FINISH"}},
        {"MONOS", {"Title", "BIJVOE"}, {"REMARK PROGRAM OR OPTION CALLED: BIJVOE", "PROGRAM KLOB BIJVOET", "FINISH"}},
        {"MONOS", {"Title", "AT2X"}, {"REMARK PROGRAM OR OPTION CALLED: AT2X", "PROGRAM KLOB AT2X", "FINISH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words + " " + c.answers.back());
        Job job;
        job.run(c.words, c.answers);
        EXPECT_EQ(read_lines("qzsyst"), (Lines{"KLOB", "STOP"}));
        if (c.conda_tail.empty()) {
            EXPECT_FALSE(fs::exists("monos.conda"));
            continue;
        }
        const Lines conda = read_lines("monos.conda");
        ASSERT_EQ(conda.size(), c.conda_tail.size() + 2);
        EXPECT_EQ(conda[0], conda_header());
        EXPECT_TRUE(conda[1].starts_with("TITLE ")) << conda[1];
        EXPECT_EQ(Lines(conda.begin() + 2, conda.end()), c.conda_tail);
    }
}

TEST(JobStart, BatchRunBuildsTheQueueFromTheExistingConda) {
    Job job;
    write_lines("monos.conda", {"CONDA MONOS  2026 12 17", "REMARK PROGRAM OR OPTION CALLED: BLORM",
                                "PROGRAM QZMAIN", "OPTION 4 PATT 1 BLORM", "PROGRAM VERO", "PROGRAM BLORM",
                                "PROGRAM QZMAIN", "OPTION 7 R2CALC from BLORM", "FINISH", "PROGRAM KLOB"});
    job.run("MONOS BATCH");
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "VERO", "BLORM", "QZMAIN", "STOP"}));
    EXPECT_EQ(read_lines("monos.conda").size(), 10u);  // the plan is run as it stands
    EXPECT_TRUE(has_line_with(read_lines("monos.qzlog"), "Call QUORAN  MONOS  BATCH"));
}

TEST(JobStart, BatchRunNeedsConda) {
    Job job;
    const std::string terminal = job.run("MONOS BATCH");
    EXPECT_TRUE(contains(terminal, "No CONDA file present: it is needed for Batch mode")) << terminal;
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
}

TEST(JobStart, MergeOnlyWithoutQuestions) {
    Job job;
    job.run("MONOS", {"Title", "Q"});  // the job log exists: no title is asked
    job.run("MONOS BINFO");
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "STOP"}));
    EXPECT_EQ(read_lines("monos.conda"),
              (Lines{conda_header(), "PROGRAM QZMAIN", "OPTION 9 DODEVO only", "FINISH"}));
}

// KELMOR from the menu: title, menu, default parameters, the atom set, then the run-now
// question decides what the command script is told.
struct RunNowCase {
    std::string answer;
    Lines queue;
};

TEST(JobStart, RunNowQuestion) {
    const RunNowCase cases[] = {
        {"Y", {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}},
        {"B", {"SENDBA"}},
        {"Q", {"STOP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Job job;
        job.atoms();
        const std::string terminal = job.run("MONOS", {"Title", "KELMOR", "Y", "Y", c.answer});
        EXPECT_TRUE(contains(terminal, "Do you wish to run this JOB now, online?  Y/B/Q/H")) << terminal;
        EXPECT_EQ(read_lines("qzsyst"), c.queue);
        const Lines conda = read_lines("monos.conda");
        ASSERT_FALSE(conda.empty());
        EXPECT_EQ(conda[2], "REMARK PROGRAM OR OPTION CALLED: KELMOR");
        EXPECT_EQ(conda[3], "PROGRAM QZMAIN");
        EXPECT_EQ(conda[4], "OPTION 1 KELMOR OK");
        EXPECT_EQ(conda.back(), "FINISH");
    }
}

TEST(JobStart, AutomaticKelmorPlansWithoutQuestions) {
    Job job;
    job.atoms();
    job.run("MONOS KELMOR");
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}));
    EXPECT_EQ(read_lines("monos.conda"),
              (Lines{conda_header(), "TITLE test compound", "REMARK PROGRAM OR OPTION CALLED: KELMOR",
                     "PROGRAM QZMAIN", "OPTION 1 KELMOR", "PROGRAM KELMOR", "PROGRAM QZMAIN",
                     "OPTION 2 VERO(KELMOR)", "PROGRAM VERO", "FINISH"}));
}

TEST(JobStart, ExistingCondaUsedOnRequest) {
    Job job;
    job.run("MONOS", {"Title", "Q"});
    write_lines("monos.conda", {"CONDA MONOS  2026 12 17", "PROGRAM QZMAIN", "OPTION 7    ", "FINISH"});
    const std::string terminal = job.run("MONOS", {"H", "Y"});
    EXPECT_TRUE(contains(terminal, "Shall we use the existing CONDA file?  Y/N/Q/H")) << terminal;
    EXPECT_TRUE(contains(terminal, "OPTION 7")) << terminal;  // listed by the answer H
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "STOP"}));
}

TEST(JobStart, OnlineOptionCannotBeSentToBatch) {
    Job job;
    job.atoms();
    const std::string terminal = job.run("MONOS FCALC BATCH", {"Title", "N", "Y", "N", "N", "Y"});
    EXPECT_TRUE(contains(terminal, " Error in calling QUORAN: the program QZSTART  normally runs online:")) << terminal;
    EXPECT_TRUE(contains(terminal, "The BATCH parameter now is rejected: present action: QUORAN QZSTART")) << terminal;
    EXPECT_TRUE(has_line_with(read_lines("monos.lis1"), " Error in calling QUORAN: the program QZSTART"));
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "STOP"}));
}

TEST(JobStart, NotAvailableOptions) {
    Job job;
    std::string terminal = job.run("MONOS", {"Title", "HOLMIC"});
    EXPECT_TRUE(contains(terminal, "This program has not yet been completed")) << terminal;
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    const Lines conda = read_lines("monos.conda");
    ASSERT_EQ(conda.size(), 3u);
    EXPECT_EQ(conda[2], "REMARK PROGRAM OR OPTION CALLED: HOLMIC");

}

// A model of a single atom reaches the end of the model preparation's checks, which
// stops the run: nothing is planned.
TEST(JobStart, SingleAtomModelIsRefused) {
    Job job;
    write_lines("monos.atmod", {"ATMOD MONOS fragment", "ATOM  C1  0 0 0", "END"});
    const std::string terminal = job.run("MONOS ZARUVO");
    EXPECT_TRUE(contains(terminal, ".... no ATMOD file created ...")) << terminal;
    EXPECT_TRUE(has_line_with(read_lines("monos.lis1"), ".... Only one atom left!"));
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    EXPECT_FALSE(fs::exists("monos.conda"));
}

TEST(JobStart, MenuRefusesTranslationSearchAndQuop1InP1) {
    Job job;
    auto crysda = korx::testing::crysda_lines(
        korx::testing::make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, {"x,y,z"}, 1),
        korx::testing::monoclinic_contents());
    crysda[0].replace(crysda[0].size() - 4, 4, "KEEP");
    for (auto& line : crysda)
        if (line.starts_with("IPOLA ")) line = "IPOLA              7          Space group P1";
    write_lines("monos.crysda", crysda);
    const std::string terminal = job.run("MONOS", {"Title", "VORTEL", "QUOP1", "Q"});
    EXPECT_TRUE(contains(terminal, "   VORTEL is not applicable to space group P1:")) << terminal;
    EXPECT_TRUE(contains(terminal, "   QUOP1  is not applicable to space group P1:")) << terminal;
    EXPECT_TRUE(contains(terminal, "No program given. STOP")) << terminal;
}

const Lines CRYSIN = {"CRYSIN MONOS", "TITLE monoclinic test", "CELL 10.0 11.0 12.0 90 100 90",
                      "CELLSD 0.001 0.001 0.001 0 0.01 0", "SPGR P 21/C", "FORMUL C 6 O 6",
                      "Z 4", "WAVE MO", "END"};

// The texts that announce thrown-away crystal data, merged data or plans.
const Lines DISCARD_WARNINGS = {"Existing (old) CRYSDA file rejected", "A new CRYSDA file  will be prepared",
                                "Existing BINFO file discarded", "A change of space group requires",
                                "The existing CONDA file is discarded", "Warning: an old CRYSDA file"};

// A job going on in the same directory: CRYSIN as the first job left it (with the
// HKLF record the merge adds) is no change, and CRYSDA stays as it is without a word;
// a changed cell in CRYSIN still makes a new CRYSDA.
TEST(JobStart, CrystalDataKeptWhenCrysinUnchangedAndRebuiltWhenChanged) {
    Job job;
    fs::remove("monos.crysda");
    write_lines("monos.crysin", CRYSIN);
    job.atoms();
    job.run("MONOS KELMOR");
    const Lines first = read_lines("monos.crysda");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first[0].starts_with("CRYSDA    MONOS "));
    EXPECT_FALSE(first[0].ends_with("KEEP"));
    Lines with_hklf = CRYSIN;
    with_hklf.insert(with_hklf.end() - 1, "HKLF   4");
    write_lines("monos.crysin", with_hklf);

    std::string terminal = job.run("MONOS KELMOR");
    for (const auto& warning : DISCARD_WARNINGS) EXPECT_FALSE(contains(terminal, warning)) << warning;
    EXPECT_EQ(read_lines("monos.crysda"), first);
    EXPECT_TRUE(has_line_with(read_lines("monos.lis1"), " CRYSDA, and BINFO when present, are used again."));
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}));

    struct Change {
        const char* what;
        std::string from, to;
        std::string in_crysda;  // the new CRYSDA's record of the item
    };
    const Change changes[] = {
        {"cell", "CELL 10.0 11.0 12.0 90 100 90", "CELL 10.0 11.0 12.01 90 100 90",
         "CELL        10.00000  11.00000  12.01000"},
        {"space group", "SPGR P 21/C", "SPGR P 21/N", "SPGR      P 21/N"},
        {"contents", "FORMUL C 6 O 6", "FORMUL C 6 O 5", "FORMUL    C      6.00 O      5.00"},
        {"radiation", "WAVE MO", "WAVE CU", "WAVE      CU"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Lines changed = with_hklf;
        std::replace(changed.begin(), changed.end(), c.from, c.to);
        ASSERT_NE(changed, with_hklf);
        write_lines("monos.crysin", changed);
        terminal = job.run("MONOS KELMOR");
        EXPECT_TRUE(contains(terminal, "Existing (old) CRYSDA file rejected")) << terminal;
        EXPECT_TRUE(contains(terminal, "A new CRYSDA file  will be prepared")) << terminal;
        EXPECT_TRUE(contains(terminal, "The existing CONDA file is discarded")) << terminal;
        EXPECT_TRUE(has_line_with(read_lines("monos.crysda"), c.in_crysda)) << c.in_crysda;
        write_lines("monos.crysin", with_hklf);
        job.run("MONOS KELMOR");  // back to the first data, for the next change
    }
}

// A CRYSDA cut short (a program died while writing it) cannot be compared: it is
// rejected and made again from CRYSIN, as any other changed crystal data.
TEST(JobStart, DamagedCrysdaIsMadeAgain) {
    Job job;
    Lines damaged = read_lines("monos.crysda");
    damaged[0].replace(damaged[0].size() - 4, 4, "    ");
    damaged.resize(4);
    write_lines("monos.crysda", damaged);
    write_lines("monos.crysin", CRYSIN);
    job.atoms();
    const std::string terminal = job.run("MONOS KELMOR");
    EXPECT_TRUE(contains(terminal, "Existing (old) CRYSDA file rejected")) << terminal;
    EXPECT_TRUE(has_line_with(read_lines("monos.crysda"), "CELL        10.00000  11.00000  12.00000"));
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}));
}

TEST(JobStart, CrystalDataOptionEndsTheRun) {
    Job job;
    write_lines("monos.crysin", CRYSIN);
    job.run("MONOS CRYSDA", {"Title"});
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    EXPECT_FALSE(fs::exists("monos.conda"));
    const Lines crysda = read_lines("monos.crysda");
    ASSERT_FALSE(crysda.empty());
    EXPECT_TRUE(crysda[0].ends_with("KEEP"));
    EXPECT_TRUE(has_line_with(crysda, "CELL        10.00000  11.00000  12.00000"));
}

// CRYSDA chosen from the menu: the permanent crystal-data file is made, the run ends,
// and the CONDA opened for the plan keeps its header (nothing is planned).
TEST(JobStart, CrystalDataChosenFromTheMenu) {
    Job job;
    fs::remove("monos.crysda");
    write_lines("monos.crysin", CRYSIN);
    const std::string terminal = job.run("MONOS", {"Title", "CRYSDA", "Y"});
    EXPECT_TRUE(contains(terminal, " Note: the CRYSDA file for compound MONOS  is present.")) << terminal;
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    const Lines crysda = read_lines("monos.crysda");
    ASSERT_FALSE(crysda.empty());
    EXPECT_TRUE(crysda[0].ends_with("KEEP"));
    const Lines conda = read_lines("monos.conda");
    ASSERT_EQ(conda.size(), 2u);
    EXPECT_EQ(conda[0], conda_header());
    EXPECT_EQ(conda[1], "TITLE Title");
}

// The command script runs QZSTART and ends the job at the STOP it leaves.
TEST(JobStart, HelpCallThroughTheCommandScript) {
    korx::testing::TempDir dir;
    write_lines("answers", {"Q"});
    const std::string command = "QUORAN_BIN=" + (fs::path(QUORAN_BINARY_DIR) / "bin").string() +
                                " timeout 20 " + (fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran").string() +
                                " H < answers > terminal 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in("terminal");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "QUORAN help. Topics:")) << text.str();
    EXPECT_TRUE(contains(text.str(), "qzsyst says STOP")) << text.str();
    EXPECT_EQ(read_lines("qzjob"), Lines{"H"});
}

}  // namespace
