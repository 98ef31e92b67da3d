// Significance of the scan values and the refinement of the best orientations.
#include "zaruvo/significance.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"
#include "korx/valdis.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo {

namespace {

using korx::fmt::Value;

// Starting threshold of the first cycle while nparam is 0, in units of ISIG.
constexpr int FIRST_ISIGMIN = 200;
constexpr long long SMALL_SCAN = 1000;
constexpr int HISTOGRAM_BINS = 22;
constexpr double HISTOGRAM_TOP = 2000.0;
constexpr int HISTOGRAM_KEEP = 451;
// Degree factor used for sb alone; it has fewer digits than DEGREE.
constexpr double SB_DEGREE = 0.017453;
// Points with B within this distance of 0 or 180 are kept out of the regions and get sets of their
// own from polar_sets.
constexpr double POLAR_B = 23.0;
constexpr double EXACT_POLAR_B = 3.0;
constexpr double NEAR_POLAR_B = 12.0;
// Subtracted from ISIG to sort polar points behind the others; region adds it back for those it
// handles.
constexpr int POLAR_SHIFT = 9999;
// build_regions stops at 50 regions, or from 20 regions on once these hold more than 400 points.
constexpr int MAX_REGIONS = 50;
constexpr int MANY_REGIONS = 20;
constexpr int MANY_MEMBERS = 400;
// Limit on the points without polar B and the handled polar points taken together.
constexpr int MAX_HANDLED = 100;
constexpr double REGION_STEP = 5.0;

long lng(long long i) { return static_cast<long>(i); }

// The position is counted in words of four bytes, not in bytes.
int read_i32(const std::vector<std::byte>& rec, std::size_t word) { return korx::get_i32(rec, 4 * word); }
double read_f32(const std::vector<std::byte>& rec, std::size_t word) { return korx::get_f32(rec, 4 * word); }

// Reads the next record and checks that it holds at least the words the caller will index. Longer
// records are accepted.
void read_mfun(korx::Context& ctx, std::vector<std::byte>& rec, std::size_t least_words) {
    if (ctx.units.read_record(SLOT_MFUN, rec) != korx::IO_OK || rec.size() < 4 * least_words) {
        korx::kerror(ctx, "Error on scratch file MFUN", 0, "MAPSIG");
    }
}

// Drops the points that a raised threshold no longer admits; the others keep their scan order, on
// which the grouping by set in rdmaps relies.
void compact(OrientationList& list) {
    std::erase_if(list.e, [&list](const Orientation& o) { return o.isig < list.isigmin; });
}

}  // namespace

// Highest ISIG first. Equal values keep their order, so the result is the same from run to run.
void sort4(std::span<Orientation> list) {
    std::stable_sort(list.begin(), list.end(), [](const Orientation& a, const Orientation& b) { return a.isig > b.isig; });
}

