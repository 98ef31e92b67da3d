// System blocks SYSTA (294 words) and SYSTB (428 characters): the run state of every program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korx {

// ---------------------------------------------------------------------------
// SYSTA word numbers (1-based, as the system's field tables number them).
// Array fields name their first word; element i lies at FIELD + i - 1.
// ---------------------------------------------------------------------------
inline constexpr int SYSTA_WORDS = 294;
inline constexpr int MAXUNIT = 20;  // unit slots 1..20

inline constexpr int LUN = 1;      // 1-20  unit number of slot u (always u)
inline constexpr int LUNST = 21;   // 21-40 status of slot u
inline constexpr int IDATE = 41;   // 41-43 year, month, day of the run
inline constexpr int ICPUMS = 44;  // CPU milliseconds since the program's start
inline constexpr int PROGRAM_WORDS_FIRST = 45;
inline constexpr int PROGRAM_WORDS_LAST = 72;
inline constexpr int KJOBST = 48;  // QZJOB status at start
inline constexpr int KSYSST = 49;  // QZSYST check at start
inline constexpr int KAT2X = 55;   // output set of the atom-file conversion
inline constexpr int KEYWIL = 56;  // QZMAIN Wilson mode; job starter H(5) of BINFO
inline constexpr int IRUN = 57;    // run number of the job
inline constexpr int KOPT2 = 65;   // job starter: option number of the second call word
inline constexpr int KLIS1 = 66;   // LIS1 at start: 2 continued, 1 new
inline constexpr int KOPTN = 67;   // job starter: option being dispatched
inline constexpr int NNUM = 73;    // numbers on the last card (<= 32)
inline constexpr int NLIT = 74;    // words on the last card (<= 32)
inline constexpr int NUMCOL = 75;  // 75-106  start column of number i
inline constexpr int LITCOL = 107; // 107-138 start column of word i
inline constexpr int NUMTYP = 139; // 139-170 1 no decimal point, 2 with one
inline constexpr int ITMTYP = 171; // 171-202 kind of item j in line order
inline constexpr int LITKEY = 203; // 203-234 keyword index of word i
inline constexpr int NUM = 235;    // 235-266 REAL numbers of the card
inline constexpr int FLAG_WORDS_FIRST = 267;
inline constexpr int FLAG_WORDS_LAST = 294;
inline constexpr int KDEBUG = 267;
inline constexpr int BATCH = 274;
inline constexpr int FIRST = 275;
inline constexpr int PRINT = 276;
inline constexpr int KPRMAP = 277;  // print maps; job starter: a new job is prepared
inline constexpr int AUTO = 278;
inline constexpr int KORBAS = 279;
inline constexpr int KRECY = 283;
inline constexpr int NORECY = 284;
inline constexpr int KNEWSC = 285;
inline constexpr int KSENDB = 287;
inline constexpr int KOFFER = 288;
inline constexpr int EXPAND = 289;
inline constexpr int KATMOD = 291;
inline constexpr int KPATT = 292;
inline constexpr int KINTER = 294;

inline constexpr int MAXITEMS = 32;  // numbers, words and items recorded per card

// Unit slots by convention.
enum class Slot : int {
    QzJob = 1,     // QZJOB, then QZLOG
    QzSyst = 2,
    QzHelp = 3,    // QZHELP and CRYSDA
    Conda = 4,
    TermIn = 5,
    TermOut = 6,
    Lis1 = 7,
    Lis2 = 8,
};
inline constexpr int slot(Slot s) { return static_cast<int>(s); }

// The integer block with its real words. Words marked real (the 32 NUM words and
// program words a program declares real) are kept in double precision beside the
// integer words; a word is used either as integer or as real, never both.
class Systa {
public:
    std::int32_t& operator()(int word) { return ints_.at(check(word)); }
    std::int32_t operator()(int word) const { return ints_.at(check(word)); }
    double& real(int word) { return reals_.at(check(word)); }
    double real(int word) const { return reals_.at(check(word)); }

    // Card numbers NUM(i), i = 1..32.
    double num(int i) const { return real(NUM + i - 1); }
    // Status word LUNST of slot u.
    std::int32_t& lunst(int u) { return (*this)(LUNST + u - 1); }

    void clear(int first, int last);  // integer and real words first..last := 0

private:
    static int check(int word);
    std::array<std::int32_t, SYSTA_WORDS + 1> ints_{};
    std::array<double, SYSTA_WORDS + 1> reals_{};
};

// ---------------------------------------------------------------------------
// SYSTB character fields (1-based, inclusive).
// ---------------------------------------------------------------------------
struct Field {
    int first;
    int last;
    constexpr int size() const { return last - first + 1; }
};
inline constexpr int SYSTB_CHARS = 428;
inline constexpr Field PRGNAM{1, 8};
inline constexpr Field SUBPGM{9, 14};
inline constexpr Field CCODE{15, 20};
inline constexpr Field TITLE{21, 84};
inline constexpr Field CARD{85, 164};
inline constexpr Field LIT{165, 356};   // LIT(1..32), 6 characters each
inline constexpr Field MESSAGE{357, 428};
inline constexpr int CARD_PARSED = 72;   // columns of a card that are parsed
inline constexpr int WORD_CHARS = 6;     // characters of a word that count

class Systb {
public:
    Systb() : text_(SYSTB_CHARS, ' ') {}

    std::string_view get(Field f) const;
    // Stores the text blank-padded (or cut) to the field's width.
    void set(Field f, std::string_view text);
    void blank(Field f) { set(f, ""); }
    bool is_blank(Field f) const;

    // LIT(i), i = 1..32: 6 characters.
    std::string_view lit(int i) const;
    void set_lit(int i, std::string_view word);

    // Column c (1-based) of MESSAGE, CARD and so on.
    char& at(int position) { return text_.at(position - 1); }

private:
    std::string text_;
};

// Pads or cuts text to exactly n characters.
std::string padded(std::string_view text, std::size_t n);
// Text without trailing blanks.
std::string_view rtrim(std::string_view text);

}  // namespace korx
