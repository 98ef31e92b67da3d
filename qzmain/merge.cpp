// The merge of the reflection data into BINFO and its job-log entries.
#include "qzmain/merge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

using korx::fmt::Value;
namespace fa = korx::fcalca;

namespace {

// Log slot shared by merge_logged, which reads it, and logmer, which writes it; merge_body closes
// it at the end and keeps the file.
constexpr int LOG_SLOT = 1;
constexpr double NO_INDEX_LIMIT = 9999.0;
constexpr double NO_STL_LIMIT = 9999.9;
constexpr double STLMAX_MARGIN = 0.00001;
// Keeps every F above zero, so the merged F is positive and write_window can divide by it.
constexpr double F_FLOOR = 0.01;
constexpr double SIGMA_FLOOR = 0.01;
// R-merge is printed only above this number, so 11 pairs are the fewest that give a line.
constexpr int MIN_PAIRS_FOR_RMERGE = 10;

// A copy of the limits, taken before the input pass starts. STLMAX in fc grows during that pass,
// so reading the limit there again would refuse reflections beyond the largest one met so far.
struct Limits {
    std::array<double, 3> hcon{};
    double stlcon = 0.0;
};

Limits input_limits(const korx::Fcalca& fc) {
    Limits lim;
    for (int i = 0; i < 3; ++i) {
        const double m = fc.real(fa::MAXHKL + i);
        // An entry of 0.1 or less counts as not given and leaves that index unlimited.
        lim.hcon[i] = m > 0.1 ? m : NO_INDEX_LIMIT;
    }
    const double stl = fc.real(fa::STLMAX);
    lim.stlcon = stl > 0.0001 ? stl : NO_STL_LIMIT;
    return lim;
}

// Absent, outside the limits, or with an index beyond 99: not accepted. The origin
// 0 0 0 is no reflection (every code in BINFO is positive).
bool accepted(const korx::Crystal& crys, korx::HklSymmetry& sym, const Limits& lim, const korx::Hkl& h,
              korx::Stl& st, MergeCounts& counts) {
    if (h[0] == 0.0 && h[1] == 0.0 && h[2] == 0.0) return false;
    if (korx::hklaxt(crys, h) == -1 || sym.hklext(crys, h) == -1) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(h[i]) > lim.hcon[i]) return false;
    }
    st = korx::hklstl(crys, h);
    if (st.stl > lim.stlcon) return false;
    // Counted before the test on 99, so mref99 minus nref is exactly the number refused for a too
    // large index; report_input prints that difference. A new test placed below this line would be
    // counted in that warning.
    ++counts.mref99;
    return std::none_of(h.begin(), h.end(), [](double x) { return std::abs(x) > korx::HKL_LIMIT; });
}

// The code range bounds the windows of merge_windows and the index ranges define its box, so each
// accepted reflection must pass here before BINS is merged.
void keep_extremes(MergeCounts& counts, double code) {
    counts.code_min = std::min(counts.code_min, code);
    counts.code_max = std::max(counts.code_max, code);
    const korx::Hkl hc = korx::hklc1u(korx::Hcode(code));
    for (int i = 0; i < 3; ++i) {
        counts.hmax[i] = std::max(counts.hmax[i], hc[i]);
        counts.hmin[i] = std::min(counts.hmin[i], hc[i]);
    }
    // In the hexagonal systems h + k is the size of the third index of the basal plane and can
    // exceed both h and k: 3 2 l gives 5. merged_hklmax uses it there.
    counts.hkmax = std::max(counts.hkmax, std::abs(hc[0] + hc[1]));
}

