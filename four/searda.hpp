// The search block searda of the Fourier program: search, interpretation and
// recycling parameters shared by its steps.
#pragma once

#include <array>
#include <cstdint>

namespace four {

// searda word numbers (1-based). I: integer word, R: real word.
namespace searda {
inline constexpr int WORDS = 25;
inline constexpr int RADIAN = 1;    // R  pi/180
inline constexpr int MERGE = 2;     // R  peak merge distance 0.85
inline constexpr int DMAX = 3;      // R  largest bond distance (negative: default)
inline constexpr int DOUT = 4;      // R  distance limit of the atom output
inline constexpr int DMIN = 5;      // R  smallest bond distance
inline constexpr int AMIN = 6;      // R  smallest bond angle (degrees)
inline constexpr int AMAX = 7;      // R  largest bond angle (degrees)
inline constexpr int NBOND = 8;     // I  bond codes found by the cluster search
inline constexpr int PEAKS = 10;    // I  peaks wanted; then peaks in the list
inline constexpr int PROJEC = 11;   // I  projections per picture; then input atoms
inline constexpr int NATOM = 12;    // I  atoms after interpretation
inline constexpr int NKEEP = 13;    // I  input atoms to keep
inline constexpr int NFIND = 14;    // I  atoms to be found, then to be considered
inline constexpr int NKEPT = 15;    // I  kept input atoms after renumbering
inline constexpr int BKNOWN = 16;   // R  overall B of the known atoms
inline constexpr int PRUNIT = 17;   // I  unit of the interpretation tables
inline constexpr int NRECY = 18;    // I  10 x cycle + stage
inline constexpr int CYCLE = 19;    // I
inline constexpr int STAGE = 20;    // I
inline constexpr int PSQ = 21;      // R  header value H(27) of BINFFT
inline constexpr int NNEXT = 22;    // I  atoms passed on to the next cycle
inline constexpr int KPROG = 23;    // I  strategy of the current run
inline constexpr int SCALE = 24;    // R  header value H(31) of BINFFT
inline constexpr int R2X = 25;      // R  header value H(30) of BINFFT
}  // namespace searda

class Searda {
public:
    std::int32_t& operator()(int word) { return ints_.at(check(word)); }
    std::int32_t operator()(int word) const { return ints_.at(check(word)); }
    double& real(int word) { return reals_.at(check(word)); }
    double real(int word) const { return reals_.at(check(word)); }

private:
    static int check(int word);
    std::array<std::int32_t, searda::WORDS + 1> ints_{};
    std::array<double, searda::WORDS + 1> reals_{};
};

}  // namespace four
