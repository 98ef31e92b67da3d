// The X2AT option: SHELX atom records read into the atom file ATOMS.
#include "klob/x2at.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "klob/slots.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

constexpr int SLOT_XYZN_IN = 1;
constexpr int SLOT_ATOLD = 10;

// SHELX instructions: a card whose first word is one of these is no atom card.
constexpr std::array<std::string_view, 69> SHELX_KEYS = {
    "SHEL", "DUMM", "SFAC", "FVAR", "BLOC", "WGHT", "AFIX", "DFIX", "=",    "ANIS", "ACTA", "BASF",
    "BIND", "BOND", "BUMP", "CELL", "CGLS", "CHIV", "CONF", "CONN", "DAMP", "DEFS", "DELU", "DISP",
    "EADP", "END",  "EQIV", "EXTI", "EXYZ", "FEND", "FLAT", "FMAP", "FRAG", "FREE", "GRID", "HFIX",
    "HKLF", "ISOR", "L.S.", "LATT", "LAUE", "LIST", "MERG", "MOLE", "MORE", "MOVE", "MPLA", "OMIT",
    "PART", "PLAN", "REM",  "RESI", "RTAB", "SADI", "SAME", "SIMU", "SIZE", "SLIM", "SPEC", "SUMP",
    "SWAT", "SYMM", "TEMP", "TIME", "TITL", "TWIN", "UNIT", "WPDB", "ZERR"};
constexpr int KEY_SFAC = 3;
constexpr int KEY_FVAR = 4;

// Columns of an FVAR card written in SHELX's fixed fields: ten blanks and seven fields of ten.
constexpr int FVAR_FIELDS = 7;
constexpr int FVAR_FIELD_CHARS = 10;
constexpr int FVAR_MIN_PARSED = 5;

constexpr double FREE_LIMIT = 5.0;
constexpr double FIXED_LIMIT = 10.0;
constexpr double ZERO_VARIABLE = 1.0e-6;

const std::string ERROR_RECORD = "Error in SHELX atom record";

std::string card_text(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CARD)); }
std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }
int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
int nlit(const korx::Context& ctx) { return ctx.systa(korx::NLIT); }
double num(const korx::Context& ctx, int i) { return ctx.systa.num(i); }

// SHELX writes its cards to column 80 (an anisotropic atom puts U22 across column 72 and
// its "=" in column 80), so the values and the continuation mark are taken from the
// whole card rather than from the parsed columns.
struct FullCard {
    std::vector<double> numbers;
    bool continued = false;
};

FullCard full_card(const korx::Context& ctx) {
    FullCard out;
    const std::string card = card_text(ctx);
    std::string last;
    std::size_t p = 0;
    while (p < card.size()) {
        while (p < card.size() && (card[p] == ' ' || card[p] == ',')) ++p;
        if (p >= card.size()) break;
        std::size_t e = p;
        while (e < card.size() && card[e] != ' ' && card[e] != ',') ++e;
        last = card.substr(p, e - p);
        char* end = nullptr;
        const double x = std::strtod(last.c_str(), &end);
        if (end == last.c_str() + last.size() && std::isfinite(x)) out.numbers.push_back(x);
        p = e;
    }
    out.continued = last == "=";
    return out;
}

bool ends_with_continuation(const korx::Context& ctx) { return full_card(ctx).continued; }

// The blank-separated words of the whole card.
std::vector<std::string> card_words(const korx::Context& ctx) {
    std::vector<std::string> words;
    const std::string card = card_text(ctx);
    std::size_t p = 0;
    while ((p = card.find_first_not_of(' ', p)) != std::string::npos) {
        const std::size_t e = std::min(card.find(' ', p), card.size());
        words.push_back(card.substr(p, e - p));
        p = e;
    }
    return words;
}

// A card of more than one word whose last word is "=" goes on on the next card; a card
// holding "=" alone continues nothing.
bool continues(const korx::Context& ctx) { return card_words(ctx).size() > 1 && ends_with_continuation(ctx); }

bool is_number(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return !word.empty() && end == word.c_str() + word.size();
}

// Scattering-factor types named by an SFAC card (from word `first` on): the short form
// names one type per word, the long form ("SFAC Ga a1 b1 ... ") one type with its
// coefficients.
struct SfacTypes {
    int count = 0;
    bool long_form = false;
};

