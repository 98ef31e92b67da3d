// The weighted vector set of the model: the peak profile from the job log, all vectors
// between model atoms with equal and opposite ones merged, overlap weights, selection
// and thinning (orvec), and its sort (bsort5).
#pragma once

#include <array>
#include <span>

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;

inline constexpr int PROFILE_POINTS = 50;      // XKL: profile at r**2 = 0.01 (I-1)
inline constexpr int MAX_CANDIDATES = 2000;    // candidate vectors stored
inline constexpr double WEIGHT_CUT = 3.6;      // wtcut
inline constexpr double MIN_SEPARATION = 0.4;  // of two accepted vectors (Angstrom)

// The profile table XKL(1..50) of the peak shape PATP(1..8) (made decreasing first)
// and the squared overlap radius RMAX2.
struct Profile {
    std::array<double, 8> patp{};
    std::array<double, PROFILE_POINTS + 1> xkl{};   // xkl[i] is XKL(i), i = 1..50
    double rmax2 = 0.0;
    double rmax1 = 0.0;
};
// Makes the profile decreasing and builds the table.
Profile make_profile(std::array<double, 8> patp);

// Sorts key ascending and moves x, y, z, l with it (keys never negative).
void bsort5(std::span<int> key, std::span<double> x, std::span<double> y, std::span<double> z, std::span<double> l);

// Builds VECDAT from the model of ATODAT and the job log.
void orvec(korx::Context& ctx, Zaruvo& z);

}  // namespace zaruvo
