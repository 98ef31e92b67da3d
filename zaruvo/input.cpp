// Crystal data, control cards and the model of the orientation search.
#include "zaruvo/input.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "blorm/map_store.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo {

namespace {

using korx::fmt::Value;

// Keyword table of the section, in card order.
enum Key : int { KEY_ZARUVO = 1, KEY_VMAX, KEY_PARAMS, KEY_MIN, KEY_XBIG, KEY_PRIMAP, KEY_BLANK };
constexpr std::array<std::string_view, 7> KEYS{"ZARUVO", "VMAX", "PARAMS", "MIN", "XBIG", "PRIMAP", " "};
constexpr std::array<std::string_view, 3> PRIMAP_WORDS{"PATIN", "DEK", "MAPSIG"};

constexpr double VMAX_LEAST = 1.1;
constexpr double FRACTION_LOW = 0.05;
constexpr double FRACTION_HIGH = 0.95;
constexpr double DELC_LARGEST = 10.0;
constexpr double DELC_LEAST = 0.1;
constexpr double DELC_DEFAULT = 10.0;
constexpr int CODE_INPUT = -6;
constexpr int CODE_MIN_ORDER = 440;
constexpr int MAX_MIN_VALUES = 3;      // M values of a MIN card that gives them one by one
constexpr int MIN_INCREMENT_HUNDREDTHS = 1;  // increments below 0.01 with more than one value

int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
double num(const korx::Context& ctx, int i) { return ctx.systa.num(i); }

[[noreturn]] void bad_card(korx::Context& ctx) { korx::kerror(ctx, " Input for ZARUVO not correct ", CODE_INPUT, "ORVIN"); }

// VMAX v [s]: v is stored whatever it is (a card without numbers gives 0, which the
// scan takes as no limit); only a v above 0, or a lone number, is checked against the
// least useful length. A second number chooses the sort key of the vectors (1 the
// weight times sqrt(length), 2 or more the weight times the length, anything else the
// weight alone); numbers after it are not used.
void vmax_card(korx::Context& ctx, Zaruvo& z) {
    const int n = nnum(ctx);
    const double v = num(ctx, 1);
    z.vec.vmax = v;
    if (v > 0.0 || n == 1) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' VMAX input =',F7.2)", {v});
        if (v < VMAX_LEAST) korx::kerror(ctx, " Error: No value for VMAX ", -1, " ORVIN");
    }
    if (n >= 2) {
        z.scan.sort_mode = korx::kerf2i(num(ctx, 2));
        if (z.scan.sort_mode == 1) korx::write_line(ctx, SLOT_LIS1, " Sorting of vectors on Weight * SQRT(Vector-length)");
        if (z.scan.sort_mode >= 2) korx::write_line(ctx, SLOT_LIS1, " Sorting of vectors on Weight * Vector-length");
    }
}

void params_card(korx::Context& ctx, Zaruvo& z, double& csum) {
    if (nnum(ctx) != 9) bad_card(ctx);
    // a set beyond the table is refused like any card the program cannot take
    if (z.scan.mpar >= MAX_PARAM_SETS) bad_card(ctx);
    ParamSet set;
    for (int a = 0; a < 3; ++a) {
        set.start[a] = num(ctx, 3 * a + 1);
        set.incr[a] = num(ctx, 3 * a + 2);
        set.count[a] = korx::kerf2i(num(ctx, 3 * a + 3));
        if (set.count[a] < 1) bad_card(ctx);
        if (set.count[a] > 1 && set.incr[a] < 0.01 * MIN_INCREMENT_HUNDREDTHS) bad_card(ctx);
    }
    if (z.scan.mpar == 0) {
        korx::write_line(ctx, SLOT_LIS1, " Set nr.     Abeg  Ainc Nr.     Bbeg  Binc Nr.     Cbeg  Cinc Nr.");
    }
    z.scan.sets[static_cast<std::size_t>(z.scan.mpar)] = set;
    ++z.scan.mpar;
    std::vector<Value> items{static_cast<long>(z.scan.mpar)};
    for (int a = 0; a < 3; ++a) {
        items.emplace_back(set.start[a]);
        items.emplace_back(set.incr[a]);
        items.emplace_back(static_cast<long>(set.count[a]));
    }
    korx::write_fmt(ctx, SLOT_LIS1, "(' Set',I3,3(F10.1,F6.1,I3))", items);
    csum += set.incr[2];
}

