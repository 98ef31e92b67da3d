// From symmetry operators to the group and to its Hermann-Mauguin symbol.
//
// The symbol is built by the usual reading of symmetry directions: for each position of
// the symbol (by crystal system) the rotations, rotoinversions and planes whose axis or
// normal lies along one of that position's directions are collected; a position shows
// its plane when it has one (the primary direction of monoclinic, tetragonal, trigonal
// and hexagonal groups shows rotation/plane), otherwise its rotation. Where centring
// leaves a choice (2 or 21, a or b glide ...) every choice is tried in turn and the first
// symbol whose interpretation gives the same group, up to an origin shift, is taken.
#include "qzstart/symbol_from_ops.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <unordered_set>

#include "qzstart/space_group.hpp"

namespace qzstart {

namespace {

// The largest space groups have 192 operators in a conventional cell (48 rotations times 4
// centring vectors), so a closure that grows past this is not a space group and generate_group
// gives it up.
constexpr std::size_t MAX_GROUP = 192;
// Caps the whole candidate list in expand, counting the uniform candidates that are already in it.
constexpr std::size_t MAX_CANDIDATES = 256;
using IV = std::array<int, 3>;

// The % of C++ keeps the sign of its left operand, hence the second step: -6 gives -6, then 18.
int mod24(int v) { return ((v % T24) + T24) % T24; }

// Brings only the translation into 0..23. Operators that differ by whole cells become equal, which
// the key comparison relies on.
SymOp reduced(SymOp op) {
    for (int& v : op.t) v = mod24(v);
    return op;
}

// a after b: x -> A (B x + tb) + ta.
SymOp compose(const SymOp& a, const SymOp& b) {
    // Matrices are stored row by row, so r[3 * i + j] is row i, column j. Composing a 21 axis
    // along b, translation (0,12,0), with itself gives 12 + 12 = 24, which reduces to 0, the
    // identity.
    SymOp c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            int s = 0;
            for (int k = 0; k < 3; ++k) s += a.r[3 * i + k] * b.r[3 * k + j];
            c.r[3 * i + j] = s;
        }
        int s = a.t[i];
        for (int k = 0; k < 3; ++k) s += a.r[3 * i + k] * b.t[k];
        c.t[i] = s;
    }
    return reduced(c);
}

IV apply_rotation(const std::array<int, 9>& r, const IV& v) {
    IV out{};
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
    return out;
}

int det(const std::array<int, 9>& r) {
    return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
           r[2] * (r[3] * r[7] - r[4] * r[6]);
}

// Packs the operator as a mixed-base number: nine base-5 digits for the matrix, then three base-24
// digits for the translation. Keys are unique only for matrix entries in -2..2 and a translation
// already reduced to 0..23. There are 2.7e10 possible values, hence the 64-bit type.
std::int64_t key_of(const SymOp& op) {
    std::int64_t key = 0;
    for (int v : op.r) key = key * 5 + (v + 2);
    for (int v : op.t) key = key * T24 + v;
    return key;
}

// ---------------------------------------------------------------------------
// Operator text.
// ---------------------------------------------------------------------------

constexpr double MAX_SHIFT24 = 100.0 * T24;  // translations beyond 100 cells are refused

// One coordinate: its row of the rotation and its translation.
bool parse_coordinate(std::string_view text, std::array<int, 3>& row, double& shift) {
    // Expects upper case without blanks, as parse_symop prepares it. The terms may come in any
    // order: 1/2-X gives row (-1,0,0) and shift 0.5, X-Y gives row (1,-1,0) and shift 0.
    row = {0, 0, 0};
    shift = 0.0;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        int sign = 1;
        if (text[i] == '+' || text[i] == '-') {
            sign = text[i] == '-' ? -1 : 1;
            ++i;
        }
        // A sign with nothing after it, as in X+, is refused here before text[i] is read past the
        // end.
        if (i >= text.size()) return false;
        const char c = text[i];
        if (c == 'X' || c == 'Y' || c == 'Z') {
            row[static_cast<std::size_t>(c - 'X')] += sign;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
                ++end;
            }
            // std::stod throws on a lone point, so a zero is appended to make it read as 0. What
            // it still throws for other malformed numbers is caught in parse_symop.
            double value = std::stod(std::string(text.substr(i, end - i)) + (end - i == 1 && c == '.' ? "0" : ""));
            i = end;
            // The denominator takes digits only; a missing or zero one refuses the whole
            // coordinate.
            if (i < text.size() && text[i] == '/') {
                std::size_t den_end = ++i;
                while (den_end < text.size() && std::isdigit(static_cast<unsigned char>(text[den_end]))) ++den_end;
                if (den_end == i) return false;
                const double den = std::stod(std::string(text.substr(i, den_end - i)));
                if (den == 0.0) return false;
                value /= den;
                i = den_end;
            }
            shift += sign * value;
        } else {
            return false;
        }
        any = true;
    }
    // Stays false for an empty text, so an operator such as X,,Z is refused.
    return any;
}

}  // namespace

