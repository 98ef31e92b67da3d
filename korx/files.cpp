// Files by logical name and the history file ATOLD.
#include "korx/files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace {

// Logical names of files shared by all jobs of a directory (no compound code).
constexpr std::array<std::string_view, 6> SHARED_NAMES = {"QZJOB", "QZSYST", "QZHELP",
                                                          "ORBASE", "QZCON", "ORUSER"};
// Padding to this length first lets filinx take the first six or seven characters of a short name
// without checking its length.
constexpr int LOGICAL_NAME_CHARS = 64;
constexpr int EXTENSION_CHARS = 7;
// A six-character compound code, the point and a seven-character extension make 6 + 1 + 7 = 14.
// With a longer code the cut takes characters off the end of the extension.
constexpr int FILE_NAME_CHARS = 14;

// Changes only the ASCII letters A to Z, so the result does not depend on the locale, and digits,
// points and other bytes stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A file the user brought may carry its name in capitals (MYCO.RES).
std::string capitals(const std::string& name) {
    std::string out = name;
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char above 127 can have.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The texts go into A7 fields of the error lines; the longest, SCRATCH, fills such a field
// exactly.
std::string_view key_name(Access key) {
    switch (key) {
        case Access::Input: return "INPUT";
        case Access::Test: return "TEST";
        case Access::Output: return "OUTPUT";
        case Access::Scratch: return "SCRATCH";
    }
    return "";
}

// UNFORMATTED has 11 characters, which is why the message on a form conflict prints both forms
// with A11.
std::string_view form_name(Form form) {
    return form == Form::Formatted ? "FORMATTED" : "UNFORMATTED";
}

std::string_view close_name(CloseKey key) { return key == CloseKey::Keep ? "KEEP" : "DELETE"; }

// Runs while an error is being reported, so a failure to build the absolute path must not raise
// another one: the name as given is returned instead. The file itself need not exist.
std::string full_name(const std::string& name) {
    std::error_code ec;
    auto path = std::filesystem::absolute(name, ec);
    return ec ? name : path.string();
}

// A file name that would leave the working directory or hide the file is refused.
bool acceptable_file_name(const std::string& name) {
    // The test for a leading point also catches a blank compound code: filinx then gives a name
    // such as ".hkl", which would be a hidden file.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.find(' ') == std::string::npos;
}

// The stop of step 8: the full-name line for conflicts, then the file-error message.
[[noreturn]] void stop_on_file(Context& ctx, const std::string& name, bool with_full_name) {
    // Conflicts with an open file print the whole path, since the short name alone does not tell
    // which directory is meant. The A63 field shows at most 63 characters of it.
    if (with_full_name) {
        write_fmt(ctx, lis1_slot(ctx), "(' ERROR : Full file name: ',A63)", {padded(full_name(name), 63)});
    }
    // The text is formatted into MESSAGE and read back from there for kerror, so this call has to
    // come first.
    set_message_fmt(ctx, "(' File error concerning file (name): ',A32)", {padded(name, 32)});
    kerror(ctx, rtrim(ctx.systb.get(MESSAGE)), 0, "FILINQ");
}

// Used before anything is opened, when the slot number is outside 1 to MAXUNIT or belongs to the
// terminal.
[[noreturn]] void stop_bad_unit(Context& ctx, int iunit, const std::string& name) {
    set_message_fmt(ctx, "(' ERROR :  in call params: UNIT=',I3,'  FNAME=   ')", {long{iunit}});
    std::string message(ctx.systb.get(MESSAGE));
    // The name is put in by position. The formatted text fills 45 characters (31 up to "UNIT=", 3
    // for the number, 11 for the FNAME part), and the name takes offsets 48 to 71. The message
    // must have at least 48 characters, or replace throws.
    message.replace(48, 24, padded(name, 24));
    set_message(ctx, message);
    shout(ctx);
    kerror(ctx, "Bad file unit number", 151, "FILINQ");
}

[[noreturn]] void stop_open_failed(Context& ctx, int iunit, const std::string& name, Access key,
                                   bool existing, int error_code) {
    // These are pieces of a format text, not plain messages: each carries its own single quotes
    // and is joined to the A7 that prints the access key.
    const std::string second = existing ? "' ERROR ! on an already existing file, option '"
                                        : "' ERROR ! for a new file, option '";
    const std::string format =
        "(' ERROR :',' Transmission error during execution of OPEN statement',/," + second +
        ",A7,/,' ERROR !',' Unit number: ',I2,4X,'File name: ',A24,' Error code: ',I4)";
    // The order of the values follows the descriptors A7, I2, A24 and I4. An error code of more
    // than four characters prints as stars.
    write_fmt(ctx, lis1_slot(ctx), format,
              {padded(key_name(key), 7), long{iunit}, padded(name, 24), long{error_code}});
    stop_on_file(ctx, name, false);
}

// Close, open and rewind share one try block, so a failure in any of the three stops the run
// through stop_open_failed. The flag existing also selects the wording of that message.
void open_file(Context& ctx, int iunit, const std::string& name, Form form, Access key,
               bool existing, Writes writes) {
    try {
        // A slot holds one file at a time, so whatever is still open on it is closed and kept
        // before the new file takes its place.
        if (ctx.units.is_open(iunit)) ctx.units.close(iunit, CloseKey::Keep);
        if (key == Access::Scratch) {
            ctx.units.open_scratch(iunit, form, name);
        } else {
            ctx.units.open_named(iunit, name, form, !existing, writes);
            ctx.units.rewind(iunit);
        }
    } catch (const std::system_error& error) {
        // This handler must stand before the general one, because std::system_error is itself a
        // std::exception and its own error code would be lost there. Other exceptions carry no
        // code and are reported as EIO.
        stop_open_failed(ctx, iunit, name, key, existing, error.code().value());
    } catch (const std::exception&) {
        stop_open_failed(ctx, iunit, name, key, existing, EIO);
    }
}

// The file is open already: same slot and form is rewound (not for TEST); anything
// else is a conflict that stops the run.
int reuse_open_file(Context& ctx, int iunit, const std::string& name, Form form, Access key,
                    int open_slot) {
    // The form is compared before the slot number, so a file that differs in both is reported for
    // its form.
    if (ctx.units.form(open_slot) != form) {
        write_fmt(ctx, lis1_slot(ctx),
                  "(' ERROR :',' The requested c.q. expected I/O-access mode of an already',/,"
                  "' ERROR !',' existing and opened file does not match the I/O-access mode',/,"
                  "' ERROR !',' found by INQUIRE for file name: ',A24,'Unit number: ',I2,/,"
                  "' ERROR ! Requested mode: ',A11,5X,'Mode found: ',A11)",
                  {padded(name, 24), long{open_slot}, padded(form_name(form), 11),
                   padded(form_name(ctx.units.form(open_slot)), 11)});
        stop_on_file(ctx, name, true);
    }
    if (open_slot != iunit) {
        write_fmt(ctx, lis1_slot(ctx),
                  "(' ERROR :',' The requested c.q. expected unit number of an already',/,"
                  "' ERROR !',' existing and opened file does not match the unit number',/,"
                  "' ERROR ! found by INQUIRE for file name: ',A32,/,"
                  "' ERROR ! Requested unit number:',I3,5X,'Unit number found:',I3)",
                  {padded(name, 32), long{iunit}, long{open_slot}});
        stop_on_file(ctx, name, true);
    }
    // Both checks have passed, so iunit is the slot the file is open on. TEST only asks about the
    // file and must leave the reading position where it is.
    if (key != Access::Test) ctx.units.rewind(iunit);
    return KSTAT_EXISTS;
}

// Finds out whether the file exists and whether a slot already holds it, then reuses it, opens it
// or creates it. The result tells only whether the file was there before the call.
int open_by_name(Context& ctx, int iunit, const std::string& name, Form form, Access key, Writes writes) {
    bool exists = false;
    std::optional<int> open_slot;
    try {
        exists = ctx.units.exists(name);
        open_slot = ctx.units.slot_of(name);
    } catch (const std::exception&) {
        write_fmt(ctx, lis1_slot(ctx),
                  "(' ERROR Transmission error during execution of INQUIRE statement',/,"
                  "'ERROR ? Unit number:',I3,' File name: ',A24,' Error code:',I4)",
                  {long{iunit}, padded(name, 24), long{EIO}});
        stop_on_file(ctx, name, false);
    }
    // SCRATCH is left out here, so a scratch request never rewinds or conflicts with an open file
    // of the same name; it goes on to open_file.
    if (exists && open_slot && key != Access::Scratch) {
        return reuse_open_file(ctx, iunit, name, form, key, *open_slot);
    }
    if (exists) {
        open_file(ctx, iunit, name, form, key, true, writes);
        return KSTAT_EXISTS;
    }
    // INPUT and TEST of an absent file open nothing, and the caller learns it from KSTAT_NEW.
    // OUTPUT and SCRATCH return the same value after creating the file.
    if (key == Access::Scratch || key == Access::Output) open_file(ctx, iunit, name, form, key, false, writes);
    return KSTAT_NEW;
}

// Upper and lower case count as different. A line shorter than the word gives false, because
// substr stops at the end of the line.
bool begins_with(std::string_view line, std::string_view word) {
    return line.substr(0, word.size()) == word;
}

// Reads a text line for copy80; a read error stops the run naming the file.
int copy_read(Context& ctx, int iunit, std::string_view lname, std::string& line) {
    const int status = ctx.units.read_line(iunit, line);
    // Only a positive status is an error. Any other status goes back to the caller, whose loops
    // run on only while it is IO_OK.
    if (status > 0) {
        set_message_fmt(ctx, "(' Error reading file ',A7,', unit number ',I3)",
                        {padded(lname, EXTENSION_CHARS), long{iunit}});
        kerror(ctx, rtrim(ctx.systb.get(MESSAGE)), 0, "COPY80");
    }
    return status;
}

std::vector<fmt::Value> date_and_run(const Context& ctx) {
    return {long{ctx.systa(IDATE)}, long{ctx.systa(IDATE + 1)}, long{ctx.systa(IDATE + 2)},
            long{ctx.systa(IRUN)}};
}

void write_new_target_heading(Context& ctx, int iout, std::string_view fout) {
    const std::string ccode(ctx.systb.get(CCODE));
    auto values = date_and_run(ctx);
    // The padded name has six characters, so the text compared with it needs its trailing blank.
    if (padded(fout, WORD_CHARS) == "ATOLD ") {
        std::vector<fmt::Value> items{ccode};
        items.insert(items.end(), values.begin(), values.end());
        // The compound code is printed twice, in the first line and in the note, so it goes in
        // again after the date and run: six items for A6, I5, 2I3, I4 and A6.
        items.emplace_back(ccode);
        write_fmt(ctx, iout,
                  "('ATOLD ',A6,' file (= ATOMS OLD) created: DAY',I5,2I3,' RUN',I4,/,"
                  "'    Note: for proper reuse of old atomic parameters:',/,"
                  "'    select wanted header record (ATOMS ',A6,'), and',/,"
                  "'    copy it with following records up to (incl.) END',/,"
                  "'    to the ATOMS file',/)",
                  items);
        return;
    }
    std::vector<fmt::Value> items{padded(fout, WORD_CHARS), ccode};
    items.insert(items.end(), values.begin(), values.end());
    write_fmt(ctx, iout, "('REMARK : ',A6,1X,A6,' file created:  DAY',I5,2I3,' RUN',I4)", items);
}

// Positions an existing target before its first FINISH line (or at its end), closes
// the previous file with END and announces the next one.
void position_existing_target(Context& ctx, int iout, std::string_view fout) {
    std::string line, last;
    int count = 0;
    bool finish_found = false;
    // While reading, last keeps the line just before FINISH and count the number of lines passed;
    // both are needed after the loop.
    while (copy_read(ctx, iout, fout, line) == IO_OK) {
        if (begins_with(line, "FINISH")) {
            // Reading has moved past the FINISH line. Stepping back one record makes the next
            // write replace it, so the appended file does not end up behind a FINISH.
            ctx.units.backspace(iout);
            finish_found = true;
            break;
        }
        last = line;
        ++count;
    }
    if (!finish_found) {
        // Reading on to the end has gone one read beyond the last line. After the rewind exactly
        // count lines are read again, for example 5 of 5, which leaves the unit directly behind
        // the last line.
        ctx.units.rewind(iout);
        for (int i = 0; i < count; ++i) copy_read(ctx, iout, fout, line);
    }
    // An END that is already there is not doubled. For an empty target last is empty, so END is
    // written then too.
    if (!begins_with(last, "END")) write_line(ctx, iout, "END");
    std::vector<fmt::Value> items{std::string(ctx.systb.get(PRGNAM))};
    auto values = date_and_run(ctx);
    items.insert(items.end(), values.begin(), values.end());
    // The slash at each end of the format puts an empty line before and after the announcement.
    write_fmt(ctx, iout, "(/,'Next file appended by program ',A8,'   DAY',I5,2I3,' RUN',I4,/)",
              items);
}

}  // namespace

