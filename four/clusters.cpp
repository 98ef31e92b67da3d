// Molecular clusters of the interpreted atoms and their line-printer pictures.
#include "four/clusters.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "fft/sections.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"

namespace four {

namespace {

namespace sw = searda;

// Square of 0.2 Angstrom: an own image nearer than this is the atom itself on a symmetry element,
// not a bond.
constexpr double SELF_BOND_SQ = 0.04;
constexpr double FAR_CELLS = 10.0;              // cells out that a peak keeps its place
constexpr double PICTURE_SPAN = 115.0;          // characters for the largest range
// At 0.254 cm per character this is 2.5 cm per Angstrom; SWAP_LIMIT is 2 cm per Angstrom in the
// same way.
constexpr double SCALE_LIMIT = 9.84252;         // characters per Angstrom (2.5 cm)
constexpr double SWAP_LIMIT = 7.8740153;
constexpr double LINES_PER_CHARACTER = 0.6;     // 6 lines against 10 characters per inch
constexpr double CM_PER_CHARACTER = 0.254;
constexpr int JACOBI_SWEEPS = 16;
constexpr double JACOBI_SMALL = 1e-6;

// Coordinates come from the peak list and radii from the atom list, so the two must share one
// numbering. Cluster moves are written to the peaks as well.
korx::Vec3 position(const Vero& vero, int i) {
    const fft::PeakRecord& p = vero.peaks.at(i - 1);
    return {p[0], p[1], p[2]};
}

double radius(const Vero& vero, int i) { return vero.atoms.atoms.at(i - 1).word(aiw::PEAK); }

// The cluster search over the atom list; clusters are told apart by a serial number,
// shown as min(serial, 20).
class Search {
public:
    Search(korx::Context& ctx, Vero& vero, int iunit) : ctx_(ctx), vero_(vero), iunit_(iunit) {
        const double dmax = vero.searda.real(sw::DMAX);
        dm_ = std::max(CLUSTER_REACH, dmax);
        dmax2_ = dmax * dmax;
        // The shorter of the two lists bounds both counts, since the search reads position and
        // radius under the same number.
        const int atoms = std::min(vero.atoms.nat(), static_cast<int>(vero.peaks.size()));
        n_ = std::min(vero.searda(sw::NATOM), atoms);
        npeak_ = std::min(vero.searda(sw::PEAKS), atoms);
    }

    ClusterSearch run() {
        bring_far_peaks_near();
        // Runs at most twice. attempt can fail only while n_ is below npeak_, and the restart
        // makes them equal. The larger count goes back to NATOM, and atoms moved by the first try
        // keep their new places.
        while (!attempt()) {
            n_ = npeak_;
            vero_.searda(sw::NATOM) = npeak_;
        }
        std::sort(result_.bonds.begin(), result_.bonds.end());
        result_.natoms = n_;
        return result_;
    }

private:
    // A peak more than FAR_CELLS cells out along an axis (damage or a hand-typed slip;
    // the programs write none) is brought into the cell along that axis, so that its
    // cluster is written near the cell and within what the atom reader accepts. Peaks
    // nearer keep their place, and with them the positions of their clusters.
    void bring_far_peaks_near() {
        // Covers the peaks beyond n_ too, because a restart would search them.
        for (int i = 1; i <= std::max(n_, npeak_); ++i) {
            fft::PeakRecord& p = vero_.peaks.at(i - 1);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(p[c]) <= FAR_CELLS) continue;
                // Removes the whole cells along this axis: 12.3 becomes 0.3 and -10.25 becomes
                // 0.75.
                p[c] -= std::floor(p[c]);
                if (p[c] >= 1.0) p[c] = 0.0;  // -1e-17 rounds up to 1
            }
        }
    }
    // Serial numbers run on past the limit so that the search can still tell late clusters apart;
    // the limit applies just to what is stored and printed.
    int shown(int serial) const { return std::min(serial, MAX_CLUSTERS); }
    bool attempt();
    bool grow(int ii, int serial);
    void expand(int i, int serial, std::vector<int>& members);
    void self_join(int serial, int i, int j);

