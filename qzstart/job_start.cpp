// Call line and job start of QZSTART.
#include "qzstart/job_start.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/crysda_reuse.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/crystal_data.hpp"
#include "qzstart/handover.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/utility_options.hpp"

namespace qzstart {

namespace {

using korx::fmt::Value;

// Help words of the first call word; the position selects the help text.
constexpr std::array<std::string_view, 6> HELP_WORDS = {"END", "H", "?", "HELP", "CCODE", "BATCH"};

// The index i is 1-based, so i = 1 is the first call word. The at() call throws for i outside the
// stored words, 0 included. The result is a reference: writing through it changes the call words
// that later steps test.
std::string& word(Starter& s, int i) { return s.call.word.at(static_cast<std::size_t>(i - 1)); }
bool is(const std::string& w, std::string_view text) { return same_word(w, text); }
bool blank(const std::string& w) { return w.empty(); }
std::string w6(const std::string& w) { return word6(w); }

// Words 1-5 of the parsed call line.
void take_words(Starter& s) {
    // The call words are copies of the parse words, so this has to run again after each new parse
    // of the call line, as rewrite_nofree does.
    for (int i = 1; i <= 5; ++i) word(s, i) = lit(s.ctx, i);
}

void shout(Starter& s, std::string_view text) { korx::shout(s.ctx, text); }

// MESSAGE text with a word in columns 19-24.
std::string with_word(std::string text, const std::string& w) {
    // The text must be at least 24 long before the replacement at index 18, which is column 19.
    // The callers leave that gap blank: in " Second parameter       ignored" columns 18-24 are
    // blanks and "ignored" starts in column 25.
    text.resize(std::max<std::size_t>(text.size(), 24), ' ');
    text.replace(18, 6, w6(w));
    return text;
}

// ---------------------------------------------------------------------------
// Checks of the call words (steps 1-18)
// ---------------------------------------------------------------------------

void rewrite_nofree(Starter& s) {
    // NOFREE counts as the second word when nothing follows it, or as the third word after any
    // second word. In the latter case the second word is lost, because the whole call line is
    // replaced.
    const bool nofree = (is(word(s, 2), "NOFREE") && blank(word(s, 3))) || is(word(s, 3), "NOFREE");
    if (!nofree) return;
    shout(s, " NOFREE   is interpreted as:   VERO NORECY NOFREE");
    shout(s, " which is most usefull if you have updated CRYSIN");
    // For the words MONOS NOFREE the line becomes "MONOS  VERO NORECY NOFREE". From then on word 2
    // is VERO, word 3 NORECY and word 4 NOFREE, so the later checks see an ordinary VERO call.
    const std::string line = korx::padded(word(s, 1), 7) + "VERO NORECY NOFREE";
    s.ctx.call_line = korx::padded(line, korx::CARD_CHARS);
    korx::parse_card(s.ctx, s.ctx.call_line);
    take_words(s);
}

void log_call_words(Starter& s) {
    // Taken after the NOFREE rewrite but before the synonyms are replaced, so a call with ATMOD or
    // BINFO is still summarised with those words. new_run_number puts the same text in the job
    // log.
    s.call.summary = call_summary(s.call.word);
    put(s.ctx, {LIS1, LIS2}, "(/,' Call parameters:  ',A,/)", {s.call.summary});
}

// ZARUVO with a third word that is no parameter: the code of a search model in the
// model data base, taken in place of ATMOD, so that an automatic run can start from a
// data-base model without a question.
bool names_model(Starter& s) {
    // NORECY and BATCH are excluded by name because they are modes, and program words by
    // option_of. The answer is used twice: check_zaruvo_model then needs no ATMOD file, and
    // third_word stores the word as the model code.
    const std::string& w3 = word(s, 3);
    return is(word(s, 2), "ZARUVO") && !blank(w3) && !is(w3, "NORECY") && !is(w3, "BATCH") &&
           option_of(w3) == 0;
}

void check_zaruvo_model(Starter& s) {
    if (!is(word(s, 2), "ZARUVO") || names_model(s)) return;
    // The log slot is borrowed for this test. It is closed again below with Keep, which leaves
    // ATMOD in place and frees the slot for new_run_number.
    if (korx::filinq(s.ctx, SLOT_QZLOG, "ATMOD", korx::Form::Formatted, korx::Access::Test) !=
        korx::KSTAT_EXISTS) {
        shout(s, " Calling ZARUVO implies automatic mode:");
        shout(s, " an ATMOD file must be present.");
        shout(s, " To prepare this file, please, enter:");
        shout(s, "    QUORAN " + w6(word(s, 1)) + " ATMOD");
        korx::kestop(s.ctx);
        keproz(s);
    }
    korx::filclo(s.ctx, SLOT_QZLOG, korx::CloseKey::Keep);
}

// Must run before check_first_word, which lets ORBASE pass as a first word, and before
// model_base_call and second_word, which test for the replaced words. ATMOD is replaced in either
// position, BINFO in the second alone.
void synonyms(Starter& s) {
    for (int i : {1, 2}) {
        if (!is(word(s, i), "ATMOD")) continue;
        shout(s, " calling ATMOD is synonym for calling ORBASE");
        shout(s, " to prepare ATMOD (or to call the ORBASE data base)");
        word(s, i) = "ORBASE";
    }
    if (is(word(s, 2), "BINFO")) {
        shout(s, " calling BINFO is synonym for calling DODEVO");
        shout(s, " to prepare BINFO ( binary reflection date file )");
        word(s, 2) = "DODEVO";
    }
}

void check_first_word(Starter& s) {
    const std::string& w1 = word(s, 1);
    const int option = option_of(w1);
    // ORBASE is let through although it is a program word, because model_base_call gives a call
    // with it in first place its own treatment. Any other program word here means that the
    // compound code was left out.
    if ((option > 0 && option != OPT_ORBASE) || is(w1, "QUORAN")) {
        korx::set_message_fmt(s.ctx, "(' You entered the program name ',A6,' as a first parameter,')",
                              {w6(w1)});
        korx::shout(s.ctx);
        shout(s, " which should have been CCODE (= the compound code).");
        korx::kerror(s.ctx, "First param. is not CCODE or H", 111, "QZSTIN");
    }
}

// The chain is stopped in advance: any early end leaves the queue at STOP.
void stop_queue_in_advance(Starter& s) {
    // The status word is read here before the step overwrites it below with the result of opening
    // QZSYST. check_not_in_chain later tests that new value, so this step has to come first.
    if (s.ctx.systa(korx::KSYSST) == 1) korx::kerror(s.ctx, "QZSYST file...", 0, "QZSTIN");
    const int status =
        korx::filinq(s.ctx, SLOT_QZSYST, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    korx::write_line(s.ctx, SLOT_QZSYST, "STOP");
    // The file stays open and positioned at its start. A step that plans a program, such as
    // merge_only, can therefore write its own queue over the STOP line.
    s.ctx.units.rewind(SLOT_QZSYST);
    s.ctx.systa(korx::KSYSST) = status;
}

bool batch_run(Starter& s) {
    // The second word is tested as well as the flag, because help_call comes before second_word
    // has acted on a BATCH word.
    return s.ctx.systa(korx::BATCH) != 0 || is(word(s, 2), "BATCH");
}

void show_help_h(Starter& s) {
    // With a second word the dialogue starts at label 102 and ends in an error stop. Without one
    // it starts at 103 in the same block, which holds the labels from 102 up to but not including
    // 105.
    if (!blank(word(s, 2))) {
        s.menu.qzhelp(s.ctx, 102, 102, 105, LITA);
        korx::kerror(s.ctx, "QUORAN H with 2nd parameter...", 2, "QZSTIN");
    }
    s.menu.qzhelp(s.ctx, 103, 102, 105, LITA);
}

void help_call(Starter& s) {
    // find_word gives the 1-based position in HELP_WORDS, 0 for no match, and the cases below are
    // those positions: END is 1, H is 2, CCODE is 5. A change in the order of the list needs the
    // same change in the switch.
    const int which = find_word(HELP_WORDS, word(s, 1));
    if (which == 0) return;
    if (batch_run(s)) korx::kerror(s.ctx, "No help in Batch mode", 0, "QZSTIN");
    if (is(word(s, 2), "DARVEN")) korx::kerror(s.ctx, "No Help for DARVEN ... Ask ZRW", 0, "QZSTIN");
    switch (which) {
    case 1: s.menu.qzhelp(s.ctx, 101, 101, 103, LITA); break;
    case 2: show_help_h(s); break;
    case 3:
    case 4:
        // The words ? and HELP first show the text at 104 and then go on exactly as H does,
        // including its error stop when a second word was given.
        s.menu.qzhelp(s.ctx, 104, 102, 105, LITA);
        show_help_h(s);
        break;
    case 5: s.menu.qzhelp(s.ctx, 105, 105, 107, LITA); break;
    default: s.menu.qzhelp(s.ctx, 106, 106, 107, LITA); break;
    }
    // A help call ends the run here; the STOP written to the queue earlier is then what remains in
    // it.
    keproz(s);
}

void ignore_help_word(Starter& s) {
    std::string& w2 = word(s, 2);
    if (!is(w2, "H") && !is(w2, "HELP") && !is(w2, "?")) return;
    korx::set_message(s.ctx, with_word(" Second parameter       ignored", w2));
    korx::shout(s.ctx);
    put(s.ctx, TERMINAL, "(' Continue interactively for CCODE = ',A6)", {w6(word(s, 1))});
    // Clearing the word makes the rest of the start treat the call as one with a compound code
    // alone: second_word gives option 0, and old_conda_question asks about an old plan. The
    // message above needs the word, so it is built first.
    w2.clear();
}

void model_base_call(Starter& s) {
    if (!is(word(s, 1), "ORBASE")) return;
    if (!blank(word(s, 2))) {
        put(s.ctx, {LIS1, TERMINAL},
            "(' Sorry, incorrect calling parameters:',/,'    ORBASE alias ATMOD cannot be used as "
            "CCODE !',/,' Normal calling sequence: QUORAN [ CCODE [ PGM [ PARM ]]]',/,' e.g.:  "
            "QUORAN MONOS ATMOD    to generate an  ATMOD file.',/,' But:   QUORAN ATMOD  is used to "
            "generate the ATMOD file,',/,'    in case the ORBASE routine can be used independent "
            "of',/,'    compound-code information (e.g. no CRYSDA file used).',/,' So: please, call "
            "again !',/)");
        keproz(s);
    }
    put(s.ctx, {LIS1, TERMINAL},
        "(' Warning in calling ORBASE alias ATMOD:',/,' Normal calling sequence: QUORAN [ CCODE [ "
        "PGM [ PARM ]]]',/,' e.g.:  QUORAN MONOS ATMOD    to generate an  ATMOD file.',/,' But the "
        "present call is used to generate the ATMOD file,',/,'    using  the  ORBASE routine,  "
        "without reference to any',/,'    compound-code information (e.g. no CRYSDA file used).',/)");
    // The words are rearranged into the normal order, so ORBASE ATMOD handling continues as if
    // NONAME ORBASE had been entered. The code in systb is set to match, which check_compound_code
    // requires, and model_base makes qzstin call orbax before CRYSDA is opened.
    word(s, 2) = "ORBASE";
    word(s, 1) = "NONAME";
    s.ctx.systb.set(korx::CCODE, "NONAME");
    s.call.model_base = true;
}

void check_compound_code(Starter& s) {
    const std::string ccode(korx::rtrim(s.ctx.systb.get(korx::CCODE)));
    // An empty code or NONAME is a placeholder and takes the first call word. A real code already
    // present is kept and must equal that word in its six-character form: with MONOS stored, a
    // call for another compound stops with 189.
    if (ccode.empty() || ccode == "NONAME") s.ctx.systb.set(korx::CCODE, w6(word(s, 1)));
    const std::string now(s.ctx.systb.get(korx::CCODE));
    if (w6(word(s, 1)) != now) {
        put(s.ctx, LIS1, "(' FORMAT 189: LIT1 = ',A6,'  CCODE = ',A6,' !?')", {w6(word(s, 1)), now});
        korx::kerror(s.ctx, "CCODE incorrect/inconsistent", 189, "QZSTIN");
    }
}

// The words the second call word may be: the program table (in the long form the
// listings show) and the synonyms and modes of the call line.
constexpr std::array<std::string_view, 4> CALL_WORDS = {"BATCH", "BINFO", "ATMOD", "H"};
// With words of up to seven characters a full line takes 7 x (2 + 7) = 63 columns.
constexpr std::size_t WORDS_PER_LINE = 7;

void list_known_words(Starter& s) {
    std::vector<std::string> known;
    for (int option = 1; option <= NLITA; ++option) known.push_back(long_word(option));
    known.insert(known.end(), CALL_WORDS.begin(), CALL_WORDS.end());
    shout(s, " Known program and option words:");
    for (std::size_t i = 0; i < known.size(); i += WORDS_PER_LINE) {
        std::string line;
        // The min shortens the last line to the words that are left: 16 words give lines of 7, 7
        // and 2.
        for (std::size_t j = i; j < std::min(known.size(), i + WORDS_PER_LINE); ++j) {
            line += "  " + korx::padded(known[j], 7);
        }
        shout(s, line);
    }
}

// A second call word that is in no list: the error stop names it and the words known.
[[noreturn]] void unknown_program_word(Starter& s, const std::string& w2) {
    korx::set_message(s.ctx, with_word(" Second parameter       incorrect ...", w2));
    korx::shout(s.ctx);
    list_known_words(s);
    korx::kerror(s.ctx, "Unknown program or option word " + std::string(korx::rtrim(w6(w2))) + ": see the words listed above", 0,
                 "QZSTIN");
}

void second_word(Starter& s) {
    const std::string& w2 = word(s, 2);
    // Option 0 stands for no program word, either because the word is blank or because it is
    // BATCH. A word that is neither and still gives 0 is unknown and stops the run.
    int option = blank(w2) ? 0 : option_of(w2);
    if (is(w2, "BATCH")) {
        option = 0;
        s.ctx.systa(korx::KSENDB) = 1;
        s.ctx.systa(korx::AUTO) = 1;
    } else if (!blank(w2) && option == 0) {
        unknown_program_word(s, w2);
    }
    // KOPT2 receives the option of each accepted call, while call.option is set below just for the
    // options that qzstin returns directly. The others, such as DODEVO or CRYSDA, are picked out
    // later by their KOPT2 value.
    s.ctx.systa(korx::KOPT2) = option;
    if (option == OPT_QZMAIN || option == OPT_FCALC || option == OPT_FFT || option == OPT_PATTER) {
        put(s.ctx, LIS1, "(/,' Interactive run for program/option ',A8,/)", {w6(w2)});
        s.call.option = option;
        s.ctx.systa(korx::PRINT) = 1;
    } else if (option >= OPT_ZARUVO && option <= OPT_QUOP1) {
        shout(s, " Automatic run");
        s.ctx.systa(korx::AUTO) = 1;
        s.ctx.systa(korx::PRINT) = 1;
        s.call.option = option;
    }
}

void third_word(Starter& s) {
    const std::string& w3 = word(s, 3);
    // The value is 0 for no program word, the option number for a known one and -1 for an unknown
    // one. An unknown word is not an error here; qzstin hands the value to qzspec.
    s.call.third = 0;
    if (is(w3, "NORECY")) {
        s.ctx.systa(korx::NORECY) = 1;
    } else if (is(w3, "BATCH")) {
        s.ctx.systa(korx::KSENDB) = 1;
    } else if (names_model(s)) {
        s.call.model_code = w6(w3);
    } else if (!blank(w3)) {
        const int option = option_of(w3);
        s.call.third = option > 0 ? option : -1;
    }
    // Batch needs an automatic program, and second_word has set AUTO by now if there is one. With
    // ZARUVO BATCH the request stands; with FFT BATCH, AUTO not being set otherwise, it is
    // withdrawn and the job goes on interactively.
    if (s.ctx.systa(korx::KSENDB) != 0 && s.ctx.systa(korx::AUTO) == 0) {
        // Both fields name the running program, the job starter itself.
        const std::string called(s.ctx.systb.get(korx::PRGNAM));
        put(s.ctx, {TERMINAL, LIS1},
            "(' Error in calling QUORAN: the program ',A8,' normally runs online:',/,"
            "' only BLORM, ZARUVO, VORTEL, KELMOR, VERO and QUOP1 can',' be used this way.',"
            "' The BATCH parameter now is rejected: present action:',' QUORAN ',A8)",
            {called, called});
        s.ctx.systa(korx::KSENDB) = 0;
        s.call.third = 0;
    }
}

void open_job_files(Starter& s) {
    // The open status is kept in KCRYDA, where settle_crystal_data looks to see whether there was
    // a CRYSDA at the start. The slot stays open for old_crysda_kind, which rewinds and reads it.
    s.ctx.systa(KCRYDA) =
        korx::filinq(s.ctx, SLOT_CRYSDA_FILE, "CRYSDA", korx::Form::Formatted, korx::Access::Input);
    // Recorded now because write_conda_header later opens CONDA for output, after which its
    // presence would tell nothing about an earlier job.
    s.call.conda_existed = korx::filinq(s.ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted,
                                        korx::Access::Test) == korx::KSTAT_EXISTS;
    if (s.ctx.systa(korx::BATCH) == 0) return;
    if (s.ctx.systa(KCRYDA) != korx::KSTAT_EXISTS)
        korx::kerror(s.ctx, "No CRYSDA file present: it is needed for Batch mode", 0, "QZSTIN");
    if (!s.call.conda_existed)
        korx::kerror(s.ctx, "No CONDA file present: it is needed for Batch mode", 0, "QZSTIN");
}

// ---------------------------------------------------------------------------
// Job start proper (steps 19-33)
// ---------------------------------------------------------------------------

// The job starter never runs inside a chain: a queue that named it is an error.
void check_not_in_chain(Starter& s) {
    s.ctx.systa(korx::KPRMAP) = 1;
    const int option = s.ctx.systa(korx::KOPT2);
    // A nonzero status from opening QZSYST, or option DARVEN or ORBASE, passes with KPRMAP left at
    // 1. Past this line every path is an error stop; the search of CONDA for a QZSTAR section just
    // decides which message is given.
    if (option == OPT_DARVEN || option == OPT_ORBASE || s.ctx.systa(korx::KSYSST) != 0) return;
    s.ctx.systa(korx::KPRMAP) = 0;
    constexpr std::string_view keys[] = {"QZSTAR"};
    if (korx::rdcond(s.ctx, SLOT_CONDA, keys) == korx::ITEM_SECTION_FOUND)
        korx::kerror(s.ctx, "Kanniet", 196, "QZSTIN");
    korx::kerror(s.ctx, "Inconsistent files QZJOB QZSYST CONDA ??", 196, "QZSTIN");
}

void new_run_number(Starter& s) {
    korx::Context& ctx = s.ctx;
    // The counter is raised in place, so title_question and program_menu, which test IRUN, already
    // see the number of the present run.
    const int irun = ++ctx.systa(korx::IRUN);
    korx::set_message_fmt(ctx, "(66X, 'RUN', I3)", {long{irun}});
    korx::shout2(ctx);
    if (irun > 1) put(ctx, TERMINAL, "(' Run number assigned for this job: RUN',I3)", {long{irun}});
    korx::set_message_fmt(ctx, "('RUN ', I3, ' Call QUORAN ', A36)", {long{irun}, s.call.summary});
    korx::logwr(ctx, SLOT_QZLOG);
    korx::filclo(ctx, SLOT_QZLOG, korx::CloseKey::Keep);
}

// Whether CRYSDA exists; the slot is opened afresh, at the start of the file.
bool crysda_on_file(Starter& s) {
    // Callers depend on the reopening as well as on the answer: settle_crystal_data and no_program
    // need the slot open to close it with Delete, and rdcrys needs it to read from the start.
    korx::filclo(s.ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Keep);
    return korx::filinq(s.ctx, SLOT_CRYSDA_FILE, "CRYSDA", korx::Form::Formatted,
                        korx::Access::Test) == korx::KSTAT_EXISTS;
}

// Permanent is used without any comparison, Old is used if continued_job agrees, and Empty is
// rejected. An unreadable first line counts as Empty, as does a blank one.
enum class OldCrysda { Empty, Old, Permanent };

// An existing CRYSDA is permanent when its first line ends with the word KEEP.
OldCrysda old_crysda_kind(Starter& s) {
    std::string first;
    s.ctx.units.rewind(SLOT_CRYSDA_FILE);
    const bool read = s.ctx.units.read_line(SLOT_CRYSDA_FILE, first) == korx::IO_OK;
    const auto end = read ? first.find_last_not_of(' ') : std::string::npos;
    if (end == std::string::npos) return OldCrysda::Empty;
    // Trailing blanks are skipped and the last word is cut out. For "CRYSDA MONOS KEEP  " end is
    // 16 and before is 12, so the word runs from 13 over 16 - 13 + 1 = 4 characters. A line of one
    // word has no blank before it and starts at 0.
    const auto before = first.find_last_of(' ', end);
    const std::size_t from = before == std::string::npos ? 0 : before + 1;
    return first.substr(from, end - from + 1) == "KEEP" ? OldCrysda::Permanent : OldCrysda::Old;
}

// A job that goes on in the same directory: CRYSIN (written from the RES or CIF by the
// first job, with the HKLF record added by the merge) gives the crystal data of the
// existing CRYSDA, no file the merge reads is newer than BINFO and CRYSIN's HKLF number is the
// one merged with, so CRYSDA and the merged reflections made from them stay valid.
// `origin` is that of CRYSIN as it is now.
bool continued_job(Starter& s, CrysinOrigin origin) {
    // The reflection files are checked only if the crystal data agree, since one mismatch is
    // enough to reject the old files.
    if (!crysin_matches_crysda(s.ctx, SLOT_CRYSDA_FILE, origin) || !merged_data_current(s.ctx, SLOT_QZLOG)) {
        return false;
    }
    put(s.ctx, LIS1,
        "(/,' The crystal data of CRYSIN equal those of the existing CRYSDA file:',/,"
        "' CRYSDA, and BINFO when present, are used again.',/)");
    return true;
}

// Whether the existing CRYSDA is used; a file not used is announced as rejected.
bool existing_crysda_used(Starter& s, CrysinOrigin origin) {
    const OldCrysda kind = old_crysda_kind(s);
    if (kind == OldCrysda::Permanent) return true;
    if (kind == OldCrysda::Old && continued_job(s, origin)) {
        // The flag reaches well beyond this step: it silences the warnings about old BINFO and
        // CRYSDA files, and lets a call with a program word replace the old plan without calling
        // it discarded.
        s.call.continued = true;
        return true;
    }
    say(s.ctx, kind == OldCrysda::Empty ? " Existing empty CRYSDA file rejected" : " Existing (old) CRYSDA file rejected");
    return false;
}

// Option CRYSDA: the crystal data are prepared (a permanent file) and the run ends.
[[noreturn]] void crystal_data_only(Starter& s) {
    crysda(s.ctx, s.prep);
    korx::keprox(s.ctx);
}

void settle_crystal_data(Starter& s) {
    korx::Context& ctx = s.ctx;
    if (ctx.systa(korx::KOPT2) == OPT_CRYSDA) crystal_data_only(s);
    // Before any old file goes: CRYSIN and its source file both edited is a stop, as is
    // an edit that would not be used. CRYSIN and the model files are compared once for
    // the whole start.
    const CrysinComparison now = compare_crysin(ctx);
    stop_for_unusable_edits(ctx, now.check);
    // Read from the status saved by open_job_files, before crysda can make a file, so a CRYSDA
    // made below is not mistaken for an old one.
    const bool existed = ctx.systa(KCRYDA) == korx::KSTAT_EXISTS;
    bool rejected = false;
    if (!existed) {
        crysda(ctx, s.prep, now);
    } else if (!existing_crysda_used(s, now.check.origin)) {
        rejected = true;
        say(ctx, " A new CRYSDA file  will be prepared");
        crysda_on_file(s);  // open again: the comparison closed it
        korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Delete);
        crysda(ctx, s.prep, now);
    }
    s.call.crysda_kept = existed && !rejected;
    if (!crysda_on_file(s)) korx::kerror(ctx, "No CRYSDA file made", 0, "QZSTIN");
    // Marks CRYSDA as made by this run. If the user then leaves the program menu without a choice,
    // no_program deletes it, whereas a kept CRYSDA stays.
    if (!existed || rejected) ctx.systa(KNEWDA) = 1;
    // Reads the data into s.crys() whether the file is old or new; program_menu needs them to
    // refuse options in space group P1. crysda_on_file has just opened the slot at the start of
    // the file.
    korx::rdcrys(ctx, SLOT_CRYSDA_FILE, s.crys());
    korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Keep);
}

void write_header_line(Starter& s) {
    korx::Context& ctx = s.ctx;
    // The line is 6 + 6 + 1 + 4 + 3 + 3 = 23 columns wide and takes three consecutive words of
    // systa from IDATE on. CONDA must already be open for output.
    put(ctx, SLOT_CONDA, "('CONDA ',A6,1X,I4,2I3)",
        {std::string(ctx.systb.get(korx::CCODE)), long{ctx.systa(korx::IDATE)},
         long{ctx.systa(korx::IDATE + 1)}, long{ctx.systa(korx::IDATE + 2)}});
}

// DODEVO from the call line: merge only, planned without a question.
[[noreturn]] void merge_only(Starter& s) {
    korx::Context& ctx = s.ctx;
    // QZSYST is still open from stop_queue_in_advance. Rewinding makes QZMAIN replace the STOP in
    // the first line, and a new STOP follows it, so the queue ends after that one program.
    ctx.units.rewind(SLOT_QZSYST);
    korx::write_line(ctx, SLOT_QZSYST, "QZMAIN");
    korx::write_line(ctx, SLOT_QZSYST, "STOP");
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);
    korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Output);
    write_header_line(s);
    // Each slash in the format starts a new line, which gives three: PROGRAM, OPTION and FINISH.
    // The plan is complete with them, so the file can be closed.
    put(ctx, SLOT_CONDA, "('PROGRAM QZMAIN'/                                'OPTION 9 DODEVO only' / 'FINISH')");
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

