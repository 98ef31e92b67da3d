/*
 * Gives peak searches their map sections, sorted peaks and crystal geometry. rdsect is called once
 * per section in file order, and the caller keeps mx between calls because it carries the ring
 * position. The other functions hold no state and take cell and symmetry data from the Crystal
 * passed in.
 */
#include "fft/sections.hpp"

#include <algorithm>

#include "fft/mapfile.hpp"
#include "korx/crystal.hpp"
#include "korx/runctl.hpp"

namespace fft {

void rdsect(korx::Context& ctx, std::span<std::int16_t> ring, int& mx, int nxp2, int nz, int nxz3, int iunit) {
    // With nxp2 = 6, nz = 3 and nxz3 = 90 a section takes 30 values, so calls start at 0, 30, 60
    // and then 0 again, overwriting the oldest section.
    if (mx >= nxz3) {
        mx = 0;
    }
    const int start = mx;
    const int nx = nxp2 - 2;
    for (int n = 0; n < nz; ++n) {
        const MapLine line = read_map_line(ctx, iunit, "RDSECT");
        if (static_cast<int>(line.values.size()) < nx) {
            korx::kerror(ctx, "Error reading the map file", 0, "RDSECT");
        }
        auto first = ring.begin() + start + static_cast<long>(n) * nxp2;
        std::copy_n(line.values.begin(), nx, first);
        *(first + nx) = line.values[0];
        *(first + nx + 1) = line.values[nx > 1 ? 1 : 0];
    }
    auto section = ring.begin() + start;
    // Runs after the lines are padded along x, so the repeated lines carry their padding and the
    // corners wrap in both directions.
    std::copy_n(section, 2L * nxp2, section + static_cast<long>(nz) * nxp2);
    mx = start + nxp2 * (nz + 2);
}

void sort(std::span<PeakRecord> v, int n, int key) {
    if (n <= 1) {
        return;
    }
    const auto k = static_cast<std::size_t>(key - 1);
    int gap = 2;
    do {
        gap *= 2;
    } while (n > gap);
    // For n = 10 the loop stops at 16, this gives min(10, 11) = 10, and the gaps used are 5, 2, 1.
    // The value is at least 2 for n of 2 or more, so halving reaches 1 and never 0.
    gap = std::min(n, 3 * gap / 4 - 1);
    do {
        gap /= 2;
        for (int i = 0; i < n - gap; ++i) {
            if (v[static_cast<std::size_t>(i)][k] >= v[static_cast<std::size_t>(i + gap)][k]) {
                continue;
            }
            // A copy is needed because the first shift below overwrites this slot.
            const PeakRecord moving = v[static_cast<std::size_t>(i + gap)];
            int j = i;
            while (j >= 0 && v[static_cast<std::size_t>(j)][k] < moving[k]) {
                v[static_cast<std::size_t>(j + gap)] = v[static_cast<std::size_t>(j)];
                j -= gap;
            }
            v[static_cast<std::size_t>(j + gap)] = moving;
        }
    } while (gap != 1);
}

double quad2(const korx::Crystal& crys, const korx::Vec3& x, const korx::Vec3& y) {
    return korx::vmatv1(x, crys.a.matrix(korx::crysa::RRMAT), y);
}

korx::Vec3 oper1(const korx::Crystal& crys, int k, const korx::Vec3& x) {
    const int nsymm = crys.a.nsymm();
    const int nlatt = std::max(1, crys.a.nlatt());
    int isym = k % nsymm;
    // A multiple of nsymm means the last operator, as k counts from 1.
    if (isym == 0) {
        isym = nsymm;
    }
    // With nsymm = 4 and nlatt = 2, k = 11 gives isym = 3, ip = 2 and ilat = 1; ip has reached
    // nlatt, so the image is inverted.
    const int ip = (k - 1) / nsymm;
    const int ilat = ip % nlatt + 1;
    const korx::IMat3 r = crys.a.rotation(isym);
    const korx::Vec3 t = crys.a.translation(isym);
    const korx::Vec3 c = crys.a.lattice_vector(ilat);
    korx::Vec3 xs{};
    for (int i = 0; i < 3; ++i) {
        double v = t[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) {
            v += r[static_cast<std::size_t>(korx::mat_index(i + 1, j + 1))] * x[static_cast<std::size_t>(j)];
        }
        // The lattice vector is added after the sign change, so inversion does not negate it.
        xs[static_cast<std::size_t>(i)] = (ip < nlatt ? v : -v) + c[static_cast<std::size_t>(i)];
    }
    return xs;
}

}  // namespace fft
