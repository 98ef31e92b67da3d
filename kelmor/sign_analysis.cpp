// Sign analysis of letter relations.
#include "kelmor/sign_analysis.hpp"

#include <algorithm>
#include <cstdlib>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace kelmor {

namespace {

// Threshold table of the combined reliability of two weak indications.
constexpr std::array<int, 50> IALP_TABLE = {
    10149, 9510, 8887, 8286, 7711, 7161, 6641, 6151, 5693, 5266, 4871, 4505, 4169,
    3863,  3581, 3324, 3090, 2878, 2685, 2510, 2350, 2206, 2075, 1956, 1848, 1749,
    1659,  1577, 1502, 1433, 1388, 1332, 1296, 1243, 1190, 1139, 1089, 1056, 1008,
    961,   941,  920,  899,  879,  866,  853,  840,  827,  814,  801};
// Above this value of either indication ialp uses a formula; up to it the table applies, which has
// exactly this many entries.
constexpr int IALP_STRONG = 50;
// Keeps a very high maximum from raising the 0.7 limit: from 22400 upward the limit stays at
// 15680.
constexpr int SPECIAL_VALUE_CAP = 22400;

// Counts from 1; at() throws for an index outside 1..50.
int table_of(int i) { return IALP_TABLE.at(static_cast<std::size_t>(i - 1)); }

// Letter values of a combination: MODE for a 0 bit, MODE + 180 for a 1 bit.
std::array<int, MAX_LETTERS> values_of(int combination, int n, int mode) {
    std::array<int, MAX_LETTERS> v{};
    for (int i = 1; i <= n; ++i)
        v.at(static_cast<std::size_t>(i - 1)) =
            (combination & letter_weight(n, i)) != 0 ? mode + 180 : mode;
    return v;
}

// Scales the sums to a total of 32001 and transforms them; false when there are none.
bool scale_and_transform(RelationArray& ka) {
    // The absolute total bounds each transformed value, so after scaling none exceeds 32001 in
    // size. Sums 60 and -40 become 19200 and -12800, and the transform gives 6400 and 32000.
    long total = 0;
    for (std::size_t c = 1; c < ka.size(); ++c) total += std::abs(ka[c]);
    if (total < 1) return false;
    for (std::size_t c = 1; c < ka.size(); ++c)
        ka[c] = static_cast<int>(static_cast<long>(ka[c]) * SIGN_SCALE_TOTAL / total);
    syman(ka);
    return true;
}

// Combinations to try: the best alone, or in the Special mode all above 0.7 of the
// (capped) maximum in descending order of value, earlier ones first on ties.
std::vector<int> candidate_combinations(const RelationArray& ka, bool special) {
    const int ncomb = static_cast<int>(ka.size()) - 1;
    int best = 0;
    for (int c = 0; c < ncomb; ++c)
        if (ka[static_cast<std::size_t>(1 + c)] >= ka[static_cast<std::size_t>(1 + best)]) best = c;
    // The >= above lets the last of equal maxima win here, unlike the Special list, where ties
    // keep their order.
    if (!special) return {best};
    const int limit = 7 * std::min(ka[static_cast<std::size_t>(1 + best)], SPECIAL_VALUE_CAP) / 10;
    std::vector<int> list;
    for (int c = 0; c < ncomb; ++c)
        if (ka[static_cast<std::size_t>(1 + c)] > limit) list.push_back(c);
    std::stable_sort(list.begin(), list.end(), [&ka](int a, int b) {
        return ka[static_cast<std::size_t>(1 + a)] > ka[static_cast<std::size_t>(1 + b)];
    });
    if (list.size() > MAX_LISTED_COMBINATIONS) list.resize(MAX_LISTED_COMBINATIONS);
    return list;
}

}  // namespace

// Place 0 holds the number of letters and place 1 + c the sum for code c, so 10 letters need 1025
// places.
RelationArray make_relation_array(int nletters) {
    RelationArray ka(static_cast<std::size_t>((1 << nletters) + 1), 0);
    ka[0] = nletters;
    return ka;
}

// Letter 1 has the highest bit: with 10 letters its weight is 512, and that of letter 10 is 1.
int letter_weight(int n, int i) { return 1 << (n - i); }

