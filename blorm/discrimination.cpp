/*
 * Judges candidate heavy-atom models against the Patterson map and turns the acceptable ones into
 * ranked atom sets. For each image discrx calls atifco, which gets positions and vectors from
 * veccap, reads the map heights once and lets combis propose type assignments. An assignment is
 * scored from the expected weights of ovlwbt, the ratios of isfp and the merit of comval.
 * Positions, vectors and observed heights stay fixed for a model, while the expected weights are
 * rewritten per assignment, so ovlwbt has to run before isfp.
 */
#include "blorm/discrimination.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// True when x coincides with a position of the list (any lattice vector, whole cells).
bool near_any(const korx::Crystal& crys, const Vec3& x, std::span<const Vec3> list) {
    const int nlatt = std::max(1, crys.a.nlatt());
    for (const Vec3& y : list) {
        for (int l = 1; l <= nlatt; ++l) {
            if (korx::iselfd(crys, x, add(y, crys.a.lattice_vector(l)), MODEL_MATCH) == 1) return true;
        }
    }
    return false;
}

// The limit applies to the vectors as they stand, duplicates not yet reduced included; a vector
// that finds the table full is dropped and the flag stays set. Words 4 and 5 start at 0 and are
// filled by ovlwbt and observed_heights.
void add_vector(ModelVectors& mv, const Vec3& v) {
    if (static_cast<int>(mv.vecs.size()) >= MAX_MODEL_VECTORS) {
        mv.vectors_capped = true;
        return;
    }
    mv.vecs.push_back({v[0], v[1], v[2], 0.0, 0.0});
}

// Reduces the vectors added since the last reduction (the first `reduced` are distinct
// already) and notes the new count.
void reduce_vectors(const DiscrimInput& in, ModelVectors& mv, std::size_t& reduced) {
    delxeq(*in.crys, *in.origins, mv.vecs, 0, true, false, MODEL_MATCH, reduced);
    reduced = mv.vecs.size();
}

}  // namespace

// Atom j contributes the differences between itself and its own further images, then those between
// every later atom and all images of j. With three atoms of four distinct images, atom 1 gives 3
// self vectors and 2 * 4 = 8 cross vectors before reduction.
ModelVectors veccap(const DiscrimInput& in, std::span<const ModelAtom> atoms) {
    const korx::Crystal& crys = *in.crys;
    ModelVectors mv;
    std::size_t reduced = 0;
    const int nh = static_cast<int>(atoms.size());
    for (int j = 1; j <= nh; ++j) {
        const Vec3 xj{atoms[j - 1][0], atoms[j - 1][1], atoms[j - 1][2]};
        std::vector<Vec3> kept;
        for (const Vec3& im : alleqp(crys, xj, MAX_IMAGES_PER_ATOM, false, false)) {
            // Images that fall together, as for an atom on a symmetry element, count once. The
            // comparison includes lattice translations, so centred copies are left out here and
            // added at the end.
            if (!near_any(crys, im, kept)) kept.push_back(im);
        }
        for (const Vec3& im : kept) {
            // pos and atom grow together: atom[k] names the model atom of pos[k], which intwgt and
            // ovlwgt rely on.
            if (static_cast<int>(mv.pos.size()) < MAX_CELL_POSITIONS) {
                mv.pos.push_back(im);
                mv.atom.push_back(j);
            }
        }
        // The loop goes on instead of ending, because the positions of the remaining atoms are
        // still needed for the summed atomic number in intwgt.
        if (static_cast<int>(mv.vecs.size()) >= MAX_MODEL_VECTORS) {
            mv.vectors_capped = true;
            continue;
        }
        for (std::size_t s = 1; s < kept.size(); ++s) add_vector(mv, sub(xj, kept[s]));
        // Reducing before the cross vectors are added gives them the room that duplicates took up.
        reduce_vectors(in, mv, reduced);
        // Pairs with k > j suffice: the reversed difference is the same vector inverted, and a
        // Patterson map is centrosymmetric.
        for (int k = j + 1; k <= nh; ++k) {
            const Vec3 xk{atoms[k - 1][0], atoms[k - 1][1], atoms[k - 1][2]};
            for (const Vec3& im : kept) add_vector(mv, sub(xk, im));
        }
    }
    // Needed when the table filled up: the continue above skips the reduction, so the last batch
    // of cross vectors is still unreduced here.
    reduce_vectors(in, mv, reduced);
    const int nlatt = std::max(1, crys.a.nlatt());
    // The count is taken before copies are appended, so that the loop translates the original
    // positions and not the copies as well.
    const std::size_t ncell = mv.pos.size();
    for (int l = 2; l <= nlatt; ++l) {
        const Vec3 lat = crys.a.lattice_vector(l);
        for (std::size_t k = 0; k < ncell; ++k) {
            const Vec3 copy = add(mv.pos[k], lat);
            bool there = false;
            for (const Vec3& y : mv.pos) there = there || korx::iselfd(crys, copy, y, MODEL_MATCH) == 1;
            if (!there && static_cast<int>(mv.pos.size()) < MAX_CELL_POSITIONS) {
                mv.pos.push_back(copy);
                mv.atom.push_back(mv.atom[k]);
            }
        }
    }
    return mv;
}

