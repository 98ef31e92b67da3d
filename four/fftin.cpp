// Set-up of the synthesis: control data, the BINFFT header, symmetry adapted to the map
// type, the half-map flag and the grid.
#include <algorithm>
#include <cmath>
#include <string>

#include "fft/coefficients.hpp"
#include "four/vero.hpp"
#include "korx/binary.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

namespace w = korx::crysa;
namespace fw = fft::fftda;

// The position of a word in this list, counted from 1, is the item number that the Keyword
// enumerators name, so a new keyword must go into both lists at the same place. VERO and DUMMY$
// have no case in apply_card and are passed over there.
constexpr std::array<std::string_view, 16> KEYWORDS{"VERO",   "PRIMAP", "GRID", "MAXXYZ", "MINXYZ", "MAXHKL",
                                                    "GRIDMO", "PEAKS",  "PROJEC", "DOUT", "DMIN",  "DMAX",
                                                    "AMIN",   "AMAX",   "DUMMY$", "NORECY"};
enum Keyword {
    K_VERO = 1, K_PRIMAP, K_GRID, K_MAXXYZ, K_MINXYZ, K_MAXHKL, K_GRIDMO, K_PEAKS, K_PROJEC,
    K_DOUT, K_DMIN, K_DMAX, K_AMIN, K_AMAX, K_DUMMY, K_NORECY
};

// Floor of the automatic spacing: grid_spacing starts from it and can only raise it.
constexpr float START_SPACING = 0.25F;
constexpr double PATTERSON_VOLUME = 4000.0;

int nint(double v) { return static_cast<int>(std::lround(v)); }

constexpr int BINFFT_HEADER_WORDS = 31;  // the header values VERO takes (up to the scale)
constexpr int KFOUR_MAX = 99;            // 10 x option + sub-option

