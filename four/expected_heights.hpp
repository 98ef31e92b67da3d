// Expected peak heights (expeak): the observed height of each interpreted peak against
// the height expected for its element at its B, from the WRPEAK/TYPE job-log entries.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

inline constexpr int PEAK_B_VALUES = 5;
inline constexpr int HEIGHT_TYPES = 10;

// Modes of expeak besides those the interpretation frame names.
inline constexpr int EXPEAK_INPUT_ATOM = 1;  // matching: input atom with a mate
inline constexpr int EXPEAK_SECONDARY = 2;   // new atom from the mate of a secondary atom
inline constexpr int EXPEAK_NEW_ATOM = 3;    // other new atom (statistics row 2)
inline constexpr int EXPEAK_FREE = 4;        // new atom under free renaming

// Observed height FKK from the fraction of a height word (about H^2 / 40).
int observed_height(double height_word);

// The tables of expeak, kept from call to call within one run.
class ExpectedHeights {
public:
    // expeak(MODE, I, M): the result IRES of the mode for atom i (1-based).
    int run(korx::Context& ctx, Vero& vero, int mode, int i, int m);

    // Set-up from the job log (mode 0); IRES = 1000 x the mean ratio, or 0.
    int setup(korx::Context& ctx, Vero& vero);
    // One atom (modes 1 to 5).
    int atom(korx::Context& ctx, Vero& vero, int mode, int i, int m);
    // Statistics print (mode -1).
    void statistics(korx::Context& ctx, const Vero& vero);

    // Expected height (log scale) of CRYSDA type t (1-based) at B.
    double expected(int t, double b) const;

    bool active() const { return iskip_ == 1; }
    double qppqq() const { return qppqq_; }
    double xppxx() const { return xppxx_; }
    double expp(int n) const { return expp_.at(n - 1); }
    double expp2(int n) const { return expp2_.at(n - 1); }
    double br() const { return br_; }
    int mtype() const { return mtype_; }

private:
    using Table = std::array<std::array<double, 2>, HEIGHT_TYPES>;
    struct AtomCheck;  // one atom through its passes
    struct Pass;       // its element in the current pass

    bool read_heights(korx::Context& ctx, const Vero& vero);
    void relaxation(korx::Context& ctx, const Vero& vero);
    int mean_ratio(korx::Context& ctx, const Vero& vero);
    void required_fraction(const korx::Context& ctx, const Vero& vero);
    bool pass_of(const Vero& vero, const korx::Atom& a, const AtomCheck& c, Pass& p) const;
    int shift_b(korx::Atom& a, const AtomCheck& c, const Pass& p) const;
    static void warn_low(korx::Context& ctx, const Vero& vero, const korx::Atom& a, const AtomCheck& c, const Pass& p);
    static int settle_upgrade(korx::Context& ctx, korx::Atom& a, const AtomCheck& c, const Pass& p);
    void fitted(korx::Context& ctx, const korx::Atom& a, const AtomCheck& c, const Pass& p);
    bool upgrade(korx::Context& ctx, const Vero& vero, korx::Atom& a, AtomCheck& c, const Pass& p) const;
    void lighten(korx::Context& ctx, korx::Atom& a, AtomCheck& c, const Pass& p);

    int iskip_ = 0;
    std::array<double, PEAK_B_VALUES> bfac_{};
    std::array<std::array<double, PEAK_B_VALUES>, HEIGHT_TYPES> ph_{};
    double bdeltn_ = 0.0;
    double bnmin_ = 0.0;
    double bnmax_ = 0.0;
    double br_ = 3.0;
    std::array<double, HEIGHT_TYPES> expp_{};
    std::array<double, HEIGHT_TYPES> expp2_{};
    std::array<double, HEIGHT_TYPES> dbdp_{};
    double xppxx_ = 0.8;
    double xppxx2_ = 0.9;
    double qppqq_ = 0.0;
    Table sum1_{};
    Table sum2_{};
    Table sum3_{};
    Table rsum_{};
    int mtype_ = 0;
};

// expeak as the interpretation calls it (Services::expeak): the returned function owns
// one set of tables, kept from call to call for the run.
std::function<int(korx::Context&, Vero&, int, int, int)> expeak_service();

}  // namespace four
