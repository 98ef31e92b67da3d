// The model structure factors in BINFC2 and the translation-function coefficients in
// BINFFT against independent evaluations: the structure factors by a direct sum with
// the scattering factors computed from their coefficients, the coefficients from the
// pair-term formula written in complex form,
//   T(d) += W / eps conj(F_ii) F_ij exp(2 pi i h R_ii . t_i),  d = (h R_ii - h R_ij) / 2,
// with the model values F_j = Ep_j exp(i phi_j) from that direct sum, normalised to
// the scattering of one copy of the model (so that <Ep**2> = 1 and W = Eo**2 - PSQ <Ep**2>
// - BBB has the mean 0 that the statistics of the run call "theory"). The storage is
// checked by forcing passes through the spill file: the summed coefficients must not
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <map>
#include <numbers>

#include "korx/binary.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/storage.hpp"
#include "vortel/tests/job_fixture.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {
namespace {

using Complex = std::complex<double>;
using Index = std::array<int, 3>;
using Coefficients = std::map<Index, Complex>;

constexpr double BOV = 3.0;  // the merge B of the fixture's job log

struct ModelAtom {
    int type;  // 1 C, 2 O, 3 Br
    Vec3 x;
};

std::vector<std::array<float, 3>> binfo_items(korx::Context& ctx) {
    korx::BinaryFile f;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, 11, "BINFO", item, f);
    f.nit = 3;
    std::vector<std::array<float, 3>> out;
    for (;;) {
        korx::biniff(ctx, 0, 11, "BINFO", item, f);
        if (f.ipos < 0) break;
        out.push_back({item[0], item[1], item[2]});
    }
    korx::filclo(ctx, 11, korx::CloseKey::Keep);
    return out;
}

std::vector<std::vector<float>> items_of(korx::Context& ctx, const char* name) {
    korx::BinaryFile f;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, 12, name, item, f);
    std::vector<std::vector<float>> out;
    for (;;) {
        korx::biniff(ctx, 0, 12, name, item, f);
        if (f.ipos < 0) break;
        out.emplace_back(item.begin(), item.begin() + f.nit);
    }
    korx::filclo(ctx, 12, korx::CloseKey::Keep);
    return out;
}

// BINFFT items summed by index.
Coefficients binfft_sums(korx::Context& ctx) {
    Coefficients out;
    for (const auto& it : items_of(ctx, "BINFFT")) {
        const Index d{static_cast<int>(it[0]), static_cast<int>(it[1]), static_cast<int>(it[2])};
        out[d] += std::polar(static_cast<double>(it[3]), it[4] * std::numbers::pi / 180.0);
    }
    return out;
}

class Coefficients_ : public VortelJob {
protected:
    // The model transform at index hr: sum of f exp(2 pi i hr.x) times NLATT exp(-B s2),
    // the temperature factor taken at the nearest point of the 0.0025 grid of s as the
    // program's tables hold it.
    Complex model_transform(const std::vector<ModelAtom>& model, const korx::IVec3& hr, double s) const {
        Complex f{};
        for (const ModelAtom& a : model) {
            const double phase = 2.0 * std::numbers::pi * (hr[0] * a.x[0] + hr[1] * a.x[1] + hr[2] * a.x[2]);
            f += form_factor(a.type, s) * std::polar(1.0, phase);
        }
        const double grid_s = std::round(400.0 * s) / 400.0;
        return f * static_cast<double>(crys.a.nlatt()) * std::exp(-BOV * grid_s * grid_s);
    }

    korx::IVec3 rotated(const korx::IVec3& h, int j) const {
        const int nsymm = crys.a.nsymm();
        const int k = j % nsymm + 1;
        korx::IVec3 out{};
        for (int c = 1; c <= 3; ++c) {
            for (int r = 1; r <= 3; ++r) out[c - 1] += h[r - 1] * crys.a.rot(r, c, k);
        }
        if (j >= nsymm) out = {-out[0], -out[1], -out[2]};
        return out;
    }

