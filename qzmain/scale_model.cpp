// The model steps of the option driver: the model atoms of ATOMS, the scale and
// temperature factors before the structure-factor pass, and after it the scale choice
// and the rewrite of ATOMS with its copy in the history ATOLD.
#include "qzmain/scale_model.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzmain/atom_sets.hpp"
#include "qzmain/grid_refinement.hpp"
#include "qzmain/model.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

namespace {

namespace fa = korx::fcalca;
using korx::fmt::Value;

// Cut-off for two tests: an SC= value not above it counts as no scale, and a cell Z not above it
// is replaced by 1 as divisor.
constexpr double SMALL = 0.0001;
// BP and BR closer together than this are reported as a single overall B.
constexpr double B_DIFFERS = 0.001;
constexpr double SCALE_SAME = 0.00001;
// Limits on p**2: up to 1.0 it is only reported, above 1.0 it is warned about and reset to 1.0,
// from 1.1 the warning is longer, and above 1.3 the input is refused.
constexpr double PSQ_WARN = 1.0;
constexpr double PSQ_SHOUT = 1.1;
constexpr double PSQ_STOP = 1.3;
constexpr int HEAVY_Z = 9;              // cell contents of heavier types follow the model from cycle 3
constexpr int LIGHT_TYPES_CYCLE = 6;    // lighter types too after this cycle
constexpr int MANY_ATOMS = 20;
constexpr int LISTED_ATOMS = 7;
constexpr double CYCLE3_PSQ = 0.9;
constexpr double CYCLE3_R2 = 0.3;
// Compared with the last digit of nrecy; from this stage on the scale is kept unless the Fourier
// program logged one.
constexpr int OLD_SCALE_STAGE = 6;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
bool expanded(const korx::Context& ctx) { return ctx.systa(korx::EXPAND) != 0; }
bool recycling(const korx::Context& ctx) { return ctx.systa(korx::KRECY) != 0; }
// These three return references into the q.fc block, so an assignment such as scale(q) = s changes
// what the structure-factor routines are given.
double& scale(Qzmain& q) { return q.fc.real(fa::SCALE); }
double& bp(Qzmain& q) { return q.fc.real(fa::BP); }
double& br(Qzmain& q) { return q.fc.real(fa::BR); }
// Header words are numbered from 1 and stored in single precision, so a value read back may differ
// slightly from the double it came from.
void set_header(Qzmain& q, int n, double value) { q.run.binfc_h.at(n - 1) = static_cast<float>(value); }

// ---------------------------------------------------------------------------
// Reading the model
// ---------------------------------------------------------------------------

void open_atoms(korx::Context& ctx) {
    if (korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, " No ATOMS file found", 143, "QZMINI");
    }
    korx::kerina(ctx, ATOMS_SLOT);
    if (ctx.systb.lit(1) != "ATOMS ") korx::kerror(ctx, " Incorrect header on ATOMS file", 143, "QZMINI");
    // The header card was read only to check it; the rewind lets the reading of the atoms start
    // from the top of the file again.
    ctx.units.rewind(ATOMS_SLOT);
}

// The scale of the SC= word that ends the parsed header card, -1 when there is none.
double header_scale(const korx::Context& ctx) {
    const int nnum = ctx.systa(korx::NNUM);
    const int nlit = ctx.systa(korx::NLIT);
    // Literals are blank-padded to six characters, so the comparison needs the blanks. SC= must be
    // the last literal, and the last number on the card is then taken as its value.
    if (nnum < 1 || nlit < 1 || ctx.systb.lit(nlit) != "SC=   ") return -1.0;
    const double s = ctx.systa.num(nnum);
    // Callers test for a value above zero, so -1 makes them keep the scale they have. A card
    // ending in SC= 0.512 gives 0.512, one ending in SC= 0.00005 gives -1.
    return s > SMALL ? s : -1.0;
}