// Reads the records of orv in the order they were written, turns each value into ISIG = (value -
// average) * SIG_FACTOR / sigma and lists the points above a threshold that rises as better lines
// turn up. Needs avg, sig, mm and nm of the same cycle, so it must run after morv and before the
// next one.
void mapsig(korx::Context& ctx, Zaruvo& z) {
    Scanda& scan = z.scan;
    OrientationList& list = z.list;
    const int cycle = ctx.systa(sw::CYCLE);
    const bool print_map = ctx.systa(sw::PRINT_MAPSIG) > 0;
    if (print_map) {
        korx::shout2(ctx, " Write MAPSIG min fun to printer LIS2");
        korx::write_fmt(ctx, SLOT_LIS2, "(' MAPSIG MIN. FUNCTIONS  cycle',I2,' TITLE = ',A64,/)",
                        {lng(cycle), std::string(ctx.systb.get(korx::TITLE))});
    }
    list.isigmin = 0;
    if (cycle == 1) {
        if (scan.nparam == 0) list.isigmin = FIRST_ISIGMIN;
        // A small scan gets a lower start: 400 points give a threshold of 20. This also replaces
        // the value set just above.
        if (scan.nptot < SMALL_SCAN) list.isigmin = static_cast<int>(scan.nptot / 20);
        korx::write_fmt(ctx, SLOT_LIS2,
                        "(' Output ABC points:',/,' Function values of the minimun function are output',/,' if SIGOUT "
                        "(= function value / sigma)  is at least:',F6.2,/,' ISIG (= 100 * SIGOUT) is used as a figure "
                        "of merit',/,' The minimum value (=ISIGmin) for the first run is:',I6)",
                        {list.isigmin / 100.0, lng(list.isigmin)});
        if (print_map) korx::shout2(ctx, " Printing of min fun maps (skip insignificant lines)");
        korx::shout2(ctx, " ");
    }
    list.e.clear();
    list.nm = scan.nm;
    int line_max = 0;
    std::vector<std::byte> rec;
    ctx.units.rewind(SLOT_MFUN);
    std::array<std::array<int, MAX_C_VALUES>, MAX_M> isig{};
    for (int ipar = 1; ipar <= scan.mpar; ++ipar) {
        read_mfun(ctx, rec, 14);
        // A wrong set number is only reported; the scan goes on with the parameters of the record.
        if (read_i32(rec, 0) != ipar) korx::write_line(ctx, SLOT_LIS1, " ??? KPAR/IPAR ???");
        ParamSet s;
        for (std::size_t a = 0; a < 3; ++a) {
            s.start[a] = read_f32(rec, 5 + 3 * a);
            s.incr[a] = read_f32(rec, 6 + 3 * a);
            s.count[a] = read_i32(rec, 7 + 3 * a);
        }
        // Checked before the loops because the counts size the line records and the C count
        // indexes the fixed array isig.
        if (s.count[0] < 0 || s.count[1] < 0 || s.count[2] < 0 || s.count[2] > MAX_C_VALUES) {
            korx::kerror(ctx, "Error on scratch file MFUN", 0, "MAPSIG");
        }
        if (ctx.systa(korx::PRINT) != 0) {
            if (ipar == 1) {
                korx::write_line(ctx, SLOT_LIS2, " Scan parameters");
                korx::write_line(ctx, SLOT_LIS2, " Set No.    Ainit  Aincr     NBinit  Bincr     NCinit  Cincr     N");
            }
            std::vector<Value> items{lng(ipar)};
            for (std::size_t a = 0; a < 3; ++a) {
                items.emplace_back(s.start[a]);
                items.emplace_back(s.incr[a]);
                items.emplace_back(lng(s.count[a]));
            }
            korx::write_fmt(ctx, SLOT_LIS2, "(I5, 5X, 3(2F7.2, I6, 3X) )", items);
        }
        for (int ia = 0; ia < s.count[0]; ++ia) {
            for (int ib = 0; ib < s.count[1]; ++ib) {
                const std::size_t nc = static_cast<std::size_t>(s.count[2]);
                read_mfun(ctx, rec, 2 + static_cast<std::size_t>(scan.nm) * nc);
                int lmax = 0;
                for (int k = 0; k < scan.nm; ++k) {
                    const std::size_t u = static_cast<std::size_t>(k);
                    for (std::size_t c = 0; c < nc; ++c) {
                        const double v = read_i32(rec, 2 + u * nc + c);
                        const int value = static_cast<int>((v - scan.avg[u]) * SIG_FACTOR / scan.sig[u]);
                        // Values below the average count as zero, so scores are never negative.
                        isig[u][c] = std::max(value, 0);
                        // The line maximum, and with it the selection, depends on the first M
                        // only; the other M values are carried along for rdmaps.
                        if (k == 0) lmax = std::max(lmax, isig[u][c]);
                    }
                }
                if (lmax < list.isigmin) continue;
                if (lmax >= line_max) {
                    line_max = lmax;
                    // Keeps the threshold at half of the best line maximum so far or more: a line
                    // reaching 900 lifts it from 200 to 450. Points already listed stay until
                    // compact runs, or until rdmaps tests them against the final threshold.
                    list.isigmin = std::max(list.isigmin, lmax / 2);
                }
                const double a = s.start[0] + ia * s.incr[0];
                const double b = s.start[1] + ib * s.incr[1];
                if (print_map) {
                    std::vector<Value> items{a, b, lng(scan.mm[0]), lng(lmax)};
                    for (std::size_t c = 0; c < nc; ++c) items.emplace_back(lng(isig[0][c]));
                    korx::write_fmt(ctx, SLOT_LIS2, "(2F6.1,2I6,6X,19I5,/,(30X,19I5))", items);
                }
                for (std::size_t c = 0; c < nc; ++c) {
                    if (isig[0][c] < list.isigmin) continue;
                    Orientation o;
                    o.a = a;
                    o.b = b;
                    o.c = s.start[2] + static_cast<double>(c) * s.incr[2];
                    o.isig = isig[0][c];
                    // M values not in use are set to zero, so no score of an earlier line gets in.
                    for (std::size_t k = 0; k < MAX_M; ++k) o.sigs[k] = static_cast<int>(k) < scan.nm ? isig[k][c] : 0;
                    o.ipars = ipar;
                    list.e.push_back(o);
                    if (cycle == 4) {
                        const std::size_t last = static_cast<std::size_t>(scan.nm - 1);
                        // Turns the score of the largest M back into a function value by undoing
                        // the scaling. A score that was cut to zero comes back as the average.
                        const int raw = static_cast<int>(std::lround(o.sigs[last] * scan.sig[last] / SIG_FACTOR + scan.avg[last]));
                        ctx.systa(sw::RAW_BEST) = std::max(ctx.systa(sw::RAW_BEST), raw);
                    }
                }
                if (list.npts() > MAPSIG_KEEP) {
                    // The first pass uses the threshold as it stands, which may have risen since
                    // the last one; only if that is not enough is it lifted, 200 to 220 and so on.
                    compact(list);
                    while (list.npts() > MAPSIG_KEEP) {
                        // a threshold of 0 would never rise by a tenth
                        list.isigmin = std::max(list.isigmin * 11 / 10, list.isigmin + 1);
                        compact(list);
                    }
                }
            }
        }
    }
    korx::write_fmt(ctx, SLOT_LIS2, "(' $$$2 Nr of ABC min-fun points selected:',I4,' (out of',I5,' points)')",
                    {lng(list.npts()), lng(scan.nptot)});
    // Empties the set list, which lets region and sigsel append the sets of the next cycle from
    // the first place.
    scan.mpar = 0;
}

