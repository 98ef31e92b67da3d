// Scale, Patterson peak list, peak profile and origin clearing.
#include "blorm/scale.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "blorm/output.hpp"
#include "fft/mapfile.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

// Counts list entries with the origin as entry 1, so p1_sets builds at most 30 two-atom sets.
constexpr int P1_PAIR_ENTRIES = 31;
constexpr double ORIGIN_PEAK = 30254.0;

// The SINGPK entry: single-peak height and origin height.
void read_singpk(korx::Context& ctx, std::string_view wrong, std::string_view routine, double& single,
                 double& origin) {
    // Leaves the job log open: predek goes on to read the peak shape from it, and both callers
    // close it themselves. The entry must hold exactly three numbers, of which the second and
    // third are the heights.
    const int found = korx::logrd(ctx, LOG_SLOT, "SINGPK");
    if (found == korx::LOG_ABSENT) korx::kerror(ctx, "QZLOG file not available", -1, routine);
    if (found == korx::LOG_KEY_NOT_FOUND || ctx.systa(korx::NNUM) != 3) korx::kerror(ctx, wrong, -1, routine);
    single = ctx.systa.num(2);
    origin = ctx.systa.num(3);
    if (!std::isfinite(single) || !std::isfinite(origin)) korx::kerror(ctx, wrong, -1, routine);
}

// Tries the title, the grid and one map line early, before any scale is worked out from the cell
// contents. The file is closed with Keep because load_map needs it later.
void check_map_file(korx::Context& ctx) {
    if (korx::filinq(ctx, FMAP_SLOT, "FMAP", korx::Form::Unformatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "Patterson file (FMAP) not found.", -1, "PATHVY");
    }
    fft::read_map_title(ctx, FMAP_SLOT, "PATHVY");
    fft::read_map_grid(ctx, FMAP_SLOT, "PATHVY");
    fft::read_map_line(ctx, FMAP_SLOT, "PATHVY");
    korx::filclo(ctx, FMAP_SLOT, korx::CloseKey::Keep);
}

// The coordinates of atom 1 stay at zero from the initialization, which puts it at the origin. The
// caller still has to fill in the totals, the atom count and the figure of merit.
SetRecord origin_atom_set(double z1) {
    SetRecord r{};
    r[as::atom(1, 4) - 1] = 1.0;
    r[as::atom(1, 5) - 1] = z1;
    return r;
}

// One- and two-atom sets of P1 from the Patterson peaks.
void p1_sets(Blorm& b, double s) {
    const double z1 = b.z(1);
    SetRecord one = origin_atom_set(z1);
    one[as::MINAV - 1] = 1.0;
    one[as::ZSUM2 - 1] = z1 * z1;
    one[as::NAT - 1] = 1.0;
    one[as::FOM - 1] = z1 * z1;
    b.sets.add(one);
    double zb = 0.0;
    // The second atom is of type 1 when more than one such atom is sought, else of type 2 when
    // there is a second heavy type. With neither, the one-atom set is the whole result.
    if (b.elema(el::NSEARCH) > 1) {
        zb = z1;
    } else if (b.elema(el::LIGHTEST_HEAVY) > 1) {
        zb = b.z(2);
    } else {
        b.sets.sort();
        return;
    }
    const int last = std::min<int>(P1_PAIR_ENTRIES, static_cast<int>(b.patpks.size()));
    // Entry 1 is the origin peak and gives no second atom, so the pairs start at entry 2.
    for (int n = 2; n <= last; ++n) {
        const PattersonPeak& pk = b.patpks[static_cast<std::size_t>(n - 1)];
        SetRecord two = origin_atom_set(z1);
        for (int i = 0; i < 3; ++i) two[as::atom(2, i + 1) - 1] = pk.x[i];
        two[as::atom(2, 4) - 1] = 1.0;
        two[as::atom(2, 5) - 1] = zb;
        // Observed height over the height expected for this pair of atoms; 1 means a full match.
        // The peak heights and s must both be on the absolute scale, so this has to run before
        // predek rescales.
        const double r = pk.height / (s * z1 * zb);
        two[as::MINAV - 1] = r;
        two[as::ZSUM2 - 1] = (z1 + zb) * (z1 + zb);
        two[as::NAT - 1] = 2.0;
        // A ratio counts in full up to 1.3 and by a tenth beyond, so an overlapped peak cannot
        // dominate the ranking: 2.3 counts as 1.3 + 0.1 = 1.4.
        two[as::FOM - 1] = (std::min(r, 1.3) + 0.1 * std::max(r - 1.3, 0.0)) * two[as::ZSUM2 - 1];
        b.sets.add(two);
    }
    b.sets.sort();
}

