// The job starter's crystal-data working blocks WAVETT, MATRIX, CELTT and the formula
// block, word-addressed 1-based, and the SYSTA words of the crystal-data preparation.
#pragma once

#include "korx/crystal.hpp"

namespace qzstart {

// A block of N words, each used either as integer or as real (never both): the
// kernel's word-addressed block.
template <int N>
using Words = korx::WordBlock<N>;

// WAVETT: the radiation of the run.
namespace wavett {
inline constexpr int WORDS = 5;
inline constexpr int KALPHA1 = 1;  // R K-alpha-1 wavelength
inline constexpr int KALPHA2 = 2;  // R K-alpha-2 wavelength
inline constexpr int KALPHA = 3;   // R mean K-alpha wavelength
inline constexpr int KBETA = 4;    // R K-beta wavelength
inline constexpr int IRAD = 5;     // I radiation index 1 Ag, 2 Mo, 3 Cu, 4 Fe, 5 Cr
}  // namespace wavett
using Wavett = Words<wavett::WORDS>;

// MATRIX: orientation matrix and the cell matrices, each R(3,3) by columns.
namespace matrix {
inline constexpr int WORDS = 55;
inline constexpr int KORIN = 1;    // I 1 when an orientation matrix is present
inline constexpr int ORIN = 2;     // R(3,3) orientation matrix
inline constexpr int FRAC2C = 20;  // R(3,3) fractional to Cartesian
inline constexpr int CART2F = 29;  // R(3,3) its inverse
inline constexpr int RRMAT = 38;   // R(3,3) metric tensor G
inline constexpr int SSMAT = 47;   // R(3,3) inverse of G
constexpr int at(int first, int i, int j) { return first + (i - 1) + 3 * (j - 1); }
}  // namespace matrix
using MatrixBlock = Words<matrix::WORDS>;

// CELTT: cell terms.
namespace celtt {
inline constexpr int WORDS = 30;
inline constexpr int EDGES = 1;     // R(3) a, b, c
inline constexpr int COSINES = 4;   // R(3) cos alpha, beta, gamma
inline constexpr int SINES = 7;     // R(3) their sines
inline constexpr int ANGLES = 10;   // R(3) alpha, beta, gamma in degrees
inline constexpr int REDGES = 13;   // R(3) a*, b*, c*
inline constexpr int RCOSINES = 16; // R(3)
inline constexpr int RSINES = 19;   // R(3)
inline constexpr int RANGLES = 22;  // R(3) alpha*, beta*, gamma* in degrees
inline constexpr int VOLUM = 25;    // R volume
inline constexpr int HEX_A = 26;    // R equivalent hexagonal a (rhombohedral axes)
inline constexpr int HEX_C = 27;    // R equivalent hexagonal c
inline constexpr int RHO_A = 28;    // R equivalent rhombohedral a (R lattice, hexagonal axes)
inline constexpr int RHO_ALPHA = 29;  // R equivalent rhombohedral alpha
inline constexpr int SIGVOL = 30;   // R standard deviation of the volume
}  // namespace celtt
using Celtt = Words<celtt::WORDS>;

// The formula block (the job starter's block ATOMS), per atom type t = 1..10.
namespace formula {
inline constexpr int WORDS = 205;
inline constexpr int NTYPE = 1;     // I number of types
inline constexpr int COUNT = 2;     // R(10) atoms of type t per formula unit
inline constexpr int ICOUNT = 12;   // I(10) the same rounded
inline constexpr int Z = 22;        // I formula units per cell
inline constexpr int WEIGHT = 23;   // R(10) atomic weight
inline constexpr int ELEMENT = 33;  // I(10) element number (1 = H)
inline constexpr int RAD1 = 43;     // R(10) first radius
inline constexpr int RAD2 = 53;     // R(10) second (covalent) radius
inline constexpr int RAD3 = 63;     // R(10) third radius
inline constexpr int COEFF = 73;    // R(9,10) a1 b1 a2 b2 a3 b3 a4 b4 c
inline constexpr int FPRIME = 163;  // R(10) f'
inline constexpr int FDOUBLE = 173; // R(10) f''
inline constexpr int MURHO = 183;   // R(10) mass absorption coefficient
inline constexpr int PERCELL = 193; // I(10) atoms per cell, rounded
inline constexpr int MU = 203;      // R linear absorption coefficient (1/cm)
inline constexpr int DCALC = 204;   // R calculated density
inline constexpr int F000 = 205;    // R F(000)
constexpr int coeff(int i, int t) { return COEFF + (i - 1) + 9 * (t - 1); }
}  // namespace formula
using FormulaBlock = Words<formula::WORDS>;

// SYSTA words of the crystal-data preparation.
inline constexpr int KCRYIN = 68;   // CRYSIN status: 0 present, -1 absent
inline constexpr int KCRYDA = 69;   // CRYSDA status: 0 present
inline constexpr int KHKLF = 70;    // SHELX HKLF number of the reflection file
inline constexpr int KNEWCR = 280;  // set when a new CRYSIN is to be written

// Options of the run (SYSTA(65)) that concern the crystal data.
inline constexpr int OPTION_CRYSDA = 11;
inline constexpr int OPTION_DODEVO = 12;

}  // namespace qzstart
