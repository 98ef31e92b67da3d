// Job starter main routine and option dispatch: the option chosen by the call line or
// the menu is handed from handler to handler until the plan in CONDA is complete.
#pragma once

namespace korx {
class Context;
}

namespace qzstart {

struct Starter;

// Calls the handler of the option; returns what it returns (0 plan complete, the same
// option: its program is still to be named, negative: not available, else the next).
int dispatch_option(Starter& s, int option);

// The program body of QZSTART (after the program start): job start, dispatch, hand-over.
void qzstart_main(korx::Context& ctx);

}  // namespace qzstart
