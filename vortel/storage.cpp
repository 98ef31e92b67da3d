// The coefficient store of the translation function. The terms recur at the same
// transformed index many times and are summed as complex numbers: the planes d1 = 0,
// d2 = 0 and d3 = 0 in core first, then the special lines of the tetragonal, trigonal,
// hexagonal and cubic classes, then a window of general addresses; what does not fit
// goes to SCRA14 and is summed window by window in further passes.
#include "vortel/storage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace vortel {

namespace {

// Accumulates Fourier terms by index into two arrays, one for cosine and one for sine parts, and
// writes the sums out as coefficients. The calls must run as plan, open_output, store for each
// term, then finish. plan fixes the region bounds and the mode; store uses them to turn an index
// into a slot, and decode inverts that mapping when the slots are scanned. Both directions share
// the same bounds, so a change to one needs the matching change in the other. In the direct mode
// nothing is summed and finish skips the scan.
constexpr int MAX_TRIES = 5;
// Slots below this amplitude count as empty or fully cancelled and are passed over without being
// counted; those between it and F_SMALL are counted but not written.
constexpr double F_SILENT = 1.0e-6;
constexpr double F_SMALL = 0.01;
constexpr int END_INDEX = 999;
// One four-byte integer and two four-byte floats; this must match what spill writes, since
// next_pass treats any other length as damage.
constexpr int SPILL_RECORD_BYTES = 12;

// The first two values equal the search dimension, because plan assigns dim_ straight to mode_ for
// 1-D and 2-D searches.
enum Mode { MODE_LINE = 1, MODE_PLANE = 2, MODE_SPACE = 3, MODE_DIRECT = 4, MODE_CORE = 5, MODE_PASS = 6 };

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

}  // namespace

// Each multiplier is the full signed width of the faster-running indices, so different indices
// within the limits get different addresses. Limits {2,3,4} give m2 = 9, m1 = 7 * 9 = 63 and need
// = 126 + 27 + 4 = 157, the address of the corner (2,3,4).
AddressBox AddressBox::of(const std::array<int, 3>& m3d) {
    AddressBox b;
    b.m3d = m3d;
    b.m2 = 2L * m3d[2] + 1;
    b.m1 = (2L * m3d[1] + 1) * b.m2;
    b.need = m3d[0] * b.m1 + m3d[1] * b.m2 + m3d[2];
    return b;
}

// Adding the largest negative offset before each division keeps the dividend non-negative for
// addresses from 1 to need, so truncation acts as a floor. With limits {2,3,4}, address 48 gives
// i1 = 79 / 63 = 1, r = -15, i2 = 16 / 9 - 3 = -2 and i3 = 3.
korx::IVec3 AddressBox::decode(long a) const {
    const long m3 = m3d[1] * m2;
    const long i1 = (m3 + a + m3d[2]) / m1;
    const long r = a - i1 * m1;
    const long i2 = (m3d[2] + m3 + r) / m2 - m3d[1];
    const long i3 = r - i2 * m2;
    return {static_cast<int>(i1), static_cast<int>(i2), static_cast<int>(i3)};
}

CoefficientStore::CoefficientStore(const StoreLimits& limits, int dim, int ilaue,
                                   const std::array<korx::IVec3, 3>& axes)
    : limits_(limits), dim_(dim), ilaue_(ilaue), axes_(axes) {
    record_.reserve(4 * 4);
}

// Lays the three planes and then the four special lines end to end, each bound being the last slot
// of its region. Limits {2,3,4} give plane sizes 36, 27 and 21, so ms123_ = 84, and the lines end
// at 111, 138, 165 and 192.
void CoefficientStore::regions() {
    const auto& m = box_.m3d;
    m5_ = 2L * m[1] + 1;
    ms1_ = (m[1] + 1L) * box_.m2;
    ms2_ = (m[0] + 1L) * box_.m2;
    ms3_ = (m[0] + 1L) * m5_;
    ms12_ = ms1_ + ms2_;
    ms123_ = ms12_ + ms3_;
    mss_[0] = ms123_ + ms2_;
    for (int n = 1; n < 4; ++n) mss_[n] = mss_[n - 1] + ms2_;
}

