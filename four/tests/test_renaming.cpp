// Renaming of light peaks: heavier new atoms with peaks no stronger than the light
// atoms take the light element, in later cycles by the mean light peak, in early
// cycles from the first low P, S or Cl peak on.
#include <gtest/gtest.h>

#include <filesystem>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "four/renaming.hpp"
#include "interpretation_fixture.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

TEST(Renamed, ElementPartReplacedNumberKept) {
    struct Case {
        const char* name;
        const char* symbol;
        const char* out;
    };
    for (const Case& c : {Case{"S12", "C ", "C12   "}, Case{"CL3", "C ", "C3    "}, Case{"S1A", "N ", "N1A   "},
                          Case{"P5", "NA", "NA5   "}, Case{"CL10", "B ", "B10   "}}) {
        EXPECT_EQ(four::renamed(c.name, c.symbol), c.out) << c.name;
    }
}

struct Atom {
    const char* name;
    int iz;
    double integr;
};

struct Renaming : public ::testing::Test {
    Renaming() { std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp"); }
    void run(int cycle, int nkept, const std::vector<std::pair<std::string, double>>& types,
             const std::vector<Atom>& atoms) {
        four::testing::set_types(vero.crys, types);
        vero.searda(sw::CYCLE) = cycle;
        vero.searda(sw::STAGE) = 5;
        vero.searda(sw::NKEPT) = nkept;
        vero.searda(sw::NNEXT) = static_cast<int>(atoms.size());
        vero.searda(sw::PRUNIT) = korx::lis2_slot(job.ctx);
        for (const Atom& a : atoms) {
            korx::Atom x;
            x.name = (std::string(a.name) + "      ").substr(0, 6);
            x.iz = a.iz;
            x.word(four::aiw::INTEGR) = a.integr;
            vero.atoms.atoms.push_back(x);
        }
        sv.atn24x = [](const std::string& name, std::span<const std::string> names) {
            return std::find(names.begin(), names.end(), name) == names.end() ? name : std::string("DUP   ");
        };
        four::qzrecy(job.ctx, vero, sv);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const korx::Atom& a : vero.atoms.atoms) out.emplace_back(korx::rtrim(a.name));
        return out;
    }
    Job job;
    four::Vero vero;
    four::Services sv;
};

const std::vector<std::pair<std::string, double>> CNOS{{"S", 4}, {"O", 8}, {"N", 8}, {"C", 40}, {"H", 40}};

// Mean of the five light new atoms 700: S up to 1050 becomes carbon, the element of
// the first light atom; the kept S1 is no new atom.
TEST_F(Renaming, LaterCycleSulphurAsWeakAsTheLightAtomsBecomesLight) {
    run(3, 1, CNOS,
        {{"S1", 16, 500}, {"C2", 6, 700}, {"N3", 7, 650}, {"O4", 8, 750}, {"C5", 6, 700}, {"C6", 6, 700},
         {"S7", 16, 1050}, {"S8", 16, 1100}});
    EXPECT_EQ(names(), (std::vector<std::string>{"S1", "C2", "N3", "O4", "C5", "C6", "C7", "S8"}));
    EXPECT_EQ(vero.atoms.atoms[6].iz, 6);
    EXPECT_EQ(vero.atoms.atoms[7].iz, 16);
    EXPECT_TRUE(contains(job.lines("monos.lis2"), " Starting from peak number  7 all peaks have been named C"));
}

TEST_F(Renaming, NothingChangesWithFourLightAtomsOrNitrogenAsLightestElement) {
    const std::vector<Atom> four_light{{"S1", 16, 500}, {"C2", 6, 700}, {"N3", 7, 650}, {"O4", 8, 750},
                                       {"C5", 6, 700}, {"S6", 16, 800}};
    run(3, 1, CNOS, four_light);
    EXPECT_EQ(names(), (std::vector<std::string>{"S1", "C2", "N3", "O4", "C5", "S6"}));

    vero.atoms.atoms.clear();
    run(3, 1, {{"S", 4}, {"O", 8}, {"N", 8}, {"H", 8}},
        {{"S1", 16, 500}, {"N2", 7, 700}, {"N3", 7, 650}, {"O4", 8, 750}, {"N5", 7, 700}, {"N6", 7, 700},
         {"S7", 16, 800}});
    EXPECT_EQ(vero.atoms.atoms[6].name, "S7    ");
    EXPECT_FALSE(contains(job.lines("monos.lis2"), "all peaks have been named"));
}

// First cycle: from a P peak at or below half its expected 100 x Z on, every new atom
// is carbon with its number kept, made unique among the names of the list.
TEST_F(Renaming, FirstCycleLowPhosphorusPeakStartsTheLightTail) {
    run(1, 2, {{"P", 4}, {"O", 8}, {"C", 40}},
        {{"P1", 15, 1500}, {"C4", 6, 600}, {"P2", 15, 751}, {"P3", 15, 750}, {"O4", 8, 800}, {"O5", 8, 800}});
    EXPECT_EQ(names(), (std::vector<std::string>{"P1", "C4", "P2", "C3", "DUP", "C5"}));
    EXPECT_EQ(vero.atoms.atoms[4].iz, 6);
    EXPECT_EQ(vero.atoms.atoms[2].iz, 15);
    EXPECT_TRUE(contains(job.lines("monos.lis2"), " $TEMP .... P .. S .. CL  low peak >?"));
    EXPECT_TRUE(contains(job.lines("monos.lis1"), " Note about the recycling strategy"));
}

}  // namespace
