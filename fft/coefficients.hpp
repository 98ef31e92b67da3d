// Coefficient input of the Fourier synthesis: the coefficient file BINFFT read once per
// stage-1 pass, each coefficient expanded by the space-group operators into one
// hemisphere of reciprocal space, phase-shifted for the operator's translation and
// placed into the planes of the pass.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "fft/fftda.hpp"
#include "korx/binary.hpp"
#include "korx/crystal.hpp"
#include "korx/numerics.hpp"

namespace korx {
class Context;
}  // namespace korx

namespace fft {

// Words of a BINFFT item: h, k, l (integral values as reals), amplitude, phase (degrees).
inline constexpr int BINFFT_ITEM_WORDS = 5;

// True when (h, k, l) lies in the hemisphere l > 0, or l = 0 and h > 0, or
// l = h = 0 and k >= 0.
bool in_hemisphere(const korx::IVec3& h);

// One symmetry equivalent of a reflection inside the hemisphere.
struct Equivalent {
    korx::IVec3 index{};  // h R_j, inverted into the hemisphere when needed
    int flag = 1;         // -1 when inverted: the coefficient is conjugated
    int op = 1;           // operator j that produced it
};

// The distinct equivalents h R_j, j = 1..NSYMM, the identity first.
std::vector<Equivalent> fexpan(const korx::Crystal& crys, const korx::IVec3& ih);

// The same into a fixed list: rotations[j-1] is R_j; returns the number of entries.
int fexpan(std::span<const korx::IMat3> rotations, const korx::IVec3& ih,
           std::array<Equivalent, korx::MAXSYM>& out);

// Where coefficient (k, l, hp) of a pass lies in the work area, in reals: its real part at
// k k_stride + l l_stride + hp h_stride, its imaginary part imag reals further on.
struct StageLayout {
    long k_stride;
    long l_stride;
    long h_stride;
    long imag;
};

// The stage-1 layout of the synthesis in passes: complex element k + NY l + NY (L+1) hp,
// real and imaginary parts in adjacent words; each plane hp is one stretch of the area.
StageLayout plane_layout(int ny, int lp1);

// Reads the coefficients pass by pass (rdhkl) and keeps the counts over the passes of
// one synthesis; the sum of the moduli S accumulates in FFTDA word 1.
class CoefficientReader {
public:
    // imap selects the phase shifts (none for the Patterson map types 2, 5, 6).
    CoefficientReader(const korx::Crystal& crys, int imap);

    // Fills the planes h = r .. r + p1 - 1 of the stage-1 work area: complex element
    // (k, l, hp) at 2 (k + ny l + ny lp1 hp). After the pass that reaches MAXHKL(1),
    // BINFFT is deleted and the counts are listed on LIS2.
    void rdhkl(korx::Context& ctx, Fftda& fftda, std::span<float> work, int ny, int lp1, int p1, int r);
    // The same into another layout of the planes.
    void rdhkl(korx::Context& ctx, Fftda& fftda, std::span<float> work, int ny, int lp1, int p1, int r,
               const StageLayout& layout);

    long read() const { return read_; }
    long rejected() const { return rejected_; }
    long placed() const { return placed_; }
    long dropped(int axis) const { return dropped_.at(static_cast<std::size_t>(axis - 1)); }
    int passes() const { return passes_; }

private:
    struct Pass {
        int hl;
        int hm;
        int ny;
        int lp1;
        StageLayout layout;
        bool planes_apart;          // each plane one stretch of the work area
        std::array<int, 3> half;    // NX/2, NY/2, NZ/2: |index| must stay below
        std::array<int, 3> maxhkl;  // and not exceed MAXHKL
    };
    bool quickly_rejected(const Pass& pass, const korx::IVec3& ih) const;
    void place(const Pass& pass, const korx::IVec3& ih, double f, double a, double b, std::span<float> work,
               double& s);
    bool within_limits(const Pass& pass, const korx::IVec3& index);
    // Sets plane hp of the pass to 0 unless it has been cleared already.
    void clear_plane(const Pass& pass, int hp, std::span<float> work);
    void report(korx::Context& ctx, const Fftda& fftda) const;

    const korx::Crystal& crys_;
    int imap_;
    bool trigonal_or_hexagonal_;
    std::vector<korx::IVec3> twelfths_;  // translation of each operator in twelfths
    std::vector<korx::IMat3> rotations_;
    std::array<Equivalent, korx::MAXSYM> expanded_{};  // the equivalents of the current item
    std::vector<bool> cleared_;                          // planes of the pass set to 0
    korx::BinaryFile file_;
    std::array<float, korx::BIN_RECORD_WORDS> item_{};
    long read_ = 0;
    long rejected_ = 0;
    long placed_ = 0;
    std::array<long, 3> dropped_{};
    int passes_ = 0;
};

}  // namespace fft