// Divides out the factors 2, 3 and 5 and accepts n when nothing else remains: 90 goes to 45, 15, 5
// and 1 and passes, 14 stops at 7 and fails. n must not be 0, which would divide for ever;
// choose_grid tests v < 2 first for that reason.
bool smooth(int n) {
    for (int p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// Runs before the control cards are read, since it would overwrite what they set. The 999 for
// MAXHKL lies above the real limits, so that without a card the minimum taken in set_index_limits
// falls on the limits of the header.
void defaults(Vero& vero, GridChoice& grid) {
    grid = GridChoice{};
    for (int i = 0; i < 3; ++i) {
        vero.fftda.real(fw::MINXYZ + i) = 0.0;
        vero.fftda.real(fw::MAXXYZ + i) = 1.0;
        vero.fftda(fw::MAXHKL + i) = 999;
    }
    for (int word : {searda::DMAX, searda::DOUT, searda::DMIN, searda::AMIN, searda::AMAX}) {
        vero.searda.real(word) = -1.0;
    }
    vero.searda.real(searda::R2X) = 999.0;
}

// Stores the numbers of the card just parsed, so it must run before the next rdcond call replaces
// them. A repeated card overrides the earlier one.
void apply_card(korx::Context& ctx, Vero& vero, GridChoice& grid, int item) {
    const auto num = [&](int i) { return ctx.systa.num(i); };
    switch (item) {
    case K_PRIMAP: ctx.systa(korx::KPRMAP) = 1; break;
    case K_GRID:
        grid.spacing = static_cast<float>(num(1));
        // Turns off grid_spacing in fftin; choose_grid may still widen the spacing given here.
        grid.automatic = false;
        break;
    case K_MAXXYZ:
        for (int i = 0; i < 3; ++i) vero.fftda.real(fw::MAXXYZ + i) = std::min(num(i + 1), 1.0);
        break;
    case K_MINXYZ:
        for (int i = 0; i < 3; ++i) vero.fftda.real(fw::MINXYZ + i) = std::max(num(i + 1), 0.0);
        break;
    case K_MAXHKL:
        for (int i = 0; i < 3; ++i) vero.fftda(fw::MAXHKL + i) = nint(num(i + 1));
        break;
    case K_GRIDMO:
        for (int i = 0; i < 3; ++i) {
            // A number below 1 leaves the modulus of that axis as it was, so one axis can be set
            // without the others.
            if (num(i + 1) >= 1.0) grid.modulus[static_cast<std::size_t>(i)] = nint(num(i + 1));
        }
        // Leaves 1, 2, 3, 4 and 6. A modulus such as 7 would keep choose_grid searching without
        // end, because no multiple of 7 is made of the factors 2, 3 and 5 alone.
        for (int m : grid.modulus) {
            if (m < 1 || m == 5 || m > 6) korx::kerror(ctx, "BAD GRIDMO CARD", 6, "FFTIN");
        }
        break;
    // The cast cuts the fraction off, where MAXHKL and GRIDMO round: 2.7 gives 2 here and 3 there.
    case K_PEAKS: vero.searda(searda::PEAKS) = static_cast<int>(num(1)); break;
    case K_PROJEC: vero.searda(searda::PROJEC) = static_cast<int>(num(1)); break;
    case K_DOUT: vero.searda.real(searda::DOUT) = num(1); break;
    case K_DMIN: vero.searda.real(searda::DMIN) = num(1); break;
    case K_DMAX: vero.searda.real(searda::DMAX) = num(1); break;
    case K_AMIN: vero.searda.real(searda::AMIN) = num(1); break;
    case K_AMAX: vero.searda.real(searda::AMAX) = num(1); break;
    case K_NORECY: ctx.systa(korx::NORECY) = 1; break;
    default: break;
    }
}

// NRECY packs the cycle in its tens and the stage in its units, so 23 means cycle 2, stage 3.
// Without the section or its NRECY word it stays 0, which gives cycle 0 and stage 0.
void read_control_data(korx::Context& ctx, Vero& vero, GridChoice& grid) {
    int nrecy = 0;
    int item = korx::rdcond(ctx, korx::slot(korx::Slot::Conda), KEYWORDS);
    if (item == korx::ITEM_SECTION_FOUND) {
        // The section line itself carries NRECY, so its items are taken before the loop parses
        // further cards into the same arrays.
        if (korx::rtrim(ctx.systb.lit(3)) == "NRECY") {
            nrecy = nint(ctx.systa.num(1));
        }
        while ((item = korx::rdcond(ctx, korx::slot(korx::Slot::Conda), KEYWORDS)) > 0) {
            apply_card(ctx, vero, grid, item);
        }
    }
    korx::filclo(ctx, korx::slot(korx::Slot::Conda), korx::CloseKey::Keep);
    ctx.systa(fft::NRECY) = nrecy;
    vero.searda(searda::NRECY) = nrecy;
    vero.searda(searda::CYCLE) = nrecy / 10;
    vero.searda(searda::STAGE) = nrecy % 10;
}

// The header of BINFFT: map type, option, R2 and scale; BINFFT stays open after it.
std::array<int, 3> read_binfft_header(korx::Context& ctx, Vero& vero) {
    // Takes the values by word number from the header, after making sure that the header is long
    // enough to hold the last of them.
    korx::BinaryFile file;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, fft::UNIT_BINFFT, "BINFFT", item, file);
    // After biniff the position is the negated length of the header: -28 means 28 words, too few
    // for the scale in word 31.
    if (-file.ipos < BINFFT_HEADER_WORDS) {
        korx::kerror(ctx,
                     "Damaged file BINFFT: header of " + std::to_string(-file.ipos) + " words, " +
                         std::to_string(BINFFT_HEADER_WORDS) + " needed",
                     0, "FFTIN");
    }
    vero.searda.real(searda::PSQ) = file.h(27);
    // The range is checked before the value is stored because adapt_symmetry and, later, the
    // interpretation branch on IMAP.
    ctx.systa(fft::IMAP) =
        korx::checked_value(ctx, "BINFFT", "map type IMAP (header word 28)", file.h(28), fft::MAP_FOURIER_P1,
                            fft::MAP_PATTERSON_BLORM, "FFTIN");
    ctx.systa(fft::KFOUR) =
        korx::checked_value(ctx, "BINFFT", "option KFOUR (header word 29)", file.h(29), 0, KFOUR_MAX, "FFTIN");
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Option IMAP = ', I2)", {long{ctx.systa(fft::IMAP)}});
    }
    // Replaces the 999 from defaults whatever the header holds; late_stage later compares this
    // word with 0.2.
    vero.searda.real(searda::R2X) = file.h(30);
    if (file.h(30) > 0.001) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(48X, ' input atoms: R2 =', F6.3)", {double{file.h(30)}});
    }
    vero.searda.real(searda::SCALE) = file.h(31);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(48X, ' BINFFT SCALE= ', F9.5)", {double{file.h(31)}});
    auto limit = [&](int word) {
        return korx::checked_value(ctx, "BINFFT", "index limit (header word " + std::to_string(word) + ")",
                                   file.h(word), 0, korx::HKL_LIMIT, "FFTIN");
    };
    std::array<int, 3> limits{limit(22), limit(23), limit(24)};
    // The h limit alone decides: when word 22 is 0, all three limits come from words 7 to 9, even
    // if words 23 and 24 are set.
    if (limits[0] == 0) {
        limits = {limit(7), limit(8), limit(9)};
    }
    return limits;
}

