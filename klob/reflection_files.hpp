// Reflection file conversions of KLOB: the text list FREF<xx> to the binary file
// BIN<xx> and back (FR2BIN, BIN2FR), and the listing of Fobs beside Fcalc (PRIFC).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korx/reflections.hpp"

namespace korx {
class Context;
}

namespace klob {

// Columns of a FREF header that are read and written.
inline constexpr int FREF_HEADER_CHARS = 28;
// BIN<xx>: three words per item (HCODE, F, sigma) and five header values.
inline constexpr int BINREF_NIT = 3;
inline constexpr int BINREF_NH = 5;
// Limits of the FREF data fields: above the first pair two decimals are written, above
// the second the value does not fit at all.
inline constexpr double FREF_F_WIDE = 9999.9;
inline constexpr double FREF_SIG_WIDE = 999.9;
inline constexpr double FREF_F_OVERFLOW = 1.0e6;
inline constexpr double FREF_SIG_OVERFLOW = 9999.99;

// Codes of the FREF header: IFI (FRI 2, BIJ 3, else 1), IAB (EMP 2, else 1), IDI (DIF 2, else 1).
struct FrefCodes {
    int ifi = 1;
    int iab = 1;
    int idi = 1;
};

FrefCodes fref_header_codes(std::string_view header);
// H(5) of BIN<xx>: IAB + 10 IFI + 100 IDI.
double fref_h5(const FrefCodes& codes);
// The 28 columns of a FREF header written back from H(5); codes outside 1-3 leave
// their columns blank.
std::string fref_header(std::string_view fref_name, std::string_view ccode, double h5);

// One FREF data record (A1,3F3.0,I2,F9.2,F7.2).
struct FrefRecord {
    char mark = ' ';
    korx::Hkl h{};
    int jc = 0;
    double f = 0.0;
    double sig = 0.0;
};
// nullopt when the record cannot be read.
std::optional<FrefRecord> read_fref_record(std::string_view line);

// One FREF data record as written; kend = 1 when F or sigma does not fit its field.
std::string fref9f(int h, int k, int l, int jc, double f, double sig, int& kend);

// Output names: BIN + characters 5-6 of a FREF name; FREF + characters 4-5 of a BIN name.
std::string bin_name_of(std::string_view fref_name);
std::string fref_name_of(std::string_view bin_name);

// The options.
void fr2bin(korx::Context& ctx);
void bin2fr(korx::Context& ctx);
void prifc(korx::Context& ctx);

}  // namespace klob
