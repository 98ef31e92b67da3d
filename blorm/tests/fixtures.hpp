// Fixtures of the BLORM tests: a job directory with a program context, crystal blocks
// of the space groups the tests use, and Patterson map files written through the
// project's own map-file writer from Gaussian peaks at the vectors of known atoms.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fft/mapfile.hpp"
#include "fft/tests/fixtures.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"

namespace blorm::testing {

// A program context in a fresh directory, compound code TEST, listings open.
struct Job {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    Job() {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "TEST", "BLORM");
        korx::testing::set_date(ctx, 2026, 12, 17);
        korx::testing::open_listings(ctx);
    }
};

using Group = fft::testing::Group;

inline const Group P1{{"X,Y,Z"}, 1, 1, 1};
inline const Group PM1{{"X,Y,Z"}, 2, 1, 1};
inline const Group P21{{"X,Y,Z", "-X,1/2+Y,-Z"}, 1, 1, 2};
inline const Group C2{{"X,Y,Z", "-X,Y,-Z"}, 1, 4, 2};
inline const Group PC{{"X,Y,Z", "X,-Y,1/2+Z"}, 1, 1, 2};
inline const Group P21C{{"X,Y,Z", "-X,1/2+Y,1/2-Z"}, 2, 1, 2};
inline const Group C2C{{"X,Y,Z", "-X,Y,1/2-Z"}, 2, 4, 2};
inline const Group P212121{{"X,Y,Z", "1/2-X,-Y,1/2+Z", "1/2+X,1/2-Y,-Z", "-X,1/2+Y,1/2-Z"}, 1, 1, 3};
inline const Group CMCM{{"X,Y,Z", "-X,-Y,1/2+Z", "-X,Y,1/2-Z", "X,-Y,-Z"}, 2, 4, 3};
inline const Group FMMM{{"X,Y,Z", "-X,-Y,Z", "-X,Y,-Z", "X,-Y,-Z"}, 2, 6, 3};

// Crystal block with the Laue class and unique axis the symmetry codes depend on.
inline korx::Crystal crystal(const korx::Cell& cell, const Group& g, int ilaue, int iuniq = 0) {
    korx::Crystal c = fft::testing::make_crystal(cell, g);
    c.a(korx::crysa::ILAUE) = ilaue;
    c.a(korx::crysa::IUNIQ) = iuniq;
    return c;
}

