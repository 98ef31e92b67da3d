// Symmetry of the search model and the ATMOD writer.
#include "qzstart/model_symmetry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "korx/context.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

using korx::Vec3;

constexpr double ABSOLUTE_TOLERANCE = 0.2;   // Angstrom, the least tolerance of a direction
constexpr double RELATIVE_TOLERANCE = 0.03;  // per Angstrom of length
constexpr double FLAT_SQ = 1.0e-6;           // a unit vector this close to x needs no rotation
constexpr double SHORTEST_MERGED = 0.1;      // a merged axis shorter than this is an error
constexpr double REFERENCE_MIN = 0.1;        // the reference distance is taken above this
constexpr double SHELL = 0.7;                // atoms this much nearer than the first end the list
constexpr int ENOUGH_VECTORS = 5;
constexpr int JACOBI_SWEEPS = 20;
constexpr double JACOBI_SMALL = 1e-12;  // A**2: an off-diagonal moment taken as zero

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dist_sq(const Vec3& a, const Vec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

std::vector<Vec3> positions(std::span<const korx::Atom> atoms) {
    std::vector<Vec3> x;
    x.reserve(atoms.size());
    for (const korx::Atom& a : atoms) x.push_back(a.position());
    return x;
}

// The image of a position under operation n: 1 the mirror x -> -x, 2-6 the n-fold
// rotation about x.
std::vector<Vec3> image(int n, std::span<const Vec3> y) {
    if (n != 1) return rotax(360.0 / n, y);
    std::vector<Vec3> out(y.begin(), y.end());
    for (Vec3& p : out) p[0] = -p[0];
    return out;
}

// Whether every atom lies on the image of an atom of (nearly) the same element.
bool operation_holds(std::span<const korx::Atom> atoms, std::span<const Vec3> y, int n) {
    const std::vector<Vec3> im = image(n, y);
    for (std::size_t a = 0; a < y.size(); ++a) {
        bool found = false;
        for (std::size_t b = 0; b < y.size() && !found; ++b) {
            found = std::abs(atoms[a].iz - atoms[b].iz) <= IZ_MATCH &&
                    dist_sq(y[a], im[b]) < SYMMETRY_MATCH_SQ;
        }
        if (!found) return false;
    }
    return true;
}

// The atom vectors: the atoms farthest from the centroid, one per direction.
std::vector<Direction> atom_vectors(std::span<const korx::Atom> atoms) {
    std::vector<double> distance;
    for (const korx::Atom& a : atoms) distance.push_back(norm(a.position()));
    std::vector<Direction> list;
    double r1 = 0;
    bool first = true;
    for (std::size_t taken = 0; taken < atoms.size(); ++taken) {
        std::size_t m = atoms.size();
        double best = 0;
        for (std::size_t a = 0; a < atoms.size(); ++a) {
            if (distance[a] > best) {
                best = distance[a];
                m = a;
            }
        }
        if (m == atoms.size() || list.size() >= MAX_ATOM_VECTORS) break;
        distance[m] = -best;
        Direction d;
        d.v = atoms[m].position();
        vecin(d);
        d.iz = atoms[m].iz;
        list.push_back(d);
        if (first || r1 < REFERENCE_MIN) r1 = best;
        first = false;
        const bool far_enough = r1 - best >= SHELL;
        if (list.size() > ENOUGH_VECTORS && far_enough) break;
        vecat(list);
        if (list.size() >= ENOUGH_VECTORS && far_enough) break;
    }
    return list;
}

void add_axis(korx::Context& ctx, std::vector<Direction>& axes, const Vec3& v) {
    Direction d;
    d.v = v;
    vecin(d);
    axes.push_back(d);
    veceq(ctx, axes);
}

// The candidate axes: atom vectors, sums and differences of like atoms, cross products.
std::vector<Direction> candidate_axes(korx::Context& ctx, const std::vector<Direction>& atomv) {
    std::vector<Direction> axes;
    for (std::size_t i = 0; i < atomv.size(); ++i) {
        if (axes.size() >= MAX_AXES) return axes;
        add_axis(ctx, axes, atomv[i].v);
        for (std::size_t l = 0; l < i; ++l) {
            if (axes.size() > MAX_AXES_BEFORE_PAIR) return axes;
            if (std::abs(atomv[i].iz - atomv[l].iz) <= IZ_PAIR) {
                add_axis(ctx, axes, plus(atomv[i].v, atomv[l].v));
                add_axis(ctx, axes, minus(atomv[i].v, atomv[l].v));
            }
            add_axis(ctx, axes, korx::vecaxb(atomv[i].v, atomv[l].v));
        }
    }
    return axes;
}

void place(std::vector<korx::Atom>& atoms, const std::vector<Vec3>& y) {
    for (std::size_t a = 0; a < atoms.size(); ++a) atoms[a].set_position(y[a]);
}

void report_order(korx::Context& ctx, int order) {
    korx::set_message_fmt(ctx, "(' Rotate model to bring',I3,'-fold rotation axis to the x-axis')", {long{order}});
    korx::shout2(ctx);
}

// The symmetry about x of the model rotated to y: the n-fold turn counts only when the
// turns of every divisor of n fit as well (a small pentagon nearly fits 4- and 6-fold
// turns, but not the 2-fold one). ism as returned by atsym1; refused the turns that fit
// without their divisors.
struct AxisSymmetry {
    int ism = 0;
    bool twofold = false;
    std::vector<int> refused;
};

AxisSymmetry axis_symmetry(std::span<const korx::Atom> atoms, std::span<const Vec3> y) {
    std::array<bool, HIGHEST_ORDER + 1> fits{};
    for (int n = 1; n <= HIGHEST_ORDER; ++n) fits[static_cast<std::size_t>(n)] = operation_holds(atoms, y, n);
    AxisSymmetry sym;
    const bool mirror = fits[1];
    if (mirror) sym.ism = 1;
    for (int n = 2; n <= HIGHEST_ORDER; ++n) {
        if (!fits[static_cast<std::size_t>(n)]) continue;
        bool divisors = true;
        for (int d = 2; d < n; ++d) divisors = divisors && (n % d != 0 || fits[static_cast<std::size_t>(d)]);
        if (!divisors) {
            sym.refused.push_back(n);
            continue;
        }
        sym.ism = std::max(sym.ism, n);
        sym.twofold = sym.twofold || n == 2;
    }
    // a mirror normal to a 3-fold axis counts as 6, whatever other turn fits as well
    if (mirror && fits[3]) sym.ism = HIGHEST_ORDER;
    return sym;
}

// The principal axes of the atom positions (about their centroid, unit weights), by
// cyclic Jacobi rotations of the second-moment matrix.
std::array<Vec3, 3> principal_axes(std::span<const Vec3> x) {
    std::array<std::array<double, 3>, 3> m{};
    for (const Vec3& p : x)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += p[i] * p[j];
    std::array<std::array<double, 3>, 3> v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (int sweep = 0; sweep < JACOBI_SWEEPS; ++sweep) {
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (std::abs(m[p][q]) < JACOBI_SMALL) continue;
                const double theta = 0.5 * std::atan2(2 * m[p][q], m[q][q] - m[p][p]);
                const double c = std::cos(theta), s = std::sin(theta);
                for (int k = 0; k < 3; ++k) {  // columns p and q
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 3; ++k) {  // rows p and q
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - s * mqk;
                    m[q][k] = s * mpk + c * mqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    return {Vec3{v[0][0], v[1][0], v[2][0]}, Vec3{v[0][1], v[1][1], v[2][1]}, Vec3{v[0][2], v[1][2], v[2][2]}};
}

// The order found, and the turns refused for a missing divisor, on LIS1.
void report_found(korx::Context& ctx, const AxisSymmetry& sym) {
    korx::write_fmt(ctx, LIS1, "(' Symmetry order of the model:',I2)", {long{sym.ism}});
    if (sym.refused.empty()) return;
    std::string line = " Turns that fit without every divisor fitting, not taken:";
    for (int n : sym.refused) line += " " + std::to_string(n);
    korx::write_line(ctx, LIS1, line);
}

}  // namespace

void vecin(Direction& d) {
    d.length = norm(d.v);
    if (d.length <= 0) {  // an atom on the centroid: no direction of its own
        d.u = {0, 0, 0};
        d.tol = 0;
        return;
    }
    for (int i = 0; i < 3; ++i) d.u[i] = d.v[i] / d.length;
    d.tol = std::max(RELATIVE_TOLERANCE * d.length, ABSOLUTE_TOLERANCE) / d.length;
}

int vecdir(const Direction& a, const Direction& b) {
    const double limit = (a.tol + b.tol) * (a.tol + b.tol);
    if (dist_sq(a.u, b.u) <= limit) return 1;
    if (dist_sq(a.u, Vec3{-b.u[0], -b.u[1], -b.u[2]}) <= limit) return -1;
    return 0;
}

void vecat(std::vector<Direction>& list) {
    const Direction& last = list.back();
    for (std::size_t l = 0; l + 1 < list.size(); ++l) {
        if (vecdir(list[l], last) != 0) {
            list.pop_back();
            return;
        }
    }
}

void veceq(korx::Context& ctx, std::vector<Direction>& list) {
    const Direction last = list.back();
    list.pop_back();
    if (last.length < SHORTEST_AXIS) return;
    for (Direction& earlier : list) {
        const int dir = vecdir(earlier, last);
        if (dir == 0) continue;
        earlier.v = dir > 0 ? plus(earlier.v, last.v) : minus(earlier.v, last.v);
        vecup(ctx, earlier);
        return;
    }
    list.push_back(last);
}

void vecup(korx::Context& ctx, Direction& d) {
    const double t = norm(d.v);
    if (t < SHORTEST_MERGED) korx::kerror(ctx, "Impossible atoms..", 1, "VECUP");
    for (int i = 0; i < 3; ++i) d.u[i] = d.v[i] / t;
    d.tol = (d.tol * d.length + std::max(RELATIVE_TOLERANCE * (t - d.length), ABSOLUTE_TOLERANCE)) / t;
    d.length = t;
}

std::vector<Vec3> rot2x(const Vec3& v, std::span<const Vec3> x) {
    const double len = norm(v);
    const Vec3 u{v[0] / len, v[1] / len, v[2] / len};
    const double q = u[1] * u[1] + u[2] * u[2];
    if (q < FLAT_SQ) return {x.begin(), x.end()};
    const double c = (u[0] - 1) * u[1] * u[2] / q;
    const double r[3][3] = {{u[0], u[1], u[2]},
                            {-u[1], (u[2] * u[2] + u[0] * u[1] * u[1]) / q, c},
                            {-u[2], c, (u[1] * u[1] + u[0] * u[2] * u[2]) / q}};
    std::vector<Vec3> y;
    y.reserve(x.size());
    for (const Vec3& p : x) {
        Vec3 out{};
        for (int i = 0; i < 3; ++i) out[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
        y.push_back(out);
    }
    return y;
}

std::vector<Vec3> rotax(double angle, std::span<const Vec3> x) {
    const double a = angle * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<Vec3> y;
    y.reserve(x.size());
    for (const Vec3& p : x) y.push_back({p[0], c * p[1] - s * p[2], c * p[2] + s * p[1]});
    return y;
}

int atsym1(korx::Context& ctx, std::vector<korx::Atom>& atoms) {
    const std::vector<Vec3> x = positions(atoms);
    const std::vector<Direction> axes = candidate_axes(ctx, atom_vectors(atoms));
    // Mirror-only and 2-fold axes compete by the largest |x| after rotation; the
    // competition starts below zero so that a plane normal (all x zero) can win.
    double best_extent = -1;
    const Direction* best = nullptr;
    bool best_twofold = false;
    for (const Direction& axis : axes) {
        const std::vector<Vec3> y = rot2x(axis.v, x);
        const AxisSymmetry sym = axis_symmetry(atoms, y);
        if (sym.ism == 0) continue;
        if (sym.ism > 2) {
            if (axes.size() == 1) korx::shout2(ctx, " Rotate model to bring vector along the x-axis");
            else report_order(ctx, sym.ism);
            place(atoms, y);
            report_found(ctx, sym);
            return sym.ism;
        }
        double extent = 0;
        for (const Vec3& p : y) extent = std::max(extent, std::abs(p[0]));
        if (extent > best_extent) {
            best_extent = extent;
            best = &axis;
            best_twofold = sym.twofold;
        }
    }
    // An axis of order 3 or more through no atom and no pair of atoms (a chair, a
    // propeller) is none of the candidates above; it is a principal axis of the model.
    for (const Vec3& axis : principal_axes(x)) {
        const std::vector<Vec3> y = rot2x(axis, x);
        const AxisSymmetry sym = axis_symmetry(atoms, y);
        if (sym.ism <= 2) continue;
        report_order(ctx, sym.ism);
        place(atoms, y);
        report_found(ctx, sym);
        return sym.ism;
    }
    if (best == nullptr) {
        korx::shout2(ctx, " No symmetry found in input model");
        report_found(ctx, AxisSymmetry{});
        return 0;
    }
    place(atoms, rot2x(best->v, x));
    if (best_twofold) report_order(ctx, 2);
    else korx::shout2(ctx, " Rotate model to bring normal of mirror plane to the x-axis");
    AxisSymmetry found;
    found.ism = 2;
    report_found(ctx, found);
    return 2;
}

std::string atmod_header(const korx::Context& ctx, int mod, int symx) {
    const long date = std::max(0, korx::date_number(ctx));  // no negative dates
    return korx::fmt::write("('ATMOD ',A6,' CART ',' date',I7,' RUN',I4,' MOD',I3,' SYMX',I2)",
                            {std::string(ctx.systb.get(korx::CCODE)), date, long{ctx.systa(korx::IRUN)},
                             long{mod}, long{symx}})
        .front();
}

void atomwo(korx::Context& ctx, int iunit, std::span<const korx::Atom> atoms, int mod, int symx) {
    const std::string header = atmod_header(ctx, mod, symx);
    ctx.units.rewind(iunit);
    korx::write_line(ctx, iunit, header);
    if (!ctx.systb.is_blank(korx::MESSAGE)) {
        put(ctx, iunit, "('REMARK ', A65)", {std::string(ctx.systb.get(korx::MESSAGE).substr(0, 65))});
        ctx.systb.blank(korx::MESSAGE);
    }
    put(ctx, LIS1, "(/' Leading record (header) of output ATMOD file is:')");
    korx::write_line(ctx, LIS1, " " + header);
    korx::write_line(ctx, LIS1, "");
    for (const korx::Atom& a : atoms) put(ctx, iunit, "('ATOM  ',A6,2X,3F9.5)", {a.name, a.w[0], a.w[1], a.w[2]});
    korx::write_line(ctx, iunit, "END");
}

}  // namespace qzstart