// The peak of an ATOM card: x, y, z, height from numbers 2-5, or 1-4 when the peak
// number joined its letter (Q100 and on). False when the card does not count.
bool peak_of_card(const korx::Context& ctx, PattersonPeak& p) {
    const int nnum = ctx.systa(korx::NNUM);
    if (korx::rtrim(ctx.systb.lit(1)) != "ATOM" || nnum < 4) return false;
    const int first = nnum >= 5 ? 2 : 1;
    for (int i = 0; i < 3; ++i) p.x[i] = ctx.systa.num(first + i);
    p.height = ctx.systa.num(first + 3);
    // Besides non-finite numbers, a coordinate beyond one cell in either direction disqualifies
    // the card.
    return std::isfinite(p.x[0]) && std::isfinite(p.x[1]) && std::isfinite(p.x[2]) && std::isfinite(p.height) &&
           std::fabs(p.x[0]) <= 1.0 && std::fabs(p.x[1]) <= 1.0 && std::fabs(p.x[2]) <= 1.0;
}

}  // namespace

void rdveca(korx::Context& ctx, Blorm& b, double rad) {
    // Entry 1 is there even when no card is accepted, so users of the list start at entry 2 and a
    // size of 1 means that no peak was found.
    b.patpks.assign(1, PattersonPeak{{0.0, 0.0, 0.0}, ORIGIN_PEAK});
    const double dmin = 0.8 * rad;
    if (korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "No ATOMS file (with Patterson pieks) found", 0, "RDVECA");
    }
    static constexpr std::string_view keys[] = {"ATOM"};
    bool counted = false;
    int left_over = 0;
    while (korx::kerina(ctx, ATOMS_SLOT, keys) == korx::LEND_DATA) {
        PattersonPeak p;
        if (!peak_of_card(ctx, p)) {
            // Unusable cards before the first good one are skipped, but after it such a card ends
            // the list, so atoms further down the file are not taken for peaks.
            if (counted) break;
            continue;
        }
        counted = true;
        // The file's own origin peak is dropped, since entry 1 already stands for it. The test
        // applies only until another peak has been stored.
        if (b.patpks.size() == 1 && std::fabs(p.x[0]) < 0.01 && std::fabs(p.x[1]) < 0.01 && std::fabs(p.x[2]) < 0.01) {
            continue;
        }
        // Vectors no longer than 0.8 of the radius lie too near the origin peak to be used as
        // interatomic vectors.
        if (korx::distsq(b.crys, {0.0, 0.0, 0.0}, p.x, 100.0).dsq <= dmin * dmin) continue;
        if (static_cast<int>(b.patpks.size()) >= MAX_PATTERSON_PEAKS) {
            // Reading goes on when the list is full, so that the message can give the full number
            // of peaks left out.
            ++left_over;
            continue;
        }
        b.patpks.push_back(p);
    }
    if (left_over > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Patterson peak list full:',I5,' further peaks not used')",
                        {long{left_over}});
    }
}

