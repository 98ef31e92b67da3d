// Local-centre mode of symbolic addition: the enantiomorph discriminator C of every
// reflection, the new numeric basic set and the letters for the discriminating
// reflections (dcmain).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kelmor/symbolic.hpp"
#include "kelmor/tangent.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/valdis.hpp"

namespace kelmor {

namespace {

// Ranks the reflections that can fix the enantiomorph and hands the best of them to dacas, which
// gives them letters. dcmain runs one pass over the table with BINDOP, in which discriminate turns
// the phase sums of each record into 1000 W1 and C, then rebuilds the numeric basic set, then
// walks the ranked list. The reflection table is the shared state: fields 4 and 5 change meaning
// in the first pass, so the later steps depend on it having run. If no unphased reflection reaches
// a C of 1, a ranking by E1 / W1**2 takes the place of C.
constexpr int LIST_SIZE = 25;
constexpr int WELL_PHASED = 1000;    // added to field 4 of a phase near +-90 degrees
constexpr double MIN_PHREST = 150.0;
constexpr double MAX_E1 = 3.999;
constexpr double MIN_W1 = 0.16;
constexpr double MAX_W1_UNPHASED = 0.9;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }

// A list of at most 25 (value, record offset) pairs in descending order of value.
struct TopList {
    std::vector<std::pair<double, int>> v;
    // A value equal to one already held goes behind it, so ties keep the order of arrival, and a
    // full list refuses a tie with its last value. Offering 7 to 9, 7, 4 gives 9, 7, 7, 4; the
    // 26th pair is dropped from the end.
    void offer(double value, int k) {
        if (static_cast<int>(v.size()) == LIST_SIZE && value <= v.back().first) return;
        auto it = std::find_if(v.begin(), v.end(), [value](const auto& p) { return value > p.first; });
        v.insert(it, {value, k});
        if (static_cast<int>(v.size()) > LIST_SIZE) v.pop_back();
    }
};

// sum1 and n1 cover the reflections for which C was computed, even below 1; sum2, n2 and the list
// take only those with C of at least 1 and W1 up to 0.9.
struct Discriminator {
    double sum1 = 0, sum2 = 0;
    int n1 = 0, n2 = 0;
    TopList list;
};

// Step 2 for one reflection.
void discriminate(Difta0& t, int k, const BindopItem& b, Discriminator& d) {
    // The three sums are read before the next lines store 1000 W1 in field 4 and clear fields 5
    // and 6; a second call on the same record would take W1 for a cosine sum.
    const double a = t.field(k, fld::COS_SUM), bb = t.field(k, fld::SIN_SUM), s = t.field(k, fld::WEIGHT_SUM);
    t.set_field(k, fld::COS_SUM, static_cast<long>(1000.0 * b.w1));
    t.set_field(k, fld::SIN_SUM, 0);
    t.set_field(k, fld::WEIGHT_SUM, 0);
    const int it = static_cast<int>(std::lround(b.it));
    if (it >= 2) {
        // The negative value marks the record: rank_by_weight skips it, while the basic set
        // accepts it, since its test on field 5 only has an upper limit.
        t.set_field(k, fld::SIN_SUM, -it);
        return;
    }
    if (b.phrest < MIN_PHREST || b.e1 > MAX_E1) return;
    const int phase = t.field(k, fld::PHASE);
    // Phases from 45 to 135 degrees, modulo 180, pass: 100 gives 10 and is marked, 30 gives 60 and
    // is not. A W1 of 0.2 then becomes 1200, which passes the weight limits of the basic set, and
    // C stays 0.
    if (b.w1 >= MIN_W1 && std::abs(phase % 180 - 90) < 46) {
        t.set_field(k, fld::COS_SUM, t.field(k, fld::COS_SUM) + WELL_PHASED);
        return;
    }
    // C grows as the sums disagree. With sums 300 and 400, weight sum 1000 and E1 = 2, e is 500, q
    // is 2 and C = 500 x 2 x 2 / 10 = 200. The floor of 1 for e avoids a division by zero, and the
    // cap of 32767 keeps C within the signed halfword it is stored in.
    const double e = std::max(std::sqrt(a * a + bb * bb), 1.0);
    const double q = std::min(s / e, 5.0);
    const double c = std::min((s - e) * q * b.e1 / 10.0, 32767.0);
    d.sum1 += c;
    ++d.n1;
    if (c < 1.0) return;
    t.set_field(k, fld::SIN_SUM, static_cast<long>(c + 0.5));
    if (b.w1 > MAX_W1_UNPHASED) return;
    d.sum2 += c;
    ++d.n2;
    d.list.offer(c * b.e1, k);
}

// Value above which `keep` of the values lie.
double above(const std::vector<double>& values, double lo, double hi, int keep) {
    // The histogram is used in three stages: -1 sets the range, 0 enters one value, and a positive
    // count asks for the limit. The range has to be set before the first value is entered.
    korx::ValueHistogram h(100);
    double v = lo;
    korx::valdis(-1, v, hi, h);
    for (double x : values) {
        double y = x;
        korx::valdis(0, y, 0.0, h);
    }
    double out = 0.0;
    korx::valdis(keep, out, 0.0, h);
    return out;
}

struct Minima {
    int weight = 990;   // 1000 W1
    int e100 = 80;      // 100 E1
};

// The limits start at W1 0.99 and E1 0.80. More candidates than the list has room for raise the E1
// limit; fewer than the target, a fifth of the records up to 80, lower the W1 limit, at most to
// 0.5. With 300 records the target is 60.
Minima basic_set_minima(const Difta0& t, const Symbolic& y, int cthreshold) {
    const int room = (y.d1.word(D1_NUMERIC_END) - t.c(cw::LIST_BASE)) / t.c(cw::LIST_LENGTH);
    const int target = std::min(t.record_count() / 5, 80);
    std::vector<double> e_of_n2, w_of_n1;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        if (t.field(k, fld::COS_SUM) < 500 || t.field(k, fld::SIN_SUM) > cthreshold) continue;
        w_of_n1.push_back(t.field(k, fld::COS_SUM));
        if (t.field(k, fld::COS_SUM) >= 990) e_of_n2.push_back(t.field(k, fld::E100));
    }
    Minima m;
    const int n1 = static_cast<int>(w_of_n1.size()), n2 = static_cast<int>(e_of_n2.size());
    if (n2 > room) {
        m.e100 = static_cast<int>(above(e_of_n2, 80.0, 400.0, room) + 0.5);
    } else if (n2 < target) {
        m.weight = 500;
        if (n1 > target) m.weight = static_cast<int>(above(w_of_n1, 500.0, 1000.0, target) + 0.5);
    }
    return m;
}

