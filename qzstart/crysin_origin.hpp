// Where a CRYSIN that the job starter wrote came from. When the job starter makes
// CRYSIN from the RES or INS file and the CIF alone (no CRYSIN there before, nothing
// typed at the terminal), it adds, as the second record, a REMARK that CRYSIN's reader
// passes over:
//   REMARK Made by QZSTART from INS 1234567890 CIF 1234567890 sum 1234567890
// giving each source file read with a checksum of its records (line ends and blanks at
// a record's end aside), and a checksum of the crystal-data records written (every record
// before END except REMARK and HKLF ones, so the HKLF record the merge puts in changes
// nothing). Content, not file dates, is compared: the test holds when the job directory
// is copied. A sum in the REMARK may also be taken over a source file's bytes; a
// file whose bytes still give such a sum is as it was. A source file whose records
// changed counts as changed only when the crystal data it gives changed too (comments,
// atoms and refinement cards are no change). A CRYSIN without that REMARK is
// the user's and is always used as it is; one whose REMARK keeps the shape of that line
// but no longer reads as written (a word changed, cut short) counts as changed by the
// user since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korx {
class Context;
}

namespace qzstart {

struct SourceSum {
    std::string kind;  // logical name: RES, INS or CIF
    std::uint32_t sum = 0;
    // The sum of the file's bytes, which a REMARK may record instead: known for a file
    // there now, 0 for one a REMARK names.
    std::uint32_t bytes_sum = 0;
    bool operator==(const SourceSum&) const = default;
};
using SourceSums = std::vector<SourceSum>;

// The model files there now (RES, INS, CIF, each by the name it is opened by, lower
// case or capitals), with the checksum of the records of each; empty when there is none. A model file
// that is no regular file stops the run naming it.
SourceSums current_sources(korx::Context& ctx);

// The REMARK record for a CRYSIN made from `sources` whose records are `records` (the
// whole file as written, without the REMARK).
std::string origin_remark(const SourceSums& sources, const std::vector<std::string>& records);

// The checksum the REMARK records, over the bytes of a text.
std::uint32_t text_checksum(std::string_view text);

// A checksum as a REMARK writes it (up to ten digits, nothing else, at most 2**32 - 1);
// nothing when the word is none.
std::optional<std::uint32_t> checksum_word(std::string_view word);

// The words of a line (blanks between them), in upper case.
std::vector<std::string> upper_words(std::string_view line);

enum class CrysinOrigin {
    Absent,          // no CRYSIN
    UsersOwn,        // no REMARK of the job starter: used as it is
    Current,         // as the job starter wrote it, from the source files as they are
    Edited,          // changed by the user since (or its REMARK damaged); the crystal data
                     // of the source files as they were, or as CRYSIN holds them
    SourcesChanged,  // as written, but the crystal data of the source files changed since
    BothChanged,     // CRYSIN and the crystal data of a source file both changed
};

struct CrysinCheck {
    CrysinOrigin origin = CrysinOrigin::Absent;
    std::string changed_source;  // file name of the first source that changed
    bool source_new = false;     // that source was not there when CRYSIN was made
    std::string made_from;       // file name of the first source CRYSIN was made from
    int hklf = 0;                // number on CRYSIN's HKLF record; 0 when none
    std::vector<std::string> changed;  // kinds of the sources whose bytes changed (or new)
    std::vector<std::string> added;    // kinds of those that were not there at all
    bool remark_damaged = false;       // the origin REMARK is there but does not read
};

// Whether a CRYSIN line is the job starter's origin REMARK, whole or no longer as
// written, rather than a REMARK of the user's own. After REMARK, the line's first six
// words are compared with "Made by QZSTART from", a source (RES, INS, CIF or sum) and a
// checksum; the last word of a shorter line may be cut short. The line is the job
// starter's when it is whole, when every word it has fits and it reaches into the
// maker's name ("REMARK Made by Q"), or when one word does not fit and it reaches the
// first source ("REMARK Made by QZSTRAT from RES").
bool looks_like_origin_remark(const std::string& line);

// The file CRYSIN's reader opens (lower case, or the name in capitals); nothing when
// there is none. Two files under CRYSIN's name in two cases stop the run naming both.
std::optional<std::string> crysin_file(korx::Context& ctx);

// Whether CRYSIN is the user's own (no origin REMARK of the job starter) and gives all
// the crystal data, so that the model files give none.
bool crysin_of_the_users_own(korx::Context& ctx);

// Compares CRYSIN with the REMARK it carries and with the source files now; when a
// source's bytes changed, its crystal data are read (nothing listed) and compared with
// those of CRYSIN.
CrysinCheck check_crysin_origin(korx::Context& ctx, const SourceSums& now);

// CRYSIN and the model files as they are now: the model files' sums and the check of
// CRYSIN against them. Nothing the job starter does before CRYSIN is taken or made again
// changes either, so one comparison serves every step of a run up to then.
struct CrysinComparison {
    SourceSums sources;
    CrysinCheck check;
};
CrysinComparison compare_crysin(korx::Context& ctx);

// An error stop naming both files when CRYSIN and a source file both changed since the
// job starter made CRYSIN (`check`, of CRYSIN and the source files as they are now):
// neither edit is thrown away.
void stop_when_both_edited(korx::Context& ctx, const CrysinCheck& check);

}  // namespace qzstart