// The heights do not depend on the atom types, so one reading per model serves every assignment.
void observed_heights(const DiscrimInput& in, ModelVectors& mv) {
    for (Rec5& v : mv.vecs) v[4] = in.map->grdout({v[0], v[1], v[2]}) - in.zero_level;
}

double intwgt(const ModelVectors& mv, std::span<const double> zat) {
    double sum = 0.0;
    for (int a : mv.atom) sum += zat[a - 1];
    return sum * sum;
}

// Word 3 is the step in r**2 and the tabulated values begin at word 4. With a step of 0.01, r2 =
// 0.025 gives u = 2.5, so the result lies midway between words 6 and 7. At or past the last word
// its value is returned, which keeps w + 1 inside the table.
double profile_weight(const Profix& profix, double r2) {
    const double step = profix[3] > 0.0 ? profix[3] : 0.01;
    const double u = r2 / step;
    const int k = static_cast<int>(u);
    const int w = 4 + k;
    if (w >= PROFIX_WORDS) return profix[PROFIX_WORDS];
    const double f = u - k;
    return profix[w] + f * (profix[w + 1] - profix[w]);
}

namespace {

// The cell positions sorted into boxes at least `reach` wide along each axis, so that
// the positions near a point lie in its box and the boxes around it.
class PositionBoxes {
public:
    PositionBoxes(std::span<const Vec3> pos, const Vec3& reach) {
        for (int a = 0; a < 3; ++a) {
            // Rounding the count down keeps a box at least as wide as the reach: a reach of 0.07
            // gives 14 boxes of about 0.0714. A reach of zero puts everything along that axis into
            // one box.
            n_[a] = reach[a] > 0.0 ? static_cast<int>(std::clamp(1.0 / reach[a], 1.0, double{MAX_BOXES})) : 1;
        }
        boxes_.resize(static_cast<std::size_t>(n_[0] * n_[1] * n_[2]));
        for (std::size_t k = 0; k < pos.size(); ++k) boxes_[index(cell_of(pos[k]))].push_back(static_cast<int>(k));
    }
    // Calls f(j) for every position in the boxes around point t (each box once).
    template <typename F>
    void around(const Vec3& t, F&& f) const {
        const std::array<int, 3> c = cell_of(t);
        std::array<std::vector<int>, 3> span;
        for (int a = 0; a < 3; ++a) {
            // With three boxes or fewer, all are taken. Stepping to both neighbours would wrap
            // round to the same box when there are one or two, and f would get a position twice.
            if (n_[a] <= 3) {
                for (int m = 0; m < n_[a]; ++m) span[a].push_back(m);
            } else {
                // Adding n_ before the remainder keeps it from going negative: with 14 boxes, box
                // 0 has the neighbours 13 and 1.
                for (int d = -1; d <= 1; ++d) span[a].push_back((c[a] + d + n_[a]) % n_[a]);
            }
        }
        for (int z : span[2]) {
            for (int y : span[1]) {
                for (int x : span[0]) {
                    for (int j : boxes_[index({x, y, z})]) f(j);
                }
            }
        }
    }

private:
    static constexpr int MAX_BOXES = 50;
    std::array<int, 3> cell_of(const Vec3& x) const {
        std::array<int, 3> c{};
        for (int a = 0; a < 3; ++a) {
            const double u = x[a] - std::floor(x[a]);
            // A tiny negative coordinate can round to u = 1.0 after the floor is taken off; the
            // limit keeps it in the last box.
            c[a] = std::min(n_[a] - 1, static_cast<int>(u * n_[a]));
        }
        return c;
    }
    std::size_t index(const std::array<int, 3>& c) const {
        return static_cast<std::size_t>((c[2] * n_[1] + c[1]) * n_[0] + c[0]);
    }
    std::array<int, 3> n_{};
    std::vector<std::vector<int>> boxes_;
};

}  // namespace

