// fcalin: crystal data, the merge scale from the job log, the program's control data,
// the index limits of BINFO and the oriented model of ATOMS.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

namespace fa = korx::fcalca;

// The position in this list, counted from 1, is the item number that apply_card switches on. The
// enum below must keep the same order and length.
constexpr std::array<std::string_view, 15> KEYWORDS{"VORTEL", "EMIN",   "SCSG",   "BHSG",   "DAMP",
                                                    "SCALE",  "BBB",    "STLMAX", "SMM",    "MAXHKL",
                                                    "PRIMAP", "PSQMAX", "XXXXXX", "WILSON", "PRINT"};
enum Keyword {
    K_VORTEL = 1, K_EMIN, K_SCSG, K_BHSG, K_DAMP, K_SCALE, K_BBB, K_STLMAX, K_SMM, K_MAXHKL,
    K_PRIMAP, K_PSQMAX, K_XXXXXX, K_WILSON, K_PRINT
};

// A smaller card value counts as not given for SCALE, BBB, STLMAX and MAXHKL, so a zero on these
// cards leaves the current value in place.
constexpr double SMALL = 0.0001;
// Replaces an SMM below SMALL; the coefficients divide by SMM, so it may not become zero.
constexpr double SMM_FLOOR = 1.0e-6;
constexpr double PSQMAX_FLOOR = 0.01;

// Rounds to the nearest integer, with halves going away from zero.
int nint(double x) { return static_cast<int>(std::lround(x)); }
double num(const korx::Context& ctx, int i) { return ctx.systa.num(i); }
int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

void list_contents(korx::Context& ctx, const korx::Crystal& crys) {
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Structure factor calculation for VORTEL:',/,' EXPAND data to P1 symmetry (or centered "
                    "equivalent)')");
    const double z = crys.a.real(korx::crysa::Z);
    std::vector<korx::fmt::Value> items{long{nint(z)}};
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        items.emplace_back(std::string(crys.b.typsym(t)));
        // The cell contents are listed per formula unit; without a valid Z the amounts are shown
        // as 0 to avoid the division.
        items.emplace_back(z > 0.0 ? crys.a.formul(t) / z : 0.0);
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Z:',I3,/,' FORMUL:',6(2X,A2,F6.1),/,(8X,6(2X,A2,F6.1)))", items);
}

void read_job_log(korx::Context& ctx, Vortel& v) {
    const int k = korx::logrd(ctx, UNIT_QZLOG, "MERBSC");
    // The file is closed on this path too, before the error is raised.
    if (k <= 0 || korx::rtrim(ctx.systb.lit(2)) != "SCALE") {
        korx::filclo(ctx, UNIT_QZLOG, korx::CloseKey::Keep);
        korx::shout(ctx, " DODEVO SCALE not found on QZLOG file: what happened?");
        korx::kerror(ctx, "You cleared too much, probably!", 114, "FCALIN");
    }
    // The second number of the log record is the scale and the third the overall B. Both are
    // copied into the structure factor constants, and the overall B serves as Bp and Br until a
    // BBB card separates them.
    v.scale = num(ctx, 2);
    v.bov = num(ctx, 3);
    v.fc.real(fa::SCALE) = v.scale;
    v.fc.real(fa::BP) = v.fc.real(fa::BR) = v.bov;
    korx::write_fmt(ctx, lis2(ctx), "(' Data from QZLOG: Scale =',F9.5,' Bov:',F6.3)", {v.scale, v.bov});
    korx::filclo(ctx, UNIT_QZLOG, korx::CloseKey::Keep);
}

void read_binfo_header(korx::Context& ctx, Vortel& v) {
    korx::BinaryFile file;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, UNIT_BINFO, "BINFO", item, file);
    v.p.stlmax = file.h(6);
    v.fc.real(fa::STLMAX) = v.p.stlmax;
    for (int i = 0; i < 3; ++i) {
        const double limit = file.h(7 + i);
        // Written as a negated range test so that a NaN in the header fails as well.
        if (!(limit >= 0.0 && limit <= korx::HKL_LIMIT)) {
            korx::kerror(ctx, "BINFO header: index limit outside 0..99", -2, "FCALIN");
        }
        v.fc.real(fa::MAXHKL + i) = limit;
        v.p.maxhkl[i] = nint(limit);
    }
}

// Needs the scale and overall B from the job log, and must run before the control cards, which
// change these defaults.
void initial_parameters(Vortel& v) {
    v.p.emin = 0.0;
    v.p.scale_eo = v.scale;
    v.p.bh = v.bov;
    v.p.damp = v.bov;
    v.p.smm = 1.0e-5;
    v.p.primap = 0;
    v.p.psqmax = 1.0;
}

