// The reflection table difta0 of KELMOR (signed 16-bit halfwords and 66 control words),
// the translation-shift and sine tables, the equivalents list and the program state.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/crystal.hpp"

namespace kelmor {

inline constexpr int HALFWORDS = 59876;
inline constexpr int CONTROL_WORDS = 66;
inline constexpr int MCTMAX = 32767;         // largest address table
inline constexpr int TEMP_BASE = 500;        // temporary records start after this halfword
inline constexpr int READ_RECORD = 9;        // record length while the table is read
inline constexpr int INPUT_RECORD = 8;       // after the read
inline constexpr int WORK_RECORD = 7;        // after the starting set is chosen
inline constexpr int LIST_ENTRY = 4;         // basic-set list entry
inline constexpr int LIST_TOP = 59872;       // highest offset of a basic-set entry
inline constexpr int ADDRESS_RECORD_UNIT = 4096;  // record number bits of an address entry
inline constexpr int MAX_CYCLES = 5;
inline constexpr int PARITY_GROUPS = 8;

// Control words (1-based); REAL where marked.
namespace cw {
inline constexpr int TABLE_SIZE = 1;        // size of the address table = first record offset
inline constexpr int LAST_RECORD = 2;       // offset of the last record
inline constexpr int RECORD_LENGTH = 3;
inline constexpr int LIST_BASE = 4;         // basic-set list: base, last entry, entry length, top
inline constexpr int LIST_LAST = 5;
inline constexpr int LIST_LENGTH = 6;
inline constexpr int LIST_LIMIT = 7;
inline constexpr int NREFL = 8;             // NREFL1 from the log; later the number of records
inline constexpr int PACK_H = 9;            // NKL
inline constexpr int PACK_K = 10;           // NL
inline constexpr int KMAX_DIV = 11;         // divisor of k during the layout, then Kmax/KDIV
inline constexpr int LMAX_DIV = 12;         // divisor of l during the layout, then Lmax/LDIV
inline constexpr int MHKL = 13;             // 13-15
inline constexpr int PARITY_FLAGS = 16;     // 16-23
inline constexpr int E000R = 24;            // R
inline constexpr int SYMBOL_MODE = 25;
inline constexpr int NCYCLES = 26;
inline constexpr int ERMIN = 27;            // R(5) minimum Er per cycle
inline constexpr int E1MIN_ZERO = 32;       // R
inline constexpr int LOCCEN = 33;           // R(3)
inline constexpr int ORIGIN_SHIFT = 36;
inline constexpr int QEET = 37;             // R
inline constexpr int MAX_ACCEPTED = 38;
inline constexpr int PACK_LATTICE = 39;
inline constexpr int CENTRIC = 40;          // 1 acentric, 2 centrosymmetric
inline constexpr int START_SET = 41;        // layout attempts; then the starting-set size
inline constexpr int NGN = 42;
inline constexpr int NSP = 43;
inline constexpr int E2ACLE = 44;           // R
inline constexpr int E2CLE = 45;            // R
inline constexpr int E2_GENERAL = 46;       // R expected E**2 of the kept general reflections
inline constexpr int E2_SPECIAL = 47;       // R ... special; 47 + ICYC per-cycle general sums
inline constexpr int E1SQ_GENERAL = 48;     // R
inline constexpr int E1SQ_SPECIAL = 55;     // R; 54 + ICYC per-cycle special sums
inline constexpr int LOCCEN_KEY = 62;
inline constexpr int PSQ = 63;              // R
inline constexpr int SPECIAL = 64;
inline constexpr int FOM_E1_MANY = 65;      // R
inline constexpr int FOM_E1_FEW = 66;       // R
}  // namespace cw

// Fields of a working record (7 halfwords at offset K: field n is halfword K + n).
namespace fld {
inline constexpr int PACKED = 1;
inline constexpr int EW = 2;
inline constexpr int PHASE = 3;
inline constexpr int COS_SUM = 4;   // also NE after the starting set, P1 after the last cycle
inline constexpr int SIN_SUM = 5;   // also -IT, PHREST after the last cycle
inline constexpr int WEIGHT_SUM = 6;  // also the parity group
inline constexpr int E100 = 7;
}  // namespace fld

// The table: halfwords 1..59876 and the control words.
class Difta0 {
public:
    Difta0() : hw_(HALFWORDS + 1, 0) {}
    std::int16_t& operator[](int halfword) { return hw_.at(static_cast<std::size_t>(check(halfword))); }
    std::int16_t operator[](int halfword) const { return hw_.at(static_cast<std::size_t>(check(halfword))); }
    // Stores an integer as a signed halfword.
    void set(int halfword, long value) { (*this)[halfword] = static_cast<std::int16_t>(value); }
    std::int32_t& c(int word) { return control_(word); }
    std::int32_t c(int word) const { return control_(word); }
    double& r(int word) { return control_.real(word); }
    double r(int word) const { return control_.real(word); }
    void clear_halfwords() { std::fill(hw_.begin(), hw_.end(), std::int16_t{0}); }

