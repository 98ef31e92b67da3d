// The difference data of one reflection (didual): the unknown part of Fobs as two
// normalised amplitudes E1 and E2 with the phases P1 and P2 of the two alternatives
// (the model phase or its opposite) and the weight W1 of the first; BINDUA, E100, the
// KELMOR entry of the job log and the statistics of the pass.
#include "qzmain/difference_data.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/coefficients.hpp"
#include "qzmain/difference.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

namespace fa = korx::fcalca;
namespace dw = difdif;

namespace {

// First allowed phase of the special reflections, phase-restriction codes 2 to 9.
constexpr std::array<double, 8> deg{0.0, 30.0, 45.0, 60.0, 90.0, 120.0, 135.0, 150.0};
// Listing text of codes 1 to 9.
constexpr std::array<const char*, 9> restr{"   NONE", "  0/180", " 30/210", " 45/225", " 60/240",
                                           " 90/270", "120/300", "135/315", "150/330"};
// Upper limits of the classes of EP (the model's E value) and of W1.
constexpr std::array<double, 6> eplim{0.01, 0.2, 0.6, 1.0, 1.5, 10.0};
// Six limits serve only five counted classes of W1. class_of looks at the first five, so a W1 of
// 0.9995 or 1.0 falls into the fifth class through its fallback. The sixth limit is printed by
// class_table beside the count of reflections whose Fcalc exceeds Fobs.
constexpr std::array<double, 6> w1lim{0.001, 0.05, 0.2, 0.8, 0.999, 1.0};
constexpr int EP_CLASSES = 6;
constexpr int W1_CLASSES = 5;

constexpr int OPTION_KELMOR = 1;
constexpr int OPTION_VERO_PHASES = 2;
constexpr int OPTION_VERO = 3;
constexpr int WEAK_JC = 2;
constexpr int PASS_DONE = 10;
constexpr double MIN_FOBS = 0.0001;
constexpr double WEAK_HIGH = 0.7;   // a weak Fobs is taken as at most this much of itself
constexpr double WEAK_LOW = 1.4;    // and at least this much
constexpr int CENTROSYMMETRIC = 2;
constexpr int ISYST_RHOMBOHEDRAL = 5;
constexpr int ISYST_TRIGONAL = 6;
constexpr int ISYST_HEXAGONAL = 7;
constexpr int ISYST_CUBIC = 8;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

// Phase from -0.5 up to 360 degrees.
double phase_from_zero(double p) { return p < -0.5 ? p + 360.0 : p; }

// ---------------------------------------------------------------------------
// Start of the pass.
// ---------------------------------------------------------------------------

double e1min_for(korx::Context& ctx, int nref) {
    // The comparisons are strict: 1001 reflections give 0.9, exactly 1000 give 0.7 and exactly 500
    // give 0.5. A lower threshold lets a larger share of a small data set through accept, and the
    // lowered value is reported on the listing.
    if (nref > 1000) return 0.9;
    const double e1min = nref > 500 ? 0.7 : 0.5;
    korx::write_fmt(ctx, lis2(ctx), "(' E1MIN reset to: ', F6.3)", {e1min});
    return e1min;
}

void listing_heading(korx::Context& ctx, const Qzmain& q, DifferencePass& d) {
    const int option = q.dd(dw::OPTION);
    const int nref = q.dd(dw::NREF);
    // The step is a divisor in list_reflection, so it must not become 0: with 100 reflections
    // under option 1 the integer division gives 0 and max makes it 1. With 3200 reflections the
    // step is 20 for KELMOR and 80 for the other options.
    d.npp = std::max(option == OPTION_KELMOR ? nref / 160 : nref / 40, 1);
    korx::write_fmt(ctx, lis2(ctx), "('0Print every ', I3, 'th- reflection')", {long{d.npp}});
    if (option == OPTION_KELMOR) korx::write_fmt(ctx, lis2(ctx), "('+', 31X, '(accepted for KELMOR)')");
    if (option == OPTION_VERO) korx::write_fmt(ctx, lis2(ctx), "('+', 31X, '(accepted for VERO)')");
    korx::write_fmt(ctx, lis2(ctx),
                    "('   H   K   L  JC  EPS    FO*SC    FP(BP)   ','PHASE REST.   PH      P1      P2      W1      E1      E2')");
}

// Prepares the difdif sums, the counters and d for one pass. The reset of d has to come before
// everything else that is stored in it, since it would wipe the threshold, the index range, the
// listing step and the limits of the weak list. A second pass in the same run starts from zero
// again for this reason.
void start_pass(korx::Context& ctx, Qzmain& q, DifferencePass& d) {
    for (const int w : {dw::SUM_FO, dw::SUM_FO2, dw::SUM_FC2, dw::SUM_DF, dw::SUM_ER2}) q.dd.real(w) = 0.0;
    // This clears the integer counters as one run of words, so it relies on their lying together
    // from EP_COUNT up to EP_PERCENT. A counter placed outside that range would carry its value
    // into the next pass. The percentages that follow are reals and are cleared separately.
    for (int w = dw::EP_COUNT; w < dw::EP_PERCENT; ++w) q.dd(w) = 0;
    for (int i = 0; i < EP_CLASSES; ++i) q.dd.real(dw::EP_PERCENT + i) = 0.0;
    d = DifferencePass{};
    const int nref = q.dd(dw::NREF);
    d.e1min = e1min_for(ctx, nref);
    q.fc.real(fa::EPSIL) = 1.0;
    // The extremes start inverted so that the first accepted reflection sets both ends of the
    // range. If none is accepted they keep these values, which is why kelmor_limits tests nr1
    // before using them.
    d.hmin.fill(9999.0);
    d.hmax.fill(-9999.0);
    if (ctx.systa(korx::PRINT) != 0 && q.dd(dw::OPTION) != OPTION_VERO_PHASES) listing_heading(ctx, q, d);
    d.psqx = q.fc.real(expanded(ctx) ? fa::P1SQ : fa::PSQ);
    // Above 5000 reflections the weak list takes only indices up to half of each limit: a limit of
    // 20 becomes 10. The halving touches the weak list alone, not the reflections of the pass.
    const double share = nref > 5000 ? 0.5 : 1.0;
    const korx::Hkl limits{q.fc.real(fa::MAXHKL) * share, q.fc.real(fa::MAXHKL + 1) * share,
                           q.fc.real(fa::MAXHKL + 2) * share};
    // offer_weak and write_e100 test the same threshold, and the three tests must agree: the list
    // is started, filled and written only at or below it.
    if (d.psqx <= WEAK_LIST_PSQ) {
        d.weak.start(limits);
        // With at most 3999 reflections the bound on E1 + Eobs + sigma(Eobs) is widened from 0.5
        // to 1.0, so that a smaller data set still yields candidates.
        if (nref <= 3999) d.esummi = 1.0;
    }
}

// ---------------------------------------------------------------------------
// One reflection.
// ---------------------------------------------------------------------------

// The values of the reflection as the steps leave them.
struct Unknown {
    korx::Hkl h{};
    // Phase restriction: 0 is a general reflection, 1 to 8 a special one. It indexes restr
    // directly and deg after subtracting 1; a larger code makes the checked access throw.
    int code = 0;
    int eps = 1;
    double ph = 0.0;    // model phase, moved to the allowed one
    double z = 1.0;     // normaliser
    double fosc = 0.0, fc = 0.0;
    double eobs = 0.0, seobs = 0.0;
    // Both amplitudes are in units of z. E1 carries a sign until w1prob has run: negative means
    // that Fcalc exceeds Fobs. e1stat keeps the size of E1 from before the weak case, for the
    // expected E**2.
    double e1 = 0.0, e2 = 0.0, e1stat = 0.0;
    double p1 = 0.0, p2 = 0.0, w1 = 0.0;
    double er2 = 0.0;
};

// A special reflection takes the allowed phase nearer to the model's.
double allowed_phase(int code, double ph) {
    if (code == 0) return ph;
    const double first = deg.at(static_cast<std::size_t>(code - 1));
    double d = std::abs(first - ph);
    // The smaller arc between the two phases is cut to whole degrees, so anything below 91 still
    // counts as near the first phase. For code 4 the allowed phases are 60 and 240: a model phase
    // of 300 gives 240, then 120, and moves to 240, while 330 gives 270, then 90, and moves to 60.
    d = std::trunc(std::min(d, 360.0 - d));
    return d > 90.0 ? first + 180.0 : first;
}

int epsilon_of(Qzmain& q, const korx::Hkl& h) {
    // The span covers just the first nsymm equivalents of the array that hklex1 returns, so only
    // as many as the crystal has symmetry operations are compared for epsilon.
    const korx::HklEquivalents he = q.sym.hklex1(q.crys, h);
    return korx::hklex2(q.crys, std::span<const korx::Hkl>(he.data(), q.crys.a.nsymm())).ieps;
}

// Steps 1 to 4: phase, epsilon, z, E values and the sums of the pass.
Unknown amplitudes(korx::Context& ctx, Qzmain& q) {
    Unknown u;
    for (int i = 0; i < 3; ++i) u.h[i] = q.fc.real(fa::HE + i);
    u.code = q.dd(dw::CODE);
    u.ph = q.fc.real(fa::BINFC_ITEM + 1);
    // In the expanded mode the phase stays as it was read and eps keeps its initial 1, because the
    // symmetry restrictions do not apply to data expanded to P1.
    if (!expanded(ctx)) {
        // The moved phase is the reflection's phase from here on: the Fourier
        // coefficients of the same reflection take it too.
        u.ph = allowed_phase(u.code, u.ph);
        q.fc.real(fa::BINFC_ITEM + 1) = u.ph;
        u.eps = epsilon_of(q, u.h);
        q.fc.real(fa::EPSIL) = u.eps;
    }
    const double s2 = q.fc.real(fa::STL2);
    // Dividing by z turns an amplitude into an E value, so z must be above zero. With SUM_DF2 100,
    // eps and RNLATT 1, BR 2 and STL2 0.25, z is 10 times exp(-0.5), about 6.07, and a scaled
    // amplitude of 12.13 becomes 2.
    u.z = std::sqrt(q.dd.real(dw::SUM_DF2) * u.eps * q.fc.real(fa::RNLATT)) * std::exp(-q.fc.real(fa::BR) * s2);
    // Fobs is raised to a small positive floor, and the scaled value is recomputed with it so that
    // the two stay consistent. With a positive scale this also keeps E2 above zero in
    // alternatives, where w1prob needs it.
    if (q.fc.real(fa::BINFO_ITEM + 1) < MIN_FOBS) {
        q.fc.real(fa::BINFO_ITEM + 1) = MIN_FOBS;
        q.dd.real(dw::FO_SC) = MIN_FOBS * q.fc.real(fa::SCALE);
    }
    u.fosc = q.dd.real(dw::FO_SC);
    u.fc = q.dd.real(dw::FC);
    u.eobs = u.fosc / u.z;
    u.seobs = q.dd.real(dw::SIG_SC) / u.z;
    u.e1 = (u.fosc - u.fc) / u.z;
    // The sums take the amplitudes as they are here, before the weak case alters E1 and regardless
    // of whether accept sends the reflection on. The R value that diresc derives from them
    // therefore covers accepted and left-out reflections alike.
    q.dd.real(dw::SUM_FO) += u.fosc;
    q.dd.real(dw::SUM_FO2) += u.fosc * u.fosc;
    q.dd.real(dw::SUM_FC2) += u.fc * u.fc;
    q.dd.real(dw::SUM_DF) += std::abs(u.fosc - u.fc);
    // Taken now because alternatives changes E1 twice: the weak case shrinks it and w1prob removes
    // its sign. The limit is the one w1prob applies to E1.
    u.e1stat = std::min(std::abs(u.e1), W1_E1_MAX);
    return u;
}

// Steps 5 to 10: the weak case, both alternatives and their weight.
void alternatives(Qzmain& q, Unknown& u) {
    const bool weak = q.dd(dw::JC) == WEAK_JC;
    if (weak) {
        // For a weak reflection the difference is drawn towards zero and stopped there, so the
        // correction cannot reverse its sign. With z 1, Fobs 10 and Fcalc 5, E1 drops from 5 to 2;
        // with Fcalc 8 it would become -1 and is held at 0. With Fcalc 20, E1 goes from -10 to -6.
        if (u.e1 > 0.0) {
            u.e1 = std::max((WEAK_HIGH * u.fosc - u.fc) / u.z, 0.0);
        } else {
            u.e1 = std::min((WEAK_LOW * u.fosc - u.fc) / u.z, 0.0);
        }
    }
    // The sign of E1 picks the first phase, so this must precede w1prob, which makes E1 positive.
    // A negative E1 turns the phase by 180 degrees: a model phase of 30 gives -150 and then 210.
    u.p1 = phase_from_zero(u.e1 < 0.0 ? u.ph - 180.0 : u.ph);
    u.e2 = weak ? std::max(u.fc / u.z, u.e1) : (u.fosc + u.fc) / u.z;
    // The second phase is opposite to the model's whatever the sign of E1. When E1 was negative,
    // P1 and P2 are therefore the same phase, and w1prob gives the first alternative the full
    // weight.
    u.p2 = phase_from_zero(u.ph - 180.0);
    // The call also limits E1 and E2 in place. The expected E**2, the words stored for later
    // steps, the listing, the weak list and BINDUA all use the limited values.
    const double p = w1prob(u.code, u.e1, u.e2);
    // The weight is 0 up to a probability of 0.5 and then rises as a square to 1: 0.75 gives 4 x
    // 0.0625 = 0.25, and 1.0 gives 1.
    u.w1 = p < 0.5 ? 0.0 : 4.0 * (p - 0.5) * (p - 0.5);
    u.er2 = korx::e2exp(u.code, u.e1stat, u.e2);
    q.dd.real(dw::SUM_ER2) += u.er2;
    q.dd.real(dw::E1) = u.e1;
    q.dd.real(dw::E2) = u.e2;
}

void list_reflection(korx::Context& ctx, const Qzmain& q, const DifferencePass& d, const Unknown& u) {
    const int option = q.dd(dw::OPTION);
    if (ctx.systa(korx::PRINT) == 0 || option == OPTION_VERO_PHASES) return;
    // For KELMOR the listing shows only reflections at or above the threshold. The step below
    // still counts by the counter of the pass, so far fewer lines than one in every npp accepted
    // reflections can appear.
    if (option == OPTION_KELMOR && u.e1 < d.e1min) return;
    if (q.dd(dw::COUNTER) % d.npp != 0) return;
    korx::write_fmt(ctx, lis2(ctx), "(5I4,2F10.3,3X,A7,2X,3F8.0,3F8.3)",
                    {std::lround(u.h[0]), std::lround(u.h[1]), std::lround(u.h[2]), long{q.dd(dw::JC)},
                     long{u.eps}, u.fosc, u.fc, std::string(restr.at(static_cast<std::size_t>(u.code))), u.ph, u.p1,
                     u.p2, u.w1, u.e1, u.e2});
}

// First class whose limit the value stays below; the last class otherwise.
int class_of(double value, std::span<const double> limits, int classes) {
    // The limit itself belongs to the next class: an EP of 0.2 is not below 0.2 and lands in the
    // class ending at 0.6. A value beyond the last limit stays in the last class, so the returned
    // index is valid for the counters.
    for (int i = 0; i < classes; ++i) {
        if (value < limits[static_cast<std::size_t>(i)]) return i;
    }
    return classes - 1;
}

// Steps 12 and 13: the counts of the classes.
void count_classes(Qzmain& q, DifferencePass& d, const Unknown& u) {
    ++(u.code > 0 ? d.nsp : d.ngn);
    // ISGRID counts from 1, hence the subtraction; at() throws if it lies outside the table. Where
    // the sum is practically zero EP is set to 0 instead of dividing, and the reflection goes into
    // the lowest class.
    const double sumef2 = q.tables.sumef2.at(static_cast<std::size_t>(q.fc(fa::ISGRID) - 1));
    const double ep = sumef2 > 1e-6 ? u.fc / std::sqrt(u.eps * q.fc.real(fa::RNLATT) * sumef2) : 0.0;
    const int ic = class_of(ep, eplim, EP_CLASSES);
    ++q.dd(dw::EP_COUNT + ic);
    // P1 was turned by 180 degrees if Fcalc exceeded Fobs. Such a reflection has weight 1 by
    // construction, so it is counted apart and does not swell the top class of the W1
    // distribution.
    if (std::abs(u.ph - u.p1) >= 90.0) {
        ++q.dd(dw::FC_ABOVE);
        ++q.dd(dw::EP_ABOVE + ic);
    } else {
        ++q.dd(dw::W1_COUNT + class_of(u.w1, w1lim, W1_CLASSES));
    }
}

void offer_weak(DifferencePass& d, const Unknown& u) {
    if (d.psqx > WEAK_LIST_PSQ || u.eps != 1) return;
    // E1 is no longer negative here, since w1prob has run, so a large negative difference cannot
    // pass as a small sum.
    const double esum = u.e1 + u.eobs + u.seobs;
    if (esum > d.esummi) return;
    // Counted before the offer, so the total on the listing includes candidates that the list
    // turns down for their indices or because it is full.
    ++d.ne1all;
    d.weak.offer(u.h, esum);
}

void write_item(korx::Context& ctx, Qzmain& q, DifferencePass& d, const Unknown& u) {
    // The order of these words is the record layout of BINDUA. The reader checks only the number
    // of words per item, so a changed order would go unnoticed there.
    const std::array<float, BINDUA_NIT> item{static_cast<float>(q.fc.real(fa::BINFO_ITEM)),
                                             static_cast<float>(u.e1), static_cast<float>(u.e2),
                                             static_cast<float>(u.z), static_cast<float>(u.p1),
                                             static_cast<float>(u.p2), static_cast<float>(u.w1)};
    for (int i = 0; i < BINDUA_NIT; ++i) q.dd.real(dw::BINDUA_ITEM + i) = item[static_cast<std::size_t>(i)];
    korx::binoff(ctx, 0, BINDUA_SLOT, "BINDUA", item, BINDUA_NIT, q.dd.bindua);
    for (std::size_t i = 0; i < 3; ++i) {
        d.hmin[i] = std::min(d.hmin[i], u.h[i]);
        d.hmax[i] = std::max(d.hmax[i], u.h[i]);
    }
    // |h - k| can exceed both indices, for example 9 for h = 5 and k = -4. kelmor_limits needs it
    // for trigonal and hexagonal cells, so it is gathered from the written reflections like the
    // index range.
    d.hkmax = std::max(d.hkmax, std::abs(u.h[0] - u.h[1]));
}

// Step 15: BINDUA takes the reflection, or its expected E**2 counts as left out.
void accept(korx::Context& ctx, Qzmain& q, DifferencePass& d, const Unknown& u) {
    const bool kelmor = q.dd(dw::OPTION) == OPTION_KELMOR;
    // Under the other options the threshold does not apply: each reflection counts as accepted and
    // nothing goes to BINDUA. Only option 1 can reach the sums of the left-out reflections, which
    // end up in the first line of E100.
    if (u.e1 >= d.e1min || !kelmor) {
        ++d.nr1;
        if (kelmor) write_item(ctx, q, d, u);
    } else if (u.code == 0) {
        d.e2acle += u.er2;
        ++d.ngnle;
    } else {
        d.e2cle += u.er2;
        ++d.nsple;
    }
}

void one_reflection(korx::Context& ctx, Qzmain& q, DifferencePass& d) {
    // The order is fixed by the data: amplitudes fills u, alternatives limits E1 and E2 and sets
    // P1, P2 and W1, and the four steps after it read those results.
    Unknown u = amplitudes(ctx, q);
    alternatives(q, u);
    list_reflection(ctx, q, d, u);
    count_classes(q, d, u);
    offer_weak(d, u);
    accept(ctx, q, d, u);
}

// ---------------------------------------------------------------------------
// End of the pass.
// ---------------------------------------------------------------------------

void count_lines(korx::Context& ctx, const Qzmain& q, const DifferencePass& d) {
    // One count is enough in the first two cases: expanded data are reported as general
    // reflections, and with a centre of symmetry each phase is restricted, so all are special.
    if (expanded(ctx)) {
        korx::write_fmt(ctx, lis2(ctx), "(23H Number of reflections:,I6)", {long{d.ngn}});
    } else if (q.crys.a.icent() == CENTROSYMMETRIC) {
        korx::write_fmt(ctx, lis2(ctx), "(23H Number of reflections:,I6)", {long{d.nsp}});
    } else {
        korx::write_fmt(ctx, lis2(ctx), "('0Number of special  reflections:',I6,/,' Number of general  reflections:',I6)",
                        {long{d.nsp}, long{d.ngn}});
    }
}

void write_kelmor_entry(korx::Context& ctx, const Qzmain& q, const DifferencePass& d) {
    const std::array<int, 3> mhkl = kelmor_limits(d, q.crys.a(korx::crysa::ISYST), expanded(ctx));
    korx::set_message_fmt(ctx, "('KELMOR NAT',I4,' PSQ',F6.3,' MHKL',3I4,' NREFL1',I7)",
                          {long{q.model.nat()}, d.psqx, long{mhkl[0]}, long{mhkl[1]}, long{mhkl[2]},
                           long{d.nr1}});
    korx::logwr(ctx, QZLOG_SLOT);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
}

void write_e100(korx::Context& ctx, const Qzmain& q, const DifferencePass& d) {
    korx::filinq(ctx, E100_SLOT, "E100", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, E100_SLOT, "('E100   ',A6,4X,2I6,2F7.0)",
                    {std::string(ctx.systb.get(korx::CCODE)), long{d.ngn}, long{d.nsp}, d.e2acle, d.e2cle});
    // Both branches finish the file with an END line; WeakList::write puts its own after the
    // indices.
    if (d.psqx <= WEAK_LIST_PSQ) {
        d.weak.write(ctx, E100_SLOT);
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Number of all reflections     : ',I6,/,' Number of possible weak refl. : ',I6,/,"
                        "' (E1+Eobs+SIG(Eobs) < ',F4.2,')')",
                        {long{q.dd(dw::NREF)}, long{d.ne1all}, d.esummi});
    } else {
        korx::write_fmt(ctx, E100_SLOT, "('END')");
    }
    korx::filclo(ctx, E100_SLOT, korx::CloseKey::Keep);
}

