// The crystal block: cell geometry, the CRYSDA reader with its record search, and the
// cell-contents listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

using namespace korx::testing;
constexpr int CRYSDA_SLOT = 3;

// ---------------------------------------------------------------------------
// Cell geometry
// ---------------------------------------------------------------------------

TEST(CellGeometry, CubicCell) {
    const ReciprocalCell r = rcellr({10, 10, 10, 90, 90, 90});
    EXPECT_NEAR(r.volume, 1000.0, 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.rcell[i], 0.1, 1e-12);
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(r.rcell[i], 90.0, 1e-9);
}

TEST(CellGeometry, MonoclinicReciprocalAngleAndAxes) {
    const ReciprocalCell r = rcellr({7.5, 10.2, 8.3, 90, 105.3, 90});
    const double sinb = std::sin(105.3 * std::numbers::pi / 180);
    EXPECT_NEAR(r.volume, 7.5 * 10.2 * 8.3 * sinb, 1e-9);
    EXPECT_NEAR(r.rcell[4], 180.0 - 105.3, 1e-9);
    EXPECT_NEAR(r.rcell[0], 1 / (7.5 * sinb), 1e-12);
    EXPECT_NEAR(r.rcell[1], 1 / 10.2, 1e-12);
    EXPECT_NEAR(r.rcell[3], 90.0, 1e-9);
}

TEST(CellGeometry, TriclinicCellAgainstReciprocalVectors) {
    // Reference values from Cartesian cell vectors (a along X, b in the X-Y plane):
    // V = a.(b x c), a* = (b x c)/V and so on, angles from the dot products.
    const Cell cell = {5.1, 6.2, 7.3, 77.0, 84.5, 101.2};
    const ReciprocalCell r = rcellr(cell);
    EXPECT_NEAR(r.volume, 218.2627983712, 1e-8);
    const double want[6] = {0.202049957488, 0.169788900086, 0.142112179646, 104.4446578891, 98.3945990877,
                            77.1443475517};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.rcell[i], want[i], 1e-11) << i;
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(r.rcell[i], want[i], 1e-8) << i;
    // The columns of the Cartesian matrix are the cell vectors.
    const Mat3 m = matf2c(cell);
    const double columns[3][3] = {{5.1, 0, 0}, {-1.2042529775638, 6.0819219631650, 0},
                                  {0.6996739933976, 1.8125634094357, 7.0366945499814}};
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(m[mat_index(i, j)], columns[j - 1][i - 1], 1e-11) << i << j;
    }
}

TEST(CellGeometry, CartesianMatrixReproducesTheMetricTensor) {
    // For any cell M'M = G, and M is upper triangular with X along a.
    const Cell cells[] = {{10, 10, 10, 90, 90, 90}, {7.5, 10.2, 8.3, 90, 105.3, 90}, {5.1, 6.2, 7.3, 77.0, 84.5, 101.2}};
    for (const Cell& cell : cells) {
        const Mat3 m = matf2c(cell);
        const Mat3 g = cellrr(cell);
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) {
                double mtm = 0;
                for (int k = 1; k <= 3; ++k) mtm += m[mat_index(k, i)] * m[mat_index(k, j)];
                EXPECT_NEAR(mtm, g[mat_index(i, j)], 1e-9) << i << j;
            }
        }
        EXPECT_EQ(m[mat_index(2, 1)], 0.0);
        EXPECT_EQ(m[mat_index(3, 1)], 0.0);
        EXPECT_EQ(m[mat_index(3, 2)], 0.0);
        EXPECT_NEAR(m[mat_index(1, 1)] * m[mat_index(2, 2)] * m[mat_index(3, 3)], rcellr(cell).volume, 1e-9);
    }
    const Mat3 g = cellrr({5, 6, 7, 80, 90, 120});
    EXPECT_NEAR(g[mat_index(1, 2)], 30 * std::cos(120 * std::numbers::pi / 180), 1e-12);
    EXPECT_NEAR(g[mat_index(3, 2)], 42 * std::cos(80 * std::numbers::pi / 180), 1e-12);
}

// ---------------------------------------------------------------------------
// The CRYSDA reader
// ---------------------------------------------------------------------------

class CrysdaReading : public ::testing::Test {
protected:
    CrysdaReading() : ctx(platform) {
        name_run(ctx, "MONOS", "QZMAIN");
        open_listings(ctx);
    }
    void write(const std::vector<std::string>& lines) { write_lines("monos.crysda", lines); }
    std::vector<std::string> fixture() { return crysda_lines(expected, contents); }
    std::vector<std::string> listing(const char* name) {
        ctx.units.close_all();
        return read_lines(name);
    }
    ErrorStop stop_of_read() {
        try {
            rdcrys(ctx, CRYSDA_SLOT, crys);
        } catch (const ErrorStop& e) {
            return e;
        }
        ADD_FAILURE() << "rdcrys did not stop";
        return {};
    }

