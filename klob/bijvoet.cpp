// The Bijvoet test: merge of the mates, their structure factors, ranking, the Bijvoet
// coefficient and the verdict on the absolute configuration.
#include "klob/bijvoet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "korx/cards.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/numerics.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

constexpr int LAUE_TRIGONAL_FIRST = 6;
// Together with the line above this bounds the Laue classes 6 to 12, both ends included, for which
// bijvoet_item also limits the size of the code.
constexpr int LAUE_HEXAGONAL_LAST = 12;
// Item codes are plus or minus a positive key, so a threshold just above zero is enough to tell
// the mates apart.
constexpr double MINUS_H_CODE = 0.1;   // an item code below this belongs to the mate -h
constexpr double STL_POINTS_PER_UNIT = 400.0;
constexpr double PHASE_STEPS = 10000.0;
constexpr double NEGATIVE_PHASE_NUDGE = 0.0001;
constexpr int QUARTER_PERIOD = 2500;
// Lower bound for sigma(B), which becomes exactly 0 when all BT of a sum have the same sign (|B| =
// 1).
constexpr double SIG_FLOOR = 0.0001;
constexpr double RATIO_SHOWN = 999.99;
constexpr double RATIO_LIMIT = 999.9;
// Second pass only: sigma counts as at least 0.002 |B|, so 2B/sig cannot exceed about 1000 in
// size.
constexpr double SIGM_FRACTION = 0.002;
constexpr double SQRT_HALF = 0.707107;
constexpr int FIRST_PASS_QUOTED = 100;
constexpr int SECOND_PASS_MAX = 230;
constexpr std::array<int, 5> MODA = {3, 5, 8, 12, 18};
// Running sums of MODA: 3, 3+5 = 8, 8+8 = 16, and so on. MODA[k] / MODB[n] is therefore the share
// of batch k when n batches are made, and the two tables must be changed together.
constexpr std::array<int, 5> MODB = {3, 8, 16, 28, 46};
// Largest number of pairs for 1, 2, 3, 4 and 5 batches; the last entry equals SECOND_PASS_MAX.
constexpr std::array<int, 5> MODC = {30, 50, 90, 150, 230};

korx::Hkl minus(const korx::Hkl& h) { return {-h[0], -h[1], -h[2]}; }

// Sums for one pair key. Index 0 holds the mate h and index 1 the mate -h; a row is usable only
// when both were observed at least once.
struct MergeRow {
    std::array<int, 2> n{};
    std::array<double, 2> f2{};
    std::array<double, 2> sig2{};
    bool complete() const { return n[0] > 0 && n[1] > 0; }
};

struct Screen {
    double ratio1 = 0.0;  // |dFo| / (0.5 (F(h) + F(-h)))
    double ratio2 = 0.0;  // |dFo| / sig(dFo)
};

// The zero guards return a ratio of 0 instead of dividing by zero. Example: F 10 and 9 with sigmas
// 0.3 and 0.4 give |dFo| = 1, ratio1 = 1/9.5 = 0.105 and ratio2 = 1/0.5 = 2.
Screen screen_of(const BijvoetPair& p) {
    const double dfo = std::abs(p.fh - p.fmh);
    const double sig = std::sqrt(p.sigh * p.sigh + p.sigmh * p.sigmh);
    const double mean = 0.5 * (p.fh + p.fmh);
    return {mean > 0.0 ? dfo / mean : 0.0, sig > 0.0 ? dfo / sig : 0.0};
}

// Call this only for a complete row, because bijvoet_mate divides by the number of observations of
// each mate.
BijvoetPair pair_of(double key, const MergeRow& row) {
    BijvoetPair p;
    p.key = key;
    bijvoet_mate(row.n[0], row.f2[0], row.sig2[0], p.fh, p.sigh);
    bijvoet_mate(row.n[1], row.f2[1], row.sig2[1], p.fmh, p.sigmh);
    return p;
}

// The ratio 2B/sig as the listings show it.
double shown_ratio(double ratio, double limit) {
    // The limit decides when the value is replaced by 999.99, with the sign kept. The callers also
    // pass the replaced value to probability, so this affects more than the print.
    if (ratio > limit) return RATIO_SHOWN;
    if (ratio < -limit) return -RATIO_SHOWN;
    return ratio;
}

