// Wilson statistics of QZMAIN: the WILS block, the accumulators wilsim and wilsin, the
// Wilson (or Wilson-Parthasarathy) plot wilpar and its weighted line fit wildup.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace korx {
class Context;
struct Crystal;
class Fcalca;
class HklSymmetry;
struct ScatteringTables;
}  // namespace korx

namespace qzmain {

// ---------------------------------------------------------------------------
// WILS word numbers (1-based). Ranges k = 1..9 of (sin(theta)/lambda)**2; cell (i, j)
// of the 7 x 7 table (i the s range, j the range of the model E value) lies at
// (i-1) + 7 (j-1) from the field's first word. I integer, R real.
// ---------------------------------------------------------------------------
namespace wils {
inline constexpr int WORDS = 350;
inline constexpr int RANGES = 9;
inline constexpr int CELLS = 7;
inline constexpr int NOBS = 1;       // I(9) reflections per range
inline constexpr int NUNOBS = 10;    // I(9) unobserved ones (5 sigma > Fobs)
inline constexpr int SUMFO = 19;     // R(9) sum Fobs**2/T; after wilpar the plot's y
inline constexpr int SUMFC = 28;     // R(9) sum (Fc**2 + F2R)/T; after wilpar the mean
inline constexpr int SUMS2 = 37;     // R(9) sum s**2; after wilpar the mean
inline constexpr int CELL_N = 46;    // I(7,7) reflections per cell
inline constexpr int CELL_NUN = 95;  // I(7,7) unobserved reflections per cell
inline constexpr int CELL_FO = 144;  // R(7,7) sum Fobs**2/T
inline constexpr int CELL_FC = 193;  // R(7,7) sum Fc**2/T
inline constexpr int CELL_F2R = 242; // R(7,7) sum F2R/T
inline constexpr int CELL_S2 = 291;  // R(7,7) sum s**2
inline constexpr int SUMFPW = 340;   // R sum (Fc/exp(-BP s**2))**2/T over the pass
inline constexpr int BPMAX = 341;    // R
inline constexpr int BPMIN = 342;    // R
inline constexpr int BRMAX = 343;    // R
inline constexpr int BRMIN = 344;    // R
inline constexpr int BPINP = 345;    // R BP at the first accumulation
inline constexpr int BRINP = 346;    // R BR at the first accumulation
inline constexpr int MODE = 347;     // I -1 plain Wilson plot, else KEYWIL of the pass
inline constexpr int EPMAX = 349;    // R largest model E of the pass
inline constexpr int EPMIN = 350;    // R smallest model E of the pass

constexpr int cell(int first, int i, int j) { return first + (i - 1) + CELLS * (j - 1); }
}  // namespace wils

// Wilson modes KEYWIL (SYSTA(56)).
inline constexpr int KEYWIL_REFINE = 0;
inline constexpr int KEYWIL_FIX_BP = 1;
inline constexpr int KEYWIL_FIX_BR = 2;
inline constexpr int KEYWIL_FIX_BOTH = 3;
inline constexpr int KEYWIL_NONE = 4;
inline constexpr int KEYWIL_PLOT_ONLY = -2;

// Point of the scattering tables (steps of 0.0025 in sin(theta)/lambda, point 1 at s = 0)
// nearest to s; not limited to the tables' length.
int stl_point(double s);
inline constexpr int WILS_MODE_WILSON = -1;  // word 347 after wilsim

// A reflection is unobserved when 5 sigma exceeds Fobs.
inline constexpr double UNOBSERVED_SIGMAS = 5.0;

class Wils {
public:
    std::int32_t& operator()(int word) { return ints_.at(check(word)); }
    std::int32_t operator()(int word) const { return ints_.at(check(word)); }
    double& real(int word) { return reals_.at(check(word)); }
    double real(int word) const { return reals_.at(check(word)); }

    void clear(int first, int last);

    bool wilsim_started = false;  // wilsim has initialised the block in this process
    bool wilsin_started = false;  // wilsin has initialised the block in this process
    double stlm2 = 0.0;           // STLMAX**2 at the first accumulation

private:
    static int check(int word);
    std::array<std::int32_t, wils::WORDS + 1> ints_{};
    std::array<double, wils::WORDS + 1> reals_{};
};

// One merged reflection: the caller has set FCALCA HE(:,1) = h, words 157-158 (F,
// sigma) and 159-160 (s, s**2). Word 157 becomes the normalised intensity.
void wilsim(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, Wils& wils);

// One reflection of a structure-factor pass: the caller has set HE (all equivalents),
// words 157, 158, 160, 161 and 163.
void wilsin(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            Wils& wils, int keywil);

// The plot and the shifts of SCALE, BP and BR (FCALCA words 3, 1, 2). Returns IWILP:
// 1 when no line was fitted, 0 after a fit.
int wilpar(korx::Context& ctx, korx::Fcalca& fc, Wils& wils);

// Weighted straight line y = c + s x over the first nrs ranges (weights NOBS - NUNOBS,
// at least 1), drawn on LIS2.
struct Line {
    double c = 0.0;  // intercept
    double s = 0.0;  // slope
};
Line wildup(korx::Context& ctx, std::span<const double> y, std::span<const double> x,
            std::span<const int> nobs, std::span<const int> nunobs, int nrs);

// The sums of a structure-factor pass that the scale step uses (block difdif).
struct PassSums {
    double expected = 0.0;  // sum of FP**2 + F2R (difdif word 11)
    double observed = 0.0;  // sum of Fobs**2 (difdif word 12)
    int nref = 0;           // reflections of the pass (difdif word 2)
    int keyt = 1;           // temperature factors of the model atoms (difdif word 40)
    double mean_b = 0.0;    // Z**2-weighted mean B of the model atoms (difdif word 5)
};

// The two-dimensional refinement of scale, BP and BR (wil2di with the pass's
// reflection count and the flag 1); empty when the program has none.
using Refine2d = std::function<void(int nref, int flag)>;

// After a structure-factor pass: SCALE directly from the intensity sums when the model
// carries nearly all the scattering power (PSQ >= 0.9), else from the Wilson-Parthasarathy
// plot and the two-dimensional refinement; then the job-log entry with key BP.
void scale7(korx::Context& ctx, korx::Fcalca& fc, Wils& wils, const PassSums& sums,
            const Refine2d& refine2d = {});

}  // namespace qzmain