SymOp identity_op() {
    SymOp op;
    op.r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return op;
}

std::optional<SymOp> parse_symop(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\'' || c == '"') continue;
        compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    SymOp op;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = compact.find(',', start);
        // The first two coordinates must end in a comma and the third must not, so exactly two
        // commas are accepted.
        if ((i < 2) == (comma == std::string::npos)) return std::nullopt;
        const std::string_view part = std::string_view(compact).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        std::array<int, 3> row{};
        double shift = 0.0;
        try {
            if (!parse_coordinate(part, row, shift)) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        for (int j = 0; j < 3; ++j) op.r[3 * i + j] = row[j];
        // Translations are held as whole 24ths, with a tolerance of 0.05 of a 24th for rounded
        // decimals. 0.333 gives 7.992 and is taken as 8, while 0.33 gives 7.92 and is refused.
        const double in24 = shift * T24;
        const double rounded = std::round(in24);
        // A translation of many cells is no operator of a space group (and would not fit
        // an integer).
        if (std::abs(rounded) > MAX_SHIFT24 || std::abs(in24 - rounded) > 0.05) return std::nullopt;
        op.t[i] = mod24(static_cast<int>(rounded));
        start = comma + 1;
    }
    // A matrix that maps the lattice onto itself has determinant 1 or -1. This turns away texts
    // such as X,X,Z, whose determinant is 0.
    const int d = det(op.r);
    if (d != 1 && d != -1) return std::nullopt;
    return op;
}

// The sign of the SHELX lattice code concerns the inversion centre, not the centring, so it is
// dropped here. The zero vector is not listed; code 1 and unknown codes give an empty list. Code 3
// is the obverse R setting, (2/3,1/3,1/3) and (1/3,2/3,2/3).
std::vector<std::array<int, 3>> shelx_centring(int latt) {
    switch (std::abs(latt)) {
        case 2: return {{12, 12, 12}};
        case 3: return {{16, 8, 8}, {8, 16, 16}};
        case 4: return {{0, 12, 12}, {12, 0, 12}, {12, 12, 0}};
        case 5: return {{0, 12, 12}};
        case 6: return {{12, 0, 12}};
        case 7: return {{12, 12, 0}};
        default: return {};
    }
}

// Closes the generators into a group, modulo cell translations. The result starts with the
// identity and holds no duplicates; it is nullopt when the closure exceeds MAX_GROUP, as happens
// with operators that do not belong together.
std::optional<std::vector<SymOp>> generate_group(const std::vector<SymOp>& ops,
                                                 const std::vector<std::array<int, 3>>& centring,
                                                 bool centric) {
    std::vector<SymOp> generators = ops;
    for (const auto& c : centring) {
        SymOp t = identity_op();
        t.t = c;
        generators.push_back(reduced(t));
    }
    if (centric) {
        SymOp inv;
        inv.r = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
        generators.push_back(inv);
    }
    std::vector<SymOp> group{identity_op()};
    std::unordered_set<std::int64_t> seen{key_of(group[0])};
    // The group serves as its own work queue: new products are appended and later multiplied in
    // turn, so the size must be read afresh on each pass. Multiplying by the generators alone is
    // enough, because every element of a finite group is a product of generators.
    for (std::size_t i = 0; i < group.size(); ++i) {
        for (const auto& g : generators) {
            const SymOp product = compose(g, group[i]);
            if (!seen.insert(key_of(product)).second) continue;
            group.push_back(product);
            if (group.size() > MAX_GROUP) return std::nullopt;
        }
    }
    return group;
}