// The reduced limits go back to the caller through m3d, and indices passed to store later must
// respect them, because the region sizes are computed from them.
void CoefficientStore::plan(korx::Context& ctx, std::array<int, 3>& m3d) {
    for (int attempt = 1;; ++attempt) {
        box_ = AddressBox::of(m3d);
        regions();
        korx::write_fmt(ctx, lis2(ctx), "(' Max indices and storage for general scan: ',3I3,I8)",
                        {long{m3d[0]}, long{m3d[1]}, long{m3d[2]}, box_.need});
        const std::string storage =
            "(/,' Storage 2D scans:    BC    AC    AB    Sum   LIMIT:',/,' -----------------',3I6,I7,I8,/)";
        const std::vector<korx::fmt::Value> sizes{ms1_, ms2_, ms3_, ms123_, long{limits_.kfa1}};
        if (ms123_ > limits_.kfa1) korx::write_fmt(ctx, lis2(ctx), storage, sizes);
        if (ms123_ <= limits_.kfa1) break;
        if (attempt == MAX_TRIES) {
            korx::write_fmt(ctx, lis1(ctx), storage, sizes);
            korx::write_fmt(ctx, lis1(ctx), "(/' Rerun VORTEL with lower sinth/lam')");
            korx::kerror(ctx, "Storage problems: KFA1.", 133, "COTRA1");
        }
        // The shrink factor must make progress: with MS123 only slightly above KFA1 it
        // rounds to 100, which would leave the limits unchanged; shrink by 1 % instead.
        int k = static_cast<int>(std::lround(100.0 * std::sqrt(static_cast<double>(ms123_) / limits_.kfa1)));
        if (k <= 100) k = 101;
        for (int& c : m3d) c = c * 100 / k;
    }
    mstot_ = ms123_;
    for (int n = 0; n < 4; ++n) {
        // The line regions are kept as an unbroken prefix, so mstot_ is the end of the last one
        // that fits; indices on a line left out are handled as general addresses.
        line_in_core_[n] = mss_[n] < limits_.kfa1 + 1;
        if (line_in_core_[n] && (n == 0 || line_in_core_[n - 1])) mstot_ = mss_[n];
    }
    const long words = limits_.words;
    nkfa_ = std::min(box_.need, words);
    if (dim_ < 3) {
        // These modes have no spill path, so the whole address range must fit; the check further
        // down stops the run otherwise.
        mode_ = dim_;
    } else if (ilaue_ == 1) {
        mode_ = MODE_DIRECT;
    } else if (box_.need <= words) {
        mode_ = MODE_CORE;
    } else {
        mode_ = MODE_SPACE;
    }
    kbot_ = 1;
    ktop_ = box_.need;
    npass_ = 1;
    if (dim_ < 3 && box_.need > words) korx::kerror(ctx, "Coefficient store too small for the search plane", 0, "COTRA1");
    if (box_.need > words && ilaue_ != 1) {
        korx::filinq(ctx, UNIT_SCRA14, "SCRA14", korx::Form::Unformatted, korx::Access::Scratch);
        // General addresses sit behind the mstot_ reserved slots in the first pass, so only this
        // many fit. The pass count is (need + mstot_) / words rounded up: need 157, mstot_ 84 and
        // 100 words give windows 1-16, 17-116 and 117-157, three passes.
        ktop_ = words - mstot_;
        npass_ = static_cast<int>((box_.need - 1 + mstot_) / words + 1);
    }
    fa1_.assign(static_cast<std::size_t>(words), 0.0);
    fa2_.assign(static_cast<std::size_t>(words), 0.0);
}

void CoefficientStore::open_output(korx::Context& ctx, const std::array<float, korx::BIN_RECORD_WORDS>& header) {
    if (dim_ == 3) {
        std::copy(header.begin(), header.end(), binfft_.buf.begin());
        korx::binoff(ctx, BINFFT_NH, UNIT_BINFFT, "BINFFT", {}, BINFFT_NIT, binfft_);
    } else {
        korx::filinq(ctx, UNIT_SCRA15, "SCRA15", korx::Form::Unformatted, korx::Access::Scratch);
    }
}

