// A translation-search job in a temporary directory, made from known atoms: a rigid
// molecule (the 15 non-hydrogen atoms of 4-bromobenzophenone, in its orientation in the
// example structure) put at a chosen position in a chosen space group, its calculated
// reflections in BINFO, the merge scale in QZLOG, CRYSDA, and an oriented model in
// ATOMS: a fragment of the molecule in its true orientation, centred at the origin,
// as the orientation search leaves it.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "korx/symmetry.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {

using korx::Vec3;

inline constexpr const char* CCODE = "TEST";
inline constexpr double B_TRUE = 3.0;

// Cromer-Mann coefficients of bromine (International Tables for Crystallography,
// Vol. C, Table 6.1.1.4), f' = f'' = 0.
inline korx::testing::CrysdaType type_br(double n) {
    return {"BR", n, 35, {17.1789, 2.1723, 5.2358, 16.5796, 5.6377, 0.2609, 3.9851, 41.4328, 2.9557, 0, 0, 5.0, 1.14}};
}

// The molecule: element type (1 C, 2 O, 3 Br), name and position in the example
// structure (P 21/c, a 8.865 b 12.261 c 11.124 beta 105.79).
struct MoleculeAtom {
    int type;
    const char* name;
    Vec3 x;
};
inline const std::array<MoleculeAtom, 15> MOLECULE{{
    {3, "BR1", {0.27571, 0.55016, 0.56388}},  {2, "O1", {-0.00419, 0.34006, -0.02852}},
    {1, "C7", {0.12994, 0.36235, 0.02998}},   {1, "C1", {0.16514, 0.40770, 0.15891}},
    {1, "C2", {0.29476, 0.47477, 0.20342}},   {1, "C3", {0.32760, 0.51709, 0.32370}},
    {1, "C4", {0.23082, 0.49233, 0.39947}},   {1, "C5", {0.10121, 0.42525, 0.35496}},
    {1, "C6", {0.06837, 0.38294, 0.23468}},   {1, "C8", {0.26334, 0.34500, -0.02542}},
    {1, "C9", {0.24070, 0.35626, -0.15345}},  {1, "C10", {0.36514, 0.34008, -0.20513}},
    {1, "C11", {0.51223, 0.31264, -0.12878}}, {1, "C12", {0.53487, 0.30137, -0.00075}},
    {1, "C13", {0.41043, 0.31755, 0.05093}},
}};
// The fragment of the search model: the bromophenyl group (Br1, C1 to C6).
inline constexpr std::array<int, 7> FRAGMENT{0, 3, 4, 5, 6, 7, 8};

// A space group of a test job.
struct Group {
    std::string spgr;
    korx::Cell cell;
    std::vector<std::string> ops;
    int icent;
    int isyst, ilaue, iuniq, ipola;
    std::vector<Vec3> origins;  // allowed origin shifts
    int ilatt = 1;              // lattice type: 1 P, 5 I, 6 F
};

inline std::vector<Vec3> eight_origins() {
    std::vector<Vec3> o;
    for (double a : {0.0, 0.5}) {
        for (double b : {0.0, 0.5}) {
            for (double c : {0.0, 0.5}) o.push_back({a, b, c});
        }
    }
    return o;
}

