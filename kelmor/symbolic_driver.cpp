// Symbolic addition driver: workspace and limits, the ambiguity choice of the letters,
// the giving of a letter, the independence test, the rounds and the letter reduction.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmor/figures_of_merit.hpp"
#include "kelmor/letter_relations.hpp"
#include "kelmor/letter_solutions.hpp"
#include "kelmor/symbolic.hpp"
#include "kelmor/symbolic_phases.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace kelmor {

namespace {

// Runs the symbolic addition: chosen reflections receive letters as phases, further phases are
// derived in terms of them, and the letters are then solved and applied. symbolic_addition sets
// the limits with dacop, lets damain or dcmain choose the letters, and leaves generation,
// acceptance and solution to dacend. The steps share the records and control words of Difta0 and
// the relation store in Symbolic. Letters are the basic-set list entries from D1_FIRST_LETTER on,
// numbered by their place. Several record fields change meaning between steps, so the order of
// calls matters.
constexpr int ROOM_DIVISOR = 50;        // free list room per symbolic phase
constexpr int SECONDARY_EXTRA = 14;
constexpr int BASIC_SET_TARGET = 500;
constexpr int LETTER_WEIGHT = 1000;
constexpr int WEAK_EW = 3;              // EW below 0.03

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }

void both(korx::Context& ctx, std::string_view fmt, const std::vector<korx::fmt::Value>& items) {
    korx::write_fmt(ctx, lis1(ctx), fmt, items);
    korx::write_fmt(ctx, lis2(ctx), fmt, items);
}

int letters(const Symbolic& y) { return y.d1.word(D1_LETTERS); }

}  // namespace

// The header only declares FomState, so constructor and destructor are defined here, where the
// type is complete; unique_ptr needs that to delete it.
Symbolic::Symbolic() : foms(std::make_unique<FomState>()) {}
Symbolic::~Symbolic() = default;

// ---------------------------------------------------------------------------
// Basic-set list and address table
// ---------------------------------------------------------------------------

// An entry ends at its offset: h, k, l in the three halfwords before it, the record
// offset (less control word 1) at the offset itself (the layout iitab4 writes).
Index list_h(const Difta0& t, int e) { return {t[e - 3], t[e - 2], t[e - 1]}; }
int list_record(const Difta0& t, int e) { return t[e] + t.first_offset(); }
// LIST_BASE is the halfword before the first entry and an entry is addressed by its last halfword,
// so the first one lies a full entry length further on.
int list_first(const Difta0& t) { return t.c(cw::LIST_BASE) + t.c(cw::LIST_LENGTH); }

std::optional<Found> find_reflection(const Difta0& t, const Index& h) {
    // The limits are tested before packing, because an index outside them could pack to the number
    // of a different one.
    for (int i = 0; i < 3; ++i)
        if (std::abs(h[static_cast<std::size_t>(i)]) > t.mhkl(i + 1)) return std::nullopt;
    const int p = inpack(t, h);
    // A packed index of 0 is 0 0 0, which set_address never enters.
    if (p == 0 || std::abs(p) > t.first_offset()) return std::nullopt;
    const int v = t[std::abs(p)];
    if (v == 0) return std::nullopt;
    Found f;
    // Takes apart what set_address put together: 8209 gives record 8209 % 4096 = 17 and code 2 + 1
    // = 3.
    f.record = std::abs(v) % ADDRESS_RECORD_UNIT;
    f.code = std::abs(v) / ADDRESS_RECORD_UNIT + 1;
    // h and -h share one place. Equal signs of entry and packed index mean that h itself is
    // stored; unequal signs mean its mate, whose phase has the opposite sign.
    f.sigma = (v < 0) == (p < 0) ? 1 : -1;
    f.offset = t.offset_of(f.record);
    return f;
}

void open_bindop(korx::Context& ctx, Kelmor& s) {
    const int print = ctx.systa(korx::PRINT);
    ctx.systa(korx::PRINT) = 0;
    // Closed before it is opened, so that reading starts again at the first item wherever an
    // earlier reading stopped.
    korx::filclo(ctx, BINDOP_SLOT, korx::CloseKey::Keep);
    std::array<float, BINDOP_NIT> none{};
    korx::biniff(ctx, 1, BINDOP_SLOT, "BINDOP", none, s.bindop);
    ctx.systa(korx::PRINT) = print;
}