// EXPAND works with an overall B only: anisotropic input is an error, and isotropic input is
// reduced to a model without individual B values.
void expanded_model(korx::Context& ctx, Qzmain& q) {
    if (q.model.keyt == korx::KEYT_ANISO) {
        korx::kerror(ctx, "EXPAND with anisotropic temp.f. not permitted", 143, "QZMINI");
    }
    if (q.model.keyt != korx::KEYT_ISO) return;
    korx::write_fmt(ctx, lis1(ctx), "(' Ignore individual temp. factors')");
    // The key in the model, its copy in difdif and the B words of the atoms have to change
    // together, otherwise later steps would disagree on which kind of temperature factor applies.
    q.model.keyt = korx::KEYT_NO_B;
    q.dd(difdif::KEYT) = korx::KEYT_NO_B;
    for (korx::Atom& a : q.model.atoms) a.word(korx::atw::B) = 0.0;
}

// ---------------------------------------------------------------------------
// Before the pass
// ---------------------------------------------------------------------------

void list_model(korx::Context& ctx, const Qzmain& q) {
    // In a recycling run the atom list goes to LIS2 only.
    if (!recycling(ctx)) korx::atompr(ctx, lis1(ctx), LISTED_ATOMS, q.model);
    korx::atompr(ctx, lis2(ctx), LISTED_ATOMS, q.model);
    switch (q.model.keyt) {
        case korx::KEYT_NO_B: korx::write_fmt(ctx, lis2(ctx), "(' Overall B or Bp used for struct.f. calculation')"); break;
        case korx::KEYT_ISO:
            korx::write_fmt(ctx, lis2(ctx), "(' Individual isotropic temp.f. on file: ignore overall B')");
            break;
        default: korx::write_fmt(ctx, lis2(ctx), "(' Mixed / anisotropic temp.factors used')"); break;
    }
}

void write_br(korx::Context& ctx, Qzmain& q) {
    korx::write_fmt(ctx, lis2(ctx), "(' Overall temp.f. for unknown atoms: Br =',F8.3)", {br(q)});
}

// Returns the BP put aside for the individual temperature factors (or BP itself).
double temperature_lines(korx::Context& ctx, Qzmain& q) {
    set_header(q, 16, scale(q));
    set_header(q, 17, q.run.bov);
    korx::write_fmt(ctx, lis2(ctx),
                    "(' SCALE and temperature factors to',                            ' calculate structure factors Fp:')");
    korx::write_fmt(ctx, lis2(ctx), "(' SCALE factor:',22X,'SC =', F8.3)", {scale(q)});
    const double saved = bp(q);
    if (q.model.keyt == korx::KEYT_NO_B) {
        korx::write_fmt(ctx, lis2(ctx), "(' Overall  temp.f. for  known atoms: Bp =',F8.3)", {bp(q)});
        if (std::abs(bp(q) - br(q)) >= B_DIFFERS) write_br(ctx, q);
    } else {
        korx::write_fmt(ctx, lis2(ctx), "(' Use individual temp.factors for known atoms')");
        // With individual temperature factors BP is 0 during fcalci. The old value is returned to
        // prepare_model, which puts it back afterwards; header word 19, set below, records the 0.
        bp(q) = 0.0;
        write_br(ctx, q);
    }
    set_header(q, 18, scale(q));
    set_header(q, 19, bp(q));
    set_header(q, 20, br(q));
    set_header(q, 21, q.fc.real(fa::STLMAX));
    for (int i = 0; i < 3; ++i) set_header(q, 22 + i, q.fc.real(fa::MAXHKL + i));
    return saved;
}

