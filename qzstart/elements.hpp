// Element data: symbols, weights, radii, Cromer-Mann coefficients, anomalous terms and
// mass absorption coefficients for Z = 1..100, and the routines that look them up.
#pragma once

#include <array>
#include <string_view>

namespace qzstart {

inline constexpr int MAX_ELEMENT = 100;  // elements with full data rows
inline constexpr int ELEMENT_SYMBOLS = 102;  // 1..100, then D (101) and T (102)
inline constexpr int DEUTERIUM_ROW = 101;
inline constexpr int TRITIUM_ROW = 102;

// Radiation numbers: the order of the radiation table; they select the columns of the
// f', f'' and mu/rho tables.
inline constexpr int RAD_AG = 1;
inline constexpr int RAD_MO = 2;
inline constexpr int RAD_CU = 3;
inline constexpr int RAD_FE = 4;
inline constexpr int RAD_CR = 5;
inline constexpr int RADIATIONS = 5;

// Mass absorption coefficient marking "no value in the table".
inline constexpr double NO_MU_RHO = 2000.0;

// One row of the element tables.
struct ElementRow {
    std::string_view symbol;          // upper case, one or two characters
    double weight;                    // atomic weight
    std::array<double, 3> radius;     // first, second (covalent) and third radius, Angstrom
    std::array<double, 9> cromer_mann;  // a1 b1 a2 b2 a3 b3 a4 b4 c
    std::array<double, RADIATIONS> fprime;   // f' per radiation
    std::array<double, RADIATIONS> fdouble;  // f'' per radiation
    std::array<double, RADIATIONS> mu_rho;   // cm**2/g per radiation
};

// The rows by element number: entry Z - 1 for Z = 1..100, then D and T (their
// scattering and absorption columns are unused: lookups go through hydrogen).
const std::array<ElementRow, ELEMENT_SYMBOLS>& element_rows();

// Result of the symbol lookup.
struct AtomWeight {
    int ierr = 1;  // 0 found, 1 unknown symbol
    int iz = 0;    // element number (D and T give 1)
    double weight = 0.0;
    std::array<double, 3> radius{};
};

// Symbol (blank-padded or cut to two characters, upper case) to element number, weight
// and radii; D and T keep their own weight and radii and report hydrogen's number.
AtomWeight cdatwt(std::string_view symbol);

// Cromer-Mann coefficients a1 b1 a2 b2 a3 of element iz.
std::array<double, 5> cdsfc0(int iz);
// Cromer-Mann coefficients b3 a4 b4 c of element iz (they follow the first five).
std::array<double, 4> cdsfc1(int iz);
// f' and f'' of element iz for radiation irad.
double cdsfd1(int iz, int irad);
double cdsfd2(int iz, int irad);

// Mass absorption coefficient with the substitute element used for it (0 = own value).
struct MassAbsorption {
    double mu = 0.0;
    int isub = 0;
};
// Elements above 83 without data of their own take a neighbour's value.
MassAbsorption cdabsc(int iz, int irad);
// The element whose mu/rho stands in for element iz (iz itself when it has its own).
int absorption_substitute(int iz);

}  // namespace qzstart
