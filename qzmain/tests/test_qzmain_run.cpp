// QZMAIN as a program: the built executable run in a job directory with crystal data, a
// reflection file and its CONDA section; and the chain QZMAIN, VERO through the command
// script on a small bromine structure, whose Patterson map must show the Br-Br vectors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "qzmain/difdif.hpp"
#include "qzmain/tests/binary_readback.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path QZMAIN = fs::path(QUORAN_BINARY_DIR) / "bin" / "qzmain";
const fs::path VERO = fs::path(QUORAN_BINARY_DIR) / "bin" / "vero";
const fs::path PROTOCOL = fs::path(QUORAN_BINARY_DIR) / "bin" / "qzprotocol";
const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";

// Cromer-Mann coefficients of bromine (International Tables for Crystallography, Vol. C,
// Table 6.1.1.4), f' = f'' = 0.
CrysdaType type_br(double n) {
    return {"BR", n, 35, {17.1789, 2.1723, 5.2358, 16.5796, 5.6377, 0.2609, 3.9851, 41.4328, 2.9557, 0, 0, 0.1, 1.14}};
}

// P 21/c (the monoclinic test cell), Z 4, one Br and four C per formula unit.
const std::vector<SiteAtom> ATOMS{{{0.15, 0.10, 0.30}, 1}, {{0.35, 0.20, 0.40}, 2}, {{0.45, 0.30, 0.20}, 2},
                                  {{0.25, 0.40, 0.10}, 2}, {{0.05, 0.35, 0.05}, 2}};

korx::testing::CrysdaContents contents() {
    korx::testing::CrysdaContents cc = korx::testing::monoclinic_contents();
    cc.types = {type_br(1.0), korx::testing::type_c(4.0)};
    return cc;
}

// An atom of a structure with its weight per image (1/2 for an atom on the centre).
struct WeightedSite {
    SiteAtom atom;
    double weight = 1.0;
};

std::vector<WeightedSite> weighted(const std::vector<SiteAtom>& atoms) {
    std::vector<WeightedSite> sites;
    for (const SiteAtom& at : atoms) sites.push_back({at, 1.0});
    return sites;
}

// |F| of a structure with B 2.5, point by point over all operators and the centre.
double amplitude(const korx::Crystal& crys, const std::vector<CrysdaType>& types,
                 const std::vector<WeightedSite>& sites, const korx::Hkl& h) {
    const double s = korx::hklstl(crys, h).stl;
    double f = 0.0;
    for (const WeightedSite& site : sites) {
        const SiteAtom& at = site.atom;
        const double fj = site.weight * korx::scattering_factor(types[at.type - 1].sfac, s) * std::exp(-2.5 * s * s);
        for (int k = 1; k <= crys.a.nsymm(); ++k) {
            const korx::IMat3 r = crys.a.rotation(k);
            const korx::Vec3 t = crys.a.translation(k);
            double phase = 0.0;
            for (int i = 0; i < 3; ++i) {
                double xi = t[i];
                for (int j = 0; j < 3; ++j) xi += r[korx::mat_index(i + 1, j + 1)] * at.x[j];
                phase += h[i] * xi;
            }
            f += 2.0 * fj * std::cos(2.0 * std::numbers::pi * phase);  // with the centre
        }
    }
    return std::abs(f);
}

std::vector<Obs> observations(const korx::Crystal& crys, const std::vector<WeightedSite>& sites = weighted(ATOMS)) {
    const auto types = contents().types;
    std::vector<Obs> obs;
    for (int h = 0; h <= 7; ++h) {
        for (int k = 0; k <= 10; ++k) {
            for (int l = -8; l <= 8; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const korx::Hkl hkl{double(h), double(k), double(l)};
                if (korx::hklstl(crys, hkl).stl > 0.55) continue;
                const double f = amplitude(crys, types, sites, hkl);
                obs.push_back({h, k, l, f, 0.02 * f + 0.5});
            }
        }
    }
    return obs;
}