// Step 2: every reflection of the input, accepted ones into BINS as F**2.
void input_pass(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
                korx::HklSymmetry& sym, MergeState& state, MergeCounts& counts, korx::BinaryFile& bins) {
    const Limits lim = input_limits(fc);
    InputReflection refl;
    while (meread(ctx, state.reader, refl) == MEREAD_DELIVERED) {
        ++counts.mref;
        korx::Stl st;
        if (!accepted(crys, sym, lim, refl.h, st, counts)) continue;
        // Raises STLMAX to the largest value accepted; a larger value already in fc stays.
        fc.real(fa::STLMAX) = std::max(fc.real(fa::STLMAX), st.stl);
        ++counts.nref;
        const double code = sym.hklexs(crys, 1, refl.h).value();
        const double f = std::max(refl.f, F_FLOOR);
        // Sigma is at least 1 % of F and never below the floor, and for JC_WEAK at least a sixth
        // of F. With F = 50 and sigma = 0.2 it becomes 0.5, or 8.33 when weak.
        double sig = std::max({refl.sig, f / 100.0, SIGMA_FLOOR});
        if (refl.jc == JC_WEAK) sig = std::max(sig, f / 6.0);
        fc.real(fa::BINFO_ITEM) = code;
        fc.real(fa::BINFO_ITEM + 1) = f;
        fc.real(fa::BINFO_ITEM + 2) = sig;
        fc.real(fa::STL) = st.stl;
        fc.real(fa::STL2) = st.stl2;
        // Called with a count of 0 for each accepted reflection; merge_body makes the closing call
        // with the merged count.
        wrpeak(ctx, crys, fc, tables, sym, state.peaks, 0, 0.0, {});
        keep_extremes(counts, code);
        // The merge averages intensities, so F and its sigma are turned into F**2 and 2 F sigma: F
        // = 50 with sigma 0.5 is stored as 2500 and 50.
        const std::array<float, BINFO_NIT> item{static_cast<float>(code), static_cast<float>(f * f),
                                                static_cast<float>(2.0 * f * sig)};
        korx::binoff(ctx, 0, BINS_SLOT, "BINS", item, BINFO_NIT, bins);
    }
}

// Step 3: scattering tables up to STLMAX for a one-atom model.
void prepare_tables(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, korx::ScatteringTables& tables) {
    // The small margin puts the outermost reflection strictly inside the tables. The report, the
    // BINFO header and the Wilson ranges all use this widened value.
    fc.real(fa::STLMAX) += STLMAX_MARGIN;
    std::vector<korx::Atom> atoms(1);
    atoms[0].iz = 1;
    std::vector<int> itype(1, 0);
    korx::fcalci(ctx, 1, crys, fc, tables, atoms, itype);
}

void report_input(korx::Context& ctx, const korx::Fcalca& fc, const MergeCounts& counts,
                  const std::array<double, 3>& hklmax) {
    write_both(ctx, "(' Number of input reflections:    ',I17)", {long{counts.mref}});
    if (counts.mref > counts.nref) write_both(ctx, "(' Number of relections accepted:  ',I17)", {long{counts.nref}});
    const long beyond = counts.mref99 - counts.nref;
    if (beyond > 0) {
        constexpr std::string_view warning =
            "(' Number of relections with hkl exceeding 99:  ',I7,/,' WARNING: these reflections are not used in "
            "QUORAN !',/)";
        korx::write_fmt(ctx, korx::terminal_slot(ctx), warning, {beyond});
        korx::write_fmt(ctx, korx::lis1_slot(ctx), warning, {beyond});
    }
    // The order must follow the format: nine integers for maximum, minimum and symmetry maximum,
    // then the one real value.
    std::vector<Value> items;
    for (const auto* v : {&counts.hmax, &counts.hmin, &hklmax}) {
        for (double x : *v) items.emplace_back(long{korx::kerf2i(x)});
    }
    items.emplace_back(fc.real(fa::STLMAX));
    write_both(ctx,
               "(10X,' Maximum indices output: ',3I5,/,10X,' Minimum indices output: ',3I5,/,10X,' HKLmax  incl. "
               "symmetry: ',3I5,/,10X,' Maximum sin(TH/LAMBDA): ',F15.5)",
               items);
}

void create_binfo(korx::Context& ctx, const korx::Fcalca& fc, const MergeCounts& counts,
                  const std::array<double, 3>& hklmax, korx::BinaryFile& binfo) {
    // IRUN is raised to at least 1, and stays so in the context, so that FRIEDE is always negative
    // here: an IRUN of 0 gives -1.
    if (ctx.systa(korx::IRUN) < 1) ctx.systa(korx::IRUN) = 1;
    binfo.h(binfo::FRIEDE) = static_cast<float>(-ctx.systa(korx::IRUN));
    binfo.h(binfo::STLMAX) = static_cast<float>(fc.real(fa::STLMAX));
    for (int i = 0; i < 3; ++i) {
        binfo.h(binfo::HKLMAX + i) = static_cast<float>(hklmax[i]);
        binfo.h(binfo::HMAX + i) = static_cast<float>(counts.hmax[i]);
        binfo.h(binfo::HMIN + i) = static_cast<float>(counts.hmin[i]);
    }
    // The header goes out before the first item, so the extremes and STLMAX must be final by now.
    korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, binfo);
}

