// The steps of the search loop that find and rank multi-atom models: the cross table
// of the candidate positions, the consistent sets, image seeking (with the symmetry
// search of P1 solutions), the minimum functions, the atom-type labels, the
// discrimination of models and the heavy-light check. The search loop (search.cpp)
// calls cros2p, cros2s, fixone, discrx and discab; the others are the services those
// steps share.
#pragma once

#include <vector>

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

// Cross table: positions p (at most 150, rewritten in the ordinary mode), the lowest
// acceptable cross value plim0; fills b.cross, mulord, npos and maheav.
void cros2p(korx::Context& ctx, Blorm& b, std::vector<Rec5>& p, double plim0, std::vector<int>& mulord, int& npos,
            int& maheav);

// Consistent sets of one stage (set size ELEMA(56)) into piset (23-word records, at
// most 140); the atom sets of earlier stages are b.sets; ncosta(NH) becomes 2.
void cros2s(korx::Context& ctx, Blorm& b, std::vector<Rec5>& p, const std::vector<int>& mulord, Ncosta& ncosta,
            RankedList& piset);

// Pair limits of image seeking: two fixed leading atoms, a fixed and a new atom, two
// new atoms.
struct PairLimits {
    double fixed_fixed = 0.0;
    double fixed_new = 0.0;
    double new_new = 0.0;
};
// Image seeking for every consistent set (the symmetry search of P1 solutions in P1
// mode); image records (85 words, at most 30) into images.
void fixone(korx::Context& ctx, Blorm& b, const std::vector<Rec5>& p, int npos, RankedList& piset,
            const PairLimits& limits, RankedList& images);

// Discrimination: every image record becomes a candidate atom set in b.sets; returns
// the number accepted.
int discrx(korx::Context& ctx, Blorm& b, const RankedList& images);
// Final re-ranking of b.sets with the heavy-light check (npmax positions at most).
void discab(korx::Context& ctx, Blorm& b, int npmax);

// Minimum function over origin shifts, polar shifts and the enantiomorph: the best
// value; xout receives the best placement (nout 1) or up to nout placements.
double ocminf(korx::Context& ctx, Blorm& b, const korx::Vec3& x, const std::vector<korx::Vec3>& xeq, int neq,
              int ngrp, int nskip, int kenant, double plim, std::vector<Rec5>& xout, int& nout);

// Atom-type labels of the candidate positions (heaviest type each may still be).
void selcpk(korx::Context& ctx, Blorm& b, const std::vector<Rec5>& p, std::vector<int>& labels);

// Symmetry-independent atoms of a P1 set (nw words per atom, x y z first).
std::vector<double> sysrch(korx::Context& ctx, Blorm& b, const std::vector<double>& atoms, int nw, int n);

// Heavy-light check value of a model of nh atoms (5 words each).
double vecchl(korx::Context& ctx, Blorm& b, const std::vector<double>& xa, int nh, int npmax);

}  // namespace blorm
