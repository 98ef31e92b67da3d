// A SELKAN routine run in a fresh job directory: the context with its units numbered,
// the compound code TEST, the job date and run, and LIS1/LIS2 open.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/job_setup.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"

namespace selkan::testing {

struct RoutineRun : ::testing::Test {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    RoutineRun() {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "TEST", "SELKAN");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::IRUN) = 3;
        korx::testing::open_listings(ctx);
    }
    // A file as lines, after the slot that holds it is closed.
    std::vector<std::string> closed_file(int slot, const std::string& name) {
        korx::filclo(ctx, slot, korx::CloseKey::Keep);
        return korx::testing::read_lines(name);
    }
};

}  // namespace selkan::testing
