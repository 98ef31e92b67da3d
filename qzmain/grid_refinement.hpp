// Grid refinement of SCALE and the two overall temperature factors BP (the model) and BR
// (the unknown rest) before the difference structure is prepared (scasta).
#pragma once

#include <array>
#include <vector>

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Gate: below these the model is too small for the refinement.
inline constexpr double GRID_MIN_PSQ = 0.3;
inline constexpr double GRID_MIN_PSQ_PER_ATOM = 0.23;  // PSQ / sqrt(NAT)

// One candidate of the ranking.
struct GridCandidate {
    double bp = 0.0, br = 0.0, scale = 0.0;
    double ra = 0.0, rb = 0.0;  // E**2 test and intensity residual
    double fom3 = 0.0;
};

// E**2 sum and intensity residuals of one candidate over the reflections.
struct GridResidual {
    double e2sum = 0.0, rsctl = 0.0, rscnm = 0.0;
};

// A candidate's two criteria: Ra from the mean E**2 m (2 |1 - m| below 1, |1.1 - m|
// above 1.1, else 0) and Rb = RSCTL / RSCNM.
GridCandidate grid_candidate(double bp, double br, double scale, const GridResidual& res, int nref);

// Each criterion weighted by the spread of the other (Da the mean deviation of Rb, at
// least 0.01; Db that of Ra, at least 0.1); FOM3 = Da Ra + Db Rb of every candidate.
struct GridSpread {
    double da = 0.0, db = 0.0;
};
GridSpread weigh_candidates(std::vector<GridCandidate>& all);

// Keeps the three best candidates by FOM3, the best first; a candidate equal to one
// already held is not taken.
class BestThree {
public:
    void offer(const GridCandidate& c);
    const std::array<GridCandidate, 3>& places() const { return places_; }

private:
    std::array<GridCandidate, 3> places_{{{0, 0, 0, 0, 0, 999.0}, {0, 0, 0, 0, 0, 999.0}, {0, 0, 0, 0, 0, 999.0}}};
};

// Overall B values of the grid around B0, the B of the Wilson plot: the excursions and
// the first of them that is used (index 0 or 1).
struct OverallGrid {
    std::array<double, 3> fbex{};
    int first = 0;
};
OverallGrid overall_grid(double b0);

// The two E thresholds of the simulated counts: max(PSQ, 0.5) and 0.1 above it; only
// observed E above the lower one count.
std::array<double, 2> e_thresholds(double psq);

// A simulated sum at the observed count nobs, by linear interpolation in the count
// between its values v1, v2 at the lower and upper thresholds (counts n1, n2).
double at_observed_count(double v1, double v2, double n1, double n2, double nobs);

// The scale at which a figure of merit, given at the scales `scales` spaced `step`
// apart, first falls to 0 or below: linear between the two scales around it; the first
// scale when it starts at or below 0, the last when it never gets there.
double scale_at_zero(const std::vector<double>& scales, const std::vector<double>& fom, double step);

// Shifts dBp and dBr of split ib (1..9) of the overall B bt: PSQ dBp + (1 - PSQ) dBr = 0.
std::array<double, 2> split_shifts(int ib, double bt, double psq);

// The refinement: reads BINFO and BINFC twice, replaces BP, BR and SCALE in FCALCA by the
// best candidate and writes the job-log entry with key BP; BINFO and BINFC are left
// opened again from their first item. Nothing changes when the control cards gave the
// values or the model is small.
void scasta(korx::Context& ctx, Qzmain& q);

}  // namespace qzmain
