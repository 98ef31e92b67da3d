// Harker operators, map cell, region, grid and the symmetry-map driver.
#include "blorm/harker.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "blorm/symmetry_map.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace blorm {

namespace {

// Tolerance in fractions of a cell edge, applied to one axis at a time: 0.495 still matches 1/2,
// 0.48 does not.
constexpr double TRANSLATION_TOL = 0.01;

// Tests whether d is a lattice translation: added to one of the centring vectors it must give a
// whole number on the three axes. With a vector (1/2, 1/2, 0) in the list, d = (0.5, 0.5, 0) sums
// to (1, 1, 0) and passes. Rounding to the nearest integer makes negative components and
// whole-cell differences count alike.
bool lattice_equal(const korx::Crystal& crys, const korx::Vec3& d) {
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        bool all = true;
        for (int i = 0; i < 3 && all; ++i) {
            const double c = d[i] + crys.a.cenvec(i + 1, l);
            all = std::fabs(c - std::round(c)) < TRANSLATION_TOL;
        }
        if (all) return true;
    }
    return false;
}

korx::IMat3 scaled(const korx::IMat3& m, int e) {
    korx::IMat3 r{};
    for (int i = 0; i < 9; ++i) r[i] = e * m[i];
    return r;
}

// Row times column, r t, without adding a translation.
korx::Vec3 rotate(const korx::IMat3& r, const korx::Vec3& t) {
    korx::Vec3 o{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) o[i] += r[korx::mat_index(i + 1, j + 1)] * t[j];
    }
    return o;
}

// Two Harker operators are the same when a symmetry rotation p carries one into plus or minus the
// other. The sign e found for the matrix has to go on the rotated translation too, because H x + t
// and -(H x + t) are a vector and its reverse. What is left between the translations must be a
// lattice vector.
bool duplicate(const korx::Crystal& crys, const std::vector<HarkerOp>& ops, const HarkerOp& op) {
    for (int p = 1; p <= crys.a.nsymm(); ++p) {
        const korx::IMat3 rp = crys.a.rotation(p);
        const korx::IMat3 rh = imaxma(rp, op.h);
        const korx::Vec3 rt = rotate(rp, op.t);
        // Starts at index 1, as entry 0 is the null operator that hamawt puts in first.
        for (std::size_t k = 1; k < ops.size(); ++k) {
            const int e = imateq(rh, ops[k].h);
            if (e == 0) continue;
            const korx::Vec3 d{e * rt[0] - ops[k].t[0], e * rt[1] - ops[k].t[1], e * rt[2] - ops[k].t[2]};
            if (lattice_equal(crys, d)) return true;
        }
    }
    return false;
}

// Adds one to the weight for each signed operator e1 s1 whose difference with some e2 s2
// reproduces H and, up to a lattice vector, t. The signed numbers go into nsdh in the order they
// are found.
void weigh(const korx::Crystal& crys, HarkerOp& op) {
    const bool centro = crys.a.icent() == 2;
    int records = 0;
    for (int s1 = 1; s1 <= crys.a.nsymm() && records < 4; ++s1) {
        for (int e1 : {1, -1}) {
            // The plain identity is left out. In an acentric group the negative sign is tried for
            // operator 1 alone; in a centrosymmetric group it is tried for the others as well.
            if ((e1 == 1 && s1 == 1) || (e1 == -1 && !centro && s1 != 1)) continue;
            bool found = false;
            for (int s2 = 1; s2 <= crys.a.nsymm() && !found; ++s2) {
                for (int e2 : {1, -1}) {
                    if (e2 == -1 && !centro) continue;
                    korx::IMat3 m{};
                    const korx::IMat3 r1 = crys.a.rotation(s1);
                    const korx::IMat3 r2 = crys.a.rotation(s2);
                    for (int i = 0; i < 9; ++i) m[i] = e1 * r1[i] - e2 * r2[i];
                    // Accepts equality only, not the -1 that means opposite sign: the translation
                    // compared below carries no sign change.
                    if (imateq(m, op.h) != 1) continue;
                    const korx::Vec3 t1 = crys.a.translation(s1);
                    const korx::Vec3 t2 = crys.a.translation(s2);
                    const korx::Vec3 d{e1 * t1[0] - e2 * t2[0] - op.t[0], e1 * t1[1] - e2 * t2[1] - op.t[1],
                                       e1 * t1[2] - e2 * t2[2] - op.t[2]};
                    if (!lattice_equal(crys, d)) continue;
                    op.weight += 1.0;
                    op.nsdh[static_cast<std::size_t>(records++)] = e1 * s1;
                    found = true;
                    break;
                }
            }
            // One s1 counts once at most, whichever sign fits first. Stopping at four records
            // keeps the index into nsdh in range.
            if (found || records >= 4) break;
        }
    }
}

}  // namespace

