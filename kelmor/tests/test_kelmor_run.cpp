// KELMOR as a program: difference data of a triclinic structure in, phases in BINDIF out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "run_fixture.hpp"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Lines;
using korx::testing::read_lines;
using korx::testing::write_lines;

const fs::path KELMOR_EXE = fs::path(QUORAN_BINARY_DIR) / "bin" / "kelmor";

class KelmorRun : public testing::RunFixture {
protected:
    void SetUp() override { write_files({}); }

    int run() {
        write_lines("qzjob", {"TEST"});
        write_lines("qzsyst", {"KELMOR", "QZMAIN", "STOP"});
        const std::string command = "timeout 60 '" + KELMOR_EXE.string() + "' </dev/null >terminal 2>errors";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int bindif_items() {
        korx::BinaryFile f;
        std::array<float, BINDIF_NIT> item{};
        korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
        int n = 0;
        for (;;) {
            korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
            if (f.ipos < 0) break;
            ++n;
        }
        korx::filclo(ctx, BINDIF_SLOT, korx::CloseKey::Keep);
        return n;
    }
};

TEST_F(KelmorRun, WritesOneBindifItemPerKeptReflection) {
    ASSERT_EQ(run(), 0);
    const Lines lis2 = read_lines("test.lis2");
    const Lines lis1 = read_lines("test.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis2, " Last KELMOR update:  7 Apr. 1999"));
    EXPECT_TRUE(contains(lis2, " Input atoms resulted in R2 = 0.300"));
    EXPECT_TRUE(contains(lis2, "minimum Er for 2 cycles :    1.50 1.40"));
    EXPECT_TRUE(contains(lis1, " Tangent refinement:"));
    ASSERT_TRUE(fs::exists("test.bindif"));
    EXPECT_FALSE(fs::exists("test.bindop"));
    // Reflections below E1 = 0.9 are left out.
    const int written = bindif_items();
    EXPECT_GT(written, 50);
    EXPECT_LT(written, items);
    EXPECT_TRUE(contains(lis2, korx::fmt::line("(' Number of reflections input from file BINDUA:',I6)", {long{items}})));
    EXPECT_TRUE(contains(lis2, korx::fmt::line("(' Number of reflections output to  file BINDIF:',I6)", {long{written}})));
    EXPECT_TRUE(contains(lis2, korx::fmt::line("(' Number of reflections skipped by KELMOR:     ',I6)",
                                               {long{items - written}})));
}

TEST_F(KelmorRun, InputFaultsStopWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* message;
    };
    const std::vector<Case> cases{
        {"no E100", [] { fs::remove("test.e100"); }, "No E100 file found"},
        {"not E100", [] { write_lines("test.e100", {"E101   TEST", "END"}); }, "Error reading E100 file"},
        {"no log entry", [] { write_lines("test.qzlog", {"QZLOG TEST", "END", "END"}); }, "Error reading QZLOG file"},
        {"no section", [] { write_lines("test.conda", {"CONDA  TEST", "PROGRAM QZMAIN"}); }, "Error reading CONDA file"},
        {"NCEST count", [] { write_lines("test.conda", {"CONDA  TEST", "PROGRAM KELMOR", "NCEST 2 1.5", "PROGRAM QZMAIN"}); },
         "211"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.spoil();
        ASSERT_EQ(run(), 0);
        const Lines lis1 = read_lines("test.lis1");
        EXPECT_TRUE(contains(lis1, c.message)) << ::testing::PrintToString(lis1);
        EXPECT_FALSE(fs::exists("test.bindif"));
        for (const char* f : {"test.lis1", "test.lis2", "test.crysda", "qzhelp", "test.bindua"}) fs::remove(f);
    }
}

// The next QZMAIN walks BINDUA and BINDIF in step, matching reflection codes: every
// BINDIF item must be a BINDUA reflection, in BINDUA order, with its phase in 0..360
// and its weight in 0..1 (plain run and an acentric run with the origin moved).
TEST_F(KelmorRun, BindifFollowsBinduaOrder) {
    for (const bool centric : {true, false}) {
        testing::RunFiles rf;
        rf.centric = centric;
        if (!centric) rf.cards = {"LOCCEN 0.1 0.2 0.3"};
        write_files(rf);
        ASSERT_EQ(run(), 0) << centric;
        std::vector<float> dua;
        {
            korx::BinaryFile f;
            std::array<float, BINDUA_NIT> item{};
            korx::biniff(ctx, 1, BINDUA_SLOT, "BINDUA", item, f);
            for (;;) {
                korx::biniff(ctx, 0, BINDUA_SLOT, "BINDUA", item, f);
                if (f.ipos < 0) break;
                dua.push_back(item[0]);
            }
            korx::filclo(ctx, BINDUA_SLOT, korx::CloseKey::Keep);
        }
        korx::BinaryFile f;
        std::array<float, BINDIF_NIT> item{};
        korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
        std::size_t next = 0;
        int n = 0;
        for (;;) {
            korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
            if (f.ipos < 0) break;
            ++n;
            while (next < dua.size() && std::abs(dua[next] - item[0]) > 0.99f) ++next;
            ASSERT_LT(next, dua.size()) << "item " << n << " code " << item[0] << " out of BINDUA order";
            ++next;
            EXPECT_GE(item[2], 0.0f);
            EXPECT_LE(item[2], 360.0f);
            EXPECT_GE(item[3], 0.0f);
            EXPECT_LE(item[3], 1.0f);
        }
        korx::filclo(ctx, BINDIF_SLOT, korx::CloseKey::Keep);
        EXPECT_GT(n, 50) << centric;
    }
}

// More reflections than the table holds, with limits beyond the address table: the
// limits are lowered, E1min raised while reading, and at most 2047 records are kept.
TEST_F(KelmorRun, LargeDataRaisesTheLimitsOfTheTable) {
    testing::RunFiles rf;
    rf.mhkl = {20, 20, 20};
    rf.hmax = 20;
    rf.emin = 0.9;
    write_files(rf);
    ASSERT_GT(items, 6600);
    ASSERT_EQ(run(), 0);
    const Lines lis1 = read_lines("test.lis1");
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis2, "Storage too small; new MAXHKL:"));
    EXPECT_TRUE(contains(lis2, " Too many refl.; new E1min ="));
    const int written = bindif_items();
    EXPECT_GT(written, 1000);
    EXPECT_LE(written, 2047);
}

