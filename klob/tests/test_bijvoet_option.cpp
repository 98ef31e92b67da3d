// The BIJVOET option run as a program: a non-centrosymmetric compound with an anomalous
// scatterer, data calculated from the true structure, the verdict for the right and the
// inverted atom set, and the stops of a centrosymmetric group, missing files and a
// crystal-data file without an element record.
#include <gtest/gtest.h>

#include <complex>
#include <numbers>

#include "klob/tests/klob_job.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"

namespace klob::testing {
namespace {

// One atom of the true structure. The type is an index into the fixture's types, so the order of
// that vector and these numbers have to change together.
struct Site {
    const char* name;
    int type;  // 0 carbon, 1 oxygen
    double x, y, z, b;
};

const std::vector<Site> sites = {{"O1", 1, 0.12, 0.21, 0.33, 2.0}, {"C1", 0, 0.41, 0.07, 0.72, 3.0},
                                 {"C2", 0, 0.25, 0.35, 0.10, 2.5}};

// Writes the input files of a job from one crystal, one set of types and one list of sites, so
// that the data and the atoms can disagree just by the sign given to write_atoms. A test writes
// its files first, then uses call and run and reads the listing.
class BijvoetOption : public KlobJob {
protected:
    korx::Crystal crys = korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z"}, 1);
    std::vector<korx::testing::CrysdaType> types = {korx::testing::type_c(2.0), korx::testing::type_o(1.0)};

    void SetUp() override {
        KlobJob::SetUp();
        // Has to come before write_crysda, which copies the types into the file. direct() reads
        // the same element, so data and crystal file share one f''.
        types[1].sfac[10] = 2.0;  // a strong f'' for the oxygen
        write_crysda();
    }

    void write_crysda() const {
        korx::testing::CrysdaContents cc;
        cc.spgr = "P 21";
        cc.z = 2;
        cc.types = types;
        // Builds one symmetry record from a translation of three characters and an axis of four
        // for each coordinate. Just the second translation can be set, which is enough for P21:
        // the second record reads -X , 1/2+Y , -Z.
        auto symit = [](const char* c1, const char* t2, const char* c2, const char* c3) {
            return korx::fmt::line("(2(A3,A4,' , '),A3,A4)", {std::string("   "), std::string(c1), std::string(t2),
                                                             std::string(c2), std::string("   "), std::string(c3)});
        };
        cc.symit = {symit("X   ", "   ", "Y   ", "Z   "), symit("-X  ", "1/2", "+Y  ", "-Z  ")};
        korx::testing::write_crysda_file("monos.crysda", korx::testing::crysda_lines(crys, cc));
    }

    // |F(h)| of the true structure, summed over the sites and their two P21 positions. It takes no
    // sign, so the data stay those of the right hand whichever atoms are written. Occupancy is
    // left out, in line with the 1.0 in write_atoms.
    double direct(const korx::Hkl& h) const {
        const double s = korx::hklstl(crys, h).stl;
        std::complex<double> f{};
        for (const Site& site : sites) {
            korx::SfacCoefficients sf{};
            std::copy(types[site.type].sfac.begin(), types[site.type].sfac.end(), sf.begin());
            // Element 10 enters as the imaginary part and is not conjugated for -h, which is what
            // separates the two mates.
            const std::complex<double> fa(korx::scattering_factor(sf, s), sf[10]);
            for (const auto& p : std::vector<std::array<double, 3>>{{site.x, site.y, site.z},
                                                                    {-site.x, site.y + 0.5, -site.z}}) {
                const double phase = 2.0 * std::numbers::pi * (h[0] * p[0] + h[1] * p[1] + h[2] * p[2]);
                f += fa * std::exp(-site.b * s * s) * std::polar(1.0, phase);
            }
        }
        return std::abs(f);
    }

    void write_data() const {
        std::vector<std::string> lines{"FREFB MONOS"};
        for (int h = -3; h <= 3; ++h) {
            for (int k = 1; k <= 4; ++k) {
                for (int l = -3; l <= 3; ++l) {
                    // Together with k from 1 this leaves 144 general indices, clear of the centric
                    // h0l zone and the 0k0 absences of P21.
                    if (h == 0 || l == 0) continue;
                    // Both mates are written one after the other, 288 records in all. Each index
                    // of the pair changes sign, and direct() is evaluated anew for each mate.
                    for (int sign : {1, -1}) {
                        const korx::Hkl hkl{double(sign * h), double(sign * k), double(sign * l)};
                        lines.push_back(korx::fmt::line("(1X,3I3,2X,F9.2,F7.2)",
                                                        {long{sign * h}, long{sign * k}, long{sign * l}, direct(hkl), 0.1}));
                    }
                }
            }
        }
        // The closing record is required: the case without it in StopsWithoutUsableInput ends in
        // an error stop.
        lines.push_back("E");
        write_lines("monos.frefb", lines);
    }

