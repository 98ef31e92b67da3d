// Symbolic phase generation and the secondary set.
#include "kelmor/symbolic_phases.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kelmor/letter_codes.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/valdis.hpp"

namespace kelmor {

namespace {

constexpr double DEG_PER_RAD = 57.2958;
constexpr double COUNT_SCALE = 1.0e6;    // cosine and sine sums: w / 10^6
constexpr int WEIGHT_SCALE = 1000;       // weight sums: w / 10^3

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }

// Maps whole degrees into 1..360, so 0 and 360 both give 360 and -30 gives 330. cos1000 depends on
// this range: it asks the sine table for 450 minus the result, an argument between 90 and 449.
int mod360_1(int p) {
    p %= 360;
    if (p < 1) p += 360;
    return p;
}

// cos and sin of whole degrees from the table, x 1000.
int cos1000(const Sincos& sc, int p) { return sc.sin_deg(450 - mod360_1(p)); }
int sin1000(const Sincos& sc, int p) { return sc.sin_deg(mod360_1(p)); }

// Adds one relation record to the store; false when the storage is exhausted.
bool new_record(Difta1& d1, int code, int& number) {
    // D1_LAST_RELATION holds the offset of the last record, which is its number times
    // RELATION_LENGTH. The limits are tested before anything is written, so a refusal leaves the
    // store as it was.
    const int last = d1.word(D1_LAST_RELATION);
    if (last / RELATION_LENGTH >= MAX_RELATIONS || last > MAX_CHAIN_OFFSET) return false;
    d1.word(D1_LAST_RELATION) = last + RELATION_LENGTH;
    number = d1.word(D1_LAST_RELATION) / RELATION_LENGTH;
    // Zeroing matters because accumulate adds to what is there and a zero REL_LINK ends a chain.
    for (int f = 1; f <= RELATION_LENGTH; ++f) d1.rel(number, f) = 0;
    d1.rel(number, REL_CODE) = static_cast<std::int16_t>(code);
    return true;
}

// Adds one weighted phase to the sums of record r. The table values carry a factor 1000, so
// dividing by 10^6 puts cosine and sine on the same scale as weight / 1000: w = 20000 at 60
// degrees adds 10 to REL_COS, 17 to REL_SIN and 20 to REL_WEIGHT. Each contribution is truncated
// separately, so a w below 1000 adds nothing to the weight.
void accumulate(Difta1& d1, const Sincos& sc, int r, int phi3, long w) {
    auto add = [&](int f, long v) { d1.rel(r, f) = clamp_halfword(d1.rel(r, f) + v); };
    add(REL_COS, static_cast<long>(cos1000(sc, phi3) * static_cast<double>(w) / COUNT_SCALE));
    add(REL_SIN, static_cast<long>(sin1000(sc, phi3) * static_cast<double>(w) / COUNT_SCALE));
    add(REL_WEIGHT, w / WEIGHT_SCALE);
}

// Adds an indication of code `code` and phase phi3 to the chain of the reflection at
// offset k3; false when the storage is exhausted.
bool add_indication(Kelmor& s, Symbolic& y, int k3, int code, int phi3, long w) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    // WEIGHT_SUM serves here as the number of the first record in the reflection's chain, with 0
    // for no chain yet. A chain holds one record per distinct code.
    int r = t.field(k3, fld::WEIGHT_SUM);
    if (r == 0) {
        int number = 0;
        if (!new_record(d1, code, number)) return false;
        t.set_field(k3, fld::WEIGHT_SUM, number);
        accumulate(d1, s.sc, number, phi3, w);
        return true;
    }
    for (;;) {
        if (d1.rel(r, REL_CODE) == code) {
            // A record marked LETTER_OWN has no sums, and adding to REL_COS would destroy the
            // marker. The indication is dropped but still counts as handled.
            if (d1.rel(r, REL_COS) != LETTER_OWN) accumulate(d1, s.sc, r, phi3, w);
            return true;
        }
        if (d1.rel(r, REL_LINK) == 0) break;
        r += d1.rel(r, REL_LINK);
    }
    int number = 0;
    if (!new_record(d1, code, number)) return false;
    // Links are differences of record numbers: appending record 12 after record 7 stores 5. At
    // this point r is the last record of the chain, and it is linked only once the new record
    // exists.
    d1.rel(r, REL_LINK) = static_cast<std::int16_t>(number - r);
    accumulate(d1, s.sc, number, phi3, w);
    return true;
}

