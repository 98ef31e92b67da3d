// Chain-planning option handlers: the CONDA sections of the translation-search,
// phase-extension, main-program, Patterson-search and merge routes.
#include "qzstart/chain_plans.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/data_menu.hpp"
#include "qzstart/fcalc_fft.hpp"
#include "qzstart/model_prep.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

constexpr int ISYST_RHOMBOHEDRAL = 5;  // trigonal on rhombohedral axes
constexpr int IPOLA_P1 = 7;            // space group P1

// SMM_NONE is the smallest non-zero value that F14.6 can print, so the SMM card never shows a
// plain zero.
constexpr double SMM_SMALLEST = 0.0001;  // a smaller SMM means "no ramp"
constexpr double SMM_NONE = 0.000001;

// The handlers here leave KOPTN alone while they pass control from one to the next, so it still
// tells which option was called when a later handler in the chain runs. The option argument is
// only handed on to qzfcal and qzorie.
int option_called(const Starter& s) { return s.ctx.systa(korx::KOPTN); }
bool flag(const Starter& s, int word) { return s.ctx.systa(word) != 0; }
int ipola(Starter& s) { return s.crys().a(korx::crysa::IPOLA); }

// Cards enter the plan in the order of these calls, so a PROGRAM card has to come before the cards
// that belong to it. Literal-only formats need no items.
void conda(Starter& s, std::string_view format, const std::vector<korx::fmt::Value>& items = {}) {
    put(s.ctx, SLOT_CONDA, format, items);
}

// The note before the structure-factor cards are asked.
void note_structure_factor_data(Starter& s) {
    put(s.ctx, TERMINAL,
        "(' You may now supply', ' (control) data for the structure factor calculation')");
}

// ---------------------------------------------------------------------------
// VORTEL menu
// ---------------------------------------------------------------------------
constexpr std::array<std::string_view, 9> VORTEL_KEYS{"EMIN",  "SCSG",  "BHSG",   "DAMP",  "SMM",
                                                      "PRINT", "PRIMAP", "STLMAX", "PSQMAX"};
// Counts from 1 in the order of VORTEL_KEYS, because the menu hands over k from 1; the arrays are
// reached with k - 1. A new key must go into both lists at the same place.
enum VortelKey { V_EMIN = 1, V_SCSG, V_BHSG, V_DAMP, V_SMM, V_PRINT, V_PRIMAP, V_STLMAX, V_PSQMAX };

// Looks only at the first number typed. A rejected answer leaves the stored value as it was. EMIN
// has an upper limit only (3.0 passes, 3.1 does not); BHSG and DAMP are taken as typed, and for
// PRINT and PRIMAP the stored number is never written.
Verdict check_vortel(Starter& s, int k, std::array<double, 9>& value) {
    const double x = num(s.ctx, 1);
    switch (k) {
    case V_EMIN: if (x > 3.0) return Verdict::Reject; break;
    case V_SCSG: if (!within(x, 0.8, 1.2)) return Verdict::Reject; break;
    // Returns here because the common assignment below would put the typed number back: 0.00005
    // has to be stored as 0.000001.
    case V_SMM: value[k - 1] = x < SMM_SMALLEST ? SMM_NONE : x; return Verdict::Accept;
    case V_STLMAX:
    case V_PSQMAX: if (!within(x, 0.01, 1.0)) return Verdict::Reject; break;
    default: break;
    }
    value[k - 1] = x;
    return Verdict::Accept;
}

// With PRINT set nothing is asked, the flags stay 0 and no card is written. Otherwise the cards
// follow the order of VORTEL_KEYS, whatever the order of the answers.
void vortel_menu(Starter& s) {
    std::array<int, 9> flags{};
    std::array<double, 9> value{};
    if (!flag(s, korx::PRINT)) {
        run_data_menu(s, {202, 202, 203}, VORTEL_KEYS, flags,
                      [&](int k) { return check_vortel(s, k, value); });
    }
    for (int k = 1; k <= 9; ++k) {
        if (flags[k - 1] == 0) continue;
        const std::string key(VORTEL_KEYS[k - 1]);
        // PRINT and PRIMAP are switches: only the word is passed, leaving the number field of the
        // format unused.
        if (k == V_PRINT || k == V_PRIMAP) conda(s, "(A6,F14.6)", {key});
        else conda(s, "(A6,F14.6)", {key, value[k - 1]});
    }
}

// ---------------------------------------------------------------------------
// KELMOR menu
// ---------------------------------------------------------------------------
constexpr std::array<std::string_view, 6> KELMOR_KEYS{"STLMAX", "MAXHKL", "LOCCEN",
                                                      "NCEST",  "ACCEPT", "PRINT"};