std::string filinx(const Context& ctx, std::string_view logical_name) {
    const std::string name = padded(logical_name, LOGICAL_NAME_CHARS);
    // SCHAKL would otherwise give the extension "schakl". The inner call cannot come here again,
    // since "SCH" does not begin with SCHAKL.
    if (begins_with(name, "SCHAKL")) return filinx(ctx, "SCH");
    const std::string first6 = name.substr(0, WORD_CHARS);
    for (auto shared : SHARED_NAMES) {
        if (padded(shared, WORD_CHARS) == first6) {
            // Six characters are compared but up to seven returned, so a seventh character of the
            // logical name stays in the file name.
            return lower(rtrim(name.substr(0, EXTENSION_CHARS)));
        }
    }
    std::string ccode(ctx.systb.get(CCODE));
    // The code ends at its first blank; without a blank, find gives npos and the whole word is
    // kept. Code "MYCO" with name "HKL" becomes "MYCO.HKL" and finally "myco.hkl".
    ccode = ccode.substr(0, ccode.find(' '));
    std::string file = ccode + "." + std::string(rtrim(name.substr(0, EXTENSION_CHARS)));
    return lower(file.substr(0, FILE_NAME_CHARS));
}

std::optional<std::string> find_input_file(const Context& ctx, std::string_view logical_name) {
    const std::string name = filinx(ctx, logical_name);
    if (ctx.units.exists(name)) return name;
    const std::string upper = capitals(name);
    // A name without lower-case letters equals its capitals, so asking a second time would be
    // pointless.
    if (upper != name && ctx.units.exists(upper)) return upper;
    return std::nullopt;
}