void check_old_binfo(Starter& s) {
    korx::Context& ctx = s.ctx;
    // BINFO stays open after this check and is closed by note_kept_files, which therefore closes
    // it before its early return for a continued job.
    s.call.binfo_exists = korx::filinq(ctx, SLOT_BINFO_FILE, "BINFO", korx::Form::Unformatted,
                                       korx::Access::Input) == korx::KSTAT_EXISTS;
    if (!s.call.binfo_exists) return;
    int nit = 0;
    int nh = 0;
    std::array<float, korx::BIN_RECORD_WORDS> h{};
    korx::binix(ctx, SLOT_BINFO_FILE, "BINFO", nit, nh, h);
    // The fifth word of the record read by binix, rounded to an integer, decides whether the file
    // can be used: a value above 0 stops the run. Without a BINFO file KEYWIL is not touched here.
    ctx.systa(korx::KEYWIL) = nint(h[4]);
    if (!s.call.continued) korx::shout(ctx, "0Warning: an old BINFO file is still existing!");
    if (ctx.systa(korx::KEYWIL) > 0) {
        put(ctx, {LIS1, TERMINAL},
            "(' It is incompatible with the present QUORAN version!',/,' You must delete the old "
            "BINFO manually : conversion',/,' cannot be done with the present QUORAN system.')");
        korx::kerror(ctx, " Wrong BINFO file ", 422, "QZSTIN");
    }
}