SfacTypes sfac_types(const std::vector<std::string>& words, std::size_t first) {
    SfacTypes out;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (words[i] == "=") continue;
        if (is_number(words[i])) out.long_form = true;
        ++out.count;
    }
    if (out.long_form) out.count = 1;
    return out;
}

int keyword_index(const korx::Context& ctx) {
    if (nlit(ctx) < 1 || ctx.systa(korx::ITMTYP) >= 0) return -1;
    return korx::kereq6(ctx.systb.lit(1), SHELX_KEYS);
}

double free_variable(std::span<const double> fvar, int m) {
    return m >= 1 && m <= static_cast<int>(fvar.size()) ? fvar[static_cast<std::size_t>(m - 1)] : 0.0;
}

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// The values of an FVAR card appended to the table.
void read_fvar(korx::Context& ctx, std::vector<double>& fvar) {
    const std::string card = card_text(ctx);
    std::vector<double> values;
    if (!blank(std::string_view(card).substr(korx::CARD_PARSED))) {
        if (nnum(ctx) <= FVAR_MIN_PARSED) korx::kerror(ctx, " FORMAT error on FVAR", 0, "X2AT");
        for (int f = 0; f < FVAR_FIELDS; ++f) {
            const int first = FVAR_FIELD_CHARS * (f + 1) + 1;
            double x = 0.0;
            korx::kerinf(card, first, first + FVAR_FIELD_CHARS - 1, x);
            values.push_back(x);
        }
    } else {
        for (int i = 1; i <= nnum(ctx); ++i) values.push_back(num(ctx, i));
    }
    for (double v : values) {
        if (static_cast<int>(fvar.size()) >= MFVAR) {
            korx::write_fmt(ctx, SLOT_TERMINAL, "(' TOO MANY FREE VARIABLES, MAXIMUN ',I2)", {long{MFVAR}});
            korx::kerror(ctx, ERROR_RECORD, 0, "ATOMIS");
        }
        fvar.push_back(v);
    }
}

// The numbers of the parsed card from number `first` on, after the nvar values held.
void add_values(const korx::Context& ctx, int first, korx::Atom& atom, int& nvar) {
    const std::vector<double> numbers = full_card(ctx).numbers;
    for (int i = first; i <= static_cast<int>(numbers.size()) && nvar < SHELX_VALUES; ++i) {
        atom.word(++nvar) = numbers[static_cast<std::size_t>(i - 1)];
    }
}

bool name_character_ok(char c) {
    return c == ' ' || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '\'' ||
           c == '(';
}

enum class CardKind { Data, Skip, End };

// The next card of the SHELX file. Cards of numbers only (continuations) are data here;
// blank, REMARK, TITLE and PRINT cards are passed over; END, FINISH, STOP, BATCH and the
// end of the file end the reading.
CardKind next_card(korx::Context& ctx, int iunit) {
    if (korx::kerina(ctx, iunit) == korx::LEND_EOF) return CardKind::End;
    if (nnum(ctx) == 0 && nlit(ctx) == 0) return CardKind::Skip;
    if (ctx.systa(korx::ITMTYP) >= 0) return CardKind::Data;
    const std::string first = lit(ctx, 1);
    for (std::string_view end : {"END", "FINISH", "STOP", "BATCH"}) {
        if (first == end) return CardKind::End;
    }
    for (std::string_view pass : {"REMARK", "TITLE", "PRINT"}) {
        if (first == pass) return CardKind::Skip;
    }
    return CardKind::Data;
}

}  // namespace

bool decode_shelx_value(double& v, std::span<const double> fvar) {
    if (std::abs(v) < FREE_LIMIT) return true;
    if (v >= -FIXED_LIMIT && v <= FIXED_LIMIT) {
        v -= FIXED_LIMIT;
        return true;
    }
    const int m = static_cast<int>(std::abs(v) / FIXED_LIMIT + 0.05);
    if (v > FIXED_LIMIT) {
        const double p = v - FIXED_LIMIT * m;
        if (m == 1) {
            v -= FIXED_LIMIT;
            return true;
        }
        const double c = free_variable(fvar, m);
        if (std::abs(c) < ZERO_VARIABLE) return false;
        v = p * c;
        if (std::abs(c) >= FREE_LIMIT) v = c > FIXED_LIMIT ? p * (c - FIXED_LIMIT) : p * (FIXED_LIMIT - c);
        return true;
    }
    const double p = v + FIXED_LIMIT * m;
    if (m == 1) return false;
    const double c = free_variable(fvar, m);
    if (std::abs(c) < ZERO_VARIABLE) return false;
    v = p * (c - 1.0);
    if (std::abs(c) >= FREE_LIMIT) v = p * (c - FIXED_LIMIT - 1.0);
    return true;
}

