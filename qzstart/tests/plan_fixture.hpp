// A job-starter run for the handler tests: a temporary working directory with the
// installation help text, a scripted terminal, the listings and a new CONDA open on
// their slots, the call-line modes of an option, and the handler chain of the dispatch.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/fcalc_fft.hpp"
#include "qzstart/starter.hpp"

namespace qzstart::testing {

using Lines = std::vector<std::string>;
using korx::testing::contains;
using korx::testing::read_lines;
using korx::testing::stop_of;
using korx::testing::write_lines;

// Three atoms of a small fragment, the ATOMS file most tests start from.
inline const Lines THREE_ATOMS = {
    "ATOMS  MONOS  fixture",
    "ATOM  C1      0.10000   0.20000   0.30000",
    "ATOM  N2      0.20000   0.10000   0.40000",
    "ATOM  O3      0.30000   0.30000   0.10000",
    "END",
};

// The job log as the job start leaves it in the second run of a job.
inline const Lines JOB_LOG = {
    "QZLOG MONOS  GENERATION DATE 1261216 DO NOT DESTROY",
    "QZSTART 1261216 RUN   1 MONOS",
    "QZSTART 1261217 RUN   2 MONOS  KELMOR",
    "END",
    "END",
};

inline Lines golden(std::string_view name) {
    const auto path = std::filesystem::path(QUORAN_SOURCE_DIR) / "qzstart" / "tests" / "golden" / name;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return read_lines(path);
}

// How an option runs: from the call line automatically (AUTO and default parameters),
// from the call line interactively with default parameters (options 4, 5, 6, 8), or
// from the menu with the data menus offered.
enum class Mode { Automatic, Defaults, Menus };

struct PlanRun {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    Starter s{ctx};

    PlanRun() {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "MONOS", "QZSTART");
        ctx.systa(korx::IRUN) = 2;
        ctx.systa(korx::KPRMAP) = 1;  // the job start has passed its checks
        s.crys().a(korx::crysa::ISYST) = 3;
        s.crys().a(korx::crysa::IPOLA) = 2;
        std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
        write_lines("monos.qzlog", JOB_LOG);
        korx::testing::open_listings(ctx);
        korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Output);
    }
    ~PlanRun() { ctx.units.close_all(); }

    void option(int iopt, Mode mode) {
        ctx.systa(korx::KOPTN) = iopt;
        ctx.systa(korx::AUTO) = mode == Mode::Automatic;
        ctx.systa(korx::PRINT) = mode != Mode::Menus;
    }
    void answers(const Lines& lines) { platform.input.assign(lines.begin(), lines.end()); }
    void space_group_p1() { s.crys().a(korx::crysa::IPOLA) = 7; }
    void rhombohedral() { s.crys().a(korx::crysa::ISYST) = 5; }

    // The handler of an option, as the dispatch calls it.
    int handler(int iopt) {
        switch (iopt) {
        case OPT_VORTEL: return qzvort(s, iopt);
        case OPT_KELMOR: return qzquor(s, iopt);
        case OPT_QZMAIN: return qzmaix(s, iopt);
        case OPT_FCALC: return qzfcal(s, iopt);
        case OPT_FFT: return qzfft(s, iopt);
        case OPT_BLORM: return qzblor(s, iopt);
        case OPT_PATTER: return qzpatr(s, iopt);
        case OPT_VERO: return qzfour(s, iopt);
        case OPT_QUOP1: return qzqp1(s, iopt);
        case OPT_DODEVO: qzmerb(s, iopt);
        case OPT_METFOU: qzmetf(s, iopt);
        case OPT_HOLMIC: return qzholm(s, iopt);
        case OPT_R2: return qzr2(s, iopt);
        default: ADD_FAILURE() << "no handler for option " << iopt; return -1;
        }
    }
    // Runs the handlers from iopt on until one completes the plan; returns the last
    // return value (0 complete, negative not available).
    int chain(int iopt) {
        for (int guard = 0; guard < 10; ++guard) {
            iopt = handler(iopt);
            if (iopt <= 0) return iopt;
        }
        ADD_FAILURE() << "the chain does not end";
        return -1;
    }

    // The cards the handlers appended to CONDA; closes it.
    Lines conda() {
        ctx.units.close(SLOT_CONDA, korx::CloseKey::Keep);
        return read_lines("monos.conda");
    }
    Lines file(std::string_view name) { return read_lines(name); }
    Lines listing(int slot, std::string_view name) {
        ctx.units.close(slot, korx::CloseKey::Keep);
        return read_lines(korx::filinx(ctx, name));
    }
    bool shown(std::string_view text) const {
        return std::any_of(platform.output.begin(), platform.output.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    int times_shown(std::string_view text) const {
        return static_cast<int>(std::count_if(platform.output.begin(), platform.output.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
};

// Whether an action ends the run normally (keprox or the quiet stop).
template <typename Action>
bool ends_normally(Action action) {
    try {
        action();
    } catch (const korx::NormalEnd&) {
        return true;
    }
    return false;
}

}  // namespace qzstart::testing
