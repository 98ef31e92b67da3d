// Fourier and sharpened Patterson coefficients into BINFFT; the Patterson peak entries.
#include "qzmain/coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

using korx::fmt::Value;
namespace fa = korx::fcalca;
namespace dw = difdif;

namespace {

// Turns the reflections of a pass into amplitude and phase items on BINFFT, either Fourier
// coefficients (difft) or sharpened Patterson coefficients (dipatt). Both take a pass mode by its
// sign: negative starts, zero handles the current reflection, positive ends. The caller fills the
// words of q.dd and q.fc for each reflection before the zero call; counters, weights and sums live
// in q.coef between calls, so the start call has to come first. The end call closes BINFFT and
// prints the totals, and for a Patterson also scales the peak profile and hands it to logpat.
constexpr double DEG_PER_RAD = 57.29578;
constexpr double PROFILE_STEP = 0.6283185;  // 2 pi x 0.1 Angstrom
constexpr int LISTING_VALUES = 25;
// One line holds five reflections of five values each (H, K, L, amplitude, phase), so
// LISTING_VALUES has to change together with this format.
constexpr std::string_view LISTING_FORMAT = "(5(F6.0, 2F4.0, F6.0, F5.0))";
constexpr int MODE_BINDUA = 2;
constexpr int MODE_STANDARD = 3;

bool printing(const korx::Context& ctx) { return ctx.systa(korx::PRINT) != 0; }

double phase_range(double phase) { return phase < -0.5 ? phase + 360.0 : phase; }

void start_listing(korx::Context& ctx) {
    korx::set_message(ctx, LISTING_FORMAT);
    korx::linpri(ctx, korx::lis2_slot(ctx), {}, LISTING_VALUES);
}

// The divisor shortens the listed amplitude only; the item written to BINFFT keeps its full value.
void list_item(korx::Context& ctx, const std::array<float, BINFFT_NIT>& item, double divisor) {
    const std::array<int, BINFFT_NIT> values{korx::kerf2i(item[0]), korx::kerf2i(item[1]), korx::kerf2i(item[2]),
                                             korx::kerf2i(item[3] / divisor), korx::kerf2i(item[4])};
    korx::linpri(ctx, 0, values, BINFFT_NIT);
}

// Both passes write through here, because their closing reports derive the number of skipped
// reflections from this count.
void write_item(korx::Context& ctx, Qzmain& q, const std::array<float, BINFFT_NIT>& item) {
    korx::binoff(ctx, 0, BINFFT_SLOT, "BINFFT", item, BINFFT_NIT, q.dd.binfft);
    ++q.coef.written;
}

// The indices come from the HE words, so in the expanded mode these must already hold the
// equivalent being handled.
std::array<float, BINFFT_NIT> coefficient_item(const Qzmain& q, double amplitude, double phase) {
    return {static_cast<float>(q.fc.real(fa::HE)), static_cast<float>(q.fc.real(fa::HE + 1)),
            static_cast<float>(q.fc.real(fa::HE + 2)), static_cast<float>(amplitude), static_cast<float>(phase)};
}

// ---------------------------------------------------------------------------
// Fourier coefficients
// ---------------------------------------------------------------------------

// Values of one reflection as the pass leaves them.
struct Reflection {
    double fo = 0.0;   // Fo.SC
    double sig = 0.0;  // sigma.SC
    double fc = 0.0;   // Fc after the temperature correction
    double ph = 0.0;   // model phase, degrees
    double psq = 0.0;
};

Reflection current(const Qzmain& q) {
    return {q.dd.real(dw::FO_SC), q.dd.real(dw::SIG_SC), q.dd.real(dw::FC), q.fc.real(fa::BINFC_ITEM + 1),
            q.fc.real(fa::PSQ)};
}

// The weights of the observed amplitude against the model (steps 1-4).
struct DifferenceTerms {
    // Trust in the model for this reflection, 0 to 1, rising with Fc/Fo.
    double wxy = 0.0;
    // Amount taken off Fo for its uncertainty, at most Fo itself.
    double wxdx = 0.0;
    // Amount taken off Fo - Fc, with the sign of that difference.
    double wxdy = 0.0;
};

DifferenceTerms difference_terms(const Reflection& r) {
    // d123 is the ratio Fc/Fo at which wxy leaves 0 and x123 the width of its rise. For PSQ 0.6
    // they are 0.2 and 0.4, so wxy reaches 1 at a ratio of 0.6; for PSQ 1 the rise lies between
    // 0.1 and 0.2.
    const double d123 = std::min(0.25 * (1.0 - r.psq) + 0.1, 0.2);
    const double x123 = std::min((1.0 - r.psq) / 0.8 + 0.1, 0.4);
    // The floor keeps the ratios finite when Fo is zero or negative.
    const double f = std::max(r.fo, 0.01);
    DifferenceTerms t;
    t.wxy = std::clamp((r.fc / f - d123) / x123, 0.0, 1.0);
    // No reduction up to sigma/Fo 0.2, then a linear rise to two sigmas at 0.5. The second factor
    // halves this when PSQ reaches 1 and has no effect up to 0.5.
    const double wx = std::clamp((r.sig / f - 0.2) / 0.15, 0.0, 2.0) * std::min(1.5 - r.psq, 1.0);
    t.wxdx = std::min(wx * r.sig, r.fo);
    // Limited to |Fo - Fc|, so the reduced difference can shrink to zero but cannot change sign.
    t.wxdy = std::min(wx * r.sig, std::abs(r.fo - r.fc));
    if (r.fo < r.fc) t.wxdy = -t.wxdy;
    return t;
}

// Sub-options 4 (AFOUR), 5 (DELF), 6 (2FO-FC) and 9 (FCALC) of option 3.
double map_coefficient(int subopt, const Reflection& r, const DifferenceTerms& t) {
    // With Fo 100, Fc 80, sigma 25 and PSQ 0.5, wx is 0.333 and both reductions are 8.33. That
    // gives delta 11.67, an AFOUR of 91.67 and a 2FO-FC value of 103.33.
    const double delta = (r.fo - r.fc - t.wxdy) * t.wxy;
    switch (subopt) {
        case 5: return delta;
        case 6: return (r.fo - t.wxdx) * t.wxy + delta;
        case 9: return r.fc;
        default: return (r.fo - t.wxdx) * t.wxy;
    }
}

// The model holds the structure: the recycling has gone on long enough for its atom count.
bool model_converged(const korx::Context& ctx) {
    // Any other rule keeps the weighted coefficient for the whole recycling.
    if (ctx.systa(CONVERGENCE_RULE) != 4) return false;
    const int icycl = ctx.systa(ICYCL);
    const int nat = ctx.systa(NAT_FOR_FT);
    const int natl = ctx.systa(NATL_FOR_FT);
    // The further the atom count is from the expected one, the more cycles are needed: an equal
    // count passes from cycle 4, up to one atom too many from cycle 5, and any count from cycle 6.
    return (nat == natl && icycl > 3) || (nat <= natl + 1 && icycl > 4) || icycl > 5;
}

double standard_coefficient(const korx::Context& ctx, const Qzmain& q, const Reflection& r,
                            const DifferenceTerms& t) {
    // E1 and E2 must belong to this reflection. On the BINDUA path kelmor_items has just stored
    // them.
    const double e1 = q.dd.real(dw::E1);
    const double e2 = q.dd.real(dw::E2);
    const double ex1 = -e1 * e1 / 2.0;
    const double ex2 = -e2 * e2 / 2.0;
    // CODE 0 takes the weight from simw. Other codes choose between two opposite phases, with a
    // weight from -1 to 1: E1 = 0 and E2 = 2 give 2 / (1 + 0.135) - 1 = 0.76. A negative weight
    // makes ef negative, and on_model_phase then turns the phase.
    const double c = q.dd(dw::CODE) == 0 ? korx::simw(ex1 - ex2)
                                         : 2.0 * std::exp(ex1) / (std::exp(ex1) + std::exp(ex2)) - 1.0;
    const CoefficientState& s = q.coef;
    // The wf2 share is the value of sub-option 6 and the wf3 share that of sub-option 4; only the
    // wfind share uses the phase weight c.
    double ef = s.wfind * c * r.fo + s.wf2 * t.wxy * (2.0 * r.fo - t.wxdx - r.fc - t.wxdy) +
                s.wf3 * t.wxy * (r.fo - t.wxdx);
    if (r.psq > 0.95 && model_converged(ctx)) {
        // Plain 2Fo - Fc, with each amplitude capped at four times the other so that one bad value
        // cannot dominate. Fo 100 with Fc 10 gives 80 - 10 = 70 instead of 190.
        ef = 2.0 * std::min(r.fo, 4.0 * r.fc) - std::min(r.fc, 4.0 * r.fo);
        // A zero falls below FOURIER_MIN_AMPLITUDE, so the reflection is not written.
        if (2.0 * r.fo < r.sig) ef = 0.0;
    }
    return ef;
}

struct Coefficient {
    double amplitude = 0.0;
    double phase = 0.0;
};

// A signed amplitude on the model phase: negative turns the phase by 180 degrees.
Coefficient on_model_phase(double ef, double ph) {
    if (ef > 0.0) return {ef, ph};
    // An ef of -5 on phase 30 becomes 5 on phase 210, so stored amplitudes are not negative.
    return {-ef, phase_range(ph - 180.0)};
}

// The codes are compared as real numbers, and a difference of less than one counts as the same
// reflection.
bool same_reflection(float code, const Qzmain& q) {
    return std::abs(code - q.fc.real(fa::BINFO_ITEM)) <= 0.99;
}

// Steps back over the item just read, so that the next biniff delivers it again. It is for a file
// that is already ahead of the pass, and must directly follow the read.
void put_back(korx::BinaryFile& file) { file.ipos -= file.nit; }

// Standard: E1 and E2 are stored and the standard coefficient follows. Kelmor: the coefficient
// itself is ready. Unlisted: there is no BINDUA item, and the reflection goes through the standard
// mode instead.
enum class KelmorResult { Standard, Kelmor, Unlisted };

// Step 6: the BINDUA item of the reflection and, where KELMOR refined it, its BINDIF item.
KelmorResult kelmor_items(korx::Context& ctx, Qzmain& q, Coefficient& out) {
    std::array<float, BINDUA_NIT> dua{};
    // Once BINDUA has run out, the remaining reflections are unlisted without another read.
    if (q.coef.bindua_done) return KelmorResult::Unlisted;
    korx::biniff(ctx, 0, BINDUA_SLOT, "BINDUA", dua, q.dd.bindua);
    if (q.dd.bindua.ipos < 0) {
        q.coef.bindua_done = true;
        return KelmorResult::Unlisted;
    }
    korx::check_hcode(ctx, "BINDUA", dua[0], "DIFFT");
    // BINDUA is merged with the pass one item at a time, so both must be in the same order. An
    // item for another reflection waits in the buffer.
    if (!same_reflection(dua[0], q)) {
        put_back(q.dd.bindua);
        return KelmorResult::Unlisted;
    }
    // Stored before BINDIF is tried, because each Standard return below leads to
    // standard_coefficient, which reads both.
    q.dd.real(dw::E1) = dua[1];
    q.dd.real(dw::E2) = dua[2];
    const double z = dua[3];
    if (q.coef.bindif_done) return KelmorResult::Standard;
    std::array<float, BINDIF_NIT> dif{};
    korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", dif, q.dd.bindif);
    if (q.dd.bindif.ipos < 0) {
        q.coef.bindif_done = true;
        return KelmorResult::Standard;
    }
    korx::check_hcode(ctx, "BINDIF", dif[0], "DIFFT");
    if (!same_reflection(dif[0], q)) {
        put_back(q.dd.bindif);
        // Counts reflections that have a BINDUA item but whose next BINDIF item belongs to another
        // reflection.
        ++q.coef.skipped;
        return KelmorResult::Standard;
    }
    // The weights are single-precision words of the files: compared as such, so that a
    // weight written as 0.9 counts as 0.9.
    const float ws = dif[3];
    // A weight below the limit still passes if it exceeds five times dua[6]: 0.5 against 0.08 is
    // accepted, since 0.5 > 0.4. The negated test also sends a NaN weight to the standard
    // coefficient.
    if (!(ws >= static_cast<float>(KELMOR_MIN_WEIGHT) || ws > 5.0f * dua[6])) {
        ++q.coef.low_weight;
        return KelmorResult::Standard;
    }
    // The model's structure factor plus KELMOR's unknown part.
    const double a = ws * dif[1] * z;
    const double ph = q.fc.real(fa::BINFC_ITEM + 1) / DEG_PER_RAD;
    const double phk = dif[2] / DEG_PER_RAD;
    const double fc = q.dd.real(dw::FC);
    // The two parts are added as vectors: 30 at phase 0 and 40 at phase 90 give amplitude 50 at
    // phase 53.1.
    const double fa_ = fc * std::cos(ph) + a * std::cos(phk);
    const double fb = fc * std::sin(ph) + a * std::sin(phk);
    out = {std::sqrt(fa_ * fa_ + fb * fb), phase_range(std::atan2(fb, fa_) * DEG_PER_RAD)};
    return KelmorResult::Kelmor;
}

void difft_start(korx::Context& ctx, Qzmain& q) {
    CoefficientState& s = q.coef;
    s.low_weight = s.skipped = s.written = 0;
    s.bindua_done = s.bindif_done = false;
    const double stlmax = q.fc.real(fa::STLMAX);
    s.sharp = fourier_sharpening(stlmax, q.fc.real(fa::BR));
    if (stlmax < 0.5) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' STLMAX=',F6.4,' BR=',F6.3,' Sharpening: SHARP =',F6.3)",
                        {stlmax, q.fc.real(fa::BR), s.sharp});
    }
    const int option = q.dd(dw::OPTION);
    // Other cases keep the default shares, wfind 1 and the rest 0, which leaves c x Fo as the
    // standard coefficient.
    const FourierWeights w = option == 2 || (option == 3 && q.dd(dw::SUBOPT) == 0)
                                 ? fourier_weights(q.fc.real(fa::PSQ))
                                 : FourierWeights{};
    s.wfind = w.wfind;
    s.wf2 = w.wf2;
    s.wf3 = w.wf3;
    if (option == 2 && printing(ctx)) {
        start_listing(ctx);
        // Aims at roughly 200 listed reflections: NREF 5000 prints every 25th. The minimum of 1
        // keeps the modulo in difft_reflection from dividing by zero for short files.
        s.npp = std::max(q.dd(dw::NREF) / 200, 1);
        const int lis2 = korx::lis2_slot(ctx);
        korx::write_fmt(ctx, lis2,
                        "(/' QZMAIN listing for ', A6,                       ', OPTION: Prepare input for PROGRAM VERO')",
                        {std::string(ctx.systb.get(korx::CCODE))});
        korx::write_fmt(ctx, lis2,
                        "('0Print every ',I3,'th- reflection',              ' (accepted for VERO)', /,                "
                        "                      '     H   K   L  AMPL PHASE', /)",
                        {long{s.npp}});
    }
}