// ---------------------------------------------------------------------------
// The windows of the merge
// ---------------------------------------------------------------------------
struct Box {
    // Turns codes into consecutive table positions and back. Windows are cut by code but filled by
    // position, so both must run in the same order; a position outside the window makes table.at
    // throw.
    korx::HklBox box;
    long position(double code) const {
        return std::lround(box.code(korx::hklc1u(korx::Hcode(code)))) + box.iddhkl();
    }
    double code_at(long position) const {
        return korx::hklc1(box.indices(static_cast<double>(position - box.iddhkl()))).value();
    }
};

// Reads BINS once to its end and sums the reflections of one window. BINS must stand at its first
// item on entry.
void collect_window(korx::Context& ctx, const Box& box, long start, double lower, double upper, MergeState& state,
                    MergeCounts& counts, korx::BinaryFile& bins) {
    std::fill(state.table.begin(), state.table.end(), MergeEntry{});
    std::array<float, BINFO_NIT> item{};
    for (;;) {
        korx::biniff(ctx, 0, BINS_SLOT, "BINS", item, bins);
        if (bins.ipos < 0) break;
        const double code = item[0];
        if (code < lower || code > upper) continue;
        MergeEntry& e = state.table.at(box.position(code) - start);
        const double f2 = item[1];
        e.count += 1;
        // Only the first two observations of a reflection enter R-merge. At this point sum_f2
        // still holds the first alone, so the new value must be added afterwards. For 100 and 110
        // the terms are 10 and 210; a third observation adds nothing.
        if (e.count == 2) {
            counts.rmerge_num += std::abs(e.sum_f2 - f2);
            counts.rmerge_den += e.sum_f2 + f2;
            ++counts.pairs;
        }
        e.code = code;
        e.sum_f2 += f2;
        e.sum_sig2 += item[2];
    }
}

void write_window(const korx::Crystal& crys, korx::Context& ctx, korx::Fcalca& fc, const korx::ScatteringTables& tables,
                  korx::HklSymmetry& sym, Wils& wils, MergeState& state, korx::BinaryFile& binfo) {
    for (const MergeEntry& e : state.table) {
        if (e.count < 1) continue;
        const double n = e.count;
        const double mean = e.sum_f2 / n;
        // The mean sigma divided by the square root of n. Four observations with sigma 50 give 200
        // / 8 = 25.
        const double sig_mean = e.sum_sig2 / std::pow(n, 1.5);
        const double f = std::sqrt(mean);
        // Back from F**2 to F: a mean of 2500 with sigma 25 becomes F = 50 with sigma 0.25.
        const double sig = sig_mean / (2.0 * f);
        const std::array<float, BINFO_NIT> item{static_cast<float>(e.code), static_cast<float>(f),
                                                static_cast<float>(sig)};
        korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", item, BINFO_NIT, binfo);
        ++state.iref;
        const korx::Hkl h = korx::hklc1u(korx::Hcode(e.code));
        const korx::Stl st = korx::hklstl(crys, h);
        // wilsim works from fc, so the merged reflection is placed there first; its sums in wils
        // feed the Wilson table and wilpar.
        for (int i = 0; i < 3; ++i) fc.real(fa::HE + i) = h[i];
        fc.real(fa::BINFO_ITEM) = e.code;
        fc.real(fa::BINFO_ITEM + 1) = f;
        fc.real(fa::BINFO_ITEM + 2) = sig;
        fc.real(fa::STL) = st.stl;
        fc.real(fa::STL2) = st.stl2;
        wilsim(crys, fc, tables, sym, wils);
    }
}

