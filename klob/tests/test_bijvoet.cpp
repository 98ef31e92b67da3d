// The Bijvoet test: merge of Friedel mates into pairs, structure factors of both mates
// against a direct complex sum, ranking, batch division and the verdict for a model and
// its inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "../../korx/tests/crystal_fixture.hpp"
#include "klob/bijvoet.hpp"
#include "korx/crystal.hpp"

namespace klob {
namespace {

using korx::Hkl;

// The identity is the one operator in P1, so h and -h are tied by Friedel's law alone and the
// merge can be followed by hand. The P21 cell below has the same dimensions plus a screw axis
// along b, which brings in absences and centric reflections.
korx::Crystal p1() { return korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 100.0, 90.0}, {"x,y,z"}, 1); }
korx::Crystal p21() {
    return korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z"}, 1);
}

struct Obs {
    Hkl h;
    int jc;
    double f;
    double sig;
};

// Passes raw observations through bijvoet_item and keeps the accepted ones in input order, ready
// for merge_bijvoet_pairs. The drop reason is discarded here, so a rejection shows up just as a
// shorter list; the DropReasons test checks the reasons themselves.
std::vector<BijvoetItem> items_of(const korx::Crystal& crys, const std::vector<Obs>& obs) {
    korx::HklSymmetry sym;
    std::vector<BijvoetItem> items;
    for (const Obs& o : obs) {
        BijvoetDrop why = BijvoetDrop::None;
        if (auto it = bijvoet_item(crys, sym, o.h, o.jc, o.f, o.sig, why)) items.push_back(*it);
    }
    return items;
}

TEST(BijvoetMerge, PairsOfMatesInP1) {
    const korx::Crystal crys = p1();
    const std::vector<BijvoetItem> items = items_of(
        crys, {{{1, 2, 3}, 0, 100.0, 2.0},
               {{2, 0, 1}, 0, 50.0, 3.0},
               {{-1, -2, -3}, 0, 90.0, 2.0},
               {{-2, 0, -1}, 2, 60.0, 4.0},   // weak: sigma becomes F/6 = 10
               {{2, 0, 1}, 0, 60.0, 3.0},
               {{0, 1, 1}, 0, 30.0, 1.0},     // its mate is missing
               {{2, 0, 1}, 0, 70.0, 3.0},
               {{100, 0, 1}, 0, 30.0, 1.0},   // beyond the index limit
               {{-100, 0, -1}, 0, 30.0, 1.0}});
    // Nine observations go in and the two with index 100 are rejected, which leaves seven. (0,1,1)
    // is still accepted at this stage and falls out later, when the merge finds no mate for it.
    ASSERT_EQ(items.size(), 7u);
    const BijvoetMerge m = merge_bijvoet_pairs(items);
    EXPECT_FALSE(m.screened);
    EXPECT_EQ(m.pairs_found, 2);
    ASSERT_EQ(m.pairs.size(), 2u);

    struct Expected {
        double key, fh, sigh, fmh, sigmh;
    };
    // Repeated measurements are averaged on F squared: sqrt((2500 + 3600 + 4900) / 3) = 60.55, not
    // the plain mean of 60.
    const double f201 = std::sqrt((50.0 * 50.0 + 60.0 * 60.0 + 70.0 * 70.0) / 3.0);
    // Sigma is carried on F squared as 2 F sigma, averaged to 2 * 3 * 60 = 360, divided by sqrt(3)
    // for the three measurements and brought back to F by 2 F: 207.85 / 121.11 = 1.716.
    const double sig201 = (2.0 * 3.0 * (50.0 + 60.0 + 70.0) / 3.0) / std::sqrt(3.0) / (2.0 * f201);
    // Both keys fit 40000 h + 200 k + l: (1,2,3) gives 40403 and (2,0,1) gives 80001. Rows are
    // compared by position, so the pairs are expected in ascending key order.
    const std::vector<Expected> expected = {{40403.0, 100.0, 2.0, 90.0, 2.0},
                                            {80001.0, f201, sig201, 60.0, 10.0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.pairs[i].key, expected[i].key);
        EXPECT_NEAR(m.pairs[i].fh, expected[i].fh, 1e-9);
        EXPECT_NEAR(m.pairs[i].sigh, expected[i].sigh, 1e-9);
        EXPECT_NEAR(m.pairs[i].fmh, expected[i].fmh, 1e-9);
        EXPECT_NEAR(m.pairs[i].sigmh, expected[i].sigmh, 1e-9);
    }
}

