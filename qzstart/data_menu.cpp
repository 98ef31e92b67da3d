// Data menus of the option handlers.
#include "qzstart/data_menu.hpp"

#include "korx/context.hpp"
#include "korx/systa.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

// Repeats one menu until qzhelp returns a position outside `flags`, setting the keyword's flag
// before `check` runs and clearing it again on refusal, so a keyword answered twice keeps the
// outcome of its last answer.
void run_data_menu(Starter& s, MenuBlock block, korx::Keys keys, std::span<int> flags,
                   const std::function<Verdict(int)>& check) {
    for (int& flag : flags) flag = 0;
    for (;;) {
        const int k = s.menu.qzhelp(s.ctx, block.start, block.first, block.last, keys);
        if (k <= 0 || k > static_cast<int>(flags.size())) return;
        int& flag = flags[static_cast<std::size_t>(k - 1)];
        flag = s.ctx.systa(korx::ITMTYP);
        const Verdict verdict = check(k);
        if (verdict == Verdict::Accept) continue;
        if (verdict == Verdict::Reject) put(s.ctx, TERMINAL, "(' Unacceptable answer: rejected.')");
        flag = 0;
    }
}

}  // namespace qzstart
