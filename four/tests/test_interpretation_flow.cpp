// One interpretation of a Fourier map with the matching, the bond tables, the clusters
// and the geometry check working together (the expected-peak check left neutral): a
// chain O1-C1-O-C-C-C of which O1 and C1 are the input atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "four/atom_matching.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/format.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;
using korx::testing::write_lines;

std::string elem(const char* symbol, long z, double radius) {
    return korx::fmt::line("('ELEM      ',A2,2X,I6,5F10.5)", {std::string(symbol), z, 12.0, 0.8, radius, 1.7, 0.9});
}

TEST(InterpretationFlow, InputAtomsMatchedNewPeaksNamedBondedAndWritten) {
    Job job;
    four::Vero vero;
    vero.crys = korx::testing::make_crystal({10.0, 12.0, 8.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    four::testing::set_types(vero.crys, {{"C", 16}, {"O", 8}});
    write_lines("monos.crysda", {"CRYSDA    MONOS", elem("C", 6, 0.77), elem("O", 8, 0.66), "END"});
    write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                "QZSTART 1261217 RUN   3 ATOMS NAT=    2 KPROG   0", "END"});
    job.ctx.systa(korx::KAT2X) = 5;
    job.ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
    auto input = [](const char* name, int iz, korx::Vec3 x) {
        korx::Atom a;
        a.name = (std::string(name) + "      ").substr(0, 6);
        a.iz = iz;
        a.set_position(x);
        a.word(korx::atw::OCC) = 1.0;
        a.word(korx::atw::B) = 3.0;
        return a;
    };
    // Steps of 1.45 Angstrom along a and b in turn; the mate of C1 is its 21 image.
    vero.atoms.atoms = {input("O1", 8, {0.10, 0.10, 0.10}), input("C1", 6, {0.245, 0.10, 0.10})};
    vero.atoms.keyt = korx::KEYT_ISO;
    vero.peaks = {{0.10, 0.10, 0.10, 20.0},         {0.245, 0.2208333, 0.10, 19.0}, {0.755, 0.60, 0.40, 17.3},
                  {0.39, 0.2208333, 0.10, 17.2},    {0.39, 0.3416667, 0.10, 17.1},  {0.535, 0.3416667, 0.10, 17.0},
                  {0.80, 0.80, 0.80, 2.0}};
    auto& s = vero.searda;
    s(sw::PROJEC) = 2;
    s(sw::PEAKS) = 7;
    s(sw::NFIND) = 7;
    s.real(sw::DMAX) = 1.95;
    s.real(sw::DOUT) = 2.4;
    s.real(sw::PSQ) = 0.5;
    four::Services sv;
    std::vector<int> modes;  // the matching asks the same expected-peak check as the frame
    sv.expeak = [&modes](korx::Context&, four::Vero&, int mode, int, int) {
        modes.push_back(mode);
        return 0;
    };
    four::interpret(job.ctx, vero, sv);
    EXPECT_EQ(std::count(modes.begin(), modes.end(), four::EXPEAK_INPUT_ATOM), 2);  // O1 and C1

    EXPECT_EQ(vero.cluster, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(s(sw::NBOND), 10);
    const auto atoms = job.lines("monos.atoms");
    const std::vector<std::string> names{"ATOM   O1  ", "ATOM   C1  ", "ATOM   O3  ", "ATOM   C4  ", "ATOM   C5  ",
                                         "ATOM   C6  "};
    for (const std::string& n : names) EXPECT_TRUE(contains(atoms, n)) << n;
    // C1 keeps its own position: its mate was found through the 21 axis.
    EXPECT_TRUE(contains(atoms, "ATOM   C1      0.24500  0.10000  0.10000"));
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " Interatomic bonding distances  (Angstrom)"));
    EXPECT_TRUE(contains(lis1, "    2  C1      599.    1 1.45   3 1.45"));
    EXPECT_TRUE(contains(lis1, "   2 C1      599.   1  2  3  90"));
}

}  // namespace