// Expands an interpreted symbol into its full operator list in 24ths, doubling the table's
// translations to get there. The loop over centring vectors starts at the second, since
// generate_group supplies the identity itself. A failed closure becomes an empty list, which
// same_group_up_to_origin takes as no match.
std::vector<SymOp> group_of_space(const SpaceBlock& space) {
    std::vector<SymOp> ops;
    for (int k = 1; k <= space(SP_NSYMM); ++k) {
        SymOp op;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) op.r[3 * (i - 1) + (j - 1)] = space.rot(k, i, j);
            op.t[i - 1] = mod24(2 * space.trans(k, i));
        }
        ops.push_back(op);
    }
    std::vector<std::array<int, 3>> centring;
    for (int v = 2; v <= space(SP_NLATT); ++v) {
        centring.push_back({mod24(static_cast<int>(std::lround(space.cenv(1, v) * T24))),
                            mod24(static_cast<int>(std::lround(space.cenv(2, v) * T24))),
                            mod24(static_cast<int>(std::lround(space.cenv(3, v) * T24)))});
    }
    return generate_group(ops, centring, space(SP_ICENT) == 1).value_or(std::vector<SymOp>{});
}

// Tries the 24 x 24 x 24 origin shifts p on the grid. Moving the origin changes a translation t to
// t + Rp - p: an inversion with t = (12,0,0) and p = (6,0,0) gives 12 - 6 - 6 = 0. The axes are
// not permuted, so different settings of one space group type stay different.
bool same_group_up_to_origin(const std::vector<SymOp>& a, const std::vector<SymOp>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    std::unordered_set<std::int64_t> keys;
    for (const auto& op : b) keys.insert(key_of(reduced(op)));
    for (int p0 = 0; p0 < T24; ++p0) {
        for (int p1 = 0; p1 < T24; ++p1) {
            for (int p2 = 0; p2 < T24; ++p2) {
                const IV p{p0, p1, p2};
                bool all = true;
                // Shifting keeps distinct operators distinct, so with equal sizes it is enough
                // that each shifted operator of a occurs in b. The first miss ends the trial of
                // this origin.
                for (const auto& op : a) {
                    SymOp shifted = op;
                    const IV rp = apply_rotation(op.r, p);
                    for (int i = 0; i < 3; ++i) shifted.t[i] = mod24(op.t[i] + rp[i] - p[i]);
                    if (!keys.contains(key_of(shifted))) {
                        all = false;
                        break;
                    }
                }
                if (all) return true;
            }
        }
    }
    return false;
}

namespace {

// ---------------------------------------------------------------------------
// Symmetry elements.
// ---------------------------------------------------------------------------

int order_of_proper(const std::array<int, 9>& r) {
    // The trace of a rotation by angle t is 1 + 2 cos t, in whatever cell axes: trace 1 means 90
    // degrees, order 4, and trace 2 means 60 degrees, order 6. Other traces give 0, which the
    // callers skip together with the identity.
    switch (r[0] + r[4] + r[8]) {
        case 3: return 1;
        case -1: return 2;
        case 0: return 3;
        case 1: return 4;
        case 2: return 6;
        default: return 0;
    }
}

// Gives one representative for a direction and its opposite: (0,-2,2) becomes (0,1,-1). The
// direction families in layout_of are written in this form, first non-zero component positive, and
// would not be found otherwise.
IV normalised(IV v) {
    const int g = std::gcd(std::gcd(std::abs(v[0]), std::abs(v[1])), std::abs(v[2]));
    if (g == 0) return v;
    for (int& c : v) c /= g;
    for (int c : v) {
        if (c == 0) continue;
        if (c < 0) {
            for (int& x : v) x = -x;
        }
        break;
    }
    return v;
}

// Axis of a proper rotation other than the identity.
IV axis_of(const std::array<int, 9>& r) {
    std::array<IV, 3> rows;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) rows[i][j] = r[3 * i + j] - (i == j ? 1 : 0);
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            const IV& u = rows[a];
            const IV& v = rows[b];
            const IV cross{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                           u[0] * v[1] - u[1] * v[0]};
            if (cross != IV{0, 0, 0}) return normalised(cross);
        }
    }
    return {0, 0, 0};
}

// Negating an improper matrix gives the rotation it combines with inversion. A mirror becomes the
// twofold rotation about its normal, so axis_of also yields the normals of planes; -3, -4 and -6
// become 3, 4 and 6.
std::array<int, 9> proper_part(const std::array<int, 9>& r) {
    std::array<int, 9> p = r;
    if (det(r) < 0) {
        for (int& v : p) v = -v;
    }
    return p;
}