bool read_bindop(korx::Context& ctx, Kelmor& s, BindopItem& b) {
    std::array<float, BINDOP_NIT> item{};
    korx::biniff(ctx, 0, BINDOP_SLOT, "BINDOP", item, s.bindop);
    // At the end of the file b keeps its previous values. Otherwise the leading h, k, l of the
    // item are skipped: first_pass wrote one item per record in table order, so a caller reading
    // in step needs no comparison.
    if (s.bindop.ipos < 0) return false;
    b = {item[3], item[4], item[5], item[6], item[7], item[8]};
    return true;
}

// ---------------------------------------------------------------------------
// Workspace (dacop)
// ---------------------------------------------------------------------------

void dacop(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    d1.clear_store();
    d1.word(D1_RECORD_LENGTH) = RELATION_LENGTH;
    int n = t.c(cw::START_SET);
    const bool local = t.c(cw::SYMBOL_MODE) == 1;
    // Beyond 200 the numeric set grows at half the rate: 300 becomes 250. At 200 both forms agree.
    if (local && n > 200) n = n / 2 + 100;
    // The room is measured here because LIST_LIMIT is replaced further down.
    const int m = (t.c(cw::LIST_LIMIT) - t.c(cw::LIST_LAST)) / ROOM_DIVISOR;
    d1.word(D1_NUMERIC_END) = t.c(cw::LIST_BASE) + n * t.c(cw::LIST_LENGTH);
    int l = std::min({n / 2, m, t.c(cw::MAX_ACCEPTED)}) + SECONDARY_EXTRA;
    // Capped with this first value of l, before the next line may replace l by one meant for the
    // list size alone.
    t.c(cw::MAX_ACCEPTED) = std::min(t.c(cw::MAX_ACCEPTED), l);
    // A small starting set leaves more room for symbolic entries: 300 starting reflections give
    // 500 - 300 = 200. LIST_TOP still bounds the resulting limit.
    if (t.c(cw::START_SET) < BASIC_SET_TARGET) l = BASIC_SET_TARGET - t.c(cw::START_SET);
    t.c(cw::LIST_LIMIT) = std::min(d1.word(D1_NUMERIC_END) + l * t.c(cw::LIST_LENGTH), LIST_TOP);
    korx::write_fmt(ctx, lis2(ctx), "(' Limitations:')");
    if (local) korx::write_fmt(ctx, lis2(ctx), "(' New basic set with numeric phases: ',I5)", {L(n)});
    korx::write_fmt(ctx, lis2(ctx),
                    "(' in basic set with symbolic phases: ',I5,/,' maximum number of symbolic phases: ',I5)",
                    {L(l), L(m)});
}

// ---------------------------------------------------------------------------
// Giving a letter (dacas) and the independence test (generb)
// ---------------------------------------------------------------------------

bool generb(Kelmor& s, const Symbolic& y, const Index& h, int k) {
    // Adds each equivalent of h, mates included, to each letter's index and looks the sum up. A
    // hit on the candidate itself or on a letter means that a triplet ties the candidate to the
    // existing letters. True therefore means dependent, and dacas then gives no letter.
    Difta0& t = s.t;
    symeq(s, h, true);
    const std::vector<Equivalent> klad = s.klad;
    std::vector<int> letter_records;
    // Collected beforehand, so that a sum can be compared with all letters, including those
    // further on in the list.
    for (int e = y.d1.word(D1_FIRST_LETTER); e <= t.c(cw::LIST_LAST); e += t.c(cw::LIST_LENGTH))
        letter_records.push_back(list_record(t, e));
    for (int e = y.d1.word(D1_FIRST_LETTER); e <= t.c(cw::LIST_LAST); e += t.c(cw::LIST_LENGTH)) {
        const Index b = list_h(t, e);
        for (const Equivalent& q : klad) {
            const auto f = find_reflection(t, {b[0] + q.h[0], b[1] + q.h[1], b[2] + q.h[2]});
            if (!f) continue;
            if (f->offset == k ||
                std::find(letter_records.begin(), letter_records.end(), f->offset) != letter_records.end())
                return true;
        }
    }
    return false;
}

