// A job directory for the structure-factor tests: crystal data, an ATOMS file and a
// BINFO written through the kernel container, the QZMAIN state prepared as the option
// driver leaves it before the pass, and a direct structure-factor sum for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "qzmain/atom_sets.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"

namespace qzmain::testing {

using korx::testing::CrysdaContents;
using korx::testing::CrysdaType;
using korx::testing::read_lines;
using korx::testing::write_lines;

namespace fa = korx::fcalca;

inline constexpr const char* SF_CCODE = "TEST";

// An atom of a test model as the ATOMS file gives it (b < 0: no B on the card).
struct ModelAtom {
    std::string name;
    korx::Vec3 x;
    int type;  // 1-based type of the cell contents
    double occ = 1.0;
    double b = -1.0;
    std::vector<double> bij{};  // B11 B22 B33 B23 B13 B12 of an anisotropic atom
};

// A binary file read back whole.
struct BinFile {
    int nit = 0;
    std::array<float, korx::BIN_RECORD_WORDS> h{};
    std::vector<std::vector<float>> items;
};

// Whether a line holds the text (trailing blanks of the text aside: lines are written
// without them).
inline bool has_line(const std::vector<std::string>& lines, std::string_view text) {
    return korx::testing::contains(lines, korx::rtrim(text));
}

class SfFixture : public ::testing::Test {
protected:
    SfFixture() : ctx(platform) {
        korx::testing::name_run(ctx, SF_CCODE, "QZMAIN");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::BATCH) = 1;
        ctx.systa(korx::IRUN) = 3;
        ctx.systa(korx::KEYWIL) = 4;
        korx::testing::number_units(ctx);
        korx::testing::open_listings(ctx);
        q.fc.real(fa::BP) = 2.5;
        q.fc.real(fa::BR) = 3.0;
        q.fc.real(fa::SCALE) = 1.0;
        q.fc.real(fa::STLMAX) = 0.6;
        for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = 99.0;
        q.dd(difdif::OPTION) = 0;
        for (int n = 5; n <= BINFC_NH; ++n) q.run.binfc_h[n - 1] = 100.0f + n;  // recognisable header values
    }

    void load_crystal(const korx::Crystal& c, std::vector<CrysdaType> cell_types, int z) {
        CrysdaContents cc;
        cc.ccode = SF_CCODE;
        cc.z = z;
        cc.types = std::move(cell_types);
        types = cc.types;
        write_lines("test.crysda", korx::testing::crysda_lines(c, cc));
        korx::rdcrys(ctx, 3, q.crys);
    }
    // P 21/c, b unique.
    void load_p21c(std::vector<CrysdaType> cell_types) {
        load_crystal(korx::testing::monoclinic_crystal(), std::move(cell_types), 4);
    }
    // P 21 21 21.
    void load_p212121(std::vector<CrysdaType> cell_types) {
        load_crystal(korx::testing::make_crystal({6.1, 8.7, 11.3, 90, 90, 90},
                                                 {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1),
                     std::move(cell_types), 4);
    }

    // The ATOM card of an atom and, for an anisotropic one, its BIJ card.
    static std::vector<std::string> atom_cards(const ModelAtom& a) {
        std::string card = korx::fmt::line("('ATOM  ',A6,3F9.5)", {a.name, a.x[0], a.x[1], a.x[2]});
        if (!a.bij.empty()) {
            card += korx::fmt::line("(F8.4)", {a.occ});
            return {card, korx::fmt::line("('BIJ   ',A6,6F8.4)", {a.name, a.bij[0], a.bij[1], a.bij[2], a.bij[3],
                                                               a.bij[4], a.bij[5]})};
        }
        if (a.b >= 0.0) {
            card += korx::fmt::line("(2F8.4)", {a.occ, a.b});
        } else if (a.occ != 1.0) {
            card += korx::fmt::line("(F8.4)", {a.occ});
        }
        return {card};
    }
    static std::vector<std::string> set_lines(const std::vector<ModelAtom>& atoms, std::string header_tail = "") {
        std::vector<std::string> lines{"ATOMS  TEST   test set " + header_tail};
        for (const ModelAtom& a : atoms) {
            for (auto& card : atom_cards(a)) lines.push_back(std::move(card));
        }
        lines.emplace_back("END");
        return lines;
    }
    void write_atoms(const std::vector<std::string>& lines) {
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
        write_lines("test.atoms", lines);
    }
    void open_atoms() { korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input); }

    // The driver's steps before the pass: first set, scattering tables, model part.
    void prepare_model(const std::vector<ModelAtom>& atoms) {
        model = atoms;
        write_atoms(set_lines(atoms));
        open_atoms();
        int nset = 0;
        atin7(ctx, q, nset);
        ASSERT_EQ(nset, 1);
        korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
        if (q.model.keyt != korx::KEYT_ANISO && ctx.systa(korx::EXPAND) == 0) fcalii(ctx, q, 1);
    }

    // BINFO: HCODE, Fobs, sigma, written as the merge writes it.
    void write_binfo(const std::vector<korx::Hkl>& hkls, const std::vector<double>& fobs) {
        korx::BinaryFile bf;
        bf.h(5) = -2.0f;
        bf.h(6) = static_cast<float>(q.fc.real(fa::STLMAX));
        korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
        for (std::size_t i = 0; i < hkls.size(); ++i) {
            const std::array<float, 3> item{static_cast<float>(korx::hklc1(hkls[i]).value()),
                                            static_cast<float>(fobs[i]), 1.0f};
            korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", item, BINFO_NIT, bf);
        }
        korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
    }

