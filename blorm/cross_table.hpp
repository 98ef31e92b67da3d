// The cross table of candidate heavy-atom positions: for every pair the best Patterson
// minimum of the two positions occupied at once, packed as an upper triangle.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "blorm/minimum_functions.hpp"
#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int POS_HEIGHT = 3;  // index of the height in a position record
inline constexpr int POS_OCC = 4;     // index of the occupancy factor

// Copies of one split peak at most (results of ocminf per peak).
inline constexpr int MAX_PEAK_COPIES = 19;
// Occupancy factors the atom-count estimate holds at most.
inline constexpr int MXESUM_CAPACITY = 99;

// Entry (i, j) of the table.
inline double cross_value(const CrossTable& c, int i, int j) { return c.table[ipoin1(i, j, c.n) - 1]; }
inline double& cross_value(CrossTable& c, int i, int j) { return c.table[ipoin1(i, j, c.n) - 1]; }

// TABLE(ipoin1(i, j, n)) = val.
inline void ar2sym(double val, int i, int j, int n, std::span<double> table) { table[ipoin1(i, j, n) - 1] = val; }

// The largest number of positions (in list order) whose occupancy factors fit within
// heavy atoms; capped is set when more than MXESUM_CAPACITY factors would be held.
struct AtomCount {
    int count = 0;
    bool capped = false;
};
AtomCount mxesum(std::span<const Rec5> p, double heavy);

// Writes the block between the ni copies i.. of one peak and the nj copies j.. of
// another (or the same) from the values of nout results (value of result k in
// values[k-1]).
void wrcros(int i, int ni, int j, int nj, std::span<const double> values, int nout, CrossTable& table);

// What the cross table needs of the run.
struct CrossInput {
    double heavy = 1.0;       // heavy atoms per asymmetric unit (ELEMA 34)
    double zero_level = 25.0; // PATDAT 2
    bool p1_mode = false;
};

struct CrossResult {
    std::vector<int> mulord;  // multiplicity code per position
    int npos = 0;
    int maheav = 0;
    long pairs_evaluated = 0;  // ocminf calls of the pairs (cost count)
};

// Builds the table from the positions (rewritten in place in the ordinary mode);
// plim0 the lowest acceptable cross value. Prints the average on LIS1 and LIS2.
CrossResult build_cross(korx::Context& ctx, std::vector<Rec5>& p, double plim0, const CrossInput& in,
                   const MinimumFunctions& mf, const PattersonReadout& map, CrossTable& table);

// Splits peaks that can hold several heavy atoms into copies and fills the diagonal
// blocks; rewrites p and mulord, sets table.n.
void crospp(std::vector<Rec5>& p, std::vector<int>& mulord, double plim0, const CrossInput& in,
            const MinimumFunctions& mf, CrossTable& table);

}  // namespace blorm
