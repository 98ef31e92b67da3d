// The fragment editor RAVU: the user corrects or completes the search model at the
// terminal before the orientation search (cofred).
#pragma once

#include <vector>

#include "korx/atoms.hpp"

namespace qzstart {

struct Starter;

// How an editing session ends.
enum class EditOutcome {
    Accepted,      // the model as it now stands
    Rejected,      // the user declared the model bad
    FromDataBase,  // the user wants another model from the data base
};

// Edits the model (Cartesian Angstrom, centred) in place.
EditOutcome cofred(Starter& s, std::vector<korx::Atom>& model);

}  // namespace qzstart
