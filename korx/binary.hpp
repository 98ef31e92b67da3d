// Binary data files: the container of every reflection file passed between the
// programs (BINFO, BINFC, BINFC2, BINFFT, BINDUA, BINDIF, BINS, BINDOP).
//
// File layout (a sequential unformatted file; this is a file format read by other
// programs and outside tools):
//   Every record: 4-byte little-endian byte count, the bytes, the same count again.
//   All words are 4 bytes little-endian: integers two's complement, reals IEEE single.
//
//   Header record, 24 + NH words:
//     word 1        NW   integer  198, the words of a data record
//     word 2        NIT  integer  words per item
//     word 3        NRR  integer  items per data record, 198 / NIT
//     word 4        NH   integer  header values, 5..174
//     words 5-24         80 characters: 1-6 logical name, 7-12 compound code,
//                        13-20 writing program, 21-80 the first 60 of the title
//     words 25..24+NH    real     H(1..NH): year, month, day, CPU ms, then the
//                                 writer's own values (H(5) always exists)
//   Data records, exactly 198 real words each: items of NIT words packed from
//     word 1; the words after the last whole item are zero.
//   End marker: the item position after the last item holds -67000000.0 in its
//     first word and zeros to the end of that record (a record of its own when
//     the last data record was full). A first word <= -66900000.0 ends the data.
//
//   A file with no items and NH = 5 is 124 + 800 = 924 bytes.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace korx {

class Context;

inline constexpr int BIN_RECORD_WORDS = 198;   // NW
inline constexpr int BIN_ID_CHARS = 80;
inline constexpr int BIN_ID_WORDS = 20;
inline constexpr int BIN_FIXED_WORDS = 24;     // NW, NIT, NRR, NH and the identification
inline constexpr int BIN_MIN_HEADER = 5;
inline constexpr int BIN_MAX_HEADER = 174;
inline constexpr float BIN_END_MARK = -67000000.0f;   // FSTOP
inline constexpr float BIN_END_LIMIT = -66900000.0f;  // a first word at or below ends the data
inline constexpr int BIN_END_AT_RECORD_START = -999;  // IPOS when the marker opens a record

// The caller's state for one open file: the header values around the opening call,
// then the record buffer; NIT words per item; IPOS words of BUF used.
struct BinaryFile {
    std::array<float, BIN_RECORD_WORDS> buf{};
    int nit = 0;
    int ipos = 0;

    // Word n (1-based) of BUF: H(n) around an opening call.
    float& h(int n) { return buf.at(n - 1); }
    float h(int n) const { return buf.at(n - 1); }
};

// Item writer. mode > 0: creates the file with NH = mode header values (the caller
// has put H(5..NH) into BUF) and NIT = nit; mode 0: appends item (its first nit
// words); mode < 0: writes the end marker and the last record (the caller closes
// the slot with KEEP).
void binoff(Context& ctx, int mode, int iunit, std::string_view name, std::span<const float> item,
            int nit, BinaryFile& file);
// Item reader. mode >= 1: opens the file and reads the header (file.nit, BUF = H,
// IPOS = -NH); mode 0: the next item into item (IPOS < 0 after the end: -IPOS, or
// -999 when the marker opens a record, and item unchanged); mode < 0: nothing.
void biniff(Context& ctx, int mode, int iunit, std::string_view name, std::span<float> item,
            BinaryFile& file);

// A value read from a binary file that is used as an index or a count: it must be
// finite and within lo..hi; otherwise the error stop names the file and the field
// ("Damaged file BINFFT: H of an item is nan, not within -99 to 99"; the range left
// out when the text would be longer than an error stop shows). Returns the
// value rounded to the nearest integer.
int checked_value(Context& ctx, std::string_view file, std::string_view field, double value, int lo, int hi,
                  std::string_view routine);

// The packed reflection code (word 1 of BINFO, BINFC, BINDUA, BINDIF items) checked the
// same way before it is unpacked into h, k, l: finite and a code of |h|, |k|, |l| <= 99.
void check_hcode(Context& ctx, std::string_view file, double code, std::string_view routine);

// The opening steps: header writer and reader (h holds 198 words).
void binox(Context& ctx, int iunit, std::string_view name, int nit, int nh,
           std::span<float, BIN_RECORD_WORDS> h);
void binix(Context& ctx, int iunit, std::string_view name, int& nit, int& nh,
           std::span<float, BIN_RECORD_WORDS> h);

}  // namespace korx