void finish_kelmor(korx::Context& ctx, Qzmain& q, const DifferencePass& d) {
    // Mode -1 ends the writing of BINDUA, whose header came from the driver and whose items came
    // from write_item, and it must come before the file is closed.
    korx::binoff(ctx, -1, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, q.dd.bindua);
    korx::filclo(ctx, BINDUA_SLOT, korx::CloseKey::Keep);
    korx::write_fmt(ctx, lis2(ctx), "(' Number of accepted reflections:',I6,'  (E1 > ',F4.2,', sent to KELMOR)')",
                    {long{d.nr1}, d.e1min});
    if (!expanded(ctx) && q.crys.a.icent() != CENTROSYMMETRIC) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Number of accepted special reflections:',I6,/,' Number of accepted general reflections:',I6)",
                        {long{d.nsp - d.nsple}, long{d.ngn - d.ngnle}});
    }
    write_kelmor_entry(ctx, q, d);
    write_e100(ctx, q, d);
}

void end_pass(korx::Context& ctx, Qzmain& q, const DifferencePass& d) {
    // diresc replaces the sum of differences by the R value, so it may run only once per pass. The
    // key is set last, after all output of the pass.
    diresc(ctx, q, d.psqx);
    count_lines(ctx, q, d);
    if (q.dd(dw::OPTION) == OPTION_KELMOR) finish_kelmor(ctx, q, d);
    q.dd(dw::PASS_KEY) = PASS_DONE;
}

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------