// Forms a combined score, drops points below a fraction of the maximum and leaves at most
// RDMAPS_KEEP points in falling order, which region and sigsel rely on. The fraction is held
// between 5 and 8 tenths, so the 4 passed by region acts as 5. The second pass runs only if the
// first leaves too many points.
int rdmaps(korx::Context& ctx, Zaruvo& z, int msigfr) {
    OrientationList& list = z.list;
    const int cycle = ctx.systa(sw::CYCLE);
    const int mfr = std::clamp(msigfr, 5, 8);
    korx::write_fmt(ctx, SLOT_LIS2, "(' Subr. RDMAPS:  ISIG-minimum = maximum *',I2,'/10')", {lng(mfr)});
    int isigm = 0, isigt = 0;
    double tsig = 0.0;
    // Both passes start from this copy; the scores are formed anew from sigs, so the second pass
    // does not build on results of the first.
    std::vector<Orientation> original = list.e;
    std::vector<Orientation> sel;
    sel.reserve(original.size());
    for (int pass = 1; pass <= 2; ++pass) {
        korx::ValueHistogram h(HISTOGRAM_BINS);
        korx::valdis(-1, tsig, HISTOGRAM_TOP, h);
        sel.clear();
        int lset = 0;
        for (std::size_t i = 0; i < original.size(); ++i) {
            Orientation& o = original[i];
            // The threshold of mapsig may have risen after the point was stored, so early points
            // are tested again here.
            if (o.sigs[0] < list.isigmin) {
                if (cycle <= 2) o.isig = 0;
                continue;
            }
            // The first M has the most weight: scores 500, 400, 300 give (5000 + 1200 + 300) / 14
            // = 464, and 500, 400 alone give 466.
            if (list.nm == 3) o.isig = (10 * o.sigs[0] + 3 * o.sigs[1] + o.sigs[2]) / 14;
            else if (list.nm == 2) o.isig = (2 * o.sigs[0] + o.sigs[1]) / 3;
            else o.isig = o.sigs[0];
            if (o.isig < isigt) continue;
            // From cycle 3 on one point per scan set remains. This works because mapsig stores the
            // points set by set, so those of one set follow each other.
            if (cycle > 2 && !sel.empty() && o.ipars == lset) {
                Orientation& kept = sel.back();
                if (o.isig >= kept.isig) {
                    // The comparison is with the preceding point of the list, not with the kept
                    // one. A rise replaces the kept point; with two equal neighbours the position
                    // moves to the middle, so C = 10 and C = 20 become 15.
                    const int before = i > 0 ? original[i - 1].isig : 0;
                    if (o.isig > before) {
                        kept.a = o.a;
                        kept.b = o.b;
                        kept.c = o.c;
                        kept.isig = o.isig;
                    } else {
                        kept.a = (kept.a + o.a) / 2.0;
                        kept.b = (kept.b + o.b) / 2.0;
                        kept.c = (kept.c + o.c) / 2.0;
                    }
                }
                continue;
            }
            sel.push_back(o);
            lset = o.ipars;
            double v = o.isig;
            korx::valdis(0, v, 0.0, h);
            if (o.isig > isigm) {
                isigm = o.isig;
                // The threshold follows the maximum: 900 with a factor of 5 gives 450. Lower
                // points accepted before the maximum was met are removed after sorting.
                isigt = std::max(isigt, isigm * mfr / 10);
            }
        }
        if (static_cast<int>(sel.size()) < RDMAPS_KEEP) break;
        korx::write_fmt(ctx, SLOT_LIS2, "(' Number of ABC points sent by MAPSIG =',I5)", {lng(static_cast<long long>(sel.size()))});
        if (pass == 2) break;
        // Tries 70 percent of the maximum, or 80 percent if the threshold is already above that.
        // With a maximum of 1000 and a threshold of 500, cycle 3 continues with 700.
        int t = 7 * isigm / 10;
        if (t < isigt) t = 8 * isigm / 10;
        if (cycle > 2 && t > isigt) {
            isigt = t;
        } else {
            double q = 0.0;
            korx::valdis(HISTOGRAM_KEEP, q, 0.0, h);
            // The histogram value must lift the threshold by at least one but may not pass the
            // maximum, so the best point survives the second pass.
            isigt = std::min(std::max(static_cast<int>(q), isigt + 1), isigm);
        }
        korx::write_fmt(ctx, SLOT_LIS2, "(' Reset min. value for ISIG to ',I5)", {lng(isigt)});
    }
    // Sorting comes first because the cut below removes everything from the first low point on.
    sort4(sel);
    if (!sel.empty()) {
        // The final cut lies at 60 percent of the best score plus one, or at isigt if that is
        // lower: a best score of 1000 and isigt = 700 give 601.
        const int isigtl = std::min(sel[0].isig * 6 / 10 + 1, isigt);
        const auto end = std::find_if(sel.begin(), sel.end(), [isigtl](const Orientation& o) { return o.isig < isigtl; });
        sel.erase(end, sel.end());
    }
    if (static_cast<int>(sel.size()) > RDMAPS_KEEP) {
        // The reported minimum becomes the score of the last point that still fits.
        isigt = sel[RDMAPS_KEEP - 1].isig;
        sel.resize(RDMAPS_KEEP);
    }
    list.e = std::move(sel);
    korx::write_fmt(ctx, SLOT_LIS2, "(I4,' ABC points selected: new ISIGmin = ',I5)", {lng(list.npts()), lng(isigt)});
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_fmt(ctx, SLOT_LIS2, "(I4,' ABC points selected: new ISIGmin = ',I5)", {lng(list.npts()), lng(isigt)});
        for (const Orientation& o : list.e) {
            korx::write_fmt(ctx, SLOT_LIS2, "(I5,7H  ABC =,3F7.2,8H  ISIG =,I5)", {lng(o.ipars), o.a, o.b, o.c, lng(o.isig)});
        }
    }
    return list.npts();
}