void difft_reflection(korx::Context& ctx, Qzmain& q) {
    const Reflection r = current(q);
    const DifferenceTerms t = difference_terms(r);
    const int option = q.dd(dw::OPTION);
    Coefficient c;
    // Map sub-options need neither E values nor KELMOR results, only the model phase.
    if (option == 3 && q.dd(dw::SUBOPT) > 3) {
        c = on_model_phase(map_coefficient(q.dd(dw::SUBOPT), r, t), r.ph);
    } else {
        KelmorResult kind = KelmorResult::Standard;
        if (option == 2 && q.dd(dw::MODE) == MODE_BINDUA) {
            kind = kelmor_items(ctx, q, c);
            if (kind == KelmorResult::Unlisted) {
                // Nothing is written yet. The changed mode makes hand_on run didual and call difft
                // again, and that second call bypasses kelmor_items.
                q.dd(dw::MODE) = MODE_STANDARD;
                return;
            }
        }
        if (kind == KelmorResult::Standard) c = on_model_phase(standard_coefficient(ctx, q, r, t), r.ph);
    }
    // Tested before sharpening, so that the exponential cannot lift a negligible coefficient over
    // the limit.
    if (c.amplitude < FOURIER_MIN_AMPLITUDE) return;
    const double sharpened = c.amplitude * std::exp(q.coef.sharp * q.fc.real(fa::STL2));
    const auto item = coefficient_item(q, sharpened, c.phase);
    write_item(ctx, q, item);
    if (option == 2 && printing(ctx) && q.coef.written % q.coef.npp == 0) list_item(ctx, item, 1.0);
}

