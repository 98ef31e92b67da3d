// The fragment editor RAVU.
#include "qzstart/fragment_editor.hpp"

namespace qzstart {

// The editor itself is not part of this version: the model is accepted as it stands.
EditOutcome cofred(Starter& /*s*/, std::vector<korx::Atom>& /*model*/) { return EditOutcome::Accepted; }

}  // namespace qzstart
