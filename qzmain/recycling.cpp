/*
 * Watches R2 over the recycling cycles of a run and, when it rises, goes back to an earlier atom
 * set. The history is collected from the Fourier headers in ATOLD, completed with the current R2
 * and judged. A stable history leaves the files as they are. Otherwise ATOLD is positioned at the
 * set belonging to the lowest R2, ATOMS is rewritten from that position, and QZSYST, CONDA and the
 * job log are set up for a final map. The order matters, because the copy starts wherever the
 * positioning left ATOLD.
 */
#include "qzmain/recycling.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

namespace {

constexpr int LAST_COLUMN = 99;            // start column of "the next word" after the last one
constexpr double R2X_LOWEST = -0.001;      // an R2X= value must lie above this
constexpr double R2X_HIGHEST = 9.999;      // and at most this
constexpr double R2MIN_START = 9.999;
constexpr int FIRST_MINIMUM_CYCLE = 3;     // cycles 1 and 2 never give the lowest R2
constexpr double MIN_RISE = 1.01;          // R2 at least 1 % above the lowest
constexpr double CLEAR_RISE = 1.1;         // R2 at least 10 % above the smoothed value
constexpr int LATE_CYCLE = 8;              // from cycle 9 on the 10 % rise is not needed
constexpr double HOPELESS_R2 = 0.5;        // a lowest R2 above this: wrong model
constexpr int RECORD_CHARS = 80;

int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
int nlit(const korx::Context& ctx) { return ctx.systa(korx::NLIT); }

// The rounded number after a word, or nothing.
bool number_after(const korx::Context& ctx, std::string_view key, int& value) {
    // Any kering result below 1 means no usable number; value then keeps what the caller put
    // there.
    const int n = kering(ctx, key);
    if (n < 1) return false;
    value = korx::kerf2i(ctx.systa.num(n));
    return true;
}

bool atoms_header(const korx::Context& ctx) { return nlit(ctx) >= 1 && ctx.systb.lit(1) == "ATOMS "; }

bool of_run(const korx::Context& ctx, int irun) {
    int run = 0;
    return number_after(ctx, "RUN", run) && run == irun;
}

// Takes the R2X= value of a parsed Fourier header into the history; returns its cycle.
int history_entry(const korx::Context& ctx, int irun, R2History& r2val) {
    int cycle = 0;
    if (!atoms_header(ctx) || !of_run(ctx, irun) || !number_after(ctx, "CY=", cycle)) return 0;
    if (cycle < 1 || cycle > R2_HISTORY_CYCLES) return 0;
    const int n = kering(ctx, "R2X=");
    if (n < 1) return 0;
    const double v = ctx.systa.num(n);
    // Written as a negated range so that a value that is not a number is refused too. Nothing is
    // stored until every test has passed, and a later header of the same cycle replaces the
    // earlier value.
    if (!(v > R2X_LOWEST && v <= R2X_HIGHEST)) return 0;
    r2val[cycle - 1] = v;
    return cycle;
}

bool reads_on(int lend) { return lend != korx::LEND_EOF && lend != korx::LEND_FINISH; }

int collect(korx::Context& ctx, int iunit, int irun, R2History& r2val) {
    // Cycles without an accepted header keep R2_UNKNOWN, so the judge can tell a gap from a real
    // R2.
    r2val.fill(R2_UNKNOWN);
    if (korx::filinq(ctx, iunit, "ATOLD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return 0;
    }
    int n = 0;
    while (reads_on(korx::kerina(ctx, iunit))) {
        const int cycle = history_entry(ctx, irun, r2val);
        // The result is the cycle of the last accepted header, not the number of entries.
        if (cycle > 0) n = cycle;
    }
    korx::filclo(ctx, iunit, korx::CloseKey::Keep);
    return n;
}

int position(korx::Context& ctx, int key, int iunit, int irun) {
    if (korx::filinq(ctx, iunit, "ATOLD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return 0;
    }
    // The key is one above the cycle looked for: key 7 stops at the header with CY=6.
    const int wanted = key - 1;
    while (reads_on(korx::kerina(ctx, iunit))) {
        int cycle = 0;
        if (!atoms_header(ctx) || !of_run(ctx, irun) || !number_after(ctx, "CY=", cycle)) continue;
        if (cycle < wanted) continue;
        // Passing the wanted cycle means its header wasn't found, and the run ends here with an
        // error.
        if (cycle > wanted) korx::kerror(ctx, " ?? ", 823, "GETR2X");
        if (kering(ctx, "R2X=") >= 1) {
            // Stepping back one record lets the copy that follows read the header itself again.
            // ATOLD stays open on this return; the failing return below closes it.
            ctx.units.backspace(iunit);
            return 1;
        }
    }
    korx::filclo(ctx, iunit, korx::CloseKey::Keep);
    return 0;
}

// S(n) of the test: the smoothed R2 of cycle n, -1 before cycle 1.
double smoothed(const R2Verdict& v, int n) { return n < 1 ? R2_UNKNOWN : v.r2cyca[n - 1]; }

void write_history(korx::Context& ctx, const R2Verdict& v) {
    std::vector<korx::fmt::Value> raw, smooth;
    for (int n = 1; n <= v.m; ++n) {
        raw.emplace_back(v.r2cyc[n - 1]);
        smooth.emplace_back(v.r2cyca[n - 1]);
    }
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(/,' R2 values:  ',20F6.3)", raw);
    korx::write_fmt(ctx, lis2, "(' Smoothed :  ',20F6.3)", smooth);
}

// Reads the next record of ATOLD as an 80-character record; false at the end.
bool read_record(korx::Context& ctx, std::string& record) {
    std::string line;
    if (ctx.units.read_line(ATOLD_SLOT, line) != korx::IO_OK) return false;
    // The fixed length gives the header parser a full record even for short lines; write_record
    // trims the blanks off again.
    record = korx::padded(line, RECORD_CHARS);
    return true;
}

bool starts(const std::string& record, std::string_view word) { return record.compare(0, word.size(), word) == 0; }

void write_record(korx::Context& ctx, const std::string& record) {
    korx::write_line(ctx, ATOMS_SLOT, korx::rtrim(record));
}

// Copies ATOLD records after the current one into ATOMS up to and including 'END '.
void copy_to_end(korx::Context& ctx) {
    std::string record;
    // If there is no END record, everything up to the end of ATOLD is copied.
    while (read_record(ctx, record)) {
        write_record(ctx, record);
        if (starts(record, "END ")) return;
    }
}

}  // namespace

int kering(const korx::Context& ctx, std::string_view key) {
    // The words of a card are stored blank-padded, so the key must be padded before the
    // comparison.
    const std::string word = korx::padded(key, korx::WORD_CHARS);
    int iw = 0;
    for (int i = 1; i <= nlit(ctx); ++i) {
        if (ctx.systb.lit(i) == word) {
            iw = i;
            break;
        }
    }
    if (iw == 0) return KERING_NO_WORD;
    const int lc = ctx.systa(korx::LITCOL + iw - 1);
    // A number belongs to a word if it lies between that word's column and the next word's. With
    // the word at column 20 and the next at 30, a number at 23 is accepted and one at 35 is not.
    // The last word has no successor and uses LAST_COLUMN, beyond an 80-character record.
    const int lc2 = iw < nlit(ctx) ? ctx.systa(korx::LITCOL + iw) : LAST_COLUMN;
    for (int i = 1; i <= nnum(ctx); ++i) {
        const int col = ctx.systa(korx::NUMCOL + i - 1);
        if (col < 1) return KERING_NO_NUMBER;
        if (col < lc) continue;
        // The first number at or after the word decides; the search relies on the number columns
        // rising.
        return col <= lc2 ? i : KERING_NO_NUMBER;
    }
    return KERING_NO_NUMBER;
}

int getr2x(korx::Context& ctx, int key, int iunit, int irun, R2History& r2val) {
    // The result depends on the key: 0 gives the last recorded cycle, any other key gives 1 or 0
    // for found or not, with r2val left untouched.
    if (key == 0) return collect(ctx, iunit, irun, r2val);
    return position(ctx, key, iunit, irun);
}

R2Verdict judge_r2_history(const R2History& r2cyc, int n, double r2x, int icycl) {
    R2Verdict v;
    v.r2cyc = r2cyc;
    v.r2cyca.fill(R2_UNKNOWN);
    // The current R2 becomes cycle n + 1, so n must be below R2_HISTORY_CYCLES; the caller checks
    // this.
    v.m = n + 1;
    v.r2cyc[v.m - 1] = r2x;
    v.r2min = R2MIN_START;
    v.nr2min = v.m;
    for (int c = FIRST_MINIMUM_CYCLE; c <= v.m; ++c) {
        const double r = v.r2cyc[c - 1];
        // Unknown cycles are negative and therefore can't become the minimum.
        if (r > 0.0 && r < v.r2min) {
            v.r2min = r;
            v.nr2min = c;
        }
        const double r1 = v.r2cyc[c - 2], r2 = v.r2cyc[c - 3];
        // The mean needs three known values in a row; otherwise the smoothed value stays unknown.
        if (r > 0.0 && r1 > 0.0 && r2 > 0.0) v.r2cyca[c - 1] = (r + r1 + r2) / 3.0;
    }
    const double s_m = smoothed(v, v.m), s_1 = smoothed(v, v.m - 1), s_2 = smoothed(v, v.m - 2);
    // Take 0.40, 0.30, 0.20, 0.21 and a current 0.33. The smoothed value goes from 0.237 to 0.247,
    // and 0.33 exceeds both 1.01 * 0.20 and 1.1 * 0.237, so the verdict is unstable with cycle 3
    // as the minimum. An unknown smoothed value is negative and passes its comparisons.
    v.unstable = s_m >= s_1 && r2x >= MIN_RISE * v.r2min && r2x >= s_1 &&
                 (r2x >= CLEAR_RISE * s_1 || icycl > LATE_CYCLE || r2x >= CLEAR_RISE * s_2);
    return v;
}

void restore_atom_set(korx::Context& ctx) {
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    // Needs ATOLD open just before the chosen header, as the positioning leaves it.
    copy_to_end(ctx);
    std::string record;
    bool header = false;
    while (!header && read_record(ctx, record)) header = starts(record, "ATOMS ");
    if (header) {
        korx::parse_card(ctx, record);
        // If the next set in ATOLD has QZMAIN as its fourth word, it replaces the set just copied,
        // hence the rewind of ATOMS. Otherwise the first copy stands.
        if (nlit(ctx) >= 4 && ctx.systb.lit(4) == "QZMAIN") {
            ctx.units.rewind(ATOMS_SLOT);
            write_record(ctx, record);
            copy_to_end(ctx);
        }
    }
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::filclo(ctx, ATOLD_SLOT, korx::CloseKey::Keep);
}

void replan_final_map(korx::Context& ctx) {
    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, QZSYST_SLOT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, QZSYST_SLOT, "('QZMAIN'/ 'VERO'/ 'KLOB'/ 'STOP')");
    ctx.units.rewind(QZSYST_SLOT);
    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);

