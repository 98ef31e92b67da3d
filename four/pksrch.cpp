// Peak search of the map file: local maxima of the grid refined by a quadratic fit
// through the 18 nearest neighbours, heights and integrated densities, merged over the
// symmetry images, kept in a list ordered by height.
#include <algorithm>
#include <cmath>

#include "fft/mapfile.hpp"
#include "four/vero.hpp"
#include "korx/context.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

constexpr double MERGE_SQ = 0.85;   // square Angstrom
constexpr double MERGE_BOX = 0.85;  // times the reciprocal axes
constexpr int LEVEL_STEP = 100;
// The level starts at 0 and drops by LEVEL_STEP, so at most three passes are made, at 0, -100 and
// -200.
constexpr int LOWEST_LEVEL = -200;

bool is_fourier(int imap) {
    return imap == fft::MAP_FOURIER_P1 || imap == fft::MAP_FOURIER || imap == fft::MAP_DIFFERENCE;
}

// The 19-point neighbourhood b[1..19] of a grid point (b[0] unused).
struct Neighbourhood {
    std::array<double, 20> b{};
    double face() const { return b[3] + b[7] + b[9] + b[11] + b[13] + b[17]; }
    double edge() const {
        return b[1] + b[2] + b[4] + b[5] + b[6] + b[8] + b[12] + b[14] + b[15] + b[16] + b[18] + b[19];
    }
};

// Offsets (dx, dy, dz) of the points 1..19.
constexpr std::array<std::array<int, 3>, 20> OFFSETS{{{0, 0, 0},
                                                      {-1, -1, 0}, {0, -1, -1}, {0, -1, 0}, {0, -1, 1}, {1, -1, 0},
                                                      {-1, 0, -1}, {-1, 0, 0}, {-1, 0, 1}, {0, 0, -1}, {0, 0, 0},
                                                      {0, 0, 1}, {1, 0, -1}, {1, 0, 0}, {1, 0, 1},
                                                      {-1, 1, 0}, {0, 1, -1}, {0, 1, 0}, {0, 1, 1}, {1, 1, 0}}};

// Sum of the 3 x 2 extrapolated plane sums (S30) and of the 24 diagonal values / 6 (S8).
double integrated(const Neighbourhood& n, double& s8) {
    const auto& b = n.b;
    const auto both = [](double y1, double y2, double y3) {
        const Extrapolated e = extpol(y1, y2, y3);
        return e.ym + e.yp;
    };
    // Each triple holds the five-point sums of three parallel planes, here y - 1, y and y + 1.
    // Extrapolating to the planes two steps out covers 3 x 2 x 5 = 30 points, so a uniform map of
    // 1 gives s30 = 30.
    double s30 = both(b[1] + b[2] + b[3] + b[4] + b[5], b[7] + b[9] + b[10] + b[11] + b[13],
                      b[15] + b[16] + b[17] + b[18] + b[19]);
    s30 += both(b[2] + b[6] + b[9] + b[12] + b[16], b[3] + b[7] + b[10] + b[13] + b[17],
                b[4] + b[8] + b[11] + b[14] + b[18]);
    s30 += both(b[1] + b[6] + b[7] + b[8] + b[15], b[3] + b[9] + b[10] + b[11] + b[17],
                b[5] + b[12] + b[13] + b[14] + b[19]);
    // In the six outer planes the diagonals are extrapolated to the cube corners. One value stands
    // for twice a corner and a corner lies in three planes, hence the division by 6: a uniform map
    // of 1 gives 12 x 4 / 6 = 8 for the eight corners.
    double diag = 0;
    diag += both(b[1] + b[2], 2 * b[3], b[4] + b[5]) + both(b[1] + b[4], 2 * b[3], b[2] + b[5]);
    diag += both(b[15] + b[16], 2 * b[17], b[18] + b[19]) + both(b[15] + b[18], 2 * b[17], b[16] + b[19]);
    diag += both(b[1] + b[6], 2 * b[7], b[8] + b[15]) + both(b[1] + b[8], 2 * b[7], b[6] + b[15]);
    diag += both(b[5] + b[12], 2 * b[13], b[14] + b[19]) + both(b[5] + b[14], 2 * b[13], b[12] + b[19]);
    diag += both(b[8] + b[18], 2 * b[11], b[14] + b[4]) + both(b[18] + b[14], 2 * b[11], b[8] + b[4]);
    diag += both(b[6] + b[16], 2 * b[9], b[12] + b[2]) + both(b[12] + b[16], 2 * b[9], b[6] + b[2]);
    s8 = diag / 6.0;
    return s30;
}