// Has to run before predek, which converts the values set here in b.scale to the stored map's
// scale. The peak list is read before p1_sets, which builds its pairs from it.
void pathvy(korx::Context& ctx, Blorm& b) {
    const int nlatt = b.crys.a.nlatt();
    double sum = 0.0;
    for (int t = 1; t <= b.elema(el::NTYPE); ++t) {
        // NCELL counts atoms of the whole cell; dividing by the number of lattice points gives
        // those of one primitive cell.
        sum += static_cast<double>(b.elema(el::NCELL + t - 1) / nlatt) * b.z(t) * b.z(t);
    }
    const int k = std::max(1, b.elema(el::LIGHTEST_HEAVY));
    const double zn2 = static_cast<double>(b.z(k)) * b.z(k);
    double single = 0.0;
    double origin = 0.0;
    read_singpk(ctx, "QZLOG file incorrect, SINGPK a/o ORIGIN missing", "PATHVY", single, origin);
    korx::filclo(ctx, LOG_SLOT, korx::CloseKey::Keep);
    check_map_file(ctx);
    if (sum <= 0.0) korx::kerror(ctx, " No heavy atom structure. Do not use BLORM", 0, "ELEMS");
    ctx.systa.real(sy::ORIGIN) = ABSOLUTE_ORIGIN;
    Scale& sc = b.scale;
    sc.b = ABSOLUTE_ORIGIN;
    // Height per unit of Z squared. With a sum of 12000 it is 6000 / 12000 = 0.5, so a vector
    // between two atoms of Z = 30 is expected at 900 * 0.5 = 450.
    sc.s = ABSOLUTE_ORIGIN / sum;
    double phh = static_cast<double>(b.z(1)) * b.z(1) * sc.s;
    if (b.crys.a.icent() == 2 && b.elema(el::NCELL) > 3) phh *= 2.0;
    sc.p = sc.s * zn2;
    // Serves as the reference height only when the peak list holds nothing but the origin;
    // otherwise the first listed peak replaces it.
    sc.a = 8.0 * phh;
    rdveca(ctx, b, b.elema.real(el::RADIUS));
    if (b.patpks.size() > 1) sc.a = b.patpks[1].height;
    // The cap is 0.8 * 6000 = 4800, as ORIGIN was set to the absolute origin above.
    sc.a = std::min(sc.a, 0.8 * ctx.systa.real(sy::ORIGIN));
    b.sets.clear();
    if (b.crys.a.nsymm() == 1 && b.crys.a.icent() == 1) p1_sets(b, sc.s);
    report_full(ctx, b.sets, "Atom-set list");
}

Shape corrected_shape(Shape v) {
    for (int i = 2; i <= SHAPE_POINTS; ++i) {
        double& s = v[static_cast<std::size_t>(i - 1)];
        const double prev = v[static_cast<std::size_t>(i - 2)];
        if (s < 0.0) s = 0.0;
        if (prev < 0.2) s *= 0.9;
        s = std::min(s, (1.0 - 0.02 * i) * prev);
    }
    return v;
}

// Entry 4 + k holds the profile at r**2 = 0.01 * k, so a lookup needs no square root. The eight
// points lie 0.1 apart in r and thus fall on k = 1, 4, 9 and so on; entries between them are
// interpolated.
void pprofi(const Shape& shape, Profix& profix) {
    std::array<double, SHAPE_POINTS + 1> v{};
    v[0] = 1.0;
    for (int i = 0; i < SHAPE_POINTS; ++i) v[static_cast<std::size_t>(i + 1)] = shape[static_cast<std::size_t>(i)];
    profix[3] = 0.01;
    profix[4] = 1.0;
    double d1 = 0.0;
    double d2 = 0.0;
    int last = 0;
    for (int k = 1; k <= 49; ++k) {
        // The small addition keeps the root of a perfect square from coming out just below its
        // whole number, which would give the wrong j.
        const double u = std::sqrt(k + 0.0001);
        const int j = static_cast<int>(u);
        double value = 0.0;
        if (k == j * j) {
            value = v[static_cast<std::size_t>(j)];
            // At a shape point the differences for the interval that follows are renewed. They
            // reach two points ahead, so j stops at 6; j = 7 is k = 49, the last entry, with
            // nothing to interpolate after it.
            if (j < 7) {
                d1 = v[static_cast<std::size_t>(j + 1)] - v[static_cast<std::size_t>(j)];
                d2 = 0.5 * ((v[static_cast<std::size_t>(j + 2)] - v[static_cast<std::size_t>(j + 1)]) - d1);
            }
        } else {
            const double f = u - j;
            // Second-order forward interpolation. For k = 2, u is 1.414 and j is 1, so the value
            // is v[1] + 0.414 * d1 - 0.243 * d2.
            value = v[static_cast<std::size_t>(j)] + f * d1 + f * (f - 1.0) * d2;
        }
        profix[static_cast<std::size_t>(4 + k)] = value;
        if (value > 0.1) last = k;
    }
    // The profile ends at the last entry above 0.1, and at 0.48 at most, just inside the table.
    // With last = 30 the limit is 0.30 in r**2 and about 0.548 in r.
    profix[2] = std::min(0.01 * last, 0.48);
    profix[1] = std::sqrt(profix[2]);
}