// The sign is dropped here: the probability says how firmly the sign of B is fixed, and
// bijvoet_verdict takes the direction from B itself.
double probability(double ratio) { return korx::erfu(std::abs(ratio) * SQRT_HALF); }

// P is the signed sum of BT, Q the sum of its absolute values. As BT = dFc*dFo/sig2 and dFo has
// variance sig2, each term dFc**2/sig2 is the variance of one BT, and R is the variance of P.
struct Sums {
    double p = 0.0, q = 0.0, r = 0.0;
    void add(double bt, double dfc, double sig2) {
        p += bt;
        q += std::abs(bt);
        r += dfc * dfc / sig2;
    }
};

// One pair treated: dFo cut to |dFc| + 3 sig, BT, and for the first pairs BT cut to BTMIN.
struct Treated {
    double dfo = 0.0, sig = 0.0, bt = 0.0;
    char mark_dfo = ' ', mark_bt = ' ';
};

// Works on copies, so the record keeps its uncut values unless the caller writes the result back.
// i is the 1-based rank of the pair. Example: dFc = 2, sig = 0.5 and dFo = -5 give a limit of 2 +
// 1.5 = 3.5, so dFo becomes -3.5 and BT = 2 * -3.5 / 0.25 = -28.
Treated treat(const PairRecord& rec, int i, double btmin) {
    Treated t;
    t.sig = std::sqrt(rec.sig2);
    t.dfo = rec.dfo;
    const double limit = std::abs(rec.dfc) + 3.0 * t.sig;
    if (std::abs(t.dfo) > limit) {
        t.dfo = std::copysign(limit, t.dfo);
        t.mark_dfo = '+';
    }
    // BT must be formed after the cut of dFo. It is negative when the observed and calculated
    // differences disagree in sign.
    t.bt = rec.dfc * t.dfo / rec.sig2;
    // |btmin / BT| < 1 means |BT| > btmin; the test for zero has to come first because of the
    // division.
    if (i <= BIJ_BATCH && t.bt != 0.0 && std::abs(btmin / t.bt) < 1.0) {
        t.bt = std::copysign(btmin, t.bt);
        t.mark_bt = '+';
    }
    return t;
}

std::string line(std::string_view format_text, const std::vector<Value>& items = {}) {
    return korx::fmt::line(format_text, items);
}

}  // namespace

// Turns one measurement into an item whose key is the same for both mates. The tests run in order
// and the first that fails sets the reason. F and sigma are converted to F**2 and sigma(F**2) = 2
// F sigma, the quantities that merge_bijvoet_pairs adds up.
std::optional<BijvoetItem> bijvoet_item(const korx::Crystal& crys, korx::HklSymmetry& sym, const korx::Hkl& h,
                                        int jc, double f, double sig, BijvoetDrop& why) {
    why = BijvoetDrop::None;
    if (korx::hklaxt(crys, h) != 0 || sym.hklext(crys, h) != 0) {
        why = BijvoetDrop::Absent;
        return std::nullopt;
    }
    if (std::any_of(h.begin(), h.end(), [](double x) { return std::abs(x) > BIJ_HKL_LIMIT; })) {
        why = BijvoetDrop::BeyondIndex;
        return std::nullopt;
    }
    const double c1 = sym.hklexs(crys, 0, h).value();
    const double c2 = sym.hklexs(crys, 0, minus(h)).value();
    const int laue = crys.a(korx::crysa::ILAUE);
    // In hexagonal axes an equivalent reflection can have the index -(h+k), which may pass 99
    // although h and k do not: 60 and 60 give -120. The index test above does not catch this, so
    // the code is limited as well.
    if (laue >= LAUE_TRIGONAL_FIRST && laue <= LAUE_HEXAGONAL_LAST &&
        std::max(std::abs(c1), std::abs(c2)) > BIJ_HEX_CODE_LIMIT) {
        why = BijvoetDrop::BeyondCode;
        return std::nullopt;
    }
    // Equal codes mean that h and -h are symmetry equivalent; such a reflection has no Bijvoet
    // difference to measure.
    if (korx::kerf2i(c1) == korx::kerf2i(c2)) {
        why = BijvoetDrop::Centric;
        return std::nullopt;
    }
    // F is kept above zero because bijvoet_mate later divides by the merged F. Sigma is raised
    // after F, since its own floor uses the corrected F.
    f = std::max({f, sig / 1000.0, 0.001});
    sig = std::max({sig, f / 1000.0, 0.001});
    // Records with JC 2 get a sigma of at least F/6: F = 12 with sigma 0.5 is entered with sigma
    // 2, so sigma(F**2) = 48.
    if (jc == 2) sig = std::max(f / 6.0, sig);
    const double key = std::max(c1, c2);
    // The larger code is the key and its sign tells which mate was measured. With codes 120 for h
    // and 80 for -h, measuring h gives +120; measuring -h swaps c1 and c2 and gives -120.
    return BijvoetItem{c1 > c2 ? key : -key, f * f, 2.0 * f * sig};
}