void class_table(korx::Context& ctx, const Qzmain& q, double overall) {
    std::vector<korx::fmt::Value> items;
    for (int i = 0; i < EP_CLASSES; ++i) {
        // The sixth row has no W1 class of its own and shows the reflections with Fcalc above
        // Fobs.
        const long w1count = i < W1_CLASSES ? q.dd(dw::W1_COUNT + i) : q.dd(dw::FC_ABOVE);
        items.insert(items.end(), {w1lim.at(static_cast<std::size_t>(i)), w1count,
                                   eplim.at(static_cast<std::size_t>(i)), long{q.dd(dw::EP_COUNT + i)},
                                   long{q.dd(dw::EP_ABOVE + i)}, q.dd.real(dw::EP_PERCENT + i)});
    }
    items.emplace_back(overall);
    // The format prints the first row and then repeats a group five times: six rows of six values,
    // followed by the overall percentage. Another class would need a new repeat count here as well
    // as new limits.
    korx::write_fmt(ctx, lis2(ctx),
                    "(/,' Distribution of reflections in ranges of weight W1',' and EP:',/,"
                    "'      W1-interval       EP-interval',/,"
                    "'      W1-lim.  No       EP-lim.  No   No(*)  Perc(*)',/,"
                    "' 0.000-',F5.3,I5,'   0.00-',F5.2,2I5,F9.2,5(/,7X,F5.3,I5,F13.2,2I5,F9.2),/,"
                    "9X,'  *    *',/,9X,'  *=FP.gt.FO : percentage',F6.2)",
                    items);
}