// One entry of the reflection list, joined with the offset of the reflection record that holds its
// phase and weights.
struct ListEntry {
    int e = 0;         // entry offset
    Index h{};
    int k = 0;         // record offset
};

ListEntry entry_at(const Difta0& t, int e) { return {e, list_h(t, e), list_record(t, e)}; }

void storage_message(korx::Context& ctx, const Symbolic& y, const Index& h1, int position) {
    korx::write_fmt(ctx, lis2(ctx),
                    "('0There is not enough storage (subr. GENERC):',/,' Number of relations (',I5,') .GE. "
                    "max. number of',' relations (',I5,')')",
                    {L(y.d1.word(D1_LAST_RELATION) / RELATION_LENGTH), L(MAX_RELATIONS)});
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Generation is stopped at reflection : ',          3I4, '   (=', I4, '. refl. in secondary set)')",
                    {L(h1[0]), L(h1[1]), L(h1[2]), L(position)});
}

// Relations of one pair (h1 with its equivalents, h2); false when the storage is full.
bool pair_relations(Kelmor& s, Symbolic& y, const std::vector<Equivalent>& klad, const ListEntry& b1,
                    const ListEntry& b2, int code_direct, int code_opposite) {
    Difta0& t = s.t;
    // Gives -1 when the CENTRIC word is 1 and +1 when it is 2. It is the factor handed to
    // scale_code wherever a phase changes sign.
    const int c = 2 * t.c(cw::CENTRIC) - 3;
    // accept stores EW as a negative number, so the product for two accepted reflections is
    // positive again.
    const long w = static_cast<long>(t.field(b1.k, fld::EW)) * t.field(b2.k, fld::EW);
    const int phi1 = t.field(b1.k, fld::PHASE);
    const int phi2 = t.field(b2.k, fld::PHASE);
    // Different equivalents can lead to the same third reflection. The set is shared by both
    // passes, so one pair gives a reflection at most one indication, and the direct pass has
    // precedence.
    std::set<int> met;
    for (int pass = 0; pass < 2; ++pass) {
        const int code = pass == 0 ? code_direct : code_opposite;
        // A code of 0 means there is no usable symbol combination for this pass.
        if (code == 0) continue;
        for (const Equivalent& e : klad) {
            if ((e.friedel > 0) != (pass == 0)) continue;
            const Index h3{b2.h[0] + e.h[0], b2.h[1] + e.h[1], b2.h[2] + e.h[2]};
            const auto f = find_reflection(t, h3);
            // The insertion has to stay last: it is reached only for a reflection that was found
            // and is neither member of the pair.
            if (!f || f->offset == b1.k || f->offset == b2.k || !met.insert(f->offset).second) continue;
            const int phase_e = e.friedel * (phi1 + s.sc.trans_of(e.code));
            // Adds the two phases, then carries the sum from h3 to the stored reflection,
            // reversing the sign when sigma is -1. With phases 40 and 350 and no translation
            // terms, sigma = 1 gives 390, reduced to 30, and sigma = -1 gives -390, reduced to
            // 330.
            const int phi3 = mod360_1((phi2 + phase_e) * f->sigma - s.sc.trans_of(f->code));
            // The symbols must change sign together with the phase, otherwise code and numeric
            // part would describe different reflections.
            const int code3 = f->sigma < 0 ? scale_code(code, c) : code;
            if (!add_indication(s, y, f->offset, code3, phi3, w)) return false;
        }
    }
    return true;
}

}  // namespace

int icent_of(const Difta0& t) { return t.c(cw::CENTRIC); }

// Code at the head of the chain, or 0 without a chain. After rear the head is the record with the
// best alps value, unless the reflection carries its own letter, whose record stays in front.
int first_code(const Kelmor& s, const Symbolic& y, int k) {
    const int r = s.t.field(k, fld::WEIGHT_SUM);
    return r > 0 ? y.d1.rel(r, REL_CODE) : 0;
}

