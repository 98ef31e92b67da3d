// The coefficient store of the translation function: planning of the in-core space,
// the regions of the planes and special lines, the spill file SCRA14 and its passes,
// and the summed coefficients written to SCRA15 (1-D and 2-D searches) or BINFFT (3-D).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "korx/binary.hpp"
#include "korx/numerics.hpp"
#include "vortel/vortel.hpp"

namespace korx {
class Context;
}

namespace vortel {

// Addresses of a transformed index d: IADD = d1 M1 + d2 M2 + d3.
struct AddressBox {
    std::array<int, 3> m3d{};
    long m1 = 1, m2 = 1, need = 0;
    static AddressBox of(const std::array<int, 3>& m3d);
    long address(const korx::IVec3& d) const { return d[0] * m1 + d[1] * m2 + d[2]; }
    korx::IVec3 decode(long a) const;
};

class CoefficientStore {
public:
    // dim: the search dimension; the axes give the SCRA15 indices of dimensions 1 and 2.
    CoefficientStore(const StoreLimits& limits, int dim, int ilaue, const std::array<korx::IVec3, 3>& axes);
    // Lowers m3d until the planes fit (error stop after the fifth try), then chooses
    // the mode and opens SCRA14 when terms will spill.
    void plan(korx::Context& ctx, std::array<int, 3>& m3d);
    // Creates BINFFT with its header (3-D search) or opens SCRA15 (1-D and 2-D).
    void open_output(korx::Context& ctx, const std::array<float, korx::BIN_RECORD_WORDS>& header);
    // One term: address, amplitude, phase in degrees and the index.
    void store(korx::Context& ctx, long iadd, double eftra, double ptra, const korx::IVec3& d);
    // The summed coefficients, in passes over SCRA14 when terms spilled; the end records.
    // maxhkl: the largest transformed indices, reported on LIS1 when terms spilled.
    void finish(korx::Context& ctx, CoefficientStats& stats, const std::array<int, 3>& maxhkl);

    int mode() const { return mode_; }
    int passes_planned() const { return npass_; }
    int passes_done() const { return pass_; }
    long spilled() const { return nspill_; }

private:
    void regions();
    void add(korx::Context& ctx, long address, double eftra, double ptra);
    void spill(korx::Context& ctx, long iadd, double eftra, double ptra);
    long plane_address(const korx::IVec3& d) const;
    long line_address(const korx::IVec3& d) const;
    korx::IVec3 decode(korx::Context& ctx, long j) const;
    void output_loop(korx::Context& ctx, CoefficientStats& stats);
    void write_coefficient(korx::Context& ctx, const korx::IVec3& i, double a, double b);
    void write_binfft(korx::Context& ctx, const korx::IVec3& i, double f, double phase);
    bool next_pass(korx::Context& ctx);
    void end_outputs(korx::Context& ctx);

    StoreLimits limits_;
    int dim_;
    int ilaue_;
    std::array<korx::IVec3, 3> axes_;
    AddressBox box_;
    long m5_ = 1, ms1_ = 0, ms2_ = 0, ms3_ = 0, ms12_ = 0, ms123_ = 0;
    std::array<long, 4> mss_{};
    std::array<bool, 4> line_in_core_{};
    long mstot_ = 0;
    int mode_ = 0;
    long kbot_ = 1, ktop_ = 0, nkfa_ = 0;
    int npass_ = 1;
    int pass_ = 0;
    long nspill_ = 0;
    long largest_spilled_ = 0;
    bool end_mark_written_ = false;
    std::vector<double> fa1_, fa2_;
    korx::BinaryFile binfft_;
    std::vector<std::byte> record_;  // reused for every record written
};

}  // namespace vortel