bool names_in_two_cases(const Context& ctx, std::string_view logical_name) {
    const std::string lower_name = filinx(ctx, logical_name);
    const std::string upper = capitals(lower_name);
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status looks at the directory entry itself, so a link whose target is gone still
    // counts as a name that is there.
    const bool both_there = upper != lower_name && fs::exists(fs::symlink_status(lower_name, ec)) &&
                            fs::exists(fs::symlink_status(upper, ec));
    if (!both_there) return false;
    const bool one_file = fs::equivalent(lower_name, upper, ec);
    // When the two cannot be compared, as with a link that leads nowhere, they count as two files,
    // and the user has to decide.
    return ec || !one_file;
}

void stop_on_names_in_two_cases(Context& ctx, std::string_view logical_name, std::string_view routine) {
    if (!names_in_two_cases(ctx, logical_name)) return;
    const std::string lower_name = filinx(ctx, logical_name);
    const std::string upper = capitals(lower_name);
    // With names of 14 characters and a kind of 7, the first line comes to 1 + 14 + 5 + 14 + 21 +
    // 7 + 7 = 69 characters.
    const std::string kind(rtrim(padded(logical_name, EXTENSION_CHARS)));
    // Lines that fit the 72 characters of a shouted line for every compound code.
    shout(ctx, " " + lower_name + " and " + upper + " are both there: two " + kind + " files.");
    shout(ctx, " Remove or rename one: the job does not guess which one is meant.");
    kerror(ctx, "Two " + kind + " files: " + lower_name + " and " + upper, 0, routine);
}

