// A program context in a fresh directory for routine tests: unit numbers, compound code
// MONOS, program ZARUVO, the run date and both listings open; the ZARUVO state on the heap.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../korx/tests/checks.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/job_setup.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo::testing {

class ZaruvoRoutine : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    std::unique_ptr<Zaruvo> z = std::make_unique<Zaruvo>();

    void SetUp() override {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "MONOS", "ZARUVO");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::IRUN) = 1;
        korx::testing::open_listings(ctx);
    }
    // A listing as written; the slot is closed (later writes to it are dropped).
    std::vector<std::string> listing(int slot) {
        ctx.units.close(slot, korx::CloseKey::Keep);
        return korx::testing::read_lines(slot == SLOT_LIS1 ? "monos.lis1" : "monos.lis2");
    }
    static bool mentions(const std::vector<std::string>& lines, const std::string& text) {
        return korx::testing::contains(lines, text);
    }
    // Runs a routine that must end in an error stop and returns the stop.
    template <class F>
    korx::ErrorStop stop_of(F&& f) {
        try {
            f();
        } catch (const korx::ErrorStop& s) {
            return s;
        }
        ADD_FAILURE() << "no error stop";
        return {};
    }
};

}  // namespace zaruvo::testing
