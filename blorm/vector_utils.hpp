// Vector and symmetry utilities of the Patterson vector search (also used by SELKAN):
// symmetry images one at a time or all at once, the site occupancy factor, removal of
// duplicate positions (plain, or modulo symmetry, origin shifts and polar shifts),
// 3-vector arithmetic and ranked lists of fixed size.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/numerics.hpp"

namespace blorm {

// A position record of 5 words: x, y, z, height (or peak number), occupancy (or value).
inline constexpr int REC5 = 5;
using Rec5 = std::array<double, REC5>;

// The alternative origins of the space group and its free (polar) directions (ORIGNS).
inline constexpr int MAX_ORIGINS = 216;
struct Origins {
    std::vector<korx::Vec3> vectors{{0.0, 0.0, 0.0}};  // origin 1 is (0, 0, 0)
    int free_directions = 0;                            // word 650
    korx::Vec3 flags{};                                 // words 651-653
    int norig() const { return static_cast<int>(vectors.size()); }
};

// ---------------------------------------------------------------------------
// Symmetry images
// ---------------------------------------------------------------------------

// State of the image enumerator.
struct ImageState {
    int ns = 1;       // operator
    int its = 1;      // 1 adds the operator's translation
    int nlt = 0;      // lattice vector, 0 = no lattice loop
    int inv = 0;      // 0 off, 1 next image as is, -1 next image inverted
    bool first = true;
    korx::Vec3 x{};   // the position enumerated
    korx::Vec3 xr{};  // R x (+ t) of the current operator
};

// One image: xr recomputed when `first`, then the lattice vector and the inversion.
korx::Vec3 symequ(const korx::Crystal& crys, ImageState& s);
// Steps the enumerator; returns DONE (all operators passed).
bool nexsym(const korx::Crystal& crys, ImageState& s);

// The images of a position in the order: per operator, per lattice vector, the image
// and then its inverse. PATSYM: rotations without translations, with inversion.
class SymmetryImages {
public:
    SymmetryImages(const korx::Crystal& crys, const korx::Vec3& x, bool patsym, bool enanti, bool tlatti);
    // The next image (symopn); false when all are done.
    bool symopn(korx::Vec3& xeq);

private:
    const korx::Crystal* crys_;
    ImageState s_;
    bool done_ = false;
};

// All images (at most nmax), duplicates included; ENANTI off.
std::vector<korx::Vec3> alleqp(const korx::Crystal& crys, const korx::Vec3& x, int nmax, bool patsym, bool tlatti);
// Site occupancy factor: 1 for a general position, 1/2 on a twofold site, ...
double occupx(const korx::Crystal& crys, const korx::Vec3& x);

// ---------------------------------------------------------------------------
// Duplicates and equivalence
// ---------------------------------------------------------------------------

// Removes records that coincide within dmax Angstrom (whole cells) with one kept before.
void delipo(const korx::Crystal& crys, std::vector<Rec5>& p, double dmax);
// S = xref - xeq restricted to the free directions; returns xeq + S.
korx::Vec3 polash(const korx::Vec3& xeq, const korx::Vec3& xref, int ifree, const korx::Vec3& flags);
// 1 when an image of x (minus origin `no` when no > 0) lies within dmax of one of the
// first nlist records; 0 otherwise and when no exceeds NORIG.
int iequx(const korx::Crystal& crys, const Origins& origins, const korx::Vec3& x, std::span<const Rec5> list,
          int nlist, bool patsym, bool enanti, bool tlatti, double dmax, int no);
// Removes records equivalent (lattice vectors, origins 1..nor) to a record kept before.
// The first known_distinct records were so reduced before and are kept unchecked.
void delxeq(const korx::Crystal& crys, const Origins& origins, std::vector<Rec5>& p, int nor, bool patsym,
            bool enanti, double dmax, std::size_t known_distinct = 0);

// ---------------------------------------------------------------------------
// Vectors and distances
// ---------------------------------------------------------------------------
void vplusv(std::span<const double> a, std::span<const double> b, std::span<double> c);
void vminv(std::span<const double> a, std::span<const double> b, std::span<double> c);
void invab(std::span<const double> a, std::span<double> b);
korx::Vec3 vplusv(const korx::Vec3& a, const korx::Vec3& b);
korx::Vec3 vminv(const korx::Vec3& a, const korx::Vec3& b);
// a - NINT(a): 0.5 gives -0.5, -0.5 gives 0.5.
double redfco(double a);
korx::Vec3 redfco(const korx::Vec3& a);
// Squared distance (Angstrom^2) from x1 to the nearest whole-cell image of x2.
double sqdist(const korx::Crystal& crys, const korx::Vec3& x1, const korx::Vec3& x2);

// ---------------------------------------------------------------------------
// Ranked lists: records of nw words in a flat array, key in word `key` (1-based);
// irank[k-1] is the record (1-based) of rank k, rank 1 the largest key.
// ---------------------------------------------------------------------------
double record_key(std::span<const double> a, int nw, int key, int record);
// Insertion place (1..n+1) of a key among the first n ranks; equal keys go after.
int srseqn(std::span<const int> irank, int n, double xkey, std::span<const double> a, int nw, int key);
// Extends a ranking of nprev records by records nprev+1..ntot, keeping at most nmax
// ranks; returns the number ranked.
int detseq(std::vector<int>& irank, int nmax, std::span<const double> a, int nw, int ntot, int key, int nprev);
// Adds record x to a (n records, at most nmax) ranked by irank. Returns false when
// the list is full and x ranks below its last record (x dropped).
bool el2ar2(std::span<const double> x, int nw, int key, std::vector<double>& a, int nmax, int& n,
            std::vector<int>& irank);
// Reorders the n records into rank order; afterwards irank[k-1] = k.
void sortin(std::vector<int>& irank, int n, std::vector<double>& a, int nw);

// A ranked list of fixed capacity built on el2ar2 and sortin; counts what it drops.
class RankedList {
public:
    RankedList(int nw, int key, int nmax) : nw_(nw), key_(key), nmax_(nmax) {}
    // Adds a record (nw words); false when it was dropped or displaced another.
    bool add(std::span<const double> record);
    void sort() { sortin(irank_, n_, a_, nw_); }
    void clear();
    int size() const { return n_; }
    int capacity() const { return nmax_; }
    int dropped() const { return dropped_; }
    // Record of rank k (1-based).
    std::span<const double> ranked(int k) const;
    std::span<double> ranked(int k);

private:
    int nw_;
    int key_;
    int nmax_;
    int n_ = 0;
    int dropped_ = 0;
    std::vector<double> a_;
    std::vector<int> irank_;
};

}  // namespace blorm
