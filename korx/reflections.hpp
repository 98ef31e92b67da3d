// Reflection codes and reflection symmetry: the packed code HCODE, the box code,
// sin(theta)/lambda, equivalent indices and epsilon, the canonical code, systematic
// absences and the phase restriction code.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <span>
#include <vector>

#include "korx/numerics.hpp"

namespace korx {

struct Crystal;

// Miller indices, kept as reals as the reflection files hold them.
using Hkl = std::array<double, 3>;

inline constexpr int HKL_LIMIT = 99;           // |h|, |k|, |l| of a packed code
inline constexpr double HCODE_MAX = 3979899.0;  // code of (99, 99, 99)

// The packed reflection code 40000 h + 200 k + l.
class Hcode {
public:
    constexpr Hcode() = default;
    constexpr explicit Hcode(double value) : value_(value) {}
    constexpr double value() const { return value_; }
    friend constexpr auto operator<=>(Hcode, Hcode) = default;

private:
    double value_ = 0.0;
};

Hcode hklc1(const Hkl& h);
// Unpacks indices -99..100 (halves of the code rounded away from zero).
Hkl hklc1u(Hcode code);

// Box code h SPANKL + k SPANL + l for a box of indices; code + iddhkl runs from 0.
class HklBox {
public:
    HklBox() = default;
    HklBox(const Hkl& hmin, const Hkl& hmax);  // hklc2i
    double code(const Hkl& h) const;           // hklc2
    Hkl indices(double code) const;            // hklc2u
    int iddhkl() const { return iddhkl_; }

private:
    Hkl hmin_{};
    double spanl_ = 1.0, spankl_ = 1.0;
    int lspan_ = 1, klspan_ = 1, iddhkl_ = 0;
};

// sin(theta)/lambda and its square from SSMAT.
struct Stl {
    double stl = 0.0;
    double stl2 = 0.0;
};
Stl hklstl(const Crystal& crys, const Hkl& h);

// h R_j for the NSYMM operators (he[0] = h).
using HklEquivalents = std::array<Hkl, 24>;

// Coincidences among the equivalents: ieq[j-1] = k, the first earlier equivalent equal
// to equivalent j, else -k, the first earlier one opposite to it, else 0; the epsilon
// factors IEPS (operators that map h onto itself; in centrosymmetric groups IEPSC) and
// IEPSC (onto itself or its opposite).
struct Epsilon {
    std::array<int, 24> ieq{};
    int ieps = 1;
    int iepsc = 1;
};
Epsilon hklex2(const Crystal& crys, std::span<const Hkl> he);

// -1 when the lattice centring extinguishes h, else 0.
int hklaxt(const Crystal& crys, const Hkl& h);
// Phase restriction code: 2 centrosymmetric (or x = 0), 1 unrestricted, 3..9 the
// restricted phases, -1 faulty symmetry data.
int iphfix(const Crystal& crys, const Hkl& h);

// Tables that the canonical code, the equivalents and the screw/glide test build
// from the operators at their first call and keep (later changes of the operators
// in the crystal block are not seen; the current NSYMM and ICENT are). One object
// per program, owned by the caller.
class HklSymmetry {
public:
    // The largest code of the equivalents h R_j; mode non-zero: of the absolute codes.
    Hcode hklexs(const Crystal& crys, int mode, const Hkl& h);
    HklEquivalents hklex1(const Crystal& crys, const Hkl& h);
    // -1 when a screw axis or glide plane extinguishes h, else 0.
    int hklext(const Crystal& crys, const Hkl& h);

private:
    using Rotations = std::array<Mat3, 24>;
    struct Screw {
        IMat3 rot{};
        Vec3 tra{};
    };
    static Rotations copy_rotations(const Crystal& crys);
    std::optional<Rotations> exs_;
    std::optional<Rotations> ex1_;
    std::optional<std::vector<Screw>> ext_;
};

}  // namespace korx
