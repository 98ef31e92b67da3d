// A job that goes on in the same directory: the example compound's job stops after the
// merge (the next program is missing), and the same call again keeps the crystal data,
// the merged reflections and says nothing of discarded files; a reflection file newer
// than BINFO, or a changed cell in CRYSIN, still discards the merged reflections; an
// INS file corrected after the first job makes its CRYSIN and CRYSDA again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korx/tests/checks.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/example_model.hpp"

namespace {

namespace fs = std::filesystem;
using chain_testing::Lines;
using korx::testing::contains;
using korx::testing::read_lines;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path EXAMPLE_DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

const Lines DISCARD_WARNINGS = {"Existing (old) CRYSDA file rejected", "Existing BINFO file discarded",
                                "A change of space group requires", "The existing CONDA file is discarded",
                                "Ignore or destroy old CONDA file"};

// The example job directory with a directory of executables that holds the given
// programs of this build tree only: the job stops where the next one is missing.
struct Job {
    korx::testing::TempDir dir;
    Lines output;

    Job() {
        for (const char* name : {"exampl.crysin", "exampl.hkl", "heavy-atom/exampl.atoms"}) {
            fs::copy_file(EXAMPLE_DATA / name, fs::path(name).filename());
        }
        fs::create_directory("bin");
    }
    void programs(const std::vector<std::string>& names) {
        fs::remove_all("bin");
        fs::create_directory("bin");
        for (const auto& name : names) fs::create_symlink(BIN / name, "bin/" + name);
    }
    void quoran(const std::string& words) {
        const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() + "' timeout 250 bash '" +
                                    QUORAN.string() + "' " + words + " >output.txt 2>&1 </dev/null";
        std::system(command.c_str());
        output = read_lines("output.txt");
    }
};

std::string bytes(const fs::path& name) { return chain_testing::file_text(name); }

TEST(ContinuedJob, SameCallAgainKeepsCrystalDataMergedDataAndSaysNothing) {
    Job job;
    job.programs({"qzstart", "qzmain"});
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(contains(job.output, "program VERO not found")) << ::testing::PrintToString(job.output);
    ASSERT_TRUE(fs::exists("exampl.binfo"));
    ASSERT_TRUE(fs::exists("exampl.conda"));
    const std::string crysda = bytes("exampl.crysda");
    const std::string binfo = bytes("exampl.binfo");

    job.programs({"qzstart"});  // the job starter alone: what it left is looked at
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(contains(job.output, "program QZMAIN not found")) << ::testing::PrintToString(job.output);
    for (const auto& warning : DISCARD_WARNINGS) {
        EXPECT_FALSE(contains(job.output, warning)) << warning << ::testing::PrintToString(job.output);
    }
    EXPECT_EQ(bytes("exampl.crysda"), crysda);
    EXPECT_EQ(bytes("exampl.binfo"), binfo);
    EXPECT_TRUE(contains(read_lines("exampl.conda"), "PROGRAM VERO"));

    // New measured data (the reflection file written after BINFO): the merged data
    // are made again.
    fs::last_write_time("exampl.hkl", fs::last_write_time("exampl.binfo") + std::chrono::seconds(10));
    job.quoran("EXAMPL VERO");
    EXPECT_TRUE(contains(job.output, "Existing BINFO file discarded")) << ::testing::PrintToString(job.output);
    EXPECT_FALSE(fs::exists("exampl.binfo"));

    // A changed cell is a change: new crystal data, the merged data discarded.
    job.programs({"qzstart", "qzmain"});
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(fs::exists("exampl.binfo"));
    job.programs({"qzstart"});
    Lines crysin = read_lines("exampl.crysin");
    for (auto& line : crysin) {
        if (line.starts_with("CELL ")) line = "CELL   8.865 12.261 11.134 90.0 105.79 90.0";
    }
    korx::testing::write_lines("exampl.crysin", crysin);
    job.quoran("EXAMPL VERO");
    EXPECT_TRUE(contains(job.output, "Existing (old) CRYSDA file rejected")) << ::testing::PrintToString(job.output);
    EXPECT_TRUE(contains(job.output, "Existing BINFO file discarded")) << ::testing::PrintToString(job.output);
    EXPECT_FALSE(fs::exists("exampl.binfo"));
    EXPECT_TRUE(contains(read_lines("exampl.crysda"), "CELL         8.86500  12.26100  11.13400"));
}

// The example's reflection file has no HKLF record: the merge takes F**2 (HKLF 4) from
// CRYSIN. A CRYSIN whose HKLF record says otherwise than the merge used (the user
// corrects F**2 to F) makes the merged data out of date, although the crystal data are
// the same; the HKLF record the merge itself left there is no change.
TEST(ContinuedJob, AnotherHklfNumberInCrysinMergesAgain) {
    Job job;
    job.programs({"qzstart", "qzmain"});
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(fs::exists("exampl.binfo")) << ::testing::PrintToString(job.output);
    ASSERT_TRUE(contains(read_lines("exampl.qzlog"), "HKLF   4 .. HKLF number for SHELX data file"));

    Lines crysin = read_lines("exampl.crysin");
    for (auto& line : crysin) {
        if (line.starts_with("HKLF")) line = "HKLF   3";
    }
    korx::testing::write_lines("exampl.crysin", crysin);
    job.programs({"qzstart"});
    job.quoran("EXAMPL VERO");
    EXPECT_TRUE(contains(job.output, "Existing BINFO file discarded")) << ::testing::PrintToString(job.output);
    EXPECT_FALSE(fs::exists("exampl.binfo"));

    // Merged again with F: the log's last HKLF entry is 3, and the same call once more
    // keeps everything.
    job.programs({"qzstart", "qzmain"});
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(fs::exists("exampl.binfo")) << ::testing::PrintToString(job.output);
    job.programs({"qzstart"});
    job.quoran("EXAMPL VERO");
    for (const auto& warning : DISCARD_WARNINGS) {
        EXPECT_FALSE(contains(job.output, warning)) << warning << ::testing::PrintToString(job.output);
    }
    EXPECT_TRUE(fs::exists("exampl.binfo"));
}

// An INS file gives the merge its HKLF number before CRYSIN does: one edited after the
// merge (HKLF 4 made 3) makes the merged data out of date, while CRYSIN, which keeps the
// crystal data, and its HKLF record are as the first job left them.
TEST(ContinuedJob, InstructionFileEditedAfterTheMergeMergesAgain) {
    Job job;
    Lines ins = chain_testing::EXAMPLE_INS;
    korx::testing::write_lines("exampl.ins", ins);
    job.programs({"qzstart", "qzmain"});
    job.quoran("EXAMPL VERO");
    ASSERT_TRUE(fs::exists("exampl.binfo")) << ::testing::PrintToString(job.output);
    ASSERT_TRUE(contains(read_lines("exampl.qzlog"), "HKLF   4 .. HKLF number for SHELX data file"));

    job.programs({"qzstart"});
    job.quoran("EXAMPL VERO");  // untouched: kept
    ASSERT_TRUE(fs::exists("exampl.binfo")) << ::testing::PrintToString(job.output);

    ins[7] = "HKLF 3";
    korx::testing::write_lines("exampl.ins", ins);
    fs::last_write_time("exampl.ins", fs::last_write_time("exampl.binfo") + std::chrono::seconds(10));
    job.quoran("EXAMPL VERO");
    EXPECT_TRUE(contains(job.output, "Existing BINFO file discarded")) << ::testing::PrintToString(job.output);
    EXPECT_FALSE(fs::exists("exampl.binfo"));
}


// The crystal data from an INS file: the first job writes CRYSIN from it and merges.
// The user then corrects SFAC in the INS file (BR was typed CL), edits CRYSIN, both or
// neither: untouched files let the job go on, the corrected INS file makes CRYSIN and CRYSDA again, an edited CRYSIN is the user's,
// and both edited stops before anything of the first job goes, naming both files.
TEST(ContinuedJob, CorrectedInstructionFileAfterTheFirstJob) {
    struct Case {
        const char* what;
        bool ins_corrected;
        bool crysin_edited;
        const char* formula;  // FORMUL of CRYSDA after the second call ("" = stopped)
    };
    const Case cases[] = {
        {"nothing edited", false, false, "FORMUL    C     13.00 H      9.00 CL     1.00 O      1.00"},
        {"INS corrected", true, false, "FORMUL    C     13.00 H      9.00 BR     1.00 O      1.00"},
        {"CRYSIN edited", false, true, "FORMUL    C     13.00 H      9.00 I      1.00 O      1.00"},
        {"both edited", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        fs::remove("exampl.crysin");
        Lines ins = {"TITL exampl", "CELL 0.71073 8.865 12.261 11.124 90.0 105.79 90.0",
                     "ZERR 4 0.002 0.003 0.002 0.0 0.02 0.0", "LATT 1", "SYMM -X, 1/2+Y, 1/2-Z",
                     "SFAC C H CL O", "UNIT 52 36 4 4", "HKLF 4", "END"};
        korx::testing::write_lines("exampl.ins", ins);
        job.programs({"qzstart", "qzmain"});
        job.quoran("EXAMPL VERO");
        ASSERT_TRUE(fs::exists("exampl.binfo")) << ::testing::PrintToString(job.output);
        ASSERT_TRUE(contains(read_lines("exampl.crysda"), " CL ")) << bytes("exampl.crysda");
        const std::string crysda = bytes("exampl.crysda");
        const std::string binfo = bytes("exampl.binfo");

        if (c.ins_corrected) {
            ins[5] = "SFAC C H BR O";
            korx::testing::write_lines("exampl.ins", ins);
        }
        if (c.crysin_edited) {
            Lines crysin = read_lines("exampl.crysin");
            for (auto& line : crysin) {
                if (line.starts_with("FORMUL")) line = "FORMUL C 13 H 9 I 1 O 1";
            }
            korx::testing::write_lines("exampl.crysin", crysin);
        }
        const std::string crysin = bytes("exampl.crysin");
        job.programs({"qzstart"});
        job.quoran("EXAMPL VERO");
        if (std::string(c.formula).empty()) {
            EXPECT_TRUE(contains(job.output, "Both exampl.ins and exampl.crysin changed since CRYSIN was made"))
                << ::testing::PrintToString(job.output);
            EXPECT_EQ(bytes("exampl.crysda"), crysda);
            EXPECT_EQ(bytes("exampl.crysin"), crysin);
            EXPECT_TRUE(fs::exists("exampl.binfo"));
            continue;
        }
        EXPECT_TRUE(contains(read_lines("exampl.crysda"), c.formula)) << bytes("exampl.crysda");
        EXPECT_EQ(contains(job.output, "exampl.crysin is made again from exampl.ins"), c.ins_corrected)
            << ::testing::PrintToString(job.output);
        EXPECT_EQ(bytes("exampl.crysin") == crysin, !c.ins_corrected);
        if (!c.ins_corrected && !c.crysin_edited) {  // the job goes on with what it made
            EXPECT_EQ(bytes("exampl.crysda"), crysda);
            EXPECT_EQ(bytes("exampl.binfo"), binfo);
            for (const auto& warning : DISCARD_WARNINGS) {
                EXPECT_FALSE(contains(job.output, warning)) << warning << ::testing::PrintToString(job.output);
            }
        }
    }
}

}  // namespace