    korx::set_message(ctx, " CALL QZMAINX NORECY NOFREE");
    korx::logwr(ctx, QZLOG_SLOT);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);

    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, CONDA_SLOT, "CONDA", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, CONDA_SLOT, "('CONDA ',A6,I7,2I4)",
                    {std::string(ctx.systb.get(korx::CCODE)), long{ctx.systa(korx::IDATE)},
                     long{ctx.systa(korx::IDATE + 1)}, long{ctx.systa(korx::IDATE + 2)}});
    for (const char* card : {"PROGRAM QZMAIN", "OPTION 3 VERO ", "PROGRAM VERO ", "NORECY", "PROGRAM KLOB  AT2X",
                             "FINISH"}) {
        korx::write_line(ctx, CONDA_SLOT, card);
    }
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
}

void getr2x(korx::Context& ctx, Qzmain& q) {
    const int irun = ctx.systa(korx::IRUN);
    R2History r2cyc{};
    const int n = getr2x(ctx, 0, ATOLD_SLOT, irun, r2cyc);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' TEMP99 KEND', I3)", {long{n}});
    // The current cycle needs a place after the last recorded one.
    if (n <= 0 || n >= R2_HISTORY_CYCLES) return;
    const R2Verdict v = judge_r2_history(r2cyc, n, q.run.r2x, ctx.systa(ICYCL));
    write_history(ctx, v);
    if (!v.unstable) return;

    korx::shout(ctx, " The R2 value increases, the refinement is not stable");
    R2History unused{};
    // ATOMS hasn't been opened for output yet, so the run can simply carry on with the current
    // set.
    if (getr2x(ctx, v.nr2min, ATOLD_SLOT, irun, unused) <= 0) return;
    restore_atom_set(ctx);
    korx::shout(ctx, " The atoms set with the lowest R2 value retrieved");
    // The best set is already back in ATOMS when this stop is taken, but no final map is planned.
    if (v.r2min > HOPELESS_R2) {
        korx::shout(ctx, " The R2 value is too high anyhow: stop.");
        korx::kerror(ctx, " Wrong model used ?", 1737, "QZMINI");
    }
    replan_final_map(ctx);
    korx::keprox(ctx);
}

}  // namespace qzmain