// Combines the MAXHKL card with the header limits. With a header limit of 12, a card value of 8
// gives 8 and the default 999 gives 12; a translation map takes the header limit regardless of the
// card. The lower bound of 1 matters because grid_spacing divides by these values.
void set_index_limits(Vero& vero, const std::array<int, 3>& limits, int imap) {
    for (int i = 0; i < 3; ++i) {
        int& m = vero.fftda(fw::MAXHKL + i);
        m = imap == fft::MAP_TRANSLATION ? limits[static_cast<std::size_t>(i)] : std::min(m, limits[static_cast<std::size_t>(i)]);
        m = std::max(m, 1);
    }
}

// Reduces the crystal block to its first operator without a centre, while the lattice type stays:
// IMULT then counts the lattice points only, and half_map still sees the centring. Setting NORECY
// rules out a further cycle after such a map.
void fourier_in_p1(korx::Context& ctx, korx::Crystal& crys) {
    korx::shout2(ctx, " Fourier in space group P1 for compound " + std::string(ctx.systb.get(korx::CCODE)));
    korx::shout2(ctx, crys.a.ilatt() != 1 ? "+" + std::string(47, ' ') + "in non-promitive setting" : "");
    crys.a(w::NSYMM) = 1;
    crys.a(w::IMULT) = crys.a.nlatt();
    crys.a(w::ICENT) = 1;
    crys.a(w::ILAUE) = 1;
    ctx.systa(korx::NORECY) = 1;
}

// A Patterson function is centrosymmetric and has no translation parts in its operators, so the
// centre is switched on, the multiplicity doubled and the translations of every operator slot
// cleared. The return value is the half-map flag, 0 for the full map.
int sharpened_patterson(korx::Context& ctx, korx::Crystal& crys, int imap) {
    crys.a(w::ICENT) = 2;
    crys.a(w::IMULT) = 2 * crys.a.nsymm() * crys.a.nlatt();
    for (int k = 1; k <= korx::MAXSYM; ++k) {
        for (int i = 1; i <= 3; ++i) {
            crys.a.real(w::symtra(i, k)) = 0.0;
        }
    }
    korx::shout2(ctx, imap == fft::MAP_PATTERSON ? " VEZOR: sharpened Patterson for program ZARUVO"
                                                 : " Sharpened Patterson for program BLORM");
    const int laue = crys.a(w::ILAUE);
    // Laue code 2 counts as full only when IUNIQ is 3; with another IUNIQ it gives -1, as do codes
    // 3 and 5.
    const bool full = laue == 1 || laue == 4 || (laue >= 6 && laue <= 12) || (laue == 2 && crys.a(w::IUNIQ) == 3);
    return full ? 0 : -1;
}

// Adapts the crystal block to the map type; returns IHALF.
int adapt_symmetry(korx::Context& ctx, korx::Crystal& crys, int imap) {
    // Overwrites the symmetry in place, so whatever reads the crystal block afterwards sees the
    // symmetry of the map. For P1 the reduction has to come before half_map, which walks the
    // operators that are left.
    switch (imap) {
    case fft::MAP_FOURIER_P1:
        fourier_in_p1(ctx, crys);
        return half_map(crys, imap);
    case fft::MAP_PATTERSON:
    case fft::MAP_PATTERSON_BLORM:
        return sharpened_patterson(ctx, crys, imap);
    case fft::MAP_FOURIER:
    case fft::MAP_DIFFERENCE:
        // A centre takes section y to -y, which is the case -1 of half_map, so no operator needs
        // to be searched.
        return crys.a.icent() == 2 ? -1 : half_map(crys, imap);
    case fft::MAP_TRANSLATION:
        korx::kerror(ctx, " IMAP=5 not aacepted!", 215, "FFTIN");
    default:
        korx::kerner(ctx, -3, "FFTIN");
    }
}

void write_spacing(korx::Context& ctx, int slot, float s) {
    korx::write_fmt(ctx, slot, "(' The GRID spacing is approximately',F6.3,' Angstrom')", {double{s}});
}