// Changes b.scale in place from the absolute to the stored scale, so it must run once, after
// pathvy. The ORIGIN that pathvy set gives way here to the height from the job log.
void predek(korx::Context& ctx, Blorm& b) {
    double single = 0.0;
    double origin = 0.0;
    read_singpk(ctx, "QZLOG file:  SINGPK a/o ORIGIN missing", "PREDEK", single, origin);
    ctx.systa.real(sy::SINGLE) = single;
    ctx.systa.real(sy::ORIGIN) = origin;
    const int found = korx::logrd(ctx, LOG_SLOT, "PK");
    if (found <= 0 || ctx.systa(korx::NNUM) != SHAPE_POINTS + 1) {
        korx::kerror(ctx, "QZLOG file: no peak shape (Rerun Patterson)", -1, "PREDEK");
    }
    Shape shape{};
    for (int i = 0; i < SHAPE_POINTS; ++i) shape[static_cast<std::size_t>(i)] = ctx.systa.num(i + 2);
    korx::filclo(ctx, LOG_SLOT, korx::CloseKey::Keep);
    // Written as a negated comparison so that a NaN in the first value is refused as well.
    if (!(shape[0] >= 0.5) || !std::all_of(shape.begin(), shape.end(), [](double s) { return std::isfinite(s); })) {
        korx::kerror(ctx, "wrong PK SHAPE in QZLOG file", 0, "VEC");
    }
    shape = corrected_shape(shape);
    std::vector<korx::fmt::Value> items(shape.begin(), shape.end());
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(' PEAK PROFILE: ',/,' for x.a = 0.0   0.1   0.2   0.3   0.4   0.5   0.6   0.7   0.8',/,"
                    "' shape = 1.000',8F6.3)",
                    items);
    pprofi(shape, b.profix);
    Scale& sc = b.scale;
    const double zero = b.patdat.real(pd::ZERO);
    if (!(sc.a > 0.0)) korx::kerror(ctx, "wrong Patterson peak heights in ATOMS", 0, "PREDEK");
    // Chosen so that the reference height sc.a lands on 254 once zero is added. With zero = 4 and
    // sc.a = 4000 the factor is 250 / 4000 = 0.0625.
    const double scal = (SCALED_REFERENCE - zero) / sc.a;
    ctx.systa.real(sy::SCALOR) = scal;
    sc.p = 0.25 * sc.p * scal + zero;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/' PLIM used for symmetry-map=',F9.2)", {sc.p});
    sc.b = sc.b * scal + zero;
    // A height per unit of Z squared is a slope, so it takes the factor but not the zero offset
    // that sc.p and sc.b receive.
    sc.s *= scal;
    b.patdat.real(pd::SCALOR) = scal;
    b.patdat.real(pd::PER_Z2) = sc.s;
    b.patdat.real(pd::PLIM) = sc.p;
    for (int i = 0; i < SHAPE_POINTS; ++i) b.patdat.real(pd::SHAPE + i) = shape[static_cast<std::size_t>(i)];
}

// Needs the SCALOR and ORIGIN that predek leaves in systa. SINGLE is then replaced by the value
// pattin returns for the loaded map.
void load_map(korx::Context& ctx, Blorm& b) {
    LoadOptions opt;
    opt.scalor = ctx.systa.real(sy::SCALOR);
    opt.origin_height = ctx.systa.real(sy::ORIGIN);
    opt.delete_file = b.crys.a(korx::crysa::ILAUE) == 1 && b.crys.a.icent() == 1;
    const LoadResult r = pattin(ctx, b.crys, opt, b.store);
    ctx.systa.real(sy::SINGLE) = r.single_cc;
}

void report_heights(korx::Context& ctx, const Blorm& b) {
    const int lis1 = korx::lis1_slot(ctx);
    korx::write_fmt(ctx, lis1, "(' Patterson origin height:',12X,F10.1)", {b.scale.b});
    auto line = [&](int t) {
        const std::string sym = b.elemb[static_cast<std::size_t>(t - 1)];
        // The zero offset is added because the stored heights carry it; the figures are right only
        // after predek has filled PER_Z2.
        const double h = static_cast<double>(b.z(t)) * b.z(t) * b.patdat.real(pd::PER_Z2) + b.patdat.real(pd::ZERO);
        korx::write_fmt(ctx, lis1, "(' Patterson height for a ',A2,'-',A2, ' vector:',F10.1)", {sym, sym, h});
    };
    line(1);
    if (b.elema(el::LIGHTEST_HEAVY) > 1) line(b.elema(el::LIGHTEST_HEAVY));
}

