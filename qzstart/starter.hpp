// Run state of the job starter QZSTART: the program table, the crystal block, the menu
// interpreter and what the option handlers keep between their calls within a run.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "korx/crystal.hpp"
#include "qzstart/crystal_prep.hpp"
#include "qzstart/help_menu.hpp"
#include "qzstart/ravu.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// The program table: option number n is the position of its word.
inline constexpr int NLITA = 30;
inline constexpr std::array<std::string_view, NLITA> LITA = {
    "ZARUVO", "VORTEL", "KELMOR", "QZMAIN", "FCALC",  "FFT",    "BLORM",  "PATTER",
    "VERO",   "QUOP1",  "CRYSDA", "DODEVO", "FR2BIN", "BIN2FR", "BINPRI", "EULER",
    "AT2X",   "X2AT",   "METFOU", "SHAT",   "$$ZRW$", "KLOB",   "HOLMIC", "INVERT",
    "BIJVOE", "SHELIN", "R2",     "NOFREE", "DARVEN", "ORBASE"};

enum Option : int {
    OPT_ZARUVO = 1, OPT_VORTEL, OPT_KELMOR, OPT_QZMAIN, OPT_FCALC, OPT_FFT, OPT_BLORM,
    OPT_PATTER, OPT_VERO, OPT_QUOP1, OPT_CRYSDA, OPT_DODEVO, OPT_FR2BIN, OPT_BIN2FR,
    OPT_BINPRI, OPT_EULER, OPT_AT2X, OPT_X2AT, OPT_METFOU, OPT_SHAT, OPT_ZRW, OPT_KLOB,
    OPT_HOLMIC, OPT_INVERT, OPT_BIJVOE, OPT_SHELIN, OPT_R2, OPT_NOFREE, OPT_DARVEN,
    OPT_ORBASE,
    OPT_ORBASE_NONAME = 31,  // the model data base called without a compound code
};

// The word of an option as it is shown and written: METFOU as METFOUR, BIJVOE as
// BIJVOET; blank outside 1..30.
std::string long_word(int option);
// Position of a word in the program table, 0 when it is not there.
int option_of(std::string_view word);

// Job-starter word of SYSTA besides those of korx/systa.hpp and crystal_blocks.hpp.
inline constexpr int KNEWDA = 293;  // a new CRYSDA was made in this run

// Unit slots of the job starter's files.
inline constexpr int SLOT_QZLOG = 1;
inline constexpr int SLOT_ATOMS = 1;
inline constexpr int SLOT_QZSYST = 2;
inline constexpr int SLOT_CRYSDA_FILE = 3;
inline constexpr int SLOT_CONDA = 4;
inline constexpr int SLOT_BINFO_FILE = 11;
inline constexpr int SLOT_BINFFT = 16;
inline constexpr int SLOT_FMAP = 17;

// What the structure-factor handler keeps for the run (one flag per keyword).
struct FcalcState {
    int calls = 0;
    std::array<int, 7> flag{};
    double stlmax = 0;
    std::array<int, 3> maxhkl{};
    double scale = 0;
    std::array<double, 3> bbb{};
    int wilson = 0;
    int natq = 0;
};

// What the FFT handler keeps for the run.
struct FftState {
    int calls = 0;
    std::array<int, 9> flag{};
    double grid = 0;
    std::array<double, 3> maxxyz{};
    std::array<int, 3> maxhkl{};
    std::array<int, 3> gridmo{};
    double peaks = 0;
    double dmax = 0;
};

// The call words after the checks of the call line.
struct CallWords {
    std::array<std::string, 5> word;   // words 1-5, 6 characters, upper case, trimmed
    std::string summary;               // 36 characters
    int option = 0;                    // option of word 2 dispatched at once (1-10), else 0
    int third = 0;                     // option number of word 3 (0 blank, NORECY, BATCH)
    bool conda_existed = false;        // CONDA present at the start of the job
    bool crysda_kept = false;          // an old permanent CRYSDA is used
    bool continued = false;            // CRYSDA kept because CRYSIN gives the same data
    bool binfo_exists = false;
    bool model_base = false;           // the model data base is to be used (ORBASE call)
    std::string model_code;            // ZARUVO: search model named by word 3 (data-base code)
};

// The job starter's state for one run; built by the main routine, passed to every
// routine of the job start, the dispatch and the handlers.
struct Starter {
    explicit Starter(korx::Context& context) : ctx(context) {}
    korx::Context& ctx;
    CrystalPrep prep;  // the crystal block and the crystal-data working blocks
    HelpMenu menu;
    CallWords call;
    FcalcState fcal;
    FftState fft;
    RavuOnce ravu_once;  // first-call flags of the fragment editor

    korx::Crystal& crys() { return prep.crys; }
};

}  // namespace qzstart
