// Sign analysis of letter relations: the fast Walsh-Hadamard transform over all sign
// combinations of the letters, the combined reliability of two indications, and the
// test that keeps only distinct letter sets.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "kelmor/difta1.hpp"

namespace korx { class Context; }

namespace kelmor {

inline constexpr int MAX_COMBINATIONS = 1 << MAX_LETTERS;  // 1024
inline constexpr int SIGN_SCALE_TOTAL = 32001;   // relation sums are scaled to this total
inline constexpr int MAX_LISTED_COMBINATIONS = 200;

// Relation array of the sign analysis: ka[0] = n letters, ka[1 + c] the sum at letter
// combination c (0 .. 2^n - 1), letter i having the bit weight 2^(n - i).
using RelationArray = std::vector<int>;
RelationArray make_relation_array(int nletters);
// Bit weight of letter i (1-based) among n letters.
int letter_weight(int n, int i);

// In-place fast Walsh-Hadamard transform of ka[1 .. 2^n] (syman): n passes of
// (a, b) -> (a + b, a - b).
void syman(RelationArray& ka);

// One letter solution of a part: the letter values in degrees, the rank of its
// combination in the candidate list and the transform value / 32.
struct SignSolution {
    std::array<int, MAX_LETTERS> values{};
    int rank = 0;
    int value32 = 0;
};

// Decides whether a candidate letter set is kept (phcom1 in the Special mode).
using DistinctTest = std::function<bool(const std::array<int, MAX_LETTERS>&)>;

// Sign analysis of one part (symana): mode 0 symmetric, 90 antisymmetric; x the
// per-letter evidence. Outside the Special mode (no distinct test) the one best
// combination is returned; in it up to 25 distinct ones in descending order.
std::vector<SignSolution> symana(korx::Context& ctx, int mode,
                                 const std::array<int, MAX_LETTERS>& x, RelationArray& ka,
                                 const DistinctTest* distinct);

// Combined reliability of two indications (ialp).
int ialp(int a, int b);

// Distinct letter sets (phcom1): two sets are equal when the letters whose values
// differ carry together less than the largest letter frequency (in percent).
class LetterSetFilter {
public:
    // counts: per letter, the relation records whose code holds it.
    explicit LetterSetFilter(const std::array<int, MAX_LETTERS>& counts, int nletters);
    // Offers a candidate; true when it is kept (error stop beyond 25 kept).
    bool offer(korx::Context& ctx, const std::array<int, MAX_LETTERS>& values);
    const std::array<double, MAX_LETTERS>& percentages() const { return percent_; }
    int threshold() const { return threshold_; }
    int kept() const { return static_cast<int>(kept_.size()); }

private:
    int nletters_;
    std::array<double, MAX_LETTERS> percent_{};
    int threshold_ = 0;
    std::vector<std::array<int, MAX_LETTERS>> kept_;
};

}  // namespace kelmor