void note_kept_files(Starter& s) {
    korx::Context& ctx = s.ctx;
    if (s.call.binfo_exists) korx::filclo(ctx, SLOT_BINFO_FILE, korx::CloseKey::Keep);
    if (s.call.continued) return;  // the files of the job itself, said on LIS1
    // One note is given at most. An existing BINFO takes precedence, and the note on CRYSDA
    // appears when there is no BINFO but an old CRYSDA was kept.
    if (s.call.binfo_exists) {
        korx::shout(ctx, "0We continue using it untill you have it deleted.");
        put(ctx, LIS1,
            "(/,/,' Note about the BINFO file :',/,' At an automatic run  BINFO is created and "
            "removed again.',/,' After a program crash  an existing BINFO may be deleted.',/,' "
            "However, if you wish to generate a permanent BINFO file,',/,' =====  to save time at "
            "repeated QUORAN test runs  =====,',/,' the BINFO file can be generated by: QUORAN CCODE "
            "BINFO .',/,' Note: a new BINFO file is automatically generated =====,',/,' ===== if "
            "the CRYSDA file is deleted or recreated. =====.',/,/)");
    } else if (s.call.crysda_kept) {
        korx::shout(ctx, "0Warning: an old CRYSDA file is still existing!");
        korx::shout(ctx, "0We continue using it untill you have it deleted.");
        put(ctx, LIS1,
            "(/,/,' Note about the CRYSDA file :',/,' At an automatic run CRYSDA is created and "
            "removed again.',/,' After a program crash an existing CRYSDA may be deleted.',/,' "
            "However, if you wish to generate a permanent CRYSDA file',/,' =====  to save time at "
            "repeated QUORAN test runs  =====,',/,' a permanent CRYSDA file  can be generated  by "
            "entering :',/,' =====> QUORAN CCODE CRYSDA',/,/)");
    }
}

