// Letter relations: the relations between letters collected from the relation
// chains, their sign analysis and the letter values of the solution (symrel).
#pragma once

#include <array>

#include "kelmor/sign_analysis.hpp"
#include "kelmor/symbolic.hpp"

namespace korx {
class Context;
}

namespace kelmor {

// Letter values 1..10 and, in place 11, the chosen solution (Special mode).
using LetterSolution = std::array<int, MAX_LETTERS + 1>;

// The sums that the relation chains give (local to one analysis).
struct LetterRelations {
    std::array<int, MAX_LETTERS> cos_evidence{};
    std::array<int, MAX_LETTERS> sin_evidence{};
    RelationArray symmetric;
    std::array<std::array<int, MAX_LETTERS>, MAX_LETTERS> pairs{};
    int three_letter = 0;
};

// Evidence one relation adds at most (either sign): a thousand such relations still
// sum within an int.
inline constexpr int RELATION_EVIDENCE_MAX = 1 << 20;
// The integer evidence of a relation of weight `weight` at `degrees` (weight x degrees,
// toward zero): a weight that is no finite number adds nothing, a larger product than
// RELATION_EVIDENCE_MAX is limited to it.
int relation_evidence(double weight, int degrees);

// Collects the relations of all chains.
LetterRelations collect_relations(const Kelmor& s, const Symbolic& y);
// Per letter, the relation records whose code holds it.
std::array<int, MAX_LETTERS> letter_frequencies(const Kelmor& s, const Symbolic& y, int& reflections);
// Letter value of a symmetric value sv and an antisymmetric value av in symbol mode m.
int combine_letter(int sv, int av, int mode);

// Analyses and solves the letters (symrel).
LetterSolution symrel(korx::Context& ctx, Kelmor& s, Symbolic& y);

}  // namespace kelmor