    // The coefficients from the formula, reflection by reflection.
    Coefficients direct(const std::vector<ModelAtom>& model, const Vortel& v) {
        const int nsymm = crys.a.nsymm(), nsymce = nsymm * crys.a.icent();
        const auto c2 = items_of(ctx, "BINFC2");
        const auto obs = binfo_items(ctx);
        Coefficients out;
        for (std::size_t n = 0; n < obs.size(); ++n) {
            if (c2[n][0] < 0.0f) continue;
            const korx::Hkl h = korx::hklc1u(korx::Hcode(obs[n][0]));
            const korx::IVec3 ih{int(std::lround(h[0])), int(std::lround(h[1])), int(std::lround(h[2]))};
            const korx::Stl s = korx::hklstl(crys, h);
            double fobs = obs[n][1];
            if (fobs <= 6.01 * obs[n][2]) fobs /= 4.0;
            const double eo = std::min(fobs * std::exp(BOV * s.stl2) / std::sqrt(c2[n][1] * crys.a.nlatt()), 3.0);
            // Normalised to one copy of the model: <|F_j|**2> over the reflections is
            // then 1, the sum of f**2 over the model's atoms (at the nearest point of
            // the 0.0025 grid of s, as the program's tables hold it) times NLATT**2.
            const double grid_s = std::round(400.0 * s.stl) / 400.0;
            double one_copy = 0.0;
            for (const ModelAtom& a : model) one_copy += std::pow(form_factor(a.type, grid_s), 2);
            const double g = std::exp(BOV * s.stl2) * std::sqrt(std::min(s.stl / 1.0e-5, 1.0)) /
                             (crys.a.nlatt() * std::sqrt(one_copy));
            std::vector<korx::IVec3> hr;
            std::vector<Complex> f;
            for (int j = 0; j < nsymce; ++j) {
                hr.push_back(rotated(ih, j));
                const Complex fj = model_transform(model, hr[j % nsymm], s.stl) * g;
                f.push_back(j < nsymm ? fj : std::conj(fj));
            }
            // Distinct indices up to sign, and epsilon.
            std::vector<korx::IVec3> distinct;
            double ep2 = 0.0;
            int self = 0, self_or_opposite = 0;
            for (int j = 0; j < nsymm; ++j) {
                const korx::IVec3 m{-hr[j][0], -hr[j][1], -hr[j][2]};
                self += hr[j] == ih;
                self_or_opposite += hr[j] == ih || m == ih;
                if (std::find(distinct.begin(), distinct.end(), hr[j]) != distinct.end() ||
                    std::find(distinct.begin(), distinct.end(), m) != distinct.end()) {
                    continue;
                }
                distinct.push_back(hr[j]);
                ep2 += std::norm(f[j]);
            }
            ep2 /= static_cast<double>(distinct.size());
            const double eps = crys.a.icent() == 2 ? self_or_opposite : self;
            const double w = eo * eo - v.p.psq * ep2 - v.p.bbb;
            for (int i = 1; i < nsymce; ++i) {
                const korx::Vec3& t = v.ops.tr[i];
                for (int ii = 0; ii < nsymm; ++ii) {
                    const int ij = v.ops.mult[ii][i];
                    const double ht = hr[ii][0] * t[0] + hr[ii][1] * t[1] + hr[ii][2] * t[2];
                    Complex term = w / eps * std::conj(f[ii]) * f[ij] * std::polar(1.0, 2.0 * std::numbers::pi * ht);
                    Index d{(hr[ii][0] - hr[ij][0]) / 2, (hr[ii][1] - hr[ij][1]) / 2, (hr[ii][2] - hr[ij][2]) / 2};
                    if (d == Index{0, 0, 0}) continue;
                    bool beyond = false;
                    for (int c = 0; c < 3; ++c) beyond = beyond || std::abs(d[c]) > v.m3d[c];
                    if (beyond) continue;
                    const int first = d[0] != 0 ? d[0] : (d[1] != 0 ? d[1] : d[2]);
                    if (first < 0) {
                        d = {-d[0], -d[1], -d[2]};
                        term = std::conj(term);
                    }
                    out[d] += term;
                }
            }
        }
        return out;
    }
};

