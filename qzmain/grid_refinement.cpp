// The grid refinement of SCALE, BP and BR. For every point of a grid of overall B and
// of its split between the model (BP) and the unknown rest (BR), the scale is found at
// which the observed statistics of |Fc| against k |Fobs| match those of a simulation in
// which the rest adds a random contribution (FOM1 by counts, FOM2 by sums); every
// candidate is then judged by FOM3, an E**2 test of the unknown part weighted with an
// intensity residual, and the best one is taken.
#include "qzmain/grid_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/state.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

namespace fa = korx::fcalca;
namespace dw = difdif;

namespace {

// Normal deviates of mean about 0 and variance about 1/2. Values 1-6, 101 and 102 are
// the established ones; the others were drawn once (Python random.Random(202).gauss with
// standard deviation sqrt(1/2), rounded to 5 decimals; the seed chosen among the first
// 400 for a mean square near 0.4965 and a mean near 0: they give 0.4958 and -0.0038).
constexpr std::array<double, 200> aval{
    0.05607, 0.05316, 0.10737, 0.43949, 0.38354, 0.94552, -1.23975, 0.60496,
    0.84405, 0.19468, 0.24747, 0.78772, -1.06544, -0.89563, -1.41043, -0.20495,
    -0.17199, 0.32841, -1.09370, 0.24485, -0.05053, -0.18677, 0.00486, 0.54173,
    -1.38417, 0.24983, -0.02839, 0.21486, 1.14344, -0.85242, 0.02576, -0.19696,
    -0.02966, 0.44008, 0.31421, -0.18587, 0.34747, 0.35854, 0.11965, -0.45427,
    0.60365, -0.06328, -0.27111, -0.37355, -0.36987, 1.36700, 0.52675, -0.00808,
    -0.14227, 0.19712, 0.23743, 0.65427, -0.91415, -0.12208, -0.24263, 0.33639,
    -0.61536, -0.22462, -1.07057, 1.57275, -0.10538, -0.06436, 1.80235, -0.49817,
    -1.51984, 1.25864, 1.25142, 0.97115, 0.68929, 1.23296, -0.78537, -1.60042,
    -0.33233, 0.97502, 0.34581, -0.13548, 0.35784, 0.82841, 0.15806, 0.17635,
    0.64967, 0.06357, -0.46562, -0.64054, -0.12971, -0.09949, 0.73432, 0.54236,
    0.06279, 0.09468, 0.95121, 0.38784, 0.80201, -0.20630, 0.46508, 0.01839,
    -0.52484, -1.13926, 0.21647, 0.76373, -0.03907, -1.75002, 0.03177, -0.83146,
    0.11358, -0.50398, -0.40157, -0.68918, -0.21875, -0.16660, -0.94270, 0.28100,
    0.08921, 0.89405, 0.73006, 0.09069, 0.95165, -0.36849, -1.43022, -0.05526,
    -0.29267, -0.79086, -1.01845, 1.01601, -0.75177, -0.32156, -0.28133, 0.29434,
    0.35094, 0.89414, -1.18716, -0.28353, -0.66135, 0.21898, -0.50579, -0.18323,
    0.97516, -0.24012, -0.25781, 0.78110, 0.93731, -1.46124, -0.44869, -1.37749,
    0.23579, -0.63421, -0.68787, 0.39052, 0.89597, 0.30402, -1.17725, -0.40120,
    -1.04085, 1.64262, -0.06575, -0.92761, 0.23116, 1.63226, -0.40701, -0.91614,
    0.16266, 0.44092, 0.52400, 1.49304, -1.02915, 0.38577, -0.46290, -1.20760,
    -0.11480, 0.46077, 0.37898, -0.08974, 0.71019, -0.00083, 0.59296, 0.08036,
    0.07417, -0.71713, 0.18191, 0.21841, 0.87704, 0.28126, -0.71232, 0.79085,
    0.40672, 0.41091, -0.59246, -0.20694, -0.18892, -0.51610, 0.00480, -1.04392,
    -0.94127, 0.57673, -0.90756, 1.30687, -0.03131, -0.57909, 0.58599, -0.80263};

// The centres of the grids are fixed elsewhere: split_shifts gives no shift at its fifth split and
// make_grid puts the eleventh scale at s0. A change to NB or NSC needs those two numbers changed
// as well.
constexpr int NB = 9;    // splits of the overall B
constexpr int NEX = 3;   // overall B values
constexpr int NSC = 21;  // scale candidates
constexpr int NT = 2;    // E thresholds
constexpr int NCRIT = 2; // FOM1 and FOM2
constexpr double SCALE_STEP = 0.02;
constexpr double REJECTED_FC = -990.0;
// Reflections whose Fc at the current BP is smaller than this stay out of the statistics of the
// first pass; the second pass still counts them.
constexpr double MIN_FC = 0.0001;
// A floor for SUMNF2 - SUMEF2. It keeps zr above 0 when the model accounts for all the scattering
// power, because add_residual divides by zr.
constexpr double MIN_UNKNOWN_POWER = 0.001;
constexpr double WEAK_SIGMAS = 5.0;
constexpr int ACENTRIC = 1;
constexpr double DEG_PER_RAD = 180.0 / std::numbers::pi;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// What both passes need of one reflection.
struct Refl {
    korx::Hkl h{};
    double fobs = 0.0;
    int jc = 1;
    double s2 = 0.0;
    double sumnf2 = 0.0;   // SUMNF2 at the reflection's grid point
    double unknown = 0.0;  // SUMNF2 - SUMEF2
    double zp = 0.0, zr = 0.0, z = 0.0;  // at B0
    double fc0 = 0.0;      // Fc at B0
    double fc_now = 0.0;   // Fc at the current BP
    double phase = 0.0;    // of Fc, radians
    double norm = 0.0;     // eps NLATT
};

// Both files are opened together because next_reflection reads them in step. Each pass needs a
// fresh call to begin at the first reflection, and scasta needs one before it takes B0 and BP_FC
// from the BINFC header.
void open_files(korx::Context& ctx, Qzmain& q) {
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
    korx::biniff(ctx, 1, BINFC_SLOT, "BINFC", item, q.dd.binfc);
}

int epsilon_of(Qzmain& q, const korx::Hkl& h) {
    const korx::HklEquivalents he = q.sym.hklex1(q.crys, h);
    return korx::hklex2(q.crys, std::span<const korx::Hkl>(he.data(), q.crys.a.nsymm())).ieps;
}

// The next reflection of BINFO with its BINFC item; false at the end of BINFO. Rejected
// reflections are passed over.
bool next_reflection(korx::Context& ctx, Qzmain& q, double b0, Refl& r) {
    std::array<float, korx::BIN_RECORD_WORDS> o{};
    std::array<float, korx::BIN_RECORD_WORDS> c{};
    for (;;) {
        korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", o, q.dd.binfo);
        if (q.dd.binfo.ipos >= 0) korx::check_hcode(ctx, "BINFO", o[0], "SCASTA");
        if (q.dd.binfo.ipos < 0) return false;
        // A rejected reflection is passed over only after its records were read from both files.
        // Skipping it earlier would pair the Fobs that follow with the Fc of other reflections.
        korx::biniff(ctx, 0, BINFC_SLOT, "BINFC", c, q.dd.binfc);
        if (q.dd.binfc.ipos < 0) korx::kerror(ctx, "BINFC cut-off ?", 0, "SCASTA");
        if (c[0] >= REJECTED_FC) break;
    }
    r.fobs = o[1];
    // Class 2 marks a weak reflection, which add_residual treats with wider limits. Fobs 12 with
    // sigma 3 is weak, since 15 > 12; Fobs 20 with the same sigma is not.
    q.dd(dw::JC) = r.jc = WEAK_SIGMAS * o[2] > o[1] ? 2 : 1;
    r.h = korx::hklc1u(korx::Hcode(o[0]));
    for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = r.h[at(i)];
    const korx::Stl st = korx::hklstl(q.crys, r.h);
    r.s2 = st.stl2;
    // The tables are stepped by 0.0025 in stl. Adding 1.5 rounds to the nearest point and makes
    // the index start at 1: stl 0.25 gives 101.5, so index 101 and element 100. Values beyond the
    // table use its last point.
    const int index = std::clamp(static_cast<int>(400.0 * st.stl + 1.5), 1, korx::STL_POINTS);
    const int eps = epsilon_of(q, r.h);
    q.fc.real(fa::EPSIL) = eps;
    r.sumnf2 = q.tables.sumnf2.at(at(index - 1));
    const double sumef2 = q.tables.sumef2.at(at(index - 1));
    r.unknown = std::max(r.sumnf2 - sumef2, MIN_UNKNOWN_POWER);
    q.dd.real(dw::SUM_DF2) = r.unknown;
    r.norm = eps * q.fc.real(fa::RNLATT);
    const double decay = std::exp(-b0 * r.s2);
    // Expected amplitudes of the whole cell, the model and the rest. Their squares agree, z*z =
    // zp*zp + zr*zr, except where the floor on unknown was applied.
    r.z = std::sqrt(r.sumnf2 * r.norm) * decay;
    r.zp = std::sqrt(sumef2 * r.norm) * decay;
    r.zr = std::sqrt(r.unknown * r.norm) * decay;
    const double bp_fc = q.dd.real(dw::BP_FC);
    // The Fc of BINFC already contains the temperature factor BP_FC. The exponent takes that one
    // out and puts B0, or below it the current BP, in its place, so scasta must have set BP_FC
    // before the first read.
    r.fc0 = c[0] * std::exp((bp_fc - b0) * r.s2);
    r.fc_now = c[0] * std::exp((bp_fc - q.fc.real(fa::BP)) * r.s2);
    q.dd.real(dw::FC) = r.fc_now;
    r.phase = c[1] / DEG_PER_RAD;
    return true;
}

// ---------------------------------------------------------------------------
// The grid.
// ---------------------------------------------------------------------------

struct Grid {
    OverallGrid ov;
    double b0 = 0.0;
    std::array<std::array<double, NEX>, NB> dbp{}, dbr{};  // bpvar, brvar
    std::array<double, NSC> scerr{};
    double s0 = 1.0;
    std::array<double, NT> egrens{};