    // A sign of -1 inverts the whole atom set through the origin; occupancy and B are not touched.
    static void write_atoms(double sign) {
        std::vector<std::string> lines{"ATOMS  MONOS  test set"};
        for (const Site& s : sites) {
            lines.push_back(korx::fmt::line("('ATOM   ',A6,5F10.5)", {std::string(s.name), sign * s.x, sign * s.y,
                                                                      sign * s.z, 1.0, s.b}));
        }
        lines.push_back("END");
        write_lines("monos.atoms", lines);
    }
};

TEST_F(BijvoetOption, VerdictForTheRightAndTheInvertedModel) {
    struct Case {
        double sign;
        const char* verdict;
    };
    // The data are the same in both rounds and the atoms alone change hand, so the verdict has to
    // follow the model.
    for (const Case& c : {Case{1.0, " The atomic parameters of the structure are in agreement with its"},
                          Case{-1.0, " The atomic parameters of the structure have to be inverted"}}) {
        SCOPED_TRACE(c.sign);
        write_data();
        write_atoms(c.sign);
        call("MONOS KLOB BIJVOE");
        run();
        const auto lis1 = file("monos.lis1");
        EXPECT_FALSE(mentions(lis1, "ERROR")) << dump(lis1);
        EXPECT_TRUE(mentions(lis1, c.verdict)) << dump(lis1);
        EXPECT_FALSE(fs::exists("monos.binfo"));
        // The listings are removed so that the second round cannot find the verdict of the first.
        fs::remove("monos.lis1");
        fs::remove("monos.lis2");
    }
}

// Without an anomalous scatterer no pair reaches the minimum dFc: the option says so.
TEST_F(BijvoetOption, NoAnomalousScattererSelectsNoPair) {
    // SetUp has already written the crystal file with the strong f'', so it is written again after
    // the change. The data must follow the change too, because direct() reads the same types.
    types[1].sfac[10] = 0.0;
    write_crysda();
    write_data();
    write_atoms(1.0);
    call("MONOS KLOB BIJVOE");
    run();
    const auto lis1 = file("monos.lis1");
    EXPECT_FALSE(mentions(lis1, "ERROR")) << dump(lis1);
    // The blanks belong to the expected text: the count is printed right-aligned in a fixed
    // column.
    EXPECT_TRUE(mentions(lis1, " Number of Bijvoet pairs selected for the calculation of B             0")) << dump(lis1);
    EXPECT_TRUE(mentions(lis1, " No Bijvoet pairs selected: no Bijvoet coefficient can be calculated.")) << dump(lis1);
}

TEST_F(BijvoetOption, StopsWithoutUsableInput) {
    // One stop of the option: which inputs exist, what the reflection file holds and the message
    // expected in the listing.
    struct Case {
        const char* name;
        bool centrosymmetric, atoms;
        std::vector<std::string> data;  // FREFB lines; empty: no file; {"*"}: calculated data
        const char* message;
        bool drop_oxygen_elem = false;  // CRYSDA without the ELEM record of its second type
    };
    // Marker compared by value below. It selects write_data in place of literal lines, while an
    // empty list means that no reflection file is written.
    const std::vector<std::string> calculated = {"*"};
    // Each case spoils one input. The cases without an end record and without pairs hold the same
    // single reflection and differ just in the E line: without it the file is rejected, with it
    // the file is read and (1,1,1) has no mate.
    for (const Case& c : {Case{"centric", true, true, calculated, "Space group is centrosymmetric, no further calculations"},
                          Case{"no atoms", false, false, calculated, "No ATOMS or XYZN file present"},
                          Case{"no data", false, true, {}, "No FREF or FREFB file found"},
                          Case{"wrong header", false, true, {"FREFA MONOS", "E"}, "Header of input file is not = FREFB ="},
                          Case{"wrong code", false, true, {"FREFB OTHER", "E"}, "Input file has incorrect CCODE"},
                          Case{"no end record", false, true, {"FREFB MONOS", "   1  1  1     10.00   1.00"},
                               "Reflection file ends without its E record"},
                          Case{"no pairs", false, true, {"FREFB MONOS", "   1  1  1     10.00   1.00", "E"},
                               "No Bijvoet pairs found, no further calculations"},
                          Case{"no ELEM record", false, true, calculated, "Error in CRYSDA file", true}}) {
        SCOPED_TRACE(c.name);
        // The directory is shared by the cases, so files of the case before would hide a missing
        // one. fs::remove accepts a file that does not exist. The crystal file needs no removal,
        // as both branches below write it again.
        fs::remove("monos.atoms");
        fs::remove("monos.frefb");
        if (c.centrosymmetric) {
            korx::testing::write_crysda_file("monos.crysda",
                                             korx::testing::crysda_lines(korx::testing::monoclinic_crystal(),
                                                                         korx::testing::monoclinic_contents()));
        } else {
            write_crysda();
        }
        if (c.drop_oxygen_elem) {
            std::vector<std::string> kept;
            for (const std::string& line : read_lines("monos.crysda")) {
                if (!(line.starts_with("ELEM") && line.find(" O ") != std::string::npos)) kept.push_back(line);
            }
            // Exactly one record must have gone. If the search text matched nothing, the job would
            // run on a complete file and the case would not test a missing element.
            ASSERT_EQ(kept.size() + 1, read_lines("monos.crysda").size());
            write_lines("monos.crysda", kept);
        }
        if (c.atoms) write_atoms(1.0);
        if (c.data == calculated) {
            write_data();
        } else if (!c.data.empty()) {
            write_lines("monos.frefb", c.data);
        }
        call("MONOS KLOB BIJVOE");
        run();
        const auto lis1 = file("monos.lis1");
        EXPECT_TRUE(mentions(lis1, c.message)) << dump(lis1);
        EXPECT_TRUE(mentions(lis1, "ERROR STOP IN BIJVOET")) << dump(lis1);
        // The message has to be the option's own; the text of the underlying library must not
        // reach the listing.
        EXPECT_FALSE(mentions(lis1, "ELEM for atom")) << dump(lis1);  // not the kernel's own text
        if (c.drop_oxygen_elem) {
            // For a missing element record the listing must also name the module in which the stop
            // arose.
            EXPECT_TRUE(mentions(lis1, "MODULE FCALCB")) << dump(lis1);
        }
        // Keeps the next case from passing on a message left by this one.
        fs::remove("monos.lis1");
    }
}

}  // namespace
}  // namespace klob::testing