// Addresses are one-based and the phase is in degrees. Summing the two components lets terms of
// opposite phase cancel, which summing amplitudes would not.
void CoefficientStore::add(korx::Context& ctx, long address, double eftra, double ptra) {
    if (address < 1 || address > limits_.words) {
        korx::kerror(ctx, "Coefficient address " + std::to_string(address) + " outside the store", -4, "COTRA1");
    }
    const double p = ptra * std::numbers::pi / 180.0;
    fa1_[static_cast<std::size_t>(address - 1)] += eftra * std::cos(p);
    fa2_[static_cast<std::size_t>(address - 1)] += eftra * std::sin(p);
}

// Amplitude and phase are stored in single precision and still as a polar pair; next_pass leaves
// the conversion to add.
void CoefficientStore::spill(korx::Context& ctx, long iadd, double eftra, double ptra) {
    record_.clear();
    korx::put_i32(record_, static_cast<std::int32_t>(iadd));
    korx::put_f32(record_, static_cast<float>(eftra));
    korx::put_f32(record_, static_cast<float>(ptra));
    ctx.units.write_record(UNIT_SCRA14, record_);
    ++nspill_;
    largest_spilled_ = std::max(largest_spilled_, iadd);
}

// A result of 0 means the index lies on none of the planes. The order of the tests gives an index
// on two planes one slot only, so its sum is not split.
long CoefficientStore::plane_address(const korx::IVec3& d) const {
    if (d[0] == 0) return d[1] * box_.m2 + d[2];
    if (d[1] == 0) return d[0] * box_.m2 + ms1_ + d[2];
    if (d[2] == 0) return d[0] * m5_ + ms12_ + d[1];
    return 0;
}

// Expects indices off the planes, which store has already taken out; otherwise an index with d1 =
// d2 = 0 would match several lines. A result of 0 sends the term on to general storage.
long CoefficientStore::line_address(const korx::IVec3& d) const {
    const long m2 = box_.m2;
    auto in_core = [&](int n) {
        for (int k = 0; k <= n; ++k) {
            if (!line_in_core_[k]) return false;
        }
        return true;
    };
    if (in_core(0) && d[1] == d[0]) return d[0] * m2 + ms123_ + d[2];
    if (in_core(1) && d[0] == -d[1]) return d[0] * m2 + mss_[0] + d[2];
    if (in_core(2) && d[1] == -2 * d[0]) return d[0] * m2 + mss_[1] + d[2];
    // On this line d2 is negative when d1 is positive, so subtracting it keeps the offset
    // positive, and d2 is the running index because d1 is always even.
    if (in_core(3) && 2 * d[1] == -d[0]) return mss_[2] - d[1] * m2 + d[2];
    return 0;
}

void CoefficientStore::store(korx::Context& ctx, long iadd, double eftra, double ptra, const korx::IVec3& d) {
    switch (mode_) {
        case MODE_LINE:
        case MODE_PLANE:
        case MODE_CORE: add(ctx, iadd, eftra, ptra); return;
        case MODE_DIRECT: write_binfft(ctx, d, eftra, ptra); return;
        case MODE_SPACE: break;
        default: korx::kerror(ctx, "Impossible ...", 338, "COTRA1");
    }
    if (const long a = plane_address(d); a != 0) {
        add(ctx, a, eftra, ptra);
        return;
    }
    // For these classes the remaining terms are written unsummed, each as an item of its own, so
    // they neither use general slots nor spill.
    if (ilaue_ <= 3) {
        write_binfft(ctx, d, eftra, ptra);
        return;
    }
    if (const long a = line_address(d); a != 0) {
        add(ctx, a, eftra, ptra);
        return;
    }
    if (iadd <= ktop_) {
        add(ctx, iadd + mstot_, eftra, ptra);
    } else {
        spill(ctx, iadd, eftra, ptra);
    }
}