// Fills the two fields that nebor and nebors read, so it must run after the list is built and
// before any comparison.
void nebor_setup(korx::Context& ctx, std::span<Orientation> list, double dab, double dca) {
    korx::write_fmt(ctx, SLOT_LIS2, "(' Step size for neighbors:    delAB =',F6.2,'  delCA =',F6.2)", {dab, dca});
    for (Orientation& o : list) {
        // Half of |sin B| is stored so that the sum for two points is their mean sine, the factor
        // by which a difference in A shrinks towards the poles.
        o.sb = std::abs(std::sin(o.b * SB_DEGREE)) / 2.0;
        // At B = 0 the angles A and C turn about the same axis and only their sum counts, so the
        // sum is compared instead of C.
        o.ac = o.a + o.c;
    }
}

// Plain differences without wrapping, so A = 2 and A = 358 are not neighbours here. At B = 30 a
// difference of 20 in A counts as 20 * 0.5 = 10.
bool nebor(const Orientation& i, const Orientation& j, double dab, double dca) {
    return std::abs(i.b - j.b) <= dab && std::abs(i.ac - j.ac) <= dca && std::abs(i.a - j.a) * (i.sb + j.sb) <= dab;
}

namespace {
// Distance on a circle: a difference of 350 with period 360 gives 10.
double fold(double t, double period) {
    t = std::fmod(std::abs(t), period);
    if (t > period / 2.0) t = std::abs(period - t);
    return t;
}
}  // namespace

