/*
 * Packs reflection indices into sortable codes and applies the symmetry operators of the crystal
 * block to them. Indices are row vectors multiplied from the left onto a rotation; absence and
 * phase tests round them to integers first, so that they can be compared exactly. Equivalents from
 * hklex1 are the input of hklex2, which counts coincidences to get the epsilon factors.
 * HklSymmetry holds operator tables filled at first use, so the operators must be final in the
 * crystal block before its methods are called. The other functions read the crystal block afresh.
 */
#include "korx/reflections.hpp"

#include <cmath>
#include <cstdlib>

#include "korx/crystal.hpp"

namespace korx {

namespace {

constexpr double HCODE_H = 40000.0;
constexpr double HCODE_K = 200.0;
// 99 x 40000 + 99 x 200 + 99: it moves each index up by 99, so that the unpacking divides no
// negative number for indices from -99.
constexpr long HCODE_OFFSET = 3979899;
constexpr double EQUAL_INDEX = 0.1;      // equivalents compared within this
constexpr double SCREW_TRANSLATION = 0.01;

// Phase restriction code by twelfths of the phase shift -h.t.
constexpr std::array<int, 13> ICODE = {2, -1, 9, 8, 7, -1, 6, -1, 5, 4, 3, -1, 2};

// Integer indices (rounded); h R of integer indices is vxmati.
using IHkl = IVec3;

int rounded(double index) { return static_cast<int>(std::lround(index)); }
IHkl rounded(const Hkl& h) { return {rounded(h[0]), rounded(h[1]), rounded(h[2])}; }

// Row vector h times the rotation: (h R)_k = sum over i of h_i R(i,k).
Hkl times(const Hkl& h, const Mat3& r) {
    Hkl out{};
    for (int k = 1; k <= 3; ++k) {
        for (int i = 1; i <= 3; ++i) out[k - 1] += h[i - 1] * r[mat_index(i, k)];
    }
    return out;
}

IHkl negated(const IHkl& h) { return {-h[0], -h[1], -h[2]}; }

bool near(const Hkl& a, const Hkl& b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > EQUAL_INDEX) return false;
    }
    return true;
}

Hkl negated(const Hkl& h) { return {-h[0], -h[1], -h[2]}; }

double dot(const Hkl& h, const Vec3& t) { return h[0] * t[0] + h[1] * t[1] + h[2] * t[2]; }
double dot(const IHkl& h, const Vec3& t) { return h[0] * t[0] + h[1] * t[1] + h[2] * t[2]; }

