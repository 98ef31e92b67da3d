// The BIJVOET option of KLOB: choice of the atom file, merge of the measured Bijvoet
// pairs into the Bijvoet BINFO (merbib), their structure factors, scale and selection
// (fcalcb) and the Bijvoet coefficients with the verdict (bijvox).
#pragma once

#include <vector>

#include "klob/bijvoet.hpp"

namespace korx {
class Context;
}

namespace klob {

void bijvoe(korx::Context& ctx);
void merbib(korx::Context& ctx);
// Returns the ranked pairs selected on dFc, rewritten with the scaled dFo.
std::vector<PairRecord> fcalcb(korx::Context& ctx);
void bijvox(korx::Context& ctx, std::vector<PairRecord>& pairs);

}  // namespace klob
