// Atom rejection by R2 contribution (autofr) and the stage-8 replanning.
#pragma once

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Structure-factor pass with atom rejection for atom set iset; may delete atoms and
// change natl, nrecy and the option in difdif word 1.
void autofr(korx::Context& ctx, Qzmain& q, int nats, int& natl, int& nrecy, int iset);

}  // namespace qzmain