void list_cell_contents_reset(korx::Context& ctx, const Qzmain& q) {
    const double z = q.crys.a.real(korx::crysa::Z);
    // The stored contents are per cell while the list is per formula unit: 16 carbon atoms with Z
    // = 4 are printed as 4.0. A Z of practically zero would divide by nothing, so 1 is used.
    const double per = std::abs(z) > SMALL ? z : 1.0;
    std::vector<Value> items{long{korx::kerf2i(z)}};
    for (int t = 1; t <= q.crys.a.ntype(); ++t) {
        items.emplace_back(std::string(q.crys.b.typsym(t)));
        items.emplace_back(q.crys.a.formul(t) / per);
    }
    korx::write_fmt(ctx, lis1(ctx),
                    "(/,' NOTE: Cell Contents reset [ output VERO !! ] :',/,' Z:',I3,/,' FORMUL:',6(2X,A2,F6.1),/,"
                    "(8X,6(2X,A2,F6.1)),/)",
                    items);
}

void stop_too_many_atoms(korx::Context& ctx, double psq) {
    korx::write_line(ctx, lis1(ctx), "");
    korx::write_line(ctx, lis2(ctx), "");
    korx::set_message_fmt(ctx, "(' Scattering fraction, p**2 = ',F7.3)", {psq});
    korx::shout(ctx);
    const std::string ccode(ctx.systb.get(korx::CCODE));
    for (const int slot : {lis1(ctx), korx::terminal_slot(ctx)}) {
        korx::write_fmt(
            ctx, slot,
            "(/,' Too many atoms, or too many HEAVY atoms. ',/,'                    --------------       Check "
            "your data:',/,' if the cell contents are incorrect: call CRYSDA,   else:',/,' modify the contents of "
            "the ATOMS file !',/,' If a complete molecule lies on a symmetry element:',/,'      remove the "
            "symmetry-redundent part of it,      else:',/,' if VERO recycling led to too many HEAVY atoms:',/,'   "
            "   rename some of the HEAVY atoms to lower its Z value!',/,' Note:  p**2 up to 1.3 is acceptable but "
            "may cause scaling',/,'      errors.   You should make  p**2 = 1,  approximately,',/,'      and then  "
            "we suggest to you to continue  by calling:',/,'      QUORAN ',A6,' NOFREE',/,'                        "
            "                        Good luck!',/)",
            {ccode});
    }
    korx::kerror(ctx, "Too many atoms input", 8183, "QZMINI");
}

// Handles p**2 above 1.0 and up to 1.3. Only the longer form, from 1.1, mentions the reset to 1.0,
// but check_scattering_fraction does the reset after either form.
void warn_scattering_fraction(korx::Context& ctx, double psq) {
    korx::set_message_fmt(ctx, "(' Warning scattering fraction, p**2 = ',F7.3)", {psq});
    if (psq < PSQ_SHOUT) {
        korx::shout2(ctx);
        return;
    }
    korx::shout(ctx);
    korx::shout(ctx, " Note: this may cause errors");
    korx::set_message_fmt(ctx, "(' Cell contents incorrect?',                   ' Reset p**2 to 1.0')");
    korx::shout(ctx);
    korx::shout(ctx, " Call CRYSDA to modify contents");
}

// NATS: the atom count of the last NAT= entry of the job log, 0 when there is none.
int last_nat_count(korx::Context& ctx) {
    const int found = korx::logrd(ctx, QZLOG_SLOT, "NAT=");
    // The count is the third number of the entry, so an entry with fewer than three numbers gives
    // 0. The log search leaves its numbers in systa, replacing those of the card parsed before.
    const int nats = found > 0 && ctx.systa(korx::NNUM) >= 3 ? korx::kerf2i(ctx.systa.num(3)) : 0;
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    return nats;
}

void final_scale_line(korx::Context& ctx, Qzmain& q) {
    if (std::abs(bp(q) - br(q)) > B_DIFFERS) {
        korx::write_fmt(ctx, lis2(ctx), "(' Scale and B-values to be used: Scale =',F9.5,' Bp =',F6.3,' Br =',F6.3)",
                        {scale(q), bp(q), br(q)});
    } else {
        korx::write_fmt(ctx, lis2(ctx), "(' Scale and overall temp.f. to be used: Scale =',F9.5,' Bov:',F6.3)",
                        {scale(q), q.run.bov});
    }
}