    TempDir dir;
    FakePlatform platform;
    Context ctx;
    Crystal expected = monoclinic_crystal();
    CrysdaContents contents = monoclinic_contents();
    Crystal crys;
};

void expect_same_block(const Crystal& got, const Crystal& want) {
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(got.a.cell(i), want.a.cell(i), 1e-5);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(got.a.rcell(i), want.a.rcell(i), 1e-5);
    EXPECT_NEAR(got.a.real(crysa::VOLUM), want.a.real(crysa::VOLUM), 1e-3);
    for (int w : {crysa::ICENT, crysa::ILATT, crysa::IMULT, crysa::NSYMM, crysa::NLATT}) EXPECT_EQ(got.a(w), want.a(w)) << w;
    for (int k = 1; k <= want.a.nsymm(); ++k) {
        EXPECT_EQ(got.a.rotation(k), want.a.rotation(k)) << "operator " << k;
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(got.a.tra(i, k), want.a.tra(i, k), 1e-7);
    }
    for (int l = 1; l <= want.a.nlatt(); ++l) {
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(got.a.cenvec(i, l), want.a.cenvec(i, l), 1e-7);
    }
    for (int m : {crysa::FRAC2C, crysa::CART2F, crysa::RRMAT, crysa::SSMAT}) {
        for (int w = 0; w < 9; ++w) EXPECT_NEAR(got.a.real(m + w), want.a.real(m + w), 1e-6) << m << " " << w;
    }
}

TEST_F(CrysdaReading, FillsEveryFieldOfTheBlock) {
    write(fixture());
    rdcrys(ctx, CRYSDA_SLOT, crys);
    expect_same_block(crys, expected);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(crys.a.real(crysa::CELLSD + i - 1), 0.001, 1e-9);
    EXPECT_EQ(crys.b.get(crysb::SPGR), "P 21/c          ");
    EXPECT_EQ(crys.b.get(crysb::RADSYM), "MO");
    EXPECT_NEAR(crys.a.real(crysa::WAVE), 0.71073, 1e-9);
    EXPECT_EQ(crys.a.ntype(), 2);
    EXPECT_EQ(crys.b.typsym(1), "C ");
    EXPECT_EQ(crys.b.typsym(2), "O ");
    EXPECT_EQ(crys.a.formul(1), 24.0);  // 6 per formula unit, Z 4
    EXPECT_EQ(crys.a.formul(2), 24.0);
    EXPECT_EQ(crys.a.real(crysa::Z), 4.0);
    EXPECT_NEAR(crys.a.real(crysa::MOLW), 180.16, 1e-9);
    EXPECT_EQ(crys.a(crysa::NELEC), 384);
    EXPECT_NEAR(crys.a.real(crysa::F000), 384.0, 1e-9);
    EXPECT_NEAR(crys.a.real(crysa::MU), 1.234, 1e-9);
    EXPECT_EQ(crys.a(crysa::ISYST), 2);
    EXPECT_EQ(crys.a(crysa::ILAUE), 2);
    EXPECT_EQ(crys.a(crysa::IUNIQ), 2);
    EXPECT_EQ(crys.a(crysa::IPOLA), 0);
    EXPECT_TRUE(ctx.units.is_open(CRYSDA_SLOT));  // later records are read from it
    EXPECT_EQ(ctx.systb.get(TITLE).substr(0, 13), "test compound");

    // A second call reads everything again and prints nothing more.
    crys.a.real(crysa::CELL) = 99.0;
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_NEAR(crys.a.cell(1), 7.5, 1e-9);
    const auto lis2 = listing("monos.lis2");
    EXPECT_EQ(std::count(lis2.begin(), lis2.end(), " Input crystal data file  CRYSDA"), 1);
    EXPECT_EQ(std::count(lis2.begin(), lis2.end(), " Cell   7.500  10.200   8.300  90.00 105.30  90.00  SpGr P 21/c"), 1);
    EXPECT_FALSE(contains(read_lines("monos.lis1"), " Cell"));  // LIS1 only for QZSTART and FFT
}

