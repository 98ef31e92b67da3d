// Ranking of the evaluated models by the combined figure of merit and the rewrite of
// ATOMS in that order; the chain stops when the best model collides with its copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korx/numerics.hpp"

namespace korx {
class Context;
}

namespace selkan {

struct Evaluation;

// The REMARK record of an evaluated model as it goes to ATOMK.
std::string remark_record(const Evaluation& e);
// One block of ATOMK: "ATOMS" and the compound code, the text, the atoms and END.
void atmout(korx::Context& ctx, int iunit, std::string_view ccode, std::string_view text,
            const std::vector<std::string>& names, const std::vector<korx::Vec3>& xyz);
// The order of the models by falling CFOM to thousandths (the earlier of equal figures
// first), models without contacts before those that collide with their copies.
std::vector<int> rank_models(const std::vector<Evaluation>& models);
// The header of a model of rank `rank` in the rewritten ATOMS.
std::string selkan_header(const korx::Context& ctx, int rank, const Evaluation& e);
// The collision message; `from_bypass` gives the bypass's first two lines.
void collision_message(korx::Context& ctx, bool from_bypass);
// QZSYST := the single line STOP.
void stop_chain(korx::Context& ctx);
// Ranks, lists and writes the models; returns true when the best one collides, that is
// when every model collides (the chain is then stopped).
bool sqmodl(korx::Context& ctx, const std::vector<Evaluation>& models);

}  // namespace selkan