std::vector<Overlap> ovlwgt(const DiscrimInput& in, const ModelVectors& mv, bool& capped, int room) {
    std::vector<Overlap> ov;
    capped = false;
    const double r2lim = (*in.profix)[2];
    const double rlim = std::sqrt(std::max(r2lim, 0.0));
    const int npos = static_cast<int>(mv.pos.size());
    const korx::Mat3 g = in.crys->a.matrix(korx::crysa::RRMAT);
    // Turns the distance limit into the largest fractional difference along each axis. It sizes
    // the boxes and also rejects pairs cheaply before the matrix product.
    const Vec3 lim{rlim * in.crys->a.rcell(1), rlim * in.crys->a.rcell(2), rlim * in.crys->a.rcell(3)};
    const PositionBoxes boxes(mv.pos, lim);
    std::vector<int> near;
    // Vector by vector, so that a full table leaves every vector either with all its
    // entries or with none (and so without an expected weight), never half weighted.
    for (std::size_t v = 0; v < mv.vecs.size(); ++v) {
        const Vec3 vec{mv.vecs[v][0], mv.vecs[v][1], mv.vecs[v][2]};
        const std::size_t first = ov.size();
        for (int i = 0; i < npos; ++i) {
            // pos(i) - pos(j) near the vector: pos(j) near pos(i) - vector.
            near.clear();
            boxes.around(sub(mv.pos[i], vec), [&](int j) {
                if (j != i) near.push_back(j);
            });
            // Boxes deliver positions in box order; sorting makes the order of the entries
            // independent of how the cell was divided.
            std::sort(near.begin(), near.end());
            for (const int j : near) {
                Vec3 r{};
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                    r[k] = vec[k] - (mv.pos[i][k] - mv.pos[j][k]);
                    // Whole cells are taken off, leaving the shortest difference along each axis,
                    // between -0.5 and 0.5.
                    r[k] -= std::round(r[k]);
                    inside = std::abs(r[k]) <= lim[k];
                }
                if (!inside) continue;
                const double r2 = korx::vmatv1(r, g, r);
                if (r2 >= r2lim) continue;
                if (static_cast<int>(ov.size()) >= room) {
                    capped = true;
                    // Drops what the current vector has entered so far. If its entries began at 95
                    // and room is 100, the sixth one finds the table full and the size goes back
                    // to 95.
                    ov.resize(first);
                    return ov;
                }
                ov.push_back({static_cast<int>(v), mv.atom[i], mv.atom[j], profile_weight(*in.profix, r2)});
            }
        }
    }
    return ov;
}

// Each entry adds Z(i) * w * Z(j) to its vector: two entries with w = 1.0 and 0.5 between atoms of
// Z = 35 give 1225 + 612.5 = 1837.5. Since w is independent of the types, a new assignment needs
// just this sum again.
void ovlwbt(ModelVectors& mv, std::span<const Overlap> ov, std::span<const double> zat) {
    for (Rec5& v : mv.vecs) v[3] = 0.0;
    mv.entries.assign(mv.vecs.size(), 0);
    for (const Overlap& o : ov) {
        mv.vecs[o.vec][3] += zat[o.atom_i - 1] * o.w * zat[o.atom_j - 1];
        ++mv.entries[o.vec];
    }
}

RatioStats isfp(std::span<const Rec5> vecs, std::span<const int> entries) {
    RatioStats out;
    std::vector<double> ratio;
    ratio.reserve(vecs.size());
    for (std::size_t k = 0; k < vecs.size(); ++k) {
        const Rec5& v = vecs[k];
        if (k < entries.size() && entries[k] == 0) {
            ++out.unweighted;
            continue;
        }
        // A vector with next to no observed height gets ratio 0 and so pulls the mean of the
        // smallest ratios down, as a vector the map does not show.
        ratio.push_back(v[4] > 0.1 && v[3] > 0.0 ? v[4] / v[3] : 0.0);
    }
    const int nvec = static_cast<int>(ratio.size());
    // Leaves both ratios at 0, which comval turns into -2. It also guarantees a valid range for
    // the clamp below.
    if (nvec == 0) return out;
    std::sort(ratio.begin(), ratio.end());
    // A quarter of the ratios, at least 1 and at most 20: 3 vectors use 1, 30 use 7 and 200 use
    // 20.
    const int msum = std::clamp(static_cast<int>(0.25 * nvec), 1, std::min(nvec, 20));
    double sum = 0.0;
    for (int k = 0; k < msum; ++k) sum += ratio[k];
    out.aminm = sum / msum;
    out.amim1 = ratio[0];
    return out;
}