namespace {

void print_letter(korx::Context& ctx, const Kelmor& s, int k, int letter, bool with_c) {
    const Index h = unpak(s.t, s.t.field(k, fld::PACKED));
    // A letter's E100 is negative in its record, so the absolute value is printed.
    std::vector<korx::fmt::Value> items{L(h[0]), L(h[1]), L(h[2]), std::abs(s.t.field(k, fld::E100)) / 100.0,
                                        std::string(1, KLADC[static_cast<std::size_t>(letter - 1)])};
    if (with_c) items.emplace_back(L(s.t.field(k, fld::SIN_SUM)));
    korx::write_fmt(ctx, lis2(ctx), "(2X,3I4,F7.2,4X,A1,I8)", items);
}

// Makes the reflection at offset k letter number `letter`: list entry, record fields
// and the letter's own relation record.
void make_letter(Kelmor& s, Symbolic& y, int k, int letter) {
    // The entry's place in the list must agree with the letter number, because redsym_reduce finds
    // a letter's record by counting entries from D1_FIRST_LETTER.
    Difta0& t = s.t;
    iitab4(t, unpak(t, t.field(k, fld::PACKED)), k);
    t.set_field(k, fld::PHASE, 0);
    t.set_field(k, fld::COS_SUM, LETTER_WEIGHT);
    open_letter_record(s, y, k, letter);
}

}  // namespace

void dacas(korx::Context& ctx, Kelmor& s, Symbolic& y, int k) {
    Difta0& t = s.t;
    const Index h = unpak(t, t.field(k, fld::PACKED));
    if (letters(y) >= 2 && generb(s, y, h, k)) return;
    // Stored before the signs change below, so that restore can later bring back EW and phase as
    // they were.
    if (special_mode(t)) redsym_store(s, y, k);
    // In the Special mode up to 15 candidates are counted, but only MAX_LETTERS of them become
    // letters. The rest stay in y.stored as possible replacements with their records unchanged,
    // and damain cuts the count back at its end.
    const int letter = ++y.d1.word(D1_LETTERS);
    if (letter > MAX_LETTERS) return;
    // A negative E100 marks a letter. EW then takes the full value: E100 = 185 with EW = 20 ends
    // as -185 in both fields, as if W1 were 1.
    t.set_field(k, fld::E100, -t.field(k, fld::E100));
    t.set_field(k, fld::EW, t.field(k, fld::E100));
    make_letter(s, y, k, letter);
    print_letter(ctx, s, k, letter, t.c(cw::SYMBOL_MODE) == 1);
}

// ---------------------------------------------------------------------------
// Ambiguity choice (damain)
// ---------------------------------------------------------------------------

namespace {

void set_priorities(Difta0& t) {
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        // COS_SUM still holds NE here and is overwritten, so this may run only once per choice.
        // The starting set gets 1000 W1: EW = -160 and E100 = 200 give 800. The others get
        // sqrt(NE) times the part of E1 not covered by W1: NE = 4, E100 = 200 and EW = 40 give 2 *
        // 160 = 320.
        const int ew = t.field(k, fld::EW);
        const int e100 = t.field(k, fld::E100);
        long p = 0;
        if (ew < 0)
            p = e100 != 0 ? static_cast<long>(-1000.0 * ew / e100) : 0;
        else
            p = static_cast<long>(std::sqrt(static_cast<double>(t.field(k, fld::COS_SUM))) * (e100 - ew));
        // Clamped to what a signed halfword can hold.
        t.set_field(k, fld::COS_SUM, std::clamp(p, -32767L, 32767L));
    }
}

