// Test helpers: symmetry operators as exact integers (translations in twelfths), read
// from coordinate triplets such as "-y+1/2,x+1/2,z+3/4" or taken from a SPACE block.
#pragma once

#include <array>
#include <cmath>
#include <cctype>
#include <compare>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qzstart/space_block.hpp"

namespace qzstart::testing {

struct SymOp {
    std::array<int, 9> r{};  // row by row
    std::array<int, 3> t{};  // twelfths, 0-11
    auto operator<=>(const SymOp&) const = default;
};

inline int mod12(int v) { return ((v % 12) + 12) % 12; }

// One coordinate of a triplet: terms like -x, +y, 1/2, -1/4.
inline void parse_coordinate(std::string_view text, int row, SymOp& op) {
    std::size_t i = 0;
    while (i < text.size()) {
        int sign = 1;
        if (text[i] == '+' || text[i] == '-') {
            sign = text[i] == '-' ? -1 : 1;
            ++i;
        }
        if (i >= text.size()) throw std::invalid_argument(std::string(text));
        const char c = text[i];
        if (c == 'x' || c == 'y' || c == 'z') {
            op.r[static_cast<std::size_t>(3 * row + (c - 'x'))] += sign;
            ++i;
            continue;
        }
        int num = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) num = 10 * num + (text[i++] - '0');
        int den = 1;
        if (i < text.size() && text[i] == '/') {
            ++i;
            den = 0;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) den = 10 * den + (text[i++] - '0');
        }
        if (den == 0 || (12 * num) % den != 0) throw std::invalid_argument(std::string(text));
        op.t[static_cast<std::size_t>(row)] = mod12(op.t[static_cast<std::size_t>(row)] + sign * 12 * num / den);
    }
}

inline SymOp parse_triplet(std::string_view text) {
    SymOp op;
    int row = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            parse_coordinate(text.substr(start, i - start), row++, op);
            start = i + 1;
        }
    }
    if (row != 3) throw std::invalid_argument(std::string(text));
    return op;
}

// b after a.
inline SymOp compose(const SymOp& b, const SymOp& a) {
    SymOp c;
    for (int i = 0; i < 3; ++i) {
        int t = b.t[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) {
            int s = 0;
            for (int k = 0; k < 3; ++k) s += b.r[static_cast<std::size_t>(3 * i + k)] * a.r[static_cast<std::size_t>(3 * k + j)];
            c.r[static_cast<std::size_t>(3 * i + j)] = s;
            t += b.r[static_cast<std::size_t>(3 * i + j)] * a.t[static_cast<std::size_t>(j)];
        }
        c.t[static_cast<std::size_t>(i)] = mod12(t);
    }
    return c;
}

inline SymOp inverted(SymOp op) {
    for (int& v : op.r) v = -v;
    for (int& v : op.t) v = mod12(-v);
    return op;
}

inline SymOp translated(SymOp op, const std::array<int, 3>& v) {
    for (std::size_t i = 0; i < 3; ++i) op.t[i] = mod12(op.t[i] + v[i]);
    return op;
}

// The operator with the origin moved by x (twelfths): (R, t + R x - x).
inline SymOp origin_moved(SymOp op, const std::array<int, 3>& x) {
    for (std::size_t i = 0; i < 3; ++i) {
        int t = op.t[i] - x[i];
        for (std::size_t j = 0; j < 3; ++j) t += op.r[3 * i + j] * x[j];
        op.t[i] = mod12(t);
    }
    return op;
}

// The operators stored in SPACE, in slot order.
inline std::vector<SymOp> stored_ops(const SpaceBlock& s) {
    std::vector<SymOp> ops;
    for (int k = 1; k <= s(SP_NSYMM); ++k) {
        SymOp op;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) op.r[static_cast<std::size_t>(3 * (i - 1) + j - 1)] = s.rot(k, i, j);
            op.t[static_cast<std::size_t>(i - 1)] = s.trans(k, i);
        }
        ops.push_back(op);
    }
    return ops;
}

// Lattice vectors of SPACE in twelfths.
inline std::vector<std::array<int, 3>> lattice_vectors(const SpaceBlock& s) {
    std::vector<std::array<int, 3>> v;
    for (int l = 1; l <= s(SP_NLATT); ++l) {
        v.push_back({static_cast<int>(std::lround(12 * s.cenv(1, l))), static_cast<int>(std::lround(12 * s.cenv(2, l))),
                     static_cast<int>(std::lround(12 * s.cenv(3, l)))});
    }
    return v;
}

// Every operator of the group: the stored ones, their inverted copies in a
// centrosymmetric group, each with every lattice vector.
inline std::set<SymOp> full_group(const SpaceBlock& s) {
    std::set<SymOp> group;
    for (const SymOp& op : stored_ops(s)) {
        for (const auto& v : lattice_vectors(s)) {
            group.insert(translated(op, v));
            if (s(SP_ICENT) == 1) group.insert(translated(inverted(op), v));
        }
    }
    return group;
}

// The operators of a list of triplets, each with every centring vector.
inline std::set<SymOp> expand(const std::vector<std::string>& triplets, const std::vector<std::array<int, 3>>& centring) {
    std::set<SymOp> group;
    for (const std::string& t : triplets) {
        for (const auto& v : centring) group.insert(translated(parse_triplet(t), v));
    }
    return group;
}

inline bool is_closed(const std::set<SymOp>& group) {
    for (const SymOp& a : group) {
        for (const SymOp& b : group) {
            if (!group.contains(compose(a, b))) return false;
        }
    }
    return true;
}

}  // namespace qzstart::testing