// More than 499 items: pairs below either threshold on dFo are dropped and counted.
TEST(BijvoetMerge, ScreeningOnDfoAboveFiveHundredItems) {
    std::vector<Obs> obs;
    // 3 * 10 * 10 indices with both mates make 600 items, enough to switch the screening on. Since
    // h starts at 1, no index in the loop is the mate of another, and the number of pairs is
    // exactly 300.
    for (int h = 1; h <= 3; ++h) {
        for (int k = 0; k <= 9; ++k) {
            for (int l = 0; l <= 9; ++l) {
                // Even l, half of the pairs, gets 110 against 90; odd l gets equal mates and so a
                // dFo of zero.
                const bool signal = l % 2 == 0;
                obs.push_back({{double(h), double(k), double(l)}, 0, signal ? 110.0 : 100.0, 1.0});
                obs.push_back({{double(-h), double(-k), double(-l)}, 0, signal ? 90.0 : 100.0, 1.0});
            }
        }
    }
    const BijvoetMerge m = merge_bijvoet_pairs(items_of(p1(), obs));
    EXPECT_TRUE(m.screened);
    EXPECT_EQ(m.pairs_found, 300);
    // A signal pair has |dFo| / F = 20 / 100 = 0.2 and a flat pair has 0, so the mean over the 300
    // pairs is 0.1. A quarter of that, 0.025, is the first threshold.
    EXPECT_NEAR(m.df1min, 0.25 * 0.1, 1e-9);
    // dFo over its sigma is 20 / sqrt(2) = 14.14 for a signal pair and 0 for a flat one, mean
    // 7.07; (7.07 + 1) / 2 = 4.04 is the second threshold. The flat pairs fail both thresholds,
    // hence three counts of 150.
    EXPECT_NEAR(m.df2min, (0.5 * 20.0 / std::sqrt(2.0) + 1.0) / 2.0, 1e-9);
    EXPECT_EQ(m.below1, 150);
    EXPECT_EQ(m.below2, 150);
    EXPECT_EQ(m.below_both, 150);
    ASSERT_EQ(m.pairs.size(), 150u);
    EXPECT_EQ(m.pairs.front().fh, 110.0);
}

TEST(BijvoetMerge, DropReasons) {
    korx::HklSymmetry sym;
    const korx::Crystal crys = p21();
    struct Case {
        Hkl h;
        BijvoetDrop why;
    };
    // (0,1,0) is absent because the screw axis along b demands even k in 0k0. (1,0,2) is centric
    // because the same axis turns h0l into its own Friedel mate, which leaves no Bijvoet
    // difference to measure. (1,1,2) is a general reflection and passes.
    for (const Case& c : {Case{{0, 1, 0}, BijvoetDrop::Absent}, Case{{1, 0, 100}, BijvoetDrop::BeyondIndex},
                          Case{{1, 0, 2}, BijvoetDrop::Centric}, Case{{1, 1, 2}, BijvoetDrop::None}}) {
        BijvoetDrop why = BijvoetDrop::None;
        const auto item = bijvoet_item(crys, sym, c.h, 0, 10.0, 1.0, why);
        EXPECT_EQ(why, c.why) << c.h[0] << c.h[1] << c.h[2];
        // An item and a drop reason exclude each other: a value comes back exactly when the reason
        // stays None.
        EXPECT_EQ(item.has_value(), c.why == BijvoetDrop::None);
    }
}