// A job directory with CRYSDA, the reflection file FREF, the help text and the job log
// as the job starter leaves them.
struct Job {
    korx::testing::TempDir dir;
    korx::Crystal crys = korx::testing::monoclinic_crystal();

    Job() {
        korx::testing::write_crysda_file("monos.crysda", korx::testing::crysda_lines(crys, contents()));
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
        std::vector<std::string> fref{"FREF   MONOS"};
        for (auto& line : fref_lines(observations(crys))) fref.push_back(line);
        write_lines("monos.fref", fref);
        write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY", "QZSTART 1261217 RUN   1",
                                    "END", "END"});
    }

    void conda(const Lines& cards) {
        Lines lines{"CONDA  MONOS", "PROGRAM QZMAIN"};
        lines.insert(lines.end(), cards.begin(), cards.end());
        lines.push_back("PROGRAM VERO");
        write_lines("monos.conda", lines);
    }

    // Runs the program with the call line and no terminal input, under a timeout.
    int qzmain(const std::string& call_line = "MONOS") {
        write_lines("qzjob", {call_line});
        write_lines("qzsyst", {"QZMAIN", "VERO", "STOP"});
        const std::string command = "timeout 60 '" + QZMAIN.string() + "' </dev/null >terminal 2>errors";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

using Binary = BinaryReadback<std::vector<float>>;

Binary read_binary(const std::string& name, int nit) {
    FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "MONOS");
    Binary out = read_binary_file(ctx, 16, name, std::vector<float>(nit));
    ctx.units.close_all();
    return out;
}

struct PattersonCase {
    const char* name;
    Lines cards;
    float map_type;
    float kfour;
};

TEST(QzmainRun, PattersonRouteMergesAndWritesCoefficients) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    const PattersonCase cases[] = {
        {"vezor", {"OPTION 4 PATT  0 VEZOR"}, IMAP_VEZOR, 40},
        {"blorm", {"OPTION 4 PATT 1 BLORM"}, IMAP_BLORM, 41},
        {"expanded", {"OPTION 4 PATT 0 VEZOR", "EXPAND"}, IMAP_P1, 40},
    };
    for (const PattersonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        job.conda(c.cards);
        ASSERT_EQ(job.qzmain(), 0);
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
        EXPECT_TRUE(contains(lis1, " Prepare input for sharpened Patterson"));
        EXPECT_EQ(lis1.back(), "$FINISH");
        EXPECT_EQ(read_lines("qzsyst"), (Lines{"VERO", "STOP"}));
        const Lines lis2 = read_lines("monos.lis2");
        EXPECT_TRUE(contains(lis2, " Last QZMAIN update:  8 June 1999"));
        EXPECT_TRUE(contains(lis2, " FORMUL:  BR   1.0  C    4.0")) << ::testing::PrintToString(lis2);
        EXPECT_EQ(read_lines("monos.conda"), (Lines{"CONDA  MONOS", "PROGRAM VERO"}));

        const Binary binfo = read_binary("BINFO", 3);
        const Binary binfft = read_binary("BINFFT", BINFFT_NIT);
        ASSERT_GT(binfo.items.size(), 200u);
        for (int n = 5; n <= 15; ++n) EXPECT_EQ(binfft.h[n - 1], binfo.h[n - 1]) << "H(" << n << ")";
        for (int n = 16; n <= 27; ++n) EXPECT_EQ(binfft.h[n - 1], 0.0f) << "H(" << n << ")";
        EXPECT_EQ(binfft.h[binfft::KEYFFT - 1], c.map_type);
        EXPECT_EQ(binfft.h[binfft::KFOUR - 1], c.kfour);
        EXPECT_EQ(binfft.h[binfft::R2X - 1], 0.0f);
        EXPECT_EQ(binfft.h[binfft::SCALE31 - 1], 0.0f);
        // One coefficient per merged reflection at most, none below 0.1, phases 0 or 180.
        ASSERT_GT(binfft.items.size(), binfo.items.size() / 2);
        EXPECT_LE(binfft.items.size(), binfo.items.size());
        for (const auto& item : binfft.items) {
            EXPECT_GE(item[3], 0.1f);
            EXPECT_TRUE(item[4] == 0.0f || item[4] == 180.0f);
        }
        const Lines log = read_lines("monos.qzlog");
        for (const char* key : {" NREF ", " MERBSC", " SINGPK ", " PK SHAPE "}) {
            EXPECT_TRUE(contains(log, key)) << key << ::testing::PrintToString(log);
        }
    }
}

