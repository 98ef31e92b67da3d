// Structure-factor and FFT option handlers.
#include "qzstart/fcalc_fft.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/atom_entry.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/data_menu.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

using korx::fmt::Value;

// The order must match FcalcKey: the position qzhelp returns is the case in check_fcalc and, less
// one, the index of the flag. EXPAND stands last so that first(6) can leave it out of the data
// menu.
constexpr std::array<std::string_view, 7> FCALC_KEYS = {"STLMAX", "MAXHKL", "SCALE", "BBB",
                                                        "WILSON", "PRINT",  "EXPAND"};
enum FcalcKey { F_STLMAX = 1, F_MAXHKL, F_SCALE, F_BBB, F_WILSON, F_PRINT, F_EXPAND };
// Indexed by the WILSON key, 0 to 5; key 0 writes a card with a blank word. check_fcalc holds the
// key to this range, so a change of length must be made there too.
constexpr std::array<std::string_view, 6> WILSON_WORDS = {"", "FIX BP", "FIX BR", "FIX BP BR",
                                                          "NO", "PARTHA"};

constexpr std::array<std::string_view, 9> FFT_KEYS = {"GRID",  "MAXXYZ", "MAXHKL",
                                                      "GRIDMO", "PRIMAP", "PEAKS",
                                                      "DMAX",  "PRINT",  "NORECY"};
// Same order as FFT_KEYS, counted from 1, for the same reason as FcalcKey.
enum FftKey { G_GRID = 1, G_MAXXYZ, G_MAXHKL, G_GRIDMO, G_PRIMAP, G_PEAKS, G_DMAX, G_PRINT, G_NORECY };

constexpr int SLOT_ATOLD = 10;
constexpr int LIST_ATOMS_MAX = 50;

// The option the run was started with, not the one a handler is passed: in a chain the two can
// differ.
int called(const Starter& s) { return s.ctx.systa(korx::KOPTN); }
bool automatic(const Starter& s) { return s.ctx.systa(korx::AUTO) != 0; }
bool menus_off(const Starter& s) { return s.ctx.systa(korx::PRINT) != 0; }
bool space_group_p1(Starter& s) { return s.crys().a(korx::crysa::IPOLA) == 7; }

std::array<int, 3> rounded3(const Starter& s) {
    return {nint(num(s.ctx, 1)), nint(num(s.ctx, 2)), nint(num(s.ctx, 3))};
}

// ---------------------------------------------------------------------------
// The atom set of the structure factors
// ---------------------------------------------------------------------------

struct AtomFile {
    korx::AtomSet set;
    int nat = 0;  // atoms without the Q peaks
};

void read_atoms(Starter& s, AtomFile& file) {
    korx::atomin(s.ctx, SLOT_ATOMS, file.set);
    // Peaks are known by a name starting with Q and stay in the set; only the count leaves them
    // out. The name must not be empty, since its first character is read.
    file.nat = static_cast<int>(std::count_if(file.set.atoms.begin(), file.set.atoms.end(),
                                              [](const korx::Atom& a) { return a.name.front() != 'Q'; }));
}

void list_atoms(Starter& s, const AtomFile& file) {
    put(s.ctx, TERMINAL, "(' List ATOMS-file')");
    for (const korx::Atom& a : file.set.atoms)
        put(s.ctx, TERMINAL, "(1X, A6, 3F10.5)", {a.name, a.w[0], a.w[1], a.w[2]});
}

void help_or_list(Starter& s, const AtomFile& file) {
    // A set of more than 50 atoms brings up the help text instead of the list.
    if (file.nat > LIST_ATOMS_MAX) s.menu.qzhelp(s.ctx, 205.32, 205.0, 205.5, FCALC_KEYS);
    else list_atoms(s, file);
}