// Like nebor but with periodic angles and the equivalence of (A, B, C) and (A + 180, -B, C + 180).
// That step changes A + C by a full turn, so one test of the sum serves both cases.
bool nebors(const Orientation& i, const Orientation& j, double dab, double dca, double crange, int code) {
    const double amax = code == 3 ? 180.0 : 360.0;
    const double camax = std::min(crange, amax);
    // Bit 1 marks equal B, bit 2 mirrored B. Both are set near B = 0 or 180, for instance for B =
    // 2 and 3, and then either relation may make the points neighbours.
    int k = 0;
    if (std::abs(i.b - j.b) <= dab) k = 1;
    if (std::abs(i.b + j.b) <= dab || std::abs(i.b + j.b - 360.0) <= dab) k += 2;
    if (k == 0) return false;
    if (fold(i.ac - j.ac, camax) > dca) return false;
    if (k == 1 || k == 3) {
        if (fold(i.a - j.a, amax) * (i.sb + j.sb) <= dab) return true;
        if (k == 1) return false;
    }
    return fold(i.a - j.a + 180.0, amax) * std::abs(i.sb - j.sb) <= dab;
}

// Appends one scan set with the increments currently in scan, so the caller must set dela, delb
// and delc first. When the list is full the set is dropped without a message. isig is printed
// only.
void stopar(korx::Context& ctx, Zaruvo& z, double a0, double b0, double c0, int na, int nb, int nc, int isig) {
    Scanda& scan = z.scan;
    if (scan.mpar >= MAX_PARAM_SETS) return;
    ParamSet& s = scan.sets[static_cast<std::size_t>(scan.mpar++)];
    s.start = {a0, b0, c0};
    s.incr = {scan.dela, scan.delb, scan.delc};
    s.count = {na, nb, nc};
    if (ctx.systa(korx::PRINT) != 0) {
        if (scan.mpar == 1) {
            korx::write_line(ctx, SLOT_LIS2, "                New ABC parameters");
            korx::write_line(ctx, SLOT_LIS2, "                Set   Ast  Ainc NA    Bst  Binc NB    Cst  Cinc NC  ISIG");
        }
        korx::write_fmt(ctx, SLOT_LIS2, "(I19,3(F7.2,F6.2,I3),I5)",
                        {lng(scan.mpar), a0, scan.dela, lng(na), b0, scan.delb, lng(nb), c0, scan.delc, lng(nc), lng(isig)});
    }
}

