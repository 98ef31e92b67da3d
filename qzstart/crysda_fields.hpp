// The fixed-width fields of CRYSDA that hold values taken or derived from the user's
// crystal data, and the checks that those values fit them, made before CRYSDA is
// written: a value too wide for its field would be written as stars, and CRYSDA's own
// reader would then blame CRYSDA for what the user typed in another file.
#pragma once

#include <string>

#include "qzstart/crystal_prep.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// A fixed-point field Fw.d of the CRYSDA writer (crysda_writer.cpp).
struct FixedField {
    int width;
    int decimals;
};
inline constexpr FixedField CELL_FIELD{10, 5};         // CELL, CELLSD, RCELL angles, EQRHOM, EQHEXA
inline constexpr FixedField RCELL_EDGE_FIELD{10, 7};   // RCELL a*, b*, c*
inline constexpr FixedField VOLUM_FIELD{10, 3};        // VOLUM and its standard deviation
inline constexpr FixedField FORMUL_FIELD{9, 2};        // FORMUL: atoms per formula unit
inline constexpr FixedField CELLCO_FIELD{6, 0};        // CELLCO: atoms per cell (I6)
inline constexpr FixedField MOLW_FIELD{10, 3};
inline constexpr FixedField F000_FIELD{10, 2};
inline constexpr FixedField MU_FIELD{10, 3};
inline constexpr FixedField DCALC_FIELD{10, 3};
inline constexpr FixedField AXES_FIELD{15, 6};         // FRAC2C, RRMAT
inline constexpr FixedField RECIPROCAL_FIELD{15, 11};  // CART2F, SSMAT, ORIN

// Whether the value, rounded to the field's decimals, fits its width.
bool fits(double value, FixedField field);
// The largest and the smallest value the field holds: 10**(w-d-1) - 10**-d, and the
// negative with one digit less for the sign.
double field_max(FixedField field);
double field_min(FixedField field);

// Error stops, naming the file and record that gave the data (`prep.from`), the
// CRYSDA value and the bound, when a value of the cell, its standard deviations or the
// orientation matrix (after crcell), or of the cell contents (after cratom), does not
// fit its field.
void check_cell_fields(korx::Context& ctx, const CrystalPrep& prep);
void check_contents_fields(korx::Context& ctx, const CrystalPrep& prep);

}  // namespace qzstart