korx::IMat3 imaxma(const korx::IMat3& a, const korx::IMat3& b) {
    korx::IMat3 c{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            int s = 0;
            for (int k = 1; k <= 3; ++k) s += a[korx::mat_index(i, k)] * b[korx::mat_index(k, j)];
            c[korx::mat_index(i, j)] = s;
        }
    }
    return c;
}

// Equality is tested first, so two zero matrices, which are also each other's negative, give 1 and
// not -1.
int imateq(const korx::IMat3& a, const korx::IMat3& b) {
    if (a == b) return 1;
    if (a == scaled(b, -1)) return -1;
    return 0;
}

// Builds H = I - inv R and t = -inv T, so that H x + t is the vector between an atom at x and its
// image. For a 2(1) axis along b, R = diag(-1, 1, -1) and T = (0, 1/2, 0) give H = diag(2, 0, 2)
// and t = (0, -1/2, 0): the vectors lie in the section at v = 1/2.
std::vector<HarkerOp> hamawt(const korx::Crystal& crys) {
    std::vector<HarkerOp> ops(1);
    ops[0].weight = 0.0;
    const int ninv = crys.a.icent() == 2 ? 2 : 1;
    for (int n = 0; n < ninv; ++n) {
        const int inv = n == 0 ? 1 : -1;
        for (int s = 1; s <= crys.a.nsymm(); ++s) {
            // The identity without inversion would give a zero matrix; the null operator already
            // stands for it.
            if (inv == 1 && s == 1) continue;
            // The null operator counts towards MAX_HARKER. The break leaves the inner loop, and
            // the pass with inversion then stops at its first operator for the same reason.
            if (static_cast<int>(ops.size()) >= MAX_HARKER) break;
            HarkerOp op;
            const korx::IMat3 r = crys.a.rotation(s);
            const korx::Vec3 t = crys.a.translation(s);
            for (int i = 1; i <= 3; ++i) {
                for (int j = 1; j <= 3; ++j) {
                    op.h[korx::mat_index(i, j)] = (i == j ? 1 : 0) - inv * r[korx::mat_index(i, j)];
                }
                op.t[i - 1] = -inv * t[i - 1];
            }
            // The first of a group of equivalent operators is kept; weigh then counts the symmetry
            // operators that give that one.
            if (duplicate(crys, ops, op)) continue;
            weigh(crys, op);
            ops.push_back(op);
        }
    }
    return ops;
}

// ---------------------------------------------------------------------------
// Map cell and centring
// ---------------------------------------------------------------------------
namespace {

// The flags are read in two ways. With one free direction the flagged axis is the free one; with
// two, the flagged axis is the fixed one and the unflagged axes are free. Flags (0, 1, 0) thus
// free b in the first case, a and c in the second. A direction flagged on several axes, as (1, 1,
// 1), frees no single axis, and 0 or 3 free directions leave the result false.
std::array<bool, 3> free_axes(const Origins& o) {
    std::array<bool, 3> f{};
    for (int i = 0; i < 3; ++i) {
        const double own = o.flags[i];
        const double b1 = o.flags[(i + 1) % 3];
        const double b2 = o.flags[(i + 2) % 3];
        if (o.free_directions == 1) f[i] = own > 0.01 && b1 < 0.01 && b2 < 0.01;
        if (o.free_directions == 2) f[i] = own < 0.01 && (b1 > 0.01 || b2 > 0.01);
    }
    return f;
}

// Candidate translations v = (O + L + 8) mod 1 in the order lattice, origin.
template <typename F>
void each_candidate(const korx::Crystal& crys, const Origins& o, F f) {
    // The first lattice vector skips the first origin, so 2 lattice vectors and 8 origins give 15
    // candidates.
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        for (int n = (l == 1 ? 2 : 1); n <= o.norig(); ++n) {
            korx::Vec3 v{};
            for (int i = 0; i < 3; ++i) {
                // fmod keeps the sign of its first argument, so 8 is added to make the sum
                // positive: -0.25 becomes 7.75 and then 0.75.
                v[i] = std::fmod(o.vectors[static_cast<std::size_t>(n - 1)][i] + crys.a.cenvec(i + 1, l) + 8.0, 1.0);
            }
            f(v);
        }
    }
}