void difft_end(korx::Context& ctx, Qzmain& q) {
    const int lis2 = korx::lis2_slot(ctx);
    if (q.dd(dw::OPTION) == 2) {
        if (printing(ctx)) korx::linpri(ctx, -1, {}, 1);
        korx::write_fmt(ctx, lis2, "(/,I6,' reflections skipped by KELMOR')", {long{q.coef.skipped}});
        korx::write_fmt(ctx, lis2, "(I6,' refined reflections with weight < ',F6.4,' considered unrefined')",
                        {long{q.coef.low_weight}, KELMOR_MIN_WEIGHT});
    }
    korx::binoff(ctx, -1, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, q.dd.binfft);
    korx::filclo(ctx, BINFFT_SLOT, korx::CloseKey::Keep);
    // The skipped number is not counted but derived: COUNTER 1000 with 940 written reports 60.
    // COUNTER is kept by the caller.
    korx::write_fmt(ctx, lis2,
                    "(I6,' reflections with ampl. < ',F4.2,', skipped',/,I6,' reflections accepted (written to BINFFT "
                    "file)')",
                    {long{q.dd(dw::COUNTER) - q.coef.written}, FOURIER_MIN_AMPLITUDE, long{q.coef.written}});
}

// ---------------------------------------------------------------------------
// Sharpened Patterson coefficients
// ---------------------------------------------------------------------------

