// The multi-atom steps as the search loop calls them: each takes what it needs from
// the working state and runs the step of its own file.
#include "blorm/search_steps.hpp"

#include <algorithm>
#include <cmath>

#include "blorm/consistent_sets.hpp"
#include "blorm/cross_table.hpp"
#include "blorm/discrimination.hpp"
#include "blorm/heavy_light.hpp"
#include "blorm/image_seeking.hpp"
#include "blorm/p1_symmetry.hpp"
#include "blorm/search_work.hpp"
#include "blorm/type_labels.hpp"
#include "korx/context.hpp"

namespace blorm {

namespace {

// The work object is made on the first request, so a step can run first in any order and still
// find the counts, prefixes and minimum functions that later steps share.
SearchWork& work_of(Blorm& b) {
    if (!b.work) b.work = std::make_shared<SearchWork>();
    return *b.work;
}

// The minimum functions of the run, built at the first use after the map is loaded.
const MinimumFunctions& minimum_functions(Blorm& b) {
    SearchWork& w = work_of(b);
    // The read-out holds a pointer to the map store, so a different store address forces a rebuild
    // of both objects. Only the address is compared: a new grid or zero level in the same store
    // does not trigger one.
    if (!w.mf || !w.readout || w.readout->store() != &b.store) {
        // The read-out is replaced first because the minimum functions are constructed from it.
        w.readout = std::make_unique<StoreReadout>(b.store);
        const std::array<int, 3> grid{b.store.dekdat.grid(0), b.store.dekdat.grid(1), b.store.dekdat.grid(2)};
        w.mf = std::make_unique<MinimumFunctions>(b.crys, *w.readout, b.origins, grid, b.patdat.real(pd::ZERO));
    }
    return *w.mf;
}

TypeStage type_stage(const Blorm& b) {
    TypeStage st;
    st.nht = std::clamp(b.elema(el::LAST_TYPE), 1, MAX_TYPES);
    st.set_size = b.elema(el::NSOUGHT);
    // Types count from 1 but their words follow NSEARCH directly, so type 1 is at offset 0 and
    // type 3 at offset 2.
    for (int t = 1; t <= MAX_TYPES; ++t) {
        st.nptyp[t] = b.elema(el::NSEARCH + t - 1);
        st.self_limit[t] = b.patdat.real(pd::self(t));
        // Both (t, j) and (j, t) are filled, so a lookup need not order the two types first.
        for (int j = 1; j <= MAX_TYPES; ++j) st.cross_limit[t][j] = b.patdat.real(pd::cross(t, j));
    }
    return st;
}

// The result holds pointers into b and its work object, so it must not outlive either.
DiscrimInput discrim_input(Blorm& b) {
    DiscrimInput in;
    in.crys = &b.crys;
    in.origins = &b.origins;
    // Called for its side effect: it ensures a read-out for the present store exists before the
    // next line takes its address.
    minimum_functions(b);
    in.map = work_of(b).readout.get();
    in.zero_level = b.patdat.real(pd::ZERO);
    in.per_z2 = b.patdat.real(pd::PER_Z2);
    in.profix = &b.profix;
    in.nht = std::clamp(b.elema(el::LAST_TYPE), 1, MAX_TYPES);
    in.p1_mode = b.p1mode;
    const bool group_p1 = b.crys.a.nsymm() == 1 && b.crys.a.icent() == 1;
    for (int t = 1; t <= MAX_TYPES; ++t) {
        in.z[t] = b.z(t);
        in.cell_count[t] = b.elema(el::NCELL + t - 1);
        const int n = b.elema(el::NSEARCH + t - 1);
        // In P1 mode the sought count is halved, rounding up, unless the group is itself P1: 5
        // gives 3 and 4 gives 2. Otherwise n is kept.
        in.lconst[t] = (b.p1mode && !group_p1) ? (n + 1) / 2 : n;
    }
    return in;
}

// Atom i occupies words 5i to 5i+4, so xa must hold at least 5 * nh values. A negative nh gives an
// empty model.
std::vector<ModelAtom> model_atoms(const std::vector<double>& xa, int nh) {
    std::vector<ModelAtom> atoms(static_cast<std::size_t>(std::max(nh, 0)));
    for (int i = 0; i < nh; ++i) {
        for (int w = 0; w < 5; ++w) atoms[i][w] = xa[5 * i + w];
    }
    return atoms;
}

}  // namespace

void cros2p(korx::Context& ctx, Blorm& b, std::vector<Rec5>& p, double plim0, std::vector<int>& mulord, int& npos,
            int& maheav) {
    // This must precede the build_cross call, which dereferences the read-out created here.
    const MinimumFunctions& mf = minimum_functions(b);
    const CrossInput in{b.elema.real(el::HEAVY_ASU), b.patdat.real(pd::ZERO), b.p1mode};
    const CrossResult r = build_cross(ctx, p, plim0, in, mf, *work_of(b).readout, b.cross);
    mulord = r.mulord;
    npos = r.npos;
    maheav = r.maheav;
    work_of(b).counts.cross_pairs += r.pairs_evaluated;
}

void cros2s(korx::Context& ctx, Blorm& b, std::vector<Rec5>& p, const std::vector<int>& mulord, Ncosta& ncosta,
            RankedList& piset) {
    StageInput in;
    in.types = type_stage(b);
    in.nlead = b.elema(el::NLEAD);
    in.lead_type = b.elema(el::LEAD_TYPE);
    in.heavy = b.elema.real(el::HEAVY_ASU);
    in.plim = b.patdat.real(pd::PLIM);
    in.p1_mode = b.p1mode;
    SearchWork& w = work_of(b);
    // The prefixes live in the work object, not in this call, so they carry over from one stage to
    // the next.
    w.counts.combinations += consistent_sets(ctx, b.crys, p, mulord, b.cross, in, b.sets, w.prefixes, ncosta, piset);
}

void fixone(korx::Context& ctx, Blorm& b, const std::vector<Rec5>& p, int, RankedList& piset,
            const PairLimits& limits, RankedList& images) {
    const MinimumFunctions& mf = minimum_functions(b);
    // The argument list selects the overload that does the seeking. The limits go in by position,
    // so their order matters.
    const long nodes = fixone(ctx, b.crys, mf, p, piset, {limits.fixed_fixed, limits.fixed_new, limits.new_new},
                              b.p1mode, images);
    work_of(b).counts.image_nodes += nodes;
    work_of(b).counts.images += images.size();
}

int discrx(korx::Context& ctx, Blorm& b, const RankedList& images) {
    // Both weights are reset before any model is scored, so values left by a previous call do not
    // carry over.
    b.patdat.real(pd::WEIGHT1) = AMINM_LOWEST;
    b.patdat.real(pd::WEIGHT2) = RATIO_CAP;
    const DiscrimInput in = discrim_input(b);
    // The position limit is four per lattice point and at least 4; nlatt 2 gives 8.
    const int npmax = 4 * std::max(1, b.crys.a.nlatt());
    work_of(b).counts.models += images.size();
    return discrx(ctx, in, images, b.sets, [&](const ModelVectors& mv, std::span<const ModelAtom> atoms) {
        return heavy_light_value(ctx, b, mv, atoms, npmax);
    });
}

void discab(korx::Context& ctx, Blorm& b, int npmax) { discab_sets(ctx, b, npmax); }

double ocminf(korx::Context&, Blorm& b, const korx::Vec3& x, const std::vector<korx::Vec3>& xeq, int neq, int ngrp,
              int nskip, int kenant, double plim, std::vector<Rec5>& xout, int& nout) {
    const MinimumFunctions& mf = minimum_functions(b);
    // On entry nout selects the mode: 0 or less asks for the value alone, 1 for the best
    // placement, 3 for a list of up to three. On return it holds the number of placements stored,
    // so a caller must set it again before each call.
    const OcminfMode mode = nout <= 0 ? OcminfMode::value_only
                            : nout == 1 ? OcminfMode::best_placement
                                        : OcminfMode::placement_list;
    // The span covers neq * ngrp positions but never more than xeq holds: 4 and 3 ask for 12, and
    // a vector of 10 gives 10. A neq below 1 counts as 1, and a ngrp of 0 or less gives an empty
    // span.
    const std::size_t used = std::min(xeq.size(), static_cast<std::size_t>(std::max(neq, 1) * std::max(ngrp, 0)));
    const OcminfResult r = mf.ocminf(x, std::span<const Vec3>(xeq.data(), used), neq, nskip, kenant != 0, plim,
                                     mode, nout);
    xout.clear();
    for (const Placement& pl : r.placements) xout.push_back({pl.x[0], pl.x[1], pl.x[2], pl.value, double(pl.sign)});
    nout = static_cast<int>(xout.size());
    return r.best;
}

void selcpk(korx::Context&, Blorm& b, const std::vector<Rec5>& p, std::vector<int>& labels) {
    labels = selcpk(p, b.cross, type_stage(b));
}

// Input atoms are nw words apart and only their first three are read, so nw must be at least 3.
// Output always has four words per atom, x y z and occupancy, whatever nw is.
std::vector<double> sysrch(korx::Context&, Blorm& b, const std::vector<double>& atoms, int nw, int n) {
    std::vector<Vec3> xs;
    for (int i = 0; i < n; ++i) xs.push_back({atoms[nw * i], atoms[nw * i + 1], atoms[nw * i + 2]});
    std::vector<double> out;
    for (const IndependentAtom& a : sysrch(b.crys, xs)) out.insert(out.end(), {a.x[0], a.x[1], a.x[2], a.occ});
    return out;
}

// Scores a single model by the same heavy_light_value call that discrx uses as its callback, but
// without resetting the two weights first.
double vecchl(korx::Context& ctx, Blorm& b, const std::vector<double>& xa, int nh, int npmax) {
    const std::vector<ModelAtom> atoms = model_atoms(xa, nh);
    const DiscrimInput in = discrim_input(b);
    ModelVectors mv = veccap(in, atoms);
    // The heights belong to the vectors veccap has just made, so this step sits between building
    // them and scoring them.
    observed_heights(in, mv);
    return heavy_light_value(ctx, b, mv, atoms, npmax);
}

}  // namespace blorm