void list_conda(Starter& s, std::string_view format) {
    std::string line;
    s.ctx.units.rewind(SLOT_CONDA);
    while (s.ctx.units.read_line(SLOT_CONDA, line) == korx::IO_OK) put(s.ctx, TERMINAL, format, {line});
    // Rewound again so that the next reader, or a second listing after another H, starts at the
    // first line.
    s.ctx.units.rewind(SLOT_CONDA);
}

// The user may run the plan of an existing CONDA as it stands.
void old_conda_question(Starter& s) {
    korx::Context& ctx = s.ctx;
    if (!s.call.conda_existed) return;
    // The question is put when no program was named in the call. A program word already asks for a
    // new plan, so in that case the old one is passed over with a message.
    if (blank(word(s, 2))) {
        for (;;) {
            say(ctx, " Shall we use the existing CONDA file?  Y/N/Q/H");
            const int answer = korx::keterm(ctx, 0, 1);
            // A negative code is no usable answer and the question is repeated.
            if (answer < 0) continue;
            if (answer == korx::CODE_Q) {
                put(ctx, TERMINAL, "(' Q = QUIT : now interpreted as STOP.' /        ' The CONDA file is saved for later use.' )");
                keproz(s);
            }
            if (answer == korx::CODE_Y) {
                korx::shout(ctx, " Continue with existing CONDA file");
                qzstyx(s);
            }
            if (answer == korx::CODE_N) break;
            put(ctx, TERMINAL,
                "(' Y : YES  : use it, and prepare for execution now',/,' N : NO   : discard old "
                "CONDA file',/,' Q : QUIT : stop now. The file will be saved.',/,' H : Help : "
                "Inspect listing of old CONDA file:')");
            // Codes other than Q, Y and N come here: the choices are explained, the first 50
            // characters of each CONDA line are listed, and the loop asks again.
            list_conda(s, "(1X,A50)");
        }
    }
    if (s.call.continued && !blank(word(s, 2))) {
        // The program word asks for its own plan: the job goes on, nothing is lost.
        put(ctx, LIS1, "(' The plan in the existing CONDA file is replaced by the plan of this call.')");
        return;
    }
    // Nothing is removed at this point. The old contents go when write_conda_header opens CONDA
    // for output, which is why qzstin calls this question first.
    say(ctx, " The existing CONDA file is discarded");
}