TEST(QzmainRun, MergeOnlyAndExistingBinfo) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    Job job;
    job.conda({"OPTION 9 DODEVO only"});
    ASSERT_EQ(job.qzmain(), 0);
    EXPECT_TRUE(fs::exists("monos.binfo"));
    EXPECT_FALSE(fs::exists("monos.binfft"));
    EXPECT_FALSE(contains(read_lines("monos.lis1"), "ERROR"));
    // A Patterson run with BINFO in place does not merge again.
    job.conda({"OPTION 4 PATT 0 VEZOR"});
    ASSERT_EQ(job.qzmain(), 0);
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_EQ(count_of(lis1, "First DODEVO use as subroutine"), 1);
    EXPECT_EQ(count_of(lis1, "End of program QZMAIN"), 2);
    EXPECT_TRUE(fs::exists("monos.binfft"));
}

TEST(QzmainRun, BadControlDataEndsTheChain) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    struct Case {
        Lines cards;
        std::string message;
    };
    const Case cases[] = {
        {{"OPTION 12"}, "Wrong option given"},
        {{"SCALE 1.0"}, "No option given or wrong data"},
    };
    for (const Case& c : cases) {
        Job job;
        job.conda(c.cards);
        ASSERT_EQ(job.qzmain(), 0);
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, c.message)) << ::testing::PrintToString(lis1);
        EXPECT_TRUE(contains(lis1, "ERROR STOP IN QZMAIN"));
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
        EXPECT_FALSE(fs::exists("monos.conda"));
        EXPECT_FALSE(fs::exists("monos.binfft"));
    }
}

// F of the model (Br1 and C2) at rest, by the direct sum over the four images of P 21/c.
double model_f(const korx::Crystal& crys, const korx::Hkl& h) {
    const auto types = contents().types;
    const double s = korx::hklstl(crys, h).stl;
    double f = 0.0;
    for (const SiteAtom& at : {ATOMS[0], ATOMS[1]}) {
        const double fj = korx::scattering_factor(types[at.type - 1].sfac, s);
        for (int k = 1; k <= crys.a.nsymm(); ++k) {
            const korx::IMat3 r = crys.a.rotation(k);
            const korx::Vec3 t = crys.a.translation(k);
            double phase = 0.0;
            for (int i = 0; i < 3; ++i) {
                double xi = t[i];
                for (int j = 0; j < 3; ++j) xi += r[korx::mat_index(i + 1, j + 1)] * at.x[j];
                phase += h[i] * xi;
            }
            f += 2.0 * fj * std::cos(2.0 * std::numbers::pi * phase);
        }
    }
    return f;
}

// The model: the bromine atom and the first carbon atom of the asymmetric unit.
void write_atoms() {
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000",
                                "ATOM   C2      0.35000   0.20000   0.40000", "END"});
}

// The model of the expanded (P1) mode: the four bromine atoms of the cell.
void write_p1_bromine() {
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000",
                                "ATOM   BR2    -0.15000   0.60000   0.20000", "ATOM   BR3    -0.15000  -0.10000  -0.30000",
                                "ATOM   BR4     0.15000   0.40000   0.80000", "END"});
}