bool counts_as(double t, double usx, double f) {
    if (usx <= 0.0) return false;
    const double q = t / usx - f;
    return std::fabs(q - std::round(q)) < 0.001;
}

// Returns 1 to 7, the position in the string PABCIFR that asyms prints. The size of the list
// includes its leading entry, so 2, 3 and 4 entries mean 1, 2 and 3 translations to recognise. A
// pattern that does not fit falls back to 1.
int centring(const MapCell& m) {
    const int nt = static_cast<int>(m.tsv.size());
    auto halves = [&](const korx::Vec3& t, int skip) {
        for (int i = 0; i < 3; ++i) {
            if (i != skip && !counts_as(t[i], m.usx[i], 0.5)) return false;
        }
        return true;
    };
    if (nt == 2) {
        const korx::Vec3& t = m.tsv[1];
        // Picks the axis the translation leaves alone, or 3 when it moves along the three axes.
        // The result 2 + axis then gives A, B or C, as (0, 1/2, 1/2) gives axis 0 and code 2.
        const int axis = std::fabs(t[0]) < 0.0001 ? 0 : std::fabs(t[1]) < 0.0001 ? 1 : std::fabs(t[2]) < 0.0001 ? 2 : 3;
        if (!halves(t, axis)) return 1;
        return axis == 3 ? 5 : 2 + axis;
    }
    if (nt == 4) {
        // F centring needs, for the three axes in turn, a translation that is zero there and half
        // the repeat on the other two.
        for (int a = 0; a < 3; ++a) {
            const auto it = std::find_if(m.tsv.begin() + 1, m.tsv.end(),
                                         [a](const korx::Vec3& t) { return t[a] < 0.0001; });
            if (it == m.tsv.end() || !halves(*it, a)) return 1;
        }
        return 6;
    }
    if (nt == 3) {
        auto is = [&](const korx::Vec3& t, double f1, double f2, double f3) {
            return counts_as(t[0], m.usx[0], f1) && counts_as(t[1], m.usx[1], f2) && counts_as(t[2], m.usx[2], f3);
        };
        const double a = 2.0 / 3.0;
        const double c = 1.0 / 3.0;
        // The two rhombohedral translations may have been listed in either order.
        if ((is(m.tsv[1], a, c, c) && is(m.tsv[2], c, a, a)) || (is(m.tsv[1], c, a, a) && is(m.tsv[2], a, c, c))) {
            return 7;
        }
    }
    return 1;
}

}  // namespace

