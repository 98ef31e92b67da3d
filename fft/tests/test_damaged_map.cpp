// A damaged map file: grid counts that are no counts (0, -100, 2**31 as written by a
// broken writer, more sections than the grid has) end in the error stop naming FMAP and
// the field, before any buffer is sized by them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fft/mapfile.hpp"
#include "fixtures.hpp"
#include "korx/runctl.hpp"

namespace {

using fft::testing::Job;

TEST(DamagedMap, GridCountsOutOfRangeStop) {
    struct Case {
        fft::MapGrid grid;  // nx, nz, nyhalf, ny
        const char* field;
    };
    for (const Case& c : {Case{{0, 10, 6, 12}, "grid points along x"}, Case{{24, -100, 6, 12}, "grid points along z"},
                          Case{{24, 10, 6, INT_MIN}, "grid points along y"}, Case{{24, 10, 6, INT_MAX}, "grid points along y"},
                          Case{{24, 10, 13, 12}, "sections stored"}}) {
        Job job;
        korx::Context& ctx = job.ctx;
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::write_map_grid(ctx, fft::UNIT_MAP, c.grid);
        ctx.units.rewind(fft::UNIT_MAP);
        try {
            fft::read_map_grid(ctx, fft::UNIT_MAP, "PKSRCH");
            ADD_FAILURE() << "no error stop for " << c.field;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text.rfind(std::string("Damaged file FMAP: ") + c.field, 0), 0u) << e.text;
            EXPECT_EQ(e.routine, "PKSRCH");
        }
    }
    Job job;
    korx::filinq(job.ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::write_map_grid(job.ctx, fft::UNIT_MAP, {24, 10, 12, 12});
    job.ctx.units.rewind(fft::UNIT_MAP);
    EXPECT_EQ(fft::read_map_grid(job.ctx, fft::UNIT_MAP, "PKSRCH").nyhalf, 12);
}

}  // namespace