// A sulphur with an anomalous signal and a carbon in P21.
struct Model {
    korx::ScatteringTables tables;
    std::vector<korx::Atom> atoms;
    // Type numbers count from 1, so type t finds its coefficients in sfac[t - 1].
    std::vector<int> itype = {1, 2};

    // Fills the tables handed to fcalb1 and places the two atoms. A sign of -1 reverses each
    // coordinate and gives the inverse structure with unchanged tables.
    explicit Model(double sign) {
        korx::sicot(tables.sintab);
        // Element 10 is the imaginary part of the scattering factor, as direct() uses it: 0.55
        // here and 0 for the carbon. With 0 in both types the two mates would have equal F.
        tables.sfac[0] = {6.9053, 1.4679, 5.2034, 22.2151, 1.4379, 0.2536, 1.5863, 56.172, 0.8669, 0.3, 0.55, 0, 0};
        tables.sfac[1] = {2.31, 20.8439, 1.02, 10.2075, 1.5886, 0.5687, 0.865, 51.6512, 0.2156, 0.0, 0.0, 0, 0};
        for (int t = 1; t <= 2; ++t) {
            for (int is = 1; is <= korx::STL_POINTS; ++is) {
                // Point 1 lies at s = 0, hence is - 1. direct() evaluates the same curve by
                // formula at the exact s, so it does not depend on this grid.
                tables.f(is, t) = korx::scattering_factor(tables.sfac[t - 1], (is - 1) * korx::STL_STEP);
            }
        }
        atoms.resize(2);
        const std::array<std::array<double, 4>, 2> xyzb = {{{0.12, 0.21, 0.33, 2.0}, {0.41, 0.07, 0.72, 3.0}}};
        for (int n = 0; n < 2; ++n) {
            for (int i = 0; i < 3; ++i) atoms[n].w[i] = sign * xyzb[n][i];
            // direct() does not multiply by occupancy, so its sum fits this model as long as the
            // value stays 1.
            atoms[n].word(korx::atw::OCC) = 1.0;
            atoms[n].word(korx::atw::B) = xyzb[n][3];
            atoms[n].word(korx::atw::MARK) = korx::ISO_MARK;
        }
    }
    int keyt = korx::KEYT_ISO;
    BijvoetModel model() const { return {atoms, itype, keyt}; }

    // Makes the carbon anisotropic with terms already in reciprocal-cell form.
    void carbon_anisotropic() {
        keyt = korx::KEYT_ANISO;
        const std::array<double, 6> bij = {0.012, 0.009, 0.007, 0.002, 0.003, 0.001};  // B11 B22 B33 B23 B13 B12
        // The mixed terms are stored as B23, B13, B12 from w[4] on, not B12 first. The sulphur
        // keeps ISO_MARK, so the model then holds one isotropic and one anisotropic atom.
        for (int i = 0; i < 6; ++i) atoms[1].w[4 + i] = bij[i];
    }

    // The mixed terms enter once, not doubled, so they have to contain the factor 2 already. With
    // the carbon's values and k = (1,1,1), q is 0.034 and the factor exp(-0.0085) = 0.9915.
    static double aniso_factor(const korx::Atom& a, const std::array<double, 3>& k) {
        const double q = a.word(korx::atw::B11) * k[0] * k[0] + a.word(korx::atw::B22) * k[1] * k[1] +
                         a.word(korx::atw::B33) * k[2] * k[2] + a.word(korx::atw::B12) * k[0] * k[1] +
                         a.word(korx::atw::B13) * k[0] * k[2] + a.word(korx::atw::B23) * k[1] * k[2];
        return std::exp(-0.25 * q);
    }