// Gives reflection k a record for its own letter and makes it the head of the chain. The marker in
// REL_COS makes add_indication leave the record alone and makes rear and rear2 step over it.
// Records the field pointed to before are no longer reachable from k, so this belongs before
// indications are collected.
void open_letter_record(Kelmor& s, Symbolic& y, int k, int letter) {
    Difta1& d1 = y.d1;
    d1.word(D1_LAST_RELATION) += RELATION_LENGTH;
    const int r = d1.word(D1_LAST_RELATION) / RELATION_LENGTH;
    d1.rel(r, REL_COS) = LETTER_OWN;
    d1.rel(r, REL_SIN) = 0;
    d1.rel(r, REL_WEIGHT) = 0;
    d1.rel(r, REL_LINK) = 0;
    d1.rel(r, REL_CODE) = static_cast<std::int16_t>(letter);
    s.t.set_field(k, fld::WEIGHT_SUM, r);
}

// Pairs each list entry from D1_ROUND_START onward with every entry before it, so a pair occurs
// once and pairs of earlier rounds are not repeated. taccep sets that start. The indications land
// in the chains as raw sums, which rear turns into reliabilities and phases.
void generc(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    const int c = 2 * t.c(cw::CENTRIC) - 3;
    const int icent = icent_of(t);
    const int step = t.c(cw::LIST_LENGTH);
    const int numeric_end = d1.word(D1_FIRST_LETTER);
    int position = 0;
    for (int e1 = d1.word(D1_ROUND_START); e1 <= t.c(cw::LIST_LAST); e1 += step, ++position) {
        const ListEntry b1 = entry_at(t, e1);
        const int s1 = first_code(s, y, b1.k);
        const int s1neg = scale_code(s1, c);
        symeq(s, b1.h, true);
        // The copy keeps the equivalents of h1 fixed for the whole inner loop, independent of
        // later use of s.klad.
        const std::vector<Equivalent> klad = s.klad;   // h1 R and the Friedel opposites
        for (int e2 = list_first(t); e2 < e1; e2 += step) {
            const ListEntry b2 = entry_at(t, e2);
            int sd = s1, so = s1neg;
            // Entries before D1_FIRST_LETTER have purely numeric phases, so the result carries the
            // code of h1 alone. From there on both codes are combined, once for h1 and once for
            // its Friedel opposite.
            if (e2 >= numeric_end) {
                const int s2 = first_code(s, y, b2.k);
                sd = add_codes(s1, s2, icent);
                so = add_codes(s1neg, s2, icent);
            }
            if (sd == 0 && so == 0) continue;
            if (!pair_relations(s, y, klad, b1, b2, sd, so)) {
                storage_message(ctx, y, b1.h, position);
                // The break leaves only the inner loop; moving e1 past LIST_LAST ends the outer
                // one too. Relations stored so far are kept and counted below.
                e1 = t.c(cw::LIST_LAST) + step;  // generation ends here
                break;
            }
        }
    }
    const std::string fmt = "(' Total number of phases with symbols:',I21)";
    // Counts relation records, so a reflection with indications under two codes contributes two.
    const std::vector<korx::fmt::Value> items{L(d1.word(D1_LAST_RELATION) / RELATION_LENGTH)};
    korx::write_fmt(ctx, lis1(ctx), fmt, items);
    korx::write_fmt(ctx, lis2(ctx), fmt, items);
}

// Figure of merit for the record at offset i, meaningful once resultant has put the reliability in
// REL_COS. It rewards consistency as well as size: reliability 30 with weight 40 gives 15, 20 with
// 40 gives 0, and anything positive below half the weight gives a negative value.
double alps(const Difta1& d1, int i) {
    const double a = d1.hw(i + REL_COS);
    const double w = d1.hw(i + REL_WEIGHT);
    if (w == 0.0) return 0.0;
    return (2.0 * a / w - 1.0) * a * d1.alps_scale();
}

// Steps along a chain by offset. At the last record the link is 0 and next equals i, so a caller
// must stop on the returned link; testing next would repeat the same record.
int iitab5(const Difta1& d1, int i, int& next) {
    const int link = d1.hw(i + REL_LINK);
    next = link * RELATION_LENGTH + i;
    return link;
}

