// Starting set, origin and parity groups of KELMOR and the table routines.
#include "kelmor/starting_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kelmor/input.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/valdis.hpp"

namespace kelmor {
namespace {

// Turns the table of input reflections into the working table used for refinement and symbolic
// addition. qzop runs three passes over the records: first_pass writes BINDOP and marks
// candidates, second_pass shortens the records in place and opens the basic-set list behind them,
// and third_pass packs the indices, fills the address table and enters the starting set. The
// passes share the Difta0 table and one QzopCounts, and their order is fixed because each reads
// fields the one before has rewritten. The parity counts then settle the symbol mode. The table
// routines ahead of qzop also serve the symbolic addition.
constexpr int LATTICE_A = 2, LATTICE_B = 3, LATTICE_C = 4, LATTICE_I = 5, LATTICE_R = 7;
constexpr double DEG_PER_RAD_ASIN = 57.296;
constexpr int MSMAX_LIMIT = 400;
// Largest record number that fits beside a code in an address entry: code 8 with record 4095 gives
// 7 * 4096 + 4095 = 32767, the top of a signed halfword.
constexpr int ADDRESS_RECORD_MAX = 4095;

int sign_of(int x) { return (x > 0) - (x < 0); }

bool halves_l(int lattice) { return lattice == LATTICE_A || lattice == LATTICE_B || lattice == LATTICE_I; }

// The divided index restored: |x| is 2|x'| or 2|x'| - 1, whichever has the wanted parity.
int undivide2(int xd, bool want_odd) {
    // The stored index is |x| / 2 rounded up, with the sign of x, so 5 and 6 both became 3.
    // Doubling gives 6, and the odd case steps back to 5. Zero leaves first because it stands for
    // 0 alone.
    if (xd == 0) return 0;
    int a = 2 * std::abs(xd);
    if ((a % 2 == 1) != want_odd) a -= 1;
    return sign_of(xd) * a;
}

int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }

}  // namespace

// The lattice condition fixes the parity (or the remainder by 3) of one index, so that index can
// be divided without loss. Division rounds away from zero, which keeps 0 separate from 1 and 2.
// The packed index of -h is the negative of that of h; symeq, set_address and find_reflection rely
// on this.
int inpack(const Difta0& t, const Index& h) {
    int k = h[1], l = h[2];
    const int lattice = t.c(cw::PACK_LATTICE);
    if (lattice == LATTICE_C) k = (k + sign_of(k)) / 2;
    if (halves_l(lattice)) l = (l + sign_of(l)) / 2;
    if (lattice == LATTICE_R) l = (l + 2 * sign_of(l)) / 3;
    return t.c(cw::PACK_H) * h[0] + t.c(cw::PACK_K) * k + l;
}

Index unpak(const Difta0& t, int packed) {
    const int nkl = t.c(cw::PACK_H), nl = t.c(cw::PACK_K);
    // Adding the table size shifts the three digits to zero or above, so that / and % can separate
    // them; the index limits are then taken off again. This needs TABLE_SIZE to be the packed
    // index of the largest h, k' and l'.
    const int a = t.c(cw::TABLE_SIZE) + packed;
    Index h{a / nkl - t.mhkl(1), (a % nkl) / nl - t.c(cw::KMAX_DIV), a % nl - t.c(cw::LMAX_DIV)};
    switch (t.c(cw::PACK_LATTICE)) {
    case LATTICE_C: h[1] = undivide2(h[1], std::abs(h[0]) % 2 == 1); break;
    case LATTICE_A: h[2] = undivide2(h[2], std::abs(h[1]) % 2 == 1); break;
    case LATTICE_B: h[2] = undivide2(h[2], std::abs(h[0]) % 2 == 1); break;
    case LATTICE_I: h[2] = undivide2(h[2], std::abs(h[0] + h[1]) % 2 == 1); break;
    case LATTICE_R: {
        // -h + k + l = 3n; |l| is one of 3|l'| - 2, 3|l'| - 1, 3|l'|.
        const int ld = h[2];
        if (ld == 0) break;
        // The trial values are three consecutive numbers, so exactly one meets the condition. With
        // h = 1, k = 0 and l' = 2 the trials are 4, 5 and 6, and 4 fits because -1 + 0 + 4 = 3.
        for (int a3 = 3 * std::abs(ld) - 2; a3 <= 3 * std::abs(ld); ++a3) {
            const int l = sign_of(ld) * a3;
            if (((-h[0] + h[1] + l) % 3 + 3) % 3 == 0) h[2] = l;
        }
        break;
    }
    default: break;
    }
    return h;
}