void er2_checks(korx::Context& ctx, const Qzmain& q, double psq, double mean_er2, double resc) {
    if (q.dd(dw::OPTION) == OPTION_KELMOR) {
        // The bounds apply to the square root of the average, while the message prints the average
        // itself: 0.88 and 1.12 correspond to averages of about 0.77 and 1.25.
        if (resc < 0.88 || resc > 1.12) {
            korx::write_fmt(ctx, lis2(ctx), "(' TEMP ... The average value of Er**2 is',F5.2)", {mean_er2});
        }
        if (psq <= 0.95 && (resc < 0.8 || resc > 1.22)) {
            korx::write_fmt(ctx, lis1(ctx), "(' The average value of Er**2 is',F5.2,' (not used)')", {mean_er2});
            korx::write_fmt(ctx, lis1(ctx),
                            "(20X,'This is a rather large deviation',/,20X,'Check your input data ...',/,/)");
        }
    }
    if (resc < 0.95 || resc > 1.1) {
        // Only the unknown share of the scattering power is rescaled. With psq 0.5 and resc 1.2
        // the factor is the root of 0.5 + 1.44 x 0.5 = 1.22, about 1.10. It is printed and not
        // applied.
        const double rescal = std::sqrt(psq + resc * resc * (1.0 - psq));
        for (const int slot : {lis1(ctx), lis2(ctx)}) {
            korx::write_fmt(ctx, slot, "(' The RESCALE factor to make avg. Er**2 = 1.0 is',F6.3,' (not used)')",
                            {rescal});
        }
    }
}

}  // namespace