void card_bbb(korx::Context& ctx, Vortel& v) {
    if (ctx.systa(korx::NNUM) < 1) korx::kerner(ctx, 7, "FCALIN");
    // The first number sets all three factors, then the second and third replace Bp and Br
    // separately. The numbers 3, 0 and 4 give Bov 3, Bp 3 and Br 4.
    if (num(ctx, 1) > SMALL) v.bov = v.fc.real(fa::BP) = v.fc.real(fa::BR) = num(ctx, 1);
    if (num(ctx, 2) > SMALL) v.fc.real(fa::BP) = num(ctx, 2);
    if (num(ctx, 3) > SMALL) v.fc.real(fa::BR) = num(ctx, 3);
    korx::write_fmt(ctx, lis1(ctx), "(' Temp. factors from CONDA: Bov=',F6.3,' Bp =',F6.3,' Br =',F6.3)",
                    {num(ctx, 1), num(ctx, 2), num(ctx, 3)});
    // The factors in use are printed only if Bp or Br was left out, since they then differ from
    // the card as listed above.
    if (num(ctx, 2) <= SMALL || num(ctx, 3) <= SMALL) {
        korx::write_fmt(ctx, lis1(ctx), "(' Temp. factors to be used: Bov=',F6.3,' Bp =',F6.3,' Br =',F6.3)",
                        {v.bov, v.fc.real(fa::BP), v.fc.real(fa::BR)});
    }
}

void card_maxhkl(korx::Context& ctx, Vortel& v) {
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        if (num(ctx, i + 1) < SMALL) continue;
        const int limit = nint(num(ctx, i + 1));
        // A card can only tighten a limit: with 12 in the BINFO header, 15 is ignored and 8 is
        // taken.
        if (limit < v.p.maxhkl[i]) {
            v.p.maxhkl[i] = limit;
            changed = true;
        }
    }
    if (!changed) return;
    korx::write_fmt(ctx, lis1(ctx), "(' Skip reflections if indices exceed MAXHKL =',3I3)",
                    {long{v.p.maxhkl[0]}, long{v.p.maxhkl[1]}, long{v.p.maxhkl[2]}});
    for (int i = 0; i < 3; ++i) v.fc.real(fa::MAXHKL + i) = v.p.maxhkl[i];
}

void apply_card(korx::Context& ctx, Vortel& v, int item) {
    const int l1 = lis1(ctx);
    switch (item) {
        case K_EMIN:
            v.p.emin = num(ctx, 1);
            korx::write_fmt(ctx, l1, "(' Input value for Emin: ', F10.2)", {v.p.emin});
            break;
        case K_SCSG: {
            // A factor below 0.001, negative ones included, counts as 1. The product starts from
            // v.scale, so a second SCSG card replaces the first instead of multiplying it.
            const double factor = num(ctx, 1) < 0.001 ? 1.0 : num(ctx, 1);
            v.p.scale_eo = v.scale * factor;
            korx::write_fmt(ctx, l1, "(' SCALE ', F10.5,' = SCALE ', F10.5,      ' multiplied by extra scale: ', F10.5)",
                            {v.p.scale_eo, v.scale, factor});
            break;
        }
        case K_BHSG:
            // Adds to the overall B as it stands when this card is read, so a BBB card counts here
            // only if it comes earlier.
            v.p.bh = v.bov + num(ctx, 1);
            korx::write_fmt(ctx, l1, "(' Input: additional Bp', F10.5 )", {num(ctx, 1)});
            korx::write_fmt(ctx, l1, "(' Now to be used:  Bov', F10.5 )", {v.p.bh});
            break;
        case K_DAMP:
            // Half of the number is subtracted, and repeated cards add up: starting from 3, a card
            // with 2 leaves 2.
            v.p.damp -= num(ctx, 1) / 2.0;
            korx::write_fmt(ctx, l1, "(' Supplied: damping parameter ', F10.5)", {num(ctx, 1)});
            break;
        case K_SCALE:
            if (num(ctx, 1) >= SMALL) {
                v.scale = num(ctx, 1);
                v.fc.real(fa::SCALE) = v.scale;
                korx::write_fmt(ctx, l1, "(' Scale from CONDA file: Scale =',F9.5)", {v.scale});
            }
            break;
        case K_BBB: card_bbb(ctx, v); break;
        case K_STLMAX:
            if (ctx.systa(korx::NNUM) != 1) korx::kerner(ctx, 8, "FCALIN");
            // Like MAXHKL, this can only lower the limit taken from BINFO. The copy among the
            // structure factor constants is renewed after the last card.
            if (num(ctx, 1) >= SMALL && num(ctx, 1) < v.p.stlmax) {
                v.p.stlmax = num(ctx, 1);
                korx::write_fmt(ctx, l1, "(' Skip reflections if  sin(th)/lambda  >',F8.4)", {v.p.stlmax});
            }
            break;
        case K_SMM:
            v.p.smm = num(ctx, 1) < SMALL ? SMM_FLOOR : num(ctx, 1);
            korx::write_fmt(ctx, l1, "(' Input factor (for testruns) SMM =     ',F8.4)", {v.p.smm});
            break;
        case K_MAXHKL: card_maxhkl(ctx, v); break;
        case K_PRIMAP: v.p.primap = 1; break;
        case K_PSQMAX:
            if (num(ctx, 1) >= PSQMAX_FLOOR) v.p.psqmax = num(ctx, 1);
            break;
        default: break;  // VORTEL, XXXXXX, WILSON, PRINT
    }
}

