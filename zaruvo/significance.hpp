// Significance and refinement: MIN(M) read back as ISIG = 100 (value - mean) / sigma
// (mapsig), the combined and thinned orientation list (rdmaps), the neighbour tests
// (nebor, nebors), regions of the first cycle (region), the selection of the best
// orientations with finer sets around them (sigsel), and the set store (stopar).
#pragma once

#include <span>

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;
struct Orientation;

inline constexpr int MAPSIG_KEEP = 1168;     // entries mapsig keeps
inline constexpr int RDMAPS_KEEP = 501;      // maxpkl
inline constexpr double SIG_FACTOR = 100.1;  // ISIG = INT((MIN - AVG) x 100.1 / SIG)
inline constexpr double FINAL_STEP = 0.35;   // refinement ends below this step

void mapsig(korx::Context& ctx, Zaruvo& z);
int rdmaps(korx::Context& ctx, Zaruvo& z, int msigfr);

// Neighbour tests on the orientation list: set up (SB, AC of every entry), then test.
void nebor_setup(korx::Context& ctx, std::span<Orientation> list, double dab, double dca);
bool nebor(const Orientation& i, const Orientation& j, double dab, double dca);
bool nebors(const Orientation& i, const Orientation& j, double dab, double dca, double crange, int code);

void region(korx::Context& ctx, Zaruvo& z);
double sigsel(korx::Context& ctx, Zaruvo& z);
void stopar(korx::Context& ctx, Zaruvo& z, double a0, double b0, double c0, int na, int nb, int nc, int isig);
// Sorts by decreasing ISIG (equal values keep their order).
void sort4(std::span<Orientation> list);

}  // namespace zaruvo
