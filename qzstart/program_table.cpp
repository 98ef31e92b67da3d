// The program table of the job starter: words of the options.
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

std::string long_word(int option) {
    if (option == OPT_METFOU) return "METFOUR";
    if (option == OPT_BIJVOE) return "BIJVOET";
    if (option < 1 || option > NLITA) return "";
    return std::string(LITA[static_cast<std::size_t>(option - 1)]);
}

int option_of(std::string_view word) { return find_word(LITA, word); }

}  // namespace qzstart
