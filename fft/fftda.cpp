/*
 * Returns an FFTDA word number unchanged, or throws when it lies outside 1..WORDS.
 */
#include "fft/fftda.hpp"

#include <stdexcept>
#include <string>

namespace fft {

int Fftda::check(int word) {
    if (word < 1 || word > fftda::WORDS) {
        throw std::out_of_range("FFTDA word " + std::to_string(word));
    }
    return word;
}

}  // namespace fft