// The table holds MERGE_WINDOW positions, so BINS is read once for each window. Windows follow one
// another upwards without overlap, and each is written before the next clears the table.
void merge_windows(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
                   korx::HklSymmetry& sym, Wils& wils, MergeState& state, MergeCounts& counts, korx::BinaryFile& bins,
                   korx::BinaryFile& binfo) {
    std::array<float, BINFO_NIT> item{};
    korx::biniff(ctx, 4, BINS_SLOT, "BINS", item, bins);
    // Without accepted reflections there are no extremes to build a box from; report_merge then
    // raises the error.
    if (counts.nref == 0) return;
    const Box box{korx::HklBox(counts.hmin, counts.hmax)};
    // The first window starts at the lowest code found and not at the corner of the box, which
    // saves passes over empty positions.
    long start = box.position(counts.code_min);
    double lower = counts.code_min;
    for (;;) {
        const double upper = box.code_at(start + MERGE_WINDOW - 1);
        collect_window(ctx, box, start, lower, upper, state, counts, bins);
        write_window(crys, ctx, fc, tables, sym, wils, state, binfo);
        // The window that reaches the highest code is the last.
        if (upper >= counts.code_max) break;
        start += MERGE_WINDOW;
        lower = box.code_at(start);
        // Back to the first item of BINS, since the pass before ran to its end.
        korx::biniff(ctx, 4, BINS_SLOT, "BINS", item, bins);
    }
}

// Step 8: the Wilson table of the accumulation. Ranges 1-8 are tenths of STLMAX**2,
// range 9 covers the last fifth.
void write_wilson_table(korx::Context& ctx, const korx::Fcalca& fc, const Wils& wils) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(/,' Least squares Wilson plot',/,' Range  Sin(Th/Lambda)**2   Number  <|Fobs|**2/F2>')");
    const double stlm2 = fc.real(fa::STLMAX) * fc.real(fa::STLMAX);
    long total = 0;
    for (int i = 1; i <= wils::RANGES; ++i) {
        const long n = wils(wils::NOBS + i - 1);
        const double mean = n > 0 ? wils.real(wils::SUMFO + i - 1) / static_cast<double>(n) : 0.0;
        // With STLMAX = 0.6 the square is 0.36: range 1 ends at 0.036, and range 9 runs from 0.288
        // to 0.36.
        const double upper = i < wils::RANGES ? i * stlm2 / 10.0 : stlm2;
        korx::write_fmt(ctx, lis2, "(I5,F10.4,' - ',F6.4,I10,F14.6)",
                        {long{i}, (i - 1) * stlm2 / 10.0, upper, n, mean});
        total += n;
    }
    korx::write_fmt(ctx, lis2, "(' Total number of reflections:',I5)", {total});
}

void report_merge(korx::Context& ctx, const MergeState& state, const MergeCounts& counts) {
    korx::set_message_fmt(ctx, "(' Number of reflections (merged) output: ',I7)", {long{state.iref}});
    if (state.iref < 1) {
        // BINFO holds only its header here and is removed before the error is raised; the handler
        // in dodevo deletes BINS alone.
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Delete);
        korx::kerror(ctx, "Number of refl. = 0", 0, "DODEVO");
    }
    korx::shout(ctx);
    if (counts.pairs > MIN_PAIRS_FOR_RMERGE) {
        const double r = counts.rmerge_num / counts.rmerge_den;
        write_both(ctx, "(' R-merge (on F**2) for',I5,' reflections is R=',F6.2)", {long{counts.pairs}, r});
    }
}

void merge_body(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, korx::ScatteringTables& tables,
                korx::HklSymmetry& sym, Wils& wils, MergeState& state) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' First DODEVO use as subroutine: 1997')");
    korx::BinaryFile bins;
    korx::binoff(ctx, 4, BINS_SLOT, "BINS", {}, BINFO_NIT, bins);
    MergeCounts counts;
    input_pass(ctx, crys, fc, tables, sym, state, counts, bins);
    // Writing of BINS is ended before merge_windows reads it.
    korx::binoff(ctx, -1, BINS_SLOT, "BINS", {}, BINFO_NIT, bins);
    prepare_tables(ctx, crys, fc, tables);
    const std::array<double, 3> hklmax = merged_hklmax(counts, crys.a(korx::crysa::ISYST));
    // Replaces the index limits of the input in the same fields, which is possible only because
    // the input pass is over.
    for (int i = 0; i < 3; ++i) fc.real(fa::MAXHKL + i) = hklmax[i];
    report_input(ctx, fc, counts, hklmax);
    korx::BinaryFile binfo;
    create_binfo(ctx, fc, counts, hklmax, binfo);
    merge_windows(ctx, crys, fc, tables, sym, wils, state, counts, bins, binfo);
    korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, binfo);
    report_merge(ctx, state, counts);
    write_wilson_table(ctx, fc, wils);
    wilpar(ctx, fc, wils);
    // A copy, because logmer sets it to 0 when this merge is already in the log; the closing
    // wrpeak call is then skipped while counts.nref stays intact.
    int nref = counts.nref;
    // SCALE and BP are taken from fc only after wilpar has run.
    logmer(ctx, nref, counts.hmax, counts.hmin, hklmax, fc.real(fa::STLMAX), fc.real(fa::SCALE), fc.real(fa::BP));
    if (nref > 0) wrpeak(ctx, crys, fc, tables, sym, state.peaks, state.iref, fc.real(fa::BP), hklmax);
    korx::filclo(ctx, BINS_SLOT, korx::CloseKey::Delete);
    korx::filclo(ctx, LOG_SLOT, korx::CloseKey::Keep);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/,' ==== END OF SUB-PROGRAM DODEVO ==== ',/,/)");
}