TEST_F(CrysdaReading, RecordsInAnotherOrderAreFound) {
    // Records with their continuation lines, in reverse order (END stays last).
    const auto lines = fixture();
    std::vector<std::vector<std::string>> records;
    for (const auto& line : lines) {
        const std::string key = line.substr(0, 6);
        const bool continuation = line[0] == ' ' || key == "SYMMAT" || key == "CENVEC" || key == "SYMIT " ||
                                  key == "ORGVEC";
        if (continuation) {
            records.back().push_back(line);
        } else {
            records.push_back({line});
        }
    }
    std::reverse(records.begin(), records.end() - 1);
    std::vector<std::string> shuffled;
    for (const auto& r : records) shuffled.insert(shuffled.end(), r.begin(), r.end());
    ASSERT_EQ(rtrim(shuffled.back()), "END");
    write(shuffled);
    rdcrys(ctx, CRYSDA_SLOT, crys);
    expect_same_block(crys, expected);
    EXPECT_EQ(crys.a.formul(2), 24.0);
}

TEST_F(CrysdaReading, FormulaOfTenTypesContinuesOnASecondLine) {
    contents.types.clear();
    for (int t = 0; t < 10; ++t) contents.types.push_back(t % 2 ? type_o(t + 1.0) : type_c(t + 1.0));
    const auto lines = fixture();
    const auto formul = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("FORMUL", 0) == 0; });
    ASSERT_EQ(formul->substr(70), " =");
    write(lines);
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_EQ(crys.a.ntype(), 10);
    for (int t = 1; t <= 10; ++t) {
        EXPECT_EQ(crys.a.formul(t), 4.0 * t) << t;
        EXPECT_EQ(crys.b.typsym(t), t % 2 ? "C " : "O ") << t;
    }
}

TEST_F(CrysdaReading, CompoundCodeIsTakenWhenUnknownAndCheckedOtherwise) {
    write_lines("ccode.crysda", fixture());  // the file name carries the code in use
    ctx.systb.set(CCODE, "CCODE");
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_EQ(ctx.systb.get(CCODE), "MONOS ");

    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    ctx.systb.set(CCODE, "OTHER");
    write_lines("other.crysda", fixture());
    const ErrorStop e = stop_of_read();
    EXPECT_EQ(e.code, -6);
    EXPECT_EQ(e.routine, "RDCRYS");
    const auto lis1 = listing("monos.lis1");
    EXPECT_TRUE(contains(lis1, " Error: compound code on CRYSDA file is: MONOS  expected: OTHER"));
    EXPECT_TRUE(contains(lis1, " ERROR ! TRYING TO READ RECORD: CRYSDA"));
}

TEST_F(CrysdaReading, TitleRecordFillsOnlyABlankTitle) {
    write(fixture());
    ctx.systb.set(TITLE, "kept title");
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_EQ(rtrim(ctx.systb.get(TITLE)), "kept title");
    ctx.systb.blank(TITLE);
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_EQ(rtrim(ctx.systb.get(TITLE)), "test compound");
}

TEST_F(CrysdaReading, DamagedFilesEndInTheContentsStop) {
    struct Case {
        const char* name;
        std::string key;      // record changed
        std::string replace;  // its new text ("" removes it)
        std::string reported; // key on LIS1
    };
    const Case cases[] = {
        {"missing record", "MU    ", "", "MU"},
        {"letters in a numeric field", "CELL  ", "CELL         7.5ABC  10.20000   8.30000  90.00000 105.30000  90.00000", "CELL"},
        {"letters in an integer field", "NTYPE ", "NTYPE              X", "NTYPE"},
        {"wrong label after NSYMM", "SYMMAT", "SYMMOT      1  0  0  0.0000000  0  1  0  0.0000000  0  0  1  0.0000000", "NSYMM"},
        {"too many operators", "NSYMM ", "NSYMM             25", "NSYMM"},
        {"wrong label after NLATT", "CENVEC", "CENTER    0.0000000 0.0000000 0.0000000", "NLATT"},
        {"letters in the second row of a matrix", "                 0.000000     104.040000",
         "                 0.000000     104.0X0000       0.000000", "RRMAT"},
        {"exponent alone in the origin count", "NORIG ", "NORIG             e5", "NORIG"},
        {"exponent alone in an origin vector", "ORGVEC", "ORGVEC            e5 0.0000000 0.0000000", "ORGVEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        bool done = false;
        for (const auto& line : fixture()) {
            if (line.rfind(c.key, 0) == 0) {
                done = true;
                if (!c.replace.empty()) lines.push_back(c.replace);
                continue;
            }
            lines.push_back(line);
        }
        ASSERT_TRUE(done);
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.code, -6);
        EXPECT_EQ(e.routine, "RDCRYS");
        ctx.units.close(slot(Slot::Lis1), CloseKey::Keep);
        EXPECT_TRUE(contains(read_lines("monos.lis1"), " ERROR ! TRYING TO READ RECORD: " + c.reported));
        std::filesystem::remove("monos.lis1");
        filinq(ctx, slot(Slot::Lis1), "LIS1", Form::Formatted, Access::Output);
        if (c.replace.empty()) {
            EXPECT_EQ(rtrim(platform.output.back()), " ERROR : search for keyword MU     on CRYSDA file failed");
        } else if (c.reported == c.key.substr(0, c.reported.size()) || c.key[0] == ' ') {
            EXPECT_EQ(rtrim(ctx.systb.get(CARD)), rtrim(c.replace));  // the line is printed with the stop
        }
    }
}