// In the first space pass j is a slot whose region must be identified; in the other modes it is
// already a plain address. Unused slots between regions may decode to meaningless indices, but
// they hold zero and output_loop skips them before calling here.
korx::IVec3 CoefficientStore::decode(korx::Context& ctx, long j) const {
    if (mode_ != MODE_SPACE) return box_.decode(j);
    if (j > mstot_) return box_.decode(j - mstot_);
    if (j <= ms1_) return box_.decode(j);
    const long m2 = box_.m2;
    const long m3 = box_.m3d[2];
    if (j <= ms12_) {
        const long r = j - ms1_;
        // With limits {2,3,4}, slot 48 gives r = 12, i1 = 16 / 9 = 1 and a third index of 3, that
        // is (1,0,3).
        const long i1 = (r + m3) / m2;
        return {static_cast<int>(i1), 0, static_cast<int>(r - i1 * m2)};
    }
    if (j <= ms123_) {
        const long i1 = (j - ms12_ + box_.m3d[1]) / m5_;
        return {static_cast<int>(i1), static_cast<int>(j - ms12_ - i1 * m5_), 0};
    }
    if (ilaue_ < 4 || j > mss_[3]) korx::kerror(ctx, " Kan niet", 635, "COTRA");
    if (j <= mss_[2]) {
        const long base = j <= mss_[0] ? ms123_ : (j <= mss_[1] ? mss_[0] : mss_[1]);
        const long r = j - base;
        const long i1 = (r + m3) / m2;
        // The region alone tells which relation holds between the first two indices: d2 = d1, d2 =
        // -d1 or d2 = -2 d1.
        const long i2 = base == ms123_ ? i1 : (base == mss_[0] ? -i1 : -2 * i1);
        return {static_cast<int>(i1), static_cast<int>(i2), static_cast<int>(r - i1 * m2)};
    }
    const long r = j - mss_[2];
    const long q = (r + m3) / m2;
    return {static_cast<int>(2 * q), static_cast<int>(-q), static_cast<int>(r - q * m2)};
}

void CoefficientStore::write_binfft(korx::Context& ctx, const korx::IVec3& i, double f, double phase) {
    const std::array<float, BINFFT_NIT> item{static_cast<float>(i[0]), static_cast<float>(i[1]),
                                              static_cast<float>(i[2]), static_cast<float>(f),
                                              static_cast<float>(phase)};
    korx::binoff(ctx, 0, UNIT_BINFFT, "BINFFT", item, BINFFT_NIT, binfft_);
}

// A 3-D search gets amplitude and phase, with the phase brought into 0 to 360 degrees; lower
// dimensions get the cosine and sine sums, indexed by the products of the index with the search
// axes.
void CoefficientStore::write_coefficient(korx::Context& ctx, const korx::IVec3& i, double a, double b) {
    if (dim_ == 3) {
        double phase = std::atan2(b, a) * 180.0 / std::numbers::pi;
        if (phase < 0.0) phase += 360.0;
        write_binfft(ctx, i, std::hypot(a, b), phase);
        return;
    }
    auto row = [&](int n) { return axes_[n][0] * i[0] + axes_[n][1] * i[1] + axes_[n][2] * i[2]; };
    record_.clear();
    korx::put_i32(record_, row(0));
    if (dim_ == 2) korx::put_i32(record_, row(1));
    korx::put_f32(record_, static_cast<float>(a));
    korx::put_f32(record_, static_cast<float>(b));
    ctx.units.write_record(UNIT_SCRA15, record_);
}

void CoefficientStore::output_loop(korx::Context& ctx, CoefficientStats& stats) {
    for (long k = 1; k <= nkfa_; ++k) {
        const double a = fa1_[static_cast<std::size_t>(k - 1)];
        const double b = fa2_[static_cast<std::size_t>(k - 1)];
        const double f = std::hypot(a, b);
        if (f < F_SILENT) continue;
        if (f < F_SMALL) {
            ++stats.small_f;
            continue;
        }
        ++stats.map_terms;
        write_coefficient(ctx, decode(ctx, k + kbot_ - 1), a, b);
    }
}