namespace {

// Box around a group of points in A, B and C, with the number of points and the score of its seed.
struct Region {
    std::array<double, 3> lo{}, hi{};
    int members = 0;
    int isig = 0;
    void widen(const Orientation& o) {
        const double v[3] = {o.a, o.b, o.c};
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
        ++members;
    }
    // The borders belong to the box.
    bool inside(const Orientation& o) const {
        const double v[3] = {o.a, o.b, o.c};
        for (std::size_t a = 0; a < 3; ++a) {
            if (v[a] < lo[a] || v[a] > hi[a]) return false;
        }
        return true;
    }
};

bool is_polar(double b, double limit) { return std::abs(b) <= limit || std::abs(180.0 - b) <= limit; }

// Groups the first nonpolar points into boxes. The list must be in falling order and have ipars at
// 0, which marks a free point: the next free point is then the highest one left, and its score is
// the maximum of the region. Points left over when a limit is reached get no region.
std::vector<Region> build_regions(std::vector<Orientation>& e, int nonpolar, double dab, double dca) {
    std::vector<Region> regions;
    int in_regions = 0;
    for (int s = 0; s < nonpolar; ++s) {
        if (e[static_cast<std::size_t>(s)].ipars != 0) continue;
        const int nreg = static_cast<int>(regions.size());
        if (nreg >= MAX_REGIONS || (nreg >= MANY_REGIONS && in_regions > MANY_MEMBERS)) break;
        const int label = nreg + 1;
        Orientation& seed = e[static_cast<std::size_t>(s)];
        Region r;
        r.lo = r.hi = {seed.a, seed.b, seed.c};
        r.isig = seed.isig;
        r.members = 1;
        seed.ipars = label;
        std::vector<int> first;
        // Starting behind the seed is enough, since all points before it already carry a label.
        for (int j = s + 1; j < nonpolar; ++j) {
            Orientation& o = e[static_cast<std::size_t>(j)];
            if (o.ipars == 0 && nebor(seed, o, dab, dca)) {
                o.ipars = label;
                r.widen(o);
                first.push_back(j);
            }
        }
        // Second ring: neighbours of the direct neighbours. Points found here are not added to
        // first, so the chain ends after two links.
        for (int n : first) {
            for (int j = s + 1; j < nonpolar; ++j) {
                Orientation& o = e[static_cast<std::size_t>(j)];
                if (o.ipars == 0 && nebor(e[static_cast<std::size_t>(n)], o, dab, dca)) {
                    o.ipars = label;
                    r.widen(o);
                }
            }
        }
        // Collects free points that lie in the box without being near a member. They cannot
        // enlarge it, so widen merely counts them.
        for (int j = s + 1; j < nonpolar; ++j) {
            Orientation& o = e[static_cast<std::size_t>(j)];
            if (o.ipars == 0 && r.inside(o)) {
                o.ipars = label;
                r.widen(o);
            }
        }
        in_regions += r.members;
        regions.push_back(r);
    }
    return regions;
}

// Near the poles A and C turn about almost the same axis. The sets therefore raise A and lower C
// by the same amount, which keeps A + C. The caller must have set delb = 2 and delc = 4, the steps
// for which the start values are laid out.
void polar_sets(korx::Context& ctx, Zaruvo& z, const Orientation& o) {
    Scanda& scan = z.scan;
    const int code = ctx.systa(sw::PATSYM);
    const double amax = code == 3 ? 180.0 : 360.0;
    int nsets, nb = 3;
    double a0, b0, c0;
    // Practically at the pole A is undetermined, so the whole A range is taken in steps of 60,
    // with B at 1, 3, 5 or 175, 177, 179.
    if (is_polar(o.b, EXACT_POLAR_B)) {
        nsets = code == 3 ? 3 : 6;
        scan.dela = 60.0;
        a0 = o.a;
        b0 = std::abs(180.0 - o.b) <= EXACT_POLAR_B ? 175.0 : 1.0;
        c0 = o.c - 4.0;
    } else {
        // Five sets around the point: A = 100 and C = 50 give A from 75 to 125 and middle C values
        // from 75 down to 25, with the sum at 150.
        nsets = 5;
        scan.dela = 12.5;
        a0 = o.a - 25.0;
        b0 = o.b - 2.0;
        c0 = o.c - 4.0 + 25.0;
        if (is_polar(o.b, NEAR_POLAR_B)) {
            // Closer to the pole four B values from b - 3 to b + 3 replace the three from b - 2 to
            // b + 2.
            b0 -= 1.0;
            nb = 4;
        }
    }
    for (int k = 0; k < nsets; ++k) {
        if (scan.mpar >= MAX_PARAM_SETS) return;
        stopar(ctx, z, a0, b0, c0, 1, nb, 3, o.isig);
        a0 += scan.dela;
        c0 -= scan.dela;
        // Taking a full range off A and adding it to C keeps the sum; C is then brought back by
        // its own period. The margin of 5 degrees lets a set run slightly over the border.
        if (a0 > amax + 5.0) {
            a0 -= amax;
            c0 += amax;
            if (c0 > scan.crange + 5.0) c0 -= scan.crange;
        }
        if (c0 < -5.0) c0 += scan.crange;
    }
}

}  // namespace

