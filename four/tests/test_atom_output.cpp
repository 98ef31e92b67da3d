// The atom output: height columns and names, the ATOMS header, which atoms are written,
// the naming rules of the recycling loop, SPF and the NAT= entry of the job log.
#include <gtest/gtest.h>

#include <cmath>

#include "four/atom_output.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

TEST(AtomOutputColumns, HeightsClusterColumnAndNames) {
    EXPECT_EQ(four::pk_integrated(20.5, 2.0), 840);
    EXPECT_EQ(four::pk_integrated(-10.0, 1.0), 100);  // an atom without peak keeps its height
    EXPECT_EQ(four::pk_height(12.5), 6250);          // m = 5000: 5000^2 / 4000
    EXPECT_EQ(four::pk_height(12.0), 0);
    EXPECT_EQ(four::cluster_column(3), "   3        ");
    EXPECT_EQ(four::cluster_column(12), "          12");
    struct Names {
        const char* name;
        const char* dummy;  // recycling cut and dummy peaks
        const char* weak;   // weak input atom
    };
    for (const Names& n : {Names{"CL3", "Q3    ", "Q03   "}, Names{"C12", "Q12   ", "Q12   "},
                           Names{"N1A", "Q1A   ", "Q1A   "}, Names{"BR12AB", "Q12AB ", "Q012AB"}}) {
        EXPECT_EQ(four::dummy_name(n.name), n.dummy) << n.name;
        EXPECT_EQ(four::weak_atom_name(n.name), n.weak) << n.name;
    }
}

struct Output : public ::testing::Test {
    Output() {
        vero.crys = korx::testing::monoclinic_crystal();  // IMULT 4
        four::testing::set_types(vero.crys, {{"O", 8}, {"N", 8}, {"C", 16}, {"H", 16}});
        vero.searda.real(sw::BKNOWN) = 3.0;
        sv.geofob = [](korx::Context&, four::Vero&, int, int, double) {};
    }
    // An atom of the interpreted list on peak i with height word h (ZSCAL 1: k = INT(h^2)).
    void add(const std::string& name, int iz, double h, double nequiv = 4) {
        korx::Atom a;
        a.name = (name + "      ").substr(0, 6);
        a.iz = iz;
        const double i = static_cast<double>(vero.atoms.atoms.size());
        a.set_position({0.1 + 0.05 * i, 0.2, 0.3});
        a.word(korx::atw::OCC) = 1.0;
        a.word(four::aiw::NEQUIV) = nequiv;
        vero.atoms.atoms.push_back(a);
        vero.peaks.push_back({0.1 + 0.05 * i, 0.2, 0.3, h});
        vero.searda(sw::NATOM) = static_cast<int>(vero.atoms.atoms.size());
    }
    std::vector<std::string> written_names() {
        std::vector<std::string> names;
        for (const std::string& l : job.lines("monos.atoms")) {
            if (l.starts_with("ATOM ")) names.emplace_back(korx::rtrim(l.substr(7, 6)));
        }
        return names;
    }
    Job job;
    four::Vero vero;
    four::Services sv;
};

// Without recycling: kept atoms are written when they have a peak, new ones above 100.
TEST_F(Output, WithoutRecyclingKeptAtomsAndStrongPeaksAreWritten) {
    job.ctx.systa(korx::KAT2X) = 4;
    job.ctx.systa(four::sysw::NOFREE) = 1;
    vero.searda(sw::CYCLE) = 1;
    vero.searda(sw::NKEPT) = 2;
    vero.searda(sw::NKEEP) = 2;
    vero.searda(sw::PRUNIT) = korx::lis1_slot(job.ctx);
    add("C1", 6, 0.0);        // kept, no peak: neither written nor marked
    add("N1", 7, 5.0);        // kept, k = 25
    add("C2", 6, 10.0);       // k = 100: not written
    add("C3", 6, 10.05, 2);   // k = 101, on a twofold axis
    four::schout(job.ctx, vero, {}, korx::KEYT_ISO, 0.005, 1.0, sv);
    const auto atoms = job.lines("monos.atoms");
    EXPECT_EQ(atoms[0], "ATOMS MONOS  < VERO date1261217 RUN   3 CY=  1 R2X= 9.990");  // no SC= field
    EXPECT_EQ(written_names(), (std::vector<std::string>{"N1", "C3"}));
    EXPECT_TRUE(contains(atoms, "ATOM   N1      0.15000  0.20000  0.30000  1.00000  0.00000       25$0"));  // NOFREE: B 0
    EXPECT_EQ(job.lines("monos.spf").size(), 3U);  // KAT2X 4: header lines only
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "PLUTON"));
    EXPECT_TRUE(contains(lis1, "        C2     <---- not output ----"));
    EXPECT_FALSE(contains(lis1, "        C1     <----"));
    EXPECT_TRUE(contains(lis1, "   4 C3       101    62 2:R  0.25000  0.20000  0.30000 3.00"));
    EXPECT_TRUE(contains(lis1, " :R = symmetry reduction factor for  1 atoms at special positions"));
    // logged because no NKEEP was logged for this run; C1 (no peak) was not written, so
    // one kept atom goes on as a primary atom
    EXPECT_TRUE(contains(job.lines("monos.qzlog"), "RUN   3 NEW   NAT=    1 KPROG   0"));
    EXPECT_TRUE(contains(job.lines("monos.atold"), "ATOM   C3      0.25000"));
}

