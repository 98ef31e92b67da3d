// KELMOR as a program: difference data of a triclinic structure in, phases in BINDIF out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "kelmor/difta0.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/reflections.hpp"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using korx::testing::read_lines;
using korx::testing::write_lines;

const fs::path KELMOR_EXE = fs::path(QUORAN_BINARY_DIR) / "bin" / "kelmor";

bool contains(const Lines& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

class KelmorRun : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    int items = 0;

    void SetUp() override {
        ctx.systb.set(korx::CCODE, "TEST");
        korx::testing::CrysdaContents cc;
        cc.ccode = "TEST";
        cc.spgr = "P -1";
        cc.z = 1;
        cc.types = {korx::testing::type_c(16.0)};
        write_lines("test.crysda", korx::testing::crysda_lines(
                                       korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 2), cc));
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp", fs::copy_options::overwrite_existing);
        write_lines("test.conda", {"CONDA  TEST", "PROGRAM KELMOR", "NCEST 2 1.5 1.4 0 0 0", "PROGRAM QZMAIN"});
        write_lines("test.qzlog", {"QZLOG TEST   GENERATION DATE 1261217 DO NOT DESTROY", "QZSTART 1261217 RUN   1",
                                   "QZMAIN  1261217 KELMOR NAT   4 PSQ 0.500 MHKL   6   6   6 NREFL1    200",
                                   "END", "END"});
        write_lines("test.e100", {korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)",
                                                  {std::string("TEST"), 0L, 300L, 0.0, 60.0}),
                                  "END"});
        write_bindua();
    }

    // Eight equal atoms; the difference structure knows four signs in five.
    void write_bindua() {
        items = 0;
        std::mt19937 rng(4711);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<korx::Vec3> atoms(8);
        for (auto& x : atoms) x = {u(rng), u(rng), u(rng)};
        korx::BinaryFile f;
        f.h(5) = 1.0f;   // E000R
        f.h(6) = 0.5f;   // PSQ
        f.h(7) = 0.3f;   // R2
        korx::binoff(ctx, 7, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        for (int h = 0; h <= 6; ++h) {
            for (int k = -6; k <= 6; ++k) {
                for (int l = -6; l <= 6; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    double e = 0.0;
                    for (const auto& x : atoms) e += 2.0 * std::cos(2.0 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
                    e /= 4.0;
                    if (std::abs(e) < 0.5) continue;
                    const double truth = e > 0 ? 0.0 : 180.0;
                    const double p1 = u(rng) < 0.8 ? truth : 180.0 - truth;
                    const std::array<float, BINDUA_NIT> item{
                        float(korx::hklc1({double(h), double(k), double(l)}).value()), float(std::abs(e)),
                        float(std::abs(e)), 1.0f, float(p1), float(std::fmod(p1 + 180.0, 360.0)), 0.6f};
                    korx::binoff(ctx, 0, BINDUA_SLOT, "BINDUA", item, BINDUA_NIT, f);
                    ++items;
                }
            }
        }
        korx::binoff(ctx, -1, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        korx::filclo(ctx, BINDUA_SLOT, korx::CloseKey::Keep);
    }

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

}  // namespace
}  // namespace kelmor