// Backtracks without recursion; room holds what the types chosen so far leave of the pool. With
// need {4, 4} and pool {4, 8} f receives (1, 2), (2, 1) and (2, 2), since type 1 has atoms for one
// site. Without sites f is not called.
void combis(std::span<const int> need, std::span<const int> pool, int nht,
            const std::function<void(std::span<const int>)>& f) {
    const int nh = static_cast<int>(need.size());
    if (nh == 0) return;
    std::vector<int> room(pool.begin(), pool.end());  // room[t - 1]
    std::vector<int> type(nh, 0);
    int site = 0;
    while (site >= 0) {
        // Release the site's present type and try the next lighter one with room.
        if (type[site] > 0) room[type[site] - 1] += need[site];
        int t = type[site] + 1;
        while (t <= nht && room[t - 1] < need[site]) ++t;
        if (t > nht) {
            type[site] = 0;
            --site;
            continue;
        }
        type[site] = t;
        room[t - 1] -= need[site];
        if (site == nh - 1) {
            // The site stays the same after the call, so the next turn releases this type and
            // tries the following one.
            f(type);
        } else {
            ++site;
            type[site] = 0;
        }
    }
}

// Above 1.3 a ratio gains a tenth of its excess: aminm = 1.5 counts as 1.32, so with suminw = 1000
// and conthl = 0.2 the merit is 1320 + 100 = 1420. The negated test also sends a NaN to -2.
double comval(double aminm, double suminw, double conthl) {
    if (!(aminm > AMINM_LOWEST)) return -2.0;
    const double am1 = std::min(aminm, 1.3);
    const double am2 = aminm > 1.3 ? (aminm - 1.3) * 0.1 : 0.0;
    return (am1 + am2) * suminw + 0.5 * suminw * conthl;
}

Merit atifco(const DiscrimInput& in, std::vector<ModelAtom>& atoms,
             const std::function<double(const ModelVectors&, std::span<const ModelAtom>)>& conthl_of) {
    Merit m;
    ModelVectors mv = veccap(in, atoms);
    observed_heights(in, mv);
    m.vectors_capped = mv.vectors_capped;
    // Called once, before any types are chosen; in atoms coming from discrx the atomic numbers are
    // still 0 at this point.
    m.conthl = conthl_of ? conthl_of(mv, atoms) : 0.0;
    const int nh = static_cast<int>(atoms.size());
    const int imult = in.crys->a.imult();
    const int nlatt = std::max(1, in.crys->a.nlatt());
    std::vector<int> need(nh);
    // Atoms per cell the site takes from its type: occupancy factor 0.5 with imult 8 needs 4.
    for (int n = 0; n < nh; ++n) need[n] = static_cast<int>(std::lround(imult * atoms[n][3]));
    std::vector<int> pool(in.nht);
    for (int t = 1; t <= in.nht; ++t) pool[t - 1] = in.cell_count[t];
    std::vector<Overlap> ov;
    bool have_overlaps = false;
    std::vector<double> zat(nh);
    std::vector<int> best_types;
    combis(need, pool, in.nht, [&](std::span<const int> types) {
        if (in.nht > 1) {
            for (int t = 1; t < in.nht; ++t) {
                const int carried = static_cast<int>(std::count(types.begin(), types.end(), t));
                // The minimum counts sites, not atoms, and is not tested for the last type. The
                // return skips this assignment alone; combis goes on with the next.
                if (carried < in.lconst[t]) return;
            }
        }
        for (int n = 0; n < nh; ++n) zat[n] = in.z[types[n]];
        const double suminw = intwgt(mv, zat);
        // Quick rejection before the overlap work: with a best value of 20000, suminw = 10000
        // reaches 19000 and is skipped. As val1x starts at -1, the first assignment to get here
        // passes.
        if (suminw * RATIO_CAP < m.val1x) return;
        double value = 0.0;
        double aminm = 1.0;
        double amim1 = 0.0;
        if (!mv.vecs.empty()) {
            // Built when the first assignment needs it and then reused, because positions and
            // vectors do not change with the types.
            if (!have_overlaps) {
                ov = ovlwgt(in, mv, m.overlaps_capped, in.overlap_room);
                have_overlaps = true;
            }
            ovlwbt(mv, ov, zat);
            const RatioStats r = isfp(mv.vecs, mv.entries);
            m.unweighted = r.unweighted;
            // With lattice copies among the positions, a pair meets the same vector nlatt times
            // and the expected weight grows by that factor; multiplying by nlatt makes up for it.
            aminm = std::min(r.aminm / in.per_z2 * nlatt, RATIO_CAP);
            amim1 = std::min(r.amim1 / in.per_z2 * nlatt, RATIO_CAP);
            value = comval(aminm, suminw, m.conthl);
        } else {
            // Without vectors there is nothing to compare, and the ratio counts as 1.
            value = suminw + 0.5 * suminw * m.conthl;
        }
        // On a tie the earlier assignment stays. A value of -2 does not beat the starting -1, so a
        // model whose assignments all fail keeps its atoms unchanged and is dropped by discrx.
        if (value > m.val1x) {
            m.val1x = value;
            m.sumiw = suminw;
            m.aminm = aminm;
            m.amim1 = amim1;
            best_types.assign(types.begin(), types.end());
        }
    });
    for (int n = 0; n < nh && !best_types.empty(); ++n) atoms[n][4] = in.z[best_types[n]];
    return m;
}