void choose_wilson_mode(korx::Context& ctx, Qzmain& q) {
    int& keywil = ctx.systa(korx::KEYWIL);
    if (keywil == KEYWIL_NONE) return;
    // The mode can only stay as it is or drop to plotting only; the refinement set-up below is
    // skipped unless refinement survives this test.
    keywil = wilson_mode(keywil, recycling(ctx), q.model.atoms, q.fc.real(fa::PSQ));
    if (keywil != KEYWIL_REFINE) return;
    if (std::abs(bp(q) - br(q)) > B_DIFFERS) korx::write_fmt(ctx, lis1(ctx), "(' TEMP ZRW BP, BR.?? ')");
    // Refinement starts from one common overall B, so BP, BR and their copies in difdif are all
    // set to bov, even if BP and BR differed before.
    bp(q) = br(q) = q.run.bov;
    q.dd.real(difdif::BP_FC) = q.run.bov;
    q.dd.real(difdif::BR_FC) = q.run.bov;
}

// ---------------------------------------------------------------------------
// After the pass
// ---------------------------------------------------------------------------

double scale_estimate(const Qzmain& q) {
    const double observed = q.dd.real(difdif::SUM_OBSERVED);
    // The scale is the square root because the sums are of squares: 900 expected against 400
    // observed gives 1.5. Without a positive observed sum the current scale is returned unchanged.
    return observed > 0.0 ? std::sqrt(q.dd.real(difdif::SUM_EXPECTED) / observed) : q.fc.real(fa::SCALE);
}

// An accepted scale is held in three places that must agree: the structure-factor block, the
// Fourier header word (single precision) and scaleo, against which rewrite_atoms compares.
void accept_scale(Qzmain& q, double s) {
    q.fc.real(fa::SCALE) = s;
    q.dd.binfft.h(binfft::SCALE31) = static_cast<float>(s);
    q.run.scaleo = s;
}

// The SCALEX entry of the Fourier program for this cycle: its scale, or -1.
double fourier_scale(korx::Context& ctx) {
    const int found = korx::logrd(ctx, QZLOG_SLOT, "SCALEX");
    double s = -1.0;
    // The entry must come from this run and from the cycle just before: in cycle 4 its third
    // number has to be 3. The count of numbers is tested first, so that missing numbers are not
    // looked at.
    if (found > 0 && ctx.systa(korx::NNUM) >= 4 && korx::kerf2i(ctx.systa.num(2)) == ctx.systa(korx::IRUN) &&
        ctx.systa(ICYCL) == korx::kerf2i(ctx.systa.num(3)) + 1) {
        s = ctx.systa.num(4);
    }
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    return s;
}

// The table in the file convention: a model with an overall B carries BP as the
// isotropic B of every atom, and the occupancies are those of the file again (the
// coefficient steps that follow expect them so).
void to_file_convention(korx::Context& ctx, Qzmain& q) {
    // This alters the model table itself, so it has to run before atoms_to_write copies the table.
    if (q.model.keyt == korx::KEYT_NO_B) {
        for (korx::Atom& a : q.model.atoms) {
            a.word(korx::atw::MARK) = 0.0;
            a.word(korx::atw::B) = bp(q);
        }
    }
    if (!expanded(ctx)) korx::atomoc(2, q.crys, q.model.atoms);
}

// The atoms to write: the table, or for an anisotropic model the set as ATOMS holds it
// (the terms in the table are in reciprocal-cell form and would corrupt the file).
std::vector<korx::Atom> atoms_to_write(korx::Context& ctx, const Qzmain& q) {
    if (q.model.keyt != korx::KEYT_ANISO) return q.model.atoms;
    // Closing and reopening brings the file back to its start for input. This must be done while
    // ATOMS still holds the old set, before rewrite_atoms opens it for output.
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input);
    korx::AtomSet set;
    korx::atomin(ctx, ATOMS_SLOT, set);
    // Atoms whose name begins with Q are left out of the set that is written back.
    std::erase_if(set.atoms, [](const korx::Atom& a) { return a.name.front() == 'Q'; });
    return set.atoms;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decisions
