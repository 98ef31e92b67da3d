// Writes the example job's input: the crystal data exampl.crysin and the reflections
// exampl.hkl (SHELX HKLF 4: h, k, l, F**2, sigma(F**2)) of 4-bromobenzophenone,
// C13H9BrO, P 21/c, Z = 4, Mo K-alpha, to 0.8 Angstrom resolution.
//
// The molecule was built from standard geometry (aromatic C-C 1.39, C(ring)-C(O) 1.49,
// C=O 1.221, C-Br 1.90, C-H 0.95 Angstrom, 120 degree angles at the sp2 atoms, both
// rings twisted by about 30 degrees out of the carbonyl plane in the same sense) and
// packed in the cell by a search for the orientation, position and cell that keep every
// contact between molecules above its van der Waals limit (shortest: H...H 2.25,
// C...H 2.69, Br...H 2.91 Angstrom); density 1.49 g/cm**3. The coordinates below are
// the result.
//
// F(h) = sum over the atoms and the operators of the group of
//        f(s) exp(-B s**2) exp(2 pi i h.(R x + t)),
// with f(s) = Cromer-Mann sum + c + f' (Mo K-alpha) from the job starter's element
// table through the kernel's scattering-factor routine, isotropic B = 3.0 A**2 for
// C, O and Br and 3.6 A**2 for H, and the operators of P 21/c from the job starter's
// space-group interpreter. The intensities I = k F**2 get counting-statistics sigmas,
// sigma**2(I) = 2 I + (0.02 I)**2 + 9, and normal errors of that size from a fixed
// seed, so the file is the same on every run. One reflection of each set of
// equivalents is written; systematic absences are left out.
//
// Usage: make_example_reflections DIR   (writes DIR/exampl.crysin and DIR/exampl.hkl)
// The files in data/example/ were written by this program, from the build tree:
//     build/bin/make_example_reflections data/example
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/sfactor.hpp"
#include "qzstart/elements.hpp"
#include "qzstart/space_block.hpp"
#include "qzstart/space_group.hpp"