TEST(QzmainRun, StructureFactorsOfTheModel) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    Job job;
    write_atoms();
    job.conda({"OPTION 0 FCALC"});
    ASSERT_EQ(job.qzmain(), 0);
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis1, "End of program QZMAIN"));
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"VERO", "STOP"}));
    const Binary binfo = read_binary("BINFO", 3);
    const Binary binfc = read_binary("BINFC", 2);
    EXPECT_EQ(binfc.items.size(), binfo.items.size());
    EXPECT_FALSE(fs::exists("monos.binfft"));
    // Fc = K exp(-B s^2) |F| of the model at rest, the phase the sign of F: K and B by a
    // straight line through ln(Fc / |F|) against s^2, every Fc within 0.5 % of it.
    ASSERT_GT(binfc.items.size(), 200u);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::vector<std::array<double, 2>> points;
    for (std::size_t i = 0; i < binfc.items.size() && i < binfo.items.size(); ++i) {
        const korx::Hkl h = korx::hklc1u(korx::Hcode(binfo.items[i][0]));
        const double fm = model_f(job.crys, h);
        const double s2 = std::pow(korx::hklstl(job.crys, h).stl, 2);
        if (std::abs(fm) < 5.0) continue;
        EXPECT_NEAR(binfc.items[i][1], fm > 0 ? 0.0 : 180.0, 0.01) << h[0] << ' ' << h[1] << ' ' << h[2];
        const double y = std::log(binfc.items[i][0] / std::abs(fm));
        points.push_back({s2, y});
        n += 1;
        sx += s2;
        sy += y;
        sxx += s2 * s2;
        sxy += s2 * y;
    }
    ASSERT_GT(n, 100);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    EXPECT_NEAR(-slope, 2.5, 0.5);      // the B of the data
    EXPECT_NEAR(intercept, 0.0, 0.05);  // the data are on the absolute scale
    for (const auto& [s2, y] : points) EXPECT_NEAR(y, intercept + slope * s2, 0.005) << s2;
}

TEST(QzmainRun, FourierCoefficientsInTheExpandedMode) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    Job job;
    write_p1_bromine();
    job.conda({"OPTION 3 VERO  0 WFOUR", "EXPAND"});
    ASSERT_EQ(job.qzmain(), 0);
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"VERO", "STOP"}));
    EXPECT_FALSE(fs::exists("monos.binfc2"));  // read in step with BINFO and deleted
    const Binary binfft = read_binary("BINFFT", BINFFT_NIT);
    EXPECT_EQ(binfft.h[binfft::KEYFFT - 1], IMAP_P1);
    EXPECT_EQ(binfft.h[binfft::KFOUR - 1], 30.0f);
    EXPECT_GE(binfft.h[binfft::R2X - 1], 0.0f);
    EXPECT_LE(binfft.h[binfft::R2X - 1], 9.999f);
    ASSERT_FALSE(binfft.items.empty());
    for (const auto& item : binfft.items) {
        EXPECT_GE(item[3], 0.5f);
        EXPECT_GE(item[4], -0.5f);
        EXPECT_LT(item[4], 360.0f);
    }
    // The phases are those of the four bromine atoms of the model in P1, by the direct sum
    // (type 1 of the CRYSDA, at rest: only the sign of the sum counts here).
    const std::vector<korx::Vec3> br{{0.15, 0.10, 0.30}, {-0.15, 0.60, 0.20}, {-0.15, -0.10, -0.30}, {0.15, 0.40, 0.80}};
    int checked = 0;
    for (const auto& item : binfft.items) {
        std::complex<double> f;
        for (const korx::Vec3& x : br)
            f += std::polar(1.0, 2.0 * std::numbers::pi * (item[0] * x[0] + item[1] * x[1] + item[2] * x[2]));
        if (std::abs(f) < 0.2) continue;
        const double expected = std::arg(f) * 180.0 / std::numbers::pi;
        EXPECT_LT(std::abs(std::remainder(item[4] - expected, 360.0)), 0.5)
            << item[0] << ' ' << item[1] << ' ' << item[2] << ": " << item[4] << " against " << expected;
        ++checked;
    }
    EXPECT_GT(checked, static_cast<int>(binfft.items.size()) * 3 / 4);
}

