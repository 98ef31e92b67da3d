// The synthesis from a coefficient file to the map file, checked against the density
// summed directly from the structure factors of a few point atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <set>

#include "fft/synthesis.hpp"
#include "fixtures.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/case_name.hpp"

namespace {

using fft::testing::Coefficient;
using fft::testing::Group;
using fft::testing::Job;
using Index = std::array<int, 3>;

// The third value, icent = 2, adds the inversion, so an atom has four images from two operators.
const Group P21C{{"X,Y,Z", "-X,1/2+Y,1/2-Z"}, 2, 1, 2};
// Four operators without inversion (icent = 1), so the phases are not tied to 0 or 180 degrees as
// they are in the centric group.
const Group P212121{{"X,Y,Z", "1/2-X,-Y,1/2+Z", "-X,1/2+Y,1/2-Z", "1/2+X,1/2-Y,-Z"}, 1, 1, 3};
const korx::Cell CELL{7.0, 6.0, 5.0, 90.0, 101.0, 90.0};

// A point atom in fractional coordinates; its weight is the same for all indices, so no form
// factor enters the sums.
struct Atom {
    korx::Vec3 x;
    double weight;
};

// Every image of the atoms in the cell: operators, then the inversion when centric.
std::vector<Atom> images(const korx::Crystal& crys, const std::vector<Atom>& atoms) {
    std::vector<Atom> out;
    for (const Atom& atom : atoms) {
        for (int k = 1; k <= crys.a.nsymm(); ++k) {
            const korx::IMat3 r = crys.a.rotation(k);
            const korx::Vec3 t = crys.a.translation(k);
            korx::Vec3 y = t;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // Column convention: component i of the image is the sum over j of R(i, j)
                    // x(j), added to the translation. mat_index counts rows and columns from 1.
                    y[i] += r[korx::mat_index(i + 1, j + 1)] * atom.x[j];
                }
            }
            out.push_back({y, atom.weight});
            if (crys.a.icent() == 2) {
                out.push_back({{-y[0], -y[1], -y[2]}, atom.weight});
            }
        }
    }
    return out;
}

// F(g) = sum over the images of w exp(2 pi i g.x).
std::complex<double> structure_factor(const std::vector<Atom>& cell, const Index& g) {
    std::complex<double> f = 0;
    for (const Atom& a : cell) {
        f += a.weight * std::polar(1.0, 2 * std::numbers::pi * (g[0] * a.x[0] + g[1] * a.x[1] + g[2] * a.x[2]));
    }
    return f;
}

// The indices h R_j and -h R_j of every listed reflection.
std::set<Index> orbit(const korx::Crystal& crys, const std::vector<Index>& listed) {
    std::set<Index> out;
    for (const Index& h : listed) {
        for (int k = 1; k <= crys.a.nsymm(); ++k) {
            const korx::IMat3 r = crys.a.rotation(k);
            Index g{};
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    // The index multiplies the rotation from the left, so here the sum runs over
                    // the rows. This makes h.(R x) equal to (h R).x, the relation by which the
                    // equivalents of a reflection follow from the operators used in images().
                    g[j] += h[i] * r[korx::mat_index(i + 1, j + 1)];
                }
            }
            // The set keeps one copy of each index. (0, 2, 0) is its own equivalent under the
            // screw axis and would otherwise be counted twice in the direct sum and in the scale.
            out.insert(g);
            out.insert({-g[0], -g[1], -g[2]});
        }
    }
    return out;
}