    double bt(int iex) const { return b0 + ov.fbex[at(iex)]; }
};

Grid make_grid(double b0, double s0, double psq) {
    Grid g;
    g.b0 = b0;
    g.s0 = s0;
    g.ov = overall_grid(b0);
    for (int ib = 0; ib < NB; ++ib) {
        // Shifts are worked out for the first overall B even if overall_grid marks it as a repeat;
        // the later loops leave it out by starting iex at ov.first.
        for (int iex = 0; iex < NEX; ++iex) {
            const std::array<double, 2> d = split_shifts(ib + 1, g.bt(iex), psq);
            g.dbp[at(ib)][at(iex)] = d[0];
            g.dbr[at(ib)][at(iex)] = d[1];
        }
    }
    // The scales run from 0.80 s0 to 1.20 s0, with s0 itself at i = 10. They have to rise with i,
    // because scale_at_zero looks for the place where the figures of merit fall to 0.
    for (int i = 0; i < NSC; ++i) g.scerr[at(i)] = s0 * (1.0 + SCALE_STEP * (i + 1 - 11));
    g.egrens = e_thresholds(psq);
    return g;
}

// Model and rest at one grid point.
struct Point {
    double fp = 0.0;   // |Fp|
    double zp = 0.0, zr = 0.0;
};

// The factors are relative to B0, which fc0, zp and zr already contain. The model ends up at B =
// bt + dbp and the rest at bt + dbr, the same sums that candidates gives out as BP and BR.
Point at_point(const Grid& g, const Refl& r, int ib, int iex) {
    const double bovcor = std::exp(-g.ov.fbex[at(iex)] * r.s2);
    const double ep = std::exp(-g.dbp[at(ib)][at(iex)] * r.s2) * bovcor;
    return {std::abs(r.fc0 * ep), r.zp * ep, r.zr * std::exp(-g.dbr[at(ib)][at(iex)] * r.s2) * bovcor};
}

// ---------------------------------------------------------------------------
// First pass: simulated and observed statistics.
// ---------------------------------------------------------------------------

struct SimSums {
    double n = 0.0;  // irefst, interpolated in the count
    double fpgos = 0.0, pgos1 = 0.0, pgos2 = 0.0;
};
struct ObsSums {
    int ipgo = 0;
    double pgo1 = 0.0, pgo2 = 0.0;
};

// sim is indexed by threshold, split and overall B, but obs by split, scale and overall B. One
// nobs serves the whole grid, since the observed E depends on the current SCALE and B0 and not on
// the grid point.
struct FirstPass {
    int nobs = 0;
    std::array<std::array<std::array<SimSums, NEX>, NB>, NT> sim{};
    std::array<std::array<std::array<ObsSums, NEX>, NSC>, NB> obs{};
};

// Three counters walk through the table of deviates.
class Draws {
public:
    // The random part of the rest for one reflection: radius and angle (acentric), or
    // the centric deviate.
    void next(bool acentric) {
        if (acentric) {
            // c1_ and c2_ advance together, and c2_ takes one extra step when c1_ starts again.
            // The pairs run (1,1) to (100,100), then (1,2), (2,3) and so on, so 10000 different
            // pairs are used before the first returns.
            if (c1_ == 100) ++c2_;
            c1_ = c1_ % 100 + 1;
            c2_ = c2_ % 100 + 1;
            const double a = aval.at(at(c1_ - 1));
            const double b = aval.at(at(100 + c2_ - 1));
            // Two deviates of mean square 1/2 give er*er a mean of about 1, so zr remains the root
            // mean square size of the rest. The factor sqrt2 in simulated_fo does the same for the
            // single centric deviate.
            er = std::sqrt(a * a + b * b);
            phir = std::atan2(a, b);
        } else {
            c3_ = c3_ % 200 + 1;
            centric = aval.at(at(c3_ - 1));
        }
    }
    double er = 0.0, phir = 0.0, centric = 0.0;

private:
    int c1_ = 0, c2_ = 0, c3_ = 0;
};

// In the acentric case the rest is added to the model as a vector, with the model at the phase of
// Fc. In the centric case both lie on one line and the sign of the deviate decides whether they
// add or subtract, so no phase is needed.
double simulated_fo(bool acentric, const Point& p, const Refl& r, const Draws& d) {
    if (!acentric) return std::abs(p.fp + d.centric * std::numbers::sqrt2 * p.zr);
    const double a = p.fp * std::cos(r.phase) + d.er * p.zr * std::cos(d.phir);
    const double b = p.fp * std::sin(r.phase) + d.er * p.zr * std::sin(d.phir);
    return std::hypot(a, b);
}

void accumulate(FirstPass& fp, const Grid& g, const Refl& r, bool acentric, const Draws& d, double eobs) {
    // Differences are divided by the root of SUMNF2 so that reflections at which the cell scatters
    // strongly do not rule the sums.
    const double root = std::sqrt(r.sumnf2);
    for (int ib = 0; ib < NB; ++ib) {
        for (int iex = g.ov.first; iex < NEX; ++iex) {
            const Point p = at_point(g, r, ib, iex);
            const double fo_sim = simulated_fo(acentric, p, r, d);
            const double e_sim = fo_sim / std::sqrt(p.zp * p.zp + p.zr * p.zr);
            for (int t = 0; t < NT; ++t) {
                // e_sim changes with the grid point, so the number of simulated reflections above
                // a threshold differs from point to point. That is why n is kept per point and
                // match_counts is needed afterwards.
                if (!(e_sim > g.egrens[at(t)])) continue;
                SimSums& s = fp.sim[at(t)][at(ib)][at(iex)];
                s.n += 1.0;
                if (p.fp > fo_sim) s.fpgos += 1.0;
                s.pgos1 += (p.fp - fo_sim) / root;
                s.pgos2 += p.fp / root;
            }
            if (!(eobs > g.egrens[0])) continue;
            for (int k = 0; k < NSC; ++k) {
                ObsSums& o = fp.obs[at(ib)][at(k)][at(iex)];
                const double kf = g.scerr[at(k)] * r.fobs;
                if (p.fp > kf) ++o.ipgo;
                o.pgo1 += (p.fp - kf) / root;
                o.pgo2 += p.fp / root;
            }
        }
    }
}

FirstPass first_pass(korx::Context& ctx, Qzmain& q, const Grid& g) {
    FirstPass fp;
    Draws draws;
    const bool acentric = q.crys.a.icent() == ACENTRIC;
    Refl r;
    while (next_reflection(ctx, q, g.b0, r)) {
        // The test comes before draws.next, so a reflection left out uses up no deviates. As the
        // counters start at 0 in each run, the same data give the same simulation.
        if (std::abs(r.fc_now) < MIN_FC) continue;
        draws.next(acentric);
        const double eobs = q.fc.real(fa::SCALE) * r.fobs / r.z;
        if (eobs > g.egrens[0]) ++fp.nobs;
        accumulate(fp, g, r, acentric, draws, eobs);
    }
    return fp;
}

// Step 4: the simulated sums of the lower threshold moved to the observed count by
// linear interpolation between the two thresholds.
void match_counts(FirstPass& fp, int first) {
    for (int ib = 0; ib < NB; ++ib) {
        for (int iex = first; iex < NEX; ++iex) {
            // Only the lower threshold's sums are replaced and n keeps its counted value, which
            // all three calls need. Running this twice on one FirstPass would interpolate sums
            // that were already moved.
            SimSums& s1 = fp.sim[0][at(ib)][at(iex)];
            const SimSums& s2 = fp.sim[1][at(ib)][at(iex)];
            s1.fpgos = at_observed_count(s1.fpgos, s2.fpgos, s1.n, s2.n, fp.nobs);
            s1.pgos1 = at_observed_count(s1.pgos1, s2.pgos1, s1.n, s2.n, fp.nobs);
            s1.pgos2 = at_observed_count(s1.pgos2, s2.pgos2, s1.n, s2.n, fp.nobs);
        }
    }
}

// A denominator of 0 gives 0 and not an infinity or NaN, which would spoil the comparisons in
// scale_at_zero and BestThree.
double ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// The scale where a figure of merit first falls to 0 or below.
double zero_crossing(const Grid& g, const std::array<double, NSC>& fom) {
    return scale_at_zero(std::vector<double>(g.scerr.begin(), g.scerr.end()), std::vector<double>(fom.begin(), fom.end()),
                         SCALE_STEP * g.s0);
}

// sctab(c, ib, iex).
using ScaleTable = std::array<std::array<std::array<double, NEX>, NB>, NCRIT>;

// Both figures are observed minus simulated. A larger scale raises k |Fobs| above more of the
// |Fp|, so they fall along k and the wanted scale is where they reach 0. match_counts must have
// run, because the simulated count is divided by the observed nobs, and nobs must not be 0.
ScaleTable scale_estimates(const FirstPass& fp, const Grid& g) {
    ScaleTable sctab{};
    const double nobs = fp.nobs;
    for (int ib = 0; ib < NB; ++ib) {
        for (int iex = g.ov.first; iex < NEX; ++iex) {
            const SimSums& s = fp.sim[0][at(ib)][at(iex)];
            std::array<double, NSC> fom1{}, fom2{};
            for (int k = 0; k < NSC; ++k) {
                const ObsSums& o = fp.obs[at(ib)][at(k)][at(iex)];
                fom1[at(k)] = o.ipgo / nobs - s.fpgos / nobs;
                fom2[at(k)] = ratio(o.pgo1, o.pgo2) - ratio(s.pgos1, s.pgos2);
            }
            sctab[0][at(ib)][at(iex)] = zero_crossing(g, fom1);
            sctab[1][at(ib)][at(iex)] = zero_crossing(g, fom2);
        }
    }
    return sctab;
}

// ---------------------------------------------------------------------------
// Second pass: the E**2 test and the intensity residual of every candidate.
// ---------------------------------------------------------------------------

using Residual = GridResidual;

void add_residual(Residual& res, const Refl& r, int code, double k, double fp, double zr) {
    const double kf = k * r.fobs;
    const double fo = kf * kf / r.sumnf2;
    const double fpp = fp * fp / r.sumnf2;
    const double fr = zr * zr / r.sumnf2;
    // Intensities are compared: the observed one should on average equal model plus rest, as the
    // cross term between them averages out. rscnm is the norm by which grid_candidate divides.
    res.rsctl += (fo - fpp - fr) * (fo - fpp - fr);
    res.rscnm += fo * fo;
    // e1 and e2 are the E values of the rest if it lies along the model or against it. With kf 10,
    // fp 8 and zr 2 they are 1 and 9, and e2 is cut to 6. e1stat keeps the size of e1 from before
    // the weak rule.
    double e1 = (kf - fp) / zr;
    const double e1stat = std::min(std::abs(e1), 4.0);
    // For a weak reflection kf may drop by 30 or rise by 40 per cent towards fp, but e1 does not
    // pass 0. With the numbers above, (7 - 8) / 2 = -0.5 is held at 0, and e2 becomes 8 / 2 = 4.
    if (r.jc == 2) e1 = e1 > 0.0 ? std::max((0.7 * kf - fp) / zr, 0.0) : std::min((1.4 * kf - fp) / zr, 0.0);
    double e2 = r.jc == 2 ? std::max(fp / zr, e1) : (kf + fp) / zr;
    e2 = std::min(e2, 6.0);
    if (e1 > 4.0) e2 = 4.0;
    res.e2sum += korx::e2exp(code, e1stat, e2);
}

struct SecondPass {
    Residual current;
    std::array<std::array<std::array<Residual, NEX>, NB>, NCRIT> grid{};
};

SecondPass second_pass(korx::Context& ctx, Qzmain& q, const Grid& g, const ScaleTable& sctab) {
    SecondPass sp;
    open_files(ctx, q);
    Refl r;
    while (next_reflection(ctx, q, g.b0, r)) {
        const int code = korx::iphfix(q.crys, r.h) - 1;
        // The values now in force are judged by the same sums as the grid, so that they can win as
        // well. BP, BR and SCALE must therefore stay unchanged until this pass is over.
        const double zr_now = std::sqrt(r.unknown * r.norm) * std::exp(-q.fc.real(fa::BR) * r.s2);
        add_residual(sp.current, r, code, q.fc.real(fa::SCALE), std::abs(r.fc_now), zr_now);
        for (int c = 0; c < NCRIT; ++c) {
            for (int ib = 0; ib < NB; ++ib) {
                for (int iex = g.ov.first; iex < NEX; ++iex) {
                    const Point p = at_point(g, r, ib, iex);
                    add_residual(sp.grid[at(c)][at(ib)][at(iex)], r, code, sctab[at(c)][at(ib)][at(iex)], p.fp, p.zr);
                }
            }
        }
    }
    return sp;
}

// ---------------------------------------------------------------------------
// Criteria, listing and choice.
// ---------------------------------------------------------------------------

// Current values first, then criterion 1 and 2, each grid with ib outer and iex inner.
std::vector<GridCandidate> candidates(const Qzmain& q, const Grid& g, const ScaleTable& sctab, const SecondPass& sp) {
    const int nref = std::max(q.dd(dw::NREF), 1);
    std::vector<GridCandidate> out{
        grid_candidate(q.fc.real(fa::BP), q.fc.real(fa::BR), q.fc.real(fa::SCALE), sp.current, nref)};
    for (int c = 0; c < NCRIT; ++c) {
        for (int ib = 0; ib < NB; ++ib) {
            for (int iex = g.ov.first; iex < NEX; ++iex) {
                const double bt = g.bt(iex);
                out.push_back(grid_candidate(bt + g.dbp[at(ib)][at(iex)], bt + g.dbr[at(ib)][at(iex)],
                                        sctab[at(c)][at(ib)][at(iex)], sp.grid[at(c)][at(ib)][at(iex)], nref));
            }
        }
    }
    return out;
}

void row(korx::Context& ctx, const GridCandidate& c, const GridSpread& s) {
    korx::write_fmt(ctx, lis2(ctx), "(8F10.5)", {c.bp, c.br, c.scale, c.ra, s.da * c.ra, c.rb, s.db * c.rb, c.fom3});
}

void list_candidates(korx::Context& ctx, const std::vector<GridCandidate>& all, const GridSpread& s) {
    korx::write_fmt(ctx, lis2(ctx), "(' ')");
    korx::write_line(ctx, lis2(ctx), " New refinement of SCALE, Bp and Br:");
    korx::write_line(ctx, lis1(ctx), " New refinement of SCALE, Bp and Br:");
    korx::write_fmt(ctx, lis2(ctx), "('     Bp        Br       scale      Ra   ',     '     DaRa      Rb        DbRb      FOM3')");
    row(ctx, all.front(), s);
    // This relies on the order made by candidates: one row of current values, then two blocks of
    // equal length, 27 rows each, or 18 when ov.first is 1.
    const std::size_t per_criterion = (all.size() - 1) / NCRIT;
    for (std::size_t c = 0; c < NCRIT; ++c) {
        korx::write_fmt(ctx, lis2(ctx), "(' FOM',I1,'-------------------')", {static_cast<long>(c + 1)});
        for (std::size_t i = 0; i < per_criterion; ++i) row(ctx, all.at(1 + c * per_criterion + i), s);
    }
}

// Needs the FOM3 set by weigh_candidates. The current values are offered first and a tie displaces
// nothing, so a grid point has to be strictly better to replace them.
GridCandidate choose(korx::Context& ctx, const std::vector<GridCandidate>& all) {
    BestThree best;
    for (const GridCandidate& c : all) best.offer(c);
    korx::write_fmt(ctx, lis2(ctx), "(' Best solutions: ')");
    for (const GridCandidate& c : best.places()) {
        korx::write_fmt(ctx, lis2(ctx), "(' Bp ',F7.3,' Br ',F7.3,' Sc ',F7.3,' FOM3 ',F7.5)", {c.bp, c.br, c.scale, c.fom3});
    }
    korx::write_fmt(ctx, lis2(ctx), "(' We selected the first solution for further',' calculations!')");
    return best.places().front();
}

void take(korx::Context& ctx, Qzmain& q, const GridCandidate& c) {
    q.fc.real(fa::BP) = c.bp;
    q.fc.real(fa::BR) = c.br;
    q.fc.real(fa::SCALE) = c.scale;
    korx::write_fmt(ctx, lis1(ctx), "(' New values are:')");
    korx::write_fmt(ctx, lis1(ctx), "(' Bp = ',F6.3,'  Br = ',F6.3,'  Scale = ',F9.5)", {c.bp, c.br, c.scale});
    // The message has to be set before logwr, which is given only the log's slot and no text.
    korx::set_message_fmt(ctx, "('SCALE ',F14.7,' BP ',F11.5,' BR ',F10.5)", {c.scale, c.bp, c.br});
    korx::logwr(ctx, QZLOG_SLOT);
}

// Step 1: values from the control cards, or a model too small to tell.
bool gate(korx::Context& ctx, const Qzmain& q) {
    if (ctx.systa(korx::KEYWIL) == KEYWIL_NONE) {
        korx::write_fmt(ctx, lis2(ctx), "(' Scale and/or temperature factors were found on',' CONDA-file and will be used.')");
        return false;
    }
    const double psq = q.fc.real(fa::PSQ);
    // Dividing by the root of the atom count asks more of a model with many atoms: psq 0.5 gives
    // 0.1 for 25 atoms but 0.05 for 100. An empty model counts as one atom to avoid a division by
    // 0.
    const double fkeyp2 = psq / std::sqrt(static_cast<double>(std::max(q.model.nat(), 1)));
    if (fkeyp2 < GRID_MIN_PSQ_PER_ATOM || psq < GRID_MIN_PSQ) {
        korx::write_fmt(ctx, lis2(ctx), "(' Known fragment is small: Tarvesto-refinement',' is not executed!')");
        korx::write_fmt(ctx, lis2(ctx), "(' (TEMP: p**2 and FPKEY2 are ',F5.2,' and ',F5.2,')')", {psq, fkeyp2});
        return false;
    }
    return true;
}

double merge_scale(korx::Context& ctx) {
    // The merge entry supplies the centre of the scale grid, whereas the observed E in first_pass
    // is formed with the current SCALE.
    if (korx::logrd(ctx, QZLOG_SLOT, "MERBSC") <= 0 || ctx.systb.lit(2) != "SCALE ") {
        korx::shout(ctx, " DODEVO SCALE not found on QZLOG file: what happened?");
        korx::kerror(ctx, "You cleared too much, probably!", 114, "QZMINI");
    }
    return ctx.systa.num(2);
}

}  // namespace