// The remainder of a negative odd number is -1, so the test is against 0 and not for 1.
bool odd(int n) { return n % 2 != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Packed codes
// ---------------------------------------------------------------------------

Hcode hklc1(const Hkl& h) { return Hcode(HCODE_H * h[0] + HCODE_K * h[1] + h[2]); }

// Example: (1, -2, 3) has code 39603; with the offset it is 4019502, which splits into 100, 97 and
// 102, and less 99 into 1, -2 and 3.
Hkl hklc1u(Hcode code) {
    const long c = std::lround(code.value()) + HCODE_OFFSET;
    return {static_cast<double>(c / 40000 - 99), static_cast<double>((c % 40000) / 200 - 99),
            static_cast<double>(c % 200 - 99)};
}

// The spans are whole numbers held as reals; 0.1 is added so that one slightly too small is not
// truncated to the integer below. iddhkl_ is minus the code of the lowest corner, which brings
// that corner to 0.
HklBox::HklBox(const Hkl& hmin, const Hkl& hmax) : hmin_(hmin) {
    spanl_ = hmax[2] - hmin[2] + 1.0;
    spankl_ = (hmax[1] - hmin[1] + 1.0) * spanl_;
    lspan_ = static_cast<int>(spanl_ + 0.1);
    klspan_ = static_cast<int>(spankl_ + 0.1);
    iddhkl_ = static_cast<int>(std::lround(-(spankl_ * hmin[0] + spanl_ * hmin[1] + hmin[2])));
}

double HklBox::code(const Hkl& h) const { return h[0] * spankl_ + h[1] * spanl_ + h[2]; }

// Example: a box from (-2, -1, 0) to (2, 1, 3) has spans 12 and 4 and iddhkl 28. Code 14 becomes
// 42, which splits into 3, 1 and 2, hence (1, 0, 2). A fraction in the code is cut off, not
// rounded.
Hkl HklBox::indices(double code) const {
    const long c = static_cast<long>(code) + iddhkl_;
    return {static_cast<double>(c / klspan_) + hmin_[0], static_cast<double>((c % klspan_) / lspan_) + hmin_[1],
            static_cast<double>(c % lspan_) + hmin_[2]};
}

Stl hklstl(const Crystal& crys, const Hkl& h) {
    Stl out;
    // By Bragg's law 1/d = 2 sin(theta)/lambda, so the squared length is divided by 4.
    out.stl2 = vmatv1(h, crys.a.matrix(crysa::SSMAT), h) / 4.0;
    out.stl = std::sqrt(out.stl2);
    return out;
}

// ---------------------------------------------------------------------------
// Equivalents and epsilon
// ---------------------------------------------------------------------------

HklSymmetry::Rotations HklSymmetry::copy_rotations(const Crystal& crys) {
    Rotations table{};
    // Copies all MAXSYM operators, not just the current NSYMM, because NSYMM is read anew at each
    // use and may have grown.
    for (int k = 1; k <= MAXSYM; ++k) {
        for (int w = 0; w < 9; ++w) table[k - 1][w] = crys.a.rotation(k)[w];
    }
    return table;
}

Hcode HklSymmetry::hklexs(const Crystal& crys, int mode, const Hkl& h) {
    // This table and the one of hklex1 are filled separately, each at its own first use.
    if (!exs_) exs_ = copy_rotations(crys);
    double best = 0.0;
    for (int j = 1; j <= crys.a.nsymm(); ++j) {
        double c = hklc1(times(h, (*exs_)[j - 1])).value();
        if (mode != 0) c = std::abs(c);
        // The first code is taken as it is, so that a largest code below 0 is not replaced by the
        // starting 0.
        if (j == 1 || c > best) best = c;
    }
    return Hcode(best);
}

// Operator 1 is taken as the identity and not applied. Entries past NSYMM stay (0, 0, 0), so
// callers must stop at NSYMM.
HklEquivalents HklSymmetry::hklex1(const Crystal& crys, const Hkl& h) {
    if (!ex1_) ex1_ = copy_rotations(crys);
    HklEquivalents he{};
    he[0] = h;
    for (int j = 2; j <= crys.a.nsymm(); ++j) he[j - 1] = times(h, (*ex1_)[j - 1]);
    return he;
}

// he must hold at least NSYMM entries, with the reflection itself first.
Epsilon hklex2(const Crystal& crys, std::span<const Hkl> he) {
    const int nsymm = crys.a.nsymm();
    Epsilon out;
    int equal = 0, opposite = 0;
    // An equivalent equal to any earlier one counts as equal before one opposite to an
    // earlier one is looked for: in an acentric group h00 of 222 has h R = h for two
    // operators, and its epsilon must come out 2 whatever the operator order.
    auto first_match = [&](int j, const Hkl& target) {
        for (int k = 1; k < j; ++k) {
            if (near(he[k - 1], target)) return k;
        }
        return 0;
    };
    for (int j = 2; j <= nsymm; ++j) {
        if (const int k = first_match(j, he[j - 1]); k != 0) {
            out.ieq[j - 1] = k;
            ++equal;
        } else if (const int m = first_match(j, negated(he[j - 1])); m != 0) {
            out.ieq[j - 1] = -m;
            ++opposite;
        }
    }
    // The divisor counts the equivalents that differ even in sign; the first is never matched, so
    // it is at least 1. For h00 of 222 with equivalents h, h, -h, -h, equal is 2 and opposite 1:
    // IEPSC = 4 / 1 = 4 and IEPS = 4 / 2 = 2.
    out.iepsc = nsymm / (nsymm - equal - opposite);
    out.ieps = crys.a.icent() == 1 ? nsymm / (nsymm - equal) : out.iepsc;
    return out;
}

// ---------------------------------------------------------------------------
// Absences and phase restriction
// ---------------------------------------------------------------------------

int HklSymmetry::hklext(const Crystal& crys, const Hkl& h) {
    if (!ext_) {
        // Made before the loop, so that a group without translations also counts as done and
        // leaves an empty list.
        ext_.emplace();
        for (int j = 2; j <= crys.a.nsymm(); ++j) {
            const Vec3 t = crys.a.translation(j);
            if (std::abs(t[0]) >= SCREW_TRANSLATION || std::abs(t[1]) >= SCREW_TRANSLATION ||
                std::abs(t[2]) >= SCREW_TRANSLATION) {
                ext_->push_back({crys.a.rotation(j), t});
            }
        }
    }
    if (ext_->empty()) return 0;
    const IHkl ih = rounded(h);
    for (const Screw& op : *ext_) {
        const IHkl hr = vxmati(ih, op.rot);
        // An operator can extinguish h just when it maps h onto itself or, in a centrosymmetric
        // group, onto its opposite.
        if (hr == ih || (crys.a.icent() != 1 && hr == negated(ih))) {
            // The 0.01 added here and the limit 0.02 accept h.t within 0.01 on either side of a
            // whole number, as rounded thirds need. With t = (0, 0.5, 0), 030 gives 1.51 and is
            // absent, while 020 gives 1.01 and stays.
            const double x = std::abs(dot(ih, op.tra)) + 0.01;
            if (std::fmod(x, 1.0) >= 0.02) return -1;
        }
    }
    return 0;
}

int hklaxt(const Crystal& crys, const Hkl& h) {
    const IHkl ih = rounded(h);
    const int hh = ih[0], k = ih[1], l = ih[2];
    bool absent = false;
    switch (crys.a.ilatt()) {
        case 2: absent = odd(k + l); break;
        case 3: absent = odd(hh + l); break;
        case 4: absent = odd(hh + k); break;
        case 5: absent = odd(hh + k + l); break;
        // Two parity tests are enough: if h agrees with k and with l, then k agrees with l.
        case 6: absent = odd(hh + k) || odd(hh + l); break;
        case 7: absent = (-hh + k + l) % 3 != 0; break;
        default: break;
    }
    return absent ? -1 : 0;
}

// Looks for operators that turn h into -h, since these restrict the phase. Without one the result
// stays 1; with several, their codes must agree.
int iphfix(const Crystal& crys, const Hkl& h) {
    if (crys.a.icent() != 1) return 2;
    const IHkl ih = rounded(h);
    int code = -1, result = 1;
    bool seen = false;
    for (int j = 2; j <= crys.a.nsymm(); ++j) {
        if (vxmati(ih, crys.a.rotation(j)) != negated(ih)) continue;
        double x = -dot(h, crys.a.translation(j));
        // trunc keeps the sign, so a negative fraction is moved up by 1, except one within 0.01 of
        // 0, which counts as 0. For h.t = 0.75, x goes from -0.75 to 0.25, g is 3 and the code is
        // 8.
        x -= std::trunc(x);
        if (x < -0.01) x += 1.0;
        const int g = static_cast<int>(12.0 * x + 0.1);
        result = (g >= 0 && g <= 12) ? ICODE[g] : -1;
        if (!seen) {
            seen = true;
            code = result;
        } else if (result != code) {
            return -1;
        }
    }
    return result > 0 ? result : -1;
}

}  // namespace korx