bool is_candidate(const Difta0& t, int k, int pass) {
    // SIN_SUM and WEIGHT_SUM are read as -|IT| and the parity group, as third_pass left them.
    // Reflections with a phase have a negative EW, and those already offered have group -1; both
    // are refused.
    const bool special = special_mode(t);
    const bool centric = t.c(cw::CENTRIC) == 2;
    if (special && !centric && t.field(k, fld::SIN_SUM) != -1) return false;
    if (t.field(k, fld::EW) < 0 || t.field(k, fld::WEIGHT_SUM) < 0) return false;
    // Outside the Special mode the second pass accepts only reflections with almost no weight, EW
    // 0 to 2.
    if (pass == 2 && !special && t.field(k, fld::EW) >= WEAK_EW) return false;
    const int group = t.field(k, fld::WEIGHT_SUM);
    // The first pass takes only groups that the starting set leaves without phases, those with
    // flag 0. The range test comes first, so no flag is read for a group outside 1..8.
    if (pass == 1 && (group < 1 || group > PARITY_GROUPS || t.c(cw::PARITY_FLAGS - 1 + group) != 0)) return false;
    return group >= 1 && group <= PARITY_GROUPS;
}

// One round: the best candidate of each parity group offered for a letter. Returns
// the number of candidates found; `done` when the letter limit was reached.
int ambiguity_round(korx::Context& ctx, Kelmor& s, Symbolic& y, int pass, int jsmax, bool& done) {
    Difta0& t = s.t;
    std::array<int, PARITY_GROUPS> best_k{}, best_p{};
    best_p.fill(0);  // a priority-0 reflection (W1 = 1: its phase is known) never takes a letter
    int found = 0;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        if (!is_candidate(t, k, pass)) continue;
        ++found;
        const auto g = static_cast<std::size_t>(t.field(k, fld::WEIGHT_SUM) - 1);
        // The strict comparison keeps the first record among equal priorities.
        if (t.field(k, fld::COS_SUM) > best_p[g]) {
            best_p[g] = t.field(k, fld::COS_SUM);
            best_k[g] = k;
        }
    }
    const bool acentric = t.c(cw::CENTRIC) == 1;
    for (int k : best_k) {
        if (k == 0) continue;
        // In an acentric structure only reflections with IT = 1 are offered for a letter; the
        // others are merely struck off by the next line.
        if (!acentric || t.field(k, fld::SIN_SUM) == -1) dacas(ctx, s, y, k);
        // A positive E100 shows that no letter was given. Group -1 keeps the reflection from being
        // picked again, so that the rounds in damain come to an end.
        if (t.field(k, fld::E100) > 0) t.set_field(k, fld::WEIGHT_SUM, -1);
        if (letters(y) >= jsmax) {
            done = true;
            break;
        }
    }
    return found;
}

}  // namespace

void damain(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    d1.word(D1_LETTERS) = 0;
    const int jsmax = special_mode(t) ? LETTERS_SPECIAL : MAX_LETTERS;
    set_priorities(t);
    // This is the offset that the next iitab4 call writes to, so the letters follow directly on
    // the numeric entries.
    d1.word(D1_FIRST_LETTER) = t.c(cw::LIST_LAST) + t.c(cw::LIST_LENGTH);
    d1.word(D1_LAST_RELATION) = 0;
    korx::write_fmt(ctx, lis2(ctx), "(' Ambiguity choices',/,5X,'H   K   L    E1  Symbol')");
    bool done = false;
    for (int pass = 1; pass <= 2 && !done; ++pass) {
        // Rounds repeat as long as they add letters. The second pass, which drops the parity-group
        // condition, is reached only when the first gave no letter at all.
        for (;;) {
            const int before = letters(y);
            const int found = ambiguity_round(ctx, s, y, pass, jsmax, done);
            if (done) break;
            if (letters(y) > before) continue;
            if (letters(y) > 0) done = true;
            if (pass == 2 && found == 0) done = true;
            break;
        }
    }
    d1.word(D1_LETTERS) = std::min(letters(y), MAX_LETTERS);
    // The borrowed fields go back to being sums. The starting set keeps its COS_SUM of 1000 W1 and
    // the letters keep LETTER_WEIGHT, since both have a negative EW.
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        if (t.field(k, fld::E100) > 0) t.set_field(k, fld::WEIGHT_SUM, 0);
        if (t.field(k, fld::EW) > 0) t.set_field(k, fld::COS_SUM, 0);
    }
    if (letters(y) == 0) korx::kerror(ctx, "No symbols", 0, "DAMAIN");
    both(ctx, "(' Number of ambiguity symbolic choices (primary',' set):',I6)", {L(letters(y))});
}