// psq 0.7 gives 0.7 and 0.8, psq 0.3 gives 0.5 and 0.6. Two different thresholds are needed to
// give at_observed_count two counts to work between.
std::array<double, 2> e_thresholds(double psq) {
    const double lower = std::max(psq, 0.5);
    return {lower, lower + 0.1};
}

// With n1 120, n2 100, nobs 110, v1 60 and v2 48, f is -0.5 and the result 54. An nobs outside the
// two counts extrapolates; when the counts are equal, v2 is returned.
double at_observed_count(double v1, double v2, double n1, double n2, double nobs) {
    const double dn = std::abs(n1 - n2);
    const double f = dn > 0.001 ? (n2 - nobs) / dn : 0.0;
    return v2 + f * (v2 - v1);
}

double scale_at_zero(const std::vector<double>& scales, const std::vector<double>& fom, double step) {
    if (fom[0] <= 0.0) return scales[0];
    for (std::size_t k = 1; k < fom.size(); ++k) {
        if (fom[k] > 0.0) continue;
        const double d = std::abs(fom[k] - fom[k - 1]);
        return scales[k] + step * ratio(fom[k], d);
    }
    return scales[fom.size() - 1];
}

OverallGrid overall_grid(double b0) {
    OverallGrid g{{-0.2, 0.0, 0.2}, 0};
    if (b0 > 2.0) g.fbex = {-0.1 * b0, 0.0, 0.1 * b0};
    if (b0 < 0.4) {
        g.fbex[0] = std::min(b0, 0.2) - b0;
        if (std::abs(g.fbex[0]) < 0.00001) g.first = 1;
    }
    return g;
}

