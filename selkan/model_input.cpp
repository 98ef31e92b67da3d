// One positioned model of ATOMS: the translation search's figures in its header, and
// its atoms relative to their centroid.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "selkan/selkan.hpp"

namespace selkan {

namespace {

bool lit_is(const korx::Context& ctx, int i, std::string_view word) {
    // Literals count from 1; the guard lets callers ask for the word before the first one and get
    // false.
    return i >= 1 && korx::rtrim(ctx.systb.lit(i)) == word;
}

// The FOM= word of a header: "FOM=" alone, or with the figure run into it when it
// fills its five columns ("FOM=12345"); then the figure is read from the card.
enum class FomWord { None, Alone, Glued };
FomWord fom_word(const korx::Context& ctx, int i) {
    if (i < 1) return FomWord::None;
    const std::string_view w = korx::rtrim(ctx.systb.lit(i));
    if (w == "FOM=") return FomWord::Alone;
    // The cast is needed because isdigit is undefined for negative char values. A word such as
    // "FOM=A" counts as no figure at all.
    if (w.size() > 4 && w.substr(0, 4) == "FOM=" && std::isdigit(static_cast<unsigned char>(w[4]))) return FomWord::Glued;
    return FomWord::None;
}

int glued_figure(const korx::Context& ctx, int i) {
    // LITCOL holds the 1-based column where each literal starts, so the card and its parsed words
    // must still be those of the header.
    const int col = ctx.systa(korx::LITCOL + i - 1);
    const std::string card(ctx.systb.get(korx::CARD));
    // A word at column 60 has its digits at offset 60 - 1 + 4 = 63. atoi stops at the first
    // character that is no digit, so a following X= does not enter the figure.
    return std::atoi(card.c_str() + col - 1 + 4);
}

}  // namespace

// Works from the end of the card backwards, so that whatever numbers stand earlier in the header
// do not matter. Without a FOM= word among the last two literals the defaults are returned and
// has_fom is not set.
HeaderFigures header_figures(const korx::Context& ctx) {
    HeaderFigures h;
    const int nlit = ctx.systa(korx::NLIT);
    int n = ctx.systa(korx::NNUM);  // numbers left to count from the end
    // Each call uses up one number, so the calls must run from right to left: contacts, FOM, R2.
    // For "R2= 0.312 FOM= 845 X= 3" they give 3, 845 and 0.312.
    auto take = [&](double fallback) { return n >= 1 ? ctx.systa.num(n--) : fallback; };
    int fom_at = 0;
    if (fom_word(ctx, nlit) != FomWord::None) {
        fom_at = nlit;
    } else if (fom_word(ctx, nlit - 1) != FomWord::None) {
        fom_at = nlit - 1;
        if (lit_is(ctx, nlit, "X=")) h.contacts = korx::kerf2i(take(0.0));
    }
    if (fom_at == 0) return h;
    h.has_fom = true;
    // A glued figure is part of the literal and not of the number list; nothing is taken for it,
    // and the next take still yields R2.
    h.fom = fom_word(ctx, fom_at) == FomWord::Glued ? glued_figure(ctx, fom_at) : korx::kerf2i(take(h.fom));
    if (lit_is(ctx, fom_at - 1, "R2=")) h.r2 = take(h.r2);
    return h;
}

// Fills model with Cartesian atoms about their centroid. Returns false, with model left as it was,
// when the number of atoms is outside the accepted range; first only controls the listing heading.
bool modsin(korx::Context& ctx, const korx::Crystal& crys, bool first, Model& model) {
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    if (first) {
        korx::write_fmt(ctx, lis2,
                        "(' Input parameter sets from file ATOMS',         '  (TR= VORTEL output model number).',"
                        "                        /' Of each set, only the first atom is printed',"
                        "                         ' for inspection.'                                     "
                        "/ ' Atom name', 5X, 'x', 9X, 'y', 9X, 'z'/)");
    }
    korx::AtomSet set;
    set.maxat = MODEL_CAPACITY;
    korx::atomin(ctx, ATOMS_SLOT, set);
    korx::write_fmt(ctx, lis2, "(1X, A80)", {std::string(ctx.systb.get(korx::CARD))});
    if (set.atoms.empty()) korx::kerror(ctx, "No atoms on ATOMS file", -1, "ATREAD");
    if (set.nat() < MIN_MODEL_ATOMS) {
        korx::write_fmt(ctx, lis1, "(/                                  ' The input ATOMS file contains only one atom:')");
    } else if (set.nat() > MAX_MODEL_ATOMS) {
        korx::write_fmt(ctx, lis1,
                        "( //' Hold it .......'/       ' The input ATOMS file contains too many atoms:'/"
                        "               ' ( max: ', I4, ') : ')",
                        {long{MAX_MODEL_ATOMS}});
    }
    if (set.nat() < MIN_MODEL_ATOMS || set.nat() > MAX_MODEL_ATOMS) {
        korx::write_fmt(ctx, lis1, "(' SELKAN is bypassed./')");
        return false;
    }
    const korx::Atom& a1 = set.atoms.front();
    korx::write_fmt(ctx, lis2, "(3X,A6,2X,3F10.5,'  Z =',I3)",
                    {a1.name, a1.word(1), a1.word(2), a1.word(3), long{a1.iz}});
    korx::Vec3 c{};
    for (const korx::Atom& a : set.atoms) {
        // Plain mean of the fractional coordinates, every atom counting alike whatever its atomic
        // number.
        for (int i = 0; i < 3; ++i) c[i] += a.w[i] / set.nat();
    }
    // Clears the atoms of the previous model, since the lists below are only appended to.
    model = Model{};
    // Stored with reversed sign: atoms at x = 0.2 and 0.4 have the centroid 0.3, cen holds -0.3
    // and the relative values are -0.1 and 0.1.
    model.cen = {-c[0], -c[1], -c[2]};
    const korx::Mat3 f2c = crys.a.matrix(korx::crysa::FRAC2C);
    for (const korx::Atom& a : set.atoms) {
        model.names.push_back(a.name);
        // The centroid is taken off in fractional units before the conversion; names, xc and iz
        // stay parallel, one entry per atom.
        model.xc.push_back(korx::matxv3(f2c, {a.w[0] - c[0], a.w[1] - c[1], a.w[2] - c[2]}));
        model.iz.push_back(a.iz);
    }
    return true;
}

}  // namespace selkan