// The reciprocal metric that QZMAIN's merge turns into sin(theta)/lambda and shell
// numbers: a damaged element stops naming the file and the element before any s is made.
TEST_F(CrysdaReading, DamagedReciprocalMetricStopsNamingTheElement) {
    struct Case {
        int i, j;
        double value;  // SSMAT(i,j), and SSMAT(j,i) when mirrored
        bool mirrored;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, -1.0, true, "Damaged file CRYSDA: SSMAT(1,1) is -1, not within 0 to 4"},
        {2, 2, 0.0, true, "Damaged file CRYSDA: SSMAT(2,2) is 0, not within 0 to 4"},
        {3, 3, 100.0, true, "Damaged file CRYSDA: SSMAT(3,3) is 100, not within 0 to 4"},
        // |g12| above sqrt(g11 g22): h = (1, -1, 0) would have a negative s**2.
        {1, 2, 0.5, true, "Damaged file CRYSDA: SSMAT is no metric (not positive definite)"},
        // One element alone: g12 g21 stays 0, but h'G*h of h = (1, -1, 0) is
        // g11 + g22 - 0.5, below 0.
        {1, 2, 0.5, false, "Damaged file CRYSDA: SSMAT(1,2) is 0.5 but SSMAT(2,1) is 0"},
        {3, 2, 1e-3, false, "Damaged file CRYSDA: SSMAT(2,3) is 0 but SSMAT(3,2) is 0.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Crystal damaged = expected;
        damaged.a.real(crysa::matrix(crysa::SSMAT, c.i, c.j)) = c.value;
        if (c.mirrored) damaged.a.real(crysa::matrix(crysa::SSMAT, c.j, c.i)) = c.value;
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(crysda_lines(damaged, contents));
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.routine, "RDCRYS");
    }
    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    write(fixture());
    EXPECT_NO_THROW(rdcrys(ctx, CRYSDA_SLOT, crys));
}

// The operators' translations and rotations and the centring vectors become site
// multiplicities and integer grid shifts: a damaged field stops naming it. Fields are
// replaced in the text (a writer would print asterisks for such values).
TEST_F(CrysdaReading, DamagedOperatorFieldsStopNamingTheField) {
    struct Case {
        const char* key;
        std::size_t column, width;  // the field in the line
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        // no decimal point: seven implied decimals, 214.7483648
        {"CENVEC", 20, 10, "2147483648", "Damaged file CRYSDA: CENVEC(2,1) is 214.748, not within -1 to 1"},
        {"CENVEC", 10, 10, "      -7.5", "Damaged file CRYSDA: CENVEC(1,1) is -7.5, not within -1 to 1"},
        {"SYMMAT", 20, 10, "   99.0000", "Damaged file CRYSDA: T(1) of SYMMAT 1 is 99, not within -1 to 1"},
        {"SYMMAT", 10, 3, "  5", "Damaged file CRYSDA: R(1,1) of SYMMAT 1 is 5, not within -1 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = fixture();
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.key, 0) == 0; });
        ASSERT_NE(line, lines.end());
        line->replace(c.column, c.width, c.value);
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.routine, "RDCRYS");
    }
}