// ---------------------------------------------------------------------------

bool raise_cell_contents(Qzmain& q, int icycl) {
    bool changed = false;
    for (int t = 1; t <= q.crys.a.ntype(); ++t) {
        const int z = korx::atomiz(q.crys.b.typsym(t)).iz;
        q.fc(fa::IZTYP + t - 1) = z;
        double population = 0.0;
        // Each atom counts with all its copies in the cell, so the sum can be compared directly
        // with the cell contents: two atoms with four copies each give 8.
        for (const korx::Atom& a : q.model.atoms) {
            if (a.iz == z) population += korx::cell_copies(q.crys, a);
        }
        q.fc.real(fa::POPTYP + t - 1) = population;
        // Chlorine (Z 17) follows the model whenever this is called, carbon (Z 6) only from cycle
        // 7, and hydrogen never. Contents are only raised; a smaller population leaves them as
        // they were.
        const bool follows = z > HEAVY_Z || (z > 1 && icycl > LIGHT_TYPES_CYCLE);
        if (follows && population > q.crys.a.formul(t)) {
            q.crys.a.real(korx::crysa::FORMUL + t - 1) = population;
            changed = true;
        }
    }
    return changed;
}

void check_scattering_fraction(korx::Context& ctx, Qzmain& q) {
    // A reference, so the reset at the end changes the stored p**2 that prepare_model then writes
    // to the header and passes to the Wilson choice.
    double& psq = q.fc.real(fa::PSQ);
    if (psq <= PSQ_WARN) {
        korx::set_message_fmt(ctx, "(' Scattering fraction, p**2 = ',F7.3)", {psq});
        korx::shout2(ctx);
        return;
    }
    if (psq > PSQ_STOP) stop_too_many_atoms(ctx, psq);
    warn_scattering_fraction(ctx, psq);
    // An input of 1.15 is reported as 1.15 but stored as 1.0, which is still above the 0.9 limit
    // in wilson_mode and so gives plotting only.
    psq = 1.0;
}

int wilson_mode(int keywil, bool recycling_run, std::span<const korx::Atom> atoms, double psq) {
    if (keywil == KEYWIL_NONE) return keywil;
    // Starting at 1 makes an empty atom list behave like one holding hydrogen only.
    int zmax = 1;
    for (const korx::Atom& a : atoms) zmax = std::max(zmax, a.iz);
    const int nat = static_cast<int>(atoms.size());
    if (recycling_run || nat > MANY_ATOMS || psq > 0.9) return KEYWIL_PLOT_ONLY;
    // The lighter the heaviest atom, the smaller the p**2 that rules out refinement. With Z 17 a
    // p**2 of 0.65 gives plotting only; with Z 35 a p**2 of 0.75 keeps the mode. Above Z 49 only
    // the general 0.9 limit applies.
    if ((zmax <= 49 && psq > 0.8) || (zmax <= 34 && psq > 0.7) || (zmax <= 19 && psq > 0.6)) return KEYWIL_PLOT_ONLY;
    return keywil;
}