void dipatt_start(korx::Context& ctx, Qzmain& q) {
    CoefficientState& s = q.coef;
    // The profile, singpk and the counters are sums over the pass and must start from zero.
    s.patx.fill(0.0);
    s.handled = s.written = 0;
    s.singpk = 0.0;
    write_both(ctx, "(' Prepare input for sharpened Patterson')");
    if (!printing(ctx)) return;
    s.del10 = 10.0;
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(' QZMAIN listing for ', A6,                        ', OPTION: Prepare input for PROGRAM ZARUVO')",
                    {std::string(ctx.systb.get(korx::CCODE))});
    s.npp = std::max(q.dd(dw::NREF) / 200, 1);
    korx::write_fmt(ctx, lis2,
                    "(' Print every ',I3,'th- reflection',              ' (accepted for sharpened Patterson)', /,      "
                    "                 '     H   K   L  AMPL PHASE')",
                    {long{s.npp}});
    start_listing(ctx);
}

void dipatt_reflection(korx::Context& ctx, Qzmain& q) {
    CoefficientState& s = q.coef;
    const double stl = q.fc.real(fa::STL);
    const double stl2 = q.fc.real(fa::STL2);
    const double bp = q.fc.real(fa::BP);
    const double fo = q.dd.real(dw::FO_SC);
    const double sharp = (stl + 0.2) * (stl + 0.2) * std::exp(bp * stl2);
    // Kept apart from ef because the single peak and the profile need the sum with the origin peak
    // still in it.
    const double efp = sharp * fo * fo;
    double ef = efp;
    if (q.dd(dw::SUBOPT) == 0) {
        // The origin peak removed: the expected intensity of the whole cell contents.
        ef -= std::exp(-2.0 * bp * stl2) * q.dd.real(dw::SUM_DF2) * q.fc.real(fa::RNLATT) * sharp;
    }
    s.singpk += efp;
    const double h = q.fc.real(fa::HE);
    const double a = q.crys.a.cell(1);
    // Adds the cosine term at 0.0, 0.1 ... 1.0 Angstrom along the a axis, so only h matters. For
    // h/a = 0.5 the last point gets cos(pi) = -1. This runs before the amplitude limit, so weak
    // reflections count too.
    for (int i = 0; i < PATTERSON_PROFILE_POINTS; ++i) s.patx[i] += efp * std::cos(i * PROFILE_STEP * h / a);
    double phase = 0.0;
    if (ef < 0.0) {
        // A negative Patterson coefficient is stored as a positive amplitude with phase 180.
        ef = -ef;
        phase = 180.0;
    }
    ++s.handled;
    if (ef < PATTERSON_MIN_AMPLITUDE) return;
    if (printing(ctx) && s.handled == 1) {
        // The divisor is chosen once so that one heading fits the whole listing; an amplitude of
        // 2500 is then listed as 25.
        if (ef > 1000.0) s.del10 = 100.0;
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "('+',27X,'(AMPL/',F4.0,')',/)", {s.del10});
    }
    const auto item = coefficient_item(q, ef, phase);
    write_item(ctx, q, item);
    if (printing(ctx) && s.handled % s.npp == 0) list_item(ctx, item, s.del10);
}

