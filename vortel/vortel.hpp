// The translation-search program VORTEL: its run state (run parameters, operator
// table, shift list, model) and the steps of a run, one routine per step.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "fft/fftda.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/crystal.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"

namespace korx {
class Context;
}

namespace vortel {

// Unit slots of the program.
inline constexpr int UNIT_QZLOG = 1;
inline constexpr int UNIT_ATOMS = 2;
inline constexpr int UNIT_CRYSDA = 3;
inline constexpr int UNIT_CONDA = 4;
inline constexpr int UNIT_BINFO = 11;
inline constexpr int UNIT_BINFC2 = 12;
inline constexpr int UNIT_SCRA14 = 14;
inline constexpr int UNIT_SCRA15 = 15;
inline constexpr int UNIT_BINFFT = fft::UNIT_BINFFT;
inline constexpr int UNIT_FMAPT = fft::UNIT_MAP;

// Limits.
inline constexpr int MAXSYMCE = 48;       // operators with the inverted images
inline constexpr int MAXSHIFT = 50;       // shift vectors kept
inline constexpr int BINFO_NIT = 3;       // HCODE, Fobs, sigma
inline constexpr int BINFC2_NH = 27;
inline constexpr int BINFFT_NH = 28;
inline constexpr int BINFFT_NIT = 5;
inline constexpr float REJECTED = -999.0f;  // EPSIL2 of a rejected reflection
inline constexpr double EO_CAP = 3.0;     // largest Eo used
inline constexpr double WEAK_SIGMA = 6.01;  // Fobs <= 6.01 sigma is weak
inline constexpr double WEAK_FACTOR = 4.0;
inline constexpr double PK_END = -9999.0;  // height of the entry after the last shift
inline constexpr double PK_END_PLANE = -999.0;

// Sizes of the coefficient store: the plane storage limit KFA1 and the words of each
// accumulator. Tests give smaller ones to force the passes.
struct StoreLimits {
    int kfa1 = 20571;
    int words = 20671;
};

// Run parameters (block cotra).
struct Params {
    double emin = 0.0;
    double scale_eo = 1.0;   // SCALE' of Fobs
    double bh = 0.0;         // sharpening of Fobs
    double damp = 0.0;       // sharpening of the model values (Damp-F)
    double smm = 1.0e-5;
    int primap = 0;
    double psqmax = 1.0;
    std::array<int, 3> maxhkl{};
    double stlmax = 0.0;
    double p1sq = 0.0, psq = 0.0, eo2av = 1.0, bbb = 0.0;
    std::array<double, 6> celln{};
    int iorg = 1;
    std::array<korx::IVec3, 3> axes{};  // rows: search axis 1, axis 2, free axis
    int dim = 3;
    double rimult = 1, rnsymm = 1, rnlatt = 1, rcenla = 1, rnsyce = 1;
    int nsymce = 1;
    double dgrad = 0.0, raddeg = 0.0;
};

// The operators with the inverted images of a centrosymmetric group, and the table of
// their products: mult[i][j] = m when R_m = R_i R_j (0-based operator numbers).
struct Operators {
    std::array<korx::IMat3, MAXSYMCE> rot{};  // rot[i][mat_index(row, column)]
    std::array<korx::Vec3, MAXSYMCE> tr{};
    std::array<std::array<int, MAXSYMCE>, MAXSYMCE> mult{};
};

// The shift list (block piek): entries 1..NPK, the entry after the last ends it.
struct ShiftList {
    std::array<double, MAXSHIFT + 1> pk{};
    std::array<korx::Vec3, MAXSHIFT + 1> shift{};
    std::array<int, MAXSHIFT + 1> nbad{};
    std::array<double, MAXSHIFT + 1> dmin{};
    int npk = 0;
};

// Counts and sums of the coefficient pass.
struct CoefficientStats {
    long input = 0;         // reflections after expansion
    long accepted = 0;      // expanded reflections accepted
    long reflections = 0;   // accepted reflections
    long weak = 0;
    long below_emin = 0;
    long beyond_smax = 0;
    long beyond_m3d = 0;
    long small_f = 0;       // summed coefficients with F < 0.01
    long map_terms = 0;
    long spilled = 0;       // terms that went to SCRA14
    int passes = 0;         // passes of the output loop
    double sum_eo2 = 0.0;
    double sum_ep2 = 0.0;
};

// The state of one run.
struct Vortel {
    korx::Crystal crys;
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    korx::HklSymmetry sym;
    korx::AtomSet model;          // the kept model atoms (structure factors)
    std::vector<int> itype;
    korx::AtomSet full;           // the whole first set (packing check, output)
    double scale = 1.0;           // SCALE from the job log or CONDA
    double bov = 0.0;
    Params p;
    Operators ops;
    ShiftList piek;
    CoefficientStats stats;
    StoreLimits limits;
    std::array<int, 3> m3d{};
    std::array<float, korx::BIN_RECORD_WORDS> binfft_header{};
    std::array<int, MAXSHIFT + 1> isame{};
    fft::Fftda fftda;
};

// fcalin: crystal data, job-log scale, control data, BINFO limits and the model; then
// the structure factors of the model (fcalcx).
void fcalin(korx::Context& ctx, Vortel& v);
// The CONDA section of the program (part of fcalin).
void read_control_data(korx::Context& ctx, Vortel& v);
// The first set of ATOMS, hydrogen atoms and peaks dropped (part of fcalin).
void read_model(korx::Context& ctx, Vortel& v);
// fcalcx: the model structure factors at every h R_j into BINFC2.
void fcalcx(korx::Context& ctx, Vortel& v);
// A reflection outside the run's limits: s above STLMAX or |index| above MAXHKL.
bool outside_limits(const korx::Fcalca& fc, const korx::Hkl& h);

// vortin: fractions, background, rounded EMIN, operator and multiplication tables.
void vortin(korx::Context& ctx, Vortel& v);
// The operator table and its multiplication table ("Symmetry error" when the
// rotations are no group).
void build_operators(korx::Context& ctx, Vortel& v);
// EMIN rounded to 0, 0.5, 1.0 or 1.5 and its row n (1..4) of the table eo2a.
struct RoundedEmin {
    double value;
    int row;
};
RoundedEmin round_emin(double emin);

// cotra1: the transformed cell, the index limits and the coefficients of the
// translation function into SCRA15 (1-D and 2-D) or BINFFT (3-D).
void cotra1(korx::Context& ctx, Vortel& v);
// The transformed cell, IORG, M3D, the search dimension and axes; returns M3D as the
// cell gives it, before the free polar axes are set to 0.
std::array<int, 3> transformed_cell(Vortel& v);

// d12fou: the 1-D and 2-D searches into the shift list.
void d12fou(korx::Context& ctx, Vortel& v);
// intpol: the three-point parabola fit; returns the position (fraction) and the height.
struct Fitted {
    double x;
    double height;
};
Fitted intpol(double left, double centre, double right, int ileft, int iright, int n);

// A fitted maximum of the 1-D or 2-D search: fractions along the search axes, height.
struct PlanePeak {
    double x1 = 0.0, x2 = 0.0, height = 0.0;
};
// Laue class 3bar: peaks below 0.45 of the first dropped, and every later peak of at
// least 0.83 of a kept one that lies at (1/3, 2/3) or (2/3, 1/3) from it.
void drop_trigonal_images(std::vector<PlanePeak>& peaks);

// d3four: the 3-D search through the synthesis and the peak search.
void d3four(korx::Context& ctx, Vortel& v);
// The grid of the 3-D search (fftrin) from the largest transformed indices.
std::array<int, 3> translation_grid(korx::Context& ctx, const korx::Crystal& search_cell, std::array<int, 3>& maxhkl);

// cotra3: shift vectors in the crystal cell, duplicate positions removed, packing check.
void cotra3(korx::Context& ctx, Vortel& v);
// dischk: contacts of the shifted model with its symmetry copies.
void dischk(korx::Context& ctx, Vortel& v);
// The lattice vectors of the duplicate test, components along free polar axes 0.
std::vector<korx::Vec3> duplicate_lattice(const korx::Crysa& a);
// The centres c of the other hand that the duplicate test tries (korx::hand_centres):
// one of each group of centres that differ by an origin shift and a lattice vector,
// components along a free polar axis aside. Empty in a centrosymmetric group and where
// the other hand lies in the enantiomorphic group.
std::vector<korx::Vec3> duplicate_hand_centres(const Vortel& v, const std::vector<korx::Vec3>& platt,
                                               const std::vector<korx::Vec3>& origins);
// Whether the model at shift b repeats the model at shift a: one operator (inverted
// images included), lattice vector and origin shift, with any move along a free polar
// axis, puts every atom of b's model within 0.4 A of an atom of the same element of a's;
// in an acentric group also with b's model taken in the other hand, x -> c - x for each
// centre c of hands, which gives the same intensities.
bool same_position(const Vortel& v, const std::vector<korx::Vec3>& platt, const std::vector<korx::Vec3>& origins,
                   const std::vector<korx::Vec3>& hands, const korx::Vec3& a, const korx::Vec3& b);
// Shifts that take part in the height tests and the R2 ranking: every shift when all
// collide with their symmetry copies (nbad > 0) or none does, else the clear ones.
std::vector<bool> ranked_shifts(std::span<const int> nbad);
// The height tests of the packing check on heights pk and contact counts nbad: returns
// the number of shifts before the first rejected one (shifts left out of the tests by
// ranked_shifts are never rejected themselves). Heights may be lowered on the way.
int height_cut(std::span<double> pk, std::span<const int> nbad);

// r2vort and shiftr: R2 ranking and the positioned sets into ATOMS. v2 holds R2 in
// words 0..49 and Q2 in 50..99.
using R2Table = std::array<double, 2 * MAXSHIFT>;
void r2vort(korx::Context& ctx, Vortel& v, R2Table& v2);
// The stop when BINFO ends before BINFC2, whose items pair with it one by one: item is
// the number of the BINFC2 item left without its BINFO item.
[[noreturn]] void binfo_ended_early(korx::Context& ctx, long item, std::string_view module);
// Q2 and the "too big" marks from the R2 values of m shifts; only the shifts marked in
// ranked take part (all when it is empty).
void rank_r2(R2Table& v2, int m, const std::vector<bool>& ranked = {});
// Returns the number of accepted sets.
int shiftr(korx::Context& ctx, Vortel& v, R2Table& v2);
// The header line of a positioned set.
std::string positioned_header(const korx::Context& ctx, int set, double r2, double fom, int nbad);

// The whole run after the start.
void vortel_main(korx::Context& ctx);

}  // namespace vortel