// g8 reads the parities of h, k and l as bits: 1 0 1 gives 1 + 1 + 4 = 6. Depending on the Laue
// class the eight groups are kept, merged into four or merged into two; the all-even index falls
// in group 1 in each case.
int igroup(int ilaue, int iuniq, const Index& h) {
    auto p = [](int x) { return std::abs(x) % 2; };
    const int g8 = 1 + p(h[0]) + 2 * p(h[1]) + 4 * p(h[2]);
    // Each row serves one unique axis and combines the parity of that index with the parity of the
    // sum of the other two. Row 3 equals 1 + p(h + k) + 2 p(l), so 1 1 0 shares group 1 with 0 0
    // 0.
    static constexpr std::array<std::array<int, 8>, 3> tetragonal{{{1, 2, 3, 4, 3, 4, 1, 2},
                                                                    {1, 2, 3, 4, 2, 1, 4, 3},
                                                                    {1, 2, 2, 1, 3, 4, 4, 3}}};
    if (ilaue <= 3) return g8;
    if (ilaue <= 5) {
        const int axis = std::clamp(iuniq, 1, 3);
        return tetragonal[static_cast<std::size_t>(axis - 1)][static_cast<std::size_t>(g8 - 1)];
    }
    if (ilaue == 6 || ilaue == 7 || ilaue == 13 || ilaue == 14) return 1 + p(h[0] + h[1] + h[2]);
    const int axis = std::clamp(iuniq, 1, 3);
    return 1 + p(h[static_cast<std::size_t>(axis - 1)]);
}

// Each call overwrites s.klad, so a caller must use or copy the list before the next call. The
// distinct equivalents come first and the mates after them, which lets a caller take the first NE
// entries as a list without mates.
int symeq(Kelmor& s, const Index& h, bool friedel) {
    // Indexed by the phase shift in twelfths of a turn: 0, 2, 3, 4, 6, 8, 9 and 10 twelfths give
    // codes 1 to 8, and 12 is again code 1. The zeros are shifts without a code, which the max
    // below turns into 1.
    static constexpr std::array<int, 13> icode{1, 0, 2, 3, 4, 0, 5, 0, 6, 7, 8, 0, 1};
    const korx::Crysa& a = s.crys.a;
    const int nsymm = s.p1 ? 1 : a.nsymm();
    s.klad.clear();
    for (int j = 1; j <= nsymm; ++j) {
        Equivalent e;
        double ht = 0.0;
        for (int col = 1; col <= 3; ++col) {
            int v = 0;
            for (int i = 1; i <= 3; ++i) v += h[static_cast<std::size_t>(i - 1)] * a.rot(i, col, j);
            e.h[static_cast<std::size_t>(col - 1)] = v;
            ht += h[static_cast<std::size_t>(col - 1)] * a.tra(col, j);
        }
        // The shift is -h.t brought into one turn. The 0.01 inside floor keeps a rounding value
        // just below zero near 0 instead of near 1, and the 0.01 at the twelfths lifts 3.9996 to
        // 4. For h.t = 0.25, tr is 0.75, which is 9 twelfths and code 7.
        double tr = -ht;
        tr -= std::floor(tr + 0.01);
        e.code = std::max(1, icode.at(static_cast<std::size_t>(std::clamp(static_cast<int>(12.0 * tr + 0.01), 0, 12))));
        e.packed = inpack(s.t, e.h);
        // The same or the opposite index (equal |packed index| inside the index limits;
        // compared as indices so that an equivalent outside them cannot alias another).
        const Index minus{-e.h[0], -e.h[1], -e.h[2]};
        const bool seen = std::any_of(s.klad.begin(), s.klad.end(),
                                      [&](const Equivalent& o) { return o.h == e.h || o.h == minus; });
        if (!seen) s.klad.push_back(e);
    }
    const int ne = static_cast<int>(s.klad.size());
    // ne was taken before the mates are added, so the loop does not run over its own additions.
    // The entry is copied because push_back may move the vector's storage.
    if (friedel) {
        for (int j = 0; j < ne; ++j) {
            Equivalent m = s.klad[static_cast<std::size_t>(j)];
            for (int& x : m.h) x = -x;
            m.packed = -m.packed;
            m.friedel = -1;
            s.klad.push_back(m);
        }
    }
    return ne;
}