// The whole structure as the model: five atoms carrying all of the scattering power.
void write_full_model() {
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000",
                                "ATOM   C2      0.35000   0.20000   0.40000", "ATOM   C3      0.45000   0.30000   0.20000",
                                "ATOM   C4      0.25000   0.40000   0.10000", "ATOM   C5      0.05000   0.35000   0.05000",
                                "END"});
}

TEST(QzmainRun, KelmorRunWithAFullModelTurnsToAFourierMap) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    struct Case {
        const char* option;
        Lines queue;
        bool fourier;
        const char* message;
    };
    const Case cases[] = {
        {"OPTION 1 KELMOR", {"VERO", "KLOB", "STOP"}, true, " The scattering power is too large therefore program KELMOR is not"},
        {"OPTION 1 KELMOR OK", {"KELMOR", "QZMAIN", "VERO", "STOP"}, false, " Warning: KELMOR requested with rather large PSQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Job job;
        write_full_model();
        job.conda({c.option});
        write_lines("qzjob", {"MONOS"});
        write_lines("qzsyst", {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"});
        const int status = std::system(("timeout 60 '" + QZMAIN.string() + "' </dev/null >terminal 2>errors").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
        EXPECT_TRUE(contains(lis1, c.message)) << ::testing::PrintToString(lis1);
        EXPECT_EQ(read_lines("qzsyst"), c.queue);
        EXPECT_EQ(fs::exists("monos.binfft"), c.fourier);
        EXPECT_EQ(fs::exists("monos.bindua"), !c.fourier);
        if (c.fourier) {
            const Binary binfft = read_binary("BINFFT", BINFFT_NIT);
            EXPECT_EQ(binfft.h[binfft::KEYFFT - 1], IMAP_FOURIER);
            EXPECT_EQ(binfft.h[binfft::KFOUR - 1], 30.0f);
        } else {
            // BINDUA's normaliser: nothing of the cell contents is missing.
            const Binary bindua = read_binary("BINDUA", BINDUA_NIT);
            EXPECT_EQ(bindua.h[4], 0.0f);
            EXPECT_GT(bindua.h[5], 0.9f);  // PSQ
        }
    }
}

// BINDIF as the phase extension would return it: every BINDUA reflection with its first
// alternative (E1, P1) at full weight.
// A damaged file has nit words per item, the fourth and later ones 1.
void write_bindif_from_bindua(int nit = BINDIF_NIT) {
    const Binary bindua = read_binary("BINDUA", BINDUA_NIT);
    FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "MONOS");
    korx::BinaryFile f;
    korx::binoff(ctx, 5, 15, "BINDIF", {}, nit, f);
    for (const auto& item : bindua.items) {
        const std::array<float, BINDIF_NIT + 2> dif{item[0], item[1], item[4], 1.0f, 1.0f, 1.0f};
        korx::binoff(ctx, 0, 15, "BINDIF", std::span<const float>(dif.data(), static_cast<std::size_t>(nit)), nit, f);
    }
    korx::binoff(ctx, -1, 15, "BINDIF", {}, nit, f);
    ctx.units.close_all();
}

// A carbon atom on the inversion centre is half an atom of the asymmetric unit. The
// difference data for KELMOR are prepared with the same scattering fraction as the
// structure factors, also after ATOMS has been rewritten in the file's convention.
TEST(QzmainRun, AtomOnACentreCountsOnceInTheDifferenceData) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    Job job;
    // The observed data are those of the model itself: the bromine atom and the carbon
    // atom on the centre.
    const std::vector<WeightedSite> sites{{ATOMS[0], 1.0}, {{{0.0, 0.0, 0.0}, 2}, 0.5}};
    std::vector<std::string> fref{"FREF   MONOS"};
    for (auto& line : fref_lines(observations(job.crys, sites))) fref.push_back(line);
    write_lines("monos.fref", fref);
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000",
                                "ATOM   C2      0.00000   0.00000   0.00000", "END"});
    job.conda({"OPTION 1 KELMOR"});
    ASSERT_EQ(job.qzmain(), 0);
    ASSERT_TRUE(fs::exists("monos.bindua")) << ::testing::PrintToString(read_lines("monos.lis1"));
    // The model is the whole structure: no reflection reaches KELMOR, so the cycle goes
    // on as a Fourier cycle, whose BINFFT header carries the pass's PSQ (BINFC word 27).
    EXPECT_TRUE(contains(read_lines("monos.lis1"), " Only    0 reflections for KELMOR (it needs 10)"));
    const Binary binfft = read_binary("BINFFT", BINFFT_NIT);
    EXPECT_EQ(binfft.h[binfft::KFOUR - 1], 30.0f);  // option 3, sub-option 0
    EXPECT_FALSE(binfft.items.empty());
    const float psq_pass = binfft.h[26];
    const float psq_kelmor = read_binary("BINDUA", BINDUA_NIT).h[5];
    EXPECT_GT(psq_pass, 0.0f);
    EXPECT_FLOAT_EQ(psq_kelmor, psq_pass);
    // The atom file keeps the occupancy of the file: 1 for the carbon atom on the centre.
    const Lines atoms = read_lines("monos.atoms");
    ASSERT_GE(atoms.size(), 4u);
    EXPECT_EQ(atoms.at(atoms.size() - 2).find("C2"), 6u) << ::testing::PrintToString(atoms);
}