namespace {

constexpr std::string_view CCODE = "EXAMPL";
constexpr std::string_view SYMBOL = "P 21/C";
constexpr korx::Cell CELL{8.865, 12.261, 11.124, 90.0, 105.79, 90.0};
constexpr double DMIN = 0.8;           // resolution limit, Angstrom
constexpr double B_HEAVY = 3.0;        // isotropic B of C, O and Br, A**2
constexpr double B_HYDROGEN = 3.6;     // isotropic B of H, A**2
constexpr double STRONGEST = 40000.0;  // the strongest intensity on the file
constexpr std::uint32_t SEED = 20261217;

struct ModelAtom {
    std::string_view label;
    std::string_view element;
    std::array<double, 3> x;
};

// Fractional coordinates of the asymmetric unit.
constexpr std::array<ModelAtom, 24> MODEL{{
    {"O1", "O", {-0.00419, 0.34006, -0.02852}}, {"C7", "C", {0.12994, 0.36235, 0.02998}},
    {"C1", "C", {0.16514, 0.40770, 0.15891}},   {"C2", "C", {0.29476, 0.47477, 0.20342}},
    {"H2", "H", {0.36090, 0.49170, 0.15164}},   {"C3", "C", {0.32760, 0.51709, 0.32370}},
    {"H3", "H", {0.41618, 0.56293, 0.35412}},   {"C4", "C", {0.23082, 0.49233, 0.39947}},
    {"BR1", "BR", {0.27571, 0.55016, 0.56388}}, {"C5", "C", {0.10121, 0.42525, 0.35496}},
    {"H5", "H", {0.03507, 0.40833, 0.40674}},   {"C6", "C", {0.06837, 0.38294, 0.23468}},
    {"H6", "H", {-0.02022, 0.33710, 0.20426}},  {"C8", "C", {0.26334, 0.34500, -0.02542}},
    {"C9", "C", {0.24070, 0.35626, -0.15345}},  {"H9", "H", {0.14017, 0.37502, -0.20563}},
    {"C10", "C", {0.36514, 0.34008, -0.20513}}, {"H10", "H", {0.34967, 0.34778, -0.29263}},
    {"C11", "C", {0.51223, 0.31264, -0.12878}}, {"H11", "H", {0.59728, 0.30158, -0.16410}},
    {"C12", "C", {0.53487, 0.30137, -0.00075}}, {"H12", "H", {0.63540, 0.28261, 0.05143}},
    {"C13", "C", {0.41043, 0.31755, 0.05093}},  {"H13", "H", {0.42590, 0.30986, 0.13843}},
}};

constexpr std::string_view CRYSIN_TEXT =
    "CRYSIN EXAMPL\n"
    "TITLE 4-Bromobenzophenone, example structure\n"
    "CELL   8.865 12.261 11.124 90.0 105.79 90.0\n"
    "CELLSD 0.002 0.003 0.002 0.0 0.02 0.0\n"
    "SPGR   P 21/c\n"
    "FORMUL C 13 H 9 BR 1 O 1\n"
    "Z      4\n"
    "WAVE   MO\n"
    "HKLF   4\n"
    "END\n";

using Index = std::array<int, 3>;

// One operator of the full group: x' = R x + t.
struct Operator {
    std::array<int, 9> r{};  // row-major
    std::array<double, 3> t{};
};

std::vector<Operator> group_operators() {
    qzstart::SpaceBlock space;
    if (qzstart::crspgr(space, SYMBOL).rejected())
        throw std::runtime_error("space-group symbol rejected");
    std::vector<Operator> group;
    for (int k = 1; k <= space(qzstart::SP_NSYMM); ++k) {
        for (int v = 1; v <= space(qzstart::SP_NLATT); ++v) {
            Operator op;
            for (int i = 1; i <= 3; ++i) {
                for (int j = 1; j <= 3; ++j) op.r[3 * (i - 1) + (j - 1)] = space.rot(k, i, j);
                op.t[i - 1] = space.trans(k, i) / 12.0 + space.cenv(i, v);
            }
            group.push_back(op);
            if (space(qzstart::SP_ICENT) == 1) {
                for (auto& e : op.r) e = -e;
                for (auto& e : op.t) e = -e;
                group.push_back(op);
            }
        }
    }
    return group;
}

// h R: the index row vector through the rotation.
Index rotated(const Index& h, const Operator& op) {
    Index out{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[j] += h[i] * op.r[3 * i + j];
    return out;
}

// The representative of a set of equivalents is its largest member (h first, then k, l).
bool representative(const Index& h, const std::vector<Operator>& group) {
    return std::all_of(group.begin(), group.end(), [&](const Operator& op) {
        Index e = rotated(h, op);
        Index minus{-e[0], -e[1], -e[2]};
        return e <= h && minus <= h;
    });
}

// A reflection is absent when an operator that maps it onto itself shifts its phase.
bool absent(const Index& h, const std::vector<Operator>& group) {
    return std::any_of(group.begin(), group.end(), [&](const Operator& op) {
        if (rotated(h, op) != h) return false;
        const double phase = h[0] * op.t[0] + h[1] * op.t[1] + h[2] * op.t[2];
        return std::abs(phase - std::round(phase)) > 1e-6;
    });
}

korx::SfacCoefficients sfac_of(std::string_view symbol) {
    const qzstart::AtomWeight w = qzstart::cdatwt(symbol);
    if (w.ierr != 0) throw std::runtime_error("unknown element " + std::string(symbol));
    const qzstart::ElementRow& row = qzstart::element_rows().at(static_cast<std::size_t>(w.iz - 1));
    korx::SfacCoefficients c{};
    std::copy(row.cromer_mann.begin(), row.cromer_mann.end(), c.begin());
    c[9] = row.fprime[qzstart::RAD_MO - 1];
    c[10] = row.fdouble[qzstart::RAD_MO - 1];
    return c;
}

// s = sin(theta)/lambda = |h| / 2 from the reciprocal cell.
double stl(const Index& h, const korx::Cell& r) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double d2 = h[0] * h[0] * r[0] * r[0] + h[1] * h[1] * r[1] * r[1] +
                      h[2] * h[2] * r[2] * r[2] +
                      2.0 * h[1] * h[2] * r[1] * r[2] * std::cos(r[3] * rad) +
                      2.0 * h[0] * h[2] * r[0] * r[2] * std::cos(r[4] * rad) +
                      2.0 * h[0] * h[1] * r[0] * r[1] * std::cos(r[5] * rad);
    return 0.5 * std::sqrt(d2);
}

double f_squared(const Index& h, double s, const std::vector<Operator>& group) {
    double a = 0.0, b = 0.0;
    for (const ModelAtom& atom : MODEL) {
        const double bt = atom.element == "H" ? B_HYDROGEN : B_HEAVY;
        const double f = korx::scattering_factor(sfac_of(atom.element), s) * std::exp(-bt * s * s);
        for (const Operator& op : group) {
            double phase = 0.0;
            for (int i = 0; i < 3; ++i) {
                double xi = op.t[i];
                for (int j = 0; j < 3; ++j) xi += op.r[3 * i + j] * atom.x[j];
                phase += h[i] * xi;
            }
            a += f * std::cos(2.0 * std::numbers::pi * phase);
            b += f * std::sin(2.0 * std::numbers::pi * phase);
        }
    }
    return a * a + b * b;
}

struct Reflection {
    Index h;
    double fsq;
};

std::vector<Reflection> unique_reflections() {
    const std::vector<Operator> group = group_operators();
    const korx::Cell rcell = korx::rcellr(CELL).rcell;
    const double smax = 0.5 / DMIN;
    std::vector<Reflection> list;
    Index lim{};
    for (int i = 0; i < 3; ++i) lim[i] = static_cast<int>(std::ceil(2.0 * smax * CELL[i])) + 1;
    for (int h = -lim[0]; h <= lim[0]; ++h)
        for (int k = -lim[1]; k <= lim[1]; ++k)
            for (int l = -lim[2]; l <= lim[2]; ++l) {
                const Index idx{h, k, l};
                if (idx == Index{0, 0, 0} || !representative(idx, group) || absent(idx, group))
                    continue;
                const double s = stl(idx, rcell);
                if (s > smax) continue;
                list.push_back({idx, f_squared(idx, s, group)});
            }
    return list;
}

// A normal deviate from two uniform numbers of the generator (Box-Muller), written out
// so the numbers do not depend on the standard library's distributions.
double normal(std::mt19937& gen) {
    const double u1 = (static_cast<double>(gen()) + 0.5) / 4294967296.0;
    const double u2 = (static_cast<double>(gen()) + 0.5) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

void write_hkl(const std::filesystem::path& path, const std::vector<Reflection>& list) {
    double strongest = 0.0;
    for (const Reflection& r : list) strongest = std::max(strongest, r.fsq);
    const double k = STRONGEST / strongest;
    std::mt19937 gen(SEED);
    std::ofstream out(path);
    char line[64];
    for (const Reflection& r : list) {
        const double i = k * r.fsq;
        const double sigma = std::sqrt(2.0 * i + 0.0004 * i * i + 9.0);
        const double observed = i + sigma * normal(gen);
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", r.h[0], r.h[1], r.h[2], observed,
                      sigma);
        out << line;
    }
    out << "   0   0   0    0.00    0.00\n";
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_example_reflections DIR\n";
        return 2;
    }
    try {
        const std::filesystem::path dir(argv[1]);
        std::string lower(CCODE);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::ofstream(dir / (lower + ".crysin")) << CRYSIN_TEXT;
        const std::vector<Reflection> list = unique_reflections();
        write_hkl(dir / (lower + ".hkl"), list);
        std::cout << list.size() << " reflections written to " << (dir / (lower + ".hkl")).string()
                  << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make_example_reflections: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
