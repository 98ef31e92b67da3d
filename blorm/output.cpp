// The atom-set output of BLORM.
#include "blorm/output.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"

namespace blorm {

namespace {

constexpr double FOM_PRINT_SCALE = 10000.0;
constexpr double FOM_WRITE_FRACTION = 0.666;

double word(std::span<const double> set, int w) { return set[static_cast<std::size_t>(w - 1)]; }

// The count is stored as a real, so it is rounded, then limited to keep the atom loops within the
// set's record.
int set_atoms(std::span<const double> set) {
    return std::clamp(static_cast<int>(std::lround(word(set, as::NAT))), 0, as::MAX_ATOMS);
}

// A one-letter symbol may be padded with a blank, which must not get between symbol and running
// number in the atom name.
std::string symbol_of(const std::string& s) {
    if (s.size() < 2 || s[1] == ' ') return s.substr(0, 1);
    return s.substr(0, 2);
}

// The listing line of one set: MinAv, Min1 and Minx only for sets of fewer than 20 atoms.
void list_set(korx::Context& ctx, int m, long fom, std::span<const double> set, int nat) {
    const bool figures = nat < as::MAX_ATOMS;
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(I4,I6,3F6.3)",
                    {long{m}, fom, figures ? word(set, as::MINAV) : 0.0, figures ? word(set, as::MIN1) : 0.0,
                     figures ? word(set, as::MINX) : 0.0});
}

// Only the first character after an optional sign is tested, so -3, .5 and also 2AB count as
// numbers, while R2CALC and a lone sign are words. The token must not be empty.
bool is_number(const std::string& token) {
    const std::size_t i = token[0] == '+' || token[0] == '-' ? 1 : 0;
    return i < token.size() && (std::isdigit(static_cast<unsigned char>(token[i])) != 0 || token[i] == '.');
}

// Word n of a card, numbers not counted (as the card language reads it).
bool word_is(const std::string& line, int n, std::string_view w) {
    // In "PROGRAM R2CALC 3 X BLORM" the 3 is passed over, so R2CALC is word 2 and BLORM word 4.
    std::size_t pos = 0;
    int words = 0;
    while (words < n) {
        pos = line.find_first_not_of(' ', pos);
        if (pos == std::string::npos) return false;
        const std::size_t end = line.find(' ', pos);
        const std::string token = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // At the last token this becomes npos, and the next search then finds nothing and returns
        // false.
        pos = end;
        if (is_number(token)) continue;
        if (++words == n) return korx::kerc2u(token).substr(0, korx::WORD_CHARS) == w;
    }
    return false;
}

std::vector<std::string> read_all(korx::Context& ctx, int slot) {
    std::vector<std::string> lines;
    std::string line;
    while (ctx.units.read_line(slot, line) == korx::IO_OK) lines.push_back(line);
    return lines;
}

// Rewrites CONDA with a fresh heading and the cards that conda_remainder keeps, then writes the
// program queue to QZSYST. Without a CONDA file, or without the matching card in it, neither file
// is written.
void plan_phase_extension(korx::Context& ctx) {
    const int conda = korx::slot(korx::Slot::Conda);
    korx::filclo(ctx, conda, korx::CloseKey::Keep);
    if (korx::filinq(ctx, conda, "CONDA", korx::Form::Formatted, korx::Access::Test) != korx::KSTAT_EXISTS) return;
    bool found = false;
    // All cards are read into memory here, before the same file is opened again for output below.
    const std::vector<std::string> kept = conda_remainder(read_all(ctx, conda), found);
    if (!found) {
        korx::filclo(ctx, conda, korx::CloseKey::Keep);
        return;
    }
    korx::filclo(ctx, conda, korx::CloseKey::Keep);
    korx::filinq(ctx, conda, "CONDA", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, conda, "('CONDA ',A6,1X,I4,2I3)",
                    {std::string(ctx.systb.get(korx::CCODE)), long{ctx.systa(korx::IDATE)},
                     long{ctx.systa(korx::IDATE + 1)}, long{ctx.systa(korx::IDATE + 2)}});
    if (!ctx.systb.is_blank(korx::TITLE)) {
        korx::write_fmt(ctx, conda, "('TITLE ', A64)", {std::string(ctx.systb.get(korx::TITLE))});
    }
    for (const std::string& l : kept) korx::write_line(ctx, conda, l.substr(0, 72));
    korx::filclo(ctx, conda, korx::CloseKey::Keep);
    const int queue = korx::slot(korx::Slot::QzSyst);
    korx::filclo(ctx, queue, korx::CloseKey::Keep);
    korx::filinq(ctx, queue, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    for (const char* p : {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}) korx::write_line(ctx, queue, p);
    korx::filclo(ctx, queue, korx::CloseKey::Keep);
}

}  // namespace

// Looks for the first card with R2CALC as word 2 and BLORM as word 4, and keeps what follows from
// the next card that starts with PROGRAM. Cards before the match, the match itself and its own
// following cards are dropped. If no PROGRAM card follows, found is true and the result is empty.
std::vector<std::string> conda_remainder(const std::vector<std::string>& lines, bool& found) {
    found = false;
    std::vector<std::string> kept;
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        if (word_is(lines[i], 2, "R2CALC") && word_is(lines[i], 4, "BLORM")) {
            found = true;
            break;
        }
    }
    if (!found) return kept;
    bool program = false;
    // The increment steps past the matched card, which would otherwise be kept if it starts with
    // PROGRAM itself.
    for (++i; i < lines.size(); ++i) {
        if (!program && lines[i].rfind("PROGRAM", 0) == 0) program = true;
        if (program) kept.push_back(lines[i]);
    }
    return kept;
}