    // F(h) as the complex sum over atoms, operators (x' = R x + t) and lattice vectors of
    // the crystal, the temperature factor of an image taken at its index h R.
    double direct(const korx::Crystal& crys, const Hkl& h) const {
        const double s = korx::hklstl(crys, h).stl;
        std::complex<double> f{};
        for (std::size_t n = 0; n < atoms.size(); ++n) {
            const auto& sf = tables.sfac[itype[n] - 1];
            // The imaginary part keeps its sign for both mates while the phase reverses. That is
            // why |F(h)| and |F(-h)| can differ.
            const std::complex<double> fa(korx::scattering_factor(sf, s), sf[10]);
            const bool aniso = keyt == korx::KEYT_ANISO && atoms[n].word(korx::atw::MARK) != korx::ISO_MARK;
            for (int k = 1; k <= crys.a.nsymm(); ++k) {
                const korx::IMat3 r = crys.a.rotation(k);
                const korx::Vec3 t = crys.a.translation(k);
                std::array<double, 3> x{}, rotated{};
                for (int i = 0; i < 3; ++i) {
                    x[i] = t[i];
                    for (int j = 0; j < 3; ++j) {
                        x[i] += r[korx::mat_index(i + 1, j + 1)] * atoms[n].w[j];
                        // Index j runs over the rows here, so this is the row vector h times R.
                        // The tensor of an image is R B R^T, and h (R B R^T) h equals (h R) B (h
                        // R); taking the factor at h R saves rotating the tensor.
                        rotated[i] += h[j] * r[korx::mat_index(j + 1, i + 1)];
                    }
                }
                const double temperature = aniso ? aniso_factor(atoms[n], rotated)
                                                 : std::exp(-atoms[n].word(korx::atw::B) * s * s);
                for (int l = 1; l <= crys.a.nlatt(); ++l) {
                    const korx::Vec3 v = crys.a.lattice_vector(l);
                    double phase = 0.0;
                    for (int i = 0; i < 3; ++i) phase += h[i] * (x[i] + v[i]);
                    f += fa * temperature * std::polar(1.0, 2.0 * std::numbers::pi * phase);
                }
            }
        }
        return std::abs(f);
    }
};

// 6 * 4 * 6 = 144 general reflections. With k from 1 upwards no entry is the mate of another, and
// leaving out zero indices avoids the centric zones and the screw and glide absences of the three
// groups tested.
const std::vector<Hkl>& reflections() {
    static const std::vector<Hkl> list = [] {
        std::vector<Hkl> out;
        for (int h = -3; h <= 3; ++h) {
            for (int k = 1; k <= 4; ++k) {
                for (int l = -3; l <= 3; ++l) {
                    if (h != 0 && l != 0) out.push_back({double(h), double(k), double(l)});
                }
            }
        }
        return out;
    }();
    return list;
}

// Whether the centring lets the reflection through (h + k even for C).
bool lattice_allows(const korx::Crystal& crys, const Hkl& h) {
    // For a C lattice the sum is 2 with h + k even and 0 with h + k odd; a primitive lattice gives
    // 1. The limit of 0.5 separates these with room for rounding.
    std::complex<double> sum{};
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        const korx::Vec3 v = crys.a.lattice_vector(l);
        sum += std::polar(1.0, 2.0 * std::numbers::pi * (h[0] * v[0] + h[1] * v[1] + h[2] * v[2]));
    }
    return std::abs(sum) > 0.5;
}

