// KELMOR's input: control data, E100, the job-log entry and the BINDUA reflections
// into the packed reflection table; the character line printer.
#include "kelmor/input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kelmor/local_centre.hpp"
#include "kelmor/starting_set.hpp"
#include "kelmor/symbolic.hpp"
#include "kelmor/tangent.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/valdis.hpp"

namespace kelmor {
namespace {

// Input stage and driver of a KELMOR run. diftin fills one Kelmor state in a fixed order, because
// later steps use what earlier ones set: control data, E100 totals, job-log limits, local centre,
// BINDUA header, packing layout, then the reflections. Reflections pass from take_item into a
// temporary list and a histogram of E1; when space runs short, the histogram gives a higher
// minimum s.emin, and final_table copies what remains into the halfword table of Difta0. The EEX
// of reflections rejected by the limits goes back into the E100 totals. kelmor_body then hands the
// state to the phasing steps.
constexpr std::array<std::string_view, 8> LCONDA{"KELMOR", "NCEST", "ACCEPT", "LOCCEN",
                                                  "STLMAX", "MAXHKL", "QUOP1", "PRINT"};
// The values are positions in LCONDA, counted from 1. Position 1 is the section name KELMOR, so
// the keywords start at 2; a change of order in one list must be made in the other.
enum Keyword { K_NCEST = 2, K_ACCEPT, K_LOCCEN, K_STLMAX, K_MAXHKL, K_QUOP1, K_PRINT };
// Lattice codes as ilatt() gives them; pack_layout uses them to choose which index can be divided
// in the address.
constexpr int LATTICE_F = 6, LATTICE_B = 3, LATTICE_C = 4, LATTICE_R = 7;
constexpr int E1_BINS = 100;
// The header values of BINDUA that KELMOR takes (H(5), H(6), H(7)).
constexpr int H_E000R = 5, H_PSQ = 6, H_R2X = 7;
// Bounds of the header values, in thousandths: E000R of one light atom left to find is
// about 1 and grows as the square root of the atoms left; PSQ is a fraction; R2 of
// a model is not limited but a finite number.
constexpr int E000R_MILLI_MIN = 1, E000R_MILLI_MAX = 1'000'000;
// 1000 is a fraction of 1. The header step still stops at PSQ above 0.99, so this bound only
// catches values that are no fraction at all.
constexpr int PSQ_MILLI_MAX = 1000;
constexpr int R2X_MILLI_MAX = 1'000'000;
// Item words 2-7 (E1, E2, z, P1, P2, W1) become integers with these factors: each
// must be a finite number whose scaled value the integer it becomes can hold. E1, E2
// and W1 are kept as signed halfwords of the table (E up to 327, far above any E of a
// cell content); the phases are brought into 0-360 as integers.
constexpr int ITEM_HALFWORD_MAX = std::numeric_limits<std::int16_t>::max();
// Used for z and the two phases, which are not stored as signed halfwords at this size: a phase
// only has to fit an int until make_record reduces it modulo 360.
constexpr int ITEM_SCALED_MAX = 10'000'000;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

void both(korx::Context& ctx, std::string_view format, const std::vector<korx::fmt::Value>& v = {}) {
    korx::write_fmt(ctx, lis1(ctx), format, v);
    korx::write_fmt(ctx, lis2(ctx), format, v);
}

// What the control data set besides the words of difta0.
struct Options {
    // Set by an NCEST card; it stops bindua_header_and_cycles from choosing the number of cycles
    // itself.
    bool ncest = false;
    // Set by a LOCCEN card; local_centre then skips the search for a centre in the model.
    bool loccen = false;
    double stlmax = 1.0;
    // Zero in a component means that no limit was given for that index.
    std::array<int, 3> maxhkl{};
};

// The count must match exactly: a card with too many numbers is reported just as one with too few.
void need_numbers(korx::Context& ctx, int count, int code) {
    if (ctx.systa(korx::NNUM) != count) korx::kerner(ctx, code, "DIFTIN");
}

void control_card(korx::Context& ctx, Kelmor& s, Options& o, int item) {
    Difta0& t = s.t;
    auto num = [&](int i) { return ctx.systa.num(i); };
    switch (item) {
    case K_NCEST:
        need_numbers(ctx, 6, 211);
        t.c(cw::NCYCLES) = std::min(static_cast<int>(num(1)), MAX_CYCLES);
        // All the minimum values are taken, even those beyond NCYCLES. If the first is 0.1 or
        // less, bindua_header_and_cycles puts defaults in place of those of the cycles in use.
        for (int i = 1; i <= MAX_CYCLES; ++i) t.r(cw::ERMIN + i - 1) = num(i + 1);
        o.ncest = true;
        break;
    case K_ACCEPT:
        need_numbers(ctx, 2, 212);
        // QEET cannot be set below 0.5 by the card.
        t.r(cw::QEET) = std::max(num(1), 0.5);
        // A number of 9 or less selects the default: 9 gives 60, while 10 stays 10.
        t.c(cw::MAX_ACCEPTED) = static_cast<int>(num(2)) <= 9 ? 60 : static_cast<int>(num(2));
        break;
    case K_LOCCEN:
        need_numbers(ctx, 3, 213);
        for (int i = 0; i < 3; ++i) t.r(cw::LOCCEN + i) = num(i + 1);
        t.c(cw::SYMBOL_MODE) = 1;
        o.loccen = true;
        break;
    case K_STLMAX:
        need_numbers(ctx, 1, 214);
        o.stlmax = num(1);
        break;
    case K_MAXHKL:
        need_numbers(ctx, 3, 215);
        for (int i = 0; i < 3; ++i) o.maxhkl[std::size_t(i)] = korx::kerf2i(num(i + 1));
        break;
    // Recorded only as a switch here; diftin turns it into s.p1 after the whole section has been
    // read.
    case K_QUOP1: ctx.systa(korx::EXPAND) = 1; break;
    case K_PRINT: ctx.systa(korx::PRINT) = 1; break;
    default: break;
    }
}

void read_conda(korx::Context& ctx, Kelmor& s, Options& o) {
    int item = korx::rdcond(ctx, CONDA_SLOT, LCONDA);
    if (item != korx::ITEM_SECTION_FOUND) korx::kerror(ctx, "Error reading CONDA file", 0, "DIFTIN");
    while ((item = korx::rdcond(ctx, CONDA_SLOT, LCONDA)) >= 1) control_card(ctx, s, o, item);
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
}

// Only the first line is used: the literal E100 followed by NGN, NSP, E2ACLE and E2CLE. The unit
// is not closed here. The values are tested later, in read_log.
void read_e100(korx::Context& ctx, Difta0& t) {
    if (korx::filinq(ctx, E100_SLOT, "E100", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "No E100 file found", 0, "DIFTIN");
    }
    std::string line;
    if (ctx.units.read_line(E100_SLOT, line) != korx::IO_OK) korx::kerror(ctx, "Error reading E100 file", 0, "DIFTIN");
    korx::parse_card(ctx, line);
    if (ctx.systa(korx::NLIT) < 1 || korx::rtrim(ctx.systb.lit(1)) != "E100") {
        korx::kerror(ctx, "Error reading E100 file", 0, "DIFTIN");
    }
    t.c(cw::NGN) = static_cast<int>(ctx.systa.num(1));
    t.c(cw::NSP) = static_cast<int>(ctx.systa.num(2));
    t.r(cw::E2ACLE) = ctx.systa.num(3);
    t.r(cw::E2CLE) = ctx.systa.num(4);
}

// Takes the index limits and the number of reflections from the log entry of KELMOR, then tests
// these together with the E100 values, so read_e100 has to run first.
void read_log(korx::Context& ctx, Difta0& t) {
    const int found = korx::logrd(ctx, QZLOG_SLOT, "KELMOR");
    // The fifth literal must be MHKL, as it marks the entry whose numbers 4 to 6 are the index
    // limits and number 7 the reflection count.
    const bool ok = found > 0 && ctx.systa(korx::NLIT) >= 5 && korx::rtrim(ctx.systb.lit(5)) == "MHKL";
    if (ok) {
        for (int i = 0; i < 3; ++i) t.c(cw::MHKL + i) = korx::kerf2i(ctx.systa.num(4 + i));
        t.c(cw::NREFL) = static_cast<int>(ctx.systa.num(7));
    }
    // Closed before the test of ok, so the file is released on the error path as well.
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    if (!ok) korx::kerror(ctx, "Error reading QZLOG file", 0, "DIFTIN");
    // Only three zeros together are an error; a single zero limit is accepted here.
    if (t.mhkl(1) == 0 && t.mhkl(2) == 0 && t.mhkl(3) == 0) korx::kerror(ctx, "No MAXHKL given on QZLOG file", 0, "DIFTIN");
    if (t.c(cw::NREFL) == 0) korx::kerror(ctx, "No NREFL1 given on QZLOG file", 0, "DIFTIN");
    if (t.c(cw::NGN) == 0 && t.c(cw::NSP) == 0) korx::kerror(ctx, "No NGN or NSP given on E100 file", 0, "DIFTIN");
    // One of the two sums may be missing, for instance when a structure has reflections of one
    // kind only.
    if (t.r(cw::E2ACLE) < 0.01 && t.r(cw::E2CLE) < 0.01) {
        korx::kerror(ctx, "No E2ACLE or E2CLE given on E100 file", 0, "DIFTIN");
    }
}

// Step 7: the local centre from the card or the model.
void local_centre(korx::Context& ctx, Kelmor& s, const Options& o) {
    Difta0& t = s.t;
    t.c(cw::ORIGIN_SHIFT) = 0;
    // Expansion to P1 overrides the symmetry of the crystal data, so the structure is handled as
    // noncentrosymmetric (1) even if icent() gives 2.
    t.c(cw::CENTRIC) = s.p1 ? 1 : s.crys.a.icent();
    bool known = o.loccen;
    if (!known) {
        korx::Vec3 c{};
        // The model is searched only when no card was given, so a centre from the card takes
        // precedence.
        known = loccen(ctx, s, c);
        if (known) {
            for (int i = 0; i < 3; ++i) t.r(cw::LOCCEN + i) = c[std::size_t(i)];
        }
    }
    if (!known) return;
    t.c(cw::ORIGIN_SHIFT) = 1;
    t.c(cw::SYMBOL_MODE) = 1;
    const korx::Vec3 c{t.r(cw::LOCCEN), t.r(cw::LOCCEN + 1), t.r(cw::LOCCEN + 2)};
    // A centrosymmetric structure has no enantiomorph to fix, so both the shift and the symbols
    // are switched off again.
    if (t.c(cw::CENTRIC) == 2) {
        korx::write_fmt(ctx, lis2(ctx), "('0Input LOCCEN ignored',/)");
        t.c(cw::SYMBOL_MODE) = 0;
        t.c(cw::ORIGIN_SHIFT) = 0;
        return;
    }
    both(ctx, "(/,' ***** Enantiomorph fixation *****',/)");
    // A centre at the origin needs no shift of phases, but SYMBOL_MODE stays 1 and the symbols are
    // still used. A vector (0.0005, 0, 0) counts as zero, (0.002, 0, 0) does not.
    if (std::all_of(c.begin(), c.end(), [](double x) { return std::abs(x) < 0.001; })) {
        t.c(cw::ORIGIN_SHIFT) = 0;
        return;
    }
    both(ctx, "('0The origin is shifted over a vector (',3(F6.3,','),')')", {c[0], c[1], c[2]});
    korx::write_fmt(ctx, lis2(ctx), "('0All phases printed by KELMOR are in agreement with the',' new origin',/,' phases on the final output file are',' set back to the original origin')");
    pseudo(s, c);
}

// The header as QZMAIN writes it: NIT 7 words per item and NH 7 values, PSQ and R2X
// numbers (E000R is checked after the p**2 test).
void check_bindua_header(korx::Context& ctx, const korx::BinaryFile& f) {
    // Equal lower and upper bounds make this a test for equality.
    korx::checked_value(ctx, "BINDUA", "words per item NIT", f.nit, BINDUA_NIT, BINDUA_NIT, "DIFTIN");
    // After the header has been read, ipos holds the number of header values with a minus sign.
    korx::checked_value(ctx, "BINDUA", "header values NH", -f.ipos, BINDUA_NH, BINDUA_NH, "DIFTIN");
    korx::checked_value(ctx, "BINDUA", "PSQ x 1000 (H6)", 1000.0 * f.h(H_PSQ), 0, PSQ_MILLI_MAX, "DIFTIN");
    korx::checked_value(ctx, "BINDUA", "R2X x 1000 (H7)", 1000.0 * f.h(H_R2X), 0, R2X_MILLI_MAX, "DIFTIN");
}

// Step 8: the BINDUA header, the cycles and their minimum Er.
void bindua_header_and_cycles(korx::Context& ctx, Kelmor& s, const Options& o) {
    Difta0& t = s.t;
    std::array<float, BINDUA_NIT> none{};
    // Key 1 opens the file and reads the header, so the item array passed here is only a
    // placeholder; read_reflections uses key 0 for the items.
    korx::biniff(ctx, 1, BINDUA_SLOT, "BINDUA", none, s.bindua);
    check_bindua_header(ctx, s.bindua);
    t.r(cw::E000R) = s.bindua.h(H_E000R);
    t.r(cw::PSQ) = s.bindua.h(H_PSQ);
    const double r2x = s.bindua.h(H_R2X);
    korx::write_fmt(ctx, lis2(ctx), "(' Input atoms resulted in R2 =',F6.3)", {r2x});
    if (t.r(cw::PSQ) > 0.99) korx::kerror(ctx, "PSQ too big...", 310, "DIFTIN");
    // Below the p**2 limit some scattering power is missing: E000R must be a positive
    // number, its inverse scales every relation weight. QZMAIN writes 0 when the sums
    // over the atoms still missing are not positive (a model that holds the cell
    // contents, or more atoms of a heavy type than they have), which is no damage of
    // the file.
    if (t.r(cw::E000R) == 0.0) {
        korx::kerror(ctx, "E000R 0 in BINDUA: no atoms of the cell contents left to find", 0, "DIFTIN");
    }
    korx::checked_value(ctx, "BINDUA", "E000R x 1000 (H5)", 1000.0 * t.r(cw::E000R), E000R_MILLI_MIN,
                        E000R_MILLI_MAX, "DIFTIN");
    // Without an NCEST card: two cycles with symbols or with up to 199 reflections, otherwise
    // three. SYMBOL_MODE must be final by now, so local_centre has to come before.
    if (!o.ncest) t.c(cw::NCYCLES) = (t.c(cw::SYMBOL_MODE) == 1 || t.c(cw::NREFL) <= 199) ? 2 : 3;
    t.c(cw::LOCCEN_KEY) = t.c(cw::SYMBOL_MODE) + 1;
    // Only the first value decides. The defaults replace the values of the NCYCLES cycles in use
    // and leave the rest as they were.
    if (t.r(cw::ERMIN) <= 0.1) {
        for (int i = 1; i <= t.c(cw::NCYCLES); ++i) t.r(cw::ERMIN + i - 1) = default_ermin(i, t.c(cw::CENTRIC) == 2);
    }
    std::vector<korx::fmt::Value> v{s.emin, long{t.c(cw::NCYCLES)}};
    for (int i = 0; i < MAX_CYCLES; ++i) v.emplace_back(t.r(cw::ERMIN + i));
    korx::write_fmt(ctx, lis2(ctx), "(/,' Start    E1min = ',F4.2,'       Tangent formula:',/,29X,'minimum Er for',I2,' cycles :   ',5F5.2)", v);
    if (t.c(cw::SYMBOL_MODE) == 1) {
        // Lowered after the line above was printed, so the listing shows the unreduced value for
        // cycle 1. With the noncentrosymmetric default, 1.3 is printed and 1.2 is used, also for
        // cycle zero.
        t.r(cw::ERMIN) -= 0.1;
        t.r(cw::E1MIN_ZERO) = t.r(cw::ERMIN);
        korx::write_fmt(ctx, lis2(ctx), "(26X,'Min E1 for cycle zero (with symbols): ',F4.2)", {t.r(cw::E1MIN_ZERO)});
    }
    korx::write_fmt(ctx, lis2(ctx), "(' MAXHKL:', 3I4)", {long{t.mhkl(1)}, long{t.mhkl(2)}, long{t.mhkl(3)}});
}

// Smallest multiple of m not below x, for x of zero or more: round_up(7, 3) = 9 / 3 * 3 = 9.
int round_up(int x, int m) { return (x + m - 1) / m * m; }

// Computes the address factors and the highest address, that of the reflection with all indices at
// their limits. The limits are first rounded up so that the divisions are exact. Limits 10, 7, 5
// with kdiv 1 and ldiv 2: lmax becomes 6, nl = 7, nkl = 15 * 7 = 105, size = 1050 + 49 + 3 = 1102.
void layout_size(PackLayout& p) {
    int& kmax = p.mhkl[1];
    int& lmax = p.mhkl[2];
    lmax = round_up(lmax, p.ldiv);
    p.nl = 2 * lmax / p.ldiv + 1;
    if (p.kdiv == 2) kmax = round_up(kmax, 2);
    p.nkl = (2 * kmax / p.kdiv + 1) * p.nl;
    p.size = p.nkl * p.mhkl[0] + (p.nl * kmax) / p.kdiv + lmax / p.ldiv;
}

// Stores the layout, including the rounded or reduced index limits, which take_item then compares
// with; it must therefore run before the reflections are read.
void write_layout(korx::Context& ctx, Difta0& t, const PackLayout& p) {
    set_layout(t, p);
    korx::write_fmt(ctx, lis2(ctx), "(' Packed indices are',I14,'*H + ',I4,'*K/',I1,' + L/',I1,/,' Dimension of address table is',I22)",
                    {long{p.nkl}, long{p.nl}, long{p.kdiv}, long{p.ldiv}, long{p.size}});
}

// ---------------------------------------------------------------------------
// Reading BINDUA into the temporary area.
// ---------------------------------------------------------------------------

struct TempRecord {
    // All values are scaled integers, so E1 and EEX come back with two decimals only: an E1 of
    // 1.234 is kept as 123 and read as 1.23.
    std::array<int, READ_RECORD> f{};   // h, k, l, 100 E1, +-100 E2, P1, 1000 W1, IT, 100 EEX
    double e1() const { return f[3] / 100.0; }
    double eex() const { return f[8] / 100.0; }
    bool general() const { return f[7] == 1; }
};

struct Reader {
    std::vector<TempRecord> temp;
    // Counts the E1 values of the records in temp. It has to be rebuilt whenever records are
    // removed or the range changes, since the new minimum is derived from it.
    korx::ValueHistogram hist{E1_BINS};
    double emax = EMIN_START + EMAX_SPAN;
    double emin_start = EMIN_START;
    // Number of reflections aimed at in the final table, which may hold five more.
    int maxre = 0;
    int temp_capacity = 0;   // records of 9 halfwords that fit from halfword 501
};

// A rejected reflection still belongs to the totals read from E100, so its EEX is added to the sum
// of its kind: E2ACLE for general, E2CLE for the others.
void drop(Difta0& t, double eex, bool general) { t.r(general ? cw::E2ACLE : cw::E2CLE) += eex; }

void restart_histogram(Kelmor& s, Reader& rd) {
    // valdis takes this argument by reference, so a copy is passed to keep s.emin out of its
    // reach.
    double lo = s.emin;
    korx::valdis(-1, lo, rd.emax, rd.hist);
}

// Step 12: the area is full; EMIN rises and the area keeps the records above it.
void raise_emin(korx::Context& ctx, Kelmor& s, Reader& rd) {
    double v = 0.0;
    // A positive key asks the histogram for the E1 limit that leaves about maxre reflections; the
    // answer comes back in v.
    korx::valdis(rd.maxre, v, 0.0, rd.hist);
    s.emin = v;
    korx::write_fmt(ctx, lis2(ctx), "(' Too many refl.; new E1min =',F5.2)", {s.emin});
    // A limit above the histogram range means that too many E1 values lie beyond it, which points
    // to wrong scaling. The distribution is printed, the limit goes back to the top of the range
    // and the run continues.
    if (s.emin > rd.emax) {
        std::vector<korx::fmt::Value> v4{rd.emax - 1.0, rd.emax - 0.99, rd.emax - 0.98, rd.emax - 0.97};
        for (int c : rd.hist.ih) v4.emplace_back(long{c});
        both(ctx, "(' Expected scaling error: distribution of E1 values:',/,3X,4F5.2,'  ....',/,(5X,12I5))", v4);
        s.emin = rd.emax;
        korx::write_fmt(ctx, lis2(ctx), "(' Reset: ........ new E1min =',F5.2)", {s.emin});
        if (s.emin > rd.emin_start + 1.0) both(ctx, "(' Too many tryals: scaling error!: see what happens.')");
    }
    // The range moves up with the minimum, so the old counts no longer fit and the kept records
    // are counted again below.
    rd.emax = s.emin + EMAX_SPAN;
    restart_histogram(s, rd);
    std::vector<TempRecord> kept;
    for (const TempRecord& r : rd.temp) {
        // Records exactly at the new minimum are kept.
        if (r.e1() >= s.emin) {
            kept.push_back(r);
            double e1 = r.e1();
            korx::valdis(0, e1, 0.0, rd.hist);
        } else {
            drop(s.t, r.eex(), r.general());
        }
    }
    rd.temp = std::move(kept);
}

TempRecord make_record(const korx::Hkl& h, const std::array<float, BINDUA_NIT>& item, int it, double eex,
                       double p1, double p2) {
    TempRecord r;
    for (int i = 0; i < 3; ++i) r.f[std::size_t(i)] = static_cast<int>(std::lround(h[std::size_t(i)]));
    r.f[3] = korx::kerf2i(100.0 * item[1]);
    const int e2 = korx::kerf2i(100.0 * item[2]);
    // A minus sign on E2 marks two phases that agree within less than 5 degrees; otherwise E2
    // keeps its own sign.
    r.f[4] = phdif(korx::kerf2i(p1), korx::kerf2i(p2)).dabs < 5 ? -std::abs(e2) : e2;
    // The remainder of a negative number is negative in C++, hence the added 360: -30 becomes 330,
    // and 725 becomes 5.
    r.f[5] = ((korx::kerf2i(p1) % 360) + 360) % 360;
    r.f[6] = korx::kerf2i(1000.0 * item[6]);
    r.f[7] = it;
    r.f[8] = korx::kerf2i(100.0 * eex);
    return r;
}

// Step 11: one BINDUA item.
void take_item(Kelmor& s, Reader& rd, const std::array<float, BINDUA_NIT>& item, const Options& o) {
    Difta0& t = s.t;
    const korx::Hkl h = korx::hklc1u(korx::Hcode(item[0]));
    const double stl = korx::hklstl(s.crys, h).stl;
    // In P1 no reflection has a restricted phase, so each one is of the general type 1.
    const int it = s.p1 ? 1 : korx::iphfix(s.crys, h);
    // Computed before the limits are applied, because a rejected reflection also needs it for the
    // totals.
    const double eex = korx::e2exp(it - 1, item[1], item[2]);
    // s.emin may have been raised since the start of the file, so later reflections meet a
    // stricter limit than earlier ones did.
    bool keep = item[1] >= s.emin && stl <= o.stlmax;
    for (int i = 0; i < 3; ++i) keep = keep && std::abs(h[std::size_t(i)]) <= t.mhkl(i + 1);
    if (!keep) {
        drop(t, eex, it == 1);
        return;
    }
    double p1 = item[4], p2 = item[5], unused = 0.0;
    // The phases move to the new origin before they are rounded to integers in the record.
    if (t.c(cw::ORIGIN_SHIFT) == 1) {
        orshif(h, {t.r(cw::LOCCEN), t.r(cw::LOCCEN + 1), t.r(cw::LOCCEN + 2)}, p1, p2, unused, 1);
    }
    rd.temp.push_back(make_record(h, item, it, eex, p1, p2));
    double e1 = item[1];
    // Each stored record is also counted, otherwise hist.n and the limits derived from it would
    // not match temp.
    korx::valdis(0, e1, 0.0, rd.hist);
}

// Words 2-7 of an item, each finite and within what its integer form can hold.
void check_item_values(korx::Context& ctx, const std::array<float, BINDUA_NIT>& item) {
    struct Word {
        std::string_view field;
        double scale;
        int limit;
    };
    // Entry i describes item word i + 1, as word 0 is the packed index code, tested separately by
    // check_hcode. The limits hold for both signs.
    constexpr std::array<Word, BINDUA_NIT - 1> words{{{"E1 x 100 of an item", 100.0, ITEM_HALFWORD_MAX},
                                                      {"E2 x 100 of an item", 100.0, ITEM_HALFWORD_MAX},
                                                      {"z of an item", 1.0, ITEM_SCALED_MAX},
                                                      {"phase P1 of an item", 1.0, ITEM_SCALED_MAX},
                                                      {"phase P2 of an item", 1.0, ITEM_SCALED_MAX},
                                                      {"W1 x 1000 of an item", 1000.0, ITEM_HALFWORD_MAX}}};
    for (std::size_t i = 0; i < words.size(); ++i) {
        korx::checked_value(ctx, "BINDUA", words[i].field, words[i].scale * item[i + 1], -words[i].limit,
                            words[i].limit, "DIFTIN");
    }
}

void read_reflections(korx::Context& ctx, Kelmor& s, Reader& rd, const Options& o) {
    std::array<float, BINDUA_NIT> item{};
    for (;;) {
        korx::biniff(ctx, 0, BINDUA_SLOT, "BINDUA", item, s.bindua);
        // A negative ipos marks the end of the file; item then holds no reflection and must not be
        // used.
        if (s.bindua.ipos < 0) break;
        // Both tests come before take_item, which unpacks the code and converts the words to
        // integers.
        korx::check_hcode(ctx, "BINDUA", item[0], "DIFTIN");
        check_item_values(ctx, item);
        ++s.bindua_items;
        ++ctx.systa(58);
        // Space is made before the item is taken, since take_item appends without a test; the new
        // item is then judged by the raised minimum.
        if (static_cast<int>(rd.temp.size()) >= rd.temp_capacity) raise_emin(ctx, s, rd);
        take_item(s, rd, item, o);
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections input from file BINDUA:',I6)", {long{s.bindua_items}});
}

// Steps 13 and 14: the final table after the address table.
void final_table(korx::Context& ctx, Kelmor& s, Reader& rd) {
    Difta0& t = s.t;
    // More records than the table may hold: the minimum rises once more, and the loop below sorts
    // out the records under it.
    if (rd.hist.n >= rd.maxre + 5) {
        double v = 0.0;
        korx::valdis(rd.maxre, v, 0.0, rd.hist);
        s.emin = v;
        korx::write_fmt(ctx, lis2(ctx), "(' Too many refl.; new E1min =',F5.2)", {s.emin});
        // Position the temporary records would reach in the halfword area, although they are held
        // in a vector here.
        const int temp_end = TEMP_BASE + static_cast<int>(rd.temp.size()) * READ_RECORD;
        const int room = (HALFWORDS - t.first_offset()) / INPUT_RECORD - 5;
        // At most MAXREF records in all (MAXRE + 5), and never fewer than the first
        // dimension allowed: the records are copied through a buffer, so the end of the
        // temporary area does not limit the final table.
        rd.maxre = std::max(rd.maxre, std::min({(HALFWORDS - temp_end) / INPUT_RECORD - 5, MAXREF - 5, room}));
    }
    int count = 0;
    int offset = t.first_offset();
    for (const TempRecord& r : rd.temp) {
        // Takes effect after the minimum was raised above; the rejected EEX goes to the E100
        // totals, as in raise_emin.
        if (r.e1() < s.emin) {
            drop(t, r.eex(), r.general());
            continue;
        }
        // Records tied at the minimum can exceed the aim, so the count is what holds the table
        // within maxre + 5 records.
        if (count >= rd.maxre + 5) continue;
        // Halfwords are counted from 1 and f from 0, so h goes to offset + 1. Only the first
        // INPUT_RECORD values of a record are copied.
        for (int i = 1; i <= INPUT_RECORD; ++i) t.set(offset + i, r.f[std::size_t(i - 1)]);
        t.r(r.general() ? cw::E2_GENERAL : cw::E2_SPECIAL) += r.eex();
        t.r(r.general() ? cw::E1SQ_GENERAL : cw::E1SQ_SPECIAL) += r.e1() * r.e1();
        offset += INPUT_RECORD;
        ++count;
    }
    t.c(cw::RECORD_LENGTH) = INPUT_RECORD;
    // Offset of the last record itself, not the end of the table. With no records it lies one
    // record before the first offset.
    t.c(cw::LAST_RECORD) = offset - INPUT_RECORD;
}

}  // namespace

// The single place where a layout enters the control words. KMAX_DIV and LMAX_DIV are exact
// quotients because layout_size has rounded the limits to multiples of the divisors.
void set_layout(Difta0& t, const PackLayout& p) {
    for (int i = 0; i < 3; ++i) t.c(cw::MHKL + i) = p.mhkl[std::size_t(i)];
    t.c(cw::TABLE_SIZE) = p.size;
    t.c(cw::PACK_H) = p.nkl;
    t.c(cw::PACK_K) = p.nl;
    t.c(cw::KMAX_DIV) = p.mhkl[1] / p.kdiv;
    t.c(cw::LMAX_DIV) = p.mhkl[2] / p.ldiv;
    t.c(cw::PACK_LATTICE) = p.lattice;
    t.c(cw::START_SET) = p.attempts;
}

double default_ermin(int cycle, bool centrosymmetric) {
    // The integer division lowers the limit at every second cycle: cycles 1 to 5 give 1.3, 1.2,
    // 1.2, 1.1, 1.1, and 0.2 more for a centrosymmetric structure.
    return (centrosymmetric ? 1.5 : 1.3) - 0.1 * (cycle / 2);
}

// Tries layouts until the address table fits into MCTMAX. A table at most a quarter too large is
// first packed more tightly with the help of the lattice absences; otherwise, or if that is not
// enough, the index limits are reduced step by step.
PackLayout pack_layout(const std::array<int, 3>& m0, int ilatt) {
    PackLayout p;
    p.mhkl = m0;
    double fr = 1.0;
    for (;;) {
        layout_size(p);
        if (p.size <= MCTMAX) return p;
        const bool first = p.attempts == 1;
        // Possible only on the first attempt: a reduction also raises attempts, so the lattice is
        // not tried after it. Code 1 is excluded because a primitive lattice has no absences to
        // use.
        if (first && p.size <= 5 * MCTMAX / 4 && ilatt != 1) {
            p.attempts = 2;
            // With F centring all indices have the same parity, so h + l is even as for B and the
            // same division of l serves.
            p.lattice = ilatt == LATTICE_F ? LATTICE_B : ilatt;
            // For C, h + k is even, so h fixes the parity of k and k can be halved. For R, h and k
            // fix the remainder of l modulo 3; for the other centrings they fix its parity.
            if (p.lattice == LATTICE_C) p.kdiv = 2;
            else if (p.lattice == LATTICE_R) p.ldiv = 3;
            else p.ldiv = 2;
            continue;
        }
        // Extra 2 per cent from the fourth attempt on, so that a tiny excess cannot leave the
        // truncated limits unchanged for ever.
        if (p.attempts == 4) fr *= 1.02;
        p.attempts = std::min(p.attempts + 1, 4);
        // The size grows roughly with the cube of the limits, so a third of the relative excess is
        // taken: a table 1.3 times too large gives a factor 1.1.
        fr *= (static_cast<double>(p.size) / MCTMAX - 1.0) / 3.0 + 1.0;
        // Computed from the original limits with the accumulated factor, so rounding does not add
        // up. A limit 20 with fr 1.1 gives 18.18 + 1, cut to 19; a positive limit is not raised by
        // this.
        for (int i = 0; i < 3; ++i) p.mhkl[std::size_t(i)] = static_cast<int>(m0[std::size_t(i)] / fr + 1.0);
        ++p.reductions;
    }
}

// Line printer with three keys: a positive ipr is the unit and opens a list, 0 adds an item, a
// negative one writes the last line. The calls must come in this order, as the format and lengths
// are kept in s.lpx in between.
void linprx(korx::Context& ctx, Kelmor& s, int ipr, std::string_view item, int len, int n) {
    LinprxState& l = s.lpx;
    if (ipr > 0) {
        if (n > LINPRX_MAX_ITEMS || len > LINPRX_MAX_LENGTH) korx::kerner(ctx, 4, "LINPRX");
        l.unit = ipr;
        // The format arrives in the shared message buffer, so it is copied and the buffer blanked
        // for later messages.
        l.format = std::string(korx::rtrim(ctx.systb.get(korx::MESSAGE)));
        ctx.systb.blank(korx::MESSAGE);
        l.length = len;
        l.per_line = n;
        l.items.clear();
        return;
    }
    auto flush = [&] {
        if (l.items.empty()) return;
        std::vector<korx::fmt::Value> v(l.items.begin(), l.items.end());
        korx::write_fmt(ctx, l.unit, l.format, v);
        l.items.clear();
    };
    if (ipr == 0) {
        // A full line is written only when the next item arrives: seven items at three per line
        // give two lines here and the last one at the closing call.
        if (static_cast<int>(l.items.size()) >= l.per_line) flush();
        l.items.push_back(korx::padded(item.substr(0, std::min<std::size_t>(item.size(), LINPRX_MAX_LENGTH)), std::size_t(l.length)));
    } else {
        flush();
    }
}

void diftin(korx::Context& ctx, Kelmor& s) {
    Difta0& t = s.t;
    s.emin = EMIN_START;
    t.clear_halfwords();
    korx::write_fmt(ctx, lis2(ctx), "(/,' Available storage: ',I6)", {long{HALFWORDS}});
    // These defaults must stand before read_conda, so that an ACCEPT card can replace them.
    t.r(cw::QEET) = 0.8;
    t.c(cw::MAX_ACCEPTED) = 60;
    korx::rdcrys(ctx, CRYSDA_SLOT, s.crys);
    ctx.systa(63) = s.crys.a.icent();
    Options o;
    read_conda(ctx, s, o);
    // Needed by local_centre and take_item, and known only after the control data.
    s.p1 = ctx.systa(korx::EXPAND) == 1;
    read_e100(ctx, t);
    read_log(ctx, t);
    for (int i = 0; i < 3; ++i) {
        // A card can lower the limits of the job log but not raise them.
        if (o.maxhkl[std::size_t(i)] > 0) t.c(cw::MHKL + i) = std::min(t.mhkl(i + 1), o.maxhkl[std::size_t(i)]);
    }
    local_centre(ctx, s, o);
    bindua_header_and_cycles(ctx, s, o);
    const std::array<int, 3> m0{t.mhkl(1), t.mhkl(2), t.mhkl(3)};
    const PackLayout p = pack_layout(m0, s.crys.a.ilatt());
    if (p.reductions > 0) {
        korx::write_fmt(ctx, lis2(ctx), "('0Storage too small; new MAXHKL: ',3I3)",
                        {long{p.mhkl[0]}, long{p.mhkl[1]}, long{p.mhkl[2]}});
    }
    write_layout(ctx, t, p);
    Reader rd;
    // Room is reckoned at 10 halfwords per reflection behind the address table, and five places
    // are kept in reserve.
    rd.maxre = std::min((HALFWORDS - p.size) / 10, MAXREF - 5);
    rd.temp_capacity = (HALFWORDS - 2 * READ_RECORD - TEMP_BASE) / READ_RECORD;
    korx::write_fmt(ctx, lis2(ctx), "(' Dimension of reflection table is',I19)", {long{rd.maxre}});
    // The first range starts at EMIN_START; the histogram must exist before the first item is
    // counted.
    restart_histogram(s, rd);
    read_reflections(ctx, s, rd, o);
    final_table(ctx, s, rd);
}

void kelmor_body(korx::Context& ctx) {
    // One state lives for the whole run and is passed from step to step, so the calls below depend
    // on their order.
    Kelmor s;
    korx::write_fmt(ctx, lis2(ctx), "(' Last KELMOR update:  7 Apr. 1999')");
    korx::write_fmt(ctx, lis1(ctx), "(' The program  KELMOR  performs the',            ' QUORAN phase expansion and refinement'/                       ' procedure by application of direct metods to difference',     ' structure factors')");
    diftin(ctx, s);
    s.t.c(cw::SPECIAL) = 0;
    qzop(ctx, s);
    symbolic_addition(ctx, s);
    qztan(ctx, s);
    korx::keprox(ctx);
}

}  // namespace kelmor
