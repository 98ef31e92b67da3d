// Symbolic addition: the state of one run and the driver's entries (workspace and
// limits, ambiguity choice, local-centre letters, the rounds up to the applied solution).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "kelmor/difta0.hpp"
#include "kelmor/difta1.hpp"
#include "kelmor/starting_set.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int MAX_CANDIDATES_SPECIAL = 15;  // letter candidates stored in the Special mode
inline constexpr int LETTERS_SPECIAL = 15;

// A letter candidate stored for the reduction: its 7 record fields, h, k, l, offset
// (-1 once dropped).
struct StoredCandidate {
    std::array<int, WORK_RECORD> fields{};
    Index h{};
    int offset = 0;
};

// Phase sets of the trial applications (phcom2).
struct PhaseSetStore {
    int threshold = 15;
    std::vector<std::vector<int>> sets;   // phases of each stored solution
    std::vector<int> numbers;             // solution numbers stored
    std::vector<int> current;             // phases of the set being collected
    int current_number = 0;
};

struct FomState;  // figures of merit (dafoms), defined in figures_of_merit.hpp

// The state of the symbolic addition of one KELMOR run.
struct Symbolic {
    Symbolic();
    ~Symbolic();
    Symbolic(const Symbolic&) = delete;
    Symbolic& operator=(const Symbolic&) = delete;

    Difta1 d1;
    std::vector<StoredCandidate> stored;   // redsym's candidates
    int reductions = 0;                    // reductions made in this run
    PhaseSetStore phase_sets;
    std::unique_ptr<FomState> foms;
};

// True in the Special mode (control word 64).
inline bool special_mode(const Difta0& t) { return t.c(cw::SPECIAL) > 0; }

// Workspace and limits (dacop).
void dacop(korx::Context& ctx, Kelmor& s, Symbolic& y);
// Ambiguity choice of the letters (damain).
void damain(korx::Context& ctx, Kelmor& s, Symbolic& y);
// Local-centre mode: new numeric basic set and enantiomorph letters (dcmain).
void dcmain(korx::Context& ctx, Kelmor& s, Symbolic& y);
// Gives the reflection at record offset k the next letter when it is independent.
void dacas(korx::Context& ctx, Kelmor& s, Symbolic& y, int k);
// Independence test of a candidate: true when a triplet with a letter reaches it.
bool generb(Kelmor& s, const Symbolic& y, const Index& h, int k);
// The rounds of generation and secondary set, the solution and its application.
void dacend(korx::Context& ctx, Kelmor& s, Symbolic& y);
// Stores a candidate (mode 0).
void redsym_store(Kelmor& s, Symbolic& y, int k);
// Reduces the letters by their usage counts (mode 1); true when no further reduction
// is to be made.
bool redsym_reduce(korx::Context& ctx, Kelmor& s, Symbolic& y, const std::array<int, MAX_LETTERS>& nlet);

// The whole symbolic addition for the current symbol mode (dacop, then damain or
// dcmain, then dacend); nothing in symbol mode 0.
void symbolic_addition(korx::Context& ctx, Kelmor& s);

// One BINDOP item as symbolic addition reads it alongside the reflection records.
struct BindopItem {
    double e1 = 0, e2 = 0, p1 = 0, w1 = 0, it = 1, phrest = 0;
};
// Opens BINDOP at its first item (the PRINT flag suppressed meanwhile).
void open_bindop(korx::Context& ctx, Kelmor& s);
// The next item; false at the end of the file.
bool read_bindop(korx::Context& ctx, Kelmor& s, BindopItem& b);

// The basic-set list: entry at offset e (the layout of iitab4).
Index list_h(const Difta0& t, int e);
int list_record(const Difta0& t, int e);   // record offset of the entry
int list_first(const Difta0& t);           // offset of the first entry

// A reflection found through the address table.
struct Found {
    int record = 0;   // record number, 1-based
    int offset = 0;   // record offset
    int sigma = 1;    // -1 when h is stored as its Friedel mate
    int code = 1;     // translation-shift code 1..8 of h's stored form
};
// Looks h up within the index limits (control words 13-15).
std::optional<Found> find_reflection(const Difta0& t, const Index& h);

}  // namespace kelmor