struct Search {
    Search(korx::Context& context, Vero& state, int unit) : ctx(context), vero(state), iunit(unit) {}

    korx::Context& ctx;
    Vero& vero;
    int iunit;
    int ihalf = 0;
    fft::MapGrid grid;
    int imap = 0;
    double rescal = 1.0;
    std::array<double, 3> dm{};
    int limit = 0;
    int count = 0;
    int level = 0;

    std::vector<std::int16_t> ring;
    std::array<int, 3> slots{};  // ring offsets of the previous, centre and next section
    int mx = 0;

    int nxp2() const { return grid.nx + 2; }
    int section_size() const { return nxp2() * (grid.nz + 2); }

    void read_section() {
        // The start is noted before rdsect moves mx, and a position at the ring's end counts as 0.
        // With sections of 100 words the slots go from {0, 100, 200} to {100, 200, 0}: the oldest
        // section is overwritten.
        const int start = mx >= static_cast<int>(ring.size()) ? 0 : mx;
        fft::rdsect(ctx, ring, mx, nxp2(), grid.nz, static_cast<int>(ring.size()), iunit);
        slots = {slots[1], slots[2], start};
    }

    void skip_lines(int lines) {
        for (int i = 0; i < lines; ++i) {
            fft::read_map_line(ctx, iunit, "PKSRCH");
        }
    }

    void start_file() {
        ctx.units.rewind(iunit);
        const fft::MapTitle title = fft::read_map_title(ctx, iunit, "PKSRCH");
        imap = title.imap;
        grid = fft::read_map_grid(ctx, iunit, "PKSRCH");
        rescal = is_fourier(imap) ? 4000.0 / (vero.crys.a.real(korx::crysa::VOLUM) * title.scale()) : 1.0;
    }

    // The section after the last stored one is section 0 again.
    void next_section(int& stored_read) {
        if (stored_read == grid.nyhalf) {
            start_file();
            stored_read = 0;
        }
        read_section();
        ++stored_read;
    }

    Neighbourhood neighbourhood(int x, int z) const {
        Neighbourhood n;
        for (int i = 1; i <= 19; ++i) {
            const auto& o = OFFSETS[static_cast<std::size_t>(i)];
            // The y offset picks the slot, x and z the word in it. The margins at 0 and n + 1
            // spare any wrapping. With nx = 10, neighbour 1 of x = 3, z = 2 is at slots[0] + 2 *
            // 12 + 2.
            const int base = slots[static_cast<std::size_t>(o[1] + 1)];
            n.b[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>(base + (z + o[2]) * nxp2() + x + o[0])];
        }
        return n;
    }

    static bool is_maximum(const Neighbourhood& n) {
        // The first nine neighbours must be strictly lower, the last nine may be equal. Of two
        // equal points side by side in x, the left one therefore passes and the right one fails,
        // so the pair yields one peak instead of two or none.
        for (int i = 1; i <= 9; ++i) {
            if (n.b[10] <= n.b[static_cast<std::size_t>(i)]) return false;
        }
        for (int i = 11; i <= 19; ++i) {
            if (n.b[10] < n.b[static_cast<std::size_t>(i)]) return false;
        }
        return true;
    }