void title_question(Starter& s) {
    korx::Context& ctx = s.ctx;
    // No title is asked in a first run, in an automatic run, or when one is already set.
    if (ctx.systa(korx::IRUN) <= 1 || ctx.systa(korx::AUTO) != 0 || !ctx.systb.is_blank(korx::TITLE))
        return;
    // The start value has to be negative for the loop to ask at all. The question then returns
    // until keterm gives a code of 0 or more.
    int answer = korx::KEND_BLANK;
    while (answer < 0) {
        put(ctx, TERMINAL, "(' Please give TITLE for printing:')");
        answer = korx::keterm(ctx, -1, -1);
    }
    const std::string card(ctx.systb.get(korx::CARD));
    // The title is taken from CARD, where the typed line stands, and cut to the length of the
    // TITLE field.
    ctx.systb.set(korx::TITLE, card.substr(0, korx::TITLE.size()));
    put(ctx, {LIS1, LIS2}, "(' RUN TITLE: ', A64)", {std::string(ctx.systb.get(korx::TITLE))});
}

// ---------------------------------------------------------------------------
// Program menu (step 34)
// ---------------------------------------------------------------------------

[[noreturn]] void no_program(Starter& s) {
    korx::Context& ctx = s.ctx;
    korx::shout(ctx, " No program given. STOP");
    // CONDA holds just the header at this point, written before the menu was called, and the slot
    // is still open, so it can be deleted directly. CRYSDA was closed after reading and must be
    // opened again for that.
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
    if (ctx.systa(KNEWDA) != 0) {
        say(ctx, " New CRYSDA file rejected.");
        if (crysda_on_file(s)) korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Delete);
    }
    keproz(s);
}