// ---------------------------------------------------------------------------
// Reduction of the letters (redsym)
// ---------------------------------------------------------------------------

void redsym_store(Kelmor& s, Symbolic& y, int k) {
    // Beyond the limit a candidate is passed over silently and cannot serve as a replacement
    // later.
    if (static_cast<int>(y.stored.size()) >= MAX_CANDIDATES_SPECIAL) return;
    StoredCandidate c;
    for (int f = 1; f <= WORK_RECORD; ++f) c.fields[static_cast<std::size_t>(f - 1)] = s.t.field(k, f);
    c.h = unpak(s.t, s.t.field(k, fld::PACKED));
    c.offset = k;
    y.stored.push_back(c);
}

namespace {

StoredCandidate* stored_of(Symbolic& y, int k) {
    // Dropped candidates have offset -1 and match no record. The pointer returned goes into
    // y.stored and holds only while that vector is not changed.
    for (StoredCandidate& c : y.stored)
        if (c.offset == k) return &c;
    return nullptr;
}

void restore(Difta0& t, const StoredCandidate& c) {
    // Turns a dropped letter back into an ordinary reflection. COS_SUM becomes 0 instead of its
    // stored value, which was the priority from set_priorities.
    t.set_field(c.offset, fld::EW, c.fields[fld::EW - 1]);
    t.set_field(c.offset, fld::PHASE, c.fields[fld::PHASE - 1]);
    t.set_field(c.offset, fld::COS_SUM, 0);
    t.set_field(c.offset, fld::E100, std::abs(c.fields[fld::E100 - 1]));
}

}  // namespace

bool redsym_reduce(korx::Context& ctx, Kelmor& s, Symbolic& y, const std::array<int, MAX_LETTERS>& nlet) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    korx::write_fmt(ctx, lis2(ctx), "(' Reduced ambiguity choices', //,                   5X, 'H   K   L    E1  Symbol')");
    const int old_letters = letters(y);
    // The record offsets are gathered before LIST_LAST is moved back, because make_letter then
    // writes the kept letters over the same entries.
    std::vector<int> letter_offsets;
    for (int i = 0; i < old_letters; ++i)
        letter_offsets.push_back(list_record(t, d1.word(D1_FIRST_LETTER) + i * t.c(cw::LIST_LENGTH)));
    t.c(cw::LIST_LAST) = d1.word(D1_FIRST_LETTER) - t.c(cw::LIST_LENGTH);
    d1.word(D1_LAST_RELATION) = 0;
    for (int r = 1; r <= t.record_count(); ++r) t.set_field(t.offset_of(r), fld::WEIGHT_SUM, 0);
    int given = 0;
    for (int i = 0; i < old_letters; ++i) {
        const int k = letter_offsets[static_cast<std::size_t>(i)];
        // Kept letters are renumbered without gaps: counts of 3, 1 and 2 keep letters 1 and 3 as
        // the new 1 and 2.
        if (nlet.at(static_cast<std::size_t>(i)) > 1) {
            make_letter(s, y, k, ++given);
            print_letter(ctx, s, k, given, false);
        } else if (StoredCandidate* c = stored_of(y, k)) {
            // After this the reflection is open again, and offset -1 bars it from being chosen as
            // a replacement.
            restore(t, *c);
            c->offset = -1;
        }
    }
    bool final_answer = true;
    const auto is_letter = [&](int k) {
        return std::find(letter_offsets.begin(), letter_offsets.end(), k) != letter_offsets.end();
    };
    // More stored candidates than letters means that there may be replacements to try. The freed
    // numbers are filled up to the old count, and the new set needs another round.
    if (static_cast<int>(y.stored.size()) > old_letters) {
        final_answer = false;
        for (StoredCandidate& c : y.stored) {
            if (given >= old_letters) break;
            // Kept letters are still in y.stored as well, so they have to be skipped here.
            if (c.offset < 0 || is_letter(c.offset)) continue;
            t.set_field(c.offset, fld::E100, -t.field(c.offset, fld::E100));
            t.set_field(c.offset, fld::EW, -t.field(c.offset, fld::EW));
            make_letter(s, y, c.offset, ++given);
            print_letter(ctx, s, c.offset, given, false);
        }
        std::erase_if(y.stored, [](const StoredCandidate& c) { return c.offset < 0; });
    }
    // Clears what longer earlier contents left behind: first everything after the last list entry,
    // then the relation records after the last one in use.
    for (int h = t.c(cw::LIST_LAST) + 1; h <= HALFWORDS; ++h) t.set(h, 0);
    for (int h = d1.word(D1_LAST_RELATION) + RELATION_LENGTH + 1; h <= DIFTA1_HALFWORDS; ++h) d1.hw(h) = 0;
    d1.word(D1_LETTERS) = given;
    both(ctx, "(' Number of ambiguity symb. choices (reduced sec.','set):',I5)", {L(given)});
    ++y.reductions;
    // A second reduction ends the process even if candidates remain, which bounds the loop in
    // dacend.
    return final_answer || y.reductions >= 2;
}

