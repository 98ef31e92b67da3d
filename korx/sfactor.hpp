// Structure-factor block FCALCA and the scattering-factor tables on the grid of
// s = sin(theta)/lambda, built by fcalci from the ELEM and SFAC records of CRYSDA.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "korx/crystal.hpp"

namespace korx {

class Context;
struct Atom;

// ---------------------------------------------------------------------------
// FCALCA word numbers (1-based). I integer, R real.
// ---------------------------------------------------------------------------
namespace fcalca {
inline constexpr int WORDS = 218;
inline constexpr int BP = 1;        // R overall B of the model atoms (set by the program)
inline constexpr int BR = 2;        // R overall B of the remaining atoms (program)
inline constexpr int SCALE = 3;     // R scale of Fobs (program)
inline constexpr int MAXHKL = 4;    // R(3) upper index limits (program)
inline constexpr int STLMAX = 7;    // R largest s used (program)
inline constexpr int IZTYP = 8;     // I(10) atomic number of CRYSDA type t
inline constexpr int POPTYP = 18;   // R(10) atoms of type t in the cell in the model
inline constexpr int PSQ = 28;      // R fraction of the scattering power in the model
inline constexpr int P1SQ = 29;     // R the same per asymmetric unit
inline constexpr int KTRANS = 30;   // I(24) operator k has a translation
inline constexpr int RMULT = 54;    // R IMULT
inline constexpr int RNSYMM = 55;   // R NSYMM
inline constexpr int RNLATT = 56;   // R NLATT
inline constexpr int RCENLA = 57;   // R ICENT x NLATT
inline constexpr int NSYMCE = 58;   // I NSYMM x ICENT
inline constexpr int RNSYCE = 59;   // R NSYMM x ICENT
// The work record of one reflection (the structure-factor routines of the programs).
inline constexpr int HE = 60;       // R(3,24) equivalent indices
inline constexpr int IEQ = 132;     // I(24) coincidences of the equivalents
inline constexpr int BINFO_ITEM = 156;  // R(3) HCODE, Fobs, sigma
inline constexpr int STL = 159;     // R s of the current reflection
inline constexpr int STL2 = 160;    // R s**2
inline constexpr int ISGRID = 161;  // I index of the reflection in the s grid
inline constexpr int BINFC_ITEM = 163;  // R(2) Fcalc, phase
inline constexpr int SUM_AB = 165;  // R(2) A and B sums
inline constexpr int EPSIL = 167;   // R epsilon of the reflection
inline constexpr int BINFC2_ITEM = 168; // R(51) EPSIL2, SF2, SF2P, Fcalc and phase per operator
}  // namespace fcalca

class Fcalca : public WordBlock<fcalca::WORDS> {
public:
    int iztyp(int t) const { return (*this)(fcalca::IZTYP + t - 1); }
    double poptyp(int t) const { return real(fcalca::POPTYP + t - 1); }
};

// ---------------------------------------------------------------------------
// Tables on the grid s = (is - 1) x 0.0025, is = 1..500.
// ---------------------------------------------------------------------------
inline constexpr int SINTAB_POINTS = 12500;     // 1.25 periods of 10000 points
inline constexpr int SINTAB_PERIOD = 10000;
inline constexpr int STL_POINTS = 500;
inline constexpr double STL_STEP = 0.0025;
inline constexpr int SFAC_WORDS = 13;           // a1 b1 a2 b2 a3 b3 a4 b4 c f' f'' sigma r
inline constexpr double SFAC_EXP_CAP = 99.99;   // cap of the third and fourth exponents

using SfacCoefficients = std::array<double, SFAC_WORDS>;

// f(s) = c + f' + a1 exp(-b1 s2) + a2 exp(-b2 s2) + a3 exp(-min(b3 s2, 99.99))
//        + a4 exp(-min(b4 s2, 99.99)), s2 = s**2.
double scattering_factor(const SfacCoefficients& sfac, double s);

struct ScatteringTables {
    std::vector<double> sintab = std::vector<double>(SINTAB_POINTS, 0.0);
    std::vector<double> ftab = std::vector<double>(STL_POINTS * 10, 0.0);
    std::vector<double> expb1 = std::vector<double>(STL_POINTS, 0.0);
    std::vector<double> expb2 = std::vector<double>(STL_POINTS, 0.0);
    std::vector<double> sumnf2 = std::vector<double>(STL_POINTS, 0.0);
    std::vector<double> sumef2 = std::vector<double>(STL_POINTS, 0.0);
    std::array<SfacCoefficients, 10> sfac{};

    // 1-based accessors as the tables are numbered.
    double sin(int i) const { return sintab.at(i - 1); }
    double cos(int i) const { return sintab.at(i - 1 + SINTAB_POINTS / 5); }
    double f(int is, int t) const { return ftab.at((is - 1) + STL_POINTS * (t - 1)); }
    double& f(int is, int t) { return ftab.at((is - 1) + STL_POINTS * (t - 1)); }
};

// tab[i-1] = sin(2 pi i / (4 n / 5)), i = 1..n (n = tab.size(), a multiple of 5).
void sicot(std::span<double> tab);

// Structure-factor set-up: FCALCA words 8-59 and the tables from the ELEM and SFAC
// records of CRYSDA (open on slot 3 as rdcrys leaves it) and the atom set. itype[i]
// receives the type of atom i; occupancies are divided by the site multiplicities
// unless EXPAND is set; mode 3 also puts the anisotropic terms into reciprocal-cell
// form. FCALCA words 1, 2 and 7 must be set.
void fcalci(Context& ctx, int mode, const Crystal& crys, Fcalca& fc, ScatteringTables& tables,
            std::span<Atom> atoms, std::span<int> itype);

}  // namespace korx
