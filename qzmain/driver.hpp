// QZMAIN's main routine and its option driver qzmini: control data, reflection data,
// scale values from the job log, the model, and the headers of BINDUA and BINFFT.
#pragma once

#include <array>
#include <string_view>

namespace korx {
class Context;
struct Crystal;
class Fcalca;
}  // namespace korx

namespace qzmain {

struct Qzmain;

// The keyword table of the QZMAIN section of CONDA (indexes 1..10).
inline constexpr std::array<std::string_view, 10> lconda{"QZMAIN", "OPTION", "QUOP1",  "PRINT",  "EXPAND",
                                                         "SCALE",  "BBB",    "STLMAX", "WILSON", "MAXHKL"};
enum ControlKeyword {
    K_QZMAIN = 1, K_OPTION, K_QUOP1, K_PRINT, K_EXPAND, K_SCALE, K_BBB, K_STLMAX, K_WILSON, K_MAXHKL
};

inline constexpr int OPTION_MERGE_ONLY = 9;
inline constexpr int OPTION_PATTERSON = 4;

// The program: start line, the driver, the pass of the option, normal end.
void qzmain_main(korx::Context& ctx);
// The option driver; returns the option as read from the OPTION card.
int qzmini(korx::Context& ctx, Qzmain& q);

// Step 2: the QZMAIN section of CONDA, card by card; CONDA is closed afterwards.
void read_control_data(korx::Context& ctx, Qzmain& q);
// Scale, temperature factors and reflection count from the job log (merging again
// while the merge entry is missing).
void values_from_log(korx::Context& ctx, Qzmain& q);
// Opens BINFO, reads its header and takes STLMAX and the index limits from it.
void read_binfo_header(korx::Context& ctx, Qzmain& q);
// Writes the BINFFT header of the option (the file is created on unit 16).
void write_binfft_header(korx::Context& ctx, Qzmain& q);

// The normaliser of KELMOR from the atoms still missing from the model; 0 when the
// model already holds the cell contents.
double e000r(const korx::Crystal& crys, const korx::Fcalca& fc);
// Percentage of scattering power from which option 1 turns to a Fourier map.
int kelmor_switch_limit(int nat);
// Whether a model of nat atoms with the scattering fraction psqx (a single-precision
// header value) carries too much of the scattering power for the phase extension.
bool kelmor_switch_due(double psqx, int nat);
// Option 1 with a model that carries most of the scattering power: the queue becomes
// VERO, KLOB, STOP (when VERO was queued) or STOP, and the run writes Fourier
// coefficients (option 3, sub-option 0). scattering_power: the note that says so.
void switch_to_fourier(korx::Context& ctx, Qzmain& q, bool scattering_power = true);

// Fewest reflections KELMOR is given: its letters need candidates (at most 10 letters)
// and its figures of merit at least 10 reflections; with fewer it could only stop
// ("No symbols", "No MAXHKL given on QZLOG file") on a model that may be complete.
inline constexpr int MIN_KELMOR_REFLECTIONS = 10;
// After an option-1 pass that accepted fewer than that: a line on LIS1 and LIS2 says
// why, the queue goes on with VERO as after the switch above (BINDUA and E100 stay until
// the next Fourier option's clean-up), and the BINFFT header is written for the pass to
// be run again as a Fourier pass. Returns true when the pass is to be run again.
bool fourier_instead_of_kelmor(korx::Context& ctx, Qzmain& q, int accepted);

}  // namespace qzmain