// CRYSDA chosen from the menu: back to the crystal-data step, which now makes a
// permanent crystal-data file and ends the run.
[[noreturn]] void menu_crysda(Starter& s) {
    korx::Context& ctx = s.ctx;
    put(ctx, TERMINAL,
        "(' Note: the CRYSDA file for compound ',A6,' is present.',/,' If you want to update "
        "this file, edit CRYSIN ! ',/,' The system now makes a permanent CRYSDA file. ')",
        {std::string(ctx.systb.get(korx::CCODE))});
    ctx.systa(korx::KOPT2) = OPT_CRYSDA;
    crystal_data_only(s);
}

int program_menu(Starter& s) {
    korx::Context& ctx = s.ctx;
    // IRUN has already been raised, so the introduction appears in runs 1 and 2. Labels compare as
    // 1000 x label, so the block from 109 up to 109.1 covers keys 109000 to 109099.
    if (ctx.systa(korx::IRUN) <= 2) s.menu.qzhelp(ctx, 109, 109, 109.1, LITA);
    for (;;) {
        const int k = s.menu.qzhelp(ctx, 110, 110, 112, LITA);
        // A result of 0 means that the menu was left without a choice. Otherwise k is the 1-based
        // position in LITA, which is also the option number; hence the index k - 1 below.
        if (k < 1) no_program(s);
        const bool p1 = s.crys().a(korx::crysa::IPOLA) == 7;
        if (p1 && (k == OPT_VORTEL || k == OPT_QUOP1)) {
            put(ctx, TERMINAL, "(3X,A6,' is not applicable to space group P1: ')", {std::string(LITA[k - 1])});
            continue;
        }
        if (k == OPT_CRYSDA) menu_crysda(s);
        korx::set_message_fmt(ctx, "(' The QUORAN system will be activated',         ' to execute option/ program ', A8)",
                              {long_word(k)});
        korx::shout2(ctx);
        return k;
    }
}

}  // namespace