// F is the root of the mean F**2. The mean sigma(F**2) is divided by sqrt(n) for the repeated
// observations, hence n**1.5, and by 2F to return to the scale of F. Example: n = 4 with sums 400
// and 80 gives F = 10 and sigma = 80/8/20 = 0.5. Both n and sum_f2 must be positive.
void bijvoet_mate(int n, double sum_f2, double sum_sig2, double& f, double& sig) {
    f = std::sqrt(sum_f2 / n);
    sig = sum_sig2 / std::pow(static_cast<double>(n), 1.5) / (2.0 * f);
}

// First sums all observations per key and mate, then derives the screening thresholds if there are
// enough items, and last collects the complete pairs. Thresholds need the finished sums, so these
// steps cannot be joined in one loop. An empty input returns before the first row is used.
BijvoetMerge merge_bijvoet_pairs(std::span<const BijvoetItem> items) {
    BijvoetMerge out;
    if (items.empty()) return out;
    std::map<double, MergeRow> rows;  // ascending key: the order of the box codes
    // The extremes start at the opposite ends of the index range so that the first reflection
    // replaces them.
    korx::Hkl hmin{99, 99, 99}, hmax{-99, -99, -99};
    for (const BijvoetItem& it : items) {
        const double key = std::abs(it.code);
        const int mate = it.code < MINUS_H_CODE ? 1 : 0;
        MergeRow& row = rows[key];
        ++row.n[mate];
        row.f2[mate] += it.f2;
        row.sig2[mate] += it.sig2;
        const korx::Hkl h = korx::hklc1u(korx::Hcode(key));
        for (int i = 0; i < 3; ++i) {
            hmin[i] = std::min(hmin[i], h[i]);
            hmax[i] = std::max(hmax[i], h[i]);
        }
    }
    const korx::HklBox box(hmin, hmax);
    const double first_code = box.code(korx::hklc1u(korx::Hcode(rows.begin()->first)));
    out.screened = static_cast<int>(items.size()) > BIJ_SELECT_ITEMS;
    if (out.screened) {
        // Thresholds from the pairs of the first window of the merge table.
        double sum1 = 0.0, sum2 = 0.0;
        int n = 0;
        for (const auto& [key, row] : rows) {
            // Rows are in ascending order, so the first one beyond the window ends the sampling;
            // the thresholds found here are nevertheless applied to all pairs below.
            if (box.code(korx::hklc1u(korx::Hcode(key))) - first_code >= BIJ_WINDOW) break;
            if (!row.complete()) continue;
            const Screen s = screen_of(pair_of(key, row));
            sum1 += s.ratio1;
            sum2 += s.ratio2;
            ++n;
        }
        // The limit on ratio1 is a quarter of its mean, that on ratio2 lies halfway between its
        // mean and 1: means of 0.08 and 3 give 0.02 and 2. Without a complete pair in the window
        // both stay 0, and since the ratios are not negative no pair is rejected.
        if (n > 0) {
            out.df1min = 0.25 * sum1 / n;
            out.df2min = (sum2 / n + 1.0) / 2.0;
        }
    }
    for (const auto& [key, row] : rows) {
        if (!row.complete()) continue;
        ++out.pairs_found;
        const BijvoetPair p = pair_of(key, row);
        if (out.screened) {
            const Screen s = screen_of(p);
            const bool b1 = s.ratio1 < out.df1min;
            const bool b2 = s.ratio2 < out.df2min;
            // A pair that fails both tests is counted in all three counters, so the number
            // rejected is below1 + below2 - below_both.
            out.below1 += b1 ? 1 : 0;
            out.below2 += b2 ? 1 : 0;
            out.below_both += (b1 && b2) ? 1 : 0;
            if (b1 || b2) continue;
        }
        out.pairs.push_back(p);
    }
    return out;
}