namespace {

// One record of a chain to reliability, phase and E1 x weight.
void resultant(Difta1& d1, int r, double e1) {
    const double cs = d1.rel(r, REL_COS);
    const double sn = d1.rel(r, REL_SIN);
    const double length = std::sqrt(cs * cs + sn * sn);
    const double alpha = e1 * length;
    const int ew = static_cast<int>(e1 * d1.rel(r, REL_WEIGHT) + 0.5);
    // For a vanishing resultant the cosine is taken as 1, so two zero sums give phase 0.
    double phase = std::atan2(sn, alpha < 0.001 ? 1.0 : cs) * DEG_PER_RAD;
    if (phase < 0.0) phase += 360.0;
    // The reliability is capped by the rounded E1 x weight, the value reached when the indications
    // agree fully.
    d1.rel(r, REL_COS) = clamp_halfword(std::min(static_cast<long>(alpha) + 1, long{ew}));
    // A weight of at least 1 keeps alps from taking its zero-weight exit.
    d1.rel(r, REL_WEIGHT) = clamp_halfword(std::max(ew, 1));
    d1.rel(r, REL_SIN) = static_cast<std::int16_t>(static_cast<int>(phase + 0.5));
}

// Swaps contents but not REL_LINK. Links are relative to a record's position, so moving them would
// break the chain.
void swap_front(Difta1& d1, int first, int best) {
    for (int f : {REL_COS, REL_SIN, REL_WEIGHT, REL_CODE}) std::swap(d1.rel(first, f), d1.rel(best, f));
}

}  // namespace

// Converts the sums of every chain and brings the strongest record to the front, where first_code
// and qualifying read it. Run it after generc; rear2 undoes the conversion before more indications
// are added.
void rear(Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    d1.alps_scale() = 1.0;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const int first = t.field(k, fld::WEIGHT_SUM);
        if (first <= 0) continue;
        const double e1 = std::abs(t.field(k, fld::E100)) / 100.0;
        const bool letter = d1.rel(first, REL_COS) == LETTER_OWN;
        // A letter's own record holds a marker and not sums, so work starts at its successor, or
        // not at all if there is none.
        int rec = letter ? (d1.rel(first, REL_LINK) == 0 ? 0 : first + d1.rel(first, REL_LINK)) : first;
        int best = 0;
        // Starting from 0 means only a positive alps value can displace the head; if no record has
        // one, the order stays.
        double best_value = 0.0;
        while (rec > 0) {
            resultant(d1, rec, e1);
            const double value = alps(d1, RELATION_LENGTH * rec);
            if (value > best_value) {
                best_value = value;
                best = rec;
            }
            rec = d1.rel(rec, REL_LINK) == 0 ? 0 : rec + d1.rel(rec, REL_LINK);
        }
        if (!letter && best > 0 && best != first) swap_front(d1, first, best);
    }
}

// Turns reliability, phase and E1 x weight back into sums, so that add_indication can continue on
// the same records. With reliability 76, phase 53, weight 90 and E1 = 1.5 the sums return to about
// 30, 40 and 60; truncation and the cap make the round trip approximate. The order that rear gave
// the chain remains.
void rear2(Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        int rec = t.field(k, fld::WEIGHT_SUM);
        if (rec <= 0) continue;
        // accept makes E100 negative, hence the absolute value. The factor 1000 cancels the scale
        // of the sine table.
        const double e = 1000.0 * std::abs(t.field(k, fld::E100)) / 100.0;
        if (d1.rel(rec, REL_COS) == LETTER_OWN) rec = d1.rel(rec, REL_LINK) == 0 ? 0 : rec + d1.rel(rec, REL_LINK);
        for (; rec > 0; rec = d1.rel(rec, REL_LINK) == 0 ? 0 : rec + d1.rel(rec, REL_LINK)) {
            // Reliability and phase are both read before the next lines overwrite their fields.
            const double v = d1.rel(rec, REL_COS) / e;
            const int phase = d1.rel(rec, REL_SIN) == 0 ? 360 : d1.rel(rec, REL_SIN);
            d1.rel(rec, REL_COS) = clamp_halfword(static_cast<long>(cos1000(s.sc, phase) * v));
            d1.rel(rec, REL_SIN) = clamp_halfword(static_cast<long>(sin1000(s.sc, phase) * v));
            d1.rel(rec, REL_WEIGHT) = clamp_halfword(static_cast<long>(d1.rel(rec, REL_WEIGHT) / e * 1000.0));
        }
    }
}