// Sum of the images of a translation under the powers of a rotation of order n.
IV power_sum(const std::array<int, 9>& r, const IV& t, int n) {
    // This is the translation of the operator applied n times. Parts across the axis cancel and
    // the part along it is multiplied by n: a twofold along b with t = (5,12,7) gives (5,12,7) +
    // (-5,12,-7) = (0,24,0).
    IV total{0, 0, 0};
    SymOp power = identity_op();
    for (int i = 0; i < n; ++i) {
        const IV rt = apply_rotation(power.r, t);
        for (int c = 0; c < 3; ++c) total[c] += rt[c];
        power = compose(SymOp{r, {}}, power);
    }
    return total;
}

// Whole axis vectors in a translation along the axis, or nothing.
std::optional<int> axis_multiple(const IV& total, const IV& axis) {
    // The total must be parallel to the axis, as power_sum makes it, so the first non-zero axis
    // component decides. (0,24,0) along (0,1,0) is 1; (0,12,0) is half an axis vector and gives
    // nothing.
    for (int c = 0; c < 3; ++c) {
        if (axis[c] == 0) continue;
        if (total[c] % (T24 * axis[c]) != 0) return std::nullopt;
        return total[c] / (T24 * axis[c]);
    }
    return std::nullopt;
}

// Screw indices m (translation m/n of the axis vector) of a rotation of order n and of
// the same rotation combined with the lattice translations.
std::set<int> screw_indices(const SymOp& op, int n, const IV& axis) {
    std::set<int> out;
    const auto m0 = axis_multiple(power_sum(op.r, op.t, n), axis);
    if (!m0) return out;
    // Adding a cell translation to the operator changes m by its step k. For a threefold axis
    // along c the steps are 0, 0 and 3, so m is fixed. Along (1,1,1) on cubic axes each step is 1,
    // and 3, 31 and 32 all occur. Centring needs no step here, since centred copies are group
    // elements of their own and along merges their indices.
    std::vector<int> steps;
    for (const IV& e : {IV{T24, 0, 0}, IV{0, T24, 0}, IV{0, 0, T24}}) {
        const auto k = axis_multiple(power_sum(op.r, e, n), axis);
        if (k) steps.push_back(*k);
    }
    int g = n;
    for (int k : steps) g = std::gcd(g, std::abs(k));
    // Starts at the smallest non-negative index equivalent to m0, also when m0 is negative, and
    // lists those below n.
    for (int m = ((*m0 % n) + n) % n % g; m < n; m += g) out.insert(m);
    return out;
}

// Glide letter of a glide vector (24ths): M, A, B, C, N or D; 0 when it fits none.
char letter_of_glide(const IV& glide) {
    // (0,0,12) gives C and (0,12,12) gives N. A quarter in any component gives D, even beside a
    // half, unless some component fits neither.
    int halves = 0, quarters = 0, others = 0, half_axis = -1;
    for (int c = 0; c < 3; ++c) {
        const int v = mod24(glide[c]);
        if (v == 0) continue;
        if (v == 12) {
            ++halves;
            half_axis = c;
        } else if (v == 6 || v == 18) {
            ++quarters;
        } else {
            ++others;
        }
    }
    if (others > 0) return 0;
    if (quarters > 0) return 'D';
    if (halves == 0) return 'M';
    if (halves == 1) return static_cast<char>('A' + half_axis);
    return 'N';
}

// Glide letters of a reflection and of the same reflection combined with the lattice
// translations (each adds its projection on the plane to the glide vector).
std::set<char> glide_letters(const SymOp& op) {
    // One plane can carry several letters. For the mirror that swaps x and y, adding the cell edge
    // a gives ((24,0,0) + (0,24,0)) / 2 = (12,12,0), so N is found beside M.
    std::set<char> out;
    for (int x = -1; x <= 1; ++x) {
        for (int y = -1; y <= 1; ++y) {
            for (int z = -1; z <= 1; ++z) {
                const IV t{op.t[0] + T24 * x, op.t[1] + T24 * y, op.t[2] + T24 * z};
                const IV wt = apply_rotation(op.r, t);
                IV g{};
                // Averaging a translation with its reflected image removes the part along the
                // normal, which only moves the plane, and leaves the glide.
                for (int c = 0; c < 3; ++c) g[c] = (t[c] + wt[c]) / 2;
                const char letter = letter_of_glide(g);
                if (letter != 0) out.insert(letter);
            }
        }
    }
    return out;
}

