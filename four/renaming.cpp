// Renaming of light peaks before the atom output of a recycling cycle.
#include "four/renaming.hpp"

#include <cctype>
#include <vector>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/help.hpp"
#include "korx/messages.hpp"

namespace four {

namespace {

namespace sw = searda;

constexpr int HELP_UNIT = 10;
constexpr double RECYCLING_HELP = 760;
constexpr int FINAL_STAGE = 9;
constexpr int EARLY_NEW_ATOMS = 30;

// ireset is the 1-based number of the first renamed atom, 0 while there is none; it decides
// whether the note is printed.
struct Renaming {
    std::string cat;
    int jzat = 0;
    int ireset = 0;
};

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Later cycles: heavier new atoms no stronger than 1.5 x the mean light atom become light.
void rename_weak_heavy(Vero& vero, Renaming& r) {
    const Searda& s = vero.searda;
    std::vector<korx::Atom>& atoms = vero.atoms.atoms;
    const int last = std::min(s(sw::NNEXT), vero.atoms.nat());
    int npk = 0;
    double sum = 0.0;
    for (int i = s(sw::NKEPT) + 1; i <= last; ++i) {
        const korx::Atom& a = atoms[i - 1];
        if (a.iz < 2 || a.iz > 10) continue;
        if (npk == 0) {
            // The first light new atom supplies the element and symbol, replacing the symbol set
            // by qzrecy(). A name such as C1 gives C and a blank.
            r.jzat = a.iz;
            r.cat = a.name.substr(0, 2);
            if (!is_letter(r.cat[1])) r.cat[1] = ' ';
        }
        ++npk;
        sum += a.word(aiw::INTEGR);
    }
    // With fewer than five light atoms no mean is formed and the names stay. With a mean of 200,
    // atoms of atomic number 10 to 18 are renamed up to a value of 300.
    if (npk < 5) return;
    const double pk = sum / npk;
    for (int i = s(sw::NKEPT) + 1; i <= last; ++i) {
        korx::Atom& a = atoms[i - 1];
        if (a.iz < 10 || a.iz > 18 || a.word(aiw::INTEGR) > 1.5 * pk) continue;
        a.iz = r.jzat;
        a.name = renamed(a.name, r.cat);
        if (r.ireset == 0) r.ireset = i;
    }
}

// Early cycles: from the first low P, S or Cl peak on, every new atom becomes light.
void rename_tail(korx::Context& ctx, Vero& vero, Renaming& r, int light_iz, const Services& sv) {
    const Searda& s = vero.searda;
    std::vector<korx::Atom>& atoms = vero.atoms.atoms;
    const int last = std::min(s(sw::NNEXT), vero.atoms.nat());
    for (int i = s(sw::NKEPT) + 1; i <= last; ++i) {
        korx::Atom& a = atoms[i - 1];
        // Once ireset is set these tests are skipped, so the following atoms are renamed whatever
        // their element or height.
        if (r.ireset == 0) {
            if (a.iz < 15 || a.iz > 18 || a.word(aiw::INTEGR) > LOW_PEAK_PER_Z * a.iz) continue;
            r.ireset = i;
            korx::write_line(ctx, korx::lis2_slot(ctx), " $TEMP .... P .. S .. CL  low peak >?");
        }
        // the other names of the list: the atom's own old name is no conflict
        std::vector<std::string> names;
        // Rebuilt for each atom because the ones before it may already carry new names; the kept
        // atoms are included too.
        for (int j = 0; j < last; ++j) {
            if (j != i - 1) names.push_back(atoms[j].name);
        }
        a.iz = light_iz;
        a.name = sv.atn24x(renamed(a.name, r.cat), names);
    }
}

}  // namespace

std::string renamed(const std::string& name, const std::string& symbol) {
    const std::string padded = (name + "      ").substr(0, korx::NAME_CHARS);
    // A digit in second place marks a one-letter symbol: with symbol C, S7 becomes C7 and CL12
    // becomes C12. The padding makes this index valid for short names.
    const std::string number = padded.substr(std::isdigit(static_cast<unsigned char>(padded[1])) ? 1 : 2);
    std::string out = (symbol.size() > 1 && symbol[1] != ' ' ? symbol.substr(0, 2) : symbol.substr(0, 1)) + number;
    return (out + "      ").substr(0, korx::NAME_CHARS);
}

void qzrecy(korx::Context& ctx, Vero& vero, const Services& sv) {
    const Searda& s = vero.searda;
    const int cycle = s(sw::CYCLE);
    if (s(sw::STAGE) == FINAL_STAGE) return;
    // Cycle 2 with 31 or more new atoms is still treated like cycle 1; with 30 or fewer it goes to
    // rename_weak_heavy().
    const bool first = cycle == 1 || (cycle == 2 && s(sw::NNEXT) - s(sw::NKEPT) > EARLY_NEW_ATOMS);
    if (cycle == 1) {
        korx::xhelp(ctx, 0, 0, 0);
        korx::xhelp(ctx, HELP_UNIT, korx::lis1_slot(ctx), RECYCLING_HELP);
        korx::xhelp(ctx, 0, 0, 0);
    }
    const CellTypes types = cell_types(vero.crys);
    if (types.n == 0) return;
    // The types run from heavy to light, so the last is the lightest; hydrogen is passed over
    // unless it is the sole type. If the type found is nitrogen or heavier, nothing is renamed.
    int ncat = types.n - 1;
    if (types.symbol[ncat] == "H " && ncat > 0) --ncat;
    if (types.iz[ncat] >= 7) return;
    Renaming r;
    r.cat = types.symbol[ncat];
    if (first) {
        rename_tail(ctx, vero, r, types.iz[ncat], sv);
    } else {
        rename_weak_heavy(vero, r);
    }
    // r.cat is printed as the renaming left it, so in later cycles it is the symbol taken from the
    // first light atom.
    if (s(sw::PRUNIT) != 0 && r.ireset > 0) {
        korx::write_fmt(ctx, s(sw::PRUNIT),
                        "(/,' Note about the recycling strategy:',/,/,' Starting from peak number',I3,' all peaks have "
                        "been named ',A2,/)",
                        {long{r.ireset}, r.cat});
    }
}

}  // namespace four