// MIN: four numbers give the M of each cycle, one number strictly between 0.05 and
// 0.95 the fraction of the selected vectors, one to three numbers otherwise the M
// values themselves. A card without numbers, or with more than four, matches none of
// these forms: it sets nothing and the listing says so.
void min_card(korx::Context& ctx, Zaruvo& z) {
    const int n = nnum(ctx);
    if (n == 4) {
        for (int i = 0; i < 4; ++i) z.scan.minx[static_cast<std::size_t>(i)] = korx::kerf2i(num(ctx, i + 1));
        const auto& m = z.scan.minx;
        if (!(1 <= m[0] && m[0] <= m[1] && m[1] <= m[2] && m[2] <= m[3])) {
            korx::kerror(ctx, "Incorrect MIN - parameters...", CODE_MIN_ORDER, "ORVIN");
        }
        return;
    }
    if (n == 1 && num(ctx, 1) > FRACTION_LOW && num(ctx, 1) < FRACTION_HIGH) {
        z.scan.fraction = num(ctx, 1);
        return;
    }
    if (n < 1 || n > MAX_MIN_VALUES) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' MIN card with',I3,' numbers not used')", {static_cast<long>(n)});
        return;
    }
    z.scan.nmin = n;
    std::vector<Value> items;
    for (int i = 0; i < n; ++i) {
        z.scan.m[static_cast<std::size_t>(i)] = korx::kerf2i(num(ctx, i + 1));
        items.emplace_back(static_cast<long>(z.scan.m[static_cast<std::size_t>(i)]));
    }
    korx::write_fmt(ctx, SLOT_LIS1, "(' MIN values: M = ',6I3)", items);
    for (int i = 0; i < n; ++i) {
        if (z.scan.m[static_cast<std::size_t>(i)] < 1) bad_card(ctx);
        if (i > 0 && z.scan.m[static_cast<std::size_t>(i)] <= z.scan.m[static_cast<std::size_t>(i - 1)]) bad_card(ctx);
    }
}

// PRIMAP: each word PATIN, DEK or MAPSIG sends its print to LIS2; a card without a
// word sends nothing there. Any other word is an error.
void primap_card(korx::Context& ctx) {
    const int nlit = ctx.systa(korx::NLIT);
    for (int i = 2; i <= nlit; ++i) {
        const std::string word(korx::rtrim(ctx.systb.lit(i)));
        int k = 0;
        for (std::size_t j = 0; j < PRIMAP_WORDS.size(); ++j) {
            if (word == PRIMAP_WORDS[j]) k = static_cast<int>(j) + 1;
        }
        if (k == 0) {
            korx::shout(ctx, " Incorrect PRIMAP parameters ");
            bad_card(ctx);
        }
        ctx.systa(sw::PRINT_PATIN + k - 1) = SLOT_LIS2;
    }
    korx::set_message(ctx, " Print" + std::string(ctx.systb.get(korx::CARD).substr(6, 66)));
    korx::shout2(ctx);
}