// What the operators show along one family of directions.
struct Direction {
    int proper = 1;                  // highest order of a rotation
    std::set<int> screws;            // screw indices of the rotations of that order
    int improper = 0;                // highest order of a rotoinversion (3, 4, 6)
    std::set<char> planes;           // glide letters of the planes normal to it
};

// The order of preference when a position offers several planes. It must contain every letter that
// letter_of_glide returns, or plane_options could come back empty.
constexpr std::string_view kPlaneOrder = "MABCND";

std::vector<std::string> plane_options(const Direction& d) {
    std::vector<std::string> out;
    for (char c : kPlaneOrder) {
        if (d.planes.contains(c)) out.emplace_back(1, c);
    }
    return out;
}

// The set is sorted, so the pure rotation precedes its screws: indices 0 and 1 of order 2 give 2,
// then 21. With no usable screw index the bare order is offered.
std::vector<std::string> rotation_options(const Direction& d) {
    std::vector<std::string> out;
    for (int m : d.screws) {
        out.push_back(std::to_string(d.proper) + (m == 0 ? "" : std::to_string(m)));
    }
    if (out.empty()) out.push_back(std::to_string(d.proper));
    return out;
}

// The primary direction: rotation/plane, rotoinversion or rotation.
std::vector<std::string> primary_options(const Direction& d) {
    // The order of the tests matters. A -6 axis also holds a threefold rotation and a plane, and
    // would be written 3/M if planes were looked at first. In 4/M both orders are 4, so this test
    // does not apply and the plane is shown.
    if (d.improper > d.proper) return {"-" + std::to_string(d.improper)};
    if (d.proper >= 2 && !d.planes.empty()) {
        std::vector<std::string> out;
        for (const auto& r : rotation_options(d)) {
            for (const auto& p : plane_options(d)) out.push_back(r + "/" + p);
        }
        return out;
    }
    // A -3 axis contains the threefold rotation of the same order, so equality, not a higher
    // improper order, marks it.
    if (d.improper == 3 && d.proper == 3) return {"-3"};
    if (d.proper >= 2) return rotation_options(d);
    if (!d.planes.empty()) return plane_options(d);
    return {"1"};
}

// A secondary direction: its plane when it has one, else as a primary direction.
std::vector<std::string> plane_first_options(const Direction& d) {
    if (!d.planes.empty()) return plane_options(d);
    return primary_options(d);
}

bool has_symmetry(const Direction& d) {
    return d.proper > 1 || d.improper > 0 || !d.planes.empty();
}

struct Analysis {
    std::vector<SymOp> group;
    std::vector<IV> centring;  // translations of the identity, 24ths, without (0,0,0)
};

// Merges what the directions of a family show, since they are equivalent in the symbol. Identity
// and inversion have a proper part of order 1 and are skipped.
Direction along(const Analysis& a, const std::vector<IV>& family) {
    Direction d;
    std::vector<std::pair<int, std::set<int>>> rotations;  // order, screw indices
    for (const auto& op : a.group) {
        const auto p = proper_part(op.r);
        const int n = order_of_proper(p);
        if (n <= 1) continue;
        const IV axis = axis_of(p);
        if (std::find(family.begin(), family.end(), axis) == family.end()) continue;
        if (det(op.r) > 0) {
            rotations.emplace_back(n, screw_indices(op, n, axis));
        } else if (n == 2) {
            for (char letter : glide_letters(op)) d.planes.insert(letter);
        } else {
            d.improper = std::max(d.improper, n);
        }
    }
    // The highest order must be known before screw indices are merged, because the square of a
    // fourfold rotation is a twofold with indices of its own. In P 41 the inverse rotation has
    // translation 18/24 and index 3, so both 41 and 43 are offered; the final group comparison
    // tells them apart.
    for (const auto& [n, m] : rotations) d.proper = std::max(d.proper, n);
    for (const auto& [n, ms] : rotations) {
        if (n == d.proper) d.screws.insert(ms.begin(), ms.end());
    }
    return d;
}