double w1prob(int icode, double& e1, double& e2) {
    e2 = std::min(e2, W1_E2_MAX);
    // With Fcalc above Fobs the caller has already turned the first phase, so E1 only loses its
    // sign here and the probability is 1.
    if (e1 < 0.0) {
        e1 = std::min(-e1, W1_E1_MAX);
        return 1.0;
    }
    // For a difference this large both amplitudes are set to 4 and the probabilities are equal,
    // which the caller turns into weight 0.
    if (e1 > W1_E1_MAX) {
        e1 = W1_E1_MAX;
        e2 = W1_E1_MAX;
        return 0.5;
    }
    double r1 = 0.0, r2 = 0.0;
    // General reflections use E exp(-E**2), special ones exp(-E**2/2). For E1 = 1 and E2 = 2 the
    // general case gives 0.368 against 0.037, a probability of 0.91; the special case gives 0.82.
    // In the general case E1 and E2 must not both be 0, or the quotient is 0/0.
    if (icode == 0) {
        r1 = e1 * std::exp(-e1 * e1);
        r2 = e2 * std::exp(-e2 * e2);
    } else {
        r1 = std::exp(-e1 * e1 / 2.0);
        r2 = std::exp(-e2 * e2 / 2.0);
    }
    return r1 / (r1 + r2);
}

