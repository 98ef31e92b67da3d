// R2 statistics of a structure-factor pass: the residual on normalised intensities of
// the model against the observed data (actual and expected), and the conventional R.
#pragma once

namespace korx {
class Context;
class Fcalca;
struct ScatteringTables;
}  // namespace korx

namespace qzmain {

// The sums of one pass and the two moment constants. After rpr the first word of each
// pair holds its ratio: rnum R, rnm2xf the actual R2 (fj), rnm2ef its estimate,
// rnm2xz the actual R2 (Zj), rnm2ez its estimate.
struct R2Sums {
    double rnum = 0.0, rden = 0.0;      // sum |Fo.SC - Fc|, sum Fo.SC
    double rnm2xf = 0.0, rdn2xf = 0.0;  // actual R2 with the reflection's own model fraction
    double rnm2ef = 0.0, rdn2ef = 0.0;  // expected R2 for the same
    double rnm2xz = 0.0, rdn2xz = 0.0;  // actual R2 with the overall model fraction
    double rnm2ez = 0.0, rdn2ez = 0.0;  // expected R2 for the same
    double c1 = 4.0, c2 = 2.0;          // moments of the E**2 distribution
};

// An R2 below this is printed as the actual value only; its estimate is replaced by it.
inline constexpr double R2_GOOD = 0.1;
// The figure given when a pass had no reflection to compare.
inline constexpr double R2_UNDEFINED = 9.999;

// Zeroes the sums; C1, C2 are 4, 2 without and 6, 3 with an inversion centre.
void rini(R2Sums& sums, int icent);
// Adds the current reflection of the FCALCA work record (Fobs, Fc and the grid index).
void r2calc(R2Sums& sums, const korx::Fcalca& fc, const korx::ScatteringTables& tables);
// Turns the sums into R, the actual R2 and their estimates, and prints them unless the
// multi-set flag (SYSTA(293)) is set.
void rpr(korx::Context& ctx, R2Sums& sums, double psq);

// The estimate of an R2 from its expected ratio e: e**2 + sqrt(e**2 + 0.01) (1 - e).
double r2_estimate(double e);

}  // namespace qzmain