TEST_F(KelmorRun, LocalCentreOfACentrosymmetricStructureIsIgnored) {
    testing::RunFiles rf;
    rf.cards = {"LOCCEN 0.1 0.2 0.3"};
    write_files(rf);
    ASSERT_EQ(run(), 0);
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_TRUE(contains(lis2, "Input LOCCEN ignored"));
    EXPECT_FALSE(contains(lis2, "The origin is shifted"));
    EXPECT_GT(bindif_items(), 50);
}

// PRINT lists the reflection table, the starting set, the large shifts of each cycle
// and the final result, five (or three) reflections to a line.
TEST_F(KelmorRun, PrintListsTheTables) {
    testing::RunFiles rf;
    rf.cards = {"NCEST 2 1.5 1.4 0 0 0", "PRINT"};
    write_files(rf);
    ASSERT_EQ(run(), 0);
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_FALSE(contains(read_lines("test.lis1"), "ERROR"));
    for (const char* text : {"0Reflection table (max. 300 refl. printed)", "0Starting set (max. 200 refl. printed)",
                             "In cycle  1 the following reflections had shifts of more than 45 degress",
                             " The following table gives the final result of the program KELMOR."}) {
        EXPECT_TRUE(contains(lis2, text)) << text;
    }
    // A line of the final table: five items of 25 characters, h k l E phase mark weight.
    const auto header = std::find_if(lis2.begin(), lis2.end(), [](const std::string& l) {
        return l.find("  H  K  L  EL   PL   WL  ") != std::string::npos;
    });
    ASSERT_NE(header, lis2.end());
    const std::string& line = *(header + 2);
    EXPECT_GE(line.size(), 4u * 25u) << line;
    // Items 1X, 3I3, F5.2, I4, A2, F4.2: the listed phases of the strong reflections are
    // the signs of the direct sum.
    const auto is_item = [](const std::string& item) {
        return item.substr(1, 14).find_first_not_of(" -.0123456789") == std::string::npos &&
               item.substr(1, 9).find_first_of("0123456789") != std::string::npos;
    };
    int listed = 0, strong = 0, right = 0;
    for (auto it = header + 2; it != lis2.end() && it->size() >= 25 && is_item(it->substr(0, 25)); ++it) {
        for (std::size_t at = 0; at + 25 <= it->size(); at += 25) {
            const std::string item = it->substr(at, 25);
            const std::array<int, 3> h{std::stoi(item.substr(1, 3)), std::stoi(item.substr(4, 3)),
                                       std::stoi(item.substr(7, 3))};
            ASSERT_TRUE(true_phase_of.count(h)) << item;
            ++listed;
            if (std::stod(item.substr(10, 5)) < 1.5) continue;
            ++strong;
            right += std::abs(std::remainder(std::stoi(item.substr(15, 4)) - true_phase_of.at(h), 360.0)) < 30.0;
        }
    }
    EXPECT_EQ(listed, std::min(bindif_items(), 300));
    ASSERT_GT(strong, 50);
    EXPECT_GE(static_cast<double>(right) / strong, 0.9);
}

// The symbolic addition between the starting set and the tangent refinement: a local
// centre of an acentric model, and a model too small for a numeric starting set.
TEST_F(KelmorRun, SymbolModesRunToTheResult) {
    struct Case {
        const char* what;
        bool centric;
        testing::Lines cards;
        float psq;
        bool known;   // phases checked against the structure
    };
    // The local centre (0.1, 0.2, 0.3) is no centre of the structure, so only the run
    // itself is checked there.
    const std::vector<Case> cases{{"local centre", false, {"LOCCEN 0.1 0.2 0.3"}, 0.5f, false},
                                  {"small model", true, {}, 0.1f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::RunFiles rf;
        rf.centric = c.centric;
        rf.cards = c.cards;
        rf.psq = c.psq;
        write_files(rf);
        ASSERT_EQ(run(), 0);
        const Lines lis1 = read_lines("test.lis1");
        EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
        EXPECT_GT(bindif_items(), 50);
        if (c.known) {
            // The difference structure gives four signs in five right at the start.
            int strong = 0;
            EXPECT_GE(strong_share_right(strong), 0.95);
            EXPECT_GT(strong, 100);
        }
        for (const char* f : {"test.lis1", "test.lis2", "test.bindif"}) fs::remove(f);
    }
}

}  // namespace
}  // namespace kelmor