void WeakList::start(const korx::Hkl& limits) {
    limits_ = limits;
    entries_.clear();
}

void WeakList::offer(const korx::Hkl& h, double esum) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(h[i]) > limits_[i]) return;
    }
    // A full list takes a new entry only if its sum is smaller than the largest one held; an equal
    // sum is refused.
    if (entries_.size() == WEAK_LIST_MAX && !(esum < entries_.back().esum)) return;
    // The upper bound places an equal sum behind those already present, so ties keep their order
    // of arrival. The list may briefly hold 101 entries before the last is dropped.
    const auto place = std::upper_bound(entries_.begin(), entries_.end(), esum,
                                        [](double value, const Entry& e) { return value < e.esum; });
    entries_.insert(place, Entry{h, esum});
    if (entries_.size() > WEAK_LIST_MAX) entries_.pop_back();
}

void WeakList::write(korx::Context& ctx, int e100_slot) const {
    const double smallest = entries_.empty() ? 0.0 : entries_.front().esum;
    const double largest = entries_.empty() ? 0.0 : entries_.back().esum;
    const std::string block = "(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)";
    const std::vector<korx::fmt::Value> items{static_cast<long>(entries_.size()), smallest, largest};
    korx::write_fmt(ctx, e100_slot, block, items);
    korx::write_fmt(ctx, lis2(ctx), block, items);
    for (const Entry& e : entries_) {
        korx::write_fmt(ctx, e100_slot, "(3I4)", {std::lround(e.h[0]), std::lround(e.h[1]), std::lround(e.h[2])});
    }
    korx::write_fmt(ctx, e100_slot, "('END')");
}