// Works in two passes over the same candidates. The first shortens the repeat of an axis to the
// smallest translation along it; the second collects the translations that remain inside the
// shortened cell. A shift (1/2, 0, 0) halves the repeat on a, while (1/2, 1/2, 1/2) shortens
// nothing and is listed as a centring. With three free directions the default MapCell is returned.
MapCell unitcs(const korx::Crystal& crys, const Origins& o) {
    MapCell m;
    if (o.free_directions == 3) return m;
    const std::array<bool, 3> fr = free_axes(o);
    for (int i = 0; i < 3; ++i) m.usx[i] = fr[i] ? 0.0 : 1.0;
    each_candidate(crys, o, [&](const korx::Vec3& v) {
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const int k = (i + 2) % 3;
            // The other two components must be zero or lie on free axes, where a shift does not
            // matter.
            if ((v[j] < 0.01 || fr[j]) && (v[k] < 0.01 || fr[k])) m.usx[i] = std::min(m.usx[i], v[i]);
        }
    });
    // Needs the final repeats from the pass above, since they set the limits.
    each_candidate(crys, o, [&](const korx::Vec3& v) {
        int small = 0;
        for (int i = 0; i < 3; ++i) small += v[i] < 0.001 ? 1 : 0;
        // Translations along a single axis are already expressed by the repeat.
        if (small >= 2) return;
        for (int i = 0; i < 3; ++i) {
            // A component must stay below the repeat, so with a repeat of 0.5 a value of 0.5 is
            // refused as the same point as 0. On a free axis the repeat is 0 and the limit becomes
            // 0.0001, which admits just candidates without a shift there.
            const double limit = m.usx[i] <= 0.01 ? m.usx[i] + 0.0001 : m.usx[i] - 0.0001;
            if (v[i] > limit) return;
        }
        // A candidate equal to a listed translation (all components within 0.01) is not new.
        for (const korx::Vec3& t : m.tsv) {
            if (std::fabs(t[0] - v[0]) < 0.01 && std::fabs(t[1] - v[1]) < 0.01 && std::fabs(t[2] - v[2]) < 0.01) return;
        }
        m.tsv.push_back(v);
    });
    m.ilats = centring(m);
    return m;
}

// The limits are fractions of the map's repeat, not of the crystal cell; asyms does the scaling.
// The starting values 1/2, 1, 1 describe half a cell and stay in force for a Laue code without a
// case of its own. Centring reduces the region further.
std::array<double, 6> asympp(const korx::Crystal& crys, int ilats) {
    const int ilaue = crys.a(korx::crysa::ILAUE);
    const int iuniq = crys.a(korx::crysa::IUNIQ);
    double x = 0.5;
    double y = 1.0;
    double z = 1.0;
    auto in = [ilats](std::initializer_list<int> l) { return std::find(l.begin(), l.end(), ilats) != l.end(); };
    switch (ilaue) {
    case 2:
        if (iuniq == 3) {
            x = 1.0, y = 0.5, z = 0.5;
            // Codes 2, 3 and 5 (A, B, I) are the single centrings that move z by half the repeat,
            // so the z range can be halved again. The y-unique setting below does the same for y
            // with A, C and I.
            if (in({2, 3, 5})) z = 0.25;
        } else if (iuniq == 1) {
            x = 0.5, y = 1.0, z = 0.5;
        } else {
            x = 0.5, y = 0.5, z = 1.0;
            if (in({2, 4, 5})) y = 0.25;
        }
        break;
    case 3:
        x = y = z = 0.5;
        if (in({4, 5, 6})) x = 0.25;
        if (ilats == 6) y = 0.25;
        break;
    case 4:
    case 5:
        x = y = z = 0.5;
        if (ilats == 5) z = 0.25;
        break;
    case 6:
    case 7:
        x = 1.0, y = 1.0, z = 0.5;
        break;
    case 8:
        x = 2.0 / 3, y = 2.0 / 3, z = 0.5;
        if (ilats == 7) z = 1.0 / 6;
        break;
    case 9:
        x = 2.0 / 3, y = 1.0 / 3, z = 1.0;
        if (ilats == 7) y = 2.0 / 3, z = 1.0 / 6;
        break;
    case 10:
    case 11:
        x = 2.0 / 3, y = 0.5, z = 0.5;
        if (ilats == 7) y = 2.0 / 3, z = 1.0 / 6;
        break;
    case 12:
        x = 2.0 / 3, y = 1.0 / 3, z = 0.5;
        break;
    case 13:
    case 14:
        x = y = z = 0.5;
        if (ilats == 6) z = 0.25;
        if (ilats == 6 && ilaue == 14) y = 0.25;
        if (ilats == 5 && ilaue == 14) z = 0.25;
        break;
    default:
        break;
    }
    // The ranges for codes 4 to 12 assume the unique axis along z. Another axis number from IUNIQ
    // replaces them by the half cell, whatever the switch chose.
    if (ilaue >= 4 && ilaue <= 12 && iuniq != 3 && iuniq != 0) {
        x = 0.5, y = 1.0, z = 1.0;
    }
    return {0.0, x, 0.0, y, 0.0, z};
}