    korx::Context& ctx_;
    Vero& vero_;
    int iunit_;
    // Wider of the two search distances. It marks atoms as near, while a bond must also meet
    // dmax2_ and the sum of the radii.
    double dm_ = CLUSTER_REACH;
    double dmax2_ = 0.0;
    int n_ = 0;
    int npeak_ = 0;
    // The two warning flags are not reset by attempt, so a restart does not print the same warning
    // again.
    bool warned_ = false;
    bool self_join_warned_ = false;
    std::vector<int> serial_;
    std::vector<bool> expanded_, near_earlier_, near_current_;
    ClusterSearch result_;
};

// One search over n_ atoms; false when it must start again over all peaks.
bool Search::attempt() {
    result_ = ClusterSearch{};
    serial_.assign(n_ + 1, 0);
    expanded_.assign(n_ + 1, false);
    near_earlier_.assign(n_ + 1, false);
    near_current_.assign(n_ + 1, false);
    int serial = 0;
    // The last atom needs no turn as a seed: whatever could bond to it has been searched by then,
    // and alone it would be a single atom, which gets number 0.
    for (int ii = 1; ii < n_; ++ii) {
        if (serial_[ii] != 0) continue;
        ++serial;
        if (serial >= MAX_CLUSTERS && !warned_) {
            korx::write_fmt(ctx_, iunit_, "(' Warning: 20 or more fragments ')");
            warned_ = true;
        }
        if (!grow(ii, serial)) return false;
        const int size = static_cast<int>(std::count(serial_.begin(), serial_.end(), serial));
        // An atom without partners is no cluster. Its serial is given back, so the next seed uses
        // it again and the numbering has no gaps.
        if (size == 1) {
            serial_[ii] = 0;
            --serial;
        } else {
            // Clusters from the limit on share the last entry, which then holds the sum of their
            // sizes.
            result_.size[shown(serial) - 1] += size;
        }
    }
    result_.nclusters = std::min(serial, MAX_CLUSTERS);
    result_.number.assign(n_, 0);
    for (int i = 1; i <= n_; ++i) result_.number[i - 1] = shown(serial_[i]);
    return true;
}

// Grows the cluster of atom ii; false when a large cluster came near an earlier one
// while the list can still be extended to all peaks.
bool Search::grow(int ii, int serial) {
    serial_[ii] = serial;
    std::vector<int> members{ii};
    // members doubles as the work queue: expand appends newly joined atoms and the loop goes on
    // until none is left. It runs by index because the vector may be reallocated while growing.
    for (std::size_t m = 0; m < members.size(); ++m) expand(members[m], serial, members);
    if (n_ < npeak_) {
        const bool near = std::any_of(members.begin(), members.end(), [this](int i) { return near_earlier_[i]; });
        // A cluster of four or more atoms close to an earlier one asks for a restart that takes in
        // the peaks after n_. Smaller clusters do not trigger it.
        if (members.size() > 3 && near) return false;
        for (int j = 1; j <= n_; ++j) {
            // Atoms near this cluster but outside it are remembered, so that a later cluster
            // containing one of them is recognised as near.
            if (near_current_[j] && serial_[j] != serial) near_earlier_[j] = true;
        }
    }
    std::fill(near_current_.begin(), near_current_.end(), false);
    return true;
}

