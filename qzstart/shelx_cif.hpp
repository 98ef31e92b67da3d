// Crystal data from a SHELX result or instruction file (RES, INS) and from a CIF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korx/crystal.hpp"
#include "qzstart/crystal_blocks.hpp"
#include "qzstart/crystal_values.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// Reads RES, or INS when there is no RES: title (TITL), wavelength and cell (CELL), Z
// and the cell esds (ZERR), the atom types (SFAC) with their atoms per cell (UNIT), and
// the space group from LATT and SYMM. Sets kcell to 1 when a cell was read. The file
// is opened on a free unit slot; lines may end in CR LF and go on after " =". With
// `rounding`, the rounding of the cell as written goes there.
void resrd(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding = nullptr);

// Only the run title (TITL) of RES, or INS when there is no RES: no other record is
// taken, and none stops the run. Nothing happens when neither can be read.
void res_title(korx::Context& ctx);

// The same from the SHELX file of the logical name given (RES or INS) alone; false when
// that file is not there. With `rounding`, the rounding of the cell as written goes there.
bool read_shelx_file(korx::Context& ctx, std::string_view logical_name, korx::Crystal& crys, Wavett& wavett,
                     int& kcell, CellRounding* rounding = nullptr);

// Reads CIF: the cell with its esds, Z, the space group (from the symmetry loop when it
// gives one, else from the Hermann-Mauguin name), the wavelength and the formula sum.
// Sets kcell to 1 when all six cell values were read. With `rounding`, the rounding of
// the cell as written goes there.
void cifcry(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding = nullptr);

// A number of a crystal-data field: a sign, digits with at most one point, and an
// exponent ("1e6", "1.0E-3"), nothing else in the word. Nothing when the word is no
// number or one beyond the range of a double.
std::optional<double> read_number(std::string_view word);

// A CIF number with its standard uncertainty: "10.123(4)" gives 10.123 and 0.004, and
// half a unit of its last digit, 0.0005.
struct CifNumber {
    double value = 0.0;
    double esd = 0.0;
    double rounding = 0.0;
};
bool parse_cif_number(std::string_view text, CifNumber& number);

// The tokens of a CIF: data names, loop_, values (quotes and text fields removed).
struct CifToken {
    std::string text;
    bool quoted = false;  // a quoted string or text field: never a name or keyword
    bool line_start = false;
};
std::vector<CifToken> cif_tokens(const std::vector<std::string>& lines);

}  // namespace qzstart
