// A job-starter run for the crystal-data tests: a temporary working directory, a
// scripted terminal, the listings LIS1 and LIS2 open on their slots, and helpers to
// write fixture files and to catch error stops.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace qzstart::testing {

using Lines = std::vector<std::string>;
using korx::testing::contains;
using korx::testing::read_lines;
using korx::testing::stop_of;
using korx::testing::write_lines;

struct StarterRun {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};

    explicit StarterRun(std::string_view ccode = "MONOS") {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, ccode, "QZSTART");
        korx::testing::open_listings(ctx);
    }
    // The listing as written; closes it, so call it when the run is over.
    Lines lis1() { return listing(7, "LIS1"); }
    Lines lis2() { return listing(8, "LIS2"); }

private:
    Lines listing(int slot, std::string_view name) {
        ctx.units.close(slot, korx::CloseKey::Keep);
        return read_lines(korx::filinx(ctx, name));
    }
};

// The call MONOS VERO as the first run of the day, with the help text in the directory.
inline void start_monos_vero(StarterRun& run) {
    run.ctx.call_line = korx::padded("MONOS VERO", 80);
    korx::testing::set_date(run.ctx, 2026, 12, 17);
    run.ctx.systa(korx::IRUN) = 1;
    std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
}

}  // namespace qzstart::testing