bool iitab4(Difta0& t, const Index& h, int offset) {
    // LIST_LAST is the offset of the last entry, so appending moves it by one entry length. When
    // the limit would be passed, nothing is written and LIST_LAST stays as it was.
    const int next = t.c(cw::LIST_LAST) + t.c(cw::LIST_LENGTH);
    if (next > t.c(cw::LIST_LIMIT)) return false;
    // The entry at offset e ends there: h, k, l in e - 3 to e - 1, the record in e.
    for (int i = 0; i < 3; ++i) t.set(next - LIST_ENTRY + 1 + i, h[static_cast<std::size_t>(i)]);
    t.set(next, offset - t.first_offset());
    t.c(cw::LIST_LAST) = next;
    return true;
}

PhaseDifference phdif(int a, int b) {
    // The remainder keeps the sign of a - b, so it is first moved into 0..359 and only then is the
    // upper half made negative. For 10 and 350, -340 becomes 20; for 0 and 170, -170 becomes 190
    // and then -170 again.
    int d = (a - b) % 360;
    if (d < 0) d += 360;
    if (d > 180) d -= 360;
    if (d == -180) d = 180;
    return {d, std::abs(d)};
}

// Holds sines in thousandths for whole degrees. Running on to 450 allows the cosine of an angle in
// 0..360 to be read as the sine 90 places further on.
void qz38(Sincos& sc) {
    for (int d = 0; d <= 450; ++d) {
        sc.sin1000[static_cast<std::size_t>(d)] = static_cast<int>(std::lround(1000.0 * std::sin(0.017453292 * d)));
    }
    sc.sin1000[180] = 0;
    sc.sin1000[360] = 0;
}

void set_address(Difta0& t, const Equivalent& e, int record) {
    // An equivalent outside the index limits (as -h-k of a hexagonal index may be) has
    // no place of its own in the address table.
    for (int i = 0; i < 3; ++i) {
        if (std::abs(e.h[static_cast<std::size_t>(i)]) > t.mhkl(i + 1)) return;
    }
    // h and -h share the place |packed index|, and the sign of the entry tells which of them was
    // stored. Code 3 with record 17 gives 2 * 4096 + 17 = 8209, negative for a negative packed
    // index. A later record that reaches the same place replaces the earlier one, and 0 0 0 gets
    // no entry.
    const int p = std::abs(e.packed);
    if (p == 0 || p > t.c(cw::TABLE_SIZE)) return;
    t.set(p, sign_of(e.packed) * ((e.code - 1) * ADDRESS_RECORD_UNIT + record));
}

