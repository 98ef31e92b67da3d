// The radiation table of the crystal data (Ag, Mo, Cu, Fe, Cr) and waveln.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "qzstart/crystal_blocks.hpp"

namespace qzstart {

// One characteristic radiation: wavelengths in Angstrom.
struct Radiation {
    std::string_view symbol;  // upper case
    double kalpha1;
    double kalpha2;
    double kalpha;  // mean K-alpha
    double kbeta;
};

// The five radiations in the order of their index 1..5.
const std::array<Radiation, 5>& radiation_table();

inline constexpr int NEND_FOUND = 0;
inline constexpr int NEND_UNKNOWN = -1;

// Compares the symbol (two characters, callers upper-case it) exactly with the table;
// on a match fills WAVETT with the wavelengths and the index, sets the symbol to the
// table's and returns NEND_FOUND; otherwise returns NEND_UNKNOWN and changes nothing.
int waveln(std::string& symbol, Wavett& wavett);

// Index (1..5) of the radiation whose mean K-alpha wavelength lies nearest to the
// wavelength; of equal distances the first wins.
int nearest_radiation(double wavelength);

}  // namespace qzstart