// Turns the points listed by mapsig into finer scan sets: boxes for points away from the poles,
// separate sets for polar ones. The boxes are stored first, so they have priority when the list
// fills up.
void region(korx::Context& ctx, Zaruvo& z) {
    Scanda& scan = z.scan;
    const bool xbig = ctx.systa(sw::XBIG) != 0;
    const bool print = ctx.systa(korx::PRINT) != 0;
    scan.del_ab = scan.del_ca = xbig ? 9.0 : 12.0;
    rdmaps(ctx, z, 4);
    std::vector<Orientation>& e = z.list.e;
    int npolar = 0;
    for (Orientation& o : e) {
        // ipars held the scan set so far and serves as the region label from here on.
        o.ipars = 0;
        if (is_polar(o.b, POLAR_B)) {
            // With scores below 9999 the shifted ones are negative, so sorting puts all polar
            // points behind index nonpolar.
            o.isig -= POLAR_SHIFT;
            ++npolar;
        }
    }
    if (npolar > 0) sort4(e);
    const int nonpolar = static_cast<int>(e.size()) - npolar;
    nebor_setup(ctx, e, scan.del_ab, scan.del_ca);
    const std::vector<Region> regions = build_regions(e, nonpolar, scan.del_ab, scan.del_ca);

    // Must be set before the calls of stopar, which copies the increments into each set.
    scan.dela = scan.delb = scan.delc = REGION_STEP;
    korx::write_fmt(ctx, SLOT_LIS2, "('0Prepare new scan parameters for next cycle',/,' ABC-increments for regions:',3F6.2)",
                    {scan.dela, scan.delb, scan.delc});
    if (print) {
        korx::write_line(ctx, SLOT_LIS2, "0Nr.  max.  Nr.points to be");
        korx::write_line(ctx, SLOT_LIS2, " pts  ISIG  searched for in this region");
        korx::write_line(ctx, SLOT_LIS2, " ---- ----  ---");
    }
    std::vector<Value> maxima;
    for (const Region& r : regions) {
        std::array<int, 3> count{};
        std::array<double, 3> lo{};
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = r.lo[a] - REGION_STEP;
            // Gives one step beyond either end: 20 to 40 starts at 15 and gets int(25 / 5 + 2.1) =
            // 7 values up to 45. The extra 0.1 absorbs rounding; a single point gets 3 values.
            count[a] = static_cast<int>(std::abs(r.hi[a] - lo[a]) / REGION_STEP + 2.1);
        }
        // a set may hold at most 65 values of C
        count[2] = std::min(count[2], MAX_C_VALUES);
        stopar(ctx, z, lo[0], lo[1], lo[2], count[0], count[1], count[2], r.isig);
        if (print) {
            korx::write_fmt(ctx, SLOT_LIS2, "(3I5)", {lng(r.members), lng(r.isig), lng(static_cast<long long>(count[0]) * count[1] * count[2])});
        }
        maxima.emplace_back(lng(r.isig));
    }
    if (!regions.empty()) {
        korx::write_fmt(ctx, SLOT_LIS2, "(' Maximum ISIG found in regions: ',10I4,/,(32X,10I4))", maxima);
    }
    if (npolar > 0) {
        if (regions.empty()) {
            korx::write_line(ctx, SLOT_LIS2, " Maximum ISIG found in regions: ");
            korx::write_line(ctx, SLOT_LIS2, " ... only polar regions found:");
        } else {
            korx::write_line(ctx, SLOT_LIS2, " ... and for polar regions... ");
        }
        scan.delb = 2.0;
        scan.delc = 4.0;
        // Counting starts at the number of other points: with 80 of them at most 20 polar points
        // are handled, with 100 or more none.
        int handled = nonpolar, largest = 0, covered = 0;
        for (int i = nonpolar; i < static_cast<int>(e.size()) && handled < MAX_HANDLED; ++i, ++handled) {
            Orientation& o = e[static_cast<std::size_t>(i)];
            o.isig += POLAR_SHIFT;
            largest = std::max(largest, o.isig);
            ++covered;
            polar_sets(ctx, z, o);
        }
        if (print) korx::write_fmt(ctx, SLOT_LIS2, "(3I5)", {lng(npolar), lng(largest), lng(covered)});
        korx::write_fmt(ctx, SLOT_LIS2, "(' Largest value in polar region :',I4)", {lng(largest)});
    }
    // The polar sets left 4 here; sigsel may derive its first step from delc.
    scan.delc = REGION_STEP;
}