// Every index used satisfies 2|h| + 2 <= N.
void check_indices(korx::Context& ctx, Vero& vero) {
    // Lowers the index limit of the first axis that fails and tests again until all three pass,
    // which takes at most three resets. With N = 40 the limit becomes 40 / 2 - 1 = 19, and 2 x 19
    // + 2 = 40 just fits; an odd 45 gives 21, needing 44.
    const int lis2 = korx::lis2_slot(ctx);
    for (;;) {
        korx::write_fmt(ctx, lis2, "(' Maximum indices allowed   h:',I4,'    k:',I4,'    l:',I4)",
                        {long{vero.fftda.maxhkl(1)}, long{vero.fftda.maxhkl(2)}, long{vero.fftda.maxhkl(3)}});
        korx::write_fmt(ctx, lis2, "(' Number of grid points    Nx:',I4,'   Ny:',I4,'   Nz:',I4)",
                        {long{vero.fftda.n(1)}, long{vero.fftda.n(2)}, long{vero.fftda.n(3)}});
        int axis = 1;
        while (axis <= 3 && vero.fftda.n(axis) >= 2 * vero.fftda.maxhkl(axis) + 2) {
            ++axis;
        }
        if (axis > 3) {
            return;
        }
        vero.fftda(fw::MAXHKL + axis - 1) = vero.fftda.n(axis) / 2 - 1;
        korx::write_fmt(ctx, lis2, "(' Reset MAXHKL:')");
    }
}

}  // namespace

// Returns how sections along y repeat: -1 when y and -y are equivalent, 1 when y and y + 1/2 are,
// 0 when no such relation is found. A mirror (x, -y, z) gives -1, a screw axis (-x, y + 1/2, -z)
// gives 1. A C centring, which adds 1/2 to x and y, gives 1 at once.
int half_map(const korx::Crystal& crys, int imap) {
    const int ilatt = crys.a.ilatt();
    if (ilatt != 1 && ilatt != 3) {
        return 1;  // A, C, I, F and R lattices
    }
    if (imap == fft::MAP_FOURIER_P1) {
        return 0;
    }
    int ihalf = 0;
    for (int k = 1; k <= crys.a.nsymm(); ++k) {
        // only an operator whose new y depends on y alone maps the sections onto each other
        if (crys.a.rot(2, 1, k) != 0 || crys.a.rot(2, 3, k) != 0) {
            continue;
        }
        // The translation is compared as stored, so 1.0 or -0.5 would match neither case. The loop
        // does not stop at a match: the last matching operator decides.
        const double t2 = crys.a.tra(2, k);
        if (crys.a.rot(2, 2, k) == -1 && std::abs(t2) < 0.01) {
            ihalf = -1;
        } else if (crys.a.rot(2, 2, k) == 1 && std::abs(t2 - 0.5) < 0.01) {
            ihalf = 1;
        }
    }
    return ihalf;
}

float grid_spacing(korx::Context& ctx, const korx::Crystal& crys, const std::array<int, 3>& maxhkl, int imap) {
    float s = START_SPACING;
    const double volume = crys.a.real(w::VOLUM);
    if ((imap == fft::MAP_PATTERSON || imap == fft::MAP_PATTERSON_BLORM) && volume > PATTERSON_VOLUME) {
        // A volume of 32000 is 8 times the threshold, so the spacing becomes 0.3 x 2 = 0.6.
        const auto r = static_cast<float>(0.3 * std::cbrt(volume / PATTERSON_VOLUME));
        if (r >= s) {
            s = r;
            write_spacing(ctx, korx::lis2_slot(ctx), s);
        }
    }
    // Finds the smallest cell edge per index, which is the finest detail along the axes, and takes
    // a quarter of it as the spacing the data would allow.
    float r = 1e30F;
    for (int i = 1; i <= 3; ++i) {
        r = std::min(r, static_cast<float>(crys.a.cell(i)) / static_cast<float>(maxhkl[static_cast<std::size_t>(i - 1)]));
    }
    r *= 0.25F;
    if (r >= s) {
        // The proposal is trimmed a little: 0.28 gives 0.26 and 0.40 gives 0.35. Both branches
        // give 0.26 at 0.31, so the spacing does not jump there.
        s = r < s + 0.06F ? s + 0.01F : r - 0.05F;
        write_spacing(ctx, korx::lis1_slot(ctx), s);
    }
    return s;
}

