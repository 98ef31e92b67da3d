// A VERO job directory for the monoclinic test compound: CRYSDA, help file, job name and
// a BINFFT of two carbon-like point atoms as Fourier or Patterson coefficients.
#pragma once

#include <complex>
#include <filesystem>
#include <numbers>
#include <vector>

#include "../../fft/tests/fixtures.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/text_files.hpp"
#include "fft/fftda.hpp"
#include "korx/context.hpp"

namespace four::testing {

// F of the two atoms for a Fourier map, |F|^2 with phase 0 for a Patterson map.
inline std::vector<fft::testing::Coefficient> two_atom_coefficients(const korx::Crystal& crys, bool patterson) {
    const std::vector<korx::Vec3> atoms{{0.12, 0.21, 0.33}, {0.28, 0.05, 0.41}};
    std::vector<fft::testing::Coefficient> out;
    for (int h = 0; h <= 5; ++h) {
        for (int k = -5; k <= 5; ++k) {
            for (int l = -5; l <= 5; ++l) {
                if (!fft::in_hemisphere({h, k, l}) || (h == 0 && k == 0 && l == 0)) continue;
                std::complex<double> f = 0;
                for (const auto& x : atoms) {
                    for (int op = 1; op <= crys.a.imult(); ++op) {
                        const korx::Vec3 y = fft::oper1(crys, op, x);
                        f += std::polar(6.0, 2 * std::numbers::pi * (h * y[0] + k * y[1] + l * y[2]));
                    }
                }
                if (patterson) {
                    out.push_back({double(h), double(k), double(l), std::norm(f), 0.0});
                } else {
                    out.push_back({double(h), double(k), double(l), std::abs(f), std::arg(f) * 180 / std::numbers::pi});
                }
            }
        }
    }
    return out;
}

// The files of the job in the current directory; imap is the map type of BINFFT.
inline void write_two_atom_job(int imap) {
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    korx::testing::write_crysda_file("monos.crysda",
                                     korx::testing::crysda_lines(crys, korx::testing::monoclinic_contents()));
    std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
    korx::testing::write_lines("qzjob", {"MONOS"});
    const bool patterson = imap == fft::MAP_PATTERSON || imap == fft::MAP_PATTERSON_BLORM;
    korx::testing::FakePlatform writer;
    korx::Context ctx(writer);
    ctx.systb.set(korx::CCODE, "MONOS");
    fft::testing::write_binfft(ctx, two_atom_coefficients(crys, patterson), imap, {5, 5, 5});
}

}  // namespace four::testing
