// The atom output of VERO (schout): the new ATOMS with its ATOLD history, the SPF file
// for PLUTON, the NAT= entry of the job log and the table of atoms and peaks.
#pragma once

#include <string>
#include <vector>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

struct Services;

// What the cluster search hands to the atom output: the cluster number of each atom
// of the interpreted list (sign ignored) and the self-join codes of clusters that join
// to themselves through the peak pair p <= q.
struct ClusterInfo {
    std::vector<int> number;
    std::vector<long> self_joins;
};

// Self-join code cluster x 1000000 + p x 1000 + q: wide enough for every atom number of
// the list (up to 993), and the codes sort by cluster, then p, then q.
inline constexpr long SELF_JOIN_CLUSTER = 1000000;
inline constexpr long SELF_JOIN_ATOM = 1000;
struct SelfJoin {
    long cluster;
    long p;
    long q;
};
long self_join_code(long cluster, long p, long q);
SelfJoin self_join_of(long code);

// Integrated height on the 100 x Z scale (PKintegr) of a height word.
int pk_integrated(double height, double zscal);
// Peak height part of a height word (PKheight).
int pk_height(double height);
// The 12-character cluster column: the cluster number at position min(cluster + 1, 11).
std::string cluster_column(int cluster);
// Name of a weak input atom made a peak: first letter Q, a non-digit second character 0.
std::string weak_atom_name(const std::string& name);

// The R2 of the ATOMS header: R2X of the input atoms whenever one is known (above 0,
// however small), NO_R2 when none is (R2X 0, or the unknown mark of a map without
// BINFFT header values).
inline constexpr double NO_R2 = 9.99;
double header_r2(double r2x);

// Writes the interpreted atoms; keyt is the thermal-parameter kind of the input.
void schout(korx::Context& ctx, Vero& vero, const ClusterInfo& clusters, int keyt, double scale, double zscal,
            const Services& sv);

}  // namespace four