// Derives the grid from the spacing and starts over with a wider one for as long as a limit is
// broken. The spacing is common to the axes, so each retry recomputes all three.
std::array<int, 3> choose_grid(korx::Context& ctx, const korx::Crystal& crys, float spacing,
                               const std::array<int, 3>& modulus, int npmax) {
    const int lis2 = korx::lis2_slot(ctx);
    float s = spacing;
    for (;;) {
        std::array<int, 3> n{};
        for (std::size_t i = 0; i < 3; ++i) {
            const int m = modulus[i];
            // Rounds to the nearest count, goes up to a multiple of the modulus, then climbs by
            // the modulus to a smooth number. An edge of 10.3 at 0.25 with modulus 4 gives 41,
            // then 44, which contains 11, and ends at 48.
            int v = static_cast<int>(static_cast<float>(crys.a.cell(static_cast<int>(i) + 1)) / s + 0.5F);
            v = (v + m - 1) / m * m;
            while (v < 2 || !smooth(v)) {
                v += m;
            }
            n[i] = v;
        }
        write_spacing(ctx, lis2, s);
        if (n[0] > GRID_LIMIT_X) {
            korx::write_fmt(ctx, lis2, "(' NX GREATER THAN 250 (SEE SUBR. -OUTPUT-). RESET.',/)");
            // Aims at about 245 points along x, which leaves room for the rounding up: 300 points
            // at 0.25 give a spacing of 0.306.
            s = static_cast<float>(n[0]) * s / 245.0F;
            continue;
        }
        const int points = (n[0] + 2) * (n[2] + 2);
        if (points >= npmax) {
            // The points of an x-z section fall with the square of the spacing, hence the root.
            // The factor 1.02 still widens the grid when the points equal npmax exactly: 12100
            // points against 10000 turn 0.25 into 0.25 x 1.1 x 1.02 = 0.28.
            s = std::sqrt(static_cast<float>(points) / static_cast<float>(npmax)) * 1.02F * s;
            for (int slot : {korx::lis1_slot(ctx), lis2}) {
                korx::write_fmt(ctx, slot, "(' TOO MANY GRID POINTS FOR PEAK SEARCH. RESET.',/)");
            }
            continue;
        }
        return n;
    }
}

// The order matters: the cards come before the header so that set_index_limits can combine them,
// and the header gives the IMAP that names the map file. The crystal block must be read before
// adapt_symmetry changes it, and the index check needs the final grid.
void fftin(korx::Context& ctx, Vero& vero, int npmax) {
    GridChoice grid;
    defaults(vero, grid);
    read_control_data(ctx, vero, grid);
    const std::array<int, 3> limits = read_binfft_header(ctx, vero);
    const int imap = ctx.systa(fft::IMAP);
    korx::filinq(ctx, fft::UNIT_BINBIG, "BINBIG", korx::Form::Unformatted, korx::Access::Scratch);
    korx::filinq(ctx, fft::UNIT_MAP, imap == fft::MAP_TRANSLATION ? "FMAPT" : "FMAP", korx::Form::Unformatted,
                 korx::Access::Output);
    set_index_limits(vero, limits, imap);
    korx::rdcrys(ctx, korx::slot(korx::Slot::QzHelp), vero.crys);
    korx::filclo(ctx, korx::slot(korx::Slot::QzHelp), korx::CloseKey::Keep);
    const int ihalf = adapt_symmetry(ctx, vero.crys, imap);
    ctx.systa(fft::IHALF) = ihalf;

    const std::array<int, 3> maxhkl{vero.fftda.maxhkl(1), vero.fftda.maxhkl(2), vero.fftda.maxhkl(3)};
    const float s = grid.automatic ? grid_spacing(ctx, vero.crys, maxhkl, imap) : grid.spacing;
    if (ihalf != 0 && grid.modulus[2] == 1) {
        grid.modulus[1] = 2;
    }
    const std::array<int, 3> n = choose_grid(ctx, vero.crys, s, grid.modulus, npmax);
    for (int i = 0; i < 3; ++i) {
        vero.fftda(fw::NGRID + i) = n[static_cast<std::size_t>(i)];
    }
    check_indices(ctx, vero);
    if (ctx.systa(korx::PRINT) != 0 && ctx.systa(korx::KPRMAP) != 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' FOURIER MAP TO BE PRINTED FROM:',/,' X =  0.0  TO',F7.3,',  Y =  0.0  TO',F7.3,',  Z =  "
                        "0.0  TO',F7.3)",
                        {vero.fftda.maxxyz(1), vero.fftda.maxxyz(2), vero.fftda.maxxyz(3)});
    }
}

}  // namespace four
