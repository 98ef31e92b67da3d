// Molecular clusters of the interpreted atoms (connected sets of bonded atoms, each
// atom moved to the symmetry image that joins it to its cluster), the bond list, and
// the line-printer pictures of a cluster on its least-squares plane (clstrs and
// pictur are declared with the other interpretation services).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "four/atom_output.hpp"
#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

inline constexpr int MAX_CLUSTERS = 20;        // clusters after the 20th share number 20
inline constexpr int MAX_SELF_JOINS = 992;     // later codes overwrite the last
inline constexpr double CLUSTER_REACH = 2.8;   // Angstrom: least reach of the near test
inline constexpr int PICTURE_WIDTH = 124;

// Symmetry offset code of an image: 5 plus the cell shift along each axis, and the
// operator; ((5, 5, 5), 1) is the identity without shift. Kept as its parts rather than
// packed into one integer, so that no shift, however large, overflows or makes two
// images share a code.
struct OffsetCode {
    std::array<int, 3> ib{5, 5, 5};
    int k = 1;
    friend bool operator==(const OffsetCode&, const OffsetCode&) = default;
};
inline constexpr OffsetCode IDENTITY_OFFSET{};
OffsetCode offset_code(const std::array<int, 3>& ib, int k);

// A bond between atoms i < j or i > j (each bond is listed both ways), d in Angstrom.
struct Bond {
    int i = 0;
    int j = 0;
    double d = 0.0;
    auto operator<=>(const Bond&) const = default;
};

// Image xs of atom j under operator k (1..IMULT) brought by whole cells next to atom i;
// x1 = atom i - xs; far when a component of x1 exceeds dm times the reciprocal axis.
struct Image {
    korx::Vec3 xs{};
    korx::Vec3 x1{};
    std::array<int, 3> ib{5, 5, 5};
    bool far = false;
};
Image jsymm(const Vero& vero, const korx::Vec3& xi, const korx::Vec3& xj, int k, double dm);

// The result of the cluster search over the first n atoms of the list.
struct ClusterSearch {
    std::vector<int> number;       // per atom (1-based index - 1), 0 none
    std::array<int, MAX_CLUSTERS> size{};
    int nclusters = 0;
    std::vector<Bond> bonds;       // sorted; each bond twice
    std::vector<long> self_joins;  // self_join_code(cluster, min(i, j), max(i, j))
    int natoms = 0;                // atoms searched (the list may have been extended)
};

// Eigenvectors (columns of v) of the symmetric matrix b by cyclic Jacobi rotations;
// ind[0] the column of the largest eigenvalue, ind[2] of the smallest; right-handed.
struct Eigen {
    korx::Mat3 v{};
    std::array<int, 3> ind{};
    std::array<double, 3> values{};
};
Eigen eigen(korx::Mat3 b);

// Cartesian coordinates of the picture frame of a fractional position.
korx::Vec3 picture_cartesian(const korx::Crystal& crys, const korx::Vec3& x);

// The picture of cluster n with nproj projections (1 to 3) on the table unit.
void cluster_picture(korx::Context& ctx, const Vero& vero, int n, int nproj);

}  // namespace four