// ---------------------------------------------------------------------------
// qzop
// ---------------------------------------------------------------------------
namespace {

// Counts and limits handed from step to step. msmax begins as a bound set by the free room and
// becomes, in second_pass, the number of reflections to take; nwz counts the records with W1 below
// 0.01 for symbol_mode.
struct QzopCounts {
    int mr = 0;
    int msmax = 0;
    int candidates = 0;
    int nwz = 0;
    bool new_limits = false;
    double ewmin = 0.0;
    std::array<int, PARITY_GROUPS> in_start{}, in_table{};
};

double phrest_of(double e1, double e2, bool coincide) {
    // 180 stands for no restriction. Otherwise E1 = 1 and E2 = 3 give asin 0.5, about 30 degrees.
    // An arcsine cannot pass 90, so the test for below 100 in first_pass separates the two cases.
    if (!coincide) return 180.0;
    return std::asin((e2 - e1) / (e2 + e1)) * DEG_PER_RAD_ASIN;
}

// Step 4: the BINDOP items, candidates and the EW histogram.
void first_pass(korx::Context& ctx, Kelmor& s, QzopCounts& n, korx::ValueHistogram& hist) {
    Difta0& t = s.t;
    const bool print = ctx.systa(korx::PRINT) == 1;
    static constexpr std::array<const char*, 4> marks{". ", "S ", "R ", "SR"};
    int listed = 0;
    for (int r = 1; r <= n.mr; ++r) {
        const int k = t.offset_of(r);
        const double e1 = t.field(k, 4) / 100.0;
        const double e2 = std::abs(t.field(k, 5)) / 100.0;
        const double p1 = t.field(k, 6);
        double w1 = t.field(k, 7) / 1000.0;
        const int it = t.field(k, 8);
        if (w1 < 0.01) ++n.nwz;
        const double phrest = phrest_of(e1, e2, t.field(k, 5) < 0);
        double ew = e1 * w1;
        // The plain value is entered before the mark of 10 is added, since starting_limits reads
        // its new limit from this histogram.
        if (ew >= 0.03) korx::valdis(0, ew, 0.0, hist);
        // Adding 10 stores the candidate mark inside EW itself: E1 = 2 and W1 = 0.8 give 1.6,
        // marked as 11.6. The scheme needs E1 * W1 to stay below 10.
        if (e1 >= t.r(cw::ERMIN) && w1 >= 0.16) {
            ew += 10.0;
            ++n.candidates;
        }
        const std::array<float, BINDOP_NIT> item{float(t.field(k, 1)), float(t.field(k, 2)), float(t.field(k, 3)),
                                                 float(e1), float(e2), float(p1), float(w1), float(it),
                                                 float(phrest)};
        korx::binoff(ctx, 0, BINDOP_SLOT, "BINDOP", item, BINDOP_NIT, s.bindop);
        if (print && listed < 300) {
            // ". ", "S " (special, shown for acentric structures), "R " (restricted), "SR".
            const bool special = it != 1 && t.c(cw::CENTRIC) == 1;
            const int m = 1 + (special ? 1 : 0) + (phrest < 100.0 ? 2 : 0);
            ++listed;
            linprx(ctx, s, 0, korx::fmt::line("(1X, 3I3, F5.2, I4, A2, F4.2)",
                                              {long{t.field(k, 1)}, long{t.field(k, 2)}, long{t.field(k, 3)}, e1,
                                               std::lround(p1), std::string(marks.at(std::size_t(m - 1))), w1}),
                   25, 5);
        }
        // Field 5 held E2 and, in its sign, the coincidence mark. It is overwritten only here,
        // after the BINDOP item and the restriction angle have used both.
        t.set_field(k, 5, static_cast<long>(1000.0 * ew + 0.5));
    }
}

// Step 5: new limits when the candidates are too many or too few.
void starting_limits(korx::Context& ctx, QzopCounts& n, korx::ValueHistogram& hist) {
    // With msmax = 400, a count from 100 to 400 is accepted as it stands. Outside that range the
    // limit is set so that about the 400, or the 100, largest E1 * W1 pass.
    if (n.candidates <= n.msmax && n.candidates >= n.msmax / 4) return;
    double v = 0.0;
    const int m = n.candidates > n.msmax ? n.msmax : n.msmax / 4;
    korx::valdis(std::max(m, 1), v, 0.0, hist);
    // The allowance keeps reflections that lie at the limit, because their EW was rounded to
    // thousandths.
    n.ewmin = v - 0.001;
    n.new_limits = true;
    korx::write_fmt(ctx, lis2(ctx), "(/,' New starting set limitations;',/,'     minimum E1 * W1 is: ',F6.3)",
                    {n.ewmin});
}

// Step 6: the 7-field records (h, k, l, 100 E1, +-IT, P1, 1000 W1).
void second_pass(korx::Context& ctx, Difta0& t, QzopCounts& n) {
    int marked = 0;
    const int first = t.first_offset();
    for (int r = 1; r <= n.mr; ++r) {
        const int k8 = first + (r - 1) * INPUT_RECORD;
        std::array<int, INPUT_RECORD + 1> f{};
        // The record is copied out before anything is written, since the shorter record overlaps
        // its own source. Working upwards never destroys an unread record: output record r ends at
        // or before the start of input record r + 1.
        for (int i = 1; i <= INPUT_RECORD; ++i) f[std::size_t(i)] = t.field(k8, i);
        double ew = f[5] / 1000.0;
        bool mark = ew >= 10.0;
        // Under new limits the mark of 10 is taken off and EW alone decides, so a reflection that
        // failed the E1 or W1 test can still enter.
        if (n.new_limits) mark = (ew >= 10.0 ? ew - 10.0 : ew) >= n.ewmin;
        if (mark) ++marked;
        const int k7 = first + (r - 1) * WORK_RECORD;
        // EW is dropped, as third_pass forms it again from E1 and W1, and the mark moves into the
        // sign of IT.
        const std::array<int, WORK_RECORD> out{f[1], f[2], f[3], f[4], mark ? -f[8] : f[8], f[6], f[7]};
        for (int i = 1; i <= WORK_RECORD; ++i) t.set_field(k7, i, out[std::size_t(i - 1)]);
    }
    t.c(cw::RECORD_LENGTH) = WORK_RECORD;
    t.c(cw::LAST_RECORD) = first + (n.mr - 1) * WORK_RECORD;
    // The list base is the last halfword of the last record: the first entry (base + 4)
    // then occupies the four halfwords after the records.
    const int end = t.c(cw::LAST_RECORD) + WORK_RECORD;
    t.c(cw::LIST_BASE) = end;
    t.c(cw::LIST_LAST) = end;
    t.c(cw::LIST_LENGTH) = LIST_ENTRY;
    t.c(cw::LIST_LIMIT) = LIST_TOP;
    // Up to 10 reflections beyond the limit are accepted, but never more than were marked.
    n.msmax = std::min(n.msmax + 10, marked);
    korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections in starting set: ',I4)", {long{n.msmax}});
}

// Step 9: packed index, EW, equivalents and address entries, the starting set.
void third_pass(korx::Context& ctx, Kelmor& s, QzopCounts& n, korx::ValueHistogram& e1hist, int ilaue) {
    Difta0& t = s.t;
    const bool print = ctx.systa(korx::PRINT) == 1;
    int listed = 0;
    t.c(cw::START_SET) = 0;
    for (int r = 1; r <= n.mr; ++r) {
        const int k = t.offset_of(r);
        // The fields are read out first because the record is rewritten below with other meanings
        // in the same seven places.
        const Index h{t.field(k, 1), t.field(k, 2), t.field(k, 3)};
        const int e100 = t.field(k, 4), itm = t.field(k, 5), p1 = t.field(k, 6), w1000 = t.field(k, 7);
        const double w1 = w1000 / 1000.0;
        double e1 = e100 / 100.0;
        korx::valdis(0, e1, 0.0, e1hist);
        const int group = igroup(ilaue, s.crys.a(korx::crysa::IUNIQ), h);
        ++n.in_table[std::size_t(group - 1)];
        int ew = static_cast<int>(e100 * w1 + 0.5);
        // Marked records are taken in table order until msmax is reached. The negative EW is the
        // sign by which the ambiguity choice later tells phased reflections from open ones.
        if (itm < 0 && t.c(cw::START_SET) < n.msmax) {
            if (print && listed < 200) {
                ++listed;
                linprx(ctx, s, 0,
                       korx::fmt::line("(1X, 3I3, F5.2, I4, A2, F4.2)",
                                       {long{h[0]}, long{h[1]}, long{h[2]}, e1, long{p1}, std::string(". "), w1}),
                       25, 5);
            }
            iitab4(t, h, k);
            ++n.in_start[std::size_t(group - 1)];
            ew = -ew;
            ++t.c(cw::START_SET);
        }
        // Mates are not needed here, because -h has the same place in the address table as h.
        const int ne = symeq(s, h, false);
        // NE, -|IT| and the parity group stand for now in the fields that later hold sums.
        // set_priorities and is_candidate read them there.
        const std::array<int, WORK_RECORD> out{inpack(t, h), ew, p1, ne, -std::abs(itm), group, e100};
        for (int i = 1; i <= WORK_RECORD; ++i) t.set_field(k, i, out[std::size_t(i - 1)]);
        for (int j = 0; j < ne; ++j) set_address(t, s.klad[std::size_t(j)], r);
    }
}

void parity_table(korx::Context& ctx, const QzopCounts& n) {
    std::vector<korx::fmt::Value> v;
    for (int x : n.in_start) v.emplace_back(long{x});
    for (int x : n.in_table) v.emplace_back(long{x});
    korx::write_fmt(ctx, lis2(ctx),
                    "(/,' Distribution of reflections in parity groups or equiva','lent.',/,' Group 1 is the "
                    "seminvariant group',/,16X,'    1    2    3    4    5    6    7    8',/,16X,'   ggg  ugg  gug  "
                    "uug  ggu  ugu  guu  uuu',/,' in starting set ',8I5,/,' in entire table ',8I5)",
                    v);
}

// Step 11: parity-group flags and the symbol mode.
void symbol_mode(Difta0& t, const QzopCounts& n) {
    // Up to 19 starting reflections, a single member makes a group count; beyond that, two are
    // needed.
    const int n0 = t.c(cw::START_SET) <= 19 ? 0 : 1;
    int npg1 = 0, npg2 = 0;
    for (int g = 0; g < PARITY_GROUPS; ++g) {
        if (n.in_table[std::size_t(g)] > n0) ++npg2;
        const bool start = n.in_start[std::size_t(g)] > n0;
        if (start) ++npg1;
        t.c(cw::PARITY_FLAGS + g) = start ? -1 : 0;
    }
    int& mode = t.c(cw::SYMBOL_MODE);
    // The step is 2 for an acentric and 4 for a centric structure, so a raised mode lies above 1
    // and leads to damain instead of dcmain.
    const int step = 2 * t.c(cw::CENTRIC);
    // Raises the mode when the table holds clearly more groups than the starting set: 8 against 5
    // gives 1.6 and does not, 8 against 4 gives 2.0 and does. The zero test comes first to keep
    // the division valid.
    if (npg1 == 0 || static_cast<double>(npg2) / npg1 > 1.65) mode += step;
    // Looks only at modes 0 and 1, so a mode raised by the line above is not raised again.
    if (mode <= 1 && n.mr > 0 && static_cast<double>(n.nwz) / n.mr > 0.4) mode += step;
    const double psq_limit = t.c(cw::SPECIAL) < 0 ? 0.0 : 0.15;
    if (mode == 0 && t.r(cw::PSQ) < psq_limit) {
        mode = step;
        t.c(cw::SPECIAL) = 1;
    }
}

// Step 12: E1 limits for the figures of merit of the Special mode.
void special_limits(korx::Context& ctx, Difta0& t, korx::ValueHistogram& h) {
    const int n = h.n;
    double e500 = 0.0, e1000 = 0.0, e100 = 0.0;
    // The rank asked for is held between 1 and the number of entered values, so a short table
    // still makes a valid request.
    korx::valdis(std::max(1, std::min(n, 500)), e500, 0.0, h);
    korx::valdis(std::max(1, std::min(n, 1000)), e1000, 0.0, h);
    korx::valdis(std::max(1, std::min({n, 1000, 100})), e100, 0.0, h);
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Total number of refl.:           ',I5,/,' E1min for',I5,' strongest refl.:  ',F5.3,/,' "
                    "E1min for',I5,' strongest refl.:  ',F5.3,/,' E1max:                           ',F5.3)",
                    {long{n}, 500L, e500, 1000L, e1000, 3.0});
    korx::write_fmt(ctx, lis2(ctx), "(/' Distribution of E1:')");
    // Bin labels rise by d: bin 2 is labelled 0.9, bin 100 is 0.9 + 98 d = 3.0, and bin 1 stands
    // one width below 0.9.
    const double d = (3.0 - 0.9) / 98.0;
    for (int block = 0; block < 4; ++block) {
        std::vector<korx::fmt::Value> bins, counts;
        for (int a = block * 25 + 1; a <= block * 25 + 25; ++a) {
            bins.emplace_back(0.9 + (a - 2) * d);
            counts.emplace_back(long{h.ih[std::size_t(a - 1)]});
        }
        korx::write_fmt(ctx, lis2(ctx), "(' E1 ', 25F5.2)", bins);
        korx::write_fmt(ctx, lis2(ctx), "(' NR', 25I5)", counts);
    }
    t.r(cw::FOM_E1_MANY) = e1000;
    t.r(cw::FOM_E1_FEW) = e100;
    korx::write_fmt(ctx, lis2(ctx), "(' E1min for FOMs for ', I5,                                     ' strongest refl.: ', F5.3)",
                    {long{std::min(n, 1000)}, e1000});
    korx::write_fmt(ctx, lis2(ctx), "(' E1min for FOMs for ', I5,                                     ' strongest refl.: ', F5.3)",
                    {long{std::min({n, 1000, 100})}, e100});
}

