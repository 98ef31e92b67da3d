// Fixtures of the orientation search: a small search model, crystals in P 21/c and
// P 21 21 21, a Patterson map computed directly from the model placed in the cell in a
// known orientation (written through the map-file writer), the job log entries of the
// peak shape, and the measure of how far apart two orientations are.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/text_files.hpp"
#include "fft/mapfile.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/numerics.hpp"
#include "zaruvo/rotation.hpp"

namespace zaruvo::testing {

using korx::Mat3;
using korx::Vec3;

struct Model {
    std::vector<std::string> names;
    std::vector<Vec3> xyz;   // Cartesian, centred on the centroid
    std::vector<int> iz;
    int nat() const { return static_cast<int>(xyz.size()); }
};

// A phenyl ring (C-C 1.39 A) in the xy plane with a methyl carbon (C-C 1.51 A) on C1,
// centred on its centroid: toluene without hydrogens.
inline Model toluene() {
    Model m;
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 6; ++k) {
        m.names.push_back("C" + std::to_string(k + 1));
        m.xyz.push_back({1.39 * std::cos(k * pi / 3), 1.39 * std::sin(k * pi / 3), 0.0});
        m.iz.push_back(6);
    }
    m.names.push_back("C7");
    m.xyz.push_back({1.39 + 1.51, 0.0, 0.0});
    m.iz.push_back(6);
    Vec3 c{};
    for (const Vec3& x : m.xyz)
        for (int i = 0; i < 3; ++i) c[i] += x[i] / m.nat();
    for (Vec3& x : m.xyz)
        for (int i = 0; i < 3; ++i) x[i] -= c[i];
    return m;
}