// One pass over atoms and symmetry operators serves both mates: going from h to -h only reverses
// the sign of the sine sums. model.itype must run parallel to model.atoms.
FcPair fcalb1(const korx::Crystal& crys, const korx::ScatteringTables& tables, korx::HklSymmetry& sym,
              const BijvoetModel& model, const korx::Hkl& h) {
    const double s = korx::hklstl(crys, h).stl;
    const double s2 = s * s;
    const double u = STL_POINTS_PER_UNIT * s + 1.0;
    // The form factor table counts from 1 and has 400 steps per unit of s. For s = 0.25125, u =
    // 101.5, so points 101 and 102 are averaged. The clamp keeps iu + 1 inside the table; beyond
    // its end the last interval is extrapolated, with du above 1.
    const int iu = std::clamp(static_cast<int>(u), 1, korx::STL_POINTS - 1);
    const double du = u - iu;
    const int nsymm = crys.a.nsymm();
    const korx::HklEquivalents he = sym.hklex1(crys, h);
    std::array<double, korx::MAXSYM> shift{};
    for (int j = 1; j <= nsymm; ++j) {
        const korx::Vec3 t = crys.a.translation(j);
        // The translation part of the phase depends on the operator and h but not on the atom, so
        // it is computed once before the atom loop.
        shift[j - 1] = h[0] * t[0] + h[1] * t[1] + h[2] * t[2];
    }
    double a = 0.0, b = 0.0, af = 0.0, bf = 0.0;
    for (std::size_t n = 0; n < model.atoms.size(); ++n) {
        const korx::Atom& atom = model.atoms[n];
        const int type = model.itype[n];
        // An atom without a valid type has no scattering factors and adds nothing.
        if (type < 1) continue;
        const bool aniso = model.keyt == korx::KEYT_ANISO && atom.word(korx::atw::MARK) != korx::ISO_MARK;
        double sc = 0.0, ss = 0.0;
        for (int j = 0; j < nsymm; ++j) {
            const korx::Hkl& k = he[j];
            double t = k[0] * atom.w[0] + k[1] * atom.w[1] + k[2] * atom.w[2] + shift[j];
            // The cast below truncates towards zero, so adding 0.5 rounds correctly only for
            // positive phases. Taking off one full step first repairs this for negative ones: t =
            // -0.25 gives -2501 + 0.5 = -2500.5, cut to -2500, where otherwise -2499 would result.
            if (t < 0.0) t -= NEGATIVE_PHASE_NUDGE;
            long idx = static_cast<long>(PHASE_STEPS * t + 0.5) % korx::SINTAB_PERIOD;
            // Brings the index into 1 to SINTAB_PERIOD, because entry idx - 1 is read below. The
            // cosine is read a quarter period further on, so the table has to extend that far past
            // one period.
            if (idx <= 0) idx += korx::SINTAB_PERIOD;
            double term = 1.0;
            // The anisotropic factor differs between equivalents and must stay inside the operator
            // loop; the isotropic one depends only on s and is applied once afterwards. Cross
            // terms are added once, without a factor 2, so the stored elements must already
            // include it.
            if (aniso) {
                const double q = atom.word(korx::atw::B11) * k[0] * k[0] + atom.word(korx::atw::B22) * k[1] * k[1] +
                                 atom.word(korx::atw::B33) * k[2] * k[2] + atom.word(korx::atw::B12) * k[0] * k[1] +
                                 atom.word(korx::atw::B13) * k[0] * k[2] + atom.word(korx::atw::B23) * k[1] * k[2];
                term = std::exp(-0.25 * q);
            }
            sc += term * tables.sintab.at(static_cast<std::size_t>(idx - 1 + QUARTER_PERIOD));
            ss += term * tables.sintab.at(static_cast<std::size_t>(idx - 1));
        }
        double weight = atom.word(korx::atw::OCC);
        if (!aniso && model.keyt != korx::KEYT_NO_B) weight *= std::exp(-atom.word(korx::atw::B) * s2);
        sc *= weight;
        ss *= weight;
        const double f = tables.f(iu, type) + du * (tables.f(iu + 1, type) - tables.f(iu, type));
        const double fpp = tables.sfac.at(static_cast<std::size_t>(type - 1)).at(10);
        // With C and S the cosine and sine sums, (f + i f'')(C + i S) has the real part fC - f''S
        // and the imaginary part f''C + fS. The terms in C go to a and b, those in S to af and bf.
        a += f * sc;
        b += fpp * sc;
        af -= fpp * ss;
        bf += f * ss;
    }
    const double l = static_cast<double>(crys.a.icent() * crys.a.nlatt());
    // The S terms are added for h and subtracted for -h. Without f'' the two results are equal, so
    // the difference comes from anomalous scattering alone.
    return {l * std::hypot(a + af, b + bf), l * std::hypot(a - af, b - bf)};
}