// Same order as KELMOR_KEYS and KELMOR_COUNTS, counted from 1.
enum KelmorKey { K_STLMAX = 1, K_MAXHKL, K_LOCCEN, K_NCEST, K_ACCEPT, K_PRINT };
// Numbers each item needs (0: a flag).
constexpr std::array<int, 6> KELMOR_COUNTS{1, 3, 3, 6, 2, 0};

// The count must match exactly: MAXHKL with two or four numbers is refused. Only STLMAX also has a
// range, 0.1 to 1.2. Values are stored after all checks, so a refusal changes nothing.
Verdict check_kelmor(Starter& s, int k, std::array<std::array<double, 6>, 6>& value) {
    const int need = KELMOR_COUNTS[k - 1];
    if (need == 0) return Verdict::Accept;
    if (nnum(s.ctx) != need) return Verdict::Reject;
    if (k == K_STLMAX && !within(num(s.ctx, 1), 0.1, 1.2)) return Verdict::Reject;
    for (int i = 1; i <= need; ++i) value[k - 1][i - 1] = num(s.ctx, i);
    return Verdict::Accept;
}

void kelmor_menu(Starter& s) {
    std::array<int, 6> flags{};
    // One row per key, with six columns because NCEST takes six numbers; shorter items leave the
    // rest of their row at 0.
    std::array<std::array<double, 6>, 6> value{};
    if (!flag(s, korx::PRINT)) {
        run_data_menu(s, {203, 203, 204}, KELMOR_KEYS, flags,
                      [&](int k) { return check_kelmor(s, k, value); });
    }
    for (int k = 1; k <= 6; ++k) {
        if (flags[k - 1] == 0) continue;
        std::vector<korx::fmt::Value> items{std::string(KELMOR_KEYS[k - 1])};
        const auto& v = value[k - 1];
        for (int i = 0; i < KELMOR_COUNTS[k - 1]; ++i) {
            // The answers are kept as doubles, but the MAXHKL card uses I4 fields, so its three
            // values are rounded and passed as integers.
            if (k == K_MAXHKL) items.emplace_back(long{nint(v[i])});
            else items.emplace_back(v[i]);
        }
        switch (k) {
        case K_MAXHKL: conda(s, "(A6,3I4)", items); break;
        case K_NCEST: conda(s, "(A6,6F7.4)", items); break;
        // Serves STLMAX, LOCCEN, ACCEPT and PRINT, which have at most three numbers; a key with
        // more would need its own format, as NCEST has.
        default: conda(s, "(A6,3F10.6)", items); break;
        }
    }
}

// ---------------------------------------------------------------------------
// QZMAIN options
// ---------------------------------------------------------------------------
constexpr std::array<std::string_view, 1> OPTION_KEY{"OPTION"};
constexpr std::array<std::string_view, 6> FOURIER_WORDS{"WFOUR", "WDELF", "AFOUR",
                                                        "DELF",  "2FO-FC", "FCALC"};
// The number QZMAIN gets for the word at the same place in FOURIER_WORDS. The sequence has gaps,
// so it can't be computed: DELF is the fourth word but has number 5. Patterson words need no
// table, their number being the place less one.
constexpr std::array<int, 6> FOURIER_NUMBERS{0, 1, 4, 5, 6, 9};
constexpr std::array<std::string_view, 4> PATTERSON_WORDS{"VEZOR", "BLORM", "EF", "FOBS2"};

constexpr int QZMAIN_FCALC = 0;
constexpr int QZMAIN_KELMOR = 1;
constexpr int QZMAIN_VERO_KELMOR = 2;
constexpr int QZMAIN_FOURIER = 3;
constexpr int QZMAIN_PATTERSON = 4;
constexpr int QZMAIN_R2 = 7;

// Accepts 0 to 4 and 7.
bool qzmain_option_valid(int iopt1) { return iopt1 >= 0 && iopt1 <= 7 && iopt1 != 5 && iopt1 != 6; }

// The QZMAIN option asked at the terminal; asked again until it is one QZMAIN knows.
int ask_qzmain_option(Starter& s) {
    for (;;) {
        // There is a single key, so any result but 1 means the question was left, and condel does
        // not return. The loop therefore ends with a valid option or with the end of the run.
        if (s.menu.qzhelp(s.ctx, 204, 204, 205, OPTION_KEY) != 1) condel(s);
        const int iopt1 = nint(num(s.ctx, 1));
        if (qzmain_option_valid(iopt1)) return iopt1;
    }
}