// Steps 13 and 14.
void ready_for_tangent(Difta0& t, int mr) {
    // Higher modes still need NE, IT, the parity group and the sign of EW in damain. In modes 0
    // and 1 the three fields start at zero, and EW loses its starting-set sign.
    if (t.c(cw::SYMBOL_MODE) > 1) return;
    for (int r = 1; r <= mr; ++r) {
        const int k = t.offset_of(r);
        for (int f = 4; f <= 6; ++f) t.set_field(k, f, 0);
        t.set_field(k, fld::EW, std::abs(t.field(k, fld::EW)));
    }
}

void a_priori(Difta0& t) {
    // The sums are replaced by means in place, so this may run only once per table. The counts are
    // raised to at least 1 to avoid dividing by zero.
    const double ngn = std::max(t.c(cw::NGN), 1), nsp = std::max(t.c(cw::NSP), 1);
    t.r(cw::E2_GENERAL) = (t.r(cw::E2_GENERAL) + t.r(cw::E2ACLE)) / ngn;
    t.r(cw::E2_SPECIAL) = (t.r(cw::E2_SPECIAL) + t.r(cw::E2CLE)) / nsp;
    t.r(cw::E1SQ_GENERAL) = (t.r(cw::E2ACLE) + t.r(cw::E1SQ_GENERAL)) / ngn;
    t.r(cw::E1SQ_SPECIAL) = (t.r(cw::E2CLE) + t.r(cw::E1SQ_SPECIAL)) / nsp;
}

}  // namespace