// Both mates of every reflection against the direct sum in P 21, in Cc (C-centred, a
// glide plane) and in Pna21 (screw axis and two glides), isotropic and anisotropic.
TEST(BijvoetStructureFactors, BothMatesAgreeWithADirectSum) {
    struct Group {
        const char* name;
        korx::Crystal crys;
    };
    const Group groups[] = {
        {"P 21", p21()},
        {"Cc", korx::testing::make_crystal({9.0, 8.0, 7.0, 90.0, 104.0, 90.0}, {"x,y,z", "x,-y,z+1/2"}, 1, 4)},
        {"Pna21", korx::testing::make_crystal({9.0, 8.0, 7.0, 90.0, 90.0, 90.0},
                                              {"x,y,z", "-x,-y,z+1/2", "x+1/2,-y+1/2,z", "-x+1/2,y+1/2,z+1/2"}, 1)},
    };
    for (const Group& g : groups) {
        for (const bool aniso : {false, true}) {
            SCOPED_TRACE(std::string(g.name) + (aniso ? " anisotropic" : " isotropic"));
            Model m(1.0);
            if (aniso) m.carbon_anisotropic();
            korx::HklSymmetry sym;
            // If the mates hardly differed, a routine returning one value for both would still
            // pass the comparisons; the largest difference is kept to rule that out.
            double largest_difference = 0.0;
            for (const Hkl& h : reflections()) {
                if (!lattice_allows(g.crys, h)) continue;  // never measured
                const FcPair fc = fcalb1(g.crys, m.tables, sym, m.model(), h);
                const double fh = m.direct(g.crys, h);
                const double fmh = m.direct(g.crys, {-h[0], -h[1], -h[2]});
                // The margin is 0.025 at F = 10. fcalb1 is given sampled tables while direct()
                // uses the formulas, and the constant part keeps very weak reflections from
                // demanding an unreachable precision.
                EXPECT_NEAR(fc.fh, fh, 0.002 * fh + 0.005) << h[0] << " " << h[1] << " " << h[2];
                EXPECT_NEAR(fc.fmh, fmh, 0.002 * fmh + 0.005) << h[0] << " " << h[1] << " " << h[2];
                largest_difference = std::max(largest_difference, std::abs(fh - fmh));
            }
            EXPECT_GT(largest_difference, 0.1);  // the fixture carries a Bijvoet signal
        }
    }
}

// Selected pairs of a model against data calculated from the true structure.
std::vector<PairRecord> ranked_pairs(double model_sign) {
    const korx::Crystal crys = p21();
    const Model truth(1.0);
    // The operators of P21 suit the inverse structure as well, so the same crystal serves both
    // signs. With -1 the model's F(h) is the true F(-h), which makes dFc = -dFo.
    const Model model(model_sign);
    korx::HklSymmetry sym;
    std::vector<PairRecord> table;
    for (const Hkl& h : reflections()) {
        const FcPair fo = fcalb1(crys, truth.tables, sym, truth.model(), h);
        const FcPair fc = fcalb1(crys, model.tables, sym, model.model(), h);
        PairRecord rec;
        rec.key = korx::hklc1(h).value();
        rec.dfc = fc.fh - fc.fmh;
        rec.dfo = fo.fh - fo.fmh;
        // Variance of the difference of two amplitudes with sigma 0.05 each: 0.005.
        rec.sig2 = 2.0 * 0.05 * 0.05;
        rec.fc2 = 0.5 * (fc.fh * fc.fh + fc.fmh * fc.fmh);
        if (std::abs(rec.dfc) < 0.005) continue;
        // Ranking goes by the size of the signal. With signed values the strongest pairs of an
        // inverted model would be the most negative and would sink to the end of the table.
        rec.bt = std::abs(rec.dfc * rec.dfo / rec.sig2);
        sortp(rec, table, BIJ_MAX_PAIRS);
    }
    // The sign is put back once the selection is done, because it tells the two hands apart: dFc =
    // 0.2 with dFo = -0.2 ranks at 8 and ends as -8.
    for (PairRecord& r : table) r.bt = r.dfc * r.dfo / r.sig2;
    return table;
}