    fft::PeakRecord candidate(const Neighbourhood& n, int x, int y, int z) const {
        const auto& b = n.b;
        // f is minus the fitted second derivative, taken as equal along the three axes; cx, cy, cz
        // are the slopes at the centre, so the top lies at slope / f. With b[10] = 100, faces
        // summing to 540 and edges to 960, f = 1260 / 63 = 20, and a slope of 2 shifts the peak by
        // 0.1 steps.
        const double f = (30 * b[10] + 11 * n.face() - 8 * n.edge()) / 63.0;
        const double cx = (b[5] + b[12] + b[13] + b[14] + b[19] - b[1] - b[6] - b[7] - b[8] - b[15]) / 10.0;
        const double cy = (b[15] + b[16] + b[17] + b[18] + b[19] - b[1] - b[2] - b[3] - b[4] - b[5]) / 10.0;
        const double cz = (b[4] + b[8] + b[11] + b[14] + b[18] - b[2] - b[6] - b[9] - b[12] - b[16]) / 10.0;
        std::array<double, 3> d{cx / f, cy / f, cz / f};
        // The negated form also catches the NaN of 0 / 0, so a flat fit falls back to the grid
        // point just as a shift beyond one step does.
        if (!(std::abs(d[0]) <= 1 && std::abs(d[1]) <= 1 && std::abs(d[2]) <= 1)) {
            d = {0, 0, 0};
        }
        const double a = (9 * b[10] + 4 * n.face() - n.edge()) / 21.0;
        // Half of shift times slope lifts the fitted centre value a to the top, e.g. 100 + 0.1 * 2
        // / 2 = 100.1. For a negative b[10] the 5 percent cap lies below b[10], so the grid value
        // itself is used.
        const double p = std::min(a + (d[0] * cx + d[1] * cy + d[2] * cz) / 2, 1.05 * b[10]);
        const double value = std::max(b[10], p);
        fft::PeakRecord peak{(x + d[0]) / grid.nx, (y + d[1]) / grid.ny, (z + d[2]) / grid.nz, value};
        if (is_fourier(imap)) {
            const double h = std::sqrt(std::max(value, 1.0) * rescal);
            double s8 = 0;
            const double s30 = integrated(n, s8);
            const double shell = (s8 + s30) / 38.0;
            // q estimates the mean of the next shell from the centre, the mean of the 18
            // neighbours and that of the 38 points beyond. It is counted for 58 points, which
            // makes 115 in total.
            const double q = std::max(extpol(b[10], (n.face() + n.edge()) / 18.0, shell).yp, 0.2 * shell);
            const double total = b[10] + n.face() + n.edge() + s8 + s30 + 58 * q;
            const double integral = std::min(999.0, std::sqrt(std::max(1.0, total)));
            // Packs two numbers into one word: height 40 and total 62500 give 40.250. The cap of
            // 999 keeps the integral from spilling into the height.
            peak[3] = static_cast<double>(std::lround(h)) + integral / 1000.0;
        }
        return peak;
    }

    bool same_peak(const fft::PeakRecord& earlier, const fft::PeakRecord& cand) const {
        for (int k = 1; k <= vero.crys.a.imult(); ++k) {
            const korx::Vec3 image = fft::oper1(vero.crys, k, {cand[0], cand[1], cand[2]});
            korx::Vec3 d{};
            bool inside = true;
            for (std::size_t i = 0; i < 3; ++i) {
                d[i] = earlier[i] - image[i];
                // Removes whole cell translations: 0.98 and 0.01 differ by 0.03 across the cell
                // edge.
                d[i] -= std::round(d[i]);
                inside = inside && std::abs(d[i]) <= dm[i];
            }
            if (inside && fft::quad2(vero.crys, d, d) <= MERGE_SQ) {
                return true;
            }
        }
        return false;
    }

    void store(const fft::PeakRecord& cand) {
        auto& peaks = vero.peaks;
        int replaced = -1;
        for (int j = 0; j < count; ++j) {
            fft::PeakRecord& earlier = peaks[static_cast<std::size_t>(j)];
            if (!same_peak(earlier, cand)) {
                continue;
            }
            // A candidate may match several records. With 40 and 50 stored and 45 arriving, the
            // first becomes 45 and is then zeroed because 50 is stronger; its slot still counts.
            if (replaced >= 0) {
                peaks[static_cast<std::size_t>(replaced)][3] = 0.0;
            }
            if (cand[3] <= earlier[3]) {
                return;
            }
            earlier = cand;
            replaced = j;
        }
        if (replaced < 0) {
            peaks[static_cast<std::size_t>(count++)] = cand;
        }
        // Once the list is full, its weakest kept peak sets the level for the grid points still to
        // come. Setting PEAKS to limit also lets pksrch() stop after this pass.
        if (count >= limit) {
            fft::sort(peaks, count, fft::PEAK_HEIGHT);
            count = limit;
            vero.searda(searda::PEAKS) = limit;
            double w = peaks[static_cast<std::size_t>(limit - 1)][3];
            if (is_fourier(imap)) {
                w = w * w / rescal;
            }
            level = static_cast<int>(w + 0.5);
        }
    }

