// The working state of ZARUVO: control block SCANDA, the vector set VECDAT, the model
// ATODAT, the Patterson store and the orientation list, in one struct passed explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "korx/crystal.hpp"
#include "zaruvo/atodat.hpp"
#include "zaruvo/patterson.hpp"

namespace korx {
class Context;
}

namespace zaruvo {

// Words of SYSTA that ZARUVO uses.
namespace sw {
inline constexpr int CYCLE = 49;        // scan cycle, 0 before the first
inline constexpr int PATSYM = 50;       // Patterson symmetry code 1..4
inline constexpr int READOUT = 51;      // read-out mode of the map: 2, 4 or 8
inline constexpr int PRINT_PATIN = 52;  // PRIMAP print units
inline constexpr int PRINT_DEK = 53;
inline constexpr int PRINT_MAPSIG = 54;
inline constexpr int RAW_BEST = 61;     // largest raw MIN(M) selected in cycle 4
inline constexpr int SINGLE_PEAK = 71;  // REAL: single-vector peak height
inline constexpr int ORIGIN_PEAK = 72;  // REAL: origin peak height
inline constexpr int XBIG = 280;        // XBIG mode
}  // namespace sw

// Slots of the program's files.
inline constexpr int SLOT_ATOMS = 1;
inline constexpr int SLOT_ATMOD = 2;
inline constexpr int SLOT_CRYSDA = 3;
inline constexpr int SLOT_CONDA = 4;
inline constexpr int SLOT_TERMINAL = 6;
inline constexpr int SLOT_LIS1 = 7;
inline constexpr int SLOT_LIS2 = 8;
inline constexpr int SLOT_QZLOG = 9;
inline constexpr int SLOT_ATOLD = 10;
inline constexpr int SLOT_MFUN = 13;
inline constexpr int SLOT_FMAP = 17;

// Limits of the control block.
inline constexpr int MAX_PARAM_SETS = 100;
inline constexpr int MAX_C_VALUES = 65;
inline constexpr int MAX_M = 3;

// One parameter set: start, increment and count of A, B, C (degrees).
struct ParamSet {
    std::array<double, 3> start{};
    std::array<double, 3> incr{};
    std::array<int, 3> count{};
};

// SCANDA: the control block of the scan.
struct Scanda {
    int nparam = 0;                 // PARAMS cards read; 0 the default run
    double del_ab = 0.0;            // neighbour steps
    double del_ca = 0.0;
    double dela = 0.0, delb = 0.0, delc = 0.0;  // increments of new sets
    double crange = 360.0;          // range of C
    int mpar = 0;                   // sets of the current cycle
    std::array<ParamSet, MAX_PARAM_SETS> sets{};
    int nmin = 0;                   // M values of the MIN card
    std::array<int, MAX_M> m{};
    int nm = 0;                     // M values in use
    std::array<int, MAX_M> mm{};
    std::array<std::array<int, MAX_M>, MAX_C_VALUES> minf{};  // minf[ic][k]: MIN(MM(k)) of C value ic
    long long nptot = 0;            // orientations of the cycle
    std::array<double, MAX_M> avg{};
    std::array<double, MAX_M> sig{};
    int sort_mode = 0;              // second number of the VMAX card
    double fraction = -1.0;         // MIN card fraction; -1 none
    std::array<int, 4> minx{};      // MIN card with four numbers
    double facm = 1.0;              // scale of the M values after cycle 1
};

// Limits of the vector set.
inline constexpr int MAX_VECTORS = 234;

struct ModelVector {
    double x = 0, y = 0, z = 0, w = 0, len = 0;
};

// VS(10): a vector of the cycle with its rotated fractional position and map value.
struct ScanVector {
    double x = 0, y = 0, z = 0, w = 0;
    std::array<double, 3> frac{};
    double pw = 0;   // P / W
    double p = 0;    // map value
};

// VECDAT: accepted vectors of the model and the vectors of the current cycle.
struct Vecdat {
    int nv = 0;
    std::array<ModelVector, MAX_VECTORS> v{};
    int nvs = 0;
    std::array<ScanVector, MAX_VECTORS> vs{};
    double vmax = -1.0;       // VMAX card; -1 not given
    double longest = 0.0;     // longest accepted vector + 0.001
};

// Orientation list of the significance step.
inline constexpr int MAX_ORIENTATIONS = 1234;
struct Orientation {
    double a = 0, b = 0, c = 0;
    int isig = 0;
    std::array<int, MAX_M> sigs{};
    int ipars = 0;        // parameter set, later region label
    double sb = 0, ac = 0;
};

struct OrientationList {
    std::vector<Orientation> e;   // NPTS = e.size()
    int isigmin = 0;
    int nm = 0;
    int npts() const { return static_cast<int>(e.size()); }
};

// State of sigsel carried over the cycles.
struct SigselState {
    int ncall = 0;
    int msigfr = 4;
    double delabc = 2.0;
};

struct Zaruvo {
    korx::Crystal crys;
    Scanda scan;
    Vecdat vec;
    Atodat atod;
    PattersonMap map;
    OrientationList list;
    SigselState sel;
    bool mfun_open = false;
};

}  // namespace zaruvo