int discrx(korx::Context& ctx, const DiscrimInput& in, const RankedList& images, RankedList& sets,
           const std::function<double(const ModelVectors&, std::span<const ModelAtom>)>& conthl_of) {
    int accepted = 0;
    bool vectors_capped = false;
    int capped_models = 0;
    long unweighted = 0;
    for (int k = 1; k <= images.size(); ++k) {
        const auto img = images.ranked(k);
        const int nh = std::clamp(static_cast<int>(std::lround(img[im::NAT - 1])), 0, as::MAX_ATOMS);
        std::vector<ModelAtom> atoms(nh);
        for (int i = 0; i < nh; ++i) atoms[i] = {img[4 * i], img[4 * i + 1], img[4 * i + 2], img[4 * i + 3], 0.0};
        const long cpu_before = ctx.platform().cpu_milliseconds();
        const Merit m = atifco(in, atoms, conthl_of);
        vectors_capped = vectors_capped || m.vectors_capped;
        if (m.overlaps_capped) {
            // A full table is a model of many positions and vectors, and its judgement
            // can take minutes: the time goes on the listing with the model.
            const long cpu_used = ctx.platform().cpu_milliseconds() - cpu_before;
            korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Overlap table full in model',I4,': judged in',F9.2,' s CPU')",
                            {long{k}, static_cast<double>(cpu_used) / 1000.0});
            ++capped_models;
            unweighted += m.unweighted;
        }
        // Also drops models without an accepted assignment, whose val1x is still -1. The counts of
        // full tables above include such models.
        if (m.val1x < 0.1) continue;
        SetRecord rec{};
        for (int i = 1; i <= nh; ++i) {
            for (int w = 1; w <= 5; ++w) rec[as::atom(i, w) - 1] = atoms[i - 1][w - 1];
        }
        rec[as::NAT - 1] = nh;
        rec[as::OCCSUM - 1] = img[im::OCCSUM - 1];
        rec[as::VALSUM - 1] = img[im::VALSUM - 1];
        rec[as::SOURCE - 1] = img[im::SOURCE - 1];
        rec[as::FOM - 1] = m.val1x;
        // A model with the full number of atoms goes without these four words; its figure of merit
        // is stored in either case.
        if (nh < as::MAX_ATOMS) {
            rec[as::MIN1 - 1] = m.amim1;
            rec[as::MINX - 1] = m.conthl;
            rec[as::MINAV - 1] = m.aminm;
            rec[as::ZSUM2 - 1] = m.sumiw;
        }
        ++accepted;
        sets.add(rec);
    }
    sets.sort();
    if (vectors_capped) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Model vectors limited to',I5,': the rest is not compared')",
                        {long{MAX_MODEL_VECTORS}});
    }
    if (capped_models > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "(' Overlap table full (',I7,' entries) in',I3,' models:',I6,"
                        "' vectors without an entry left out of the ratios')",
                        {long{in.overlap_room}, long{capped_models}, unweighted});
    }
    return accepted;
}

}  // namespace blorm