double largest(const Coefficients& c) {
    double m = 0.0;
    for (const auto& [d, t] : c) m = std::max(m, std::abs(t));
    return m;
}

// Every coefficient of `got` equals that of `want` within tol times the largest, or
// within `floor` (summed coefficients below 0.01 are not written, single terms are).
void expect_same(const Coefficients& want, const Coefficients& got, double tol, double floor = 0.0) {
    const double limit = std::max(tol * largest(want), floor);
    const double scale = limit / tol;
    ASSERT_GT(scale, 0.0);
    int compared = 0;
    for (const auto& [d, t] : want) {
        const auto it = got.find(d);
        const Complex g = it == got.end() ? Complex{} : it->second;
        EXPECT_LT(std::abs(g - t), tol * scale) << d[0] << " " << d[1] << " " << d[2] << " want " << t << " got " << g;
        ++compared;
    }
    for (const auto& [d, t] : got) {
        if (!want.contains(d)) {
            EXPECT_LT(std::abs(t), tol * scale) << "extra " << d[0] << " " << d[1] << " " << d[2];
        }
    }
    EXPECT_GT(compared, 100);
}

struct ModelCase {
    const char* name;
    Group (*group)();
    std::vector<ModelAtom> atoms;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class PairTerms : public Coefficients_, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(PairTerms, EqualTheFormulaEvaluatedDirectly) {
    const ModelCase& c = GetParam();
    make_job(c.group(), {0.18, 0.02, 0.84}, 0.4);
    std::vector<std::pair<std::string, Vec3>> cards;
    for (const ModelAtom& a : c.atoms) cards.push_back({a.type == 3 ? "BR1" : "C1", a.x});
    write_model(cards);
    const auto v = run_to_coefficients();
    expect_same(direct(c.atoms, *v), binfft_sums(ctx), 2.0e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PairTerms,
    ::testing::Values(ModelCase{"OneAtomP21c", p21c, {{3, {0.0712, -0.0431, 0.1187}}}},
                      ModelCase{"TwoAtomsP21c", p21c, {{3, {0.0712, -0.0431, 0.1187}}, {1, {-0.0523, 0.1116, -0.0377}}}},
                      ModelCase{"OneAtomP212121", p212121, {{3, {0.0712, -0.0431, 0.1187}}}},
                      ModelCase{"TwoAtomsP212121", p212121,
                                {{3, {0.0712, -0.0431, 0.1187}}, {1, {-0.0523, 0.1116, -0.0377}}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Coefficients_, ModelStructureFactorsEqualADirectSumWithinATenthOfAPercent) {
    make_job(p21c(), {0.18, 0.02, 0.84}, 0.5);
    const auto v = run_to_coefficients();
    std::vector<ModelAtom> model;
    for (const korx::Atom& a : v->model.atoms) model.push_back({a.iz == 35 ? 3 : 1, a.position()});
    const auto c2 = items_of(ctx, "BINFC2");
    const auto obs = binfo_items(ctx);
    ASSERT_EQ(c2.size(), obs.size());
    double fmax = 0.0;
    for (const auto& it : c2) fmax = std::max<double>(fmax, it[3]);
    int checked = 0, linked = 0;
    for (std::size_t n = 0; n < obs.size(); ++n) {
        const korx::Hkl h = korx::hklc1u(korx::Hcode(obs[n][0]));
        const korx::IVec3 ih{int(std::lround(h[0])), int(std::lround(h[1])), int(std::lround(h[2]))};
        const double s = korx::hklstl(crys, h).stl;
        for (int j = 0; j < 2; ++j) {
            const float fc = c2[n][3 + 2 * j];
            if (fc < 0.0f) {
                // Operator 2 maps h0l onto -h0l (the phase of operator 1 negated) and
                // 0k0 onto itself (the same phase).
                const float phase1 = std::max(c2[n][4], 0.0001f);
                EXPECT_EQ(fc, -1.0f);
                if (ih[1] == 0) {
                    EXPECT_NEAR(c2[n][4 + 2 * j], -phase1, 1e-3);
                } else {
                    EXPECT_TRUE(ih[0] == 0 && ih[2] == 0);
                    EXPECT_NEAR(c2[n][4 + 2 * j], phase1, 1e-3);
                }
                ++linked;
                continue;
            }
            const Complex f = model_transform(model, rotated(ih, j), s);
            if (std::abs(f) < 0.02 * fmax) continue;
            EXPECT_NEAR(fc, std::abs(f), 1.0e-3 * std::abs(f)) << h[0] << " " << h[1] << " " << h[2];
            double dphi = std::remainder(c2[n][4 + 2 * j] - std::arg(f) * 180.0 / std::numbers::pi, 360.0);
            EXPECT_LT(std::abs(dphi), 0.1);
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(linked, 10);
}

// SF2P of BINFC2 is the scattering sum of one copy of the model, every atom with its
// occupancy as read, the sum the model values are normalised by: in P -1 with the
// bromine of the model at the origin (a centre of symmetry before any shift) it is
// f(Br)**2 + f(C)**2 + f(O)**2 at the table point of each reflection.
TEST_F(Coefficients_, ModelScatteringSumIsOneCopyWithFullOccupancies) {
    make_job(p1bar(), {0.18, 0.02, 0.84}, 0.4);
    write_model({{"BR1", {0.0, 0.0, 0.0}}, {"C1", {0.11, 0.05, 0.02}}, {"O1", {0.05, 0.12, -0.03}}});
    const auto v = run_to_coefficients();
    const auto c2 = items_of(ctx, "BINFC2");
    const auto obs = binfo_items(ctx);
    ASSERT_EQ(c2.size(), obs.size());
    int checked = 0;
    for (std::size_t n = 0; n < obs.size(); ++n) {
        if (c2[n][0] < 0.0f) continue;
        const double s = korx::hklstl(crys, korx::hklc1u(korx::Hcode(obs[n][0]))).stl;
        const int point = static_cast<int>(std::lround(400.0 * s + 1.0));
        double sum = 0.0;
        for (int t : v->itype) sum += v->tables.f(point, t) * v->tables.f(point, t);
        EXPECT_NEAR(c2[n][2], sum, 1.0e-5 * sum) << n;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// The coefficients summed in one pass in core, and in passes through SCRA14 with a
// small store (P -4: general terms spill), or with general terms written directly
// (P 21/c with a small store), or every term written at once (P -1, with either store,
// and SCRA14 never used): the same sums. P -3 (a 11, c 9.5, s 0.45) has M3D (22, 22, 8),
// planes of 1817 words and line regions ending at 2208, 2599, 2990 and 3381: a store of
// 3000 keeps the first three lines in core, one of 3400 all four.
struct StoreCase {
    const char* name;
    Group (*group)();
    StoreLimits small;
    int passes;  // passes of the output loop with the small store (0: terms written at once)
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class Storage : public VortelJob, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Storage, PassesGiveTheSameCoefficientsAsOnePass) {
    const StoreCase& c = GetParam();
    make_job(c.group(), {0.18, 0.02, 0.84}, 0.45);
    run_to_coefficients(StoreLimits{400000, 400100});
    const Coefficients one = binfft_sums(ctx);
    const auto v = run_to_coefficients(c.small);
    const Coefficients many = binfft_sums(ctx);
    expect_same(one, many, 1.0e-5, c.passes <= 1 ? 0.0101 : 0.0);
    if (c.passes > 1) {
        EXPECT_EQ(one.size(), many.size());
    }
    if (c.passes > 1) {
        EXPECT_GE(v->stats.passes, 3);
    } else {
        EXPECT_EQ(v->stats.passes, c.passes);
    }
    EXPECT_EQ(v->stats.spilled > 0, c.passes > 1);
    EXPECT_EQ(v->stats.map_terms > 0, c.passes > 0);  // no summing when every term is written at once
}

INSTANTIATE_TEST_SUITE_P(Stores, Storage,
                         ::testing::Values(StoreCase{"SpillPassesP4bar", p4bar, {2900, 3000}, 9},
                                           StoreCase{"ThreeLinesInCoreP3bar", p3bar, {3000, 3000}, 9},
                                           StoreCase{"FourLinesInCoreP3bar", p3bar, {3400, 3400}, 7},
                                           StoreCase{"DirectGeneralTermsP21c", p21c, {2500, 2600}, 1},
                                           StoreCase{"EveryTermDirectP1bar", p1bar, {2500, 2600}, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The end of every pass over SCRA14 is announced on the terminal and on LIS2, and not
// on LIS1.
TEST_F(Coefficients_, EndOfEachPassIsAnnouncedOnTheTerminalAndLis2) {
    make_job(p4bar(), {0.18, 0.02, 0.84}, 0.45);
    const auto v = run_to_coefficients(StoreLimits{2900, 3000});
    ASSERT_GE(v->stats.passes, 3);
    korx::filclo(ctx, korx::lis1_slot(ctx), korx::CloseKey::Keep);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    auto count = [](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find(" completed") != std::string::npos; });
    };
    const std::vector<std::string>& term = platform.output;
    EXPECT_NE(std::find(term.begin(), term.end(), " Pass  1 completed"), term.end());
    EXPECT_EQ(count(term), v->stats.passes);
    EXPECT_EQ(count(korx::testing::read_lines("test.lis2")), v->stats.passes);
    EXPECT_EQ(count(korx::testing::read_lines("test.lis1")), 0);
}

// After the reflection pass with terms spilled, LIS2 reports the spill file before the
// count of weak reflections and the largest transformed indices.
TEST_F(Coefficients_, SpillReportPrecedesTheWeakCountOnLis2) {
    make_job(p4bar(), {0.18, 0.02, 0.84}, 0.45);
    const auto v = run_to_coefficients(StoreLimits{2900, 3000});
    ASSERT_GT(v->stats.spilled, 0);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    const std::vector<std::string> lis2 = korx::testing::read_lines("test.lis2");
    auto first = [&](const std::string& text) {
        return std::find_if(lis2.begin(), lis2.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; }) -
               lis2.begin();
    };
    const auto spill = first(" max. indices-address      : ");
    const auto files = first(" Nr. of refl. to file ITS14: ");
    const auto weak = first(" Nr. of weak reflections  : ");
    const auto largest = first(" Max. transformed hkl: ");
    ASSERT_LT(weak, static_cast<long>(lis2.size()));
    EXPECT_LT(spill, files);
    EXPECT_LT(files, weak);
    EXPECT_EQ(largest, weak + 1);
}

// The PRINT listing of a reflection holds every word of its BINFC2 item: in P 4 3 2 the
// 24 pairs of Fcalc and phase fill the first line (7 pairs after h, k, l, Eo and the
// three sums, 126 characters), the indented second (35 + 7 x 13 = 126) and, by format
// reversion, a third of 7 pairs (91) and a fourth of 3 (39).
TEST_F(Coefficients_, PrintListingShowsEveryWordOfTheItem) {
    make_job(p432(), {0.18, 0.02, 0.84}, 0.25);
    ctx.systa(korx::PRINT) = 1;
    run_to_coefficients();
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    const std::vector<std::string> lis2 = korx::testing::read_lines("test.lis2");
    const auto heading = std::find_if(lis2.begin(), lis2.end(),
                                      [](const std::string& l) { return l.rfind("0  h   k   l   Eobs", 0) == 0; });
    ASSERT_LT(heading + 4, lis2.end());
    std::vector<std::size_t> lengths;
    for (auto it = heading + 1; it != heading + 5; ++it) lengths.push_back(it->size());
    EXPECT_EQ(lengths, (std::vector<std::size_t>{126, 126, 91, 39}));
    EXPECT_EQ(heading[2].substr(0, 35), std::string(35, ' '));
}

}  // namespace
}  // namespace vortel::testing
