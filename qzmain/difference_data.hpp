// The difference data for KELMOR: the two phase alternatives of the unknown part of a
// reflection and their weight (w1prob), the list of the weakest reflections for E100
// (e1weak), the values of one pass that didual keeps between its calls, and the pass
// statistics (diresc).
#pragma once

#include <array>
#include <vector>

#include "korx/reflections.hpp"

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// E1 and E2 as the weight of the first alternative allows them.
inline constexpr double W1_E1_MAX = 4.0;
inline constexpr double W1_E2_MAX = 6.0;
// Below this fraction of the scattering power in the model E100 lists the weakest reflections.
inline constexpr double WEAK_LIST_PSQ = 0.15;
inline constexpr int WEAK_LIST_MAX = 100;

// Probability of the first alternative (phase of the model); E1 and E2 are limited in
// place. icode is the phase-restriction code minus 1 (0 general).
double w1prob(int icode, double& e1, double& e2);

// The weakest reflections by E1 + Eobs + sigma(Eobs), at most 100, smallest first.
class WeakList {
public:
    struct Entry {
        korx::Hkl h{};
        double esum = 0.0;
    };
    // Mode 1: clears the list and takes the index limits.
    void start(const korx::Hkl& limits);
    // Mode 0: a reflection within the limits takes its place in the order.
    void offer(const korx::Hkl& h, double esum);
    // Mode -1: the block line on E100 and LIS2, the indices on E100, then END.
    void write(korx::Context& ctx, int e100_slot) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    korx::Hkl limits_{};
    std::vector<Entry> entries_;
};

// What didual keeps from the start of the pass to its end besides the difdif words.
struct DifferencePass {
    double e1min = 0.5;
    double esummi = 0.5;   // ESUM below which a reflection may be weak
    double psqx = 0.0;     // PSQ, or P1SQ in the expanded mode
    int npp = 1;           // listing step
    int nsp = 0, ngn = 0;  // special and general reflections of the pass
    int nsple = 0, ngnle = 0;    // of those, the ones not sent to KELMOR
    double e2acle = 0.0, e2cle = 0.0;  // their expected E**2
    int nr1 = 0;           // accepted reflections
    int ne1all = 0;        // candidates for the weak list
    std::array<double, 3> hmin{}, hmax{};  // index range of the accepted reflections
    double hkmax = 0.0;    // largest |h - k| among them
    WeakList weak;
};

// Difference data of the current reflection (-1 start of the pass, 0 one reflection,
// 1 end): the BINDUA item of option 1 and, at the end, E100 and the KELMOR log entry.
// The values of the pass live in d from the start call to the end call.
void didual(korx::Context& ctx, Qzmain& q, int mode, DifferencePass& d);

// Statistics of the pass on the listings; psq is PSQ, or P1SQ in the expanded mode.
void diresc(korx::Context& ctx, Qzmain& q, double psq);

// The index limits of the KELMOR log entry from the accepted range, made equal where
// the crystal system ties the axes (isyst above 3; without expansion only).
std::array<int, 3> kelmor_limits(const DifferencePass& d, int isyst, bool expanded);

}  // namespace qzmain
