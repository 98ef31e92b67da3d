// The Patterson peak list: reduced vectors, their lengths, the listings and, for the
// vector-search program, the peaks as an atom file.
#include "four/patterson_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fft/fftda.hpp"
#include "fft/sections.hpp"
#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

// Prints the peaks of a Patterson map as interatomic vectors and ends the program. quobp drives
// the work: it has headers write the headings, then walks the stored peaks in order and prints the
// reduced vector beside its shortest length. For one map type the same vectors also go to ATOMS,
// whose heading must be written before the peak lines. quobd stands apart and only prints a
// warning on both listings.
constexpr int ATOMS_UNIT = 1;
constexpr int LIS1_PEAKS = 10;
constexpr double LOWEST_HEIGHT = 0.5;

double reduce(double v) {
    if (std::abs(v) > 0.5) v -= std::copysign(1.0, v);
    return v;
}

void headers(korx::Context& ctx, bool to_atoms) {
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    if (to_atoms) {
        for (int slot : {lis1, lis2}) korx::write_line(ctx, slot, " Patterson peak coordinates written to file ATOMS");
    }
    korx::write_fmt(ctx, lis1,
                    "(' List of ten highest Patterson peaks and their vector',' length',/,'    Peak  height ',4X,'x',"
                    "7X,'y',7X,'z    length',/)");
    korx::write_fmt(ctx, lis2,
                    "(' List of Patterson peaks and their vector length',/,'    Peak  height ',4X,'x',7X,'y',7X,'z    "
                    "length',/)");
    if (to_atoms) {
        ctx.systa.real(korx::NUM + korx::MAXITEMS - 1) = 0.0;  // no scale in the header
        korx::set_message(ctx, "Patterson peaks (not atoms !)");
        korx::atomwa(ctx, ATOMS_UNIT);
    }
}

}  // namespace

korx::Vec3 reduced_vector(const korx::Vec3& x) {
    // Components come from the map cell 0..1 or are already within one cell of it.
    return {reduce(x[0]), reduce(x[1]), reduce(x[2])};
}

double vector_length(const korx::Crystal& crys, const korx::Vec3& x) {
    double best = std::numeric_limits<double>::max();
    for (int l = crys.a.nlatt(); l >= 1; --l) {
        const korx::Vec3 t = crys.a.lattice_vector(l);
        // A centring vector can bring the peak closer to the origin: with t = (0.5, 0.5, 0) the
        // peak (0.6, 0.5, 0) becomes (0.1, 0, 0), against (-0.4, 0.5, 0) without it.
        const korx::Vec3 v = reduced_vector({x[0] - t[0], x[1] - t[1], x[2] - t[2]});
        // The clamp at zero keeps a rounding error in the squared length from reaching the square
        // root as a negative number.
        best = std::min(best, std::sqrt(std::max(0.0, fft::quad2(crys, v, v))));
    }
    return best;
}

void quobp(korx::Context& ctx, Vero& vero) {
    const bool to_atoms = ctx.systa(fft::IMAP) == fft::MAP_PATTERSON_BLORM;
    headers(ctx, to_atoms);
    Searda& s = vero.searda;
    const int n = std::min({s(searda::PEAKS), s(searda::NFIND), static_cast<int>(vero.peaks.size())});
    s(searda::NATOM) = std::min(s(searda::PEAKS), s(searda::NFIND));
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    for (int i = 1; i <= n; ++i) {
        const fft::PeakRecord& p = vero.peaks[i - 1];
        // The first peak at or below the limit ends the list, so the peaks must come in falling
        // order of height.
        if (p[3] <= LOWEST_HEIGHT) break;
        const korx::Vec3 v = reduced_vector({p[0], p[1], p[2]});
        // The length is the minimum over the lattice vectors, so for a centred cell it can be
        // shorter than the printed vector v itself.
        const double length = vector_length(vero.crys, {p[0], p[1], p[2]});
        const std::vector<korx::fmt::Value> items{long{i}, p[3], v[0], v[1], v[2], length};
        if (i <= LIS1_PEAKS) korx::write_fmt(ctx, lis1, "(I8,F8.0,3F8.4,F8.2)", items);
        korx::write_fmt(ctx, lis2, "(I8,F8.0,3F8.4,F8.2)", items);
        if (to_atoms) {
            korx::write_fmt(ctx, ATOMS_UNIT, "('ATOM   Q',I3,2X,3F8.5,' Peakheight ',F8.0)",
                            {long{i}, v[0], v[1], v[2], p[3]});
        }
    }
    if (to_atoms) {
        korx::write_fmt(ctx, ATOMS_UNIT, "('END')");
        // ATOMS must be complete and closed here, because keprox does not return.
        korx::filclo(ctx, ATOMS_UNIT, korx::CloseKey::Keep);
    }
    korx::keprox(ctx);
}

void quobd(korx::Context& ctx) {
    for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_line(ctx, slot, "");
        korx::write_line(ctx, slot, " WARNING !!, INPUT ATOMS ARE NOT AVERAGED WITH");
        korx::write_line(ctx, slot, " PEAK POSITIONS:  LOOK AT YOUR HEAVY ATOM SHIFTS");
        korx::write_line(ctx, slot, " ESPECIALLY WITH VERY STRONG \"RESIDUAL\" PEAKS...");
        korx::write_line(ctx, slot, "");
    }
}

}  // namespace four
