// The run state of one QZMAIN run: crystal and structure-factor blocks, the model, the
// driver's values and the statics of the coefficient routines.
#pragma once

#include <array>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/crystal.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/difdif.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

// Unit slots of QZMAIN.
inline constexpr int QZLOG_SLOT = 1;
inline constexpr int QZSYST_SLOT = 1;
inline constexpr int ATOMS_SLOT = 2;
inline constexpr int CRYSDA_SLOT = 3;
inline constexpr int CONDA_SLOT = 4;
inline constexpr int ATOLD_SLOT = 10;
inline constexpr int E100_SLOT = 10;
inline constexpr int BINFC_SLOT = 12;
inline constexpr int BINDUA_SLOT = 14;
inline constexpr int BINDIF_SLOT = 15;
inline constexpr int BINFFT_SLOT = 16;

// SYSTA words that QZMAIN uses besides the kernel's.
inline constexpr int ICYCL = 55;     // recycling cycle
inline constexpr int NAT_FOR_FT = 61;   // model atoms after rejection, for the coefficients
inline constexpr int NATL_FOR_FT = 62;  // atoms fed into the last Fourier synthesis
inline constexpr int CONVERGENCE_RULE = 63;  // 4: the model-convergence rule of the coefficients
inline constexpr int MULTI_SET = 293;

inline constexpr int NO_OPTION = -1;

// What the option driver knows besides the blocks.
struct DriverValues {
    int option = NO_OPTION;  // as read from the OPTION card
    int nrecy = 0;
    int natl = 0;
    int nats = 0;                        // atom count of the last NAT= entry of the job log
    bool keyok = false;                  // OPTION 1 KELMOR OK
    std::array<int, 3> mhkl{};           // MAXHKL card limits, 0 none
    double bov = 2.0;                    // overall B
    bool scale_by_card = false;
    bool bov_by_card = false;
    bool bp_by_card = false;
    bool br_by_card = false;
    double scalx = -1.0, bpx = -1.0, brx = -1.0;  // last QZLOG BP entry
    double r2x = 0.0;                    // R2 of the model atoms
    double scalat = -1.0;                // scale of the SC= word of the ATOMS header, -1 none
    double scaleo = 1.0;                 // scale before the structure-factor pass
    int natinp = 0;                      // atoms of the model as read
    std::array<float, korx::BIN_RECORD_WORDS> binfo_h{};  // BINFO header values
    std::array<float, korx::BIN_RECORD_WORDS> binfc_h{};  // BINFC header values
};

// Statics of difft and dipatt, fixed for one pass.
struct CoefficientState {
    double sharp = 0.0;
    double wfind = 1.0, wf2 = 0.0, wf3 = 0.0;
    int low_weight = 0;      // refined reflections whose KELMOR weight was too small
    int skipped = 0;         // reflections that KELMOR did not return
    int written = 0;         // coefficients written
    int handled = 0;         // reflections handled by dipatt
    int npp = 1;             // listing step
    bool bindua_done = false;
    bool bindif_done = false;
    double singpk = 0.0;
    std::array<double, 11> patx{};  // Patterson profile at 0.0 .. 1.0 Angstrom
    double del10 = 10.0;
};

struct Qzmain {
    korx::Crystal crys;
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    korx::HklSymmetry sym;
    Wils wils;
    MergeState merge;
    Difdif dd;
    korx::AtomSet model;
    std::vector<int> itype;
    DriverValues run;
    CoefficientState coef;
};

}  // namespace qzmain