// One refinement round: selects the best separate points, cuts them to a list and places a small
// grid around each. Returns the step; below FINAL_STEP or at the third call no sets are made and
// the list is the result.
double sigsel(korx::Context& ctx, Zaruvo& z) {
    Scanda& scan = z.scan;
    SigselState& st = z.sel;
    const bool xbig = ctx.systa(sw::XBIG) != 0;
    ++st.ncall;
    if (st.ncall == 1) {
        st.delabc = 2.0;
        scan.del_ab = xbig ? 7.0 : 9.0;
        scan.del_ca = xbig ? 7.0 : 10.0;
        if (scan.nparam > 0) {
            // When nparam is above 0 the widths follow the C step: 10 gives a refinement step of 4
            // and neighbour limits of 15.
            st.delabc = 0.4 * scan.delc;
            scan.del_ab = scan.del_ca = 1.5 * scan.delc;
        }
    } else {
        st.msigfr = std::min(st.msigfr + 1, xbig ? 5 : 99);
        // The step falls from 2.0 to 0.8 and 0.32 while the neighbour limits shrink more slowly;
        // the A + C limit does not go below the B limit.
        st.delabc *= 0.4;
        scan.del_ab *= 0.75;
        scan.del_ca = std::max(0.65 * scan.del_ca, scan.del_ab);
    }
    int np = rdmaps(ctx, z, st.msigfr);
    std::vector<Orientation>& e = z.list.e;
    nebor_setup(ctx, e, scan.del_ab, scan.del_ca);
    // True for the default first call, where the plain test is used; finer steps use the test with
    // periodic angles.
    const bool coarse = st.delabc > 1.9;
    const int code = ctx.systa(sw::PATSYM);
    // The list is in falling order, so a point can only be rejected by a higher one. A score of 0
    // marks a rejected point, which in turn rejects no others.
    for (int i = 0; i < np; ++i) {
        if (e[static_cast<std::size_t>(i)].isig == 0) continue;
        for (int j = i + 1; j < np; ++j) {
            Orientation& o = e[static_cast<std::size_t>(j)];
            if (o.isig == 0) continue;
            const bool near = coarse ? nebor(e[static_cast<std::size_t>(i)], o, scan.del_ab, scan.del_ca)
                                     : nebors(e[static_cast<std::size_t>(i)], o, scan.del_ab, scan.del_ca, scan.crange, code);
            if (near) o.isig = 0;
        }
    }
    const int mp = static_cast<int>(std::count_if(e.begin(), e.end(), [](const Orientation& o) { return o.isig != 0; }));
    if (mp == np) {
        korx::write_fmt(ctx, SLOT_LIS2, "(/,' No neighbors rejected')");
    } else {
        korx::write_fmt(ctx, SLOT_LIS2, "(' After rejecting neighbors',I4,' points left')", {lng(mp)});
        // Sorting moves the zeros to the end, where the resize cuts them off.
        sort4(e);
        e.resize(static_cast<std::size_t>(mp));
        np = mp;
    }
    if (np > 5) {
        np = std::min(np, xbig ? 53 : 25);
        // Percentage of the best score a point must reach, lower for short lists: 10 points at the
        // first call give 20 + 10 + 20 = 50, so a best score of 800 requires 400.
        const int p = std::min(2 * np + 10 * st.ncall + 20, xbig ? 55 : 70);
        const int ismax = p * e[0].isig / 100;
        int keep = np;
        for (int i = 1; i < np; ++i) {
            if (e[static_cast<std::size_t>(i)].isig < ismax) {
                keep = i;
                break;
            }
        }
        np = keep;
        e.resize(static_cast<std::size_t>(np));
    }
    korx::write_fmt(ctx, SLOT_LIS2, "(I6,' Highest points selected')", {lng(np)});
    korx::write_fmt(ctx, SLOT_LIS2, "('0Set No.    A      B      C      ISIG')");
    for (int i = 0; i < np; ++i) {
        const Orientation& o = e[static_cast<std::size_t>(i)];
        korx::write_fmt(ctx, SLOT_LIS2, "(I4,5X,3F7.2,I7)", {lng(i + 1), o.a, o.b, o.c, lng(o.isig)});
    }
    scan.dela = scan.delb = scan.delc = st.delabc;
    if (st.delabc < FINAL_STEP || st.ncall >= 3) return st.delabc;
    korx::write_fmt(ctx, SLOT_LIS2, "('0New ABC params,',I4,' sets, size 4*4*4, step-increments  ',F5.2)", {lng(np), st.delabc});
    // Four values lie evenly around the point: a step of 0.8 gives offsets of -1.2, -0.4, 0.4 and
    // 1.2, so the point itself is not read again.
    const double back = 1.5 * st.delabc;
    for (const Orientation& o : e) stopar(ctx, z, o.a - back, o.b - back, o.c - back, 4, 4, 4, o.isig);
    return st.delabc;
}

}  // namespace zaruvo