TEST(QzmainRun, KelmorPhasesBecomeFourierCoefficients) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    Job job;
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000", "END"});
    job.conda({"OPTION 1 KELMOR"});
    ASSERT_EQ(job.qzmain(), 0);
    ASSERT_TRUE(fs::exists("monos.bindua")) << ::testing::PrintToString(read_lines("monos.lis1"));
    const float r2x = read_binary("BINDUA", BINDUA_NIT).h[6];
    write_bindif_from_bindua();

    job.conda({"OPTION 2 VERO(KELMOR)"});
    ASSERT_EQ(job.qzmain(), 0);
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    const Binary binfft = read_binary("BINFFT", BINFFT_NIT);
    EXPECT_EQ(binfft.h[binfft::KEYFFT - 1], IMAP_FOURIER);
    EXPECT_EQ(binfft.h[binfft::KFOUR - 1], 20.0f);
    EXPECT_FLOAT_EQ(binfft.h[binfft::R2X - 1], std::min(r2x, 9.999f));
    EXPECT_EQ(binfft.h[binfft::SCALE31 - 1], 0.0f);
    EXPECT_GT(binfft.items.size(), 100u);
    EXPECT_TRUE(contains(read_lines("monos.lis2"), "     0 reflections skipped by KELMOR"));
    for (const char* gone : {"monos.bindua", "monos.bindif", "monos.e100", "monos.binfc"}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
}

// KELMOR's files read back with items of another width than their writers give them:
// the stop names the file and its NIT instead of reading the items out of step.
TEST(QzmainRun, KelmorFilesOfAnotherItemWidthStop) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    for (const int nit : {BINDIF_NIT - 1, BINDIF_NIT + 1}) {
        SCOPED_TRACE(nit);
        Job job;
        write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   BR1     0.15000   0.10000   0.30000", "END"});
        job.conda({"OPTION 1 KELMOR"});
        ASSERT_EQ(job.qzmain(), 0);
        write_bindif_from_bindua(nit);
        job.conda({"OPTION 2 VERO(KELMOR)"});
        job.qzmain();
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, " ERROR : Damaged file BINDIF: words per item NIT is " + std::to_string(nit) +
                                       ", not within 4 to 4"))
            << ::testing::PrintToString(lis1);
        EXPECT_FALSE(fs::exists("monos.binfft"));
    }
}