// The direct metric gives the distances behind site multiplicities: like SSMAT it must
// be a metric of a real cell, and the two must be inverse to each other. Expected
// numbers from the cell 7.5, 10.2, 8.3, 90, 105.3, 90: RRMAT(1,3) = ac cos(beta) =
// -16.4261; with RRMAT(1,3) = RRMAT(3,1) = -10 the (1,1) element of RRMAT x SSMAT is
// g11 g*11 - 10 g*31 = 1.02928.
TEST_F(CrysdaReading, DamagedDirectMetricStopsNamingTheElement) {
    struct Case {
        int i, j;
        double value;  // RRMAT(i,j), and RRMAT(j,i) when mirrored; 0 scales the whole matrix by 1.01
        bool mirrored;
        const char* text;
    };
    const Case cases[] = {
        {1, 3, 1000.0, false, "Damaged file CRYSDA: RRMAT(1,3) is 1000 but RRMAT(3,1) is -16.4261"},
        {1, 3, 1000.0, true, "Damaged file CRYSDA: RRMAT is no metric (not positive definite)"},
        {2, 2, 0.0, true, "Damaged file CRYSDA: RRMAT(2,2) is 0, not above 0"},
        {3, 3, -68.89, true, "Damaged file CRYSDA: RRMAT(3,3) is -68.89, not above 0"},
        {1, 3, -10.0, true, "Damaged file CRYSDA: RRMAT x SSMAT has (1,1) = 1.02928, not 1"},
        {0, 0, 0.0, false, "Damaged file CRYSDA: RRMAT x SSMAT has (1,1) = 1.01, not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Crystal damaged = expected;
        if (c.i == 0) {
            for (int w = 0; w < 9; ++w) damaged.a.real(crysa::RRMAT + w) *= 1.01;
        } else {
            damaged.a.real(crysa::matrix(crysa::RRMAT, c.i, c.j)) = c.value;
            if (c.mirrored) damaged.a.real(crysa::matrix(crysa::RRMAT, c.j, c.i)) = c.value;
        }
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(crysda_lines(damaged, contents));
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.routine, "RDCRYS");
    }
}

// Counts that divide or index: IMULT must be the number of general positions (P 21/c:
// 2 operators x 1 lattice vector x 2 for the centre = 4), ICENT 1 or 2, NORIG a count
// the programs' origin block holds (1 to 216), and each origin vector within -1..1.
// A whole record is replaced by the text given.
TEST_F(CrysdaReading, DamagedCountsAndOriginsStopNamingTheField) {
    struct Case {
        const char* key;
        std::string line;
        const char* text;
    };
    auto record = [](const char* format, fmt::Value v) { return fmt::line(format, {v}); };
    const char* orgvec = "('ORGVEC    ',3F10.7)";
    const Case cases[] = {
        {"IMULT ", record("('IMULT     ',I10)", 0L), "Damaged file CRYSDA: IMULT is 0, not NSYMM x NLATT x ICENT = 4"},
        {"IMULT ", record("('IMULT     ',I10)", 1000L), "Damaged file CRYSDA: IMULT is 1000, not NSYMM x NLATT x ICENT = 4"},
        {"IMULT ", record("('IMULT     ',I10)", 2L), "Damaged file CRYSDA: IMULT is 2, not NSYMM x NLATT x ICENT = 4"},
        {"IMULT ", record("('IMULT     ',I10)", -1L), "Damaged file CRYSDA: IMULT is -1, not NSYMM x NLATT x ICENT = 4"},
        {"ICENT ", record("('ICENT     ',I10)", 0L), "Damaged file CRYSDA: ICENT is 0, not within 1 to 2"},
        {"NORIG ", record("('NORIG     ',I10)", -1L), "Damaged file CRYSDA: NORIG is -1, not within 1 to 216"},
        {"NORIG ", record("('NORIG     ',I10)", 217L), "Damaged file CRYSDA: NORIG is 217, not within 1 to 216"},
        {"ORGVEC", fmt::line(orgvec, {2.5, 0.0, 0.0}), "Damaged file CRYSDA: ORGVEC(1,1) is 2.5, not within -1 to 1"},
        {"ORGVEC", "ORGVEC     0.0000000    1.0e38 0.0000000", "Damaged file CRYSDA: ORGVEC(2,1) is 1e+38, not within -1 to 1"},
        {"ORGVEC", "ORGVEC     0.0000000 0.0000000      -1.5", "Damaged file CRYSDA: ORGVEC(3,1) is -1.5, not within -1 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = fixture();
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.key, 0) == 0; });
        ASSERT_NE(line, lines.end());
        *line = c.line;
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.routine, "RDCRYS");
    }
}

