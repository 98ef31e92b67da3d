// A damaged map file: grid counts that are no counts (0, -100, 2**31 as written by a
// broken writer, more sections than the grid has) and map lines whose count word is no
// count end in the error stop naming FMAP and the field, before any buffer is sized by
// them or any value is copied.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fft/mapfile.hpp"
#include "fixtures.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"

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

// One map line record as a damaged writer leaves it: section 0, line 1, the count word
// as given, then the values that are really there.
void write_raw_line(korx::Context& ctx, int count, int values_present) {
    std::vector<std::byte> out;
    for (int w : {0, 1, count}) korx::put_i32(out, w);
    for (int i = 0; i < values_present; ++i) korx::put_i16(out, static_cast<std::int16_t>(100 + i));
    ctx.units.write_record(fft::UNIT_MAP, out);
}

TEST(DamagedMap, LineCountWordsThatAreNoCountsStop) {
    struct Case {
        int count;
        int present;
        const char* expected;  // the start of the stop's text
    };
    for (const Case& c : {Case{0, 0, "Damaged file FMAP: values of a map line is 0,"},
                          Case{0, 4, "Damaged file FMAP: values of a map line is 0,"},
                          Case{-3, 4, "Damaged file FMAP: values of a map line is -3,"},
                          Case{INT_MIN, 4, "Damaged file FMAP: values of a map line is -2.14748e+09"},
                          Case{fft::MAP_GRID_MAX + 1, 4, "Damaged file FMAP: values of a map line is 1001,"},
                          Case{8, 4, "Error reading the map file"}}) {
        Job job;
        korx::Context& ctx = job.ctx;
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        write_raw_line(ctx, c.count, c.present);
        ctx.units.rewind(fft::UNIT_MAP);
        try {
            fft::read_map_line(ctx, fft::UNIT_MAP, "PATIN");
            ADD_FAILURE() << "no error stop for the count " << c.count;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text.rfind(c.expected, 0), 0u) << e.text;
            EXPECT_EQ(e.routine, "PATIN");
        }
    }
    Job job;
    korx::filinq(job.ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    write_raw_line(job.ctx, 4, 4);
    job.ctx.units.rewind(fft::UNIT_MAP);
    EXPECT_EQ(fft::read_map_line(job.ctx, fft::UNIT_MAP, "PATIN").values, (std::vector<std::int16_t>{100, 101, 102, 103}));
}

}  // namespace