// Compares whole lines, leading and trailing blanks included; part of a line does not count.
bool has(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(BijvoetVerdict, RightAndInvertedModel) {
    std::vector<PairRecord> right = ranked_pairs(1.0);
    ASSERT_GT(right.size(), 30u);
    const BijvoetResult r = bijvoet_coefficients(right);
    EXPECT_GT(r.bsel, 0.9);
    EXPECT_GT(r.psel, 0.999);
    EXPECT_TRUE(has(r.lis1, " The atomic parameters of the structure are in agreement with its ")) << r.lis1.size();
    EXPECT_TRUE(has(r.lis2, " absolute configuration."));

    std::vector<PairRecord> inverted = ranked_pairs(-1.0);
    const BijvoetResult v = bijvoet_coefficients(inverted);
    EXPECT_LT(v.bsel, -0.9);
    // The probability is high for both hands: it tells how firm the verdict is, while the sign of
    // the coefficient tells which hand it favours.
    EXPECT_GT(v.psel, 0.999);
    EXPECT_TRUE(has(v.lis1, " The atomic parameters of the structure have to be inverted"));
    EXPECT_EQ(v.msel, std::min(100, static_cast<int>(inverted.size())));  // more than 100: the first pass at 100
}

TEST(BijvoetVerdict, TextsByProbabilityAndSign) {
    struct Case {
        double b, p;
        const char* first;
        bool inspect, careful;
    };
    // A coefficient of exactly 0 falls on the inverted side. At 0.96 the advice to inspect is
    // added, and at 0.90 the warning as well.
    for (const Case& c : {Case{0.5, 0.9995, " The atomic parameters of the structure are in agreement with its ", false, false},
                          Case{0.0, 0.9995, " The atomic parameters of the structure have to be inverted", false, false},
                          Case{0.5, 0.96, " The atomic parameters of the structure are in agreement with", true, false},
                          Case{-0.5, 0.90, " The atomic parameters of the structure have to be inverted", true, true}}) {
        const auto lines = bijvoet_verdict(40, c.b, 0.1, c.p);
        EXPECT_EQ(lines[1], " The Bijvoet coefficient for the strongest  40 Bijvoet pairs is");
        EXPECT_EQ(lines[4], c.first);
        EXPECT_EQ(has(lines, " but inspect the Bijvoet coefficients to judge the validity."), c.inspect);
        EXPECT_EQ(has(lines, " Be careful !"), c.careful);
    }
}

TEST(BijvoetBatches, DivisionByNumberOfPairs) {
    // The sizes fit 15, 25, 40, 60, 90 scaled to the number of pairs: for 160, 40 * 160 / 230 =
    // 27.8 gives 28. For 100 the first four are scaled by 100 / 140, and the last is 42 so that
    // the sum stays 100. Twenty pairs stay in one batch.
    EXPECT_EQ(bijvoet_batches(100), (std::vector<int>{11, 18, 29, 42}));
    EXPECT_EQ(bijvoet_batches(160), (std::vector<int>{10, 17, 28, 42, 63}));
    EXPECT_EQ(bijvoet_batches(300), (std::vector<int>{15, 25, 40, 60, 90}));
    EXPECT_EQ(bijvoet_batches(20), (std::vector<int>{20}));
}

TEST(BijvoetRanking, EqualSignalsKeepTheirOrderAndAFullTableTakesOnlyLarger) {
    std::vector<PairRecord> table;
    for (const auto& [bt, key] : std::vector<std::pair<double, double>>{{2, 1}, {5, 2}, {2, 3}, {7, 4}}) {
        // With room for three, the table holds keys 2, 1, 3 after three calls; key 4 then enters
        // at the top and pushes key 3 off the end.
        sortp({bt, key, 0, 0, 1, 0}, table, 3);
    }
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].key, 4.0);
    EXPECT_EQ(table[1].key, 2.0);
    EXPECT_EQ(table[2].key, 1.0);  // the first of the two with BT 2; the second fell off
    // A signal equal to the last entry of a full table is not taken, so key 1 keeps its place.
    sortp({2, 5, 0, 0, 1, 0}, table, 3);
    EXPECT_EQ(table[2].key, 1.0);
}

}  // namespace
}  // namespace klob