TEST(QzmainRun, OptionsThatEndInTheDriver) {
    if (!fs::exists(QZMAIN)) GTEST_SKIP() << "the qzmain executable is not built: " << QZMAIN;
    struct Case {
        const char* option;
        bool error;
    };
    const Case cases[] = {
        {"OPTION 7 R2CALC", false},
        {"OPTION 5", false},
        {"OPTION 6", true},
        {"OPTION 8", true},
        {"OPTION 9 DODEVO 0 NRECY 11", true},  // a recycling run does not merge
    };
    Job job;
    job.conda({"OPTION 9 DODEVO only"});
    ASSERT_EQ(job.qzmain(), 0);
    write_atoms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove("monos.lis1");
        job.conda({c.option});
        ASSERT_EQ(job.qzmain(), 0);
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_EQ(contains(lis1, "ERROR STOP IN QZMAIN"), c.error) << ::testing::PrintToString(lis1);
        EXPECT_EQ(contains(lis1, " ERROR (unexpected) OCCURED NEAR LABEL NUMBER   200"), c.error);
        EXPECT_FALSE(contains(lis1, "First DODEVO use as subroutine"));
        EXPECT_EQ(read_lines("qzsyst"), (c.error ? Lines{"STOP"} : Lines{"VERO", "STOP"}));
        EXPECT_FALSE(fs::exists("monos.binfft"));
    }
}

// ---------------------------------------------------------------------------
// The chain through the command script
// ---------------------------------------------------------------------------

struct Peak {
    korx::Vec3 x;
    double height;
};

// The peak list of the last map on LIS1: lines "Nr x y z height" after "Peak list:".
std::vector<Peak> peak_list(const Lines& lis1) {
    std::vector<Peak> peaks;
    bool in_list = false;
    for (const auto& line : lis1) {
        if (line.find("Peak list:") != std::string::npos) {
            in_list = true;
            peaks.clear();
            continue;
        }
        if (!in_list) continue;
        std::istringstream in(line);
        int nr = 0;
        Peak p{};
        if (in >> nr >> p.x[0] >> p.x[1] >> p.x[2] >> p.height) {
            peaks.push_back(p);
        } else if (!peaks.empty()) {
            in_list = false;
        }
    }
    return peaks;
}

// Distance in Angstrom between a peak and a vector under the symmetry of the Patterson
// of P 21/c (2/m: u v w, -u v -w, -u -v -w, u -v w) and whole-cell translations.
double patterson_distance(const korx::Crystal& crys, const korx::Vec3& peak, const korx::Vec3& v) {
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    double best = 1e9;
    for (const korx::Vec3 sign : {korx::Vec3{1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, 1}}) {
        korx::Vec3 d{};
        for (int i = 0; i < 3; ++i) {
            d[i] = peak[i] - sign[i] * v[i];
            d[i] -= std::round(d[i]);
        }
        best = std::min(best, std::sqrt(korx::vmatv1(d, g, d)));
    }
    return best;
}

// Runs the command script with the call words "monos QZMAIN VERO" in the job directory,
// the protocol program standing in for the job starter; returns the system() status.
int run_chain(const Job& job) {
    fs::create_directory("bin");
    fs::create_symlink(PROTOCOL, "bin/qzprotocol");
    fs::create_symlink(QZMAIN, "bin/qzmain");
    fs::create_symlink(VERO, "bin/vero");
    const std::string command = "env QUORAN_BIN='" + (job.dir.path() / "bin").string() +
                                "' QUORAN_START=qzprotocol timeout 120 bash '" + SCRIPT.string() +
                                "' monos QZMAIN VERO >output.txt 2>&1 </dev/null";
    return std::system(command.c_str());
}