    // Record geometry.
    int first_offset() const { return c(cw::TABLE_SIZE); }
    int record_length() const { return c(cw::RECORD_LENGTH); }
    int record_count() const {
        return c(cw::LAST_RECORD) < c(cw::TABLE_SIZE) ? 0
                                                      : (c(cw::LAST_RECORD) - c(cw::TABLE_SIZE)) / record_length() + 1;
    }
    int offset_of(int record) const { return first_offset() + (record - 1) * record_length(); }
    int field(int offset, int n) const { return (*this)[offset + n]; }
    void set_field(int offset, int n, long value) { set(offset + n, value); }
    int mhkl(int i) const { return c(cw::MHKL + i - 1); }

private:
    static int check(int halfword) {
        if (halfword < 1 || halfword > HALFWORDS) throw std::out_of_range("difta0 halfword " + std::to_string(halfword));
        return halfword;
    }
    std::vector<std::int16_t> hw_;
    korx::WordBlock<CONTROL_WORDS> control_;
};

// sincos: TRANS(1..8) and SIN1000(0..450 degrees).
struct Sincos {
    std::array<int, 8> trans{0, 60, 90, 120, 180, 240, 270, 300};
    std::array<int, 451> sin1000{};
    int trans_of(int code) const { return trans.at(static_cast<std::size_t>(code - 1)); }
    int sin_deg(int d) const { return sin1000.at(static_cast<std::size_t>(d)); }
};

// One entry of klad: an equivalent index, its packed index, its shift code 1..8 and
// +1, or -1 for a Friedel mate (its phase is then the negative).
struct Equivalent {
    std::array<int, 3> h{};
    int packed = 0;
    int code = 1;
    int friedel = 1;
};

// epwco: the working record of the combination with the difference structure.
struct Epwco {
    int p1 = 0, ph = 0, phrest = 0, it = 1;
    double w1 = 0.0, wt = 0.0, e1 = 0.0, e2 = 0.0, e = 0.0, alpha = 0.0;
};

// linprx: a line of at most 20 character items of up to 100 characters.
inline constexpr int LINPRX_MAX_ITEMS = 20;
inline constexpr int LINPRX_MAX_LENGTH = 100;
struct LinprxState {
    int unit = 0;
    std::string format;
    int length = 0;
    int per_line = 0;
    std::vector<std::string> items;
};

// The unit slots KELMOR uses.
inline constexpr int ATOMS_SLOT = 1;
inline constexpr int QZLOG_SLOT = 1;
inline constexpr int CRYSDA_SLOT = 3;
inline constexpr int CONDA_SLOT = 4;
inline constexpr int E100_SLOT = 10;
inline constexpr int BINDOP_SLOT = 13;
inline constexpr int BINDUA_SLOT = 14;
inline constexpr int BINDIF_SLOT = 15;
inline constexpr int BINDUA_NIT = 7;
inline constexpr int BINDUA_NH = 7;  // header values: date and CPU words, E000R, PSQ, R2X
inline constexpr int BINDOP_NIT = 9;
inline constexpr int BINDIF_NIT = 4;

// The state of one KELMOR run.
struct Kelmor {
    Difta0 t;
    korx::Crystal crys;
    Sincos sc;
    std::vector<Equivalent> klad;
    Epwco epw;
    LinprxState lpx;
    korx::BinaryFile bindua, bindop, bindif;
    double emin = 0.9;          // E1 limit of the table
    int bindua_items = 0;       // BINDUA items read
    bool p1 = false;            // P1 mode (SYSTA(289)), kept here by diftin
};

}  // namespace kelmor
