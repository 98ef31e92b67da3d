// Services of the interpretation of a Fourier map that live in their own files: the
// expected peak heights (expeak), the matching of the input atoms with the peaks and
// the element assignment (quobfm, atn24x), the clusters and their pictures (clstrs,
// pictur), the bond and angle tables (quobb, geofob).
#pragma once

#include <functional>
#include <span>
#include <string>

#include "four/atom_output.hpp"
#include "four/expected_heights.hpp"
#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

struct Quobf;

// Modes of expeak used by the interpretation frame and the atom output.
inline constexpr int EXPEAK_RATIO = 0;       // IRES = 1000 x mean observed/expected ratio, or 0
inline constexpr int EXPEAK_STATISTICS = -1; // statistics print
inline constexpr int EXPEAK_B_SHIFT = 5;     // IRES = 100 x (new B - old B) of atom I

// Expected peak heights: result IRES of the mode for atom i (1-based) with count m.
using ExpeakCall = std::function<int(korx::Context&, Vero&, int, int, int)>;

// Matching of the input atoms with the peaks, satellites, rejections and renumbering,
// merging of earlier tentative atoms and the element assignment of the new peaks:
// fills the interpreted atom list, searda 12 and 15, ZSCAL and the counters of q.
// The expected-peak-height checks go to expeak, the one the frame uses, so that both
// share the tables of the run.
void quobfm(korx::Context& ctx, Vero& vero, Quobf& q, double& zscal, const ExpeakCall& expeak);

// NEWNAME = NAME when NAME is not among names; otherwise rebuilt unique from its
// element symbol and number.
std::string atn24x(const std::string& name, std::span<const std::string> names);

// Molecular clusters of the interpreted atoms (bonds into searda 8), listed on iunit;
// the cluster numbers and self-joins for the atom output.
ClusterInfo clstrs(korx::Context& ctx, Vero& vero, int iunit);

// Picture of cluster n.
void pictur(korx::Context& ctx, Vero& vero, int n);

// Bond and angle tables of the interpreted atoms.
void quobb(korx::Context& ctx, Vero& vero);

// Geometry evaluation; mode < 0 rejects atoms and sets SYSTA(68).
void geofob(korx::Context& ctx, Vero& vero, int mode, int i, double zscal);

// The services as the interpretation calls them; a test may put its own in their place.
struct Services {
    ExpeakCall expeak = expeak_service();  // its own tables for the run
    std::function<void(korx::Context&, Vero&, Quobf&, double&, const ExpeakCall&)> quobfm = four::quobfm;
    std::function<std::string(const std::string&, std::span<const std::string>)> atn24x = four::atn24x;
    std::function<ClusterInfo(korx::Context&, Vero&, int)> clstrs = four::clstrs;
    std::function<void(korx::Context&, Vero&, int)> pictur = four::pictur;
    std::function<void(korx::Context&, Vero&)> quobb = four::quobb;
    std::function<void(korx::Context&, Vero&, int, int, double)> geofob = four::geofob;
};

}  // namespace four