std::array<double, 2> split_shifts(int ib, double bt, double psq) {
    const double d = 0.05 * (ib - 5) * bt;
    if (psq > 0.5) return {d * (psq - 1.0) / psq, d};
    return {d, d * psq / (psq - 1.0)};
}

// Keeps the places in rising order of FOM3 without equal values. With 0.10, 0.20 and 0.30 held,
// 0.15 goes second and 0.30 drops out; another 0.10 is below 0.20 but not above the first place,
// so it is discarded.
void BestThree::offer(const GridCandidate& c) {
    for (std::size_t p = 0; p < places_.size(); ++p) {
        if (!(c.fom3 < places_[p].fom3)) continue;
        if (p > 0 && !(c.fom3 > places_[p - 1].fom3)) return;
        std::move_backward(places_.begin() + static_cast<std::ptrdiff_t>(p), places_.end() - 1, places_.end());
        places_[p] = c;
        return;
    }
}

void scasta(korx::Context& ctx, Qzmain& q) {
    if (!gate(ctx, q)) return;
    const double s0 = merge_scale(ctx);
    open_files(ctx, q);
    const double b0 = q.dd.binfc.h(17);
    q.dd.real(dw::BP_FC) = q.dd.binfc.h(19);
    const Grid g = make_grid(b0, s0, q.fc.real(fa::PSQ));
    FirstPass fp = first_pass(ctx, q, g);
    // Without an observed reflection above the threshold, scale_estimates would divide by 0. BP,
    // BR and SCALE keep their values, and the files are opened again as after a full run.
    if (fp.nobs == 0) {
        korx::write_fmt(ctx, lis2(ctx), "(' No observed E above ',F5.2,': Tarvesto-refinement is not executed!')",
                        {g.egrens[0]});
        open_files(ctx, q);
        return;
    }
    match_counts(fp, g.ov.first);
    const ScaleTable sctab = scale_estimates(fp, g);
    const SecondPass sp = second_pass(ctx, q, g, sctab);
    std::vector<GridCandidate> all = candidates(q, g, sctab, sp);
    const GridSpread spread = weigh_candidates(all);
    list_candidates(ctx, all, spread);
    take(ctx, q, choose(ctx, all));
    open_files(ctx, q);
}

