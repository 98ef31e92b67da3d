// VERO on a damaged BINFFT: an index, amplitude or phase that is NaN, infinite or out of
// range, or a header value that cannot be a map type or an index limit, ends in the
// error stop that names the file and the field, with the error block and $FINISH on
// LIS1, never in undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../../fft/tests/fixtures.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "four/vero.hpp"
#include "korx/runctl.hpp"
#include "vero_job_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace {

std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float TWO31 = 2147483648.0F;

struct Damage {
    const char* what;
    int word;       // item word 1..5 of the second item, or -(header word)
    float value;
    const char* message;  // start of the error text
};

void PrintTo(const Damage& d, std::ostream* os) { *os << korx::testing::case_name(d.what); }

class DamagedBinfft : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedBinfft, EndsInTheErrorStopNamingFileAndField) {
    const Damage& d = GetParam();
    korx::testing::TempDir dir;
    four::testing::write_two_atom_job(fft::MAP_FOURIER);
    // Rewrite BINFFT with the damage: the two-atom coefficients, one value replaced.
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    auto items = four::testing::two_atom_coefficients(crys, false);
    {
        FakePlatform writer;
        korx::Context ctx(writer);
        ctx.systb.set(korx::CCODE, "MONOS");
        korx::BinaryFile file;
        for (int i = 0; i < 3; ++i) file.h(22 + i) = file.h(7 + i) = 5.0F;
        file.h(27) = 0.5F;
        file.h(28) = static_cast<float>(fft::MAP_FOURIER);
        file.h(29) = 21.0F;
        file.h(31) = 1.0F;
        if (d.word < 0) file.h(-d.word) = d.value;
        korx::binoff(ctx, 31, fft::UNIT_BINFFT, "BINFFT", {}, fft::BINFFT_ITEM_WORDS, file);
        for (std::size_t n = 0; n < items.size(); ++n) {
            const auto& c = items[n];
            std::vector<float> item{static_cast<float>(c.h), static_cast<float>(c.k), static_cast<float>(c.l),
                                    static_cast<float>(c.amplitude), static_cast<float>(c.phase)};
            if (n == 1 && d.word > 0) item[static_cast<std::size_t>(d.word - 1)] = d.value;
            korx::binoff(ctx, 0, fft::UNIT_BINFFT, "BINFFT", item, fft::BINFFT_ITEM_WORDS, file);
        }
        korx::binoff(ctx, -1, fft::UNIT_BINFFT, "BINFFT", {}, fft::BINFFT_ITEM_WORDS, file);
        korx::filclo(ctx, fft::UNIT_BINFFT, korx::CloseKey::Keep);
    }
    std::ofstream("monos.atoms") << "ATOMS  MONOS\nATOM   C1      0.12000   0.21000   0.33000\nEND\n";
    std::ofstream("monos.qzlog") << "QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY\nEND\n";
    FakePlatform platform;
    EXPECT_EQ(korx::run_program(platform, "VERO", four::vero_main), 0) << d.what;
    const std::string lis1 = read_file("monos.lis1");
    EXPECT_NE(lis1.find(std::string(" ERROR : ") + d.message), std::string::npos) << d.what << "\n" << lis1;
    EXPECT_NE(lis1.find("ERROR STOP IN VERO"), std::string::npos) << d.what;
    EXPECT_NE(lis1.find("$FINISH"), std::string::npos) << d.what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, DamagedBinfft,
    ::testing::Values(Damage{"h NaN", 1, NaN, "Damaged file BINFFT: H of an item is nan"},
                      Damage{"k infinite", 2, INF, "Damaged file BINFFT: K of an item is inf"},
                      Damage{"l 2**31", 3, TWO31, "Damaged file BINFFT: L of an item is 2.14748e+09"},
                      Damage{"h -100", 1, -100.0F, "Damaged file BINFFT: H of an item is -100, not within -99 to 99"},
                      Damage{"phase NaN", 5, NaN, "Damaged file BINFFT: the phase of an item is nan"},
                      Damage{"amplitude infinite", 4, INF, "Damaged file BINFFT: the amplitude of an item is not"},
                      Damage{"map type NaN", -28, NaN, "Damaged file BINFFT: map type IMAP (header word 28) is nan"},
                      Damage{"map type -100", -28, -100.0F, "Damaged file BINFFT: map type IMAP (header word 28) is -10"},
                      Damage{"index limit 2**31", -22, TWO31, "Damaged file BINFFT: index limit (header word 22) is 2"}));

}  // namespace