struct MapCase {
    const char* name;
    const Group* group;
    int ihalf;
    // Passed to pp1 unchanged, where 0 is AUTOMATIC_WORK: the small grid of this test is then held
    // whole in memory.
    long work_reals;  // 0: the standard work area
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class SynthesisTest : public ::testing::TestWithParam<MapCase> {};

// Runs the synthesis on the listed reflections only and lets it expand them by symmetry. The
// expected density is summed term by term over the full orbit, so an error in expansion, phase
// shift, transform or scale shows up as a difference at some grid point.
TEST_P(SynthesisTest, MapMatchesDirectSumWithinOneCount) {
    const MapCase& c = GetParam();
    Job job;
    korx::Context& ctx = job.ctx;
    const korx::Crystal crys = fft::testing::make_crystal(CELL, *c.group);
    const std::vector<Atom> cell = images(crys, {{{0.11, 0.23, 0.31}, 10.0}, {{0.37, 0.05, 0.14}, 6.0}});
    // The list mixes general indices with axial ones such as (0, 0, 2) and (0, 2, 0), whose
    // equivalents coincide. The largest values, 5, 4 and 3, are exactly the limits set for the
    // grid below.
    const std::vector<Index> listed{{1, 1, 1}, {2, 1, 0}, {0, 2, 1}, {1, 3, 2}, {3, 0, 2},
                                    {0, 0, 2}, {0, 2, 0}, {1, -2, 1}, {5, 1, 3}, {2, 4, 1}};
    std::vector<Coefficient> items;
    for (const Index& h : listed) {
        const auto f = structure_factor(cell, h);
        // BINFFT holds modulus and phase in degrees, while std::arg returns radians.
        items.push_back({double(h[0]), double(h[1]), double(h[2]), std::abs(f), std::arg(f) * 180 / std::numbers::pi});
    }
    fft::testing::write_binfft(ctx, items, fft::MAP_FOURIER, {5, 4, 3});

    const Index n{12, 10, 8};
    // The limits stay below half the grid: 12, 10 and 8 points give 5, 4 and 3. An index at half
    // the grid could not be told from its negative.
    fft::Fftda fftda = fft::testing::grid(n, {n[0] / 2 - 1, n[1] / 2 - 1, n[2] / 2 - 1});
    fft::testing::whole_cell(fftda);
    ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
    ctx.systa(fft::IHALF) = c.ihalf;
    // pp1 expects the map file to be open already and leaves it open, which allows the rewind
    // further down.
    korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::pp1(ctx, crys, fftda, c.work_reals);

    // the scale: 3000 over the moduli of the expanded coefficients in one hemisphere
    const std::set<Index> full = orbit(crys, listed);
    double s = 0;
    for (const Index& g : full) {
        // Takes one index of each pair g and -g, as the program does when it sums the moduli for
        // its scale.
        if (fft::in_hemisphere({g[0], g[1], g[2]})) {
            s += std::abs(structure_factor(cell, g));
        }
    }
    EXPECT_NEAR(fftda.real(fft::fftda::SCALE), 3000.0 / s, 1e-6 * 3000.0 / s);  // amplitudes stored as 4-byte reals

    ctx.units.rewind(fft::UNIT_MAP);
    const fft::MapTitle title = fft::read_map_title(ctx, fft::UNIT_MAP, "TEST");
    const fft::MapGrid grid = fft::read_map_grid(ctx, fft::UNIT_MAP, "TEST");
    EXPECT_EQ(title.imap, fft::MAP_FOURIER);
    EXPECT_EQ(title.ihalf, c.ihalf);
    EXPECT_NEAR(title.scale(), 3000.0 / s, 1e-6 * 3000.0 / s);
    EXPECT_EQ(grid.nx, 12);
    EXPECT_EQ(grid.nz, 8);
    EXPECT_EQ(grid.ny, 10);
    // The half map stores 8 of the 10 sections: y = 0 to 6, then y = 9.
    EXPECT_EQ(grid.nyhalf, c.ihalf == 0 ? 10 : 8);

    std::vector<int> sections;
    for (int y = 0; y < n[1]; ++y) {
        // Leaves out y = 7 and 8, which a half map does not contain. Section 9 is y = -1 seen
        // across the cell edge, and it follows section 6 directly in the file.
        if (c.ihalf != 0 && y > 6 && y != 9) {
            continue;
        }
        sections.push_back(y);
        for (int z = 0; z < n[2]; ++z) {
            // Lines are read in strict file order: sections outermost, then z, with x running
            // inside the line. The section and line numbers are asserted first, so that a shifted
            // file stops here and not in a flood of wrong values.
            const fft::MapLine line = fft::read_map_line(ctx, fft::UNIT_MAP, "TEST");
            ASSERT_EQ(line.section, y);
            ASSERT_EQ(line.line, z + 1);
            ASSERT_EQ(line.values.size(), 12U);
            for (int x = 0; x < n[0]; ++x) {
                double rho = 0;
                for (const Index& g : full) {
                    const double phase = -2 * std::numbers::pi *
                                         (g[0] * double(x) / n[0] + g[1] * double(y) / n[1] + g[2] * double(z) / n[2]);
                    // The orbit holds both g and -g, whose terms are complex conjugates, so the
                    // imaginary parts cancel in the sum. With the scale 3000 / s, where s covers
                    // one hemisphere, the scaled density cannot exceed 2 x 3000 = 6000 in size,
                    // well inside 16 bits.
                    rho += (structure_factor(cell, g) * std::polar(1.0, phase)).real();
                }
                // One count of tolerance covers values near a half, where tiny differences in the
                // arithmetic decide the rounding.
                EXPECT_NEAR(line.values[x], std::lround(title.scale() * rho), 1) << x << " " << y << " " << z;
            }
        }
    }
    std::vector<std::byte> rest;
    // No record may follow the last expected line, which also proves that no extra section was
    // written.
    EXPECT_EQ(ctx.units.read_record(fft::UNIT_MAP, rest), korx::IO_EOF);
    EXPECT_FALSE(std::filesystem::exists("test.binfft"));
    EXPECT_FALSE(std::filesystem::exists("test.binbig"));
}

// A work area of 200 reals gives two h planes per pass, so the 11 planes from -5 to 5 take six
// passes through BINBIG. STANDARD_WORK also uses the scratch file, though this small grid fits in
// a single pass. IHALF -1 and 1 both select the half map.
INSTANTIATE_TEST_SUITE_P(Groups, SynthesisTest,
                         ::testing::Values(MapCase{"CentricFull", &P21C, 0, 0},
                                           MapCase{"CentricHalf", &P21C, -1, 0},
                                           MapCase{"CentricManyPasses", &P21C, 0, 200},
                                           MapCase{"AcentricFull", &P212121, 0, 0},
                                           MapCase{"AcentricHalfManyPasses", &P212121, 1, 200},
                                           MapCase{"CentricHalfStandardArea", &P21C, -1, fft::STANDARD_WORK}));

// The map held whole in memory and the map made in passes through the scratch file
// are the same map, byte for byte.
TEST(Synthesis, EveryWorkAreaWritesTheSameMapFile) {
    std::vector<Coefficient> items;
    for (int h = -4; h <= 4; ++h) {
        for (int k = -4; k <= 4; ++k) {
            for (int l = 0; l <= 3; ++l) {
                // In the layer l = 0 this keeps only one index of each pair g and -g.
                if (fft::in_hemisphere({h, k, l})) {
                    // The remainder takes the sign of its dividend, so some amplitudes are zero or
                    // negative: (0, -3, 3) gives 1 + (-6) = -5, which is rejected on input.
                    // Amplitudes and phases need not fit the symmetry, because the maps are
                    // compared only with each other.
                    items.push_back({double(h), double(k), double(l), 1.0 + (h * h + 3 * k + l) % 7, 17.0 * h - 29.0 * k + 11.0 * l});
                }
            }
        }
    }
    std::vector<std::string> maps;
    for (long work : {fft::AUTOMATIC_WORK, fft::STANDARD_WORK, 200L, 900L}) {
        Job job;
        korx::Context& ctx = job.ctx;
        const korx::Crystal crys = fft::testing::make_crystal(CELL, P212121);
        fft::testing::write_binfft(ctx, items, fft::MAP_FOURIER, {4, 4, 3});
        fft::Fftda fftda = fft::testing::grid({10, 12, 8}, {4, 4, 3});
        ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
        ctx.systa(fft::IHALF) = 1;
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::pp1(ctx, crys, fftda, work);
        // Closed before the plain stream opens it, so that the whole file is read.
        korx::filclo(ctx, fft::UNIT_MAP, korx::CloseKey::Keep);
        std::ifstream in("test.fmap", std::ios::binary);
        maps.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Guards against a comparison of empty files, which would pass trivially.
    ASSERT_GT(maps[0].size(), 1000U);
    for (std::size_t i = 1; i < maps.size(); ++i) {
        EXPECT_TRUE(maps[i] == maps[0]) << "work area " << i;
    }
}

// The map print on LIS2 (PRIMAP): a half map printed up to y = 0.5, each section as
// lines along x of NINT(value / 10); the same text from every work area.
TEST(Synthesis, MapPrintShowsTheSectionsLineByLine) {
    std::vector<Coefficient> items{{1, 0, 0, 40.0, 0.0}, {0, 1, 1, 25.0, 60.0}, {2, 1, 1, 30.0, -45.0},
                                   {1, 2, 0, 15.0, 200.0}, {0, 0, 2, 20.0, 90.0}};
    std::vector<std::string> prints;
    for (long work : {fft::AUTOMATIC_WORK, 200L}) {
        Job job;
        korx::Context& ctx = job.ctx;
        const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
        fft::testing::write_binfft(ctx, items, fft::MAP_FOURIER, {4, 4, 3});
        const Index n{10, 12, 8};
        fft::Fftda fftda = fft::testing::grid(n, {4, 4, 3});
        fft::testing::whole_cell(fftda);
        ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
        ctx.systa(fft::IHALF) = -1;
        ctx.systa(korx::KPRMAP) = 1;
        // LIS2 has to be open before pp1, which prints the sections as it writes them.
        korx::filinq(ctx, korx::lis2_slot(ctx), "LIS2", korx::Form::Formatted, korx::Access::Output);
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::pp1(ctx, crys, fftda, work);
        korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
        EXPECT_EQ(ctx.systa(korx::KPRMAP), 0);  // switched off after the last printed section

        std::ifstream in("test.lis2");
        std::string text;
        std::string first_line;
        int sections = 0;
        for (std::string line; std::getline(in, line);) {
            sections += line.rfind("1SECTION  Y =", 0) == 0 ? 1 : 0;
            // The leading 0 and the 1 of the section heading are Fortran carriage control
            // characters. Only the first line for z = 0 is kept, the one of section 0.
            if (first_line.empty() && line.rfind("0Z =   0 *", 0) == 0) {
                first_line = line;
            }
            // Collects the text from the first section heading on, so that lines printed before it
            // take no part in the comparison between work areas.
            if (sections > 0) {
                text += line + "\n";
            }
        }
        EXPECT_EQ(sections, 7) << text;  // y = 0 .. 6 of 12
        // the first printed line is the map line z = 0 of section 0, along x
        ctx.units.rewind(fft::UNIT_MAP);
        // Title and grid are read only to step over their records; the first map line comes after
        // them.
        fft::read_map_title(ctx, fft::UNIT_MAP, "TEST");
        fft::read_map_grid(ctx, fft::UNIT_MAP, "TEST");
        const fft::MapLine map_line = fft::read_map_line(ctx, fft::UNIT_MAP, "TEST");
        // Ten numbers of three characters follow a prefix of 12 characters. The assertion keeps
        // the substr calls below inside the line.
        ASSERT_GE(first_line.size(), 12U + 3 * 10) << text;
        for (int x = 0; x < n[0]; ++x) {
            const int printed = std::stoi(first_line.substr(12 + 3 * static_cast<std::size_t>(x), 3));
            // Three characters hold nothing below -99, so a map value of -1234 is expected as -99
            // and not as -123.
            EXPECT_NEAR(printed, std::max(-99.0, map_line.values[x] / 10.0), 1.0) << x << "\n" << first_line;
        }
        prints.push_back(text);
    }
    EXPECT_EQ(prints[0], prints[1]);
}

// Cubic grid of 8 points with index limits 8 / 2 - 1 = 3, for the tests that expect a stop.
fft::Fftda small_grid() { return fft::testing::grid({8, 8, 8}, {3, 3, 3}); }

// The pass estimate on the terminal when the work area forces passes: the translation
// map of VORTEL has its own wording, every other map VERO's.
TEST(Synthesis, PassEstimateIsWordedByTheProgramOfTheMap) {
    struct Case {
        int imap;
        const char* line;
    };
    const std::vector<Case> cases{
        {fft::MAP_FOURIER, " Approximate nr of intermediate Fourier-transform passes needed:  5"},
        {fft::MAP_TRANSLATION, " Appr. number of Fourier-transform passes needed:  5"},
    };
    for (const Case& c : cases) {
        Job job;
        const korx::Crystal crys = fft::testing::make_crystal(CELL, fft::testing::Group{{"X,Y,Z"}, 1, 1, 1});
        fft::testing::write_binfft(job.ctx, {{1, 0, 0, 40.0, 0.0}, {0, 1, 1, 25.0, 60.0}}, c.imap, {4, 4, 3});
        job.ctx.systa(fft::IMAP) = c.imap;
        job.ctx.systa(fft::IHALF) = 0;
        korx::filinq(job.ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::Fftda fftda = fft::testing::grid({10, 12, 8}, {4, 4, 3});
        fft::testing::whole_cell(fftda);
        // One h plane takes 2 x 12 x 4 = 96 reals, so 200 reals hold two. The nine planes from -4
        // to 4 then need five passes, the number in both expected lines.
        fft::pp1(job.ctx, crys, fftda, 200L);  // 200 reals: two planes of h per pass
        const auto& out = job.platform.output;
        EXPECT_NE(std::find(out.begin(), out.end(), c.line), out.end()) << c.imap << ": " << ::testing::PrintToString(out);
    }
}


TEST(Synthesis, CoefficientsThatPlaceNothingStopTheRun) {
    struct Case {
        std::vector<Coefficient> items;
        const char* text;
        const char* routine;
    };
    // Negative amplitudes are rejected, so the first case places nothing and stops in the reader.
    // Zero amplitudes are placed, but their sum of moduli is 0 and cannot divide the map scale. In
    // the last case 3.0e38 is below the 4-byte limit of about 3.4e38, while the sum of two is
    // beyond it.
    const std::vector<Case> cases{
        {{{1, 1, 1, -2.0, 0.0}, {1, 0, 0, -1.0, 0.0}}, "No reflections found", "RDHKL"},
        {{{1, 1, 1, 0.0, 10.0}, {2, 0, 1, 0.0, 0.0}}, "All coefficient amplitudes are zero: no map can be scaled", "PP1"},
        // each amplitude a finite 4-byte real, their sum over the cell is not
        {{{1, 1, 1, 3.0e38, 0.0}, {2, 0, 1, 3.0e38, 0.0}}, "Coefficient amplitudes too large: the map values would overflow", "PP1"},
    };
    for (const Case& c : cases) {
        Job job;
        const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
        fft::testing::write_binfft(job.ctx, c.items, fft::MAP_FOURIER, {3, 3, 3});
        job.ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
        korx::filinq(job.ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::Fftda fftda = small_grid();
        try {
            fft::pp1(job.ctx, crys, fftda);
            ADD_FAILURE() << c.text;
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.text, c.text);
            EXPECT_EQ(stop.code, 0);
            EXPECT_EQ(stop.routine, c.routine);
        }
    }
}

// An odd grid along c (a z modulus of 1) has no Hermitian transform along c.
TEST(Synthesis, OddGridAlongCIsRefused) {
    Job job;
    const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
    fft::testing::write_binfft(job.ctx, {{1, 1, 1, 2.0, 0.0}}, fft::MAP_FOURIER, {3, 3, 3});
    job.ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
    korx::filinq(job.ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::Fftda fftda = small_grid();
    // Replaces the 8 points along c by 9. The transform packs NZ reals into NZ / 2 complex
    // elements, which needs an even count.
    fftda(fft::fftda::NGRID + 2) = 9;
    try {
        fft::pp1(job.ctx, crys, fftda);
        ADD_FAILURE() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "The grid along c must be even for the synthesis");
        EXPECT_EQ(stop.routine, "PP1");
    }
}

TEST(Synthesis, MapValuesAreRoundedAndLimitedTo16Bits) {
    struct Case {
        double scaled;
        int value;
    };
    // Halves are rounded away from zero, not to the even neighbour: 2.5 gives 3 and -2.5 gives -3.
    // Values beyond the range stop at its ends; a plain conversion to 16 bits could turn a high
    // peak into a negative value.
    for (const Case& c : std::vector<Case>{{2.5, 3}, {-2.5, -3}, {2.49, 2}, {40000.0, 32767}, {-40000.0, -32768}}) {
        EXPECT_EQ(fft::map_value(c.scaled), c.value) << c.scaled;
    }
}

TEST(Synthesis, WholeGridInMemoryWhereItFits) {
    struct Case {
        int nx, ny, nz, h, l;
        long nsize;
        int p1, p2;
    };
    // nsize is 2 (L + 1) NY (2H + 1), the reals of all stage-1 planes, and p1 is 2H + 1. The third
    // case would need 2 x 19 x 100000 x 249, about 946 million reals against a limit of about 67
    // million, and returns zeros, the sign to work in passes.
    const std::vector<Case> cases{
        {96, 96, 96, 47, 47, 2L * 48 * 96 * 95, 95, 7},  // blocks of 7 sections of 96 x 96
        {12, 10, 8, 5, 3, 2L * 4 * 10 * 11, 11, 10},     // one block of all sections
        {250, 100000, 38, 124, 18, 0, 0, 0},             // beyond the memory limit: passes
    };
    for (const Case& c : cases) {
        const fft::StageSizes s = fft::whole_grid_sizes(c.nx, c.ny, c.nz, c.h, c.l);
        EXPECT_EQ(s.nsize, c.nsize) << c.nx;
        EXPECT_EQ(s.p1, c.p1) << c.nx;
        EXPECT_EQ(s.p2, c.p2) << c.nx;
    }
}

TEST(Synthesis, WorkAreaHoldsAtLeastOnePlaneAndOneSection) {
    struct Case {
        int nx, ny, nz, l;
        long work;
        long nsize;
        int p1, p2;
    };
    // p1 is nsize / (2 NY (L + 1)) and p2 is nsize / (NX NZ), both rounded down. First case: the
    // root of 7680000 gives 2771, then 2771 / 80 = 34 and 2771 / 96 = 28; neither is cut to the 11
    // planes or 10 sections that exist. Third case: one plane takes 2 x 400 x 41 = 32800 reals, so
    // the area grows to that size and p1 is 1.
    const std::vector<Case> cases{
        {12, 10, 8, 3, 0, 2771, 34, 28},         // sqrt(8000 NX NY NZ)
        {96, 96, 96, 47, 0, 29999, 3, 3},       // the limit
        {10, 400, 10, 40, 0, 32800, 1, 328},    // one plane needs more than the limit
        {12, 10, 8, 3, 200, 200, 2, 2},         // a given work area
    };
    for (const Case& c : cases) {
        const fft::StageSizes s = fft::stage_sizes(c.nx, c.ny, c.nz, c.l, c.work);
        EXPECT_EQ(s.nsize, c.nsize);
        EXPECT_EQ(s.p1, c.p1);
        EXPECT_EQ(s.p2, c.p2);
    }
}

}  // namespace
