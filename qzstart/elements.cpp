// Look-up routines over the element tables.
#include "qzstart/elements.hpp"

#include <stdexcept>
#include <string>

namespace qzstart {

namespace {

// Serves element data by symbol or by element number. cdatwt searches the table for a symbol and
// yields the number that the other lookups take; row_of turns that number into a row and
// radiation_column picks the column for the radiation. Numbers outside their range throw, whereas
// an unknown symbol is reported through ierr.
const ElementRow& row_of(int iz) {
    if (iz < 1 || iz > MAX_ELEMENT) {
        throw std::out_of_range("element number " + std::to_string(iz) + " outside 1..100");
    }
    return element_rows()[static_cast<std::size_t>(iz - 1)];
}

std::size_t radiation_column(int irad) {
    if (irad < 1 || irad > RADIATIONS) {
        throw std::out_of_range("radiation number " + std::to_string(irad) + " outside 1..5");
    }
    return static_cast<std::size_t>(irad - 1);
}

// The symbol as the table compares it: two characters, blank-padded.
std::string two_characters(std::string_view symbol) {
    std::string s(symbol.substr(0, 2));
    s.resize(2, ' ');
    return s;
}

}  // namespace

AtomWeight cdatwt(std::string_view symbol) {
    const std::string wanted = two_characters(symbol);
    const auto& rows = element_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Both sides are padded to two characters, so "C" is compared as "C " and does not match
        // "CL".
        if (two_characters(rows[i].symbol) != wanted) continue;
        const int position = static_cast<int>(i) + 1;
        AtomWeight found;
        found.ierr = 0;
        found.iz = position > MAX_ELEMENT ? 1 : position;  // D and T scatter as hydrogen
        found.weight = rows[i].weight;
        found.radius = rows[i].radius;
        return found;
    }
    // The defaults mean not found: ierr 1 and iz 0. Test ierr before using iz, since row_of throws
    // on 0.
    return AtomWeight{};
}

std::array<double, 5> cdsfc0(int iz) {
    const auto& c = row_of(iz).cromer_mann;
    return {c[0], c[1], c[2], c[3], c[4]};
}

std::array<double, 4> cdsfc1(int iz) {
    const auto& c = row_of(iz).cromer_mann;
    return {c[5], c[6], c[7], c[8]};
}

double cdsfd1(int iz, int irad) { return row_of(iz).fprime[radiation_column(irad)]; }

double cdsfd2(int iz, int irad) { return row_of(iz).fdouble[radiation_column(irad)]; }

int absorption_substitute(int iz) {
    // Called for its range check alone; without it 0 would come back as its own substitute and 101
    // would give 94.
    row_of(iz);
    if (iz <= 83) return iz;
    switch (iz) {
        case 84: return 83;
        case 85: case 87: return 86;
        case 88: case 89: return 90;
        case 91: return 92;
        case 86: case 90: case 92: case 94: return iz;
        default: return 94;  // 93 and 95..100
    }
}

MassAbsorption cdabsc(int iz, int irad) {
    const int source = absorption_substitute(iz);
    // For element 85 the value is read from row 86 and isub is 86; element 92 uses its own row and
    // isub is 0.
    return {row_of(source).mu_rho[radiation_column(irad)], source == iz ? 0 : source};
}

}  // namespace qzstart
