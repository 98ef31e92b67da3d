// Whether an existing CRYSDA, and the merged data made with it, serve the job again.
#include "qzstart/crysda_reuse.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/cell_check.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/crysin_origin.hpp"

namespace qzstart {

namespace {

namespace fs = std::filesystem;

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

bool crysda_holds_crysin_data(const korx::Crystal& crysda, const korx::Crystal& crysin) {
    return same_crystal_data(crysda, crysin, CellMargin::Rounding);
}

bool crysin_matches_crysda(korx::Context& ctx, int slot, CrysinOrigin origin) {
    // CRYSIN made from a RES/INS file or CIF that changed since: it is to be made again.
    if (origin == CrysinOrigin::SourcesChanged || origin == CrysinOrigin::BothChanged) return false;
    auto crysin = crysin_crystal_data(ctx);
    if (!crysin) return false;
    fit_cell_unlisted(ctx, *crysin);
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
    return crysda_holds_crysin_data(crysda, *crysin);
}

}  // namespace qzstart
