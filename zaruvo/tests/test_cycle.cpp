// A scan cycle and its read-back: the statistics of a cycle on a flat map, and the
// significance of the values of the scratch file MFUN (thresholds of the first cycle,
// the rise of ISIGmin with a strong line, the raw value of cycle 4).
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "context_fixture.hpp"
#include "korx/units.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo/scan.hpp"
#include "zaruvo/significance.hpp"
#include "zaruvo/vectors.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {
namespace {

using korx::testing::write_lines;

class Cycle : public ZaruvoRoutine {
protected:
    // MFUN with the given sets: each set one line per (A, B) with its C values for M(1).
    void write_mfun(const std::vector<ParamSet>& sets, const std::vector<std::vector<int>>& lines) {
        korx::filinq(ctx, SLOT_MFUN, "MFUN", korx::Form::Unformatted, korx::Access::Output);
        std::size_t next = 0;
        for (std::size_t s = 0; s < sets.size(); ++s) {
            const ParamSet& p = sets[s];
            std::vector<std::byte> rec;
            for (int v : {static_cast<int>(s) + 1, z->scan.mm[0], 0, 0, 1}) korx::put_i32(rec, v);
            for (std::size_t a = 0; a < 3; ++a) {
                korx::put_f32(rec, static_cast<float>(p.start[a]));
                korx::put_f32(rec, static_cast<float>(p.incr[a]));
                korx::put_i32(rec, p.count[a]);
            }
            ctx.units.write_record(SLOT_MFUN, rec);
            for (int l = 0; l < p.count[0] * p.count[1]; ++l) {
                std::vector<std::byte> line;
                korx::put_i32(line, p.count[2]);
                korx::put_i32(line, 1);
                for (int v : lines[next++]) korx::put_i32(line, v);
                ctx.units.write_record(SLOT_MFUN, line);
            }
        }
        z->scan.mpar = static_cast<int>(sets.size());
        z->scan.nm = 1;
    }
};

TEST_F(Cycle, FlatMapGivesOneValueAndTheSigmaFloor) {
    // Every map point 100: P = 99 (0.2 x 100 + 25)/99 = 45 at every vector, so MIN(M) =
    // INT(1800 x 45 M / (the M largest weights)) in every orientation; the sigma is 0,
    // raised to 1. P -1 (code 1, nothing lowered): 434 lines of 36 C values.
    FakePlatform p;
    {
        korx::Context c(p);
        c.units.open_named(17, "monos.fmap", korx::Form::Unformatted, true);
        fft::MapTitle title;
        title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
        title.imap = 2;
        fft::write_map_title(c, 17, title);
        fft::write_map_grid(c, 17, {24, 24, 24, 24});
        const std::vector<std::int16_t> flat(24 * 24, 100);
        for (int y = 0; y < 24; ++y) fft::write_map_section(c, 17, y, flat, 24, 24);
        c.units.close(17, korx::CloseKey::Keep);
    }
    z->crys = korx::testing::make_crystal({15.0, 16.0, 17.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 2);
    z->crys.a(korx::crysa::ILAUE) = 1;
    ctx.systa(sw::PATSYM) = 1;
    write_lines("monos.qzlog", qzlog(0.3, 60.0, 1000.0));
    korx::AtomSet set;
    const Model m = toluene();
    for (int i = 0; i < m.nat(); ++i) {
        korx::Atom a;
        a.name = korx::padded(m.names[static_cast<std::size_t>(i)], 6);
        a.iz = 6;
        a.set_position(m.xyz[static_cast<std::size_t>(i)]);
        a.word(4) = 6;
        set.atoms.push_back(a);
    }
    z->atod.load(set);
    orvec(ctx, *z);
    ordek(ctx, *z);
    morv(ctx, *z);
    EXPECT_EQ(z->scan.nptot, 434LL * 36);
    std::vector<double> w;
    for (int i = 0; i < z->vec.nvs; ++i) w.push_back(z->vec.vs[static_cast<std::size_t>(i)].w);
    std::sort(w.rbegin(), w.rend());
    for (int k = 0; k < z->scan.nm; ++k) {
        const int mk = z->scan.mm[static_cast<std::size_t>(k)];
        const double sw = std::accumulate(w.begin(), w.begin() + mk, 0.0);
        EXPECT_DOUBLE_EQ(z->scan.avg[static_cast<std::size_t>(k)], static_cast<int>(1800.0 * 45.0 * mk / sw)) << mk;
        EXPECT_DOUBLE_EQ(z->scan.sig[static_cast<std::size_t>(k)], 1.0);
    }
    EXPECT_EQ(ctx.systa(sw::READOUT), READOUT_BOX_MAX);
}

TEST_F(Cycle, FirstCycleThresholdsOfSignificance) {
    // 900 orientations scanned in a default run: ISIGmin = 900/20 = 45 instead of 200.
    // AVG 1000, SIG 100: MIN 1500 gives ISIG INT(500 x 100.1 / 100) = 500; a line whose
    // best is 600 (MIN 1600) raises ISIGmin to 300 for the later lines.
    ctx.systa(sw::CYCLE) = 1;
    z->scan.nptot = 900;
    z->scan.mm = {3, 0, 0};
    z->scan.avg = {1000, 0, 0};
    z->scan.sig = {100, 0, 0};
    ParamSet s;
    s.start = {10, 20, 0};
    s.incr = {10, 10, 30};
    s.count = {1, 3, 3};
    write_mfun({s}, {{1100, 1500, 1000}, {1600, 900, 1040}, {1400, 1200, 1350}});
    mapsig(ctx, *z);
    const auto& e = z->list.e;
    // a line raises ISIGmin before its entries are taken: line 1 (100, 500, 0) sets 250
    // and gives only its 500
    ASSERT_EQ(e.size(), 4U);
    EXPECT_EQ(e[0].isig, 500);
    EXPECT_DOUBLE_EQ(e[0].c, 30.0);
    EXPECT_EQ(e[1].isig, 600);
    EXPECT_DOUBLE_EQ(e[1].b, 30.0);
    // line 3 best 400 (MIN 1400) stays below 600 and passes 300; its 350 (MIN 1350) too
    EXPECT_EQ(e[2].isig, 400);
    EXPECT_EQ(e[3].isig, 350);
    EXPECT_EQ(z->list.isigmin, 300);
    EXPECT_EQ(z->scan.mpar, 0);
    EXPECT_TRUE(mentions(listing(SLOT_LIS2), " $$$2 Nr of ABC min-fun points selected:   4 (out of  900 points)"));
}

TEST_F(Cycle, FourthCycleKeepsTheLargestRawValue) {
    // after the second cycle AVG is 0 and SIG = mean/3: ISIG = INT(MIN x 100.1 / SIG);
    // the raw value computed back is NINT(ISIG x SIG / 100.1 + AVG)
    ctx.systa(sw::CYCLE) = 4;
    z->scan.nptot = 64;
    z->scan.mm = {3, 0, 0};
    z->scan.avg = {0, 0, 0};
    z->scan.sig = {400, 0, 0};
    ParamSet s;
    s.start = {10, 20, 0};
    s.incr = {1, 1, 1};
    s.count = {1, 1, 2};
    write_mfun({s}, {{1500, 1300}});
    mapsig(ctx, *z);
    ASSERT_EQ(z->list.npts(), 2);
    EXPECT_EQ(z->list.e[0].isig, 375);   // INT(1500 x 100.1 / 400) = INT(375.375)
    // from the truncated ISIG: NINT(375 x 400 / 100.1) = NINT(1498.50)
    EXPECT_EQ(ctx.systa(sw::RAW_BEST), 1499);
}

}  // namespace
}  // namespace zaruvo::testing
