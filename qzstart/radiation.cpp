// The radiation table and the wavelength look-ups.
#include "qzstart/radiation.hpp"

#include <cmath>

namespace qzstart {

// Holds five characteristic radiations and looks them up by symbol or by wavelength. The table is
// a function-local static, so it is built once and shared by both look-ups. Both number the
// entries from 1, so CU is 3, and reordering the table would change these indices.
const std::array<Radiation, 5>& radiation_table() {
    static const std::array<Radiation, 5> table{{
        {"AG", 0.559407, 0.563798, 0.560871, 0.497069},
        {"MO", 0.709300, 0.713590, 0.710730, 0.632288},
        {"CU", 1.540562, 1.544390, 1.541838, 1.392218},
        {"FE", 1.936042, 1.939980, 1.937355, 1.756610},
        {"CR", 2.289700, 2.293606, 2.291002, 2.084870},
    }};
    return table;
}

int waveln(std::string& symbol, Wavett& wavett) {
    const auto& table = radiation_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (symbol != table[i].symbol) continue;
        wavett.real(wavett::KALPHA1) = table[i].kalpha1;
        wavett.real(wavett::KALPHA2) = table[i].kalpha2;
        wavett.real(wavett::KALPHA) = table[i].kalpha;
        wavett.real(wavett::KBETA) = table[i].kbeta;
        wavett(wavett::IRAD) = static_cast<int>(i) + 1;
        symbol = std::string(table[i].symbol);
        return NEND_FOUND;
    }
    return NEND_UNKNOWN;
}

int nearest_radiation(double wavelength) {
    const auto& table = radiation_table();
    double best = 99.9;
    int index = 1;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double distance = std::abs(table[i].kalpha - wavelength);
        // The strict comparison keeps the earlier entry on a tie. A wavelength of 1.0 is 0.289270
        // from MO and 0.439129 from AG, so 2 is returned.
        if (distance < best) {
            best = distance;
            index = static_cast<int>(i) + 1;
        }
    }
    return index;
}

}  // namespace qzstart