    void search_centre(int y) {
        for (int z = 1; z <= grid.nz; ++z) {
            for (int x = 1; x <= grid.nx; ++x) {
                const Neighbourhood n = neighbourhood(x, z);
                if (n.b[10] >= level && is_maximum(n)) {
                    store(candidate(n, x, y, z));
                }
            }
        }
    }

    void one_pass() {
        count = 0;
        start_file();
        // the last stored section (y = NY - 1) and section 0 first
        skip_lines((grid.nyhalf - 1) * grid.nz);
        mx = 0;
        read_section();
        start_file();
        int stored_read = 0;
        // This brings in section 0 after the last one; the first turn of the loop adds section 1,
        // so all three slots are filled before the first search.
        next_section(stored_read);
        const int centres = ihalf == 0 ? grid.ny + 1 : grid.nyhalf - 2;
        for (int y = 0; y < centres; ++y) {
            next_section(stored_read);  // slots: y - 1, y, y + 1
            search_centre(y);
        }
    }

    void finish_pass() {
        auto& peaks = vero.peaks;
        // For these two map types the word is turned round so that sorting goes by the integral:
        // 40.250 becomes 2500.040. This must wait for the end of the pass, because store()
        // compares heights and derives level from them.
        if (imap == fft::MAP_FOURIER_P1 || imap == fft::MAP_FOURIER) {
            for (int j = 0; j < count; ++j) {
                double& word = peaks[static_cast<std::size_t>(j)][3];
                const double h = std::floor(word);
                const double j10000 = std::floor(10000.0 * (word - h));
                word = j10000 + std::min(h, 999.0) / 1000.0;
            }
        }
        fft::sort(peaks, count, fft::PEAK_HEIGHT);
    }
};

}  // namespace

// Evaluates the parabola through y1, y2, y3 at -1, 0, 1 for the points -2 and 2. Values 10, 6, 3
// give 15 and 1, cut to 10 and 1. The max with 0 keeps the clamp bounds in order when an outer
// value is negative.
Extrapolated extpol(double y1, double y2, double y3) {
    const double a = y2;
    const double b = (y3 - y1) / 2;
    const double c = y3 - a - b;
    return {std::clamp(a - 2 * b + 4 * c, 0.0, std::max(0.0, y1)), std::clamp(a + 2 * b + 4 * c, 0.0, std::max(0.0, y3))};
}

void pksrch(korx::Context& ctx, Vero& vero, int ihalf, int iunit) {
    Search s(ctx, vero, iunit);
    s.ihalf = ihalf;
    s.start_file();
    if (3 * s.section_size() > fft::RING_LIMIT) {
        korx::kerner(ctx, 940, "PKSRCH");
    }
    s.ring.assign(3 * static_cast<std::size_t>(s.section_size()), 0);
    for (int i = 0; i < 3; ++i) {
        s.dm[static_cast<std::size_t>(i)] = MERGE_BOX * vero.crys.a.rcell(i + 1);
    }
    s.limit = std::clamp(2 * vero.searda(searda::NFIND), 1, MAXP);
    // One record more than MAXP, because store() may append at index limit before it cuts the list
    // back.
    vero.peaks.assign(MAXP + 1, fft::PeakRecord{});
    for (;;) {
        s.one_pass();
        s.finish_pass();
        if (s.count >= vero.searda(searda::PEAKS) || s.level - LEVEL_STEP < LOWEST_LEVEL) {
            break;
        }
        s.level -= LEVEL_STEP;
    }
    // After this PEAKS is at most count, so the resize drops surplus records and adds no blank
    // ones.
    if (s.count < vero.searda(searda::PEAKS)) {
        vero.searda(searda::PEAKS) = s.count;
    }
    vero.peaks.resize(static_cast<std::size_t>(vero.searda(searda::PEAKS)));
}

}  // namespace four