std::array<int, 3> kelmor_limits(const DifferencePass& d, int isyst, bool expanded) {
    std::array<double, 3> m{};
    // Without an accepted reflection the range still holds its starting values of 9999 and -9999,
    // which would otherwise appear in the log entry as limits.
    if (d.nr1 == 0) return {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) m[i] = std::max(std::abs(d.hmin[i]), std::abs(d.hmax[i]));
    if (!expanded && isyst > 3) {
        // Trigonal example: h from -6 to 5, k from 0 to 4, largest |h - k| 8 and l up to 10 give
        // first 6, 4, 10, then 8, 8, 10. In rhombohedral and cubic cells l joins in, so 3, 5, 7
        // becomes 7, 7, 7.
        if (isyst == ISYST_TRIGONAL || isyst == ISYST_HEXAGONAL) m[0] = std::max(m[0], d.hkmax);
        const bool rhombohedral_or_cubic = isyst == ISYST_RHOMBOHEDRAL || isyst == ISYST_CUBIC;
        if (rhombohedral_or_cubic) m[0] = std::max(m[0], m[2]);
        const double larger = std::max(m[0], m[1]);
        m[0] = m[1] = larger;
        if (rhombohedral_or_cubic) m[2] = larger;
    }
    return {static_cast<int>(std::lround(m[0])), static_cast<int>(std::lround(m[1])),
            static_cast<int>(std::lround(m[2]))};
}