// ---------------------------------------------------------------------------
// Secondary set
// ---------------------------------------------------------------------------

namespace {

// Snapshot of a candidate's head record. ae is the scaled product of alpha and E1 used for
// ranking; the copies stay valid while accept changes the reflection record.
struct Qualifier {
    int k = 0;
    double ae = 0.0;
    int alpha = 0;
    int phase = 0;
    int code = 0;
};

// Outside symbol mode 1 there is no restriction. In mode 1 a negative SIN_SUM rejects the
// reflection, apart from the three listed values.
bool local_centre_allows(const Difta0& t, int k) {
    if (t.c(cw::SYMBOL_MODE) != 1) return true;
    const int f5 = t.field(k, fld::SIN_SUM);
    return f5 >= 0 || f5 == -5 || f5 == -6 || f5 == -7;
}

// Collects the candidates in record order, not sorted by strength. It relies on rear having run,
// since it reads REL_COS as reliability and REL_SIN as phase.
std::vector<Qualifier> qualifying(const Kelmor& s, const Symbolic& y, double qeet) {
    const Difta0& t = s.t;
    const int q100 = static_cast<int>(100.0 * qeet);
    std::vector<Qualifier> out;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const int first = t.field(k, fld::WEIGHT_SUM);
        // A negative EW marks a reflection that accept has already taken.
        if (t.field(k, fld::EW) < 0 || first == 0 || t.field(k, fld::E100) >= E1_LIMIT_SECONDARY) continue;
        if (first < 0) continue;
        const int alpha = y.d1.rel(first, REL_COS);
        // Requires alpha / weight to reach qeet, written without a division. With qeet = 0.5 and
        // weight 90, alpha 76 passes (4500 against 7600) and alpha 40 fails (4500 against 4000).
        if (static_cast<long>(y.d1.rel(first, REL_WEIGHT)) * q100 > 100L * alpha) continue;
        if (!local_centre_allows(t, k)) continue;
        // ae is 0.2 x E1 x alpha / E000R: E100 = 150, alpha = 76 and E000R = 10 give 2.28.
        out.push_back({k, t.field(k, fld::E100) * alpha * 0.2 / t.r(cw::E000R) / 100.0, alpha,
                       y.d1.rel(first, REL_SIN), y.d1.rel(first, REL_CODE)});
    }
    return out;
}

// The value above which `keep` of the values lie (histogram 0.1 to 5.0, widened to
// the observed range when too many values fall outside it).
double threshold_above(const std::vector<Qualifier>& q, int keep) {
    korx::ValueHistogram h(100);
    double lo = 0.1, hi = 5.0;
    auto fill = [&](double vmin, double vmax) {
        double v = vmin;
        // The first argument selects the step: -1 starts the histogram, 0 enters a value, and a
        // positive count asks for the threshold. So keep must be positive.
        korx::valdis(-1, v, vmax, h);
        for (const Qualifier& x : q) {
            double a = x.ae;
            korx::valdis(0, a, 0.0, h);
        }
    };
    fill(lo, hi);
    if (h.ih.front() > keep || h.ih.back() > keep) {
        lo = h.vbot - 0.1;
        hi = h.vtop + 0.1;
        fill(lo, hi);
    }
    double v = 0.0;
    korx::valdis(keep, v, 0.0, h);
    return v;
}

// Letter numbers count from 1, with 0 for an empty place; signs are dropped because only usage
// matters to the callers.
std::array<int, 2> letters_of(int code) {
    const LetterPair p = decol2(code);
    return {std::abs(p[0]), std::abs(p[1])};
}

// True if the code uses a letter that choose has marked with -1. A code without letters is not
// excluded.
bool excluded(const std::array<int, MAX_LETTERS>& nlet, int code) {
    for (int l : letters_of(code))
        if (l > 0 && nlet.at(static_cast<std::size_t>(l - 1)) < 0) return true;
    return false;
}

