/*
 * Rejects word numbers outside 1 to 25 before an accessor indexes either array.
 */
#include "four/searda.hpp"

#include <stdexcept>
#include <string>

namespace four {

int Searda::check(int word) {
    if (word < 1 || word > searda::WORDS) {
        throw std::out_of_range("searda word " + std::to_string(word));
    }
    return word;
}

}  // namespace four