void read_section(korx::Context& ctx, Zaruvo& z, double& csum) {
    const int first = korx::rdcond(ctx, SLOT_CONDA, KEYS);
    if (first != korx::ITEM_SECTION_FOUND) {
        korx::write_line(ctx, SLOT_LIS1, " No CONDA file: default run");
        return;
    }
    bool heading = false;
    for (;;) {
        const int item = korx::rdcond(ctx, SLOT_CONDA, KEYS);
        if (item <= korx::ITEM_SECTION_END) break;
        if (item == KEY_ZARUVO || item == KEY_BLANK) continue;
        if (!heading) {
            korx::write_line(ctx, SLOT_LIS1, " CONDA control data:");
            heading = true;
        }
        switch (item) {
            case KEY_VMAX: vmax_card(ctx, z); break;
            case KEY_PARAMS: params_card(ctx, z, csum); break;
            case KEY_MIN: min_card(ctx, z); break;
            case KEY_XBIG:  // numbers on the card are not used
                ctx.systa(sw::XBIG) = 1;
                korx::write_line(ctx, SLOT_LIS1, " XBIG parameter for eXtra BIG problem");
                break;
            case KEY_PRIMAP: primap_card(ctx); break;
            default: bad_card(ctx);
        }
    }
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
}

}  // namespace

int patterson_code(int ilaue, int iuniq) {
    // the store of the orientation search has no box of its own for unique axis a:
    // the whole half space x >= 0 is stored there
    const int code = blorm::patterson_code(ilaue, iuniq);
    return code < 0 ? 1 : code;
}

int orvin(korx::Context& ctx, Zaruvo& z) {
    z.vec.vmax = -1.0;
    z.scan = Scanda{};
    korx::rdcrys(ctx, SLOT_CRYSDA, z.crys);
    korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
    ctx.systa(sw::PATSYM) = patterson_code(z.crys.a(korx::crysa::ILAUE), z.crys.a(korx::crysa::IUNIQ));
    double csum = 0.0;
    read_section(ctx, z, csum);
    if (z.scan.mpar > 0) z.scan.delc = std::min(csum / z.scan.mpar, DELC_LARGEST);
    if (z.scan.delc < DELC_LEAST) z.scan.delc = DELC_DEFAULT;
    if (z.scan.mpar > 0) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' Starting value of DELC (aver. increment C):',F6.2)", {z.scan.delc});
    }
    z.scan.nparam = z.scan.mpar;
    readat(ctx, z);
    return z.scan.nparam;
}

void readat(korx::Context& ctx, Zaruvo& z) {
    if (korx::filinq(ctx, SLOT_ATMOD, "ATMOD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "Error on file ATMOD", -1, "READAT");
    }
    korx::AtomSet set;
    set.maxat = ATODAT_MAXAT;
    korx::atomin(ctx, SLOT_ATMOD, set);
    // the header card stays parsed: SYMX as its last word gives the order of the model axis
    z.scan.crange = 360.0;
    const int nlit = ctx.systa(korx::NLIT);
    const int nn = nnum(ctx);
    if (nlit > 0 && korx::rtrim(ctx.systb.lit(nlit)) == "SYMX" && nn > 0) {
        const int symx = korx::kerf2i(num(ctx, nn));
        if (symx > 1) z.scan.crange = 360.0 / symx;
    }
    if (set.nat() < 2) korx::kerror(ctx, "Only one atom", -1, "READAT");
    z.atod.load(set);
    korx::write_fmt(ctx, SLOT_LIS1,
                    "(' Starting Cartesian coordinates for rotation search',/,' (model with angles A B C = 0 0 0  from "
                    "file ATMOD)',/,'   Nr  atomnm',5X,'x',7X,'y',7X,'z      Z(At.nr.)')");
    for (int i = 1; i <= z.atod.nat; ++i) {
        korx::Atom& a = z.atod.atom(i);
        a.word(atodat_word::WEIGHT) = a.iz;
        korx::write_fmt(ctx, SLOT_LIS1, "(I5,2X,A6,3F8.3,I5)",
                        {static_cast<long>(i), a.name, a.w[0], a.w[1], a.w[2], static_cast<long>(a.iz)});
    }
}

}  // namespace zaruvo
