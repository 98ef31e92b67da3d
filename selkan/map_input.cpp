// The Patterson map of the check: FMAP loaded into the map store, read by trilinear
// interpolation. Every fault of the map bypasses the program instead of stopping it.
#include <algorithm>

#include "blorm/map_store.hpp"
#include "fft/mapfile.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "selkan/selkan.hpp"

namespace selkan {

namespace {

constexpr int MODE_TRILINEAR = 8;

// Points of the stored box for a grid: per axis 0..H, or -H..H when negative indices are kept.
long box_points(int code, const fft::MapGrid& g) {
    // Code 1 keeps both signs on y and z, code 4 on y and code 2 on z; x is stored from 0 upwards
    // for every code.
    const std::array<int, 3> n{g.nx, g.ny, g.nz};
    const std::array<bool, 3> both_signs{false, code == 1 || code == 4, code == 1 || code == 2};
    long points = 1;
    for (int a = 0; a < 3; ++a) {
        // Half the grid rounded up: 64 points give H = 32, hence 33 stored points for one sign or
        // 65 for both; 65 points give H = 33.
        const int h = (n[a] + 1) / 2;
        points *= both_signs[a] ? 2 * h + 1 : h + 1;
    }
    return points;
}

void write_bypassed(korx::Context& ctx, std::string_view lines) { korx::write_fmt(ctx, korx::lis1_slot(ctx), lines); }

}  // namespace

int selkan_patterson_code(int ilaue, int iuniq) {
    const int code = blorm::patterson_code(ilaue, iuniq);
    // A negative code falls back to 1, the code with the largest box in box_points.
    return code < 0 ? 1 : code;
}

// Run it after pretab, which sets the origin height used below. It returns false when the check
// has to be bypassed; sk.map is then allocated but holds no loaded map, so rdfun may be used only
// after true.
bool tradek(korx::Context& ctx, Selkan& sk) {
    sk.map = std::make_unique<blorm::MapStore>(MAP_POINTS);
    sk.map->code = sk.patterson_code;
    sk.map->mode = MODE_TRILINEAR;
    if (korx::filinq(ctx, blorm::FMAP_SLOT, "FMAP", korx::Form::Unformatted, korx::Access::Input) !=
        korx::KSTAT_EXISTS) {
        write_bypassed(ctx, "(' Patterson file (FMAP, output ZARUVO) not found:'/             ' SELKAN is bypassed.')");
        return false;
    }
    const fft::MapTitle title = fft::read_map_title(ctx, blorm::FMAP_SLOT, "TRADEK");
    if (title.imap != 2 && title.imap != 6) {
        write_bypassed(ctx, "(' Patterson file (FMAP, output ZARUVO) incorrect:'/"
                            "             ' No Patteron function (i.e. error on file FMAP):'/"
                            "             ' SELKAN is bypassed.')");
        // A map that cannot be used is deleted here, unlike the case above where no file was
        // found.
        korx::filclo(ctx, blorm::FMAP_SLOT, korx::CloseKey::Delete);
        return false;
    }
    const fft::MapGrid grid = fft::read_map_grid(ctx, blorm::FMAP_SLOT, "TRADEK");
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Patterson grid X * Y * Z = ',I3,2(' *',I3))",
                    {long{grid.nx}, long{grid.ny}, long{grid.nz}});
    // The size is tested from the grid alone, before pattin loads any point into the store of
    // MAP_POINTS.
    if (box_points(sk.patterson_code, grid) > MAP_POINTS) {
        write_bypassed(ctx, "(' Storage problems in TRADEK: Patterson map is too large :'/    ' SELKAN is bypassed.')");
        korx::filclo(ctx, blorm::FMAP_SLOT, korx::CloseKey::Delete);
        return false;
    }
    // Kept at this close because pattin still has to load the map; the deletion is passed on to it
    // through delete_file.
    korx::filclo(ctx, blorm::FMAP_SLOT, korx::CloseKey::Keep);
    blorm::LoadOptions options;
    options.scalor = SCALOR;
    options.origin_height = ctx.systa.real(ORIGIN_PEAK_WORD);
    options.delete_file = true;
    options.routine = "TRADEK";
    const blorm::LoadResult loaded = blorm::pattin(ctx, sk.crys, options, *sk.map);
    // Replaces the single-peak height that pretab took from the log by the value pattin returns
    // for the loaded map.
    ctx.systa.real(SINGLE_PEAK_WORD) = loaded.single_cc;
    return true;
}

// Dereferences sk.map without a test, so the map store must exist.
double rdfun(const Selkan& sk, const korx::Vec3& x) { return blorm::rdoutt(*sk.map, x); }

}  // namespace selkan