void qzop(korx::Context& ctx, Kelmor& s) {
    Difta0& t = s.t;
    QzopCounts n;
    s.bindop.h(5) = 0.0f;
    korx::binoff(ctx, 5, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
    n.ewmin = 0.16 * t.r(cw::ERMIN) - 0.01;
    korx::ValueHistogram ewhist(80);
    double lo = 0.03;
    korx::valdis(-1, lo, 2.0, ewhist);
    n.mr = t.record_count();
    korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections to be refined: ',I6)", {long{n.mr}});
    t.c(cw::NREFL) = n.mr;
    // The term mr - 1 allows for second_pass, which shortens each record by one halfword and so
    // moves the last record down by mr - 1.
    n.msmax = std::min((n.mr - 1 + 59877 - t.c(cw::LAST_RECORD)) / 12, MSMAX_LIMIT);
    const bool print = ctx.systa(korx::PRINT) == 1;
    if (print) {
        korx::write_fmt(ctx, lis2(ctx), "('0Reflection table (max. 300 refl. printed)',/,' R = restricted phase (Fp .gt. Fobs)')");
        if (t.c(cw::CENTRIC) == 1) korx::write_fmt(ctx, lis2(ctx), "(' S = special reflection (two possible phase values)')");
        korx::write_fmt(ctx, lis2(ctx), "('0',5('  H  K  L  E1   P1   W1  '),/)");
        korx::set_message(ctx, "(5A25)");
        linprx(ctx, s, lis2(ctx), "", 25, 5);
    }
    first_pass(ctx, s, n, ewhist);
    if (print) linprx(ctx, s, -1, "", 0, 0);
    // The file is ended and closed but kept, because open_bindop reads it back later.
    korx::binoff(ctx, -1, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
    korx::filclo(ctx, BINDOP_SLOT, korx::CloseKey::Keep);
    n.candidates = std::min(n.candidates, ADDRESS_RECORD_MAX);
    starting_limits(ctx, n, ewhist);
    second_pass(ctx, t, n);
    if (print) {
        korx::write_fmt(ctx, lis2(ctx), "('0Starting set (max. 200 refl. printed)')");
        korx::write_fmt(ctx, lis2(ctx), "('0',5('  H  K  L  E1   P1   W1  '),/)");
        korx::set_message(ctx, "(5A25)");
        linprx(ctx, s, lis2(ctx), "", 25, 5);
    }
    // Clears the address table, which lies before the first record. find_reflection takes a zero
    // there as no reflection, so this must precede third_pass.
    for (int i = 1; i <= t.first_offset(); ++i) t.set(i, 0);
    // P1 is treated as Laue class 1, which keeps all eight parity groups.
    const int ilaue = s.p1 ? 1 : s.crys.a(korx::crysa::ILAUE);
    t.r(cw::FOM_E1_MANY) = 0.9;
    korx::ValueHistogram e1hist(100);
    double e1lo = 0.9;
    korx::valdis(-1, e1lo, 3.0, e1hist);
    third_pass(ctx, s, n, e1hist, ilaue);
    if (print) linprx(ctx, s, -1, "", 0, 0);
    parity_table(ctx, n);
    // Has to come before the next two calls: it can switch the Special mode on, and
    // ready_for_tangent depends on the mode it leaves.
    symbol_mode(t, n);
    if (t.c(cw::SPECIAL) > 0) special_limits(ctx, t, e1hist);
    ready_for_tangent(t, n.mr);
    a_priori(t);
    qz38(s.sc);
    if (t.c(cw::SYMBOL_MODE) >= 2 && t.c(cw::SPECIAL) <= 0) {
        for (int slot : {lis1(ctx), lis2(ctx)}) korx::write_fmt(ctx, slot, "(/,' ***** Origin fixation *****',/)");
    }
}

}  // namespace kelmor
