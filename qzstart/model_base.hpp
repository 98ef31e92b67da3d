// The model data base: ready search fragments in the files ORUSER (the user's own,
// searched first) and ORBASE (delivered with the system), and selorb, which copies the
// model chosen by its code or number into a new ATMOD.
//
// Layout of ORUSER and ORBASE (80-column text records; several models in a file):
//   "ATMOD " code number [CART | MCELL a b c alpha beta gamma]   model header
//   "ATOM " name x y z ...                                        atoms
//   "REMARK" ...                                                  remarks
//   "END " or "FINISH" (or the end of the file)                   end of the model
// Records between models that do not begin with "ATMOD " are skipped. The number is
// identified to three decimals (1000 x number, rounded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzstart {

struct Starter;

inline constexpr int SLOT_ORBASE = 10;
inline constexpr int SLOT_ATMOD = 1;
inline constexpr int MODEL_TRIALS = 3;       // failed searches before the run stops
inline constexpr int MODEL_KEY_MIN = 1;      // number keys: 1000 x 0.001
inline constexpr int MODEL_KEY_MAX = 999999; // and 1000 x 999.999

// What the user asks for: a model code, or a number as 1000 x (value + 0.0003) rounded.
struct ModelKey {
    std::string code;   // 6 characters, blank-padded; empty for a number key
    int number = 0;
};

// The number key of a typed value; nullopt when it lies outside 0.001 - 999.999.
std::optional<int> model_number_key(double value);

// Asks for a model code or number (unless one is given) and copies the model from
// ORUSER or ORBASE into ATMOD, which is left open on its slot and rewound. With a
// given key a failed search stops the run at once (nothing can be asked).
void selorb(Starter& s, const std::optional<ModelKey>& given = std::nullopt);

}  // namespace qzstart
