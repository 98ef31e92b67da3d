// The working state of one BLORM run: crystal data, heavy-atom block ELEMA, origins,
// Patterson scale and limits (PATDAT), the Patterson peak list (PATPKS), the peak
// profile (PROFIX), the map store with the symmetry map, the Harker operators, the
// cross table and the lists the search hands from step to step.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "blorm/map_store.hpp"
#include "blorm/vector_utils.hpp"
#include "korx/crystal.hpp"

namespace blorm {

// SYSTA words of this program.
namespace sy {
inline constexpr int PATSYM = 50;     // Patterson symmetry code
inline constexpr int READOUT = 51;    // read-out mode of the store
inline constexpr int FRAC = 69;       // (real) fraction of the theoretical height
inline constexpr int SCALOR = 70;     // (real)
inline constexpr int SINGLE = 71;     // (real) single-peak height, later the C-C estimate
inline constexpr int ORIGIN = 72;     // (real) origin height
inline constexpr int P1MODE = 293;    // 1: the search treats the structure as P1
}  // namespace sy

// ELEMA words (1-based); t = 1..10 adds t - 1 to the array words.
namespace el {
inline constexpr int WORDS = 59;
inline constexpr int NCELL = 1;       // 1-10  atoms of type t per cell
inline constexpr int NMOD = 11;       // 11-20 atoms per cell modulo imultp
inline constexpr int IZ = 21;         // 21-30 atomic number
inline constexpr int NTYPE = 31;
inline constexpr int LIGHTEST_HEAVY = 32;
inline constexpr int NHEAVY = 33;     // heavy atoms per asymmetric unit (integer)
inline constexpr int HEAVY_ASU = 34;  // (real) heavy atoms per asymmetric unit
inline constexpr int RADIUS = 35;     // (real) peak radius, Angstrom
inline constexpr int NASU = 36;       // 36-45 atoms of type t per asymmetric unit, rounded up
inline constexpr int NSEARCH = 46;    // 46-55 atoms of type t in the current search
inline constexpr int NSOUGHT = 56;    // heavy atoms sought in the current step
inline constexpr int NLEAD = 57;      // atoms of the leading group
inline constexpr int LEAD_TYPE = 58;  // highest type number of the leading group
inline constexpr int LAST_TYPE = 59;  // lightest type in the current search
}  // namespace el
using Elema = korx::WordBlock<el::WORDS>;

// PATDAT words (all real).
namespace pd {
inline constexpr int WORDS = 124;
inline constexpr int SCALOR = 1;
inline constexpr int ZERO = 2;
inline constexpr int PER_Z2 = 3;      // height per Z**2 of a vector
inline constexpr int WEIGHT1 = 4;     // discrimination weights
inline constexpr int WEIGHT2 = 5;
inline constexpr int PLIM = 6;
inline constexpr int SHAPE = 7;       // 7-14 peak shape at 0.1..0.8 Angstrom
inline constexpr int SELF = 14;       // 14 + i: self-vector limit of type i
inline constexpr int CROSS = 25;      // 25 + (i-1) + 10 (j-1): cross-vector limit
constexpr int self(int i) { return SELF + i; }
constexpr int cross(int i, int j) { return CROSS + (i - 1) + 10 * (j - 1); }
}  // namespace pd
using Patdat = korx::WordBlock<pd::WORDS>;

// The Patterson peak list: entry 1 the origin, then the peaks of ATOMS.
inline constexpr int MAX_PATTERSON_PEAKS = 127;
struct PattersonPeak {
    korx::Vec3 x{};
    double height = 0.0;
};

// PROFIX: the profile of one Patterson peak over r**2.
inline constexpr int PROFIX_WORDS = 53;
using Profix = std::array<double, PROFIX_WORDS + 1>;  // [w] is word w

// One Harker operator: the Harker vector of x and its image is H x + t.
inline constexpr int MAX_HARKER = 48;
struct HarkerOp {
    korx::IMat3 h{};
    korx::Vec3 t{};
    double weight = 1.0;
    std::array<int, 4> nsdh{};  // signed operators whose pairs give this vector
};

// The symmetry-map cell: repeat, translations, centring (1 P .. 7 R).
struct MapCell {
    korx::Vec3 usx{1.0, 1.0, 1.0};
    std::vector<korx::Vec3> tsv{{0.0, 0.0, 0.0}};
    int ilats = 1;
};

// Atom-set records: 20 atoms of 5 words, then the figures below (1-based words).
namespace as {
inline constexpr int WORDS = 105;
inline constexpr int MAX_SETS = 30;
inline constexpr int MAX_ATOMS = 20;
inline constexpr int MIN1 = 97;
inline constexpr int MINX = 98;
inline constexpr int MINAV = 99;
inline constexpr int ZSUM2 = 100;
inline constexpr int NAT = 101;
inline constexpr int OCCSUM = 102;
inline constexpr int FOM = 103;
inline constexpr int VALSUM = 104;
inline constexpr int SOURCE = 105;
constexpr int atom(int i, int w) { return 5 * (i - 1) + w; }  // w 1..5: x y z occ Z
}  // namespace as
using SetRecord = std::array<double, as::WORDS>;  // [w-1] is word w

// Image-seeking records: 20 atoms of 4 words, count, occupancy sum, key, value sum, set.
namespace im {
inline constexpr int WORDS = 85;
inline constexpr int MAX_RECORDS = 30;
inline constexpr int NAT = 81;
inline constexpr int OCCSUM = 82;
inline constexpr int KEY = 83;
inline constexpr int VALSUM = 84;
inline constexpr int SOURCE = 85;
}  // namespace im

// Consistent-set records (PISET): words 1 .. 20 the positions (a 0 after the last of
// a smaller set), 21 .. 24 the occupancy sum, key, fixed atoms and flag.
namespace cs {
inline constexpr int WORDS = 24;
inline constexpr int MAX_SETS = 140;
inline constexpr int KEY = 22;
}  // namespace cs

// The cross table of the candidate positions: the upper triangle with its diagonal
// packed row by row (CROS2).
inline constexpr int MAX_CANDIDATES = 150;
struct CrossTable {
    int n = 0;
    std::vector<double> table;  // n (n + 1) / 2 entries
    int entries() const { return n * (n + 1) / 2; }
};
// Packed index (1-based) of the pair (i, j) among n positions.
constexpr int ipoin1(int i, int j, int n) {
    const int a = i < j ? i : j;
    const int b = i < j ? j : i;
    return (a - 1) * n + b - (a * a - a) / 2;
}

// Atom-count states of the search loop (index 1..20).
inline constexpr int MAX_COUNT = 20;
using Ncosta = std::array<int, MAX_COUNT + 1>;
inline constexpr int COUNT_EXCLUDED = -1;
inline constexpr int COUNT_CHOSEN = 0;
inline constexpr int COUNT_TO_SEARCH = 1;
inline constexpr int COUNT_SEARCHED = 2;

// The limits of the search strategy that several steps read.
struct StrategyState {
    bool first = true;      // evalux not yet called
    double frac = 0.0;      // FRAC of the previous cycle
    int ltfra = 0;          // lightest type for which FRAC was last adjusted
    bool pathli_first = true;
    int printed_frac = -1;
    std::array<int, pd::WORDS + 1> printed{};  // INT(100.1 limit) at the last print
};

// The reference heights of the scale: first Patterson height A, origin height B,
// height per Z**2 S and the limit P (absolute, then on the scaled map).
struct Scale {
    double a = 0.0;
    double b = 0.0;
    double s = 0.0;
    double p = 0.0;
};

struct SearchWork;  // search_work.hpp

struct Blorm {
    korx::Crystal crys;
    Elema elema;
    std::array<std::string, korx::MAXTYPE> elemb{};  // element symbols, ELEMA order
    double zhevy = 0.0;                              // heavy-atom threshold of elems
    bool p1mode = false;
    Origins origins;
    Patdat patdat;
    Scale scale;
    std::vector<PattersonPeak> patpks;
    Profix profix{};
    MapStore store;
    Box symdek;
    std::vector<HarkerOp> harker;
    MapCell mapcell;
    std::array<double, 6> region{};                  // low/high fraction per axis
    RankedList sets{as::WORDS, as::FOM, as::MAX_SETS};
    std::vector<Rec5> sympeaks;                      // symmetry-map peaks (at most 250)
    CrossTable cross;
    StrategyState strategy;
    std::shared_ptr<SearchWork> work;                // the multi-atom steps' run state

    int z(int t) const { return elema(el::IZ + t - 1); }
};

}  // namespace blorm