// Every number of the file within what its writer writes or a crystal allows: cell edges
// above 0.9 and below 10000 A (a = 1e-300 overflowed BLORM's grid index), angles that
// make a cell, the reciprocal cell and the volume those of a cell, atoms of a type within
// 0..999999 per formula unit and per cell (1e30 overflowed VERO's atom budget), Z within
// 1..999 and the codes within their tables. A field of a record is replaced by the text
// given (columns from 0, right-justified); the stop names CRYSDA, the record and the value.
TEST_F(CrysdaReading, NumbersBeyondTheirBoundsStopNamingTheRecordAndTheValue) {
    struct Case {
        const char* key;
        std::size_t column, width;
        const char* text;
        const char* message;
    };
    // The fixture: cell 7.5 10.2 8.3 90 105.3 90 (volume 612.446), Z 4, C 6 and O 6.
    const Case cases[] = {
        {"CELL  ", 10, 10, "1.0e-300", "Impossible CELL on CRYSDA: a is 1e-300, not above 0.9"},
        {"CELL  ", 30, 10, "0.9", "Impossible CELL on CRYSDA: c is 0.9, not above 0.9"},
        {"CELL  ", 20, 10, "10000.0", "Impossible CELL on CRYSDA: b is 10000, not below 10000"},
        {"CELL  ", 50, 10, "180.0", "Impossible CELL on CRYSDA: beta is 180, not within 0 to 180"},
        {"CELL  ", 40, 10, "15.0", "Impossible CELL on CRYSDA: its angles make no cell"},
        {"CELLSD", 10, 10, "1.0e30", "Damaged file CRYSDA: CELLSD(1) is 1e+30, not within -10000 to 10000"},
        {"RCELL ", 10, 10, "0.0", "Damaged file CRYSDA: RCELL(1) is 0, not within 0.0001 to 2"},
        {"RCELL ", 20, 10, "2.5", "Damaged file CRYSDA: RCELL(2) is 2.5, not within 0.0001 to 2"},
        {"RCELL ", 60, 10, "180.0", "Damaged file CRYSDA: RCELL(6) is 180, not within 0 to 180"},
        {"VOLUM ", 10, 10, "0.000", "Damaged file CRYSDA: VOLUM is 0 but CELL gives 612.446"},
        {"VOLUM ", 10, 10, "613.200", "Damaged file CRYSDA: VOLUM is 613.2 but CELL gives 612.446"},
        {"WAVE  ", 20, 10, "0.0", "Damaged file CRYSDA: WAVE is 0, not within 0.1 to 10"},
        {"WAVE  ", 20, 10, "10.5", "Damaged file CRYSDA: WAVE is 10.5, not within 0.1 to 10"},
        {"FORMUL", 12, 9, "1.0e30", "Damaged file CRYSDA: FORMUL(1) is 1e+30, not within 0 to 999999"},
        {"FORMUL", 24, 9, "-1.00", "Damaged file CRYSDA: FORMUL(2) is -1, not within 0 to 999999"},
        {"FORMUL", 12, 9, "250000.00", "Damaged file CRYSDA: FORMUL(1) x Z is 1e+06, not within 0 to 999999"},
        {"MOLW  ", 10, 10, "-1.000", "Damaged file CRYSDA: MOLW is -1, not within 0 to 1e+07"},
        {"Z     ", 10, 10, "0", "Damaged file CRYSDA: Z is 0, not within 1 to 999"},
        {"Z     ", 10, 10, "1000", "Damaged file CRYSDA: Z is 1000, not within 1 to 999"},
        {"Z     ", 10, 10, "9999999999", "Damaged file CRYSDA: Z is 1e+10, not within 1 to 999"},
        {"NELEC ", 10, 10, "-384", "Damaged file CRYSDA: NELEC is -384, not within 0 to 999999000"},
        {"F000  ", 10, 10, "1.0e30", "Damaged file CRYSDA: F000 is 1e+30, not within 0 to 1e+07"},
        {"MU    ", 10, 10, "-1.234", "Damaged file CRYSDA: MU is -1.234, not within 0 to 1e+07"},
        {"ILATT ", 10, 10, "8", "Damaged file CRYSDA: ILATT is 8, not within 1 to 7"},
        {"ISYST ", 10, 10, "0", "Damaged file CRYSDA: ISYST is 0, not within 1 to 8"},
        {"ILAUE ", 10, 10, "15", "Damaged file CRYSDA: ILAUE is 15, not within 1 to 14"},
        {"IUNIQ ", 10, 10, "4", "Damaged file CRYSDA: IUNIQ is 4, not within 0 to 3"},
        {"IPOLA ", 10, 10, "-1", "Damaged file CRYSDA: IPOLA is -1, not within 0 to 8"},
        {"FRAC2C", 10, 15, "1.0e5", "Damaged file CRYSDA: FRAC2C(1,1) is 100000, not within -10000 to 10000"},
        {"CART2F", 25, 15, "-3.0", "Damaged file CRYSDA: CART2F(1,2) is -3, not within -2 to 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> lines = fixture();
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.key, 0) == 0; });
        ASSERT_NE(line, lines.end());
        const std::string text(c.text);
        ASSERT_LE(text.size(), c.width);
        line->replace(c.column, c.width, std::string(c.width - text.size(), ' ') + text);
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        const ErrorStop e = stop_of_read();
        EXPECT_EQ(e.text, c.message);
        EXPECT_LE(e.text.size(), static_cast<std::size_t>(ERROR_TEXT_CHARS));
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.routine, "RDCRYS");
    }
}