TEST(QzmainChain, PattersonMapShowsTheBromineVectors) {
    if (!fs::exists(QZMAIN) || !fs::exists(VERO) || !fs::exists(PROTOCOL)) {
        GTEST_SKIP() << "qzmain, vero or the protocol program is not built";
    }
    Job job;
    job.conda({"OPTION 4 PATT  0 VEZOR"});
    const int status = run_chain(job);
    ASSERT_TRUE(WIFEXITED(status)) << ::testing::PrintToString(read_lines("output.txt"));
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR STOP")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis1, "End of program QZMAIN"));
    EXPECT_TRUE(contains(lis1, " VEZOR: sharpened Patterson for program ZARUVO"));
    EXPECT_FALSE(fs::exists("monos.binfft"));  // read and deleted by VERO

    // Br at (0.15, 0.10, 0.30): the Harker vectors (2x, 1/2, 2z - 1/2), (0, 2y - 1/2, 1/2)
    // and the vector to the inverted copy (2x, 2y, 2z) are the highest peaks after the origin.
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_GE(peaks.size(), 4u) << ::testing::PrintToString(lis1);
    const korx::Vec3 vectors[] = {{0.30, 0.5, 0.10}, {0.0, -0.30, 0.5}, {0.30, 0.20, 0.60}};
    for (const korx::Vec3& v : vectors) {
        bool found = false;
        for (std::size_t i = 0; i < 4; ++i) found = found || patterson_distance(job.crys, peaks[i].x, v) < 0.3;
        EXPECT_TRUE(found) << "no peak near " << v[0] << " " << v[1] << " " << v[2];
    }
}

// Distance in Angstrom from a map position to the nearest image of an atom of P 21/c.
double image_distance(const korx::Crystal& crys, const korx::Vec3& peak, const korx::Vec3& x) {
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    const korx::Vec3 images[] = {{x[0], x[1], x[2]},
                                 {-x[0], x[1] + 0.5, -x[2] + 0.5},
                                 {-x[0], -x[1], -x[2]},
                                 {x[0], -x[1] + 0.5, x[2] + 0.5}};
    double best = 1e9;
    for (const korx::Vec3& y : images) {
        korx::Vec3 d{};
        for (int i = 0; i < 3; ++i) d[i] = peak[i] - y[i] - std::round(peak[i] - y[i]);
        best = std::min(best, std::sqrt(korx::vmatv1(d, g, d)));
    }
    return best;
}

TEST(QzmainChain, FourierMapOfTheBromineModelShowsTheCarbonAtoms) {
    if (!fs::exists(QZMAIN) || !fs::exists(VERO) || !fs::exists(PROTOCOL)) {
        GTEST_SKIP() << "qzmain, vero or the protocol program is not built";
    }
    Job job;
    write_p1_bromine();
    job.conda({"OPTION 3 VERO  0 WFOUR", "EXPAND"});
    const int status = run_chain(job);
    ASSERT_TRUE(WIFEXITED(status)) << ::testing::PrintToString(read_lines("output.txt"));
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR STOP")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis1, " Fourier in space group P1 for compound MONOS"));

    // The bromine atoms of the model (four in the P1 cell) are the highest peaks; each of
    // the four carbon atoms that the model lacks is found among the 24 highest peaks.
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_GE(peaks.size(), 24u) << ::testing::PrintToString(lis1);
    EXPECT_LT(image_distance(job.crys, peaks[0].x, ATOMS[0].x), 0.3);
    int carbons = 0;
    for (std::size_t a = 1; a < ATOMS.size(); ++a) {
        bool found = false;
        for (std::size_t i = 0; i < 24; ++i) found = found || image_distance(job.crys, peaks[i].x, ATOMS[a].x) < 0.3;
        carbons += found;
    }
    EXPECT_EQ(carbons, 4);
}

}  // namespace
}  // namespace qzmain::testing
