// Planning of the orientation route after the search model is prepared: the model's
// job-log entry, the CONDA sections of QZMAIN (Patterson coefficients), VERO (the
// Patterson map) and ZARUVO with the cards of the PARAMS dialogue.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qzstart/data_menu.hpp"

namespace korx {
class Context;
}

namespace qzstart {

struct Starter;

inline constexpr int MAX_PARAMS_SETS = 100;
inline constexpr int MAX_C_STEPS = 65;        // values of C that ZARUVO holds per line
inline constexpr int MAX_STEPS = 999;         // the I3 field of a count
inline constexpr double START_LOW = -100.0;   // a start angle must lie strictly between
inline constexpr double START_HIGH = 1000.0;  // these to fit its field
inline constexpr double INCREMENT_MIN = 0.1;
inline constexpr double INCREMENT_MAX = 90.1;
inline constexpr double COUNT_MIN = 0.1;
inline constexpr double SCAN_MAX = 361.0;     // (count - 1) x increment, degrees
inline constexpr int MAX_MIN_VALUES = 3;
inline constexpr int MAX_PRIMAP_WORDS = 3;

// One scan of the angles A, B, C: start, increment (degrees) and number of steps.
struct ParamsSet {
    std::array<double, 3> start{};
    std::array<double, 3> increment{};
    std::array<int, 3> count{};
};

// The ZARUVO control data gathered in the dialogue.
struct ZaruvoControl {
    std::vector<ParamsSet> params;
    double vmax = 0;
    std::vector<int> minf;
    std::array<std::string, MAX_PRIMAP_WORDS> primap;
    std::array<int, 5> idhel{};  // per keyword PARAMS VMAX MIN PRINT PRIMAP: given and accepted
};

// Dialogue keywords, in the order of idhel.
inline constexpr std::array<std::string_view, 5> LITPAR = {"PARAMS", "VMAX", "MIN", "PRINT", "PRIMAP"};
enum ZaruvoKey { Z_PARAMS = 1, Z_VMAX, Z_MIN, Z_PRINT, Z_PRIMAP };

// Judges the answer to keyword k, its data parsed in NUM / LIT, and stores it.
Verdict check_zaruvo(korx::Context& ctx, int k, ZaruvoControl& control);

// The ZARUVO section as it goes into CONDA (without the default-parameter form).
std::vector<std::string> zaruvo_cards(const ZaruvoControl& control);

// Logs the model (NAT atoms) in QZLOG and writes the QZMAIN, VERO and ZARUVO sections.
void plan_orientation(Starter& s, int option, int nat);

}  // namespace qzstart
