// QZMAIN on a damaged BINFO header: the limits that size the scattering tables and the
// index boxes (sin(theta)/lambda max, the largest indices) are checked before use.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "korx/binary.hpp"
#include "korx/runctl.hpp"
#include "qzmain/driver.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

// Writes a BINFO file that has a header but no items, with one header word spoiled per case, then
// reads it back through read_binfo_header and expects an ErrorStop that names the spoiled field.
class DamagedBinfo : public QzmainFixture {};

TEST_F(DamagedBinfo, HeaderLimitsOutOfRangeStopNamingTheField) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Case {
        int word;
        float value;
        const char* field;
    };
    // 2147483648 is 2**31, one more than a 32-bit int can hold; the offsets +1 and +2 reach the
    // second and third index limits.
    for (const Case c : {Case{binfo::STLMAX, NaN, "sin(theta)/lambda max"}, Case{binfo::STLMAX, INF, "sin(theta)/lambda max"},
                         Case{binfo::STLMAX, -100.0F, "sin(theta)/lambda max"}, Case{binfo::HKLMAX, 2147483648.0F, "index limit"},
                         Case{binfo::HKLMAX + 2, -100.0F, "index limit"}, Case{binfo::HKLMAX + 1, NaN, "index limit"}}) {
        korx::BinaryFile file;
        // All four limits get plausible values first, so the word overwritten below is the only
        // one that can cause the stop.
        file.h(binfo::STLMAX) = 0.6F;
        for (int i = 0; i < 3; ++i) file.h(binfo::HKLMAX + i) = 10.0F;
        file.h(c.word) = c.value;
        korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, file);
        korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, file);
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
        try {
            read_binfo_header(ctx, q);
            ADD_FAILURE() << "no error stop for word " << c.word;
        } catch (const korx::ErrorStop& e) {
            // rfind with position 0 matches only at the start of the text, so whatever follows the
            // field name is left open.
            EXPECT_EQ(e.text.rfind(std::string("Damaged file BINFO: ") + c.field, 0), 0u) << e.text;
        }
        // Reached after a stop as well, since the next case writes to the same slot.
        ctx.units.close_all();
    }
}

}  // namespace
}  // namespace qzmain::testing