// ---------------------------------------------------------------------------
// Main loop (dacend)
// ---------------------------------------------------------------------------

void dacend(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    korx::ketime(ctx, lis2(ctx));
    d1.word(D1_REDUCE) = special_mode(t) && letters(y) > 3 ? 1 : 0;
    for (;;) {
        // Each round begins at the first letter again, because a reduction rewrites the list from
        // there.
        d1.word(D1_ROUND_START) = d1.word(D1_FIRST_LETTER);
        generc(ctx, s, y);
        rear(s, y);
        std::array<int, MAX_LETTERS> nlet{};
        // Counts start at 1, so the test for more than 1 in redsym_reduce keeps the letters whose
        // count has gone up.
        for (int i = 0; i < letters(y); ++i) nlet[static_cast<std::size_t>(i)] = 1;
        const int accepted = taccep(ctx, s, y, nlet);
        korx::ketime(ctx, lis2(ctx));
        if (accepted == 0) break;
        if (d1.word(D1_REDUCE) == 0) {
            // Generation runs once more after acceptance, so that symrel works on relations formed
            // with the final list.
            rear2(s, y);
            generc(ctx, s, y);
            rear(s, y);
            break;
        }
        // Clearing the word makes the next round leave the loop, either through the branch above
        // or because nothing was accepted.
        if (redsym_reduce(ctx, s, y, nlet)) d1.word(D1_REDUCE) = 0;
    }
    std::array<int, MAX_LETTERS + 1> isol = symrel(ctx, s, y);
    if (special_mode(t)) {
        // In the Special mode the last element of isol is the number of the chosen solution, with
        // 0 read as 1. Its letter values are fetched from the solution table, so that xxlink gets
        // letter values from the first element on in either mode.
        const int kbest = std::max(1, isol[MAX_LETTERS]);
        for (int j = 1; j <= letters(y); ++j)
            isol[static_cast<std::size_t>(j - 1)] = d1.sol(D1_SYMMETRIC, kbest, j);
        isol[MAX_LETTERS] = 0;
    }
    int ilink = 0;
    xxlink(ctx, s, y, isol, ilink);
    korx::ketime(ctx, lis2(ctx));
}

void symbolic_addition(korx::Context& ctx, Kelmor& s) {
    const int mode = s.t.c(cw::SYMBOL_MODE);
    if (mode <= 0) return;
    // The state lives for this call alone, so stored candidates and the reduction count start
    // empty each time.
    Symbolic y;
    dacop(ctx, s, y);
    if (mode > 1) damain(ctx, s, y);
    if (mode == 1) dcmain(ctx, s, y);
    dacend(ctx, s, y);
}

}  // namespace kelmor