void Search::expand(int i, int serial, std::vector<int>& members) {
    const int imult = vero_.crys.a.imult();
    const korx::Vec3 xi = position(vero_, i);
    // Atoms before the seed have had their turn and belong to earlier clusters or stayed single,
    // so the scan can start at the seed.
    for (int j = members.front(); j <= n_; ++j) {
        if (expanded_[j]) continue;  // its bonds were found when it was expanded
        const double reach = radius(vero_, i) + radius(vero_, j);
        std::optional<OffsetCode> move_code;
        korx::Vec3 move_to{};
        for (int k = 1; k <= imult; ++k) {
            // Operation 1 is skipped for the atom itself, but its other images are tested, since
            // an atom can bond to its own image.
            if (j == i && k == 1) continue;
            const Image img = jsymm(vero_, xi, position(vero_, j), k, dm_);
            if (img.far) continue;
            const double d2 = fft::quad2(vero_.crys, img.x1, img.x1);
            if (d2 <= dm_ * dm_) near_current_[j] = true;
            if (d2 > dmax2_ || d2 > reach * reach || (j == i && d2 < SELF_BOND_SQ)) continue;
            const OffsetCode code = offset_code(img.ib, k);
            // The first image within bonding range brings atom j into the cluster, and the place
            // of that image is noted as its new position.
            if (serial_[j] == 0) {
                serial_[j] = serial;
                members.push_back(j);
                move_code = code;
                move_to = img.xs;
            }
            // A bond is an ordinary one when it leads to the place atom j is about to take or to
            // the place it already has. Contact with another image means that the cluster joins to
            // a symmetry copy of itself.
            if (i != j && (code == move_code || code == IDENTITY_OFFSET)) {
                const double d = std::sqrt(d2);
                // Stored in both directions, so the bonds of an atom can be found under its own
                // number; the bond count in clstrs is therefore twice the number of pairs.
                result_.bonds.push_back({i, j, d});
                result_.bonds.push_back({j, i, d});
            } else {
                self_join(serial, i, j);
            }
        }
        // The move waits until the operations are done, because the images above are computed from
        // the old position of j. Moving it sets the cluster down as one connected piece; the
        // height of the peak is left alone.
        if (move_code) {
            fft::PeakRecord& p = vero_.peaks.at(j - 1);
            p[0] = move_to[0];
            p[1] = move_to[1];
            p[2] = move_to[2];
        }
    }
    // Set after the scan and not before, or the atom's own images would be passed over by the test
    // at the top of the loop.
    expanded_[i] = true;
}

void Search::self_join(int serial, int i, int j) {
    // Putting the smaller number first gives a pair the same code from either side: atoms 12 and 7
    // of cluster 3 give 3007012.
    const long code = self_join_code(shown(serial), std::min(i, j), std::max(i, j));
    std::vector<long>& codes = result_.self_joins;
    if (static_cast<int>(codes.size()) < MAX_SELF_JOINS) {
        codes.push_back(code);
        return;
    }
    if (!self_join_warned_) {
        korx::write_fmt(ctx_, iunit_, "(/,' CLUSTER ',I3,' BONDS ',I4,' TIMES TO ITSELF')",
                        {long{shown(serial)}, long{MAX_SELF_JOINS}});
        self_join_warned_ = true;
    }
    // When the list is full the newest code replaces the last one, so the size stays at
    // MAX_SELF_JOINS.
    codes.back() = code;
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

struct Frame {
    // members and u run in parallel: entry m of both belongs to the same atom. lo and hi bound the
    // coordinates along the three axes.
    std::vector<int> members;
    std::vector<std::array<double, 3>> u;  // coordinates along the principal axes
    std::array<double, 3> lo{}, hi{};
    double range(int axis) const { return hi[axis] - lo[axis]; }
};

Frame principal_frame(const Vero& vero, int n) {
    Frame f;
    std::vector<korx::Vec3> xyz;
    for (int i = 1; i <= static_cast<int>(vero.cluster.size()); ++i) {
        // The numbers come from vero.cluster, which clstrs sets, so the cluster search must run
        // before a picture is drawn.
        if (vero.cluster[i - 1] != n) continue;
        f.members.push_back(i);
        xyz.push_back(picture_cartesian(vero.crys, position(vero, i)));
    }
    korx::Vec3 mean{};
    for (const korx::Vec3& x : xyz) {
        for (int c = 0; c < 3; ++c) mean[c] += x[c] / static_cast<double>(xyz.size());
    }
    // Summed over the centred Cartesian coordinates and not divided by the number of atoms; that
    // would scale the eigenvalues but leave the axes and their order unchanged.
    korx::Mat3 scatter{};
    for (const korx::Vec3& x : xyz) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) scatter[korx::mat_index(r, c)] += (x[r - 1] - mean[r - 1]) * (x[c - 1] - mean[c - 1]);
        }
    }
    const Eigen e = eigen(scatter);
    f.lo.fill(1e30);
    f.hi.fill(-1e30);
    for (const korx::Vec3& x : xyz) {
        std::array<double, 3> u{};
        for (int a = 0; a < 3; ++a) {
            // ind lists the eigenvectors by falling eigenvalue, so axis 0 follows the greatest
            // spread and axis 2 stands on the least squares plane.
            for (int c = 0; c < 3; ++c) u[a] += e.v[korx::mat_index(c + 1, e.ind[a] + 1)] * (x[c] - mean[c]);
            f.lo[a] = std::min(f.lo[a], u[a]);
            f.hi[a] = std::max(f.hi[a], u[a]);
        }
        f.u.push_back(u);
    }
    return f;
}