void choose_scale(korx::Context& ctx, Qzmain& q) {
    const double r2x = q.run.r2x;
    // This does not end the choice: a Fourier scale found below still replaces the one accepted
    // here.
    if (ctx.systa(ICYCL) == 3 && q.fc.real(fa::PSQ) > CYCLE3_PSQ && r2x < CYCLE3_R2) {
        accept_scale(q, scale_estimate(q));
        korx::write_fmt(ctx, lis2(ctx), "(' $TE New scale = SQRT( (SUMFP2 + FF2R) / SUMFO2 ):',F11.5,'   accepted!')",
                        {scale(q)});
    }
    const int nrecys = q.run.nrecy % 10;
    const double fourier = fourier_scale(ctx);
    // Order of preference: the scale logged by the Fourier program, then the old scale from stage
    // 6 on, then a new estimate if KNEWSC asks for it. If none applies, the scale stays untouched.
    if (fourier >= 0.0) {
        accept_scale(q, fourier);
        korx::write_fmt(ctx, lis2(ctx), "(' $TE QZMAIN: Old scale from QPPQQ (VERO):',F11.5,'   accepted!')",
                        {scale(q)});
    } else if (nrecys >= OLD_SCALE_STAGE) {
        korx::write_fmt(ctx, lis2(ctx), "(' $TE Old scale retained: ', F11.5)", {scale(q)});
        // The scale itself does not change here, so only its copy in the Fourier header has to be
        // brought up to date.
        q.dd.binfft.h(binfft::SCALE31) = static_cast<float>(scale(q));
    } else if (ctx.systa(korx::KNEWSC) != 0) {
        accept_scale(q, scale_estimate(q));
        korx::write_fmt(ctx, lis2(ctx), "(' $TE New scale = SQRT( SUMFC2 / SUMFO2 ):',F11.5,'   accepted!')",
                        {scale(q)});
    }
}

void rewrite_atoms(korx::Context& ctx, Qzmain& q) {
    const int nat = q.model.nat();
    // For larger models both ATOMS and ATOLD are left as they are.
    if (nat > MAX_REWRITTEN_ATOMS) return;
    const bool individual = q.model.keyt == korx::KEYT_ISO || q.model.keyt == korx::KEYT_ANISO;
    // With individual temperature factors the file is left alone if the scale equals scaleo and
    // the atom count is still that of the input. A model with an overall B does not take this
    // exit.
    if (individual && std::abs(scale(q) - q.run.scaleo) < SCALE_SAME && nat == q.run.natinp) return;
    // This comes before the table is converted and the header written, so any change it makes to
    // the scale or BP reaches the file.
    if (q.model.keyt == korx::KEYT_NO_B && q.dd(difdif::OPTION) == 1 && !expanded(ctx)) scasta(ctx, q);
    to_file_convention(ctx, q);
    // The atoms are collected before ATOMS is opened for output, because an anisotropic set is
    // read from that same file.
    const std::vector<korx::Atom> atoms = atoms_to_write(ctx, q);
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    const int icycl = ctx.systa(ICYCL);
    // The card ends with SC= and the scale, the form header_scale looks for when the model is read
    // again.
    korx::write_fmt(ctx, ATOMS_SLOT,
                    "('ATOMS ',A6,' < QZMAIN qz',I7,' RUN',I4,' CY=',I3,'  R2=',F6.3,'  SC=',F10.6)",
                    {std::string(ctx.systb.get(korx::CCODE)), long{std::max(korx::date_number(ctx), 0)},
                     long{ctx.systa(korx::IRUN)}, long{icycl}, q.run.r2x, scale(q)});
    // Cycle 1 gets no remark, and neither does cycle 0 when NORECY is set.
    if (icycl > 1) {
        korx::write_fmt(ctx, ATOMS_SLOT, "('REMARK QZMAIN, some atoms rejected, CYCLE',I3)", {long{icycl}});
    } else if (icycl == 0 && ctx.systa(korx::NORECY) == 0) {
        korx::write_fmt(ctx, ATOMS_SLOT, "('REMARK QZMAIN, input atoms, start CYCLE 1' )");
    }
    for (const korx::Atom& a : atoms) korx::atomwb(ctx, ATOMS_SLOT, q.crys, a);
    korx::write_fmt(ctx, lis2(ctx), "(' Number of atoms written to ATOMS file:',I4)", {long{nat}});
    korx::write_fmt(ctx, ATOMS_SLOT, "('END')");
    // The copy is made after END is written, so the history receives a complete set.
    korx::copy80(ctx, ATOMS_SLOT, "ATOMS", ATOLD_SLOT, "ATOLD");
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
}