int atoshx(std::span<const double> fvar, int nvar, korx::Atom& atom) {
    for (int n = 1; n <= std::min(nvar, SHELX_VALUES); ++n) {
        if (!decode_shelx_value(atom.word(n), fvar)) return -1;
    }
    return 1;
}

ShelxAtomCard atomsh(korx::Context& ctx) {
    ShelxAtomCard none;
    if (nlit(ctx) < 1 || ctx.systa(korx::ITMTYP) >= 0) return none;
    const korx::Element first = korx::atomiz(std::string_view(ctx.systb.lit(1)).substr(0, 2));
    if (first.iz < 1) return none;
    std::string card = card_text(ctx);
    if (card[3] != ' ' && card[4] != ' ') return none;
    const std::size_t lead = std::min<std::size_t>(card.find_first_not_of(' '), 3);
    if (lead > 0) {
        card = card.substr(lead) + std::string(lead, ' ');
        korx::parse_card(ctx, card);
    }
    const korx::Element at_one = korx::atomiz(std::string_view(card).substr(0, 2));
    if (at_one.iz != first.iz) return none;
    const char after = card[static_cast<std::size_t>(at_one.nlet)];
    if (!name_character_ok(after)) return none;
    if (nnum(ctx) < 1 || ctx.systa(korx::NUMTYP) != 1) return none;
    const int isfac = korx::kerf2i(num(ctx, 1));
    if (isfac < 1) return none;
    return {first.iz, isfac};
}

ShelxAtoms atomis(korx::Context& ctx, int iunit, int maxat) {
    ShelxAtoms result;
    std::vector<korx::Atom>& atoms = result.atoms;
    bool atom_continues = false;
    bool skip_continuation = false;
    bool sfac_continues = false;
    int nsfac = 0;  // types of the SFAC cards read so far (0: no SFAC card, no limit)
    std::set<std::string> noted;
    int nvar = 0;
    auto finish_atom = [&]() {
        if (atoshx(result.fvar, nvar, atoms.back()) != 1) korx::kerror(ctx, ERROR_RECORD, 0, "ATOMIS");
    };
    // A card that is neither a known instruction nor a valid atom card (HTAB, RIGU,
    // SADI_A, ...) is passed over, named once on LIS2.
    auto pass_over = [&]() {
        const std::vector<std::string> words = card_words(ctx);
        const std::string name = words.empty() ? std::string() : words.front();
        if (noted.insert(name).second) {
            korx::write_line(ctx, SLOT_LIS2, " SHELX card passed over (no atom card): " + name);
        }
        skip_continuation = continues(ctx);
    };
    for (;;) {
        const CardKind kind = next_card(ctx, iunit);
        if (kind == CardKind::Skip) continue;
        if (kind == CardKind::End) {
            if (atom_continues) finish_atom();
            if (atoms.empty()) korx::kerror(ctx, "No atoms found", 190, "ATOMIS");
            return result;
        }
        if (atom_continues) {
            add_values(ctx, 1, atoms.back(), nvar);
            atom_continues = ends_with_continuation(ctx);
            if (!atom_continues) finish_atom();
            continue;
        }
        if (skip_continuation) {
            if (sfac_continues) {
                const SfacTypes more = sfac_types(card_words(ctx), 0);
                nsfac += more.count;
                sfac_continues = !more.long_form;
            }
            skip_continuation = continues(ctx);
            sfac_continues = sfac_continues && skip_continuation;
            continue;
        }
        const std::string card = card_text(ctx);
        if (blank(std::string_view(card).substr(0, 4)) || card.compare(0, 3, "REM") == 0) continue;
        const int key = keyword_index(ctx);
        if (key >= 1) {
            if (key == KEY_FVAR) read_fvar(ctx, result.fvar);
            skip_continuation = continues(ctx);
            if (key == KEY_SFAC) {
                const SfacTypes types = sfac_types(card_words(ctx), 1);
                nsfac += types.count;
                sfac_continues = skip_continuation && !types.long_form;
            }
            continue;
        }
        // An atom card: a name of an element, an integer SFAC number of a type of the SFAC
        // cards, and at least x, y and z.
        const ShelxAtomCard check = atomsh(ctx);
        const bool sfac_ok = check.isfac >= 1 && (nsfac == 0 || check.isfac <= nsfac);
        if (check.iz < 1 || !sfac_ok || full_card(ctx).numbers.size() < 4) {
            pass_over();
            continue;
        }
        if (static_cast<int>(atoms.size()) >= maxat) {
            korx::kerror(ctx, "Too many atoms on Shelx atoms file", 160, "ATOMIS");
        }
        korx::Atom atom;
        atom.name = korx::padded(ctx.systb.lit(1), korx::NAME_CHARS);
        atom.iz = check.iz;
        atoms.push_back(atom);
        nvar = 0;
        add_values(ctx, 2, atoms.back(), nvar);
        atom_continues = ends_with_continuation(ctx);
        if (!atom_continues) finish_atom();
    }
}