std::string call_summary(const std::array<std::string, 5>& words) {
    // Word i, counted from 0, starts at index 1 + 7 x i: 1, 8, 15, 22 and 29. The last one ends at
    // index 34, inside the 36 characters that the A36 of the job log line prints.
    std::string text(36, ' ');
    for (std::size_t i = 0; i < words.size(); ++i) text.replace(1 + 7 * i, 6, word6(words[i]));
    return text;
}

void write_conda_header(Starter& s) {
    korx::Context& ctx = s.ctx;
    // Opening for output starts the plan anew. The slot is left open, so what follows can be
    // written behind the header, and no_program can delete the file. The title line depends on
    // title_question having run before.
    korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Output);
    write_header_line(s);
    if (!ctx.systb.is_blank(korx::TITLE))
        put(ctx, SLOT_CONDA, "('TITLE ', A64)", {std::string(ctx.systb.get(korx::TITLE))});
}

// Returns the option of the program to run, from the call line or from the menu. The order
// matters: the words are put in final form before they are checked, QZSYST holds STOP before
// anything can end the run early in help, and the crystal data are settled before the menu, which
// reads them.
int qzstin(Starter& s) {
    korx::Context& ctx = s.ctx;
    if (ctx.systa(korx::KJOBST) != 0) korx::kerror(ctx, "No QZJOB  file", 0, "QZSTIN");
    take_words(s);
    rewrite_nofree(s);
    log_call_words(s);
    check_zaruvo_model(s);
    synonyms(s);
    check_first_word(s);
    stop_queue_in_advance(s);
    help_call(s);
    ignore_help_word(s);
    model_base_call(s);
    check_compound_code(s);
    second_word(s);
    third_word(s);
    // Placed before open_job_files because this use of ORBASE works without compound data. An
    // ORBASE call with a compound code is served further down, after the crystal data are settled.
    if (s.call.model_base) orbax(s, OPT_ORBASE_NONAME);
    open_job_files(s);
    check_not_in_chain(s);
    new_run_number(s);
    // A batch run goes to qzstyx with the existing CONDA; open_job_files has already stopped the
    // run if CONDA or CRYSDA was not there.
    if (ctx.systa(korx::BATCH) != 0) qzstyx(s);
    settle_crystal_data(s);
    const int option = ctx.systa(korx::KOPT2);
    if (s.call.conda_existed && !blank(word(s, 2)) && !s.call.continued) {
        korx::shout(ctx, " Ignore or destroy old CONDA file");
    }
    // Comes before the BINFO check and the question about CONDA, so a merge from the call line
    // replaces an old plan without asking.
    if (option == OPT_DODEVO) merge_only(s);
    check_old_binfo(s);
    if (option == OPT_DARVEN) qzspec(s, option, s.call.third);
    note_kept_files(s);
    old_conda_question(s);
    title_question(s);
    if (option == OPT_ORBASE) orbax(s, OPT_ORBASE);
    write_conda_header(s);
    // Set by second_word for the interactive and automatic programs, which need no menu. The
    // options from OPT_FR2BIN to OPT_NOFREE go to qzspec, again by consecutive numbers, and a call
    // without a program word reaches the menu.
    if (s.call.option > 0) return s.call.option;
    if (option >= OPT_FR2BIN && option <= OPT_NOFREE) qzspec(s, option, s.call.third);
    return program_menu(s);
}

}  // namespace qzstart
