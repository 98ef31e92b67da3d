// Reading a binary reflection file back in a test: the header record, then every item
// up to the end of the file.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"

namespace qzmain::testing {

template <class Item>
struct BinaryReadback {
    std::array<float, korx::BIN_RECORD_WORDS> h{};  // the header record
    std::vector<Item> items;
};

// Opens the file on the slot and reads it whole; item gives the words of one item
// (a std::array of the item length, or a vector sized to it).
template <class Item>
BinaryReadback<Item> read_binary_file(korx::Context& ctx, int slot, std::string_view name, Item item) {
    BinaryReadback<Item> out;
    korx::BinaryFile bf;
    korx::biniff(ctx, 1, slot, name, item, bf);
    out.h = bf.buf;
    for (;;) {
        korx::biniff(ctx, 0, slot, name, item, bf);
        if (bf.ipos < 0) break;
        out.items.push_back(item);
    }
    return out;
}

}  // namespace qzmain::testing