// The next window of general addresses from SCRA14; false when the passes are done.
bool CoefficientStore::next_pass(korx::Context& ctx) {
    if (nspill_ == 0 || npass_ < 2) return false;
    if (!end_mark_written_) {
        // Address 0 marks the end of the spilled terms. It goes through spill, which counts it, so
        // the count is taken back at once.
        spill(ctx, 0, 0.0, 0.0);
        --nspill_;
        end_mark_written_ = true;
    }
    for (int slot : {korx::terminal_slot(ctx), lis2(ctx)}) {
        korx::write_fmt(ctx, slot, "(' Pass', I3, ' completed')", {long{pass_}});
    }
    if (box_.need <= ktop_) return false;
    // From here decode treats slots as plain addresses, and mstot_ = 0 drops the reserved space,
    // so the window spans all the words. The arrays must be cleared or the previous window's sums
    // would leak in.
    mode_ = MODE_PASS;
    kbot_ = ktop_ + 1;
    ktop_ = std::min(ktop_ + limits_.words, box_.need);
    nkfa_ = ktop_ - kbot_ + 1;
    mstot_ = 0;
    std::fill(fa1_.begin(), fa1_.end(), 0.0);
    std::fill(fa2_.begin(), fa2_.end(), 0.0);
    ctx.units.rewind(UNIT_SCRA14);
    long stored = 0;
    std::vector<std::byte> in;
    for (;;) {
        if (ctx.units.read_record(UNIT_SCRA14, in) != korx::IO_OK || in.size() != SPILL_RECORD_BYTES) {
            korx::kerror(ctx, "Scratch file SCRA14 damaged or ended early", -2, "COTRA1");
        }
        const long iadd = korx::get_i32(in, 0);
        if (iadd == 0) break;
        // Each pass reads the whole scratch file and keeps only the terms of its own window.
        if (iadd < kbot_ || iadd > ktop_) continue;
        add(ctx, iadd - kbot_ + 1, korx::get_f32(in, 4), korx::get_f32(in, 8));
        ++stored;
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Nr. of reflections stored   :',I9 )", {stored});
    return true;
}

void CoefficientStore::end_outputs(korx::Context& ctx) {
    if (dim_ == 3) {
        korx::binoff(ctx, -1, UNIT_BINFFT, "BINFFT", {}, BINFFT_NIT, binfft_);
        korx::filclo(ctx, UNIT_BINFFT, korx::CloseKey::Keep);
        return;
    }
    record_.clear();
    // The end record has the same length as a data record of this dimension, so a reader can
    // recognise it by the first index.
    korx::put_i32(record_, END_INDEX);
    if (dim_ == 2) korx::put_i32(record_, 0);
    korx::put_f32(record_, 0.0f);
    korx::put_f32(record_, 0.0f);
    ctx.units.write_record(UNIT_SCRA15, record_);
    ctx.units.rewind(UNIT_SCRA15);
}

void CoefficientStore::finish(korx::Context& ctx, CoefficientStats& stats, const std::array<int, 3>& maxhkl) {
    if (nspill_ > 0) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(' max. indices-address      : ', I10,            ' (calc:',I10,')',/,                   "
                        "                       ' Nr. of refl. to file ITS14: ', I10,/)",
                        {largest_spilled_, box_.need, nspill_});
        // Later passes stop at the largest address really spilled, which can save passes over the
        // planned number.
        box_.need = largest_spilled_;
        korx::write_fmt(ctx, lis1(ctx), "(' Max. transformed hkl: ', 3I3)",
                        {long{maxhkl[0]}, long{maxhkl[1]}, long{maxhkl[2]}});
    }
    if (npass_ > 1) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx),
                        "(' Approximately', I3,        ' passes needed for output/input scratch file: ')",
                        {long{npass_}});
    }
    if (mode_ != MODE_DIRECT) {
        pass_ = 1;
        output_loop(ctx, stats);
        while (next_pass(ctx)) {
            ++pass_;
            output_loop(ctx, stats);
        }
    }
    end_outputs(ctx);
    korx::filclo(ctx, UNIT_SCRA14, korx::CloseKey::Delete);
    stats.spilled = nspill_;
    stats.passes = pass_;
}

}  // namespace vortel