// Numbers at their bounds are taken: an edge of 0.95 A beside one of 999.9 A, 999999
// atoms of a type per cell, Z 999 and the last codes of the tables.
TEST_F(CrysdaReading, NumbersAtTheirBoundsAreTaken) {
    Crystal edges = make_crystal({0.95, 999.9, 8.3, 90.0, 105.3, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    CrysdaContents at_bounds = contents;
    at_bounds.z = 999;
    at_bounds.types = {type_c(1001.0), type_o(0.0)};
    std::vector<std::string> lines = crysda_lines(edges, at_bounds);
    for (std::string& l : lines) {
        if (l.rfind("ILATT ", 0) == 0) l = "ILATT              1";
        if (l.rfind("IPOLA ", 0) == 0) l = "IPOLA              8";
        if (l.rfind("IUNIQ ", 0) == 0) l = "IUNIQ              3";
        if (l.rfind("ILAUE ", 0) == 0) l = "ILAUE             14";
        if (l.rfind("ISYST ", 0) == 0) l = "ISYST              8";
    }
    write(lines);
    rdcrys(ctx, CRYSDA_SLOT, crys);
    EXPECT_DOUBLE_EQ(crys.a.cell(1), 0.95);
    EXPECT_DOUBLE_EQ(crys.a.cell(2), 999.9);
    EXPECT_DOUBLE_EQ(crys.a.real(crysa::Z), 999.0);
    EXPECT_DOUBLE_EQ(crys.a.formul(1), 999999.0);  // 1001 x 999
    EXPECT_EQ(crys.a(crysa::ILAUE), 14);
    EXPECT_EQ(crys.a(crysa::IPOLA), 8);
}

// The file holds atoms per formula unit to two decimals: 999999 per cell with Z 8 are
// written 124999.88 (124999.875 rounded), 999999.04 per cell as read, and with Z 96 they
// are 10416.66 (10416.65625 rounded), 999999.36 per cell. The job starter writes both.
TEST_F(CrysdaReading, AtomsPerCellAtTheirBoundAsWrittenPerFormulaUnitAreTaken) {
    for (const auto& [z, per_unit] : {std::pair{8, 124999.88}, std::pair{96, 10416.66}}) {
        SCOPED_TRACE(z);
        CrysdaContents at_bound = contents;
        at_bound.z = z;
        at_bound.types = {type_c(per_unit), type_o(1.0)};
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(crysda_lines(expected, at_bound));
        try {
            rdcrys(ctx, CRYSDA_SLOT, crys);
        } catch (const ErrorStop& e) {
            ADD_FAILURE() << e.text;
            continue;
        }
        EXPECT_EQ(std::lround(crys.a.formul(1)), 999999);  // the cell's count
    }
}

// The lattice vectors count in IMULT: C 2/c has 2 operators x 2 vectors x 2 (centre) = 8
// general positions, an acentric F group with 2 operators 2 x 4 = 8, R -3 on hexagonal
// axes 3 x 3 x 2 = 18. The count of the primitive group alone is refused.
TEST_F(CrysdaReading, CentredLatticesCountInTheMultiplicity) {
    struct Case {
        std::vector<std::string> ops;
        int icent, ilatt;
        long imult;
    };
    const Case cases[] = {
        {{"x,y,z", "-x,y,-z+1/2"}, 2, 4, 8},
        {{"x,y,z", "-x,-y,z"}, 1, 6, 8},
        {{"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, 2, 7, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imult);
        Crystal centred = make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, c.ops, c.icent, c.ilatt);
        if (c.ilatt == 7) centred = make_crystal({9.0, 9.0, 12.0, 90.0, 90.0, 120.0}, c.ops, c.icent, c.ilatt);
        std::vector<std::string> lines = crysda_lines(centred, contents);
        const auto imult = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("IMULT ", 0) == 0; });
        ASSERT_NE(imult, lines.end());
        *imult = fmt::line("('IMULT     ',I10)", {c.imult});
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        EXPECT_NO_THROW(rdcrys(ctx, CRYSDA_SLOT, crys));
        EXPECT_EQ(crys.a.imult(), c.imult);
        const long primitive = static_cast<long>(c.ops.size()) * c.icent;
        *imult = fmt::line("('IMULT     ',I10)", {primitive});
        ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
        write(lines);
        EXPECT_EQ(stop_of_read().text, "Damaged file CRYSDA: IMULT is " + std::to_string(primitive) +
                                           ", not NSYMM x NLATT x ICENT = " + std::to_string(c.imult));
    }
}

// What the reader leaves to the programs that use the origins: no NORIG record, or fewer
// ORGVEC records than NORIG says; and the second of two origin vectors is checked too.
TEST_F(CrysdaReading, OriginRecordsWithinTheirRangesAreAccepted) {
    std::vector<std::string> lines = fixture();
    auto at = [&](const char* key) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key, 0) == 0; });
    };
    *at("NORIG ") = fmt::line("('NORIG     ',I10)", {3L});
    lines.insert(at("ORGVEC") + 1, fmt::line("('ORGVEC    ',3F10.7)", {0.5, -1.0, 1.0}));
    write(lines);
    EXPECT_NO_THROW(rdcrys(ctx, CRYSDA_SLOT, crys));
    *(at("ORGVEC") + 1) = fmt::line("('ORGVEC    ',3F10.7)", {0.5, 0.0, 1.25});
    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    write(lines);
    EXPECT_EQ(stop_of_read().text, "Damaged file CRYSDA: ORGVEC(3,2) is 1.25, not within -1 to 1");
    lines.erase(at("NORIG "), at("NORIG ") + 3);
    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    write(lines);
    EXPECT_NO_THROW(rdcrys(ctx, CRYSDA_SLOT, crys));
}