void sortp(const PairRecord& rec, std::vector<PairRecord>& table, std::size_t nmax) {
    // A full table rejects a record that does not beat its last entry, ties included; nmax = 0
    // leaves the table empty.
    if (table.size() >= nmax && (table.empty() || rec.bt <= table.back().bt)) return;
    // The record goes before the first smaller one, so records with equal BT keep the order in
    // which they arrived.
    const auto at = std::find_if(table.begin(), table.end(), [&](const PairRecord& r) { return r.bt < rec.bt; });
    table.insert(at, rec);
    if (table.size() > nmax) table.pop_back();
}

// B lies between -1 and 1, because |P| cannot exceed Q. Example: P = 30, Q = 50, R = 100 gives B =
// 0.6 and sig = 10 * 0.4 / 50 = 0.08. With |B| = 1 sig is 0, so callers must apply a floor before
// dividing by it. Without any signal (Q = 0) all values stay 0.
BijvoetStat bijvoet_stat(double p, double q, double r) {
    BijvoetStat st;
    if (q <= 0.0) return st;
    st.b = p / q;
    st.sig = std::sqrt(r) * (1.0 - std::abs(st.b)) / q;
    return st;
}

// Takes the smallest number of batches whose MODC limit holds nsel, or five above the last limit.
// Example: 300 pairs are cut to 230 and divided as 15, 25, 40, 60 and 90.
std::vector<int> bijvoet_batches(int nsel) {
    int n = static_cast<int>(MODC.size());
    for (int k = 1; k <= static_cast<int>(MODC.size()); ++k) {
        if (nsel <= MODC[k - 1]) {
            n = k;
            break;
        }
    }
    const int used = std::min(nsel, SECOND_PASS_MAX);
    std::vector<int> sizes;
    int taken = 0;
    for (int k = 1; k < n; ++k) {
        const int size = korx::kerf2i(static_cast<double>(used) * MODA[k - 1] / MODB[n - 1]);
        sizes.push_back(size);
        taken += size;
    }
    // The last batch takes the remainder, so the sizes add up to the pairs used whatever the
    // conversion to integers did to the others.
    sizes.push_back(used - taken);
    return sizes;
}