std::string accepted_item(const Kelmor& s, int k, const Qualifier& q, double w) {
    const Index h = unpak(s.t, s.t.field(k, fld::PACKED));
    const LetterPair p = decol2(q.code);
    auto sign = [](int c) { return std::string(c < 0 ? "-" : " "); };
    auto name = [](int c) { return c == 0 ? std::string(" ") : std::string(1, KLADC[static_cast<std::size_t>(std::abs(c) - 1)]); };
    return korx::fmt::line("(1X,3I3,F5.2,1X,4A1,' +',I3,'.',F5.2,1X)",
                           {L(h[0]), L(h[1]), L(h[2]), std::abs(s.t.field(k, fld::E100)) / 100.0,
                            p[0] == 0 ? std::string(" ") : sign(p[0]), name(p[0]),
                            p[1] == 0 ? std::string(" ") : sign(p[1]), name(p[1]), L(q.phase), w});
}

// Enters the candidate in the list through iitab4. While D1_REDUCE is nonzero that is all, and its
// phase and weight fields stay unchanged.
void accept(Kelmor& s, Symbolic& y, const Qualifier& q, double w) {
    Difta0& t = s.t;
    const Index h = unpak(t, t.field(q.k, fld::PACKED));
    iitab4(t, h, q.k);
    if (y.d1.word(D1_REDUCE) != 0) return;
    // E1 must be read before the sign flip. EW becomes a rounded negative value, since the
    // conversion truncates toward zero: E1 = 1.5 and w = 0.8 give -120.5, stored as -120.
    const double e1 = t.field(q.k, fld::E100) / 100.0;
    t.set_field(q.k, fld::E100, -t.field(q.k, fld::E100));
    t.set_field(q.k, fld::EW, static_cast<long>(-100.0 * e1 * w - 0.5));
    t.set_field(q.k, fld::COS_SUM, static_cast<long>(1000.0 * w));
    t.set_field(q.k, fld::PHASE, q.phase);
}

// One choice of the secondary set with the consistency limit qeet; returns the number
// accepted.
int choose(korx::Context& ctx, Kelmor& s, Symbolic& y, std::array<int, MAX_LETTERS>& nlet, double qeet) {
    Difta0& t = s.t;
    const int maxacc = t.c(cw::MAX_ACCEPTED);
    const std::vector<Qualifier> q = qualifying(s, y, qeet);
    // Ten more than the maximum are let through, as a reserve for candidates lost with excluded
    // letters.
    const double aemin = q.empty() ? 0.0 : threshold_above(q, maxacc + 10);
    const int nletters = y.d1.word(D1_LETTERS);
    for (const Qualifier& x : q) {
        if (x.ae < aemin) continue;
        for (int l : letters_of(x.code))
            if (l > 0) ++nlet.at(static_cast<std::size_t>(l - 1));
    }
    const int min_uses = t.c(cw::START_SET) < 21 ? 1 : MIN_LETTER_USES;
    bool any_excluded = false;
    for (int i = 0; i < nletters; ++i) {
        // The count now becomes a state: -1 for an excluded letter, 1 for a kept one. The second
        // pass counts upward from that 1.
        int& n = nlet.at(static_cast<std::size_t>(i));
        if (n < min_uses) {
            n = -1;
            any_excluded = true;
        } else {
            n = 1;
        }
    }
    // Must precede the accepting loop, because accept reads D1_REDUCE. It is cleared only when the
    // full number of letters is in use and none was ruled out.
    if (nletters == MAX_LETTERS && !any_excluded) y.d1.word(D1_REDUCE) = 0;
    korx::write_fmt(ctx, lis2(ctx), "(' For temporarily accepted reflections:',' minimum  Alpha * E1 = ',F6.3)", {aemin});
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print)
        korx::write_fmt(ctx, lis2(ctx),
                        "('0Temporarily accepted reflections = secondary set:',/,' ',4('  H  K  L  E1  symb.phase  W    '),/)");
    std::string line;
    int items = 0;
    int accepted = 0;
    for (const Qualifier& x : q) {
        // Candidates come in record order, so the limit takes the first ones above the threshold
        // and not the strongest.
        if (accepted >= maxacc) break;
        if (x.ae < aemin || excluded(nlet, x.code)) continue;
        for (int l : letters_of(x.code))
            if (l > 0) ++nlet.at(static_cast<std::size_t>(l - 1));
        // Weight between 0 and 1 that grows with reliability: alpha = 76 and E000R = 10 give
        // tanh(0.76) squared, about 0.41.
        const double w = std::pow(std::tanh(x.alpha * 0.1 / t.r(cw::E000R)), 2);
        if (print) {
            line += accepted_item(s, x.k, x, w);
            if (++items == 4) {
                korx::write_line(ctx, lis2(ctx), line);
                line.clear();
                items = 0;
            }
        }
        accept(s, y, x, w);
        ++accepted;
    }
    if (print && items > 0) korx::write_line(ctx, lis2(ctx), line);
    return accepted;
}

}  // namespace