// Atoms typed at the terminal; true when the user keeps them.
bool typed_atoms(Starter& s, AtomFile& file) {
    atterm(s.ctx, SLOT_ATOMS, "ATOMS");
    // Reads back what atterm put in ATOMS, so that the set and both counts describe the file. natq
    // must follow, because settle_atom_set compares it with nat afterwards.
    read_atoms(s, file);
    put(s.ctx, TERMINAL, "(' File ATOMS with ', I4, ' atoms has been created')", {long{file.nat}});
    s.fcal.natq = file.set.nat();
    for (;;) {
        s.menu.qzhelp(s.ctx, 205.34, 205.0, 205.5, FCALC_KEYS);
        const std::string answer = lit(s.ctx, 1);
        if (answer == "N" || answer == "Q") condel(s);
        // H lists the atoms and asks again; another answer, even an unknown one, keeps them.
        if (answer != "H") return true;
        list_atoms(s, file);
    }
}

// No usable ATOMS: the user may type the atoms or end the interrogation.
// Without atoms there is nothing to go on with: any other answer asks again.
void new_atoms(Starter& s, AtomFile& file) {
    for (;;) {
        s.menu.qzhelp(s.ctx, 205.41, 205.0, 205.5, FCALC_KEYS);
        const std::string answer = lit(s.ctx, 1);
        if (answer == "N" || answer == "Q") condel(s);
        if (answer == "Y") {
            typed_atoms(s, file);
            return;
        }
    }
}

// Whether the user takes the existing atom set (else it is replaced).
bool keep_existing_atoms(Starter& s, const AtomFile& file) {
    put(s.ctx, TERMINAL, "(' File ATOMS with ', I4, ' atoms is available')", {long{file.nat}});
    for (;;) {
        s.menu.qzhelp(s.ctx, 205.3, 205.0, 205.5, FCALC_KEYS);
        const std::string answer = lit(s.ctx, 1);
        if (answer == "Y") return true;
        if (answer == "N") return false;
        if (answer == "Q") condel(s);
        // An unrecognised answer is not asked again: after a further help text it counts as a
        // refusal, and the caller goes on to new_atoms.
        if (answer != "H") {
            s.menu.qzhelp(s.ctx, 205.4, 205.0, 205.5, FCALC_KEYS);
            return false;
        }
        help_or_list(s, file);
    }
}

void log_atom_set(Starter& s, int nat) {
    korx::Context& ctx = s.ctx;
    korx::set_message_fmt(ctx, "('RUN ',I3,' ATOMS NAT= ',I4, ' KPROG ', I3)",
                          {long{ctx.systa(korx::IRUN)}, long{nat}, long{called(s)}});
    korx::logwr(ctx, SLOT_QZLOG);
    korx::filclo(ctx, SLOT_QZLOG, korx::CloseKey::Keep);
}

// The ATOMS file is opened only to be read: it is never created empty, so a stop
// here leaves no empty atom set behind for a later run.
void settle_atom_set(Starter& s) {
    korx::Context& ctx = s.ctx;
    AtomFile file;
    const bool exists = korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted,
                                     korx::Access::Test) == korx::KSTAT_EXISTS;
    // An automatic run cannot ask for atoms, so a missing file stops it here instead of reaching
    // new_atoms.
    if (!exists && automatic(s)) korx::kerror(ctx, " No ATOMS file", 0, "QZFCAL");
    if (exists) {
        read_atoms(s, file);
        // Copied before the user is asked, because new_atoms may replace ATOMS; ATOLD then still
        // holds the set that was found.
        korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
        s.fcal.natq = file.set.nat();
        // An automatic run takes the existing set without a question, as the first test already
        // decides.
        if (!automatic(s) && !keep_existing_atoms(s, file)) new_atoms(s, file);
    } else {
        new_atoms(s, file);
    }
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    // natq counts the peaks and nat does not. With natq 40 and nat 32, 8 peaks are reported as
    // ignored; with nat 0 only peaks were given and the run stops.
    if (s.fcal.natq != file.nat) {
        put(ctx, {LIS1, LIS2}, "(I7, ' Q-atoms (peaks) ignored')", {long{s.fcal.natq - file.nat}});
        if (file.nat == 0) korx::kerror(ctx, " Only Q-atoms", 0, "QZFCAL");
    }
    log_atom_set(s, file.nat);
}

