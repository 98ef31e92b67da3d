// Output of the oriented models: the final orientations listed, the model rotated into
// each accepted one and written as an atom set of ATOMS (eulout).
#pragma once

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;

inline constexpr int KSETM = 20;          // orientations written at most
inline constexpr int KSETM_XBIG = 37;
inline constexpr int LARGE_MODEL_ATOMS = 98;
inline constexpr double SAME_ATOMS = 0.3; // Angstrom, equivalence of two orientations

// Threshold of the candidates: the number of the last entry above it (entries by
// decreasing ISIG).
int candidate_count(const int* isig, int n, bool xbig);

void eulout(korx::Context& ctx, Zaruvo& z);

}  // namespace zaruvo
