// A job directory for the interpretation tests: context with open listings, a
// crystal with chosen cell contents, files read back as lines.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../../korx/tests/checks.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/job_setup.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "four/vero.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"

namespace four::testing {

class Job {
public:
    Job() : ctx(platform) {
        korx::testing::name_run(ctx, "MONOS", "VERO");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::IRUN) = 3;
        ctx.systa(korx::BATCH) = 1;
        korx::testing::open_listings(ctx);
    }
    // Closes every unit and reads the file back.
    std::vector<std::string> lines(const std::string& name) {
        ctx.units.close_all();
        return korx::testing::read_lines(name);
    }
    std::string text(const std::string& name) {
        std::string out;
        for (const std::string& l : lines(name)) out += l + "\n";
        return out;
    }

    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx;
};

// Cell types of the crystal block: symbol and atoms per cell.
inline void set_types(korx::Crystal& crys, const std::vector<std::pair<std::string, double>>& types) {
    crys.a(korx::crysa::NTYPE) = static_cast<int>(types.size());
    for (std::size_t t = 0; t < types.size(); ++t) {
        crys.b.set_typsym(static_cast<int>(t) + 1, types[t].first);
        crys.a.real(korx::crysa::FORMUL + static_cast<int>(t)) = types[t].second;
    }
}

using korx::testing::contains;

}  // namespace four::testing