// Stores an answer in the FCALC state once it has passed its test, so a refused one leaves the
// earlier value in place. PRINT carries no value: its flag alone is enough.
Verdict check_fcalc(Starter& s, int k) {
    FcalcState& f = s.fcal;
    switch (k) {
    case F_STLMAX: f.stlmax = num(s.ctx, 1); return Verdict::Accept;
    case F_MAXHKL:
        if (nnum(s.ctx) != 3) return Verdict::Reject;
        f.maxhkl = rounded3(s);
        return Verdict::Accept;
    case F_SCALE: f.scale = num(s.ctx, 1); return Verdict::Accept;
    case F_BBB:
        if (nnum(s.ctx) != 3) return Verdict::Reject;
        f.bbb = {num(s.ctx, 1), num(s.ctx, 2), num(s.ctx, 3)};
        return Verdict::Accept;
    case F_WILSON: {
        const int key = nint(num(s.ctx, 1));
        if (key < 0 || key > 5) {
            say(s.ctx, " Sorry wrong KEY given for WILSON plot. Try again.");
            // Withdraw and not Reject, because the message has just been given and run_data_menu
            // would add a second one.
            return Verdict::Withdraw;
        }
        f.wilson = key;
        return Verdict::Accept;
    }
    default: return Verdict::Accept;
    }
}

void write_fcalc_cards(Starter& s) {
    korx::Context& ctx = s.ctx;
    const FcalcState& f = s.fcal;
    // The flag decides whether a card is written, not the stored value. The flags are cleared in
    // the first call alone, so a later QZFCAL step of the chain writes the same cards again.
    const auto flagged = [&](int k) { return f.flag[static_cast<std::size_t>(k - 1)] != 0; };
    if (flagged(F_STLMAX)) put(ctx, SLOT_CONDA, "('STLMAX', F7.4)", {f.stlmax});
    if (flagged(F_MAXHKL))
        put(ctx, SLOT_CONDA, "('MAXHKL',  3I4)", {long{f.maxhkl[0]}, long{f.maxhkl[1]}, long{f.maxhkl[2]}});
    if (flagged(F_SCALE)) put(ctx, SLOT_CONDA, "('SCALE', 3F8.4)", {f.scale});
    if (flagged(F_BBB)) put(ctx, SLOT_CONDA, "('BBB',   3F8.4)", {f.bbb[0], f.bbb[1], f.bbb[2]});
    if (flagged(F_WILSON))
        put(ctx, SLOT_CONDA, "('WILSON ',  A9)", {std::string(WILSON_WORDS[static_cast<std::size_t>(f.wilson)])});
    if (flagged(F_PRINT)) put(ctx, SLOT_CONDA, "('PRINT')");
}

// The structure factors may be followed by a listing run of the utility program.
void klob_question(Starter& s) {
    korx::Context& ctx = s.ctx;
    for (;;) {
        put(ctx, TERMINAL, "(' Is FCALC to be followed by KLOB PRIFC ? (Y,H,N,Q)')");
        const int answer = korx::keterm(ctx, 0, 1);
        // A negative code repeats the question without the "not clear" message.
        if (answer < 0) continue;
        if (answer == korx::CODE_Y) {
            put(ctx, SLOT_CONDA, "('PROGRAM KLOB PRIFC ')");
            return;
        }
        if (answer == korx::CODE_H) {
            // H names KLOB without an option word, whereas Y fixes the listing run PRIFC.
            put(ctx, SLOT_CONDA, "('PROGRAM KLOB')");
            put(ctx, TERMINAL, "(' After QZMAIN (Fcalc) control will be', ' passed on to program KLOB')");
            return;
        }
        if (answer == korx::CODE_N || answer == korx::CODE_Q) return;
        put(ctx, TERMINAL, "(' Answer not clear: please try again:')");
    }
}

void first_fcalc_call(Starter& s) {
    korx::Context& ctx = s.ctx;
    // A run called as ZARUVO goes on without looking for ATOMS; the other routes settle the atom
    // set before any menu.
    if (called(s) != OPT_ZARUVO) settle_atom_set(s);
    s.fcal.flag = {};
    if (called(s) == OPT_QZMAIN || called(s) == OPT_FCALC) {
        // EXPAND is offered only when QZMAIN or FCALC was called directly; other answers to this
        // menu have no effect here. qzfcal may still switch it off for P1.
        if (s.menu.qzhelp(ctx, 205.0, 205.0, 206.0, FCALC_KEYS) == F_EXPAND) ctx.systa(korx::EXPAND) = 1;
    }
    if (!menus_off(s)) {
        // Keys and flags are cut to the same six, so the menu cannot return a position without a
        // flag.
        run_data_menu(s, {205.1, 205.0, 206.0}, std::span(FCALC_KEYS).first(6),
                      std::span(s.fcal.flag).first(6), [&](int k) { return check_fcalc(s, k); });
    }
}