namespace {

// The radius in grid steps along an axis, as far as it matters: the lattice points lie
// within a cell of the box, so a reach of the box and one cell more clears along the
// whole axis, and any reach below -1 clears nothing; beyond these (a tiny step) it
// would leave the int range.
int reach_in_steps(double rad, double step, const Box& d, int axis) {
    const double whole = static_cast<double>(d.high(axis) - d.low(axis)) + 2.0 * d.grid(axis);
    // Half a step is taken off before cutting to whole steps: a radius of 1.0 with a step of 0.3
    // gives 0.85 / 0.3 = 2.83, so 2.
    const double reach = (rad - 0.5 * step) / step;
    if (reach <= -1.0) return -1;
    // The negated comparison also catches an infinite or NaN reach, which could not be converted
    // to int.
    if (!(reach < whole)) return static_cast<int>(whole);
    return static_cast<int>(reach);
}

}  // namespace

// Works on the map that load_map has put in b.store. Each lattice point is brought near the stored
// box, then its neighbours one cell away in each direction are tried as well, since a sphere
// centred outside the box can still reach into it.
void remori(Blorm& b) {
    const Box& d = b.store.dekdat;
    const double rad = b.elema.real(el::RADIUS);
    korx::Vec3 step{};
    korx::IVec3 ixr{};
    double diag2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        step[a] = b.crys.a.cell(a + 1) / d.grid(a);
        ixr[a] = reach_in_steps(rad, step[a], d, a);
        diag2 += step[a] * step[a];
    }
    // Shortened by half the diagonal of a grid step, the three steps being combined as if at right
    // angles.
    const double r = rad - 0.5 * std::sqrt(diag2);
    const double r2 = r * r;
    for (int l = 1; l <= b.crys.a.nlatt(); ++l) {
        korx::IVec3 centre{};
        for (int a = 0; a < 3; ++a) {
            double c = b.crys.a.cenvec(a + 1, l);
            const double lo = static_cast<double>(d.low(a)) / d.grid(a);
            const double hi = static_cast<double>(d.high(a)) / d.grid(a);
            // Moves the point up by whole cells, with a margin of 0.001 so that rounding just
            // below the edge does not cost a cell. With lo = 0, c = -0.5 becomes 0.5 but c =
            // -0.0005 stays.
            if (c < lo) c += std::floor(lo + 0.999 - c);
            if (c > hi) c -= std::floor(c + 0.999 - hi);
            centre[a] = static_cast<int>(std::lround(c * d.grid(a)));
        }
        for (int tz = -1; tz <= 1; ++tz) {
            for (int ty = -1; ty <= 1; ++ty) {
                for (int tx = -1; tx <= 1; ++tx) {
                    const korx::IVec3 t{centre[0] + tx * d.grid(0), centre[1] + ty * d.grid(1),
                                        centre[2] + tz * d.grid(2)};
                    korx::IVec3 lo{};
                    korx::IVec3 hi{};
                    bool misses = false;
                    for (int a = 0; a < 3; ++a) {
                        lo[a] = std::max(t[a] - ixr[a], d.low(a));
                        hi[a] = std::min(t[a] + ixr[a], d.high(a));
                        // An empty range on one axis is enough to skip the image; the bounds are
                        // inclusive, so equal ends still hold one layer.
                        misses = misses || lo[a] > hi[a];
                    }
                    if (misses) continue;
                    const korx::Vec3 tf{static_cast<double>(t[0]) / d.grid(0), static_cast<double>(t[1]) / d.grid(1),
                                        static_cast<double>(t[2]) / d.grid(2)};
                    for (int iz = lo[2]; iz <= hi[2]; ++iz) {
                        for (int iy = lo[1]; iy <= hi[1]; ++iy) {
                            for (int ix = lo[0]; ix <= hi[0]; ++ix) {
                                const korx::Vec3 p{static_cast<double>(ix) / d.grid(0),
                                                   static_cast<double>(iy) / d.grid(1),
                                                   static_cast<double>(iz) / d.grid(2)};
                                // The index ranges only frame the sphere; the real distance
                                // decides, which matters where the axes are not at right angles.
                                if (sqdist(b.crys, p, tf) < r2) b.store.cell(d.address(ix, iy, iz)) = 0;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace blorm