// Tells whether the log already holds this merge. Scale is compared to four decimals and the B
// value to three, so 1.23456 and 1.23461 count as equal. Both are checked before the second logrd,
// which replaces the values in SYSTA.
bool merge_logged(korx::Context& ctx, int nref, double scale, double bov) {
    if (korx::logrd(ctx, LOG_SLOT, "MERBSC") <= 0) return false;
    if (ctx.systb.lit(2) != "SCALE ") return false;
    if (std::lround(10000.0 * scale) != std::lround(10000.0 * ctx.systa.num(2))) return false;
    if (std::lround(1000.0 * bov) != std::lround(1000.0 * ctx.systa.num(3))) return false;
    if (korx::logrd(ctx, LOG_SLOT, "NREF") <= 0) return false;
    const double count = ctx.systa.num(2);
    // A logged count of 0 never matches.
    return count >= 0.9 && std::lround(count) == nref;
}

}  // namespace

// Largest absolute indices, widened to what symmetry can produce. For system 6 with maxima 7 5 12
// and h + k up to 10 the result is 10 10 12; for system 8 with 4 6 9 it is 9 9 9. Systems 1 to 3
// keep their own values.
std::array<double, 3> merged_hklmax(const MergeCounts& counts, int isyst) {
    std::array<double, 3> m{};
    for (int i = 0; i < 3; ++i) m[i] = std::max(std::abs(counts.hmin[i]), std::abs(counts.hmax[i]));
    const bool hexagonal = isyst == 6 || isyst == 7;
    const bool all_equal = isyst == 5 || isyst == 8;
    if (hexagonal) m[0] = std::max(m[0], counts.hkmax);
    if (all_equal) m[0] = std::max(m[0], m[2]);
    if (isyst > 3) {
        // The first index has to collect every larger value before it is copied to the others.
        m[0] = std::max(m[0], m[1]);
        m[1] = m[0];
        if (all_equal) m[2] = m[0];
    }
    return m;
}

void dodevo(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, Wils& wils, MergeState& state) {
    try {
        merge_body(ctx, crys, fc, tables, sym, wils, state);
    } catch (const korx::ErrorStop&) {
        korx::filclo(ctx, BINS_SLOT, korx::CloseKey::Delete);  // the scratch file never outlives the merge
        throw;
    }
}

// Writes three records unless the same merge is already logged, and reports that case by setting
// nref to 0.
void logmer(korx::Context& ctx, int& nref, const korx::Hkl& hmax, const korx::Hkl& hmin,
            const std::array<double, 3>& hklmax, double stlmax, double scale, double bov) {
    if (merge_logged(ctx, nref, scale, bov)) {
        nref = 0;
        return;
    }
    korx::set_message_fmt(ctx, "('NREF ',I6,' HMAX ',3F5.0,' HMIN ',3F5.0)",
                          {long{nref}, hmax[0], hmax[1], hmax[2], hmin[0], hmin[1], hmin[2]});
    korx::logwr(ctx, LOG_SLOT);
    std::vector<Value> items{stlmax};
    for (double x : hklmax) items.emplace_back(x);
    korx::set_message_fmt(ctx, "('STLMAX ',F7.5,' HKLMAX ',3F6.0)", items);
    korx::logwr(ctx, LOG_SLOT);
    // The words SCALE and MERBSC and their places are what merge_logged looks for, so both must
    // change together. The formats keep more decimals than the comparison uses.
    korx::set_message_fmt(ctx, "('SCALE ',F14.7,' BOV ',F10.5,' MERBSC')", {scale, bov});
    korx::logwr(ctx, LOG_SLOT);
}

}  // namespace qzmain