// ---------------------------------------------------------------------------
// The driver's model steps
// ---------------------------------------------------------------------------

void read_model(korx::Context& ctx, Qzmain& q) {
    open_atoms(ctx);
    int nset = 0;
    atin7(ctx, q, nset);
    // The steps that follow work on a single model, so any number of sets other than one is an
    // error.
    if (nset != 1) korx::kerror(ctx, "Kan niet", 143, "QZMINI");
    // This uses the words left in systa and systb by the card parser, so it must run before
    // another card or log entry is parsed.
    q.run.scalat = header_scale(ctx);
    q.run.natinp = q.model.nat();
    if (expanded(ctx)) expanded_model(ctx, q);
    if (q.dd(difdif::OPTION) == 2 || recycling(ctx)) {
        ctx.systa(korx::KEYWIL) = KEYWIL_NONE;
        // Scale, BP and BR are taken over together, and only if a positive scale was handed on;
        // otherwise all three keep their present values.
        if (q.run.scalx > 0.0) {
            scale(q) = q.run.scalx;
            bp(q) = q.run.bpx;
            br(q) = q.run.brx;
        }
    }
    // From cycle 3 the scale on the ATOMS header wins over the one set above: with scalx 0.8 and
    // SC= 0.9 the pass uses 0.9.
    if (ctx.systa(ICYCL) > 2 && q.run.scalat > 0.0) scale(q) = q.run.scalat;
    // Tested after expanded_model, which may have lowered the key. Individual temperature factors
    // switch the Wilson step off.
    if (q.model.keyt > korx::KEYT_NO_B) ctx.systa(korx::KEYWIL) = KEYWIL_NONE;
}

void prepare_model(korx::Context& ctx, Qzmain& q) {
    // Remembers the scale before the pass as the reference for the unchanged-scale test in
    // rewrite_atoms.
    q.run.scaleo = scale(q);
    list_model(ctx, q);
    const double saved_bp = temperature_lines(ctx, q);
    if (q.model.keyt == korx::KEYT_ANISO && q.dd(difdif::OPTION) > 4) {
        korx::kerror(ctx, "Anisotr.t.f. not allowed for AUTOR2 TEST", 180, "QZMINI");
    }
    // Contents are raised before fcalci is called with them, and only from cycle 3 on.
    if (ctx.systa(ICYCL) > 2 && raise_cell_contents(q, ctx.systa(ICYCL))) list_cell_contents_reset(ctx, q);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    if (!expanded(ctx)) check_scattering_fraction(ctx, q);
    // BP comes back only after fcalci has run with the value set by temperature_lines, and before
    // difdif and fcalii need it.
    bp(q) = saved_bp;
    q.dd.real(difdif::BP_DRIVER) = bp(q);
    if (q.model.keyt != korx::KEYT_ANISO && !expanded(ctx)) fcalii(ctx, q, 1);
    q.run.nats = last_nat_count(ctx);
    set_header(q, binfc::NAT, q.model.nat());
    set_header(q, binfc::P1SQ, q.fc.real(fa::P1SQ));
    // Written after the scattering check, so the header holds p**2 as possibly reset to 1.0.
    set_header(q, binfc::PSQ, q.fc.real(fa::PSQ));
    // May set BP and BR to bov, so the closing line with the values to be used has to come after
    // it.
    choose_wilson_mode(ctx, q);
    final_scale_line(ctx, q);
}

void after_structure_factors(korx::Context& ctx, Qzmain& q) {
    // The scale is settled first because rewrite_atoms compares it with scaleo and writes it on
    // the ATOMS header.
    choose_scale(ctx, q);
    rewrite_atoms(ctx, q);
}

}  // namespace qzmain