// The sub-option word chosen from a menu; leaving the question ends the interrogation.
int ask_word(Starter& s, double label, korx::Keys words) {
    // The result is at least 1, since condel does not return; callers can index their tables with
    // k - 1 unchecked.
    const int k = s.menu.qzhelp(s.ctx, label, 204, 205, words);
    if (k < 1) condel(s);
    return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// Route handlers
// ---------------------------------------------------------------------------

int qzvort(Starter& s, int option) {
    const bool called = option_called(s) == OPT_VORTEL;
    // In P1 a direct call for VORTEL is an error stop, while a chain that merely passes through
    // skips to KELMOR without writing a card.
    if (ipola(s) == IPOLA_P1) {
        if (called) korx::kerror(s.ctx, "VORTEL not applicable to space group P1", 0, "QZVORT");
        return OPT_KELMOR;
    }
    if (called) {
        // Only a direct call deletes an existing FMAP and puts the Patterson and VERO steps ahead
        // of VORTEL.
        if (korx::filinq(s.ctx, SLOT_FMAP, "FMAP", korx::Form::Unformatted, korx::Access::Test) ==
            korx::KSTAT_EXISTS)
            korx::filclo(s.ctx, SLOT_FMAP, korx::CloseKey::Delete);
        conda(s, "('PROGRAM QZMAIN'/ 'OPTION 4 PATT 0 VEZOR' / 'PROGRAM VERO')");
    }
    conda(s, "('PROGRAM VORTEL')");
    if (!flag(s, korx::PRINT)) note_structure_factor_data(s);
    // Must stay between the PROGRAM VORTEL card and the menu, so that the structure-factor data
    // come ahead of VORTEL's own items.
    qzfcal(s, option);
    vortel_menu(s);
    conda(s, "('PROGRAM SELKAN NOREF')");
    return OPT_KELMOR;
}

// Plans three steps: QZMAIN option 1, KELMOR, and QZMAIN option 2. When QUOP1 was called, each of
// the three gets its own QUOP1 card; qzqp1 writes none itself and relies on this.
int qzquor(Starter& s, int option) {
    const int called = option_called(s);
    conda(s, "('PROGRAM QZMAIN')");
    if (called == OPT_KELMOR && !flag(s, korx::AUTO)) conda(s, "( 'OPTION 1 KELMOR OK')");
    else conda(s, "('OPTION 1 KELMOR')");
    if (called == OPT_QUOP1) conda(s, "('QUOP1')");
    // Relies on the numeric order of the option codes. After a call for VORTEL the note is left
    // out, because qzvort has already shown it.
    if (!flag(s, korx::PRINT) && called > OPT_VORTEL) note_structure_factor_data(s);
    qzfcal(s, option);
    conda(s, "('PROGRAM KELMOR')");
    if (called == OPT_QUOP1) conda(s, "('QUOP1')");
    kelmor_menu(s);
    conda(s, "('PROGRAM QZMAIN' / 'OPTION 2 VERO(KELMOR)')");
    if (called == OPT_QUOP1) conda(s, "('QUOP1')");
    return OPT_FFT;
}

// Shared end of several routes: qzpatr, qzfour and qzr2 only pass control here, and the called
// option then selects the QZMAIN option. Only a call for QZMAIN itself asks for the number; a
// called option not tested here keeps 0, FCALC.
int qzmaix(Starter& s, int option) {
    const int called = option_called(s);
    int iopt1 = QZMAIN_FCALC;
    if (called == OPT_PATTER) iopt1 = QZMAIN_PATTERSON;
    if (called == OPT_VERO) iopt1 = QZMAIN_FOURIER;
    if (called == OPT_R2) iopt1 = QZMAIN_R2;
    if (called == OPT_QZMAIN) iopt1 = ask_qzmain_option(s);

    int iopt2 = 0;
    std::string word;
    if (iopt1 == QZMAIN_FOURIER) {
        int k = 1;
        // With AUTO nothing is asked and k stays 1, which gives WFOUR with number 0. The Patterson
        // word is asked even with AUTO.
        if (!flag(s, korx::AUTO)) k = ask_word(s, 204.02, FOURIER_WORDS);
        iopt2 = FOURIER_NUMBERS[k - 1];
        word = FOURIER_WORDS[k - 1];
    } else if (iopt1 == QZMAIN_PATTERSON) {
        const int k = ask_word(s, 204.05, PATTERSON_WORDS);
        iopt2 = k - 1;
        word = PATTERSON_WORDS[k - 1];
    }
    if (iopt1 == QZMAIN_FOURIER || iopt1 == QZMAIN_PATTERSON)
        put(s.ctx, {LIS1, LIS2}, "(48X,'option specified: ',A6)", {word});

    conda(s, "('PROGRAM QZMAIN')");
    switch (iopt1) {
    case QZMAIN_FCALC: conda(s, "('OPTION 0 FCALC')"); break;
    case QZMAIN_KELMOR: conda(s, "('OPTION 1 KELMOR')"); break;
    case QZMAIN_VERO_KELMOR: conda(s, "('OPTION 2 VERO(KELMOR)')"); break;
    case QZMAIN_FOURIER: conda(s, "('OPTION 3 VERO',I3,1X,A6)", {long{iopt2}, word}); break;
    case QZMAIN_PATTERSON: conda(s, "('OPTION 4 PATT',I3,1X,A6)", {long{iopt2}, word}); break;
    // Only 7 can arrive here, as the values are either set above or checked by
    // qzmain_option_valid.
    default: conda(s, "('OPTION 7    ')"); break;
    }
    // Options 0, 1 and 3 go on to the structure-factor data, after their OPTION card; 2, 4 and 7
    // take none.
    if (iopt1 == QZMAIN_FCALC || iopt1 == QZMAIN_KELMOR || iopt1 == QZMAIN_FOURIER) qzfcal(s, option);
    // Calls for PATTER and VERO go on to the FFT option. The same Fourier or Patterson option
    // chosen through QZMAIN returns 0, which completes the plan.
    return called == OPT_PATTER || called == OPT_VERO ? OPT_FFT : 0;
}

int qzblor(Starter& s, int /*option*/) {
    // The advice goes to both listings before kerror, which stops the run.
    if (s.crys().a(korx::crysa::ISYST) == ISYST_RHOMBOHEDRAL) {
        const std::initializer_list<int> listings{LIS1, LIS2};
        put(s.ctx, listings, "(' Sorry: at present BLORM does not', ' operate in rhombohedral setting!')");
        put(s.ctx, listings, "(' QUOP1 or VORTEL are possible', ' alternatives.')");
        put(s.ctx, listings, "(' Better: transforms data to', ' hexagonal setting.')");
        put(s.ctx, listings, "(' Please write to us: we have an', ' updated BLORM version')");
        put(s.ctx, listings, "(' Sorry for the inconveniance ')");
        korx::kerror(s.ctx, "Rhomb. setting for Blorm", 0, "QZBLOR");
    }
    // The whole route in one format, each slash starting a new card: twelve cards from the
    // Patterson to the last VERO. No other handler adds to it, hence the return of 0.
    conda(s, "('PROGRAM QZMAIN',/,'OPTION 4 PATT 1 BLORM',/,'PROGRAM VERO',/,'PROGRAM BLORM',/,"
             "'PROGRAM QZMAIN',/,'OPTION 7 R2CALC from BLORM',/,'PROGRAM QZMAIN',/,"
             "'OPTION 1 KELMOR',/,'PROGRAM KELMOR',/,'PROGRAM QZMAIN',/,"
             "'OPTION 2 VERO(KELMOR)',/,'PROGRAM VERO')");
    if (flag(s, korx::NORECY)) conda(s, "('NORECY')");
    return 0;
}

// These three write no cards; qzmaix tells them apart by the called option.
int qzpatr(Starter&, int) { return OPT_QZMAIN; }
int qzfour(Starter&, int) { return OPT_QZMAIN; }
int qzr2(Starter&, int) { return OPT_QZMAIN; }
int qzholm(Starter&, int) { return -1; }

int qzqp1(Starter& s, int) {
    put(s.ctx, TERMINAL, "(' Expand reflection data to space group P1', ' (or centered equivalent)')");
    return OPT_KELMOR;
}

void qzmetf(Starter& s, int) { korx::kerror(s.ctx, "TEMP out of order: see QZSTART", 0, "QZMETF"); }

// ---------------------------------------------------------------------------
// Merge only
// ---------------------------------------------------------------------------

namespace {
// The menu callback of qzmerb tests k == 1 for STLMAX and treats the other key as MAXHKL, so the
// order matters.
constexpr std::array<std::string_view, 2> MERGE_KEYS{"STLMAX", "MAXHKL"};

void note_binfo_erased(Starter& s) {
    put(s.ctx, LIS1,
        "(/,' Note: because you requested program DODEVO, ',/,"
        "' which normally is run automatically,',/,"
        "' the existing BINFO file will be erased,',/,"
        "' end a new BINFO file will be generated.',/)");
}

void note_binfo_temporary(Starter& s) {
    put(s.ctx, {TERMINAL, LIS1},
        "(/,' Note: you requested to execute program DODEVO, ',/,"
        "' which normally is run automatically: ',/,"
        "' the BINFO file will not be erased at the end of this RUN,',/,"
        "' but it will be as soon as a new CRYSDA file is made.',/,"
        "' To make a permanent BINFO file, either call:',/,"
        "'     QUORAN CCODE BINFO    ( non-interactive) ',/,"
        "' or first make a permanent CRYSDA file by calling:',/,"
        "'     QUORAN CCODE CRYSDA ',/)");
}
}  // namespace

// Writes a complete plan by itself and ends the run instead of returning a next option. An
// existing BINFO is deleted before the questions, so leaving them later does not bring it back.
void qzmerb(Starter& s, int) {
    korx::Context& ctx = s.ctx;
    if (korx::filinq(ctx, SLOT_BINFO_FILE, "BINFO", korx::Form::Unformatted, korx::Access::Test) ==
        korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_BINFO_FILE, korx::CloseKey::Delete);
        note_binfo_erased(s);
    }
    if (flag(s, KNEWDA)) note_binfo_temporary(s);

    s.menu.qzhelp(ctx, 212, 212, 213, MERGE_KEYS);
    std::array<int, 2> flags{};
    double stlmax = 0;
    std::array<int, 3> maxhkl{};
    run_data_menu(s, {212.1, 212, 213}, MERGE_KEYS, flags, [&](int k) {
        if (k == 1) {
            stlmax = num(ctx, 1);
            return Verdict::Accept;
        }
        // All three indices are needed; they are rounded to integers for the I4 fields.
        if (nnum(ctx) != 3) return Verdict::Reject;
        for (int i = 0; i < 3; ++i) maxhkl[i] = nint(num(ctx, i + 1));
        return Verdict::Accept;
    });

    korx::filinq(ctx, SLOT_QZSYST, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    // Rewound so that the two cards, QZMAIN and STOP, stand at the start of QZSYST.
    ctx.units.rewind(SLOT_QZSYST);
    put(ctx, SLOT_QZSYST, "('QZMAIN' / 'STOP')");
    ctx.units.rewind(SLOT_QZSYST);
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);

    conda(s, "('PROGRAM QZMAIN'/ 'OPTION 9 DODEVO only')");
    // A limit gets a card only when its item was answered, so the initial zeros never reach the
    // plan.
    if (flags[0] != 0) conda(s, "('STLMAX', F7.4)", {stlmax});
    if (flags[1] != 0)
        conda(s, "('MAXHKL',  3I4)", {long{maxhkl[0]}, long{maxhkl[1]}, long{maxhkl[2]}});
    // No further handler runs after this one, so the closing card is written here and CONDA is
    // kept, where condel would delete it.
    conda(s, "('FINISH')");
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

// ---------------------------------------------------------------------------
// Model data base entry and the quitting routines
// ---------------------------------------------------------------------------

void orbax(Starter& s, int option) {
    // Set before qzorie is called, so that the flag is already in place while the model is
    // prepared.
    s.ctx.systa(korx::KORBAS) = 1;
    put(s.ctx, TERMINAL,
        "(' Online preparation of an ATMOD file, ',/,"
        "' manual input, update ATMOD, or input from the ORBASE file')");
    qzorie(s, option);
    korx::keprox(s.ctx);
}

void condel(Starter& s) {
    korx::filclo(s.ctx, SLOT_CONDA, korx::CloseKey::Delete);
    // A plan the user abandoned must not run, even when CONDA was not open here.
    if (korx::filinq(s.ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Test) == korx::KSTAT_EXISTS)
        korx::filclo(s.ctx, SLOT_CONDA, korx::CloseKey::Delete);
    // With KPRMAP set, keproz throws, so the message and keprox below are reached only without it.
    if (flag(s, korx::KPRMAP)) keproz(s);
    korx::shout(s.ctx, "0Interrogation ended by user.");
    korx::keprox(s.ctx);
}

// Both listings have to be deleted before the throw, since nothing after it runs. Ending by
// exception unwinds the callers, so their destructors still run once it is caught.
void keproz(Starter& s) {
    korx::filclo(s.ctx, LIS1, korx::CloseKey::Delete);
    korx::filclo(s.ctx, LIS2, korx::CloseKey::Delete);
    throw korx::NormalEnd{korx::STOP_CODE_NORMAL};
}

}  // namespace qzstart