// Expects the pairs in descending order of BT, as sortp leaves them, because the cut-off level and
// the quoted coefficient both refer to the strongest pairs. The first pass only reads the records;
// the second writes the cut values back.
BijvoetResult bijvoet_coefficients(std::vector<PairRecord>& pairs) {
    BijvoetResult res;
    const int nsel = static_cast<int>(pairs.size());
    auto both = [&res](const std::string& text) {
        res.lis1.push_back(text);
        res.lis2.push_back(text);
    };
    if (nsel == 0) {
        both("");
        both(" No Bijvoet pairs selected: no Bijvoet coefficient can be calculated.");
        both("");
        return res;
    }
    // Cut-off levels from the strongest pairs.
    const int ii = std::min(nsel, BIJ_BATCH);
    double sum = 0.0;
    for (int i = 0; i < ii; ++i) sum += std::abs(pairs[i].bt);
    // Found in two steps so that one huge BT cannot set the level by itself. For 24 values of 1
    // and one of 26 the first level is 2 * 50/25 = 4; with the large value limited to 4 the final
    // level is 2 * 28/25 = 2.24.
    const double btmin1 = 2.0 * sum / ii;
    double sum_min = 0.0;
    for (int i = 0; i < ii; ++i) sum_min += std::min(std::abs(pairs[i].bt), btmin1);
    const double btmin = 2.0 * sum_min / ii;

    auto& l2 = res.lis2;
    l2.insert(l2.end(), {"", " Bijvoet coefficients and verdict on the absolute configuration",
                         " Bijvoet calculations", "",
                         " Values of abs(dFo) if > abs(dFc) + 3 sig(dFo) are cut off to this value ",
                         line("(' Values of ','BT=|dFc*dFo|/sig(dFo)**2  >',F8.2,' are cut off to this value')", {btmin}),
                         "", " Statistics of the first 25  Bijvoet pairs (cut off values are marked +)",
                         "    H  K  L       <Fc>      dFc      dFo   sig(dFo)     BT     Bcumul "});

    // First pass: cumulative, batches of 25.
    Sums cum, batch;
    for (int i = 1; i <= nsel; ++i) {
        const PairRecord& rec = pairs[i - 1];
        const Treated t = treat(rec, i, btmin);
        cum.add(t.bt, rec.dfc, rec.sig2);
        batch.add(t.bt, rec.dfc, rec.sig2);
        if (i <= BIJ_BATCH) {
            const korx::Hkl h = korx::hklc1u(korx::Hcode(rec.key));
            l2.push_back(line("(1X,I4,2I3,3X,3F9.4,A1,F8.4,F10.4,A1,F8.2)",
                              {long{korx::kerf2i(h[0])}, long{korx::kerf2i(h[1])}, long{korx::kerf2i(h[2])},
                               std::sqrt(rec.fc2), rec.dfc, t.dfo, std::string(1, t.mark_dfo), t.sig, t.bt,
                               std::string(1, t.mark_bt), cum.q > 0.0 ? cum.p / cum.q : 0.0}));
        }
        // Lines are printed for full batches only; a remainder of fewer than 25 pairs still enters
        // the sums but gets no line in this table.
        if (i % BIJ_BATCH != 0) continue;
        if (i == BIJ_BATCH) {
            l2.insert(l2.end(), {"", " Statistics in batches of 25 pairs",
                                 "       ------cumulative------------     ---individual-batches---",
                                 " pairs     B   sig(B) 2B/sig(B) Prob        B   sig(B) 2B/sig(B)"});
        }
        BijvoetStat c = bijvoet_stat(cum.p, cum.q, cum.r);
        c.sig = std::max(c.sig, SIG_FLOOR);
        const double cr = shown_ratio(2.0 * c.b / c.sig, RATIO_LIMIT);
        c.prob = probability(cr);
        BijvoetStat bb = bijvoet_stat(batch.p, batch.q, batch.r);
        bb.sig = std::max(bb.sig, SIG_FLOOR);
        const double br = shown_ratio(2.0 * bb.b / bb.sig, RATIO_LIMIT);
        l2.push_back(line("(I5,F8.3,F7.3,F9.2,F6.3,3X,F8.3,F7.3,F9.2)",
                          {long{i}, c.b, c.sig, cr, c.prob, bb.b, bb.sig, br}));
        batch = Sums{};
        // With more than 100 pairs the verdict rests on the strongest 100, as accumulated here.
        if (i == FIRST_PASS_QUOTED) {
            res.msel = i;
            res.bsel = c.b;
            res.sigsel = c.sig;
            res.psel = c.prob;
        }
    }

    // Second pass: a batch division chosen by the number of pairs.
    const std::vector<int> sizes = bijvoet_batches(nsel);
    l2.insert(l2.end(), {"", " A better choice of batches: "});
    res.lis1.insert(res.lis1.end(), {"", " Calculation of the BIJVOET coefficients (B) and their probabilities (Prob)"});
    both("");
    both(line("(' ----------cumulative--------------    --------',I2,' individual batches----')",
              {static_cast<long>(sizes.size())}));
    both(" pairs    B   sig(B) 2B/sig(B) Prob   pairs    B   sig(B) 2B/sig(B) Prob ");
    cum = Sums{};
    int i = 0;
    BijvoetStat last;
    for (const int size : sizes) {
        batch = Sums{};
        for (int m = 0; m < size; ++m) {
            ++i;
            PairRecord& rec = pairs[i - 1];
            const Treated t = treat(rec, i, btmin);
            // Only the pairs covered by the batches are rewritten; records after the 230th keep
            // their uncut values.
            rec.dfo = t.dfo;
            rec.bt = t.bt;
            cum.add(t.bt, rec.dfc, rec.sig2);
            batch.add(t.bt, rec.dfc, rec.sig2);
        }
        auto stat_of = [](const Sums& sums, double& ratio) {
            BijvoetStat st = bijvoet_stat(sums.p, sums.q, sums.r);
            const double sigm = std::max(st.sig, SIGM_FRACTION * std::abs(st.b));
            ratio = sigm > 0.0 ? shown_ratio(2.0 * st.b / sigm, RATIO_SHOWN) : 0.0;
            // This floor comes after the ratio has been formed, so it changes the sigma that is
            // listed and quoted but not 2B/sig or the probability.
            st.sig = std::max(st.sig, SIG_FLOOR);
            st.prob = probability(ratio);
            return st;
        };
        double cr = 0.0, br = 0.0;
        last = stat_of(cum, cr);
        const BijvoetStat bb = stat_of(batch, br);
        both(line("(2(I5,F8.3,F7.3,F8.2,F7.3,2X))",
                  {long{i}, last.b, last.sig, cr, last.prob, long{size}, bb.b, bb.sig, br, bb.prob}));
    }
    // Up to 100 pairs the second pass covers all of them, so its last cumulative line is quoted;
    // at exactly 100 it replaces the values from the first pass.
    if (nsel <= FIRST_PASS_QUOTED) {
        res.msel = nsel;
        res.bsel = last.b;
        res.sigsel = last.sig;
        res.psel = last.prob;
    }
    for (const std::string& text : bijvoet_verdict(res.msel, res.bsel, res.sigsel, res.psel)) both(text);
    return res;
}

