// Tangent refinement of KELMOR: triplet sums over the basic set (gener), the phase
// update with the difference-structure phases (starts, epw) and the result file BINDIF
// (qztan).
#pragma once

#include <string>

#include "kelmor/difta0.hpp"

namespace korx {
class Context;
}

namespace kelmor {

// Tangent weight tanh(alpha / E000R)**2.
double tangent_weight(double alpha, double e000r);

// The tangent phase ph of a general reflection moved from its old phase ipho by at
// most max(80 - 10 wold, 47) degrees (used while the model is small).
int limited_phase(int ipho, int ph, double wold);

// Combines the tangent phase s.epw.ph with the two-valued phase of the difference
// structure; leaves the new phase in ph and amplitude in e; returns the phase change
// applied to P1 (degrees).
int epw(Kelmor& s);

// Mark of a reflection in the final listing: "C " when field 5 of its record is negative;
// otherwise ". " or "R " (weight ws below 0.9), with "*" in front when the final phase
// lies more than 89 degrees from P1 ("* " or "*R").
std::string result_mark(int field5, double ws, int phase, int p1);

// One pass of triplet sums over the basic-set list into fields 4 to 6.
void gener(Kelmor& s);

// Running values of one cycle that the local-centre mode keeps.
struct CycleStats {
    int ngen = 0, nspec = 0, nflip = 0;
    long nshift = 0;
    double xnum = 0.0, xden = 0.0;
    long sum_iia = 0, sum_iis = 0;
    int n_local = 0;
};

// One phase update; icyc = cycle number + 1.
CycleStats starts(korx::Context& ctx, Kelmor& s, int icyc);

// Runs the cycles and writes BINDIF.
void qztan(korx::Context& ctx, Kelmor& s);

}  // namespace kelmor