// Cycle 3 of the loop: a weak kept nitrogen becomes a Q peak, a strong Q peak at the
// tail becomes carbon, and peaks beyond the atoms for the next cycle get Q names.
TEST_F(Output, RecyclingNamesWeakAtomsTailPeaksAndTheCut) {
    job.ctx.systa(korx::KRECY) = 1;
    job.ctx.systa(korx::KAT2X) = 5;
    job.ctx.systa(four::sysw::NKEEP_LOGGED) = 2;
    vero.searda(sw::CYCLE) = 3;
    vero.searda(sw::STAGE) = 5;
    vero.searda(sw::NKEPT) = 2;
    vero.searda(sw::NKEEP) = 2;
    vero.searda(sw::NNEXT) = 4;
    vero.searda(sw::PRUNIT) = 0;
    add("N1", 7, std::sqrt(150.0) + 1e-9);  // weak kept atom, k = 150
    add("O1", 8, std::sqrt(500.0) + 1e-9);
    add("C2", 6, 20.0);
    add("C3", 6, std::sqrt(300.0) + 1e-9);
    add("Q4", 1, std::sqrt(200.0) + 1e-9);  // the tail: 100 x 5 / 95 = 5 >= 5 atoms
    four::schout(job.ctx, vero, {}, korx::KEYT_NO_B, 1.25, 1.0, sv);
    EXPECT_EQ(written_names(), (std::vector<std::string>{"Q1", "O1", "C2", "C3", "C4"}));
    EXPECT_EQ(vero.atoms.atoms[0].iz, 1);
    EXPECT_EQ(vero.atoms.atoms[4].iz, 6);
    EXPECT_TRUE(contains(job.lines("monos.lis1"), " Initial weak atom N1     rejected, i.e. denoted Q !!!"));
    EXPECT_EQ(vero.searda(sw::NNEXT), 4);
    EXPECT_TRUE(contains(job.platform.output, " Number of atoms output for Fourier recycling:   4"));
    EXPECT_EQ(job.lines("monos.spf").size(), 3U + 5U);
    // The weak kept N1 went out as Q1: one kept atom written, the count is logged anew.
    EXPECT_TRUE(contains(job.lines("monos.qzlog"), "RUN   3 NEW   NAT=    1 KPROG   0"));
}

TEST_F(Output, RecyclingCutGivesLaterAtomsQNames) {
    job.ctx.systa(korx::KRECY) = 1;
    job.ctx.systa(four::sysw::NKEEP_LOGGED) = 1;
    vero.searda(sw::CYCLE) = 2;
    vero.searda(sw::STAGE) = 2;
    vero.searda(sw::NKEPT) = 1;
    vero.searda(sw::NKEEP) = 1;
    vero.searda(sw::NNEXT) = 2;
    vero.searda(sw::PRUNIT) = korx::lis2_slot(job.ctx);
    add("O1", 8, 25.0);
    add("C2", 6, 20.0);
    add("CL3", 17, 15.0);  // becomes Q3
    add("C12", 6, 9.95);   // k = 99 > 98: Q12, not written (k <= 100)
    four::schout(job.ctx, vero, {}, korx::KEYT_ISO, 1.0, 1.0, sv);
    EXPECT_EQ(written_names(), (std::vector<std::string>{"O1", "C2", "Q3"}));
    EXPECT_EQ(vero.atoms.atoms[3].name, "Q12   ");
    EXPECT_TRUE(contains(job.lines("monos.lis2"), " Following peaks not output for recycling"));
    EXPECT_EQ(vero.searda(sw::NNEXT), 2);
}

// Self-joins are listed per cluster in the order of their peak pairs, atom numbers
// above 499 included (the list holds up to 993 atoms).
TEST_F(Output, SelfJoinsListedPerClusterForAllAtomNumbers) {
    vero.searda(sw::CYCLE) = 1;
    vero.searda(sw::PRUNIT) = korx::lis1_slot(job.ctx);
    add("O1", 8, 25.0);
    four::ClusterInfo clusters;
    clusters.number = {1};
    clusters.self_joins = {four::self_join_code(2, 4, 5), four::self_join_code(1, 600, 993),
                           four::self_join_code(1, 3, 7), four::self_join_code(1, 499, 500)};
    four::schout(job.ctx, vero, clusters, korx::KEYT_ISO, 1.0, 1.0, sv);
    const auto lis1 = job.lines("monos.lis1");
    const auto head = std::find(lis1.begin(), lis1.end(), " Cluster  1  joins to itself through the peakpairs)");
    ASSERT_NE(head, lis1.end());
    EXPECT_EQ(*(head + 1), "       3,  7    499,500    600,993");
    EXPECT_EQ(*(head + 3), " Cluster  2  joins to itself through the peakpairs)");
    EXPECT_EQ(*(head + 4), "       4,  5");
}

}  // namespace