// The centring must match a known set exactly, in any order. Other sets, the reverse R setting
// among them, have no letter and end in no symbol.
std::optional<char> lattice_letter(const std::vector<IV>& centring) {
    std::set<IV> set(centring.begin(), centring.end());
    const auto is = [&set](std::initializer_list<IV> vs) { return set == std::set<IV>(vs); };
    if (set.empty()) return 'P';
    if (is({{0, 12, 12}})) return 'A';
    if (is({{12, 0, 12}})) return 'B';
    if (is({{12, 12, 0}})) return 'C';
    if (is({{12, 12, 12}})) return 'I';
    if (is({{0, 12, 12}, {12, 0, 12}, {12, 12, 0}})) return 'F';
    if (is({{16, 8, 8}, {8, 16, 16}})) return 'R';
    return std::nullopt;
}

// Symbol positions: each a family of directions, and whether it shows its plane first.
struct Position {
    std::vector<IV> family;
    bool plane_first;
};

struct Layout {
    std::vector<Position> positions;
    std::size_t shown = 0;  // positions always shown; the rest only when one has symmetry
    bool rhombohedral_axes = false;
};

const IV A{1, 0, 0}, B{0, 1, 0}, C{0, 0, 1};

// Finds the crystal system from the axes present, from the most to the least symmetric, because
// cubic groups may also hold fourfold and twofold axes. Axes outside the conventional directions
// give nullopt.
std::optional<Layout> layout_of(const Analysis& a) {
    std::set<IV> threefold, fourfold, sixfold, twofold_dirs;
    for (const auto& op : a.group) {
        const auto p = proper_part(op.r);
        const int n = order_of_proper(p);
        if (n <= 1) continue;
        const IV axis = axis_of(p);
        if (n == 3 && det(op.r) > 0) threefold.insert(axis);
        if (n == 4) fourfold.insert(axis);
        if (n == 6) sixfold.insert(axis);
        // Normals of planes count here as well, so M M 2 shows three directions and 2/M only one.
        if (n == 2) twofold_dirs.insert(axis);
    }
    const std::vector<IV> hex_secondary{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<IV> hex_tertiary{{1, -1, 0}, {1, 2, 0}, {2, 1, 0}};
    // In cubic groups the face diagonals are shown only when they have symmetry, so P 2 3 keeps
    // two positions and P 4 3 2 has three.
    if (threefold.size() > 1) {
        return Layout{{{{A, B, C}, true},
                       {{{1, 1, 1}, {1, -1, -1}, {1, 1, -1}, {1, -1, 1}}, false},
                       {{{1, 1, 0}, {1, -1, 0}, {0, 1, 1}, {0, 1, -1}, {1, 0, 1}, {1, 0, -1}}, true}},
                      2, false};
    }
    if (!threefold.empty() && *threefold.begin() == IV{1, 1, 1}) {
        return Layout{{{{{1, 1, 1}}, false}, {{{1, -1, 0}, {0, 1, -1}, {1, 0, -1}}, true}},
                      1, true};
    }
    if (!threefold.empty() || !sixfold.empty()) {
        for (const auto* axes : {&threefold, &sixfold}) {
            for (const IV& axis : *axes) {
                if (axis != C) return std::nullopt;
            }
        }
        return Layout{{{{C}, false}, {hex_secondary, true}, {hex_tertiary, true}}, 1, false};
    }
    if (!fourfold.empty()) {
        if (fourfold.size() != 1 || *fourfold.begin() != C) return std::nullopt;
        return Layout{{{{C}, false}, {{A, B}, true}, {{{1, 1, 0}, {1, -1, 0}}, true}}, 1, false};
    }
    if (twofold_dirs.size() >= 3) {
        if (twofold_dirs != std::set<IV>{A, B, C}) return std::nullopt;
        return Layout{{{{A}, true}, {{B}, true}, {{C}, true}}, 3, false};
    }
    if (twofold_dirs.size() == 1) {
        const IV u = *twofold_dirs.begin();
        // With b unique the short form of one position is used. With a or c unique all three
        // positions are shown and the empty ones read 1, as in P 1 1 21/B, so that the unique axis
        // can be recognised.
        if (u == B) return Layout{{{{B}, false}}, 1, false};
        if (u == A) return Layout{{{{A}, false}, {{B}, true}, {{C}, true}}, 3, false};
        if (u == C) return Layout{{{{A}, true}, {{B}, true}, {{C}, false}}, 3, false};
        return std::nullopt;
    }
    if (twofold_dirs.empty()) return Layout{{}, 0, false};
    return std::nullopt;
}

bool is_centric(const Analysis& a) {
    for (const auto& op : a.group) {
        if (op.r == std::array<int, 9>{-1, 0, 0, 0, -1, 0, 0, 0, -1}) return true;
    }
    return false;
}

// Candidate symbols, most likely first.
std::vector<std::vector<std::string>> position_options(const Analysis& a, const Layout& layout) {
    std::vector<std::vector<std::string>> options;
    if (layout.positions.empty()) {
        options.push_back({is_centric(a) ? "-1" : "1"});
        return options;
    }
    std::vector<Direction> dirs;
    for (const auto& pos : layout.positions) dirs.push_back(along(a, pos.family));
    // The optional positions appear together or not at all: P 4 stops after the first, while P 3 2
    // 1 needs its final 1 to tell it from P 3 1 2.
    bool tail_has_symmetry = false;
    for (std::size_t i = layout.shown; i < dirs.size(); ++i) tail_has_symmetry |= has_symmetry(dirs[i]);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i >= layout.shown && !tail_has_symmetry) break;
        options.push_back(layout.positions[i].plane_first ? plane_first_options(dirs[i])
                                                          : primary_options(dirs[i]));
    }
    return options;
}