// Writes FMAP (map type imap, scale fftsc) with values f(x, y, z) at the grid indices;
// the full map, sections y = 0..NY-1.
inline void write_map(korx::Context& ctx, const korx::IVec3& n, const std::function<double(int, int, int)>& f,
                      int imap = 6, float fftsc = 1.0F) {
    constexpr int slot = 17;
    korx::filinq(ctx, slot, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = fftsc;
    title.imap = imap;
    fft::write_map_title(ctx, slot, title);
    fft::write_map_grid(ctx, slot, {n[0], n[2], n[1], n[1]});
    std::vector<std::int16_t> section(static_cast<std::size_t>(n[0] * n[2]));
    for (int y = 0; y < n[1]; ++y) {
        for (int z = 0; z < n[2]; ++z) {
            for (int x = 0; x < n[0]; ++x) {
                section[static_cast<std::size_t>(z * n[0] + x)] = static_cast<std::int16_t>(std::lround(f(x, y, z)));
            }
        }
        fft::write_map_section(ctx, slot, y, section, n[0], n[2]);
    }
    korx::filclo(ctx, slot, korx::CloseKey::Keep);
}

// A Patterson function of Gaussian peaks (height per Z1 Z2, width sigma in Angstrom)
// at the interatomic vectors of the atoms and their symmetry images, lattice included.
struct AnalyticPatterson {
    const korx::Crystal* crys;
    std::vector<korx::Vec3> cell_atoms;  // all atoms of the cell
    std::vector<double> z;
    double sigma = 0.35;
    double unit = 1.0;

    double operator()(const korx::Vec3& v) const {
        const korx::Mat3 g = crys->a.matrix(korx::crysa::RRMAT);
        double sum = 0.0;
        for (std::size_t i = 0; i < cell_atoms.size(); ++i) {
            for (std::size_t j = 0; j < cell_atoms.size(); ++j) {
                korx::Vec3 d{};
                for (int a = 0; a < 3; ++a) {
                    const double c = v[a] - (cell_atoms[j][a] - cell_atoms[i][a]);
                    d[a] = c - std::round(c);
                }
                const double r2 = korx::vmatv1(d, g, d);
                sum += unit * z[i] * z[j] * std::exp(-r2 / (2.0 * sigma * sigma));
            }
        }
        return sum;
    }
};

// The atoms of the cell made from the asymmetric unit by all operators, the inversion
// and the lattice, duplicates on special positions removed.
inline AnalyticPatterson patterson_of(const korx::Crystal& crys, const std::vector<korx::Vec3>& asu,
                                      const std::vector<double>& z) {
    AnalyticPatterson p{&crys, {}, {}};
    for (std::size_t n = 0; n < asu.size(); ++n) {
        for (int k = 1; k <= crys.a.nsymm(); ++k) {
            for (int inv = 0; inv < crys.a.icent(); ++inv) {
                for (int l = 1; l <= crys.a.nlatt(); ++l) {
                    korx::Vec3 x{};
                    for (int i = 1; i <= 3; ++i) {
                        double s = crys.a.tra(i, k);
                        for (int j = 1; j <= 3; ++j) s += crys.a.rot(i, j, k) * asu[n][j - 1];
                        if (inv == 1) s = -s;
                        x[i - 1] = s + crys.a.cenvec(i, l);
                        x[i - 1] -= std::floor(x[i - 1]);
                    }
                    bool dup = false;
                    for (const korx::Vec3& e : p.cell_atoms) {
                        double d2 = 0.0;
                        for (int a = 0; a < 3; ++a) {
                            const double c = x[a] - e[a];
                            d2 += (c - std::round(c)) * (c - std::round(c));
                        }
                        dup = dup || d2 < 1e-8;
                    }
                    if (!dup) {
                        p.cell_atoms.push_back(x);
                        p.z.push_back(z[n]);
                    }
                }
            }
        }
    }
    return p;
}

}  // namespace blorm::testing

#include "blorm/state.hpp"

namespace blorm::testing {

// The origins of a group as CRYSDA lists them and its polar flags.
inline Origins origins_of(std::vector<korx::Vec3> vectors, int free_directions = 0, korx::Vec3 flags = {}) {
    Origins o;
    o.vectors = std::move(vectors);
    o.free_directions = free_directions;
    o.flags = flags;
    return o;
}

// The eight origins 0 or 1/2 along each axis.
inline Origins eight_origins() {
    std::vector<korx::Vec3> v;
    for (int o = 0; o < 8; ++o) v.push_back({0.5 * (o % 2), 0.5 * ((o / 2) % 2), 0.5 * (o / 4)});
    return origins_of(v);
}

// A BLORM state with the crystal, origins and a Patterson map of Gaussian peaks at the
// vectors of the given atoms, written as FMAP and loaded into the store; the stored
// scale puts z[0]**2 (one heavy-heavy vector) at about 150 above the zero level.
inline Blorm state_with_map(Job& job, const korx::Crystal& crys, const Origins& origins,
                            const std::vector<korx::Vec3>& asu, const std::vector<double>& z, const korx::IVec3& n) {
    Blorm b;
    b.crys = crys;
    b.origins = origins;
    const AnalyticPatterson p = patterson_of(crys, asu, z);
    write_map(job.ctx, n, [&](int x, int y, int zz) {
        return 0.1 * p({static_cast<double>(x) / n[0], static_cast<double>(y) / n[1], static_cast<double>(zz) / n[2]});
    });
    b.store.code = patterson_code(crys.a(korx::crysa::ILAUE), crys.a(korx::crysa::IUNIQ));
    LoadOptions opt;
    opt.scalor = 150.0 / (0.1 * z[0] * z[0]);
    pattin(job.ctx, crys, opt, b.store);
    return b;
}

}  // namespace blorm::testing