// Leaves the cell in b.mapcell and the scaled region in b.region, where systop reads it.
std::array<double, 6> asyms(korx::Context& ctx, Blorm& b) {
    b.mapcell = unitcs(b.crys, b.origins);
    const MapCell& m = b.mapcell;
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(/' Subroutine ASYMS'/ ' Symmetry map, unit cell:', 3F8.3)",
                    {m.usx[0], m.usx[1], m.usx[2]});
    korx::write_fmt(ctx, lis2, "(' Centering:    ', A1)", {std::string(1, "PABCIFR"[m.ilats - 1])});
    std::vector<korx::fmt::Value> t;
    for (const korx::Vec3& v : m.tsv) t.insert(t.end(), {v[0], v[1], v[2]});
    korx::write_fmt(ctx, lis2, "(' Translations: ', 4('/',3F4.1))", t);
    std::array<double, 6> r = asympp(b.crys, m.ilats);
    korx::write_fmt(ctx, lis2, "(' Asymmetric part:',3X,3('/',2F8.3))", {r[0], r[1], r[2], r[3], r[4], r[5]});
    // Only the upper limits sit at odd indices; the lower ones are 0. A free axis has repeat 0, so
    // its range shrinks to the single value 0.
    for (int i = 0; i < 3; ++i) r[2 * i + 1] *= m.usx[i];
    korx::write_fmt(ctx, lis2, "(' - for symm. map:',3X,3('/',2F8.3)/)", {r[0], r[1], r[2], r[3], r[4], r[5]});
    b.region = r;
    return r;
}

// Looks for the finest grid that fits the store behind the Patterson points, from 2.0 times the
// Patterson divisions down to 1.0 in steps of 0.1. The first fit wins.
void systop(korx::Context& ctx, Blorm& b) {
    const Box& d = b.store.dekdat;
    const int space = b.store.capacity() - d(dek::POINTS);
    korx::IVec3 n{};
    korx::IVec3 lo{};
    korx::IVec3 hi{};
    bool fits = false;
    for (int step = 20; step >= 10 && !fits; --step) {
        const double f = step / 10.0;
        long points = 1;
        for (int a = 0; a < 3; ++a) {
            n[a] = static_cast<int>(std::lround(d.grid(a) * f));
            // Rounds outward and adds two margin points at each end. With 40 divisions and a
            // region 0 to 0.5, lo is 0 - 2 = -2 and hi is 20 + 2 = 22, which makes 25 points. A
            // free axis with region 0 to 0 gets -2 to 2, five points.
            lo[a] = static_cast<int>(b.region[2 * a] * n[a] - 0.999) - 2;
            hi[a] = static_cast<int>(b.region[2 * a + 1] * n[a] + 0.999) + 2;
            points *= hi[a] - lo[a] + 1;
        }
        fits = points <= space;
    }
    if (!fits) korx::kerror(ctx, "Symmetry map storage problems:", 101, "SYSTOP");
    // The last argument places the map directly after the Patterson points, so both share one
    // store without overlap.
    set_box(b.symdek, n, lo, hi, d(dek::POINTS));
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(/' Subroutine SYSTOP'/ ' Stepsizes of patterson: ',3F5.2, ' (Angstrom)')",
                    {b.crys.a.cell(1) / d.grid(0), b.crys.a.cell(2) / d.grid(1), b.crys.a.cell(3) / d.grid(2)});
    korx::write_fmt(ctx, lis2, "( ' Stepsizes of symmetry-map:',3F5.2, ' (Angstrom)')",
                    {b.crys.a.cell(1) / n[0], b.crys.a.cell(2) / n[1], b.crys.a.cell(3) / n[2]});
    const Box& s = b.symdek;
    korx::write_fmt(ctx, lis2,
                    "( ' Stored block: NGRID / cell edges :', 3I4, / ' Stored block starting grid points:', 3I4, / "
                    "' Stored block: nr of points stored:', 3I4 )",
                    {long{n[0]}, long{n[1]}, long{n[2]}, long{lo[0]}, long{lo[1]}, long{lo[2]}, long{s.count(0)},
                     long{s.count(1)}, long{s.count(2)}});
    korx::write_fmt(ctx, lis2, "( ' Address for symmetry-map: IADR =', I7, ' * IZ +', I3, ' * IY + IX -', I7)",
                    {long{s(dek::LAYER)}, long{s(dek::COUNT)}, long{s(dek::OFFSET)}});
    // Cells count from 1, so the map starts one past the last Patterson point.
    const int first = d(dek::POINTS) + 1;
    for (int e = first; e < first + s(dek::POINTS); ++e) b.store.cell(e) = static_cast<std::int16_t>(STORE_MAX);
}

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------
namespace {

// P1 mode: the Patterson peaks and their images under the Patterson symmetry.
void p1_candidates(korx::Context& ctx, Blorm& b) {
    std::vector<Rec5>& pk = b.sympeaks;
    const int npk = static_cast<int>(b.patpks.size());
    int not_used = 0;
    for (int n = 1; n <= npk; ++n) {
        const PattersonPeak& e = b.patpks[static_cast<std::size_t>(n - 1)];
        const std::vector<korx::Vec3> im = alleqp(b.crys, e.x, MAX_P1_IMAGES, true, false);
        const int count = static_cast<int>(im.size());
        // Duplicates are merged only when the next images would overflow the list. If there is
        // still no room, this peak and the later ones are reported as unused: stopping at peak 38
        // of 40 gives 3.
        if (static_cast<int>(pk.size()) + count > MAX_SYMMETRY_PEAKS) {
            delipo(b.crys, pk, 0.05);
            if (static_cast<int>(pk.size()) + count > MAX_SYMMETRY_PEAKS) {
                not_used = npk - n + 1;
                break;
            }
        }
        // The fifth value carries the peak number; with 0.01 added, truncation gives n back.
        for (const korx::Vec3& x : im) pk.push_back({x[0], x[1], x[2], e.height, n + 0.01});
        // Merges once more after the last peak. The early exit above has just done its own merge.
        if (n == npk) delipo(b.crys, pk, 0.05);
    }
    if (not_used > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Candidate list full:',I5,' Patterson peaks not used')",
                        {long{not_used}});
    }
}