// Atoms per cell that give Patterson peaks: every type but hydrogen.
double heavy_atoms_per_cell(const korx::Crystal& crys) {
    double n = 0.0;
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        // The symbol is compared with its trailing blank, so two-letter symbols that begin with H
        // still count.
        if (crys.b.typsym(t) != "H ") n += crys.a.formul(t);
    }
    return n;
}

void dipatt_end(korx::Context& ctx, Qzmain& q) {
    CoefficientState& s = q.coef;
    if (printing(ctx)) korx::linpri(ctx, -1, {}, 1);
    korx::binoff(ctx, -1, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, q.dd.binfft);
    korx::filclo(ctx, BINFFT_SLOT, korx::CloseKey::Keep);
    const double per_volume = 2.0 * q.fc.real(fa::RNSYMM) / q.crys.a.real(korx::crysa::VOLUM);
    const double heavy = heavy_atoms_per_cell(q.crys);
    // Spreads the origin sum over the non-hydrogen atoms; a cell without any gives 0 instead of a
    // division by zero.
    s.singpk = heavy > 0.0 ? s.singpk * per_volume / heavy : 0.0;
    // Has to be taken before patx is normalised below, which replaces the sum in patx[0].
    const double origin = s.patx[0] * per_volume;
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' Origin removed sharpened PATTERSON function',/,' ((',F7.4,'*Fobs)**2 - ORIGIN) * (0.2+STL)**2 * "
                    "exp(',F6.3,'*STL2)')",
                    {q.fc.real(fa::SCALE), q.fc.real(fa::BP)});
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(' Output ZARUVO parameters:',/,' Patterson origin peak height =',F9.2,/,' Averaged single peak "
                    "maximum =',F9.2)",
                    {origin, s.singpk});
    const double p0 = s.patx[0];
    // Makes the profile relative to the origin: 450 against 500 becomes 0.9. Negative sums become
    // 0, and so do all points when the origin sum is not positive.
    for (int i = 1; i < PATTERSON_PROFILE_POINTS; ++i) s.patx[i] = p0 > 0.0 ? std::max(s.patx[i], 0.0) / p0 : 0.0;
    s.patx[0] = 1.0;
    std::vector<Value> shape(s.patx.begin(), s.patx.end());
    korx::write_fmt(ctx, lis2,
                    "(' Patterson peak shape',/,'   xa = 0.0  0.1   0.2   0.3   0.4   0.5 ','  0.6   0.7   0.8   0.9   "
                    "1.0 A',/,' P(xa)=',F5.2,10F6.3)",
                    shape);
    korx::write_fmt(ctx, lis2,
                    "(I8,' Reflections with amplitude <',F5.2,' skipped',/,I8,' Reflections accepted (written to BINFFT "
                    "file)')",
                    {long{s.handled - s.written}, PATTERSON_MIN_AMPLITUDE, long{s.written}});
    logpat(ctx, s.singpk, origin, s.patx);
}

}  // namespace