// Empties the basic-set list and refills it in table order, so when the room runs out it is the
// later records that are left out. The limits go back through m because the fallback ranking needs
// the weight limit.
void new_basic_set(korx::Context& ctx, Kelmor& s, const Symbolic& y, int cthreshold, Minima& m) {
    Difta0& t = s.t;
    m = basic_set_minima(t, y, cthreshold);
    korx::write_fmt(ctx, lis2(ctx), "('0Select new basic set, W1min = ',F6.3,' E1min = ',F5.2)",
                    {m.weight / 1000.0, m.e100 / 100.0});
    t.c(cw::LIST_LAST) = t.c(cw::LIST_BASE);
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print)
        korx::write_fmt(ctx, lis2(ctx),
                        "('0New basic set reflections with numeric phases',/,' ',4('  H  K  L  E1   P1   W1    C    '),/)");
    std::string line;
    int items = 0, n = 0;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const int w = t.field(k, fld::COS_SUM);
        if (w < 500 || t.field(k, fld::SIN_SUM) > cthreshold) continue;
        if (t.field(k, fld::E100) < m.e100 || w < m.weight) continue;
        if (t.c(cw::LIST_LAST) + t.c(cw::LIST_LENGTH) > y.d1.word(D1_NUMERIC_END)) break;
        const Index h = unpak(t, t.field(k, fld::PACKED));
        if (!iitab4(t, h, k)) break;
        // The sign is turned only after iitab4 has accepted the entry, so a reflection that was
        // refused keeps its field unchanged.
        t.set_field(k, fld::EW, -t.field(k, fld::EW));
        ++n;
        if (print) {
            line += korx::fmt::line("(1X, 3I3, F5.2, I4, '.', F5.2, I4, 3X)",
                                    {L(h[0]), L(h[1]), L(h[2]), t.field(k, fld::E100) / 100.0, L(t.field(k, fld::PHASE)),
                                     (w >= WELL_PHASED ? w - WELL_PHASED : w) / 1000.0, L(t.field(k, fld::SIN_SUM))});
            if (++items == 4) {
                korx::write_line(ctx, lis2(ctx), line);
                line.clear();
                items = 0;
            }
        }
    }
    if (print && items > 0) korx::write_line(ctx, lis2(ctx), line);
    korx::write_fmt(ctx, lis2(ctx), "('0There are ',I5,' reflections with numeric phases',' in the new basic set')", {L(n)});
}