// Either the first letter of the name or the atomic number is enough to drop an atom.
bool is_dropped(const korx::Atom& a) { return a.name[0] == 'H' || a.name[0] == 'Q' || a.iz == 1; }

}  // namespace

void read_control_data(korx::Context& ctx, Vortel& v) {
    // The first call looks for the section of this program. Cards are read only if it is found;
    // otherwise the defaults stay. Any result that is not positive ends the loop.
    int item = korx::rdcond(ctx, UNIT_CONDA, KEYWORDS);
    if (item == korx::ITEM_SECTION_FOUND) {
        while ((item = korx::rdcond(ctx, UNIT_CONDA, KEYWORDS)) > 0) apply_card(ctx, v, item);
    }
    korx::filclo(ctx, UNIT_CONDA, korx::CloseKey::Keep);
    // Needed because the STLMAX card changes only v.p.stlmax.
    v.fc.real(fa::STLMAX) = v.p.stlmax;
}

void read_model(korx::Context& ctx, Vortel& v) {
    if (korx::filinq(ctx, UNIT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, " No ATOMS file found", 140, "FCALIN");
    }
    std::string first;
    if (ctx.units.read_line(UNIT_ATOMS, first) != korx::IO_OK || first.substr(0, 6) != "ATOMS ") {
        korx::kerror(ctx, " Incorrect header on ATOMS file", 143, "FCALIN");
    }
    // The header test has consumed the first line, so the file goes back to its start for atomin.
    ctx.units.rewind(UNIT_ATOMS);
    korx::AtomSet set;
    korx::atomin(ctx, UNIT_ATOMS, set);
    korx::filclo(ctx, UNIT_ATOMS, korx::CloseKey::Keep);
    if (set.keyt > korx::KEYT_NO_B) korx::write_line(ctx, lis1(ctx), " Temperature factors present in ATOMS file ignored");
    // Keeps the atoms as read, with those that are dropped below and with their temperature
    // factors.
    v.full = set;
    v.model.atoms.clear();
    // nh counts atoms that are hydrogen by both name and atomic number; every other dropped atom
    // goes to nq.
    int nh = 0, nq = 0;
    // The atom is taken by value, so clearing its words leaves the set as read unchanged.
    for (korx::Atom a : set.atoms) {
        if (is_dropped(a)) {
            (a.name[0] == 'H' && a.iz == 1 ? nh : nq) += 1;
            continue;
        }
        // Clears everything from the B word to the last one, so no temperature factor from the
        // file reaches the model.
        for (int w = korx::atw::B; w <= korx::ATOM_WORDS; ++w) a.word(w) = 0.0;
        v.model.atoms.push_back(a);
    }
    if (nh > 0) korx::write_fmt(ctx, lis1(ctx), "(' Number of H atoms rejected:', I3)", {long{nh}});
    if (nq > 0) korx::write_fmt(ctx, lis1(ctx), "(' Nr of Q-atoms (= peaks) rejected:', I3)", {long{nq}});
    // Without this stop the structure factors would be calculated from an empty model.
    if (v.model.atoms.empty()) korx::kerror(ctx, ".... No atoms left!", 0, "FCALIN");
    korx::atompr(ctx, lis1(ctx), 7, v.model);
}

// The order matters: the log and the BINFO header supply the defaults that the cards modify, and
// the model must be complete before the type list is sized and the tables are set up.
void fcalin(korx::Context& ctx, Vortel& v) {
    korx::rdcrys(ctx, UNIT_CRYSDA, v.crys);
    list_contents(ctx, v.crys);
    read_job_log(ctx, v);
    read_binfo_header(ctx, v);
    initial_parameters(v);
    read_control_data(ctx, v);
    read_model(ctx, v);
    // One entry per atom kept by read_model, so a change in the number of atoms after this point
    // would break the match.
    v.itype.assign(v.model.atoms.size(), 0);
    // The model's scattering sums count one copy of the model with the occupancies as
    // read (the expanded set-up): SF2P of BINFC2 is then the sum the model values are
    // normalised by, and an atom that happens to lie on a symmetry element before the
    // shift keeps its full weight. PSQ and P1SQ come out as in the unexpanded set-up.
    const int expand = ctx.systa(korx::EXPAND);
    // The flag is changed for the set-up call only and restored straight after it, so fcalcx runs
    // with the setting the job came with.
    ctx.systa(korx::EXPAND) = 1;
    korx::fcalci(ctx, 1, v.crys, v.fc, v.tables, v.model.atoms, v.itype);
    ctx.systa(korx::EXPAND) = expand;
    fcalcx(ctx, v);
}

}  // namespace vortel
