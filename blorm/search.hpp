// The search loop: candidates on special positions, the limit table, the strategy that
// chooses the number of heavy atoms of each cycle, the cross-table adjustment of the
// limit fraction, and the cycles of cross table, consistent sets, image seeking and
// discrimination.
#pragma once

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

// The whole search from the symmetry-map peaks b.sympeaks into b.sets.
void prospk(korx::Context& ctx, Blorm& b);
// Occupancy factors and special positions of the peaks (not in P1 mode); the copy
// receives the first np peaks.
void occupa(korx::Context& ctx, const Blorm& b, bool p1mode, std::vector<Rec5>& pk, std::vector<Rec5>& copy, int np);
// The limit table of PATDAT; returns the number of leading candidates not below the
// self-vector limit of the lightest type searched.
int pathli(korx::Context& ctx, Blorm& b, const std::vector<Rec5>& pk, int np);
// The strategy: count and types of the next cycle; true when the search is finished.
bool evalux(korx::Context& ctx, Blorm& b, int newxz, Ncosta& ncosta);
// The fraction between f1 and f2 at which about ifpl cross-table pairs remain (0 none).
double fralim(korx::Context& ctx, const Blorm& b, double f1, double f2, int ifpl);

}  // namespace blorm
