// Data menus of the option handlers: one flag per keyword; each answer is checked and
// stored by the handler, and a rejected answer withdraws its keyword.
#pragma once

#include <functional>
#include <span>

#include "korx/cards.hpp"

namespace qzstart {

struct Starter;

enum class Verdict {
    Accept,    // stored; the keyword's flag stays set
    Reject,    // " Unacceptable answer: rejected." and the flag is cleared
    Withdraw,  // the flag is cleared (the handler has said why)
};

// The labels of a menu: where it starts and the block of labels first..last it runs in.
struct MenuBlock {
    double start;
    double first;
    double last;
};

// Offers the menu until the user leaves it. For an answered keyword k, flags[k-1] :=
// the kind of the first item of the answer line (non-zero) and check(k) judges the
// answer (its numbers in NUM, their count in NNUM). The flags are cleared first.
void run_data_menu(Starter& s, MenuBlock block, korx::Keys keys, std::span<int> flags,
                   const std::function<Verdict(int)>& check);

// Inclusive bounds.
inline bool within(double x, double low, double high) { return x >= low && x <= high; }

}  // namespace qzstart