void write_overprinted(korx::Context& ctx, int unit, std::vector<std::string> heading,
                       const std::vector<std::string>& plus) {
    std::string& last = heading.back();
    // The heading's last line is padded first, so that the overprinting text has a place to go;
    // its leading '+' is printer control and is not copied.
    if (last.size() < plus.front().size()) last.resize(plus.front().size(), ' ');
    for (std::size_t c = 1; c < plus.front().size(); ++c) {
        if (plus.front()[c] != ' ') last[c] = plus.front()[c];
    }
    for (const std::string& l : heading) korx::write_line(ctx, unit, l);
    for (std::size_t k = 1; k < plus.size(); ++k) korx::write_line(ctx, unit, plus[k]);
}

void one_picture(korx::Context& ctx, int unit, const Frame& f, int n, int vertical, int horizontal, int number,
                 double s) {
    const std::vector<std::string> heading = korx::fmt::write("(/,/,/,' ',72('+'),/,/,' Cluster ',I3)", {long{n}});
    std::vector<std::string> plus;
    if (number == 1) {
        plus = korx::fmt::write("('+',17X,' Plot on least squares plane,   scale  =',F6.2,'  cm /A',/)",
                                {CM_PER_CHARACTER * s});
    } else if (number == 2) {
        plus = korx::fmt::write("('+',17X,' Plot on plane orthogonal to l.s. plane',/)", {});
    } else {
        plus = korx::fmt::write("('+',17X,' Plot on most squares plane')", {});
    }
    write_overprinted(ctx, unit, heading, plus);
    std::vector<fft::PeakRecord> order;
    for (std::size_t m = 0; m < f.members.size(); ++m) {
        // The peak record is borrowed for sorting: the vertical coordinate sits in the height
        // place, which is the sort key, and the atom number travels along in the second place.
        order.push_back({f.u[m][horizontal], static_cast<double>(f.members[m]), 0.0, f.u[m][vertical]});
    }
    fft::sort(order, static_cast<int>(order.size()), fft::PEAK_HEIGHT);
    std::string line(PICTURE_WIDTH, ' ');
    int done = 0;
    for (const fft::PeakRecord& r : order) {
        // Lines still to go from the current one down to this atom, rounded. With s = 5 an atom 2
        // Angstrom below the top belongs 0.6 x 5 x 2 = 6 lines down. A result of 0 puts it on the
        // line being filled.
        const int advance = static_cast<int>(LINES_PER_CHARACTER * s * (f.hi[vertical] - r[3]) - done + 0.5);
        if (advance > 0) {
            korx::write_line(ctx, unit, line);
            for (int k = 1; k < advance; ++k) korx::write_line(ctx, unit, "");
            line.assign(PICTURE_WIDTH, ' ');
            done += advance;
        }
        const std::string label = std::to_string(static_cast<int>(r[1]));
        // Columns count from 1, and the leftmost atom lands in column 2. The upper bound leaves
        // room for a label of four digits before the line ends.
        const int column = std::clamp(static_cast<int>((r[0] - f.lo[horizontal]) * s + 2.5), 1, PICTURE_WIDTH - 3);
        const std::string taken = line.substr(column - 1, label.size());
        if (taken.find_first_not_of(' ') == std::string::npos) {
            line.replace(column - 1, label.size(), label);
        } else {
            // If any character of the label's place is taken, a star replaces just the first one,
            // so numbers that are already there may lose a digit.
            line[column - 1] = '*';
        }
    }
    // The loop writes a line when it moves down from it, so the last one is still waiting here.
    korx::write_line(ctx, unit, line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------

OffsetCode offset_code(const std::array<int, 3>& ib, int k) { return {ib, k}; }

Image jsymm(const Vero& vero, const korx::Vec3& xi, const korx::Vec3& xj, int k, double dm) {
    Image img;
    img.xs = fft::oper1(vero.crys, k, xj);
    for (int c = 0; c < 3; ++c) {
        // Whole cells that bring the image nearest to xi along this axis. For xi 0.9 and an image
        // at 0.1 the shift is 1: the image goes to 1.1, x1 is -0.2 and ib is 6, where 5 stands for
        // no shift.
        const int shift = static_cast<int>(std::lround(xi[c] - img.xs[c]));
        img.xs[c] += shift;
        img.ib[c] = 5 + shift;
        img.x1[c] = xi[c] - img.xs[c];
        // Quick test by axis that spares the caller the full distance; dm is turned into a
        // fraction of the axis for it.
        if (std::abs(img.x1[c]) > dm * vero.crys.a.rcell(c + 1)) img.far = true;
    }
    return img;
}

// Jacobi method: plane rotations shrink the off-diagonal elements until the diagonal holds the
// eigenvalues and the columns of v the eigenvectors. The matrix is taken by value because the
// rotations overwrite it; it must be symmetric.
Eigen eigen(korx::Mat3 b) {
    auto at = [&b](int i, int j) -> double& { return b[korx::mat_index(i, j)]; };
    Eigen e;
    e.v = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const int pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    for (int sweep = 0; sweep < JACOBI_SWEEPS; ++sweep) {
        int converged = 0;
        for (const auto& [i, j] : pairs) {
            const double largest = std::max({std::abs(at(1, 1)), std::abs(at(2, 2)), std::abs(at(3, 3))});
            if (JACOBI_SMALL * largest > std::abs(at(i, j))) ++converged;
            const double d = at(i, i) - at(j, j);
            double t = 0.0;
            if (std::abs(d) > std::abs(at(i, j))) {
                t = at(i, j) / d;
            } else {
                // When the diagonal difference is no larger than the off-diagonal element the
                // ratio is held at 1 or -1, which also avoids dividing by zero for equal diagonal
                // elements.
                t = d == 0.0 ? 1.0 : (at(i, j) * d > 0.0 ? 1.0 : -1.0);
            }
            if (std::abs(t) <= JACOBI_SMALL) continue;
            // g acts as the tangent of half the rotation angle. The angle is approximate, but sn
            // and cs still satisfy sn² + cs² = 1, so the axes stay orthonormal and later sweeps
            // remove the rest. For t = 1, g is 0.25, sn 0.471 and cs 0.882.
            const double g = t / (2.0 * t * t + 2.0);
            const double sn = 2.0 * g / (g * g + 1.0);
            const double cs = 1.0 - g * sn;
            for (int c = 1; c <= 3; ++c) {  // rows i and j
                const double bi = at(i, c), bj = at(j, c);
                at(i, c) = cs * bi + sn * bj;
                at(j, c) = -sn * bi + cs * bj;
            }
            for (int r = 1; r <= 3; ++r) {  // columns i and j of B and V
                // Both old values are saved before either is overwritten. B is rotated from both
                // sides to stay symmetric, while V takes the column rotation alone.
                const double bi = at(r, i), bj = at(r, j);
                at(r, i) = cs * bi + sn * bj;
                at(r, j) = -sn * bi + cs * bj;
                double& vi = e.v[korx::mat_index(r, i)];
                double& vj = e.v[korx::mat_index(r, j)];
                const double v1 = vi, v2 = vj;
                vi = cs * v1 + sn * v2;
                vj = -sn * v1 + cs * v2;
            }
        }
        if (converged == 3) break;
    }
    for (int c = 0; c < 3; ++c) e.values[c] = at(c + 1, c + 1);
    int big = 0, small = 0;
    for (int c = 1; c < 3; ++c) {
        if (e.values[c] > e.values[big]) big = c;
        if (e.values[c] < e.values[small]) small = c;
    }
    if (big == small) {  // all equal: any order will do
        big = 0;
        small = 2;
    }
    // The indices 0, 1 and 2 add up to 3, so the middle one is what remains: big 2 and small 0
    // give 1.
    e.ind = {big, 3 - big - small, small};
    const korx::Vec3 c1{e.v[0], e.v[1], e.v[2]}, c2{e.v[3], e.v[4], e.v[5]}, c3{e.v[6], e.v[7], e.v[8]};
    const korx::Vec3 x = korx::vecaxb(c1, c2);
    // A triple product that is not positive means a left-handed set, and turning the third vector
    // round makes it right-handed. This holds for the stored columns, not for their order in ind.
    if (x[0] * c3[0] + x[1] * c3[1] + x[2] * c3[2] <= 0.0) {
        for (int r = 6; r < 9; ++r) e.v[r] = -e.v[r];
    }
    return e;
}

korx::Vec3 picture_cartesian(const korx::Crystal& crys, const korx::Vec3& x) {
    const korx::Crysa& a = crys.a;
    const double rad = std::numbers::pi / 180.0;
    const double ca = std::cos(a.cell(4) * rad), cb = std::cos(a.cell(5) * rad), cg = std::cos(a.cell(6) * rad);
    const double sa = std::sin(a.cell(4) * rad), sg = std::sin(a.cell(6) * rad);
    // The second axis runs along b, and c lies in the plane of the second and third. cw is chosen
    // so that a and c enclose the cell angle beta. With three right angles the result is simply a
    // x, b y, c z.
    const double cw = (cb - ca * cg) / (sa * sg);
    // Rounding could push the difference slightly below zero, hence the lower bound before the
    // root. This local sw hides the namespace alias of the same name.
    const double sw = std::sqrt(std::max(0.0, 1.0 - cw * cw));
    return {a.cell(1) * sg * sw * x[0], a.cell(1) * cg * x[0] + a.cell(2) * x[1] + a.cell(3) * ca * x[2],
            a.cell(1) * sg * cw * x[0] + a.cell(3) * sa * x[2]};
}

void cluster_picture(korx::Context& ctx, const Vero& vero, int n, int nproj) {
    const int unit = vero.searda(sw::PRUNIT);
    if (unit == 0) return;
    const Frame f = principal_frame(vero, n);
    // Three atoms or fewer always lie in one plane, so there would be nothing to show from the
    // side.
    if (f.members.size() <= 3) return;
    int vertical = 1;    // axes 0, 1, 2 in order of decreasing spread
    int horizontal = 0;
    // A cluster shorter than about 14.6 Angstrom (115 / 7.874) is drawn with its longest axis down
    // the page; a longer one runs across it.
    if (f.range(0) > 0.0 && PICTURE_SPAN / f.range(0) > SWAP_LIMIT) std::swap(vertical, horizontal);
    const double span = std::max(f.range(0), f.range(1));
    // One scale serves all the pictures of a cluster. A span of 23 Angstrom gives 115 / 23 = 5
    // characters per Angstrom; below about 11.7 Angstrom the limit of 2.5 cm per Angstrom applies.
    // A span of zero would otherwise divide by zero.
    const double s = span > 0.0 ? std::min(PICTURE_SPAN / span, SCALE_LIMIT) : SCALE_LIMIT;
    const bool swapped = vertical == 0;
    // Pairs of vertical and horizontal axis. The first two pictures keep axis 0 in the same
    // direction on the page, so atoms can be matched between them; the third looks along axis 0.
    const int axes[3][2] = {{vertical, horizontal}, {swapped ? 0 : 2, swapped ? 2 : 0}, {2, 1}};
    // At least one picture is drawn and at most three, whatever number is asked for.
    for (int p = 0; p < std::clamp(nproj, 1, 3); ++p) one_picture(ctx, unit, f, n, axes[p][0], axes[p][1], p + 1, s);
}

// Besides returning the numbers it stores them in vero.cluster for the pictures. The search may
// also have raised NATOM and moved peaks, so values read from vero before the call can be out of
// date.
ClusterInfo clstrs(korx::Context& ctx, Vero& vero, int iunit) {
    const ClusterSearch found = Search(ctx, vero, iunit).run();
    vero.searda(sw::NBOND) = static_cast<int>(found.bonds.size());
    vero.cluster = found.number;
    return {found.number, found.self_joins};
}

void pictur(korx::Context& ctx, Vero& vero, int n) { cluster_picture(ctx, vero, n, vero.projections); }

}  // namespace four