    BinFile read_bin(std::string_view name, int slot) {
        korx::filclo(ctx, slot, korx::CloseKey::Keep);
        BinFile out;
        korx::BinaryFile bf;
        std::vector<float> item(korx::BIN_RECORD_WORDS);
        korx::biniff(ctx, 1, slot, name, item, bf);
        out.nit = bf.nit;
        out.h = bf.buf;
        for (;;) {
            korx::biniff(ctx, 0, slot, name, item, bf);
            if (bf.ipos < 0) break;
            out.items.emplace_back(item.begin(), item.begin() + bf.nit);
        }
        korx::filclo(ctx, slot, korx::CloseKey::Keep);
        return out;
    }

    std::vector<std::string> listing(const char* name) {
        ctx.units.close_all();
        return read_lines(name);
    }

    // Reflections h -3..3, k 0..3, l 0..3 but (0, 0, 0).
    static std::vector<korx::Hkl> index_box() {
        std::vector<korx::Hkl> out;
        for (int h = -3; h <= 3; ++h) {
            for (int k = 0; k <= 3; ++k) {
                for (int l = 0; l <= 3; ++l) {
                    if (h != 0 || k != 0 || l != 0) out.push_back({double(h), double(k), double(l)});
                }
            }
        }
        return out;
    }

    // s = sin(theta)/lambda from the reciprocal metric.
    double stl(const korx::Hkl& h) const {
        const korx::Mat3 g = q.crys.a.matrix(korx::crysa::SSMAT);
        double sum = 0.0;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) sum += h[i - 1] * g[korx::mat_index(i, j)] * h[j - 1];
        }
        return std::sqrt(sum / 4.0);
    }
    // f(s) from the four Gaussians, c and f' of the type's coefficients.
    double form_factor(int type, double s) const {
        const auto& c = types.at(type - 1).sfac;
        double f = c[8] + c[9];
        for (int g = 0; g < 4; ++g) f += c[2 * g] * std::exp(-c[2 * g + 1] * s * s);
        return f;
    }

    // The imaginary part f'' of the anomalous scattering of a type.
    double f_second(int type) const { return types.at(type - 1).sfac[10]; }

    // Temperature factor of an image whose index is h R: an anisotropic atom's
    // exp(-(sum over i, j of h'_i h'_j B_ij a*_i a*_j) / 4) with h' = h R, else exp(-B s**2).
    double temperature(const ModelAtom& at, const korx::Hkl& h, const korx::IMat3& r, double b, double s) const {
        if (at.bij.empty()) return std::exp(-b * s * s);
        korx::Vec3 hr{};
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) hr[j] += h[i] * r[korx::mat_index(i + 1, j + 1)];
        }
        const int pair[3][3] = {{0, 5, 4}, {5, 1, 3}, {4, 3, 2}};  // B11 B22 B33 B23 B13 B12
        double sum = 0.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                sum += hr[i] * hr[j] * at.bij[pair[i][j]] * q.crys.a.rcell(i + 1) * q.crys.a.rcell(j + 1);
            }
        }
        return std::exp(-0.25 * sum);
    }

    // F(h) summed over every image of every model atom: each operator, the inversion
    // of a centrosymmetric group and each lattice vector, with the complex scattering
    // factor f0 + f' + i f''; an atom without B on its card takes the overall b.
    std::complex<double> direct_f(const korx::Hkl& h, double b_overall) const {
        const double s = stl(h);
        const int centre = q.crys.a.icent();
        std::complex<double> f{};
        for (const ModelAtom& at : model) {
            const double b = at.b >= 0.0 ? at.b : b_overall;
            for (int k = 1; k <= q.crys.a.nsymm(); ++k) {
                const korx::IMat3 r = q.crys.a.rotation(k);
                const korx::Vec3 t = q.crys.a.translation(k);
                const std::complex<double> w = std::complex<double>(form_factor(at.type, s), f_second(at.type)) *
                                               at.occ * temperature(at, h, r, b, s);
                for (int l = 1; l <= q.crys.a.nlatt(); ++l) {
                    const korx::Vec3 v = q.crys.a.lattice_vector(l);
                    for (int c = 0; c < centre; ++c) {
                        double phase = 0.0;
                        for (int i = 0; i < 3; ++i) {
                            double xi = t[i] + v[i];
                            for (int j = 0; j < 3; ++j) xi += r[korx::mat_index(i + 1, j + 1)] * at.x[j];
                            phase += h[i] * (c == 0 ? xi : -xi);
                        }
                        f += w * std::polar(1.0, 2.0 * std::numbers::pi * phase);
                    }
                }
            }
        }
        return f;
    }
    // The sum of |f| over all images at s, the scale of the rounding of the sine table.
    double f_total(const korx::Hkl& h) const {
        double sum = 0.0;
        for (const ModelAtom& at : model) sum += form_factor(at.type, stl(h)) * at.occ;
        return sum * q.crys.a.imult();
    }

    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx;
    Qzmain q;
    std::vector<CrysdaType> types;
    std::vector<ModelAtom> model;
};

// Angular distance of two phases in degrees.
inline double phase_gap(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

}  // namespace qzmain::testing