// ---------------------------------------------------------------------------
// VERO section
// ---------------------------------------------------------------------------

Verdict check_fft(Starter& s, int k) {
    korx::Context& ctx = s.ctx;
    FftState& f = s.fft;
    switch (k) {
    case G_GRID: f.grid = num(ctx, 1); return Verdict::Accept;
    case G_MAXXYZ:
        if (nnum(s.ctx) != 3) return Verdict::Reject;
        // Limits above 1.0 are cut to 1.0, so 1.5 is stored as 1.0; there is no lower bound.
        for (int i = 0; i < 3; ++i) f.maxxyz[static_cast<std::size_t>(i)] = std::min(num(ctx, i + 1), 1.0);
        // Limits for the map imply printing it, so the PRIMAP card is written even when PRIMAP was
        // not chosen.
        f.flag[G_PRIMAP - 1] = 1;
        return Verdict::Accept;
    case G_MAXHKL:
        if (nnum(s.ctx) != 3) return Verdict::Reject;
        f.maxhkl = rounded3(s);
        return Verdict::Accept;
    case G_GRIDMO:
        if (nnum(s.ctx) != 3) return Verdict::Reject;
        for (int i = 0; i < 3; ++i) {
            int& modulus = f.gridmo[static_cast<std::size_t>(i)];
            // A number below 1 leaves that modulus as it was, so 0 can be typed for an axis that
            // is not to change.
            if (num(ctx, i + 1) >= 1.0) modulus = nint(num(ctx, i + 1));
            // Moduli up to 4 and 6 pass; 5 or more than 6 is an error stop and not a rejected
            // answer. The test also covers a modulus left unchanged.
            if (modulus == 5 || modulus > 6) korx::kerror(ctx, "BAD GRIDMO CARD", 6, "QZFFT");
        }
        return Verdict::Accept;
    case G_PEAKS:
        if (num(ctx, 1) < 0.9 || num(ctx, 1) > 999.0) return Verdict::Reject;
        f.peaks = num(ctx, 1);
        return Verdict::Accept;
    case G_DMAX:
        // KPATT must be settled before the menu runs, which is why qzfft sets it first.
        if (ctx.systa(korx::KPATT) != 0) {
            say(ctx, " DMAX not useful for a Patterson map");
            return Verdict::Reject;
        }
        f.dmax = num(ctx, 1);
        return Verdict::Accept;
    default: return Verdict::Accept;
    }
}

void write_fft_cards(Starter& s) {
    korx::Context& ctx = s.ctx;
    const FftState& f = s.fft;
    // Cards are written in this fixed order, whatever the order of the answers. NORECY has no card
    // here because qzfft decides on it from the system flag.
    const auto flagged = [&](int k) { return f.flag[static_cast<std::size_t>(k - 1)] != 0; };
    constexpr std::string_view reals = "(A6,4X,3F10.4)";
    constexpr std::string_view ints = "(A6,4X,4I5)";
    if (flagged(G_GRID)) put(ctx, SLOT_CONDA, reals, {std::string("GRID"), f.grid});
    if (flagged(G_PRIMAP)) put(ctx, SLOT_CONDA, reals, {std::string("PRIMAP")});
    if (flagged(G_MAXXYZ))
        put(ctx, SLOT_CONDA, reals, {std::string("MAXXYZ"), f.maxxyz[0], f.maxxyz[1], f.maxxyz[2]});
    if (flagged(G_MAXHKL))
        put(ctx, SLOT_CONDA, ints, {std::string("MAXHKL"), long{f.maxhkl[0]}, long{f.maxhkl[1]}, long{f.maxhkl[2]}});
    if (flagged(G_GRIDMO))
        put(ctx, SLOT_CONDA, ints, {std::string("GRIDMO"), long{f.gridmo[0]}, long{f.gridmo[1]}, long{f.gridmo[2]}});
    if (flagged(G_PRINT)) put(ctx, SLOT_CONDA, reals, {std::string("PRINT")});
    if (flagged(G_PEAKS)) put(ctx, SLOT_CONDA, reals, {std::string("PEAKS"), f.peaks});
    if (flagged(G_DMAX)) put(ctx, SLOT_CONDA, reals, {std::string("DMAX"), f.dmax});
}

}  // namespace

