// Stand-ins for the multi-atom steps of the search until they are built: each ends the
// run with a message naming the step, after writing the atom sets found so far.
#include "blorm/search_steps.hpp"

#include <string>

#include "blorm/pending.hpp"

namespace blorm {

bool search_steps_built() { return false; }

void cros2p(korx::Context& ctx, Blorm& b, std::vector<Rec5>&, double, std::vector<int>&, int&, int&) {
    step_not_built(ctx, b, "the cross table of the candidate positions");
}

void cros2s(korx::Context& ctx, Blorm& b, std::vector<Rec5>&, const std::vector<int>&, Ncosta&, RankedList&) {
    step_not_built(ctx, b, "the consistent-set search");
}

void fixone(korx::Context& ctx, Blorm& b, const std::vector<Rec5>&, int, RankedList&, const PairLimits&,
            RankedList&) {
    step_not_built(ctx, b, "image seeking");
}

int discrx(korx::Context& ctx, Blorm& b, const RankedList&) {
    step_not_built(ctx, b, "the discrimination of models");
}

void discab(korx::Context& ctx, Blorm& b, int) { step_not_built(ctx, b, "the discrimination of models"); }

double ocminf(korx::Context& ctx, Blorm& b, const korx::Vec3&, const std::vector<korx::Vec3>&, int, int, int, int,
              double, std::vector<Rec5>&, int&) {
    step_not_built(ctx, b, "the minimum functions");
}

void selcpk(korx::Context& ctx, Blorm& b, const std::vector<Rec5>&, std::vector<int>&) {
    step_not_built(ctx, b, "the atom-type labels");
}

std::vector<double> sysrch(korx::Context& ctx, Blorm& b, const std::vector<double>&, int, int) {
    step_not_built(ctx, b, "the symmetry search of P1 solutions");
}

double vecchl(korx::Context& ctx, Blorm& b, const std::vector<double>&, int, int) {
    step_not_built(ctx, b, "the heavy-light vector check");
}

}  // namespace blorm