TEST_F(CrysdaReading, AbsentFileStops) {
    const ErrorStop e = stop_of_read();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.routine, "RDCRYS");
    EXPECT_EQ(rtrim(e.text), " ERROR no crysda file found for MONOS");
}

TEST_F(CrysdaReading, RecordSearchWrapsOnceThroughTheFile) {
    write(fixture());
    filinq(ctx, CRYSDA_SLOT, "CRYSDA", Form::Formatted, Access::Input);
    EXPECT_EQ(rdcryb(ctx, CRYSDA_SLOT, "SSMAT"), KEND_FOUND);
    EXPECT_EQ(rdcryb(ctx, CRYSDA_SLOT, "CELL"), KEND_FOUND);  // behind the position: found after a wrap
    EXPECT_EQ(ctx.systb.get(CARD).substr(0, 10), "CELL      ");
    EXPECT_EQ(rdcryb(ctx, CRYSDA_SLOT, "ORIN"), KEND_MISSING);
    EXPECT_EQ(rdcryb(ctx, CRYSDA_SLOT, "CRYSDA"), KEND_FOUND);  // rewound after the miss
}

TEST_F(CrysdaReading, FurtherRecordsBySfacAndOtherKeys) {
    write(fixture());
    filinq(ctx, CRYSDA_SLOT, "CRYSDA", Form::Formatted, Access::Input);
    std::array<double, 13> sfac{};
    rdcryx(ctx, CRYSDA_SLOT, "SFAC", sfac);
    const auto c = type_c(1).sfac;
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(sfac[i], c[i], 1e-4) << i;
    std::array<double, 2> volum{};
    rdcryx(ctx, CRYSDA_SLOT, "VOLUM", volum);
    EXPECT_NEAR(volum[1], 0.5, 1e-9);

    struct Case { const char* key; std::size_t n; };
    for (const Case& bad : {Case{"ORIN", 3}, Case{"CELL", 7}}) {
        std::vector<double> v(bad.n);
        try {
            rdcryx(ctx, CRYSDA_SLOT, bad.key, v);
            ADD_FAILURE() << bad.key;
        } catch (const ErrorStop& e) {
            EXPECT_EQ(e.code, -2);
            EXPECT_EQ(e.routine, "RDCRYX");
            EXPECT_EQ(e.text, "");
        }
    }
}

TEST_F(CrysdaReading, CellContentsByDecreasingAtomicNumber) {
    contents.types = {type_c(6), type_o(2), type_c(1), type_n(3)};
    write(fixture());
    rdcrys(ctx, CRYSDA_SLOT, crys);
    crys.b.set_typsym(3, "Xx");  // an unknown symbol is not listed
    const CellContents cc = celzat(ctx, crys);
    EXPECT_EQ(cc.els[0], "O ");
    EXPECT_EQ(cc.els[1], "N ");
    EXPECT_EQ(cc.els[2], "C ");
    EXPECT_EQ(cc.els[3], "  ");
    EXPECT_EQ(cc.iz, (std::array<int, 10>{8, 7, 6, 0}));
    EXPECT_EQ(cc.ncnt, (std::array<int, 10>{8, 12, 24, 0}));

    crys.b.set_typsym(3, "C ");
    const CellContents both = celzat(ctx, crys);
    EXPECT_EQ(both.ncnt[2], 28);  // the two C types added together
    const auto lis2 = listing("monos.lis2");
    EXPECT_TRUE(contains(lis2, " Cell contents.  Atoms:     O    N    C"));
    EXPECT_TRUE(contains(lis2, "                 Z =  :     8    7    6    0"));
    EXPECT_TRUE(contains(lis2, " Total number of atoms:     8   12   28    0"));
}

}  // namespace
}  // namespace korx