void diresc(korx::Context& ctx, Qzmain& q, double psq) {
    const double sumfo = q.dd.real(dw::SUM_FO);
    const double sumfo2 = q.dd.real(dw::SUM_FO2);
    // Too small a sum would make the divisions below meaningless, so the statistics are left out
    // with a message. end_pass still goes on to its counts and files.
    if (sumfo2 < 1e-6 || sumfo < 0.0001) {
        korx::write_fmt(ctx, lis1(ctx), "(/' Emergency wayout: RESCALE bypassed')");
        return;
    }
    const long counter = q.dd(dw::COUNTER);
    const double pav2 = q.dd.real(dw::SUM_FC2) / sumfo2;
    // From here on the word holds the R value and no longer the sum of differences.
    q.dd.real(dw::SUM_DF) /= sumfo;
    for (const int slot : {lis1(ctx), lis2(ctx)}) {
        korx::write_fmt(ctx, slot, "(/,' R-value on ',I6,' reflections is  R =  ',F6.3)",
                        {counter, q.dd.real(dw::SUM_DF)});
    }
    for (int i = 0; i < EP_CLASSES; ++i) {
        const int n = q.dd(dw::EP_COUNT + i);
        q.dd.real(dw::EP_PERCENT + i) = n > 0 ? 100.0 * q.dd(dw::EP_ABOVE + i) / n : 0.0;
    }
    const double overall = counter > 0 ? 100.0 * q.dd(dw::FC_ABOVE) / static_cast<double>(counter) : 0.0;
    if (q.dd(dw::OPTION) == OPTION_KELMOR) class_table(ctx, q, overall);
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Recalculated scattering power of the known part is','  P(av)**2 = ',F6.3,' (not used)')",
                    {pav2});
    const double mean_er2 = q.dd.real(dw::SUM_ER2) / static_cast<double>(counter);
    const double resc = std::sqrt(mean_er2);
    // Above 0.98 less than a fiftieth of the scattering power is left to the unknown part, and the
    // checks on its average E**2 are skipped.
    if (psq > 0.98) return;
    er2_checks(ctx, q, psq, mean_er2, resc);
}

void didual(korx::Context& ctx, Qzmain& q, int mode, DifferencePass& d) {
    // Any mode other than start or reflection ends the pass. The three kinds of call must share
    // the same d.
    if (mode == PASS_START) {
        start_pass(ctx, q, d);
    } else if (mode == PASS_REFLECTION) {
        one_reflection(ctx, q, d);
    } else {
        end_pass(ctx, q, d);
    }
}

}  // namespace qzmain