GridCandidate grid_candidate(double bp, double br, double scale, const GridResidual& res, int nref) {
    const double m = res.e2sum / nref;
    double ra = 0.0;
    if (m < 1.0) ra = 2.0 * std::abs(1.0 - m);
    if (m > 1.1) ra = std::abs(1.1 - m);
    return {bp, br, scale, ra, ratio(res.rsctl, res.rscnm), 0.0};
}

// The weights are crossed on purpose of balance: Ra is multiplied by the spread of Rb and Rb by
// the spread of Ra. With spreads of 0.2 and 0.05 both terms vary by about 0.01, so neither rules
// FOM3. The list must not be empty.
GridSpread weigh_candidates(std::vector<GridCandidate>& all) {
    double mra = 0.0, mrb = 0.0;
    for (const GridCandidate& c : all) {
        mra += c.ra;
        mrb += c.rb;
    }
    const double n = static_cast<double>(all.size());
    mra /= n;
    mrb /= n;
    GridSpread s;
    for (const GridCandidate& c : all) {
        s.da += std::abs(c.rb - mrb);
        s.db += std::abs(c.ra - mra);
    }
    // If one residual were the same for all candidates its spread would be 0 and the other
    // residual would drop out of FOM3; the lower limits prevent that.
    s.da = std::max(s.da / n, 0.01);
    s.db = std::max(s.db / n, 0.1);
    for (GridCandidate& c : all) c.fom3 = s.da * c.ra + s.db * c.rb;
    return s;
}

}  // namespace qzmain