void expand(const std::vector<std::vector<std::string>>& options, std::size_t i,
            std::string prefix, std::vector<std::string>& out) {
    if (out.size() >= MAX_CANDIDATES) return;
    if (i == options.size()) {
        out.push_back(prefix);
        return;
    }
    // Depth first, with the last position varying fastest. Three positions offering 2 and 21 give
    // 8 symbols, from 2 2 2 to 21 21 21.
    for (const auto& o : options[i]) expand(options, i + 1, prefix + " " + o, out);
}

// Candidates that take the same choice in every position that has it (I 2 2 2 and
// I 21 21 21 before the mixed forms).
std::vector<std::string> uniform_candidates(const std::vector<std::vector<std::string>>& options,
                                            char letter) {
    std::size_t widest = 0;
    for (const auto& o : options) widest = std::max(widest, o.size());
    std::vector<std::string> out;
    for (std::size_t choice = 0; choice < widest; ++choice) {
        std::string symbol(1, letter);
        // A position with fewer choices repeats its last one. The lists must not be empty, or
        // size() - 1 would wrap round.
        for (const auto& o : options) symbol += " " + o[std::min(choice, o.size() - 1)];
        out.push_back(symbol);
    }
    return out;
}

}  // namespace

// Expects the complete group, with centred copies and reduced translations, as generate_group
// returns it: the centring is read from it and its size is compared with that of each candidate's
// group.
std::optional<std::string> symbol_of_group(const std::vector<SymOp>& group) {
    Analysis a{group, {}};
    for (const auto& op : group) {
        if (op.r == identity_op().r && op.t != IV{0, 0, 0}) a.centring.push_back(op.t);
    }
    const auto letter = lattice_letter(a.centring);
    const auto layout = layout_of(a);
    if (!letter || !layout) return std::nullopt;
    auto options = position_options(a, *layout);
    // Trigonal groups on hexagonal axes with an R lattice have one secondary position.
    if (*letter == 'R' && options.size() == 3) options.pop_back();
    // The uniform forms go first because the first match is returned. Expand then appends the
    // combinations, which repeat some of them at the cost of a second trial.
    std::vector<std::string> candidates = uniform_candidates(options, *letter);
    expand(options, 0, std::string(1, *letter), candidates);
    for (const auto& candidate : candidates) {
        // On rhombohedral axes the cell has no centring, so the letter found is P. P -3 M is
        // interpreted as R -3 M R, the final R choosing these axes, and returned as R -3 M.
        const std::string interpreted = layout->rhombohedral_axes ? "R" + candidate.substr(1) + " R"
                                                                  : candidate;
        SpaceBlock space;
        if (crspgr(space, interpreted).rejected()) continue;
        if (same_group_up_to_origin(group, group_of_space(space))) {
            return layout->rhombohedral_axes ? "R" + candidate.substr(1) : candidate;
        }
    }
    return std::nullopt;
}

}  // namespace qzstart