// The values must follow the format: nine matrix elements column by column, three translations,
// the weight and the nsdh numbers, per operator.
void list_operators(korx::Context& ctx, const std::vector<HarkerOp>& ops) {
    std::vector<korx::fmt::Value> items;
    for (const HarkerOp& op : ops) {
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) items.emplace_back(long{op.h[korx::mat_index(i, j)]});
        }
        for (double t : op.t) items.emplace_back(t);
        items.emplace_back(op.weight);
        for (int s : op.nsdh) items.emplace_back(long{s});
    }
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/' Subroutine HAMAWT', ' = symmetry of symmetry map:' / ' Rotation matrix Translation weight "
                    "NSDH' , 48(/ 3(3I2, 1X), 2X, 3F6.2, F7.1, 5X, 4I4 ) )",
                    items);
}

}  // namespace

// Fills b.sympeaks afresh. In P1 mode no map is made and the Patterson peaks serve directly.
// Otherwise the steps pass their results on through b, so their order matters: asyms sets the
// region, systop the grid and the starting values, hamawt the operators, and only then is the map
// computed and searched.
void symmpk(korx::Context& ctx, Blorm& b) {
    b.sympeaks.clear();
    if (b.p1mode) {
        p1_candidates(ctx, b);
        return;
    }
    asyms(ctx, b);
    systop(ctx, b);
    b.harker = hamawt(b.crys);
    list_operators(ctx, b.harker);
    korx::shout(ctx, " Calculate symmetry map");
    symmap(b);
    korx::shout(ctx, " ---------------------- and interpret its peaks");
    peakhg(ctx, b, MAX_SYMMETRY_PEAKS, b.patdat.real(pd::PLIM));
    if (b.sympeaks.size() > 1) delpko(b);
}

}  // namespace blorm