// Selects the secondary set for the next generc call and returns its size. nlet comes in with the
// letter counts so far and goes out updated.
int taccep(korx::Context& ctx, Kelmor& s, Symbolic& y, std::array<int, MAX_LETTERS>& nlet) {
    Difta0& t = s.t;
    const double qeet0 = t.r(cw::QEET);
    double qeet = qeet0;
    const std::array<int, MAX_LETTERS> nlet0 = nlet;
    // Limits the number to the free room in the list: 60 free places with entries of length 8
    // allow 7. The reduced maximum stays in the control word.
    t.c(cw::MAX_ACCEPTED) =
        std::min(t.c(cw::MAX_ACCEPTED), (t.c(cw::LIST_LIMIT) - t.c(cw::LIST_LAST)) / t.c(cw::LIST_LENGTH));
    // Set while LIST_LAST still marks the end of the old list, so that generc starts at the first
    // newly accepted entry.
    y.d1.word(D1_ROUND_START) = t.c(cw::LIST_LAST) + t.c(cw::LIST_LENGTH);
    int accepted = 0;
    for (;;) {
        // choose overwrites the counts with its own marks, so every attempt starts again from the
        // caller's values.
        nlet = nlet0;
        accepted = choose(ctx, s, y, nlet, qeet);
        const std::string fmt = "(' Number of temporarily accepted refl. (secondary set):',I4)";
        korx::write_fmt(ctx, lis1(ctx), fmt, {L(accepted)});
        korx::write_fmt(ctx, lis2(ctx), fmt, {L(accepted)});
        if (accepted > 0) break;
        for (int u : {lis1(ctx), lis2(ctx)})
            korx::write_line(ctx, u, " No temp. acc. refl. found, decrease QEET and try.");
        // The lowered limit stays in the control word: later rounds start from it.
        qeet = qeet / 2.0 - 0.01;
        t.r(cw::QEET) = qeet;
        // With a starting limit of 0.7 the first failure lowers it to 0.34, above 0.28, and a
        // second attempt follows. Another failure gives 0.16 and ends the search; that value stays
        // stored although it was not tried.
        if (qeet > 0.4 * qeet0) continue;
        for (int u : {lis1(ctx), lis2(ctx)}) {
            korx::write_line(ctx, u, " Again no temp. acc. refl. found ... scaling error???");
            korx::write_line(ctx, u, " Continuation may be unreliable..... but we will try!");
        }
        break;
    }
    const int nletters = y.d1.word(D1_LETTERS);
    std::vector<korx::fmt::Value> names, counts;
    for (int i = 0; i < nletters; ++i) {
        int& n = nlet.at(static_cast<std::size_t>(i));
        // Excluded letters go back to 1, so the -1 mark does not reach the caller or the printed
        // table.
        if (n < 0) n = 1;
        names.emplace_back(std::string(1, KLADC[static_cast<std::size_t>(i)]));
        counts.emplace_back(L(n));
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Symbol frequency in basic set',/,1X,10(3X,A1))", names);
    korx::write_fmt(ctx, lis2(ctx), "(1X, 10I4)", counts);
    return accepted;
}

}  // namespace kelmor