// Atoms come out grouped by element type in the order of the type table, not in the order of the
// set, and numbering restarts for each type. Atomic numbers 17, 8, 17 with O listed before CL give
// O1, CL1, CL2. An atom whose number matches no type is left out, so the result can hold fewer
// than nat atoms.
korx::AtomSet azatna(const Blorm& b, std::span<const double> set, int nat) {
    korx::AtomSet out;
    for (int t = 1; t <= b.elema(el::NTYPE); ++t) {
        int running = 0;
        for (int i = 1; i <= nat; ++i) {
            if (std::lround(word(set, as::atom(i, 5))) != b.z(t)) continue;
            korx::Atom a;
            for (int w = 1; w <= 4; ++w) a.word(w) = word(set, as::atom(i, w));
            a.word(korx::atw::MARK) = korx::ISO_MARK;
            a.name = korx::padded(symbol_of(b.elemb[static_cast<std::size_t>(t - 1)]) + std::to_string(++running),
                                  korx::NAME_CHARS);
            a.iz = b.z(t);
            out.atoms.push_back(a);
        }
    }
    return out;
}

void report_full(korx::Context& ctx, const RankedList& list, std::string_view what) {
    if (list.dropped() == 0) return;
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(1X,A,' full: the',I4,' best kept,',I5,' lower ones dropped')",
                    {std::string(what), long{list.size()}, long{list.dropped()}});
}

// Writes the ranked sets to ATOMS and returns how many were written. With no sets it returns
// before touching the file. Final mode also lists the sets, makes the ATOLD copy, writes the log
// line and may plan the phase extension.
int hcoout(korx::Context& ctx, Blorm& b, OutputMode mode) {
    const bool final = mode == OutputMode::Final;
    const int lis1 = korx::lis1_slot(ctx);
    if (b.sets.size() == 0) return 0;
    const double best = word(b.sets.ranked(1), as::FOM);
    // Scales only downwards: a best figure of 25000 gives 2.5 and prints as 10000, while 4000
    // keeps the factor 1 and prints unchanged.
    const double fmul = std::max(best / FOM_PRINT_SCALE, 1.0);
    const double fpval = FOM_WRITE_FRACTION * best;
    if (final) {
        korx::write_fmt(ctx, lis1, "(/' Set FOM MinAv Min1 Minx ', ' Atom x y z mult.')");
    }
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    int written = 0;
    int first_nat = 0;
    for (int m = 1; m <= b.sets.size(); ++m) {
        const std::span<const double> set = b.sets.ranked(m);
        const int nat = set_atoms(set);
        const long fom = std::lround(word(set, as::FOM) / fmul);
        if (final) list_set(ctx, m, fom, set, nat);
        korx::AtomSet atoms = azatna(b, set, nat);
        for (korx::Atom& a : atoms.atoms) {
            if (final) {
                korx::write_fmt(ctx, lis1, "(33X,A6,3F9.5,F6.2)",
                                {a.name, a.word(1), a.word(2), a.word(3), a.word(korx::atw::OCC)});
            }
            // Reset after the listing line, so the listing shows the stored multiplicity while
            // ATOMS receives 1.0.
            a.word(korx::atw::OCC) = 1.0;
        }
        korx::set_message_fmt(ctx, "(' Model PAT',I3,' FOM=',I6)", {long{m}, fom});
        korx::atomwr(ctx, ATOMS_SLOT, b.crys, atoms);
        // Counted after azatna, so the log line gives the atoms really passed to the file for the
        // best set.
        if (m == 1) first_nat = atoms.nat();
        ++written;
        // Tested after writing, so the first set below the limit is still output. A best of 9000
        // sets the limit at 5994, and of 9000, 6500, 5000, 4000 the first three are written.
        if (word(set, as::FOM) < fpval) break;
    }
    if (!final) {
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
        return written;
    }
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::copy80(ctx, ATOMS_SLOT, "ATOMS", ATOLD_SLOT, "ATOLD");
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filclo(ctx, ATOLD_SLOT, korx::CloseKey::Keep);
    korx::set_message_fmt(ctx, "('RUN ',I3,' ATOMS NAT= ',I4, ' KPROG ', I3)",
                          {long{ctx.systa(korx::IRUN)}, long{first_nat}, long{KPROG_BLORM}});
    korx::logwr(ctx, LOG_SLOT);
    korx::filclo(ctx, LOG_SLOT, korx::CloseKey::Keep);
    korx::write_fmt(ctx, korx::terminal_slot(ctx), "(' Number of ATOM sets output: ', I3)", {long{written}});
    // With a positive best figure the first set cannot fall below the limit, so a second set, if
    // there is one, is written too. A count of 1 then means the list held a single set.
    if (written == 1) plan_phase_extension(ctx);
    return written;
}

}  // namespace blorm