inline Group p21c() {
    return {"P 21/c", {13.2, 9.8, 15.6, 90.0, 101.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2, 2, 2, 2, 0,
            eight_origins()};
}
inline Group p21() {
    return {"P 21", {10.4, 11.7, 9.3, 90.0, 97.0, 90.0}, {"x,y,z", "-x,y+1/2,-z"}, 1, 2, 2, 2, 2,
            {{0, 0, 0}, {0, 0, 0.5}, {0.5, 0, 0}, {0.5, 0, 0.5}}};
}
inline Group pm() {
    return {"P m", {12.5, 14.0, 11.5, 90.0, 97.0, 90.0}, {"x,y,z", "x,-y,z"}, 1, 2, 2, 2, 5,
            {{0, 0, 0}, {0, 0.5, 0}}};
}
inline Group p212121() {
    return {"P 21 21 21",
            {12.6, 14.1, 10.8, 90.0, 90.0, 90.0},
            {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"},
            1, 3, 3, 0, 0, eight_origins()};
}
inline Group pbca() {
    return {"P b c a",
            {16.2, 14.4, 18.6, 90.0, 90.0, 90.0},
            {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"},
            2, 3, 3, 0, 0, eight_origins()};
}

inline Group p1bar() {
    return {"P -1", {9.4, 10.3, 11.2, 84.0, 97.0, 101.0}, {"x,y,z"}, 2, 1, 1, 0, 0, eight_origins()};
}

inline Group p3bar() {
    return {"P -3",
            {11.0, 11.0, 9.5, 90.0, 90.0, 120.0},
            {"x,y,z", "-y,x-y,z", "-x+y,-x,z"},
            2, 5, 8, 3, 0,
            {{0, 0, 0}, {0, 0, 0.5}}};
}

inline Group p432() {
    return {"P 4 3 2",
            {12.0, 12.0, 12.0, 90.0, 90.0, 90.0},
            {"x,y,z",   "-x,-y,z",  "-x,y,-z",  "x,-y,-z",  "z,x,y",    "z,-x,-y",  "-z,-x,y",  "-z,x,-y",
             "y,z,x",   "-y,z,-x",  "y,-z,-x",  "-y,-z,x",  "y,x,-z",   "-y,-x,-z", "y,-x,z",   "-y,x,z",
             "x,z,-y",  "-x,z,y",   "-x,-z,-y", "x,-z,y",   "z,y,-x",   "z,-y,x",   "-z,y,x",   "-z,-y,-x"},
            1, 7, 14, 0, 0,
            {{0, 0, 0}, {0.5, 0.5, 0.5}}};
}

inline Group r3() {
    return {"R 3", {12.5, 12.5, 12.5, 84.0, 84.0, 84.0}, {"x,y,z", "z,x,y", "y,z,x"}, 1, 5, 6, 0, 8, {{0, 0, 0}}};
}

inline Group p4bar() {
    return {"P -4",
            {12.0, 12.0, 9.0, 90.0, 90.0, 90.0},
            {"x,y,z", "-x,-y,z", "y,-x,-z", "-y,x,-z"},
            1, 4, 4, 3, 0,
            {{0, 0, 0}, {0, 0, 0.5}, {0.5, 0.5, 0}, {0.5, 0.5, 0.5}}};
}

// P 41: the fourfold screw of one hand (its inverted image is P 43); the origin is free
// along c.
inline Group p41() {
    return {"P 41",
            {12.0, 12.0, 9.0, 90.0, 90.0, 90.0},
            {"x,y,z", "-x,-y,z+1/2", "-y,x,z+1/4", "y,-x,z+3/4"},
            1, 4, 4, 3, 4,
            {{0, 0, 0}, {0.5, 0.5, 0}}};
}

// I 41: the body-centred fourfold screw; its other hand lies in the same group, inverted
// through (0, 1/2, 0). The origin is free along c.
inline Group i41() {
    return {"I 41",
            {12.0, 12.0, 9.0, 90.0, 90.0, 90.0},
            {"x,y,z", "-x+1/2,-y+1/2,z+1/2", "-y,x+1/2,z+1/4", "y+1/2,-x,z+3/4"},
            1, 4, 4, 3, 4,
            {{0, 0, 0}, {0.5, 0.5, 0}},
            5};
}

// F d d 2: the other hand in the same group, inverted through (1/4, 1/4, 0); the origin
// is free along c.
inline Group fdd2() {
    return {"F d d 2",
            {20.0, 22.0, 10.0, 90.0, 90.0, 90.0},
            {"x,y,z", "-x,-y,z", "x+1/4,-y+1/4,z+1/4", "-x+1/4,y+1/4,z+1/4"},
            1, 3, 3, 0, 4,
            {{0, 0, 0}, {0.5, 0, 0}},
            6};
}

// P 31: the threefold screw of one hand (its inverted image is P 32); the origin is free
// along c.
inline Group p31() {
    return {"P 31",
            {11.0, 11.0, 9.5, 90.0, 90.0, 120.0},
            {"x,y,z", "-y,x-y,z+1/3", "-x+y,-x,z+2/3"},
            1, 5, 8, 3, 4,
            {{0, 0, 0}}};
}

// Cartesian coordinates of the molecule relative to the centre of the fragment.
inline std::vector<Vec3> molecule_cartesian() {
    const korx::Mat3 f2c = korx::matf2c({8.865, 12.261, 11.124, 90.0, 105.79, 90.0});
    std::vector<Vec3> out;
    for (const MoleculeAtom& a : MOLECULE) out.push_back(korx::matxv3(f2c, a.x));
    Vec3 c{};
    for (int i : FRAGMENT) {
        for (int k = 0; k < 3; ++k) c[k] += out[i][k] / FRAGMENT.size();
    }
    for (Vec3& x : out) {
        for (int k = 0; k < 3; ++k) x[k] -= c[k];
    }
    return out;
}

// A planar six-ring (1.39 A from its centre, tilted out of every cell plane) around
// the fractional point c0 of the job's cell; the first atom named first0.
inline std::vector<std::pair<std::string, Vec3>> six_ring(const korx::Crystal& crys, const Vec3& c0, const std::string& first0) {
    const korx::Mat3 c2f = crys.a.matrix(korx::crysa::CART2F);
    const Vec3 u{0.62, 0.55, 0.56}, w{-0.48, 0.83, -0.29};  // two orthogonal unit vectors of the plane
    std::vector<std::pair<std::string, Vec3>> ring;
    for (int k = 0; k < 6; ++k) {
        const double a = std::numbers::pi / 3.0 * k;
        Vec3 x{};
        for (int i = 0; i < 3; ++i) x[i] = 1.39 * (std::cos(a) * u[i] + std::sin(a) * w[i]);
        const Vec3 f = korx::matxv3(c2f, x);
        ring.push_back({k == 0 ? first0 : "C" + std::to_string(k + 1), {c0[0] + f[0], c0[1] + f[1], c0[2] + f[2]}});
    }
    return ring;
}

// The job's files and a context to run the program's steps in; no test framework, so
// that the benchmark builds its jobs the same way.
class Job {
public:
    Job() : ctx(platform) {
        for (std::size_t i = 0; i < MOLECULE.size(); ++i) {
            types.push_back(MOLECULE[i].type);
            names.emplace_back(MOLECULE[i].name);
        }
        cart = molecule_cartesian();
    }

    // The job: `centre` the fractional position of the fragment's centre; nmol atoms of
    // the molecule in the structure (the first nmol), the fragment of the model given.
    void make_job(const Group& g, const Vec3& centre, double stlmax = 0.5,
                  const std::vector<int>& fragment = {FRAGMENT.begin(), FRAGMENT.end()}) {
        group = g;
        crys = korx::testing::make_crystal(g.cell, g.ops, g.icent, g.ilatt);
        const korx::Mat3 c2f = crys.a.matrix(korx::crysa::CART2F);
        truth.clear();
        for (std::size_t i = 0; i < cart.size(); ++i) {
            const Vec3 d = korx::matxv3(c2f, cart[i]);
            truth.push_back({centre[0] + d[0], centre[1] + d[1], centre[2] + d[2]});
        }
        model_atoms.clear();
        for (int i : fragment) model_atoms.push_back(i);
        setup_context();
        write_crysda();
        korx::testing::write_lines("qzjob", {CCODE});
        std::filesystem::copy_file(QUORAN_SOURCE_DIR "/data/qzhelp", "qzhelp");
        korx::testing::write_lines("test.qzlog", {"QZLOG TEST   GENERATION DATE 1261217 DO NOT DESTROY",
                                                  "QZMAIN  1261217 SCALE      1.0000000 BOV    3.00000 MERBSC",
                                                  "END", "END"});
        write_atoms(c2f);
        write_binfo(stlmax);
    }

    // Model atoms at the origin: the fragment's Cartesian coordinates in the cell.
    void write_atoms(const korx::Mat3& c2f) {
        std::vector<std::string> lines{"ATOMS  TEST   from pgm ZARUVO   date 1261217 RUN   1 OR=  1 ISIG=  500",
                                       "REMARK xxx atom set  1: ABC =   0.00   0.00   0.00 ISIG =  500"};
        for (int i : model_atoms) {
            const Vec3 d = korx::matxv3(c2f, cart[i]);
            lines.push_back(korx::fmt::line("('ATOM',3X,A6,2X,3F9.5)", {names[i], d[0], d[1], d[2]}));
        }
        lines.emplace_back("END");
        // A second oriented set, as the orientation search writes several: never read.
        lines.emplace_back("ATOMS  TEST   from pgm ZARUVO   date 1261217 RUN   1 OR=  2 ISIG=  300");
        lines.emplace_back("ATOM   C99     0.10000  0.10000  0.10000");
        lines.emplace_back("END");
        lines.emplace_back("FINISH");
        korx::testing::write_lines("test.atoms", lines);
    }

    void write_crysda() {
        korx::testing::CrysdaContents cc;
        cc.ccode = CCODE;
        cc.spgr = group.spgr;
        cc.z = group.icent * static_cast<int>(group.ops.size());
        std::array<double, 3> count{};
        for (int t : types) count[t - 1] += 1.0;
        const std::array all{korx::testing::type_c(count[0]), korx::testing::type_o(count[1]), type_br(count[2])};
        for (int t = 0; t < 3; ++t) {
            if (count[t] > 0.0) cc.types.push_back(all[t]);
        }
        std::vector<std::string> lines = korx::testing::crysda_lines(crys, cc);
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            const std::string key = line.substr(0, 6);
            if (key == "ISYST ") {
                out.push_back(korx::fmt::line("('ISYST     ',I10)", {long{group.isyst}}));
            } else if (key == "ILAUE ") {
                out.push_back(korx::fmt::line("('ILAUE     ',I10)", {long{group.ilaue}}));
            } else if (key == "IUNIQ ") {
                out.push_back(korx::fmt::line("('IUNIQ     ',I10)", {long{group.iuniq}}));
            } else if (key == "IPOLA ") {
                out.push_back(korx::fmt::line("('IPOLA     ',I10)", {long{group.ipola}}));
            } else if (key == "NORIG ") {
                out.push_back(korx::fmt::line("('NORIG     ',I10)", {long(group.origins.size())}));
                for (const Vec3& o : group.origins) {
                    out.push_back(korx::fmt::line("('ORGVEC    ',3F10.7)", {o[0], o[1], o[2]}));
                }
            } else if (key == "ORGVEC") {
                continue;
            } else {
                out.push_back(line);
            }
        }
        korx::testing::write_lines("test.crysda", out);
        korx::rdcrys(ctx, 3, crys);
        korx::filclo(ctx, 3, korx::CloseKey::Keep);
    }

    void setup_context() {
        korx::testing::name_run(ctx, CCODE, "VORTEL");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::BATCH) = 1;
        ctx.systa(korx::IRUN) = 1;
        korx::testing::number_units(ctx);
        korx::testing::open_listings(ctx);
    }

    // f of type t (1 C, 2 O, 3 Br) at s from the Cromer-Mann coefficients.
    static double form_factor(int t, double s) {
        const auto types = std::array{korx::testing::type_c(1), korx::testing::type_o(1), type_br(1)};
        korx::SfacCoefficients c{};
        for (int k = 0; k < korx::SFAC_WORDS; ++k) c[k] = types[t - 1].sfac[k];
        return korx::scattering_factor(c, s);
    }

    // |F(h)| of the whole structure: every molecule atom under every operator (with the
    // inversion in centrosymmetric groups), isotropic B_TRUE.
    double structure_amplitude(const korx::Hkl& h) const {
        const double s = korx::hklstl(crys, h).stl;
        std::complex<double> f{};
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const double fi = form_factor(types[i], s) * std::exp(-B_TRUE * s * s);
            for (int k = 1; k <= crys.a.nsymm(); ++k) {
                for (int inv = 0; inv < crys.a.icent(); ++inv) {
                    Vec3 y{};
                    for (int r = 1; r <= 3; ++r) {
                        double t = crys.a.tra(r, k);
                        for (int c = 1; c <= 3; ++c) t += crys.a.rot(r, c, k) * truth[i][c - 1];
                        y[r - 1] = inv ? -t : t;
                    }
                    f += fi * std::polar(1.0, 2.0 * std::numbers::pi * (h[0] * y[0] + h[1] * y[1] + h[2] * y[2]));
                }
            }
        }
        return std::abs(f);
    }

    // Unique reflections (the largest code of the equivalents and Friedel mates) up to
    // stlmax, systematic absences left out, in ascending code order.
    void write_binfo(double stlmax) {
        korx::HklSymmetry sym;
        std::vector<std::pair<double, korx::Hkl>> refl;
        std::array<double, 3> hmax{};
        for (int i = 0; i < 3; ++i) hmax[i] = std::floor(2.0 * stlmax * crys.a.cell(i + 1)) + 1;
        for (int h = -static_cast<int>(hmax[0]); h <= hmax[0]; ++h) {
            for (int k = -static_cast<int>(hmax[1]); k <= hmax[1]; ++k) {
                for (int l = -static_cast<int>(hmax[2]); l <= hmax[2]; ++l) {
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    if ((h == 0 && k == 0 && l == 0) || korx::hklstl(crys, hkl).stl > stlmax) continue;
                    const double code = korx::hklc1(hkl).value();
                    if (sym.hklexs(crys, 1, hkl).value() != code || sym.hklext(crys, hkl) != 0) continue;
                    refl.push_back({code, hkl});
                }
            }
        }
        std::sort(refl.begin(), refl.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        korx::BinaryFile bf;
        bf.h(5) = -1.0f;
        bf.h(6) = static_cast<float>(stlmax);
        std::array<double, 3> largest{};
        for (const auto& r : refl) {
            for (int i = 0; i < 3; ++i) largest[i] = std::max(largest[i], std::abs(r.second[i]));
        }
        for (int i = 0; i < 3; ++i) bf.h(7 + i) = static_cast<float>(largest[i]);
        korx::binoff(ctx, 15, 11, "BINFO", {}, 3, bf);
        for (const auto& r : refl) {
            const double f = structure_amplitude(r.second);
            const std::array<float, 3> item{static_cast<float>(r.first), static_cast<float>(f),
                                            static_cast<float>(0.01 * f + 0.05)};
            korx::binoff(ctx, 0, 11, "BINFO", item, 3, bf);
        }
        korx::binoff(ctx, -1, 11, "BINFO", {}, 3, bf);
        korx::filclo(ctx, 11, korx::CloseKey::Keep);
        nref = static_cast<int>(refl.size());
    }

    // The smallest rms distance (Angstrom) of a positioned fragment from the true one,
    // over the operators, the allowed origin shifts and lattice translations; a polar
    // axis is free.
    double position_error(const std::vector<Vec3>& placed) const {
        const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
        double best = 1.0e9;
        // IPOLA: 1 x, 2 y, 4 z free (3, 5, 6 two of them).
        const std::array<bool, 3> polar{group.ipola == 1 || group.ipola == 3 || group.ipola == 5,
                                        group.ipola == 2 || group.ipola == 3 || group.ipola == 6,
                                        group.ipola == 4 || group.ipola == 5 || group.ipola == 6};
        auto reduced = [](double d) { return d - std::round(d); };
        auto centre = [](const std::vector<Vec3>& x) {
            Vec3 c{};
            for (const Vec3& y : x) {
                for (int k = 0; k < 3; ++k) c[k] += y[k] / static_cast<double>(x.size());
            }
            return c;
        };
        const Vec3 placed_centre = centre(placed);
        // The true fragment under every operator (and the inversion of a centrosymmetric
        // group): a fragment with a symmetry of its own gives the same atoms at the same
        // places at more than one shift, and each placed atom is matched to the nearest
        // true atom of one image.
        for (int j = 1; j <= crys.a.nsymm(); ++j) {
            for (int sign : {1, -1}) {
                if (sign < 0 && group.icent != 2) continue;
                std::vector<Vec3> image;
                for (std::size_t n = 0; n < placed.size(); ++n) {
                    Vec3 y = korx::symop1(crys, j, truth[model_atoms[n]]);
                    for (double& c : y) c *= sign;
                    image.push_back(y);
                }
                const Vec3 image_centre = centre(image);
                for (const Vec3& o : group.origins) {
                    Vec3 free{};
                    for (int c = 0; c < 3; ++c) {
                        if (polar[c]) free[c] = image_centre[c] + o[c] - placed_centre[c];
                    }
                    if (group.ipola == 8) {  // free along [111]: one shift t (1, 1, 1)
                        double t = 0.0;
                        for (int c = 0; c < 3; ++c) t += reduced(image_centre[c] + o[c] - placed_centre[c]) / 3.0;
                        free = {t, t, t};
                    }
                    double sum = 0.0;
                    for (const Vec3& x : placed) {
                        double nearest = 1.0e9;
                        for (const Vec3& y : image) {
                            Vec3 d{};
                            for (int c = 0; c < 3; ++c) d[c] = reduced(y[c] + o[c] - x[c] - free[c]);
                            nearest = std::min(nearest, korx::vmatv1(d, g, d));
                        }
                        sum += nearest;
                    }
                    best = std::min(best, std::sqrt(sum / placed.size()));
                }
            }
        }
        return best;
    }

    // The model as its own ATOMS set (fractional coordinates about the origin).
    void write_model(const std::vector<std::pair<std::string, Vec3>>& atoms) {
        std::vector<std::string> lines{"ATOMS  TEST   from pgm ZARUVO   date 1261217 RUN   1 OR=  1 ISIG=  500"};
        for (const auto& [name, x] : atoms) {
            lines.push_back(korx::fmt::line("('ATOM',3X,A6,2X,3F9.5)", {name, x[0], x[1], x[2]}));
        }
        lines.emplace_back("END");
        korx::testing::write_lines("test.atoms", lines);
    }

    // fcalin, vortin and cotra1 in this process.
    std::unique_ptr<Vortel> run_to_coefficients(const StoreLimits& limits = {}) {
        auto v = std::make_unique<Vortel>();
        v->limits = limits;
        korx::rdcrys(ctx, 3, v->crys);
        fcalin(ctx, *v);
        vortin(ctx, *v);
        cotra1(ctx, *v);
        return v;
    }

    // The molecule: element types (1 C, 2 O, 3 Br), names and Cartesian coordinates
    // about the fragment's centre.
    std::vector<int> types;
    std::vector<std::string> names;
    std::vector<Vec3> cart;

    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx;
    korx::Crystal crys;
    Group group;
    std::vector<Vec3> truth;
    std::vector<int> model_atoms;
    int nref = 0;
};

}  // namespace vortel::testing
