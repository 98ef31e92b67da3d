// A SELKAN job directory for the monoclinic test compound (P 21/c, code MONOS): CRYSDA,
// the job log with the single-peak heights and profile, a Patterson map of a known
// structure in FMAP, and positioned models in ATOMS as the translation search writes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/text_files.hpp"
#include "fft/mapfile.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"

namespace selkan::testing {

// Gaussian width of the Patterson peaks (A) and their relative heights at 0.1 .. 0.8 A,
// exp(-r**2 / (2 s**2)) with s = 0.45.
inline constexpr double PEAK_SIGMA = 0.45;
inline const char* const PK_SHAPE_ENTRY = "PK SHAPE 0.976 0.906 0.801 0.673 0.539 0.411 0.298 0.206";

// A flat six-membered ring of carbon atoms, 1.39 A from its centre, in fractional
// coordinates of the crystal around the fractional centre.
inline std::vector<korx::Vec3> ring(const korx::Crystal& crys, const korx::Vec3& centre) {
    const korx::Mat3 c2f = crys.a.matrix(korx::crysa::CART2F);
    std::vector<korx::Vec3> out;
    for (int i = 0; i < 6; ++i) {
        const double a = i * std::numbers::pi / 3.0;
        const korx::Vec3 c{1.39 * std::cos(a), 1.39 * std::sin(a) * 0.8, 1.39 * std::sin(a) * 0.6};
        const korx::Vec3 f = korx::matxv3(c2f, c);
        out.push_back({centre[0] + f[0], centre[1] + f[1], centre[2] + f[2]});
    }
    return out;
}

// The positioned model sets of ATOMS: header, REMARK, atoms, END per set.
inline std::vector<std::string> model_sets(const std::vector<std::vector<korx::Vec3>>& models,
                                           const std::vector<std::string>& tails) {
    std::vector<std::string> lines;
    for (std::size_t m = 0; m < models.size(); ++m) {
        lines.push_back(korx::fmt::line("('ATOMS ',A6,' < VORTEL :',I7,' RUN',I4,' TR=',I3,A)",
                                        {std::string("MONOS"), 1261217L, 3L, long(m + 1), tails[m]}));
        lines.push_back("REMARK TR=  " + std::to_string(m + 1) + " Shift");
        for (std::size_t i = 0; i < models[m].size(); ++i) {
            lines.push_back(korx::fmt::line("('ATOM  ',A6,2X,3F9.5)",
                                            {"C" + std::to_string(i + 1), models[m][i][0], models[m][i][1], models[m][i][2]}));
        }
        lines.push_back("END");
    }
    return lines;
}

// The Patterson function of the structure (all operator images of the atoms, weights
// Z**2 = 36) on a full grid as FMAP: map type 2, scale 1.
inline void write_patterson_map(const korx::Crystal& crys, const std::vector<korx::Vec3>& atoms,
                                const korx::IVec3& n, int imap = 2) {
    std::vector<korx::Vec3> cell_atoms;
    for (const korx::Vec3& x : atoms) {
        for (int s = 1; s <= crys.a.nsymm(); ++s) {
            korx::Vec3 y = crys.a.translation(s);
            for (int i = 1; i <= 3; ++i) {
                for (int k = 1; k <= 3; ++k) y[i - 1] += crys.a.rot(i, k, s) * x[k - 1];
            }
            cell_atoms.push_back(y);
            if (crys.a.icent() == 2) cell_atoms.push_back({-y[0], -y[1], -y[2]});
        }
    }
    std::vector<korx::Vec3> vectors;
    for (const auto& a : cell_atoms) {
        for (const auto& b : cell_atoms) vectors.push_back({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
    }
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "MONOS");
    korx::filinq(ctx, 17, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
    title.imap = imap;
    title.ihalf = 0;
    fft::write_map_title(ctx, 17, title);
    fft::write_map_grid(ctx, 17, {n[0], n[2], n[1], n[1]});
    for (int y = 0; y < n[1]; ++y) {
        std::vector<std::int16_t> section(static_cast<std::size_t>(n[0] * n[2]));
        for (int z = 0; z < n[2]; ++z) {
            for (int x = 0; x < n[0]; ++x) {
                const korx::Vec3 u{double(x) / n[0], double(y) / n[1], double(z) / n[2]};
                double p = 0.0;
                for (const auto& v : vectors) {
                    korx::Vec3 d{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
                    for (double& c : d) c -= std::round(c);
                    const double r2 = korx::vmatv1(d, g, d);
                    if (r2 < 9 * PEAK_SIGMA * PEAK_SIGMA) p += 36.0 * std::exp(-r2 / (2 * PEAK_SIGMA * PEAK_SIGMA));
                }
                section[static_cast<std::size_t>(z * n[0] + x)] = static_cast<std::int16_t>(std::lround(p));
            }
        }
        fft::write_map_section(ctx, 17, y, section, n[0], n[2]);
    }
    korx::filclo(ctx, 17, korx::CloseKey::Keep);
}

// CRYSDA, QZJOB, QZHELP and the job log of the compound MONOS.
inline void write_job_files() {
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    korx::testing::write_crysda_file("monos.crysda",
                                     korx::testing::crysda_lines(crys, korx::testing::monoclinic_contents()));
    std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
    korx::testing::write_lines("qzjob", {"MONOS"});
    korx::testing::write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                               "QZMAIN  1261217 SINGPK   36.000 ORIGIN    864.00",
                                               std::string("QZMAIN  1261217 ") + PK_SHAPE_ENTRY, "END", "END"});
}

}  // namespace selkan::testing