// The sign of B selects the wording and the probability its strength: above 0.999 the statement
// stands without reservation, otherwise a request to inspect the coefficients follows, and below
// 0.95 a further warning.
std::vector<std::string> bijvoet_verdict(int msel, double bsel, double sigsel, double psel) {
    std::vector<std::string> out = {
        "", line("(' The Bijvoet coefficient for the strongest',I4,' Bijvoet pairs is')", {long{msel}}),
        line("(' B = ',F6.3,'(',F5.3,')  ',' and its probability is ',F6.3)", {bsel, sigsel, psel}), ""};
    const bool right = bsel > 0.0;
    if (psel > 0.999) {
        if (right) {
            out.insert(out.end(), {" The atomic parameters of the structure are in agreement with its ",
                                   " absolute configuration.", ""});
        } else {
            out.insert(out.end(), {" The atomic parameters of the structure have to be inverted",
                                   " to be in agreement with its absolute configuration.", ""});
        }
        return out;
    }
    if (right) {
        out.insert(out.end(), {" The atomic parameters of the structure are in agreement with",
                               " its absolute configuration,"});
    } else {
        out.insert(out.end(), {" The atomic parameters of the structure have to be inverted",
                               " to be in agreement with its absolute configuration,"});
    }
    out.insert(out.end(), {" but inspect the Bijvoet coefficients to judge the validity.", ""});
    if (psel < 0.95) out.insert(out.end(), {" Be careful !", ""});
    return out;
}

}  // namespace klob