int filinq_rewrite(Context& ctx, int iunit, std::string_view logical_name, Form form) {
    const auto found = find_input_file(ctx, logical_name);
    // Only a file found under its name in capitals needs the separate path below. Without any
    // file, or with the lower-case one, a plain OUTPUT open gives the right name.
    if (!found || *found == filinx(ctx, logical_name)) {
        return filinq(ctx, iunit, logical_name, form, Access::Output);
    }
    const bool terminal = iunit == slot(Slot::TermIn) || iunit == slot(Slot::TermOut);
    // This path does not pass through filinq, so the slot check has to be repeated here, and LUNST
    // set below.
    if (iunit < 1 || iunit > MAXUNIT || terminal) stop_bad_unit(ctx, iunit, *found);
    const int kstat = open_by_name(ctx, iunit, *found, form, Access::Output, Writes::Whole);
    ctx.systa.lunst(iunit) = kstat;
    return kstat;
}

int filinq(Context& ctx, int iunit, std::string_view logical_name, Form form, Access key) {
    const std::string name = filinx(ctx, logical_name);
    const bool terminal = iunit == slot(Slot::TermIn) || iunit == slot(Slot::TermOut);
    // Slot and name are checked before any file is touched, so a refused call leaves the files and
    // LUNST unchanged.
    if (iunit < 1 || iunit > MAXUNIT || terminal) stop_bad_unit(ctx, iunit, name);
    if (!acceptable_file_name(name)) {
        kerror(ctx, " File name not allowed: '" + name + "'", 0, "FILINQ");
    }
    // The listings grow in place: the command script follows LIS1 while a program
    // writes it, and the next start tells an unfinished listing by its missing
    // "$FINISH". Every other file a run writes lands whole at its close.
    const std::string_view listing = rtrim(logical_name);
    const Writes writes = listing == "LIS1" || listing == "LIS2" ? Writes::InPlace : Writes::Whole;
    int kstat = open_by_name(ctx, iunit, name, form, key, writes);
    // The INPUT attempt has opened nothing at this point, so the slot can be tried again. With
    // only MYCO.RES present, "myco.res" gives KSTAT_NEW, the second attempt opens the other name
    // and kstat becomes KSTAT_EXISTS.
    if (kstat != KSTAT_EXISTS && key == Access::Input) {
        const std::string upper = capitals(name);
        if (upper != name && ctx.units.exists(upper)) kstat = open_by_name(ctx, iunit, upper, form, key, writes);
    }
    // LUNST holds 0 or -1 from here until filclo replaces it with a closed status.
    ctx.systa.lunst(iunit) = kstat;
    return kstat;
}