inline korx::Crystal p21c() {
    korx::Crystal c = korx::testing::make_crystal({11.0, 12.5, 13.0, 90.0, 100.3, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    c.a(korx::crysa::ISYST) = 2;
    c.a(korx::crysa::ILAUE) = 2;
    c.a(korx::crysa::IUNIQ) = 2;
    return c;
}

inline korx::Crystal p212121() {
    korx::Crystal c = korx::testing::make_crystal(
        {11.4, 13.2, 14.8, 90.0, 90.0, 90.0}, {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1);
    c.a(korx::crysa::ISYST) = 3;
    c.a(korx::crysa::ILAUE) = 3;
    c.a(korx::crysa::IUNIQ) = 0;
    return c;
}

// The CRYSDA records of a crystal (Laue class, system and unique axis of the block).
inline std::vector<std::string> crysda(const korx::Crystal& c) {
    korx::testing::CrysdaContents cc = korx::testing::monoclinic_contents();
    cc.types = {korx::testing::type_c(7.0)};
    cc.symit.clear();
    std::vector<std::string> lines = korx::testing::crysda_lines(c, cc);
    for (std::string& l : lines) {
        auto set = [&l](const char* key, int v, const char* text) {
            if (l.rfind(key, 0) == 0) l = korx::fmt::line("(A10,I10,10X,A12)", {std::string(key), static_cast<long>(v), std::string(text)});
        };
        set("ISYST", c.a(korx::crysa::ISYST), "system");
        set("ILAUE", c.a(korx::crysa::ILAUE), "Laue");
        set("IUNIQ", c.a(korx::crysa::IUNIQ), "axis unique");
    }
    return lines;
}

// Every atom of the cell: the model rotated by r, its centroid at the fractional
// position centre, expanded by the operators, the inversion and the lattice vectors.
struct CellAtom {
    Vec3 frac;
    int iz;
};
inline std::vector<CellAtom> cell_atoms(const korx::Crystal& c, const Model& m, const Mat3& r, const Vec3& centre) {
    const Mat3 cart2f = c.a.matrix(korx::crysa::CART2F);
    std::vector<CellAtom> out;
    for (int i = 0; i < m.nat(); ++i) {
        const Vec3 f = korx::matxv3(cart2f, korx::matxv3(r, m.xyz[static_cast<std::size_t>(i)]));
        const Vec3 x{f[0] + centre[0], f[1] + centre[1], f[2] + centre[2]};
        for (int k = 1; k <= c.a.nsymm(); ++k) {
            const korx::IMat3 rot = c.a.rotation(k);
            const Vec3 t = c.a.translation(k);
            Vec3 y{};
            for (int p = 0; p < 3; ++p) {
                y[p] = t[p];
                for (int q = 0; q < 3; ++q) y[p] += rot[korx::mat_index(p + 1, q + 1)] * x[q];
            }
            for (int l = 1; l <= c.a.nlatt(); ++l) {
                const Vec3 lv = c.a.lattice_vector(l);
                out.push_back({{y[0] + lv[0], y[1] + lv[1], y[2] + lv[2]}, m.iz[static_cast<std::size_t>(i)]});
                if (c.a.icent() == 2) out.push_back({{-y[0] - lv[0], -y[1] - lv[1], -y[2] - lv[2]}, m.iz[static_cast<std::size_t>(i)]});
            }
        }
    }
    return out;
}

struct MapGridValues {
    int nx = 0, ny = 0, nz = 0;
    std::vector<double> v;   // v[(z ny + y) nx + x]
    double& at(int x, int y, int z) { return v[static_cast<std::size_t>((z * ny + y) * nx + x)]; }
};

// Patterson function of the cell atoms on a grid: a Gaussian of standard deviation
// sigma (Angstrom) of height Zi Zj at every interatomic vector, summed directly, less
// its mean.
inline MapGridValues patterson(const korx::Crystal& c, const std::vector<CellAtom>& atoms, int nx, int ny, int nz,
                               double sigma) {
    MapGridValues g{nx, ny, nz, std::vector<double>(static_cast<std::size_t>(nx) * ny * nz, 0.0)};
    const Mat3 frac2c = c.a.matrix(korx::crysa::FRAC2C);
    const double cutoff = 4.0 * sigma;
    const int n[3] = {nx, ny, nz};
    int reach[3];
    for (int a = 0; a < 3; ++a) reach[a] = static_cast<int>(std::ceil(cutoff * c.a.rcell(a + 1) * n[a])) + 1;
    for (const CellAtom& p : atoms) {
        for (const CellAtom& q : atoms) {
            Vec3 d{q.frac[0] - p.frac[0], q.frac[1] - p.frac[1], q.frac[2] - p.frac[2]};
            for (double& x : d) x -= std::floor(x);
            const double w = p.iz * q.iz;
            const int centre[3] = {static_cast<int>(std::lround(d[0] * nx)), static_cast<int>(std::lround(d[1] * ny)),
                                   static_cast<int>(std::lround(d[2] * nz))};
            for (int iz = centre[2] - reach[2]; iz <= centre[2] + reach[2]; ++iz)
                for (int iy = centre[1] - reach[1]; iy <= centre[1] + reach[1]; ++iy)
                    for (int ix = centre[0] - reach[0]; ix <= centre[0] + reach[0]; ++ix) {
                        const Vec3 u{static_cast<double>(ix) / nx - d[0], static_cast<double>(iy) / ny - d[1],
                                     static_cast<double>(iz) / nz - d[2]};
                        const Vec3 uc = korx::matxv3(frac2c, u);
                        const double r2 = uc[0] * uc[0] + uc[1] * uc[1] + uc[2] * uc[2];
                        if (r2 > cutoff * cutoff) continue;
                        g.at(((ix % nx) + nx) % nx, ((iy % ny) + ny) % ny, ((iz % nz) + nz) % nz) +=
                            w * std::exp(-r2 / (2 * sigma * sigma));
                    }
        }
    }
    // the map without its F(000) term: the mean removed, as in a sharpened Patterson
    double mean = 0.0;
    for (double v : g.v) mean += v / static_cast<double>(g.v.size());
    for (double& v : g.v) v -= mean;
    return g;
}

// Writes the map as FMAP of map type 2 (a full map), values scaled so that a single
// carbon-carbon vector is `single` units high.
inline void write_fmap(const std::filesystem::path& name, const MapGridValues& g, double single) {
    FakePlatform platform;
    korx::Context ctx(platform);
    constexpr int unit = 17;
    ctx.units.open_named(unit, name, korx::Form::Unformatted, true);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
    title.imap = 2;
    title.ihalf = 0;
    fft::write_map_title(ctx, unit, title);
    fft::write_map_grid(ctx, unit, {g.nx, g.nz, g.ny, g.ny});
    const double scale = single / 36.0;
    for (int y = 0; y < g.ny; ++y) {
        std::vector<std::int16_t> section(static_cast<std::size_t>(g.nx) * g.nz);
        for (int z = 0; z < g.nz; ++z)
            for (int x = 0; x < g.nx; ++x) {
                const double v = std::clamp(g.v[static_cast<std::size_t>((z * g.ny + y) * g.nx + x)] * scale, -32000.0, 32000.0);
                section[static_cast<std::size_t>(z * g.nx + x)] = static_cast<std::int16_t>(std::lround(v));
            }
        fft::write_map_section(ctx, unit, y, section, g.nx, g.nz);
    }
    ctx.units.close(unit, korx::CloseKey::Keep);
}

// Job log with the peak shape of a Gaussian of standard deviation sigma.
inline std::vector<std::string> qzlog(double sigma, double single, double origin) {
    std::vector<korx::fmt::Value> shape;
    for (int i = 1; i <= 8; ++i) shape.emplace_back(std::exp(-(0.1 * i) * (0.1 * i) / (2 * sigma * sigma)));
    return {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
            "QZSTART 1261217 RUN   1 Call QUORAN MONOS ZARUVO",
            korx::fmt::line("('QZMAIN  1261217 ','SINGPK',F9.3,' ORIGIN',F10.2)", {single, origin}),
            korx::fmt::line("('QZMAIN  1261217 ','PK SHAPE',8F6.3)", shape),
            "END", "END"};
}

inline std::vector<std::string> atmod(const Model& m, const std::string& tail = " CART  date1261217 RUN   1 MOD  1") {
    std::vector<std::string> lines{"ATMOD MONOS " + tail};
    for (int i = 0; i < m.nat(); ++i) {
        const Vec3& x = m.xyz[static_cast<std::size_t>(i)];
        lines.push_back(korx::fmt::line("('ATOM  ',A6,2X,3F9.5)", {m.names[static_cast<std::size_t>(i)], x[0], x[1], x[2]}));
    }
    lines.push_back("END");
    return lines;
}

// Angle in degrees between the model in orientation rf and in orientation rt, allowing
// the rotations of the Patterson symmetry (the Laue group: the rotation parts of the
// operators and their negatives): for each symmetry rotation every atom is matched with
// the nearest atom of the same element, and the largest angular deviation seen from the
// centroid counts; the smallest over the symmetry rotations is returned.
inline double orientation_error(const korx::Crystal& c, const Model& m, const Mat3& rf, const Mat3& rt) {
    const Mat3 frac2c = c.a.matrix(korx::crysa::FRAC2C);
    const Mat3 cart2f = c.a.matrix(korx::crysa::CART2F);
    double best = 180.0;
    for (int k = 1; k <= c.a.nsymm(); ++k) {
        const korx::IMat3 rot = c.a.rotation(k);
        for (int sign : {1, -1}) {
            Mat3 g{};
            for (int i = 0; i < 9; ++i) g[i] = sign * rot[i];
            const Mat3 gc = zaruvo::matmpy(zaruvo::matmpy(frac2c, g), cart2f);
            double worst = 0.0;
            for (int i = 0; i < m.nat(); ++i) {
                const Vec3 a = korx::matxv3(gc, korx::matxv3(rf, m.xyz[static_cast<std::size_t>(i)]));
                const double r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                double nearest = 1e9;
                for (int j = 0; j < m.nat(); ++j) {
                    if (m.iz[static_cast<std::size_t>(j)] != m.iz[static_cast<std::size_t>(i)]) continue;
                    const Vec3 b = korx::matxv3(rt, m.xyz[static_cast<std::size_t>(j)]);
                    nearest = std::min(nearest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
                }
                worst = std::max(worst, 2.0 * std::asin(std::min(1.0, nearest / (2.0 * r))) * 45.0 / std::atan(1.0));
            }
            best = std::min(best, worst);
        }
    }
    return best;
}

}  // namespace zaruvo::testing