// Adds the structure-factor step to the plan. The call counter splits the work: the first call
// settles atoms and asks the questions, later calls in the same run write cards from the stored
// answers. Returning 0 reports the plan complete.
int qzfcal(Starter& s, int option) {
    korx::Context& ctx = s.ctx;
    const bool first = ++s.fcal.calls == 1;
    if (first) first_fcalc_call(s);
    const int route = called(s);
    if (route == OPT_ZARUVO || route == OPT_VORTEL || route == OPT_QUOP1) ctx.systa(korx::EXPAND) = 1;
    // Must come after the line that turns EXPAND on: P1 and repeated steps override both the route
    // and the user's choice, so a ZARUVO run in P1 ends with EXPAND off.
    if (!first || space_group_p1(s)) ctx.systa(korx::EXPAND) = 0;
    // Only a direct FCALC call gets its PROGRAM card here; on other routes the cards below are
    // added to what CONDA already holds.
    if (route == OPT_FCALC) put(ctx, SLOT_CONDA, "('PROGRAM QZMAIN'/ 'OPTION 0 FCALC')");
    // For ZARUVO and VORTEL the setting stays in the system table and no card is written.
    if (route > OPT_VORTEL && ctx.systa(korx::EXPAND) != 0) put(ctx, SLOT_CONDA, "('EXPAND')");
    write_fcalc_cards(s);
    // Tests the option passed in, not the route, so a step entered under another option does not
    // raise the question.
    if (option == OPT_FCALC) klob_question(s);
    return 0;
}

int qzfft(Starter& s, int /*option*/) {
    korx::Context& ctx = s.ctx;
    // Called directly, no earlier step of this plan prepares the coefficients, so BINFFT must
    // already exist; on other routes it is not looked for.
    if (called(s) == OPT_FFT) {
        if (korx::filinq(ctx, SLOT_BINFFT, "BINFFT", korx::Form::Unformatted, korx::Access::Test) !=
            korx::KSTAT_EXISTS) {
            put(ctx, TERMINAL,
                "(' File BINFFT (Fourier coeff.) not present'/ ' Use option VERO or prepare the file "
                "with QZMAIN.')");
            korx::kerner(ctx, 0, "QZFFT");
        }
        korx::filclo(ctx, SLOT_BINFFT, korx::CloseKey::Keep);
    }
    const bool first = ++s.fft.calls == 1;
    put(ctx, SLOT_CONDA, "('PROGRAM VERO')");
    const int route = called(s);
    // Only the first VERO step of a ZARUVO, BLORM or PATTER run is a Patterson map; the second
    // call of the same chain resets KPATT to 0, and DMAX becomes acceptable.
    ctx.systa(korx::KPATT) = first && (route == OPT_ZARUVO || route == OPT_BLORM || route == OPT_PATTER);
    // Cleared in every call, unlike the FCALC flags, so each map gets only the cards answered for
    // it, and none when the menus are off.
    s.fft.flag = {};
    if (!menus_off(s))
        run_data_menu(s, {206, 206, 207}, FFT_KEYS, s.fft.flag, [&](int k) { return check_fft(s, k); });
    write_fft_cards(s);
    // Kept in the system table because the flags are cleared at the next call. NORECY given for a
    // Patterson map writes no card there, but the card appears with the next map of the chain.
    if (s.fft.flag[G_NORECY - 1] != 0) ctx.systa(korx::NORECY) = 1;
    if (ctx.systa(korx::NORECY) != 0 && ctx.systa(korx::KPATT) == 0) put(ctx, SLOT_CONDA, "('NORECY')");
    return 0;
}

}  // namespace qzstart
