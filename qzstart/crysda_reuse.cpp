// Comparison of the crystal data of CRYSDA and CRYSIN.
#include "qzstart/crysda_reuse.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <string>
#include <string_view>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/crysin_origin.hpp"

namespace qzstart {

namespace {

namespace fs = std::filesystem;

constexpr int CELL_WORDS = 6;
constexpr double CELL_DIGITS = 0.6e-5;    // both files carry the cell as F10.5
constexpr double COUNT_DIGITS = 0.006;    // counts per formula unit as F9.2
constexpr double Z_DIGITS = 0.01;

// Upper case, blanks at the ends dropped and runs of blanks made one.
std::string normal_text(std::string_view text) {
    std::string out;
    for (char c : korx::kerc2u(korx::rtrim(text))) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    return out;
}

bool same_words(const korx::Crystal& a, const korx::Crystal& b, int first, int count, double tolerance) {
    for (int i = first; i < first + count; ++i) {
        if (std::abs(a.a.real(i) - b.a.real(i)) > tolerance) return false;
    }
    return true;
}

}  // namespace

bool same_contents(const korx::Crystal& a, const korx::Crystal& b) {
    const double z = a.a.real(korx::crysa::Z);
    if (std::abs(z - b.a.real(korx::crysa::Z)) > Z_DIGITS || a.a.ntype() != b.a.ntype()) return false;
    for (int t = 1; t <= a.a.ntype() && t <= korx::MAXTYPE; ++t) {
        if (normal_text(a.b.typsym(t)) != normal_text(b.b.typsym(t))) return false;
        if (std::abs(a.a.formul(t) - b.a.formul(t)) > COUNT_DIGITS * std::max(z, 1.0)) return false;
    }
    return true;
}

bool same_cell(const korx::Crystal& a, const korx::Crystal& b) {
    return same_words(a, b, korx::crysa::CELL, CELL_WORDS, CELL_DIGITS);
}

bool same_space_group(const korx::Crystal& a, const korx::Crystal& b) {
    return normal_text(a.b.get(korx::crysb::SPGR)) == normal_text(b.b.get(korx::crysb::SPGR));
}

bool same_radiation(const korx::Crystal& a, const korx::Crystal& b) {
    return normal_text(a.b.get(korx::crysb::RADSYM)) == normal_text(b.b.get(korx::crysb::RADSYM));
}

namespace {

// The files the merge reads: the reflection files (in its search order), then the
// instruction files that may give the HKLF number of a SHELX-type reflection file.
constexpr std::array<std::string_view, 11> MERGE_INPUT_FILES = {
    "FREFB", "FREFC", "FREFA", "FREF", "CARD3", "SHELX", "HKL", "CIF", "SHELXL", "INS", "RES"};

// The HKLF number of the last merge, from its job-log entry "HKLF n .. HKLF number for
// SHELX data file" (number 1 of the entry is its date); 0 when the log has none.
int merged_hklf(korx::Context& ctx, int log_slot) {
    const bool found = korx::logrd(ctx, log_slot, "HKLF") > 0 && ctx.systa(korx::NNUM) >= 2;
    const int number = found ? korx::kerf2i(ctx.systa.num(2)) : 0;
    korx::filclo(ctx, log_slot, korx::CloseKey::Keep);
    return number;
}

}  // namespace

bool merged_data_current(korx::Context& ctx, int log_slot) {
    std::error_code ec;
    const fs::path binfo = korx::filinx(ctx, "BINFO");
    const auto merged = fs::last_write_time(binfo, ec);
    if (ec) return true;  // no BINFO: nothing to be stale
    for (std::string_view name : MERGE_INPUT_FILES) {
        // Two files under the name in two cases: the merge is made again, and stops on them.
        if (korx::names_in_two_cases(ctx, name)) return false;
        const auto file = korx::find_input_file(ctx, name);
        if (!file) continue;
        const auto written = fs::last_write_time(*file, ec);
        if (!ec && written > merged) return false;
    }
    // F against F**2: an HKLF record in CRYSIN other than the one the merge used.
    const int crysin_hklf = ctx.systa(KHKLF);
    if (crysin_hklf == 0) return true;
    const int merged_number = merged_hklf(ctx, log_slot);
    return merged_number == 0 || merged_number == crysin_hklf;
}

bool same_crystal_data(const korx::Crystal& crysda, const korx::Crystal& crysin) {
    return same_cell(crysda, crysin) && same_words(crysda, crysin, korx::crysa::CELLSD, CELL_WORDS, CELL_DIGITS) &&
           same_space_group(crysda, crysin) &&
           same_contents(crysda, crysin) && same_radiation(crysda, crysin);
}

bool crysin_matches_crysda(korx::Context& ctx, int slot, CrysinOrigin origin) {
    // CRYSIN made from a RES/INS file or CIF that changed since: it is to be made again.
    if (origin == CrysinOrigin::SourcesChanged || origin == CrysinOrigin::BothChanged) return false;
    const auto crysin = crysin_crystal_data(ctx);
    if (!crysin) return false;
    korx::Crystal crysda;
    crysda.rdcrys_calls = 1;  // read for the comparison only: the cell is not listed
    korx::filclo(ctx, slot, korx::CloseKey::Keep);
    try {
        korx::rdcrys(ctx, slot, crysda);
    } catch (const korx::ErrorStop&) {
        // A damaged CRYSDA (a program that died while writing it) is made again.
        korx::filclo(ctx, slot, korx::CloseKey::Keep);
        korx::write_line(ctx, korx::lis1_slot(ctx), " The existing CRYSDA file cannot be read: it is made again.");
        return false;
    }
    korx::filclo(ctx, slot, korx::CloseKey::Keep);
    return same_crystal_data(crysda, *crysin);
}

}  // namespace qzstart