// Ranking by E1 / W1**2 when C is not valid.
TopList rank_by_weight(korx::Context& ctx, const Difta0& t, int weight_limit) {
    TopList list;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const int e_limit = attempt == 1 ? 399 : 599;
        const int w_limit = attempt == 1 ? weight_limit : 2 * weight_limit;
        list = TopList{};
        for (int r = 1; r <= t.record_count(); ++r) {
            // The second attempt doubles the weight limit and raises the E1 limit from 3.99 to
            // 5.99; it builds a new list and does not add to the first. It runs when the first
            // attempt finds fewer than 15.
            const int k = t.offset_of(r);
            const int w = t.field(k, fld::COS_SUM);
            if (w > w_limit || t.field(k, fld::SIN_SUM) < 0 || t.field(k, fld::E100) > e_limit) continue;
            // The floor of 10 avoids a division by zero for W1 = 0. E1 = 2.00 with W1 = 0.500
            // gives 100000 x 200 / 250000 = 80.
            const double m = std::max(w, 10);
            list.offer(static_cast<double>(static_cast<long>(100000.0 * t.field(k, fld::E100) / (m * m))), k);
        }
        const int n = static_cast<int>(list.v.size());
        if (n < LIST_SIZE) {
            korx::write_fmt(ctx, lis2(ctx), "(' Only ',I3,' enant.discr. refl. accepted:')", {L(n)});
            if (n > 0)
                korx::write_fmt(ctx, lis2(ctx), "(' the weakest having IE1 / IW1 =',I7)",
                                {static_cast<long>(list.v.back().first)});
        }
        if (n >= 15 || attempt == 2) break;
        // The backslash keeps two question marks and the quote from forming a trigraph, which
        // compilers before C++17 replace by another character.
        korx::write_fmt(ctx, lis2(ctx), "(' try again ... ?\?')");
    }
    if (list.v.empty()) korx::kerror(ctx, "No enant.discr.refl. found", 0, "DCMAIN");
    return list;
}

}  // namespace

void dcmain(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    gener(s);
    open_bindop(ctx, s);
    Discriminator d;
    // Items and records are paired by position alone, so BINDOP must be in the order of the table.
    // If the items run out, the remaining records keep their old fields.
    for (int r = 1; r <= t.record_count(); ++r) {
        BindopItem b;
        if (!read_bindop(ctx, s, b)) break;
        discriminate(t, t.offset_of(r), b, d);
    }
    const double avg1 = d.n1 > 0 ? d.sum1 / d.n1 : 0.0;
    const double avg2 = d.n2 > 0 ? d.sum2 / d.n2 : 0.0;
    korx::write_fmt(ctx, lis2(ctx),
                    "(' The averaged value of the enantiomorph discriminator',' (C): ',F7.2,/,3X,'(calculated on',I5,' "
                    "reflections)',/,'                                                     ',' (C): ',F7.2,/,3X,'("
                    "calculated on',I5,' unphased reflections)')",
                    {avg1, L(d.n1), avg2, L(d.n2)});
    int cthreshold = static_cast<int>(avg1 / 2.0 + 0.5);
    // Each C in sum2 is at least 1, so this holds exactly when at least one unphased reflection
    // was entered.
    const bool valid = avg2 >= 1.0;
    if (!valid) {
        cthreshold = 0;
        korx::write_fmt(ctx, lis2(ctx), "('0=== C-formula not valid === use: E1/W1**2 ===')");
        t.c(cw::LOCCEN_KEY) = 3;
    }
    Minima m;
    new_basic_set(ctx, s, y, cthreshold, m);
    const TopList list = valid ? d.list : rank_by_weight(ctx, t, m.weight);
    // The marker comes off only now because new_basic_set and rank_by_weight compare field 4 with
    // the marker included. A value of exactly 1000 is a W1 of 1 and is left alone.
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        if (t.field(k, fld::COS_SUM) > WELL_PHASED) t.set_field(k, fld::COS_SUM, t.field(k, fld::COS_SUM) - WELL_PHASED);
    }
    // The letter entries follow directly after the numeric ones, so this has to wait until the new
    // basic set is complete.
    y.d1.word(D1_FIRST_LETTER) = t.c(cw::LIST_LAST) + t.c(cw::LIST_LENGTH);
    y.d1.word(D1_LAST_RELATION) = 0;
    korx::write_fmt(ctx, lis2(ctx),
                    "('0Enantiomorph discrimination reflections and',' assignement of symbols',/,5X,'H   K   L    E1  "
                    "symbol    C')");
    y.d1.word(D1_LETTERS) = 0;
    const int limit = std::min(static_cast<int>(list.v.size()), special_mode(t) ? LETTERS_SPECIAL : MAX_LETTERS);
    // The limit applies to the letter count in the control word, read afresh before each call, and
    // not to the number of candidates tried.
    for (const auto& [value, k] : list.v) {
        if (y.d1.word(D1_LETTERS) >= limit) break;
        dacas(ctx, s, y, k);
    }
    y.d1.word(D1_LETTERS) = std::min(y.d1.word(D1_LETTERS), MAX_LETTERS);
    const std::string fmt = "('0Number of ambiguity symbolic choices (primary',' set):',I6)";
    korx::write_fmt(ctx, lis1(ctx), fmt, {L(y.d1.word(D1_LETTERS))});
    korx::write_fmt(ctx, lis2(ctx), fmt, {L(y.d1.word(D1_LETTERS))});
}

}  // namespace kelmor