ShelxAtoms atshel(korx::Context& ctx, int iunit) { return atomis(ctx, iunit, X2AT_MAXAT); }

void x2at(korx::Context& ctx) {
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    if (korx::filinq(ctx, SLOT_XYZN_IN, "XYZN", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "XYZN file not found", 0, "X2AT");
    }
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);

    std::vector<int> iztyp;
    for (int t = 1; t <= crys.a.ntype(); ++t) iztyp.push_back(korx::atomiz(korx::rtrim(crys.b.typsym(t))).iz);

    // Read the whole SHELX file before ATOMS is replaced: a faulty file leaves ATOMS intact.
    ShelxAtoms shelx = atshel(ctx, SLOT_XYZN_IN);
    std::vector<korx::Atom>& atoms = shelx.atoms;
    if (atoms.empty()) korx::kerror(ctx, "XYZN file  incorrect", 0, "X2AT");

    std::vector<double> hu;
    for (korx::Atom& a : atoms) {
        const bool riding = a.word(korx::atw::B) < 0.0 && a.word(korx::atw::MARK) == 0.0;
        hu.push_back(riding ? std::abs(a.word(korx::atw::B)) : 0.0);
        if (riding) a.word(korx::atw::B) = 0.0;
    }
    const int keyt = korx::atomst(2, atoms);
    std::vector<double> beq(atoms.size(), 0.0);
    if (keyt == korx::KEYT_ANISO) beq = korx::atbeq(crys, atoms);
    korx::atomoc(2, crys, atoms);

    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, SLOT_ATOMS, "('ATOMS',5X,A6)", {std::string(ctx.systb.get(korx::CCODE))});
    double bcres = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const korx::Atom& a = atoms[i];
        std::string flag = " ";
        if (std::find(iztyp.begin(), iztyp.end(), a.iz) == iztyp.end()) {
            korx::write_fmt(ctx, SLOT_TERMINAL,
                            "(' ATOM ',A6,' not found in CRYSDA file,',' ISFAC = X was assigned ')", {a.name});
            flag = "X";
        }
        const bool aniso = a.word(korx::atw::MARK) > 0.0;
        double b = aniso ? beq[i] : a.word(korx::atw::B);
        if (hu[i] <= RIDING_LIMIT) {
            bcres = b;
        } else {
            b = hu[i] * bcres;
        }
        korx::write_fmt(ctx, SLOT_ATOMS, "('ATOM ',A6,1X,5F10.5,4X,A1)",
                        {a.name, a.word(1), a.word(2), a.word(3), a.word(korx::atw::OCC), b, flag});
        if (aniso) {
            std::vector<Value> bij;
            for (int w = korx::atw::B11; w <= korx::atw::B12; ++w) bij.emplace_back(a.word(w));
            korx::write_fmt(ctx, SLOT_ATOMS, "('BIJ',9X,6F10.5)", bij);
        }
    }
    korx::write_line(ctx, SLOT_ATOMS, "END");
    korx::filclo(ctx, SLOT_XYZN_IN, korx::CloseKey::Keep);
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    korx::write_fmt(ctx, SLOT_TERMINAL, "(' Number of atoms input is',I5)", {long{static_cast<long>(atoms.size())}});
}

}  // namespace klob
