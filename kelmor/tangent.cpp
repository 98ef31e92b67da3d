// Tangent refinement of KELMOR and the result file BINDIF.
#include "kelmor/tangent.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmor/input.hpp"
#include "kelmor/local_centre.hpp"
#include "kelmor/starting_set.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"

namespace kelmor {
namespace {

// write_result divides by this factor and then multiplies by it again, so both directions must
// keep the same value for a phase to return unchanged when its components are not rescaled.
constexpr double DEG_PER_RAD_TAN = 57.29;      // tangent phases and the local-centre result
constexpr double RAD_PER_DEG = 0.017453292519943295;
// Tested in gener before a contribution is added, so a sum may pass the limit by one contribution;
// after that the cosine, sine and weight sums of the record stop growing together and keep their
// common scale.
constexpr int WEIGHT_SUM_LIMIT = 32000;
constexpr int PRINT_SHIFTS_MAX = 100;
constexpr int PRINT_RESULT_MAX = 300;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

double cosd(double d) { return std::cos(d * RAD_PER_DEG); }
// The remainder of a negative number is negative in C++, hence the second addition: -30 gives -30
// + 360 = 330. The result lies in 0 to 359.
int mod360(int p) { return ((p % 360) + 360) % 360; }

void both(korx::Context& ctx, std::string_view format, const std::vector<korx::fmt::Value>& v = {}) {
    korx::write_fmt(ctx, lis1(ctx), format, v);
    korx::write_fmt(ctx, lis2(ctx), format, v);
}

bool local_centre_mode(const Difta0& t) { return t.c(cw::LOCCEN_KEY) == 2 || t.c(cw::LOCCEN_KEY) == 3; }

// Distance of a phase from 0 (and from 180 for key 2).
int centric_distance(int p, bool with_180) {
    // 200 degrees is 160 from 0, but with_180 brings it to 20; the result is at most 180 without
    // that option and at most 90 with it.
    p = mod360(p);
    int d = std::min(p, 360 - p);
    if (with_180) d = std::min(d, std::abs(180 - p));
    return d;
}

// Opens BINDOP again at its first item.
void rewind_bindop(korx::Context& ctx, Kelmor& s) {
    // Closed with Keep because the next cycle reads the same items again; qztan deletes the file
    // after the last cycle.
    korx::filclo(ctx, BINDOP_SLOT, korx::CloseKey::Keep);
    std::array<float, BINDOP_NIT> none{};
    korx::biniff(ctx, 1, BINDOP_SLOT, "BINDOP", none, s.bindop);
}

}  // namespace

// The limit shrinks as the old weight grows, down to the floor of 47, and a shift already smaller
// than the limit passes unchanged. With ipho 350, ph 90 and wold 1 the difference is 100, the
// limit 80 - 10 = 70, and the result 350 + 70 = 420, that is 60.
int limited_phase(int ipho, int ph, double wold) {
    const PhaseDifference pd = phdif(ph, ipho);
    const int limit = std::min(pd.dabs, std::max(static_cast<int>(80.0 - 10.0 * wold), 47));
    return mod360(ipho + (pd.d < 0 ? -limit : limit) + 360);
}

// A negative field 5 is tested first and hides the other marks. In write_result that field holds
// PHREST and p1 comes from field 4, which is so only after starts has run the last cycle.
std::string result_mark(int field5, double ws, int phase, int p1) {
    if (field5 < 0) return "C ";
    const bool unreliable = ws < 0.9;
    if (phdif(phase, p1).dabs > 89) return unreliable ? "*R" : "* ";
    return unreliable ? "R " : ". ";
}

// Squaring makes the sign of alpha irrelevant and keeps the weight between 0 and 1: alpha equal to
// e000r gives 0.762 squared, about 0.58.
double tangent_weight(double alpha, double e000r) {
    const double t = std::tanh(alpha / e000r);
    return t * t;
}

// Expects s.epw as update_record fills it, with e preset to e1, so a branch that leaves d at 0
// returns phase P1 with amplitude e1. PHREST of 100 or more leaves the phase free; below that it
// is the largest distance a general phase may keep from P1.
int epw(Kelmor& s) {
    Epwco& w = s.epw;
    const double e000r = s.t.r(cw::E000R);
    const PhaseDifference pd = phdif(w.ph, w.p1);
    int d = pd.d;
    const int dabs = pd.dabs;
    const bool general = w.it == 1;
    if (w.phrest >= 100) {
        if (!general) {
            // A special reflection may take just P1 or P1 + 180, so alpha is reduced to its
            // component along that axis before the weight is formed: 120 degrees away, alpha 2
            // counts as 1.
            w.alpha = std::abs(cosd(d) * w.alpha);
            w.wt = tangent_weight(w.alpha, e000r);
            d = 0;
            // The flip to P1 + 180, which takes the second amplitude e2, needs a tangent weight no
            // smaller than w1; otherwise the difference-structure phase P1 stands.
            if (w.wt >= w.w1 && w.alpha >= 0.01 && dabs >= 90) {
                d = 180;
                w.e = w.e2;
            }
        } else if (d != 0) {
            // A tangent weight below w1 moves the phase part of the way from P1: d 60 with wt 0.4
            // and w1 0.8 becomes 30.
            if (w.w1 >= 0.1 && w.wt < w.w1) d = static_cast<int>(d * w.wt / w.w1 + 0.5);
            // The amplitude runs smoothly between the two solutions: e1 at d 0, sqrt(e1 e2) at 90
            // and e2 at 180. With e1 1 and e2 4 a shift of 90 degrees gives c = 0 and e = sqrt(16)
            // / 2 = 2.
            const double c = cosd(d) * (w.e2 - w.e1);
            w.e = std::abs(c - std::sqrt(c * c + 4.0 * w.e1 * w.e2)) / 2.0;
        }
    } else if (!general) {
        // A special reflection with a restricted phase cannot reach P1 + 180, so it keeps P1 and
        // e1.
        d = 0;
    } else if (dabs >= w.phrest) {
        // The tangent phase lies outside the allowed range: it is set to the nearer boundary, and
        // alpha is reduced to its component in that direction before being weighed against w1. If
        // it is then too weak, the phase falls back to P1.
        d = (d < 0 ? -1 : 1) * std::abs(w.phrest);
        w.alpha = std::abs(cosd(dabs - w.phrest) * w.alpha);
        w.wt = tangent_weight(w.alpha, e000r);
        if (w.wt < w.w1 || w.alpha < 0.01) d = 0;
        else w.e = std::sqrt(w.e1 * w.e2);
    } else if (d != 0) {
        if (w.wt < w.w1) {
            d = 0;
        } else {
            // Inside the range e is the smaller root of x*x - c x + e1 e2 = 0: e1 1, e2 4 and d 30
            // give c = 4.33 and e = 1.34. The two roots meet at sqrt(e1 e2), the amplitude used at
            // the boundary; since d is a whole degree the radicand can fall just below zero there,
            // hence the max.
            const double c = cosd(d) * (w.e2 + w.e1);
            w.e = std::abs(c - std::sqrt(std::max(0.0, c * c - 4.0 * w.e1 * w.e2))) / 2.0;
        }
    }
    w.ph = mod360(w.p1 + d);
    return d;
}

// Takes each unordered pair of list entries once, with b2 running below b1, and adds the phase sum
// of the pair to the third reflection of the triplet. The sums are added to what fields 4 to 6
// hold, so starts must have cleared them after the previous pass.
void gener(Kelmor& s) {
    Difta0& t = s.t;
    const int first_entry = t.c(cw::LIST_BASE) + t.c(cw::LIST_LENGTH);
    const int last_entry = t.c(cw::LIST_LAST);
    const int len = t.record_length();
    const bool plain = t.c(cw::PACK_LATTICE) <= 1;
    std::vector<int> reached;
    for (int b1 = first_entry + LIST_ENTRY; b1 <= last_entry; b1 += LIST_ENTRY) {
        const int r1 = t.first_offset() + t[b1];
        // The three words before a list position hold the indices, and the word at the position is
        // the record offset counted from the first record.
        const Index h1{t[b1 - 3], t[b1 - 2], t[b1 - 1]};
        const long ew1 = std::abs(t.field(r1, fld::EW));
        const int phi1 = t.field(r1, fld::PHASE);
        symeq(s, h1, true);
        for (int b2 = first_entry; b2 < b1; b2 += LIST_ENTRY) {
            const int r2 = t.first_offset() + t[b2];
            const Index h2{t[b2 - 3], t[b2 - 2], t[b2 - 1]};
            const int phi2 = t.field(r2, fld::PHASE);
            const int j2 = t.field(r2, fld::PACKED);
            // Both factors are 100 E W, so EW 200 and 200 give 40000, which adds 40 to the weight
            // sum; the division by 1000 drops any remainder.
            const long long eww = static_cast<long long>(std::abs(t.field(r2, fld::EW))) * ew1;
            reached.clear();
            for (const Equivalent& e : s.klad) {
                const Index h3{h2[0] + e.h[0], h2[1] + e.h[1], h2[2] + e.h[2]};
                // This range test has to come before the packed sum is used: an index beyond its
                // maximum could otherwise carry over into the packed value of a different
                // reflection.
                if (std::abs(h3[0]) > t.mhkl(1) || std::abs(h3[1]) > t.mhkl(2) || std::abs(h3[2]) > t.mhkl(3)) continue;
                // Packed indices add like the indices themselves, which saves a call of inpack,
                // but this shortcut is taken only for PACK_LATTICE up to 1.
                const int p3 = plain ? j2 + e.packed : inpack(t, h3);
                if (p3 == 0 || std::abs(p3) > t.first_offset()) continue;
                const int v = t[std::abs(p3)];
                if (v == 0) continue;
                // The address word combines a record number, its remainder by ADDRESS_RECORD_UNIT,
                // with a symmetry code, its quotient plus 1; its sign joins that of p3 in sigma.
                const int r3 = (std::abs(v) % ADDRESS_RECORD_UNIT - 1) * len + t.first_offset();
                const int code = std::abs(v) / ADDRESS_RECORD_UNIT + 1;
                // Different equivalents of h1 may lead to the same third record; it is counted
                // once for a pair, by the first equivalent that reaches it, and the two
                // contributors themselves are excluded.
                if (r3 == r1 || r3 == r2 || std::find(reached.begin(), reached.end(), r3) != reached.end()) continue;
                reached.push_back(r3);
                const int sigma = (v > 0 ? 1 : -1) * (p3 > 0 ? 1 : -1);
                // First the phase of h1 is carried over to its equivalent; the next step brings
                // the sum back to the stored form of the third reflection, by sigma for the sign
                // and the translation term of its own code.
                const int phie = e.friedel * (phi1 + s.sc.trans_of(e.code));
                int phi3 = mod360(sigma * (phi2 + phie) - s.sc.trans_of(code));
                // The sine lookup is thus called with arguments from 1 to 450, the upper end
                // coming from phi3 + 90 for the cosine.
                if (phi3 < 1) phi3 += 360;
                if (t.field(r3, fld::WEIGHT_SUM) > WEIGHT_SUM_LIMIT) continue;
                t.set_field(r3, fld::COS_SUM, t.field(r3, fld::COS_SUM) + s.sc.sin_deg(phi3 + 90) * eww / 1000000);
                t.set_field(r3, fld::SIN_SUM, t.field(r3, fld::SIN_SUM) + s.sc.sin_deg(phi3) * eww / 1000000);
                t.set_field(r3, fld::WEIGHT_SUM, t.field(r3, fld::WEIGHT_SUM) + eww / 1000);
            }
        }
    }
}

namespace {

// Taken from the record before starts overwrites it; wold is recovered as EW / E, so E100 200 with
// EW 60 gives 0.3.
struct OldValues {
    double eold = 0.0, wold = 0.0;
    int ipho = 0;
};

// The general reflection's tangent phase limited and, in the local-centre mode, drawn
// towards the centric values.
void general_update(Kelmor& s, const OldValues& o, CycleStats& st) {
    Difta0& t = s.t;
    Epwco& w = s.epw;
    const bool local = local_centre_mode(t);
    // The product is below 1 when old and new phase lie on opposite sides of 180, or one of them
    // is 180. More than 30 degrees from 0 and 180 the new phase is left as it is, without the
    // later steps; nearer, it is set to 0 or 180.
    if (local && (180 - o.ipho) * (180 - w.ph) < 1) {
        if (std::min({std::abs(180 - w.ph), w.ph, 360 - w.ph}) > 30) return;
        w.ph = (w.ph + 90) / 180 * 180 % 360;
        // 358 instead of 0 keeps the phase on the side of the old one, since the averages below
        // assume both on the same side of 180.
        if (w.ph == 0 && o.ipho > 180) w.ph = 358;
    }
    if (t.r(cw::PSQ) < 0.2) w.ph = limited_phase(o.ipho, w.ph, o.wold);
    if (!local) return;
    const bool with_180 = t.c(cw::LOCCEN_KEY) == 2;
    const int iis = centric_distance(w.ph, with_180);
    const int iia = centric_distance(o.ipho, with_180);
    st.sum_iis += iis;
    st.sum_iia += iia;
    ++st.n_local;
    // From here a new phase that has come closer to the centric values than the old one is moved
    // away from them again, so that the phases do not collapse onto a centre.
    if (iis < iia && iis <= 44) {
        // Integer division yields the middle of the quadrant that holds the mean of the two
        // phases: old 120 and new 170 sum to 290, giving 1 x 90 + 45 = 135.
        if (static_cast<double>(st.sum_iis) / st.n_local <= 34.0) w.ph = (o.ipho + w.ph) / 180 * 90 + 45;
        if (iia <= 45) {
            // An old phase within 20 degrees is moved 15 degrees outward, 10 to 25 and 170 to 155;
            // this replaces the quadrant value just set. From 20 to 45 the old phase is averaged
            // with the current one.
            if (iia < 20) w.ph = (o.ipho % 180 < 91) ? o.ipho + 15 : o.ipho - 15;
            else w.ph = (w.ph + o.ipho) / 2;
            w.ph = mod360(w.ph);
        }
    }
}

// Steps 2.1 to 2.4: the new phase, amplitude and weight of one record; returns IDABS.
int update_record(Kelmor& s, int k, const std::array<float, BINDOP_NIT>& item, const OldValues& o, CycleStats& st) {
    Difta0& t = s.t;
    Epwco& w = s.epw;
    // s.epw is shared by all records, so it is reset here; otherwise alpha and weight of the
    // previous record would remain when this one returns early.
    w = Epwco{};
    w.p1 = korx::kerf2i(item[5]);
    w.ph = w.p1;
    w.phrest = korx::kerf2i(item[8]);
    w.it = korx::kerf2i(item[7]);
    w.w1 = item[6];
    w.e1 = item[3];
    w.e2 = item[4];
    w.e = w.e1;
    const int f4 = t.field(k, 4), f5 = t.field(k, 5), f6 = t.field(k, 6);
    // No triplet reached this record, so its old amplitude, weight and phase are kept, and it adds
    // nothing to the consistency sums.
    if (f4 == 0 && f5 == 0 && f6 == 0) {
        w.e = o.eold;
        w.wt = o.wold;
        w.ph = o.ipho;
        return 0;
    }
    // The factor eold / 10 completes the triple product: one triplet of three reflections with E 2
    // and W 1 has weight sum 40, and 2 / 10 x 40 = 8 = 2 x 2 x 2.
    const double a = o.eold / 10.0 * f4, b = o.eold / 10.0 * f5, f = o.eold / 10.0 * f6;
    w.alpha = std::hypot(a, b);
    st.xnum += w.alpha;
    st.xden += f;
    w.wt = tangent_weight(w.alpha, t.r(cw::E000R));
    // Below these limits the tangent phase carries no information, and the preset P1 and e1
    // remain.
    if (w.alpha >= 0.01 && w.wt >= 0.01) {
        int ph = korx::kerf2i(std::atan2(b, a) * DEG_PER_RAD_TAN);
        if (ph < 0) ph += 360;
        w.ph = mod360(ph);
        if (w.it <= 1 && o.wold >= 0.1) general_update(s, o, st);
        epw(s);
    }
    // An old weight below 0.1 means the old phase was hardly determined, so its change is reported
    // as 0 and does not enter the shift statistics.
    return o.wold < 0.1 ? 0 : phdif(w.ph, o.ipho).dabs;
}

void print_shift(korx::Context& ctx, Kelmor& s, const Index& h, const OldValues& o) {
    const Epwco& w = s.epw;
    // The format fills exactly 38 columns, matching the width given here and the (3A38) message
    // set in starts; change them together.
    linprx(ctx, s, 0,
           korx::fmt::line("(1X, 3I3, 2F5.2, 2(I4,'.'), F6.3, 2X)",
                           {long{h[0]}, long{h[1]}, long{h[2]}, o.eold, w.e, long{o.ipho}, long{w.ph}, w.wt}),
           38, 3);
}

void cycle_report(korx::Context& ctx, Kelmor& s, int icyc, CycleStats& st) {
    Difta0& t = s.t;
    const int jcyc = icyc - 1;
    // The sum of shifts becomes the mean shift in place, so the CycleStats that starts returns
    // holds the mean.
    if (st.ngen > 0) st.nshift = std::lround(static_cast<double>(st.nshift) / st.ngen);
    if (t.c(cw::CENTRIC) == 1) {
        korx::write_fmt(ctx, lis2(ctx), "(' Statistics for cycle ',I3,':',/,I5,' general reflections gave average phase shift of ',I4,' degrees',/,I5,' special reflections out of',' a total of',I5,'  shifted by 180 degrees')",
                        {long{jcyc}, long{st.ngen}, st.nshift, long{st.nflip}, long{st.nspec}});
    } else {
        korx::write_fmt(ctx, lis2(ctx), "(' Statistics for cycle ',I3,':',/,I5,' reflections out of a total of',I5,'  gave a phase shift of 180 degrees')",
                        {long{jcyc}, long{st.nflip}, long{st.nspec}});
    }
    if (st.xden >= 0.00001) {
        korx::write_fmt(ctx, lis1(ctx), "(' Cycle', I3, ': Sigma2 - consistency  ',                     F6.3)",
                        {long{jcyc}, st.xnum / st.xden});
        korx::write_fmt(ctx, lis2(ctx), "(' Sigma2 - consistency: ', F6.3)", {st.xnum / st.xden});
    }
    if (local_centre_mode(t) && st.n_local > 0) {
        korx::write_fmt(ctx, lis2(ctx), "('0Average deviation from 0 degrees (or 180 degrees)',/,' for phases used in the last cycle: ',I3,' degrees ',/,' for new phases (before resetting): ',I3,' degrees ')",
                        {std::lround(static_cast<double>(st.sum_iia) / st.n_local),
                         std::lround(static_cast<double>(st.sum_iis) / st.n_local)});
    }
    korx::ketime(ctx, lis2(ctx));
    // After the last cycle no further pass uses the list, so its size is not reported. NCYCLES has
    // already been raised by one in qztan.
    if (icyc < t.c(cw::NCYCLES)) {
        const int entries = (t.c(cw::LIST_LAST) - t.c(cw::LIST_BASE)) / LIST_ENTRY;
        korx::write_fmt(ctx, lis2(ctx), "('0There are',I5,' reflections in the basic set',' for cycle',I3)",
                        {long{entries}, long{jcyc + 1}});
    }
}

}  // namespace

// Reads BINDOP in step with the records, item r belonging to record r, and turns the sums left by
// gener into new phases. The old list is discarded at the start and rebuilt on the way, so gener
// must have finished with it.
CycleStats starts(korx::Context& ctx, Kelmor& s, int icyc) {
    Difta0& t = s.t;
    CycleStats st;
    rewind_bindop(ctx, s);
    t.c(cw::LIST_LAST) = t.c(cw::LIST_BASE);
    const bool print = ctx.systa(korx::PRINT) == 1;
    int printed = 0;
    if (print) {
        korx::write_fmt(ctx, lis2(ctx), "(/,'0In cycle ',I2,' the following reflections had',' shifts of more than 45 degress',' (max. 100 refl. printed):',/,'0',3('  H  K  L Eold Enew Pold Pnew  Wnew   '),/)",
                        {long{icyc - 1}});
        korx::set_message(ctx, "(3A38)");
        linprx(ctx, s, lis2(ctx), "", 38, 3);
    }
    bool full = false;
    const bool last = icyc >= t.c(cw::NCYCLES);
    for (int r = 1; r <= t.record_count(); ++r) {
        std::array<float, BINDOP_NIT> item{};
        korx::biniff(ctx, 0, BINDOP_SLOT, "BINDOP", item, s.bindop);
        if (s.bindop.ipos < 0) break;
        const int k = t.offset_of(r);
        OldValues o;
        o.eold = t.field(k, fld::E100) / 100.0;
        const double ewold = std::abs(t.field(k, fld::EW)) / 100.0;
        o.wold = o.eold > 0.0 ? ewold / o.eold : 0.0;
        o.ipho = t.field(k, fld::PHASE);
        const int idabs = update_record(s, k, item, o, st);
        const Epwco& w = s.epw;
        if (w.it > 1) {
            ++st.nspec;
            if (idabs > 90) ++st.nflip;
            // The E**2 sums go to word 54 + icyc for special and 47 + icyc for general
            // reflections; qztan turns them into averages after the call.
            t.r(54 + icyc) += w.e * w.e;
        } else {
            ++st.ngen;
            st.nshift += idabs;
            t.r(47 + icyc) += w.e * w.e;
        }
        const Index h = unpak(t, t.field(k, fld::PACKED));
        if (idabs > 44 && print && printed < PRINT_SHIFTS_MAX) {
            ++printed;
            print_shift(ctx, s, h, o);
        }
        // Taking the larger weight keeps a reflection from counting less than its
        // difference-structure weight w1, even when the tangent result is poor.
        t.set_field(k, fld::EW, korx::kerf2i(100.0 * w.e * std::max(w.w1, w.wt)));
        t.set_field(k, fld::PHASE, w.ph);
        // The sums are cleared for the next pass of gener, but in the last cycle fields 4 and 5
        // carry P1 and PHREST to write_result, since BINDOP is deleted before the results are
        // written.
        t.set_field(k, fld::COS_SUM, last ? w.p1 : 0);
        t.set_field(k, fld::SIN_SUM, last ? w.phrest : 0);
        t.set_field(k, fld::WEIGHT_SUM, 0);
        t.set_field(k, fld::E100, korx::kerf2i(100.0 * w.e));
        // Reflections reaching the E limit of the coming cycle enter its list. The first failure
        // of iitab4 ends the filling, and later reflections are left out whatever their E.
        if (!full && 26 + icyc <= CONTROL_WORDS && w.e >= t.r(26 + icyc)) full = !iitab4(t, h, k);
    }
    if (print) linprx(ctx, s, -1, "", 0, 0);
    if (full) {
        korx::write_fmt(ctx, lis1(ctx), "(' **** WARNING: the basic set for cycle',I2,' is not complete; table ITAB is too small')",
                        {long{icyc}});
    }
    t.c(cw::START_SET) = (t.c(cw::LIST_LAST) - t.c(cw::LIST_BASE)) / LIST_ENTRY;
    cycle_report(ctx, s, icyc, st);
    return st;
}

namespace {

// Steps 4 to 10 of qztan: one BINDIF item per record.
struct ResultCounts {
    int written = 0;
    long deviation = 0;
};

void write_result(korx::Context& ctx, Kelmor& s, ResultCounts& rc) {
    Difta0& t = s.t;
    const bool print = ctx.systa(korx::PRINT) == 1;
    const korx::Vec3 c{t.r(cw::LOCCEN), t.r(cw::LOCCEN + 1), t.r(cw::LOCCEN + 2)};
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const Index h = unpak(t, t.field(k, fld::PACKED));
        double e = t.field(k, fld::E100) / 100.0;
        // The weight is capped at 1, because rounding of E100 and EW to integers can push the
        // quotient above it; a zero amplitude gives weight 0 instead of a division by zero.
        const double ws = e > 0.0 ? std::min(std::abs(t.field(k, fld::EW) * 0.01 / e), 1.0) : 0.0;
        double phase = t.field(k, fld::PHASE);
        if (t.c(cw::SYMBOL_MODE) == 1) {
            // Doubles the sine component and recombines: E 1 at 45 degrees has components 0.71 and
            // 1.41, giving E 1.58 at 63 degrees.
            const double a = e * std::cos(phase / DEG_PER_RAD_TAN), b = 2.0 * e * std::sin(phase / DEG_PER_RAD_TAN);
            e = std::hypot(a, b);
            phase = std::atan2(b, a) * DEG_PER_RAD_TAN;
            if (phase < 0.0) phase += 360.0;
        }
        if (t.c(cw::ORIGIN_SHIFT) == 2) {
            double unused1 = 0.0, unused2 = 0.0;
            orshif({double(h[0]), double(h[1]), double(h[2])}, c, unused1, unused2, phase, 2);
        }
        // The mark uses the phase of the record, not the rescaled or shifted one, because P1
        // refers to the same origin as the record.
        const std::string mark =
            result_mark(t.field(k, fld::SIN_SUM), ws, t.field(k, fld::PHASE), t.field(k, fld::COS_SUM));
        const int ips = static_cast<int>(phase);
        rc.deviation += std::min(std::abs(std::abs(ips) - 180), std::abs(ips));
        const korx::Hkl hr{double(h[0]), double(h[1]), double(h[2])};
        const std::array<float, BINDIF_NIT> item{static_cast<float>(korx::hklc1(hr).value()), static_cast<float>(e),
                                                 static_cast<float>(phase), static_cast<float>(ws)};
        korx::binoff(ctx, 0, BINDIF_SLOT, "BINDIF", item, BINDIF_NIT, s.bindif);
        if (print && rc.written < PRINT_RESULT_MAX) {
            linprx(ctx, s, 0,
                   korx::fmt::line("(1X, 3I3, F5.2, I4, A2, F4.2)",
                                   {long{h[0]}, long{h[1]}, long{h[2]}, e, long{ips}, mark, ws}),
                   25, 5);
        }
        ++rc.written;
    }
}

// Weighted by the numbers of reflections, so an empty class has no influence: averages 1.0 for 30
// and 2.0 for 10 reflections give 1.25. Two empty classes give 0.
double mean(double g, double sp, int ngn, int nsp) {
    return ngn + nsp > 0 ? (g * ngn + sp * nsp) / (ngn + nsp) : 0.0;
}

// Step 11: the table of average E**2.
void e2_table(korx::Context& ctx, const Kelmor& s, int ncycles) {
    const Difta0& t = s.t;
    const int ngn = t.c(cw::NGN), nsp = t.c(cw::NSP);
    const bool symbols = t.c(cw::SYMBOL_MODE) > 0;
    if (t.c(cw::CENTRIC) == 1) {
        std::vector<korx::fmt::Value> v{long{ngn}, long{nsp}, t.r(cw::E2_GENERAL), t.r(cw::E2_SPECIAL), 1L,
                                        t.r(cw::E1SQ_GENERAL), t.r(cw::E1SQ_SPECIAL)};
        for (int i = 2; i <= ncycles; ++i) {
            v.insert(v.end(), {long{i}, t.r(47 + i), t.r(54 + i)});
        }
        both(ctx, "(' Values for average E**2 for',I5,' general refl. and',I4,' special refl.:',/,' a priori expectation values   ',F7.3,19X,F5.3,/,(' calculated before cycle',I5,6X,F13.3,12X,F12.3))", v);
        // ncycles is the number of cycles before qztan raised NCYCLES, so 48 + ncycles is the word
        // 47 + icyc of the last pass, icyc = ncycles + 1.
        both(ctx, "(' calculated after  cycle',I5,6X,F13.3,12X,F12.3)",
             {long{ncycles}, t.r(48 + ncycles), t.r(55 + ncycles)});
        return;
    }
    const double prior = mean(t.r(cw::E2_GENERAL), t.r(cw::E2_SPECIAL), ngn, nsp);
    const double start = mean(t.r(cw::E1SQ_GENERAL), t.r(cw::E1SQ_SPECIAL), ngn, nsp);
    std::vector<korx::fmt::Value> v{prior};
    if (symbols) {
        v.insert(v.end(), {start, mean(t.r(54), t.r(61), ngn, nsp)});
    } else {
        v.insert(v.end(), {1L, start});
    }
    for (int i = 2; i <= ncycles; ++i) v.insert(v.end(), {long{i}, mean(t.r(47 + i), t.r(54 + i), ngn, nsp)});
    if (symbols) {
        both(ctx, "(' Values for average E**2',/,' a priori expectation values   ',F7.3,/,' calculated at start    ',11X,F13.3,/,' calculated after symbols',10X,F13.3,/,(' calculated before cycle',I5,6X,F13.3))", v);
    } else {
        both(ctx, "(' Values for average E**2',/,' a priori expectation values   ',F7.3,/,(' calculated before cycle',I5,6X,F13.3))", v);
    }
    both(ctx, "(' calculated after  cycle',I5,6X,F13.3)",
         {long{ncycles}, mean(t.r(48 + ncycles), t.r(55 + ncycles), ngn, nsp)});
}

}  // namespace