FourierWeights fourier_weights(double psq) {
    FourierWeights w;
    // Up to PSQ 0.6 all weight stays on wfind. PSQ 0.75 gives wfind 0.5, wf3 0.083 and wf2 0.417;
    // the three add up to 1.
    if (psq > 0.6) {
        w.wfind = std::max(0.0, (0.9 - psq) / 0.3);
        // Small shares are dropped: PSQ 0.82 would give 0.267, so wfind becomes 0, leaving wf3 0.4
        // and wf2 0.6.
        if (w.wfind < 0.3) w.wfind = 0.0;
    }
    w.wf3 = (1.0 - w.wfind) * std::max(0.0, (psq - 0.7) / 0.3);
    w.wf2 = 1.0 - w.wfind - w.wf3;
    return w;
}

double fourier_sharpening(double stlmax, double br) {
    if (stlmax >= 0.5) return 0.0;
    // The shorter the data range, the stronger the sharpening: STLMAX 0.45 with BR 4 gives 0.1 x 4
    // x 10 = 4. The cap of 20 bounds the exponent.
    return std::min((0.55 - stlmax) * br * 10.0, 20.0);
}

// This mode is the pass mode, not the MODE word of difdif that selects the kind of coefficient.
void difft(korx::Context& ctx, Qzmain& q, int mode) {
    if (mode < 0) {
        difft_start(ctx, q);
    } else if (mode == 0) {
        difft_reflection(ctx, q);
    } else {
        difft_end(ctx, q);
    }
}

// Shares the written count, the print interval and BINFFT with difft, so a pass may use only one
// of the two.
void dipatt(korx::Context& ctx, Qzmain& q, int mode) {
    if (mode < 0) {
        dipatt_start(ctx, q);
    } else if (mode == 0) {
        dipatt_reflection(ctx, q);
    } else {
        dipatt_end(ctx, q);
    }
}

void logpat(korx::Context& ctx, double singpk, double origin, const std::array<double, PATTERSON_PROFILE_POINTS>& patx) {
    korx::set_message_fmt(ctx, "('SINGPK',F9.3,' ORIGIN',F10.2)", {singpk, origin});
    korx::logwr(ctx, QZLOG_SLOT);
    // Takes the points from 0.1 to 0.8 Angstrom, eight values as the format expects. The point at
    // 0.0 is left out because dipatt_end sets it to 1.
    std::vector<Value> shape(patx.begin() + 1, patx.begin() + 9);
    korx::set_message_fmt(ctx, "('PK SHAPE',8F6.3)", shape);
    korx::logwr(ctx, QZLOG_SLOT);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
}

}  // namespace qzmain