// Fast Walsh-Hadamard transform in place. Afterwards place 1 + c holds the sum of all relations,
// each with minus sign when its code shares an odd number of bits with c. For two letters 1, 2, 3,
// 4 becomes 4, 6, -2, -2 and then 10, -2, -4, 0.
void syman(RelationArray& ka) {
    const int n = ka.at(0);
    const int size = 1 << n;
    for (int half = size / 2; half >= 1; half /= 2)
        for (int block = 0; block < size; block += 2 * half)
            for (int j = block; j < block + half; ++j) {
                const auto ia = static_cast<std::size_t>(1 + j);
                const auto ib = static_cast<std::size_t>(1 + j + half);
                const int a = ka.at(ia);
                const int b = ka.at(ib);
                ka[ia] = a + b;
                ka[ib] = a - b;
            }
}

// Adds the single-letter evidence, transforms the sums and turns the best combinations into letter
// values. A distinct test also switches on the Special mode with several candidates. ka is
// overwritten by the transform, so it cannot be passed in again as sums.
std::vector<SignSolution> symana(korx::Context& ctx, int mode,
                                 const std::array<int, MAX_LETTERS>& x, RelationArray& ka,
                                 const DistinctTest* distinct) {
    const int n = ka.at(0);
    // The code of a single letter is its weight alone, so x goes to that place, in tenths cut
    // toward zero.
    for (int i = 1; i <= n; ++i)
        ka.at(static_cast<std::size_t>(1 + letter_weight(n, i))) += x.at(static_cast<std::size_t>(i - 1)) / 10;
    if (!scale_and_transform(ka))
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "('0***** ERROR: no symbol relations; rerun KELMOR',/,"
                        "' *****        with lower E-min values   *********',/)");
    std::vector<SignSolution> out;
    int rank = 0;
    for (int c : candidate_combinations(ka, distinct != nullptr)) {
        // Counts the candidates tested, including rejected ones, so the ranks of the solutions may
        // have gaps.
        ++rank;
        SignSolution s;
        s.values = values_of(c, n, mode);
        s.rank = rank;
        // Brings the scaled maximum of 32001 to 1000.
        s.value32 = ka[static_cast<std::size_t>(1 + c)] / 32;
        if (distinct != nullptr && !(*distinct)(s.values)) continue;
        out.push_back(s);
        if (static_cast<int>(out.size()) == MAX_SOLUTIONS) break;
    }
    return out;
}

// Combines two indications into one that is weaker than either. For a strong pair 80 and 60 the
// result is min(80, 60, 35) = 35.
int ialp(int a, int b) {
    if (std::max(a, b) > IALP_STRONG) return std::min({a, b, (a + b) / 4});
    const int m = std::min(a, b);
    if (m <= 2) return 0;
    const int k = table_of(a) + table_of(b);
    if (k > table_of(1)) return 0;
    // The table falls steadily, so the first hit from above is the largest fitting index. For a =
    // b = 20 the sum is 5020, which lies between entries 11 and 10, so the result is 10.
    for (int i = m - 2; i >= 1; --i)
        if (k < table_of(i)) return i;
    return 0;
}

// Gives each letter its share of the counts in percent and takes the largest share, cut to an
// integer, as the threshold.
LetterSetFilter::LetterSetFilter(const std::array<int, MAX_LETTERS>& counts, int nletters)
    : nletters_(nletters) {
    long total = 0;
    for (int i = 0; i < nletters_; ++i) total += counts.at(static_cast<std::size_t>(i));
    double largest = 0.0;
    for (int i = 0; i < nletters_; ++i) {
        const auto u = static_cast<std::size_t>(i);
        percent_[u] = total > 0 ? 100.0 * counts[u] / static_cast<double>(total) : 0.0;
        largest = std::max(largest, percent_[u]);
    }
    threshold_ = static_cast<int>(largest);
}

// Adds up the shares of the letters that differ from a kept set. With shares 50, 30 and 20 a
// change of the second letter alone gives 30 and is rejected; changing the second and third gives
// 50 and is accepted. Accepted sets are stored, so the order of the offers matters.
bool LetterSetFilter::offer(korx::Context& ctx, const std::array<int, MAX_LETTERS>& values) {
    for (const auto& k : kept_) {
        double differ = 0.0;
        for (int i = 0; i < nletters_; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (k[u] != values[u]) differ += percent_[u];
        }
        if (differ < threshold_) return false;
    }
    if (static_cast<int>(kept_.size()) >= MAX_SOLUTIONS)
        korx::kerror(ctx, "Too many solutions", 0, "PHCOM1");
    kept_.push_back(values);
    return true;
}

}  // namespace kelmor