void qztan(korx::Context& ctx, Kelmor& s) {
    Difta0& t = s.t;
    both(ctx, "(/' Tangent refinement:')");
    const int n = t.c(cw::NCYCLES);
    // icyc starts at 2 for cycle 1, so the count is raised to match; starts recognises the last
    // cycle by comparing the two.
    t.c(cw::NCYCLES) = n + 1;
    // At least 1, so that a class without reflections does not cause a division by zero.
    const double ngn = std::max(t.c(cw::NGN), 1), nsp = std::max(t.c(cw::NSP), 1);
    for (int icyc = 2; icyc <= n + 1; ++icyc) {
        // The order is fixed: gener forms the sums from the current list and phases, then starts
        // consumes the sums and replaces both.
        gener(s);
        starts(ctx, s, icyc);
        t.r(47 + icyc) = (t.r(47 + icyc) + t.r(cw::E2ACLE)) / ngn;
        t.r(54 + icyc) = (t.r(54 + icyc) + t.r(cw::E2CLE)) / nsp;
    }
    korx::filclo(ctx, BINDOP_SLOT, korx::CloseKey::Delete);
    s.bindif.h(5) = 0.0f;
    korx::binoff(ctx, 5, BINDIF_SLOT, "BINDIF", {}, BINDIF_NIT, s.bindif);
    if (t.c(cw::ORIGIN_SHIFT) == 1) {
        // The reversed vector moves the origin back. Key 2 must be set before write_result, which
        // applies the shift to the output phases only for that value.
        for (int i = 0; i < 3; ++i) t.r(cw::LOCCEN + i) = -t.r(cw::LOCCEN + i);
        t.c(cw::ORIGIN_SHIFT) = 2;
        pseudo(s, {t.r(cw::LOCCEN), t.r(cw::LOCCEN + 1), t.r(cw::LOCCEN + 2)});
    }
    const bool print = ctx.systa(korx::PRINT) == 1;
    if (print) {
        korx::write_fmt(ctx, lis2(ctx), "(/,' The following table gives the final result of the',' program KELMOR.',/,' The reflections are marked (max. 300 refl. printed):',/,'  *  =  refl. with total phase shift of 90 degrees or more',/,'  R  =  refl. with WS.lt.0.9 (unreliable)',/,' ',5('  H  K  L  EL   PL   WL  '),/)");
        korx::set_message(ctx, "(5A25)");
        linprx(ctx, s, lis2(ctx), "", 25, 5);
    }
    ResultCounts rc;
    write_result(ctx, s, rc);
    korx::binoff(ctx, -1, BINDIF_SLOT, "BINDIF", {}, BINDIF_NIT, s.bindif);
    korx::filclo(ctx, BINDIF_SLOT, korx::CloseKey::Keep);
    if (print) linprx(ctx, s, -1, "", 0, 0);
    korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections output to  file BINDIF:',I6)", {long{rc.written}});
    if (t.c(cw::CENTRIC) == 1 && rc.written > 0) {
        korx::write_fmt(ctx, lis2(ctx), "(/                            ' Average deviation from 0 degrees (or 180 degrees)' /          ' for phases used in KELMOR ', I3  , ' degrees ')",
                        {std::lround(static_cast<double>(rc.deviation) / rc.written)});
    }
    if (rc.written < s.bindua_items) {
        korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections skipped by KELMOR:     ',I6)",
                        {long{s.bindua_items - rc.written}});
    }
    if (t.c(cw::ORIGIN_SHIFT) == 2) both(ctx, "(' ***** Origin shifted back *****')");
    // Passes n rather than the raised control word, as the table adds the line after the last
    // cycle itself.
    e2_table(ctx, s, n);
}

}  // namespace kelmor