void filclo(Context& ctx, int iunit, CloseKey key) {
    if (iunit < 1 || iunit > MAXUNIT) return;
    try {
        // A slot that is not open keeps its LUNST word, so a second close does not change the
        // status left by the first.
        if (!ctx.units.is_open(iunit)) return;
        ctx.units.close(iunit, key);
    } catch (const std::exception&) {
        set_message_fmt(ctx, "(' ERROR on closing file ',I3,', option: ',A7)",
                        {long{iunit}, padded(close_name(key), 7)});
        kerror(ctx, rtrim(ctx.systb.get(MESSAGE)), 0, "FILCLO");
    }
    ctx.systa.lunst(iunit) = key == CloseKey::Keep ? LUNST_CLOSED_KEEP : LUNST_CLOSED_DELETE;
}

void copy80(Context& ctx, int in, std::string_view fin, int iout, std::string_view fout) {
    if (in < 1 || in > MAXUNIT || rtrim(fin).empty()) {
        kerror(ctx, "No input unit number or no file name given", 0, "COPY80");
    }
    if (iout < 1 || iout > MAXUNIT || rtrim(fout).empty()) {
        kerror(ctx, "No output unit number or no file name given", 0, "COPY80");
    }
    const std::string fin7(rtrim(padded(fin, EXTENSION_CHARS)));
    // An absent input ends the copy before the target is opened, so no target with only a heading
    // is created.
    if (filinq(ctx, in, fin7, Form::Formatted, Access::Input) == KSTAT_NEW) return;
    if (filinq(ctx, iout, fout, Form::Formatted, Access::Output) == KSTAT_NEW) {
        write_new_target_heading(ctx, iout, fout);
    } else {
        position_existing_target(ctx, iout, fout);
    }
    std::string line;
    bool finished = false;
    while (!finished && copy_read(ctx, in, fin7, line) == IO_OK) {
        write_line(ctx, iout, line);
        // Tested after the write, so the FINISH line itself is copied and anything behind it in
        // the input is left out.
        finished = begins_with(line, "FINISH");
    }
    // The target must end with FINISH whatever the input holds, because position_existing_target
    // looks for that line at the next append.
    if (!finished) write_line(ctx, iout, "FINISH");
    // The input stays open at its first line for the caller; only the target is closed.
    ctx.units.rewind(in);
    ctx.units.rewind(iout);
    filclo(ctx, iout, CloseKey::Keep);
}

}  // namespace korx
