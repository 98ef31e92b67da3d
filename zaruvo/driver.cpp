// The main routine of the orientation search.
#include "zaruvo/driver.hpp"

#include <memory>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/input.hpp"
#include "zaruvo/output.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo/scan.hpp"
#include "zaruvo/significance.hpp"
#include "zaruvo/state.hpp"
#include "zaruvo/vectors.hpp"

namespace zaruvo {

// Carries one shared state through the orientation search: input, vector set, map, then scans,
// each morv followed by mapsig. sigsel then returns the step that decides on further rounds, and
// eulout writes the result.
void orient(korx::Context& ctx, Zaruvo& z) {
    korx::write_line(ctx, SLOT_LIS2, " Last ZARUVO update: 19 Sep. 1996");
    ctx.systa(korx::KDEBUG) = 0;
    ctx.systa(sw::CYCLE) = 0;
    const int nparams = orvin(ctx, z);
    orvec(ctx, z);
    ordek(ctx, z);
    morv(ctx, z);
    mapsig(ctx, z);
    // With no PARAMS card read, orvin returns 0; region then runs after the first scan, and the
    // scan is repeated before any selection.
    if (nparams < 1) {
        region(ctx, z);
        morv(ctx, z);
        mapsig(ctx, z);
    }
    double d = sigsel(ctx, z);
    // A step already below FINAL_STEP skips the loop; otherwise at most two more scans follow, so
    // sigsel runs three times at most and eulout is reached even if the step is still large.
    for (int round = 0; round < MAX_REFINEMENTS && d >= FINAL_STEP; ++round) {
        morv(ctx, z);
        mapsig(ctx, z);
        d = sigsel(ctx, z);
    }
    eulout(ctx, z);
    korx::filclo(ctx, SLOT_MFUN, korx::CloseKey::Delete);
}

void zaruvo_main(korx::Context& ctx) {
    // the state holds the map store and the orientation list: on the heap
    auto z = std::make_unique<Zaruvo>();
    orient(ctx, *z);
    korx::keprox(ctx);
}

}  // namespace zaruvo
