// AT2X: the SHELXL, PLUTON and SCHAKAL files of a small P 21/c atom set against files
// written by hand from the record layouts, the FVAR and U(iso) sources, the lattice
// record, and what the option leaves of the job's files.
#include <gtest/gtest.h>

#include <array>

#include "klob/atom_export.hpp"
#include "klob/tests/klob_job.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/systa.hpp"

namespace klob::testing {
namespace {

class AtomFiles : public KlobJob {
protected:
    void SetUp() override {
        KlobJob::SetUp();
        write_lines("monos.atoms", golden_atoms());
        write_lines("monos.crysin", {"TITLE test compound", "CELL 7.5 10.2 8.3 90 105.3 90", "HKLF   4", "END"});
        conda({"PROGRAM KLOB AT2X", "FINISH"});
    }
};

// Written by hand: cell 7.5 10.2 8.3 / 90 105.3 90 with esds 0.001, Mo radiation
// (0.71073), Z 4 with C6 O6 per formula unit; B turned into U with 1/(8 pi^2):
// 3 -> 0.03800, 4 -> 0.05066, (2 3 4 0.5 0.6 0.7) -> (0.02533 0.03800 0.05066 0.00633
// 0.00760 0.00887); C2 and the peak Q1 have no B and get 0.06; Q1 has no CRYSDA type
// (SFAC 0).
const std::vector<std::string> GOLDEN_XYZN = {
    "TITL XYZN file = SHELXL INS file, from QUORAN output for MONOS",
    "CELL   0.71073    7.50000 10.20000  8.30000  90.0000 105.3000  90.0000",
    "ZERR     4.000    0.00100  0.00100  0.00100   0.0010   0.0010   0.0010",
    "LATT  +1",
    "SYMM     -X   , 1/2+Y   , 1/2-Z",
    "SFAC      C    O",
    "UNIT     24   24",
    "L.S.  3",
    "REM      use BOND for distances and angles:",
    "BOND",
    "REM      FMAP 3 = electr.dens.,    FMAP 2:  Fo-Fc Fourier",
    "FMAP  3",
    "REM      Plan  n: print n additional Fourier peaks",
    "REM      Plan -n: print includes connectivity",
    "PLAN  -10",
    "REM      TEMP nn = Temperature of data collect. in Celcius",
    "REM      TEMP 20",
    "REM      SIZE = crystal size in mm :",
    "REM      SIZE 0.5 0.5 0.5",
    "REM      crystal color and shape ?",
    "REM      Write atoms file in PDB format (with H) :",
    "WPDB  -1",
    "REM      Warning: check HKLF below !!",
    "REM      ----------------------------",
    "REM      3=Fobs, 4=FobsSQ, > HKL file",
    "FVAR     2.00000",
    "C1      1   0.12000   0.21000   0.33000  11.00000   0.03800",
    "O1AB    2   0.40000   0.10000   0.20000  11.00000   0.02533   0.03800 =",
    "            0.05066   0.00633   0.00760   0.00887",
    "C2      1  -0.05000   0.50000   0.75000  11.00000   0.06000",
    "Q1      0   0.30000   0.30000   0.30000  11.00000   0.06000",
    "HKLF    4",
    "END",
};

const std::vector<std::string> GOLDEN_SPF = {
    "TITL  : QUORAN output for : MONOS",
    "CELL     7.50000  10.20000   8.30000  90.00000 105.30000  90.00000",
    "SPGR  P 21/c",
    "C1         0.12000   0.21000   0.33000",
    "O1ABC      0.40000   0.10000   0.20000",
    "C2        -0.05000   0.50000   0.75000",
    "Q1         0.30000   0.30000   0.30000",
    "LABELS OFF",
    "BOX OFF",
    "EXCL Q",
    "STRAW COL",
    "PLOT",
};

const std::vector<std::string> GOLDEN_SCHAKAL = {
    "TITL  : QUORAN output for : MONOS",
    "CELL     7.50000  10.20000   8.30000  90.00000 105.30000  90.00000",
    "ATOM C1         0.12000   0.21000   0.33000",
    "ATOM O1ABC      0.40000   0.10000   0.20000",
    "ATOM C2        -0.05000   0.50000   0.75000",
    "ATOM Q1         0.30000   0.30000   0.30000",
};

TEST_F(AtomFiles, ThreeFilesMatchTheHandWrittenOnes) {
    run();
    EXPECT_EQ(trimmed(file("monos.xyzn")), GOLDEN_XYZN);
    EXPECT_EQ(trimmed(file("monos.spf")), GOLDEN_SPF);
    EXPECT_EQ(trimmed(file("monos.sch")), GOLDEN_SCHAKAL);
    for (const auto& record : file("monos.xyzn")) {
        if (record.starts_with("REM      ")) {
            EXPECT_EQ(record.size(), 72u) << record;
        }
    }
    EXPECT_TRUE(has_line(file("monos.xyzn"), "END       "));
    EXPECT_TRUE(terminal_mentions(" Atom Q1     is a peak (disorder?)"));
    EXPECT_TRUE(terminal_mentions(" ISFAC=0 was assigned"));
    EXPECT_TRUE(terminal_mentions("      SPF, SCHAKAL and XYZN (INS) files"));
    EXPECT_TRUE(terminal_mentions("      FVAR = 1 / SCALE from the ATOMS file"));
    EXPECT_TRUE(terminal_mentions(" For use in SHELXL:  rename file CCODE.XYZN  to  CCODE.INS ."));
}

TEST_F(AtomFiles, AnAtomOfAnElementOutsideTheCellContentsGetsSfacZero) {
    auto atoms = golden_atoms();
    atoms.at(1) = "ATOM   N7      0.12000   0.21000   0.33000   1.00000   3.00000";
    write_lines("monos.atoms", atoms);
    run();
    EXPECT_EQ(trimmed(file("monos.xyzn")).at(26), "N7      0   0.12000   0.21000   0.33000  11.00000   0.03800");
    EXPECT_TRUE(terminal_mentions(" Atom N7     not found in CRYSDA file"));
}

struct FvarCase {
    const char* name;
    const char* head;                   // ATOMS head card
    std::vector<std::string> log;       // entries of a run-1 job log
    const char* fvar;                   // the FVAR record
    const char* c2;                     // record of the atom without B
};

class FvarSources : public AtomFiles, public ::testing::WithParamInterface<FvarCase> {};

// MERBSC 0.8 / Bov 3.947843: FVAR 1.25000, U(iso) 3.947843 / 78.95685 = 0.05000.
INSTANTIATE_TEST_SUITE_P(
    Cases, FvarSources,
    ::testing::Values(
        FvarCase{"AtomsScale", "ATOMS  MONOS  generated by program VERO  RUN 1 SC= 0.5", {}, "FVAR     2.00000",
                 "C2      1  -0.05000   0.50000   0.75000  11.00000   0.06000"},
        FvarCase{"TinyAtomsScaleFallsToTheLog", "ATOMS  MONOS  generated by program VERO  RUN 1 SC= 0.0005",
                 {"QZMAIN  1261217 SCALE 0.8 BOV 3.947843 MERBSC"}, "FVAR     1.25000",
                 "C2      1  -0.05000   0.50000   0.75000  11.00000   0.05000"},
        FvarCase{"AtomsScaleWinsButTheLogGivesU", "ATOMS  MONOS  generated by program VERO  RUN 1 SC= 0.5",
                 {"QZMAIN  1261217 SCALE 0.8 BOV 3.947843 MERBSC"}, "FVAR     2.00000",
                 "C2      1  -0.05000   0.50000   0.75000  11.00000   0.05000"},
        // a zero merge scale gives no FVAR (1 / 0); its overall B still gives U(iso)
        FvarCase{"ZeroLogScale", "ATOMS  MONOS  generated by program VERO  RUN 1",
                 {"QZMAIN  1261217 SCALE 0.0 BOV 3.947843 MERBSC"}, "FVAR     1.00000",
                 "C2      1  -0.05000   0.50000   0.75000  11.00000   0.05000"},
        FvarCase{"NoScaleAnywhere", "ATOMS  MONOS  generated by program VERO  RUN 1", {}, "FVAR     1.00000",
                 "C2      1  -0.05000   0.50000   0.75000  11.00000   0.06000"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_P(FvarSources, FvarAndDefaultU) {
    const FvarCase& c = GetParam();
    write_lines("monos.atoms", golden_atoms(c.head));
    write_lines("monos.qzlog", log_of_run(1, c.log));
    run();
    const auto xyzn = trimmed(file("monos.xyzn"));
    EXPECT_TRUE(has_line(xyzn, c.fvar)) << dump(xyzn);
    EXPECT_TRUE(has_line(xyzn, c.c2)) << dump(xyzn);
}

struct HklfCase {
    const char* name;
    std::vector<std::string> crysin;  // empty: no CRYSIN file
    const char* record;
};

class HklfRecord : public AtomFiles, public ::testing::WithParamInterface<HklfCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, HklfRecord,
    ::testing::Values(HklfCase{"Fobs", {"TITLE x", "HKLF  -3", "HKLF 4"}, "HKLF    3"},
                      HklfCase{"NoCrysin", {}, "REM   HKLF   ??"},
                      HklfCase{"NoHklfCard", {"TITLE x", "END"}, "REM   HKLF   ??"},
                      HklfCase{"HklfWithoutNumber", {"HKLF"}, "REM   HKLF   ??"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_P(HklfRecord, FromTheFirstHklfCard) {
    const HklfCase& c = GetParam();
    fs::remove("monos.crysin");
    if (!c.crysin.empty()) write_lines("monos.crysin", c.crysin);
    run();
    const auto xyzn = trimmed(file("monos.xyzn"));
    ASSERT_GE(xyzn.size(), 2u);
    EXPECT_EQ(xyzn.at(xyzn.size() - 2), c.record);
    EXPECT_EQ(file("monos.xyzn").back(), "END       ");
}

TEST(LatticeRecord, SignFromTheCentreAndNumberFromTheLattice) {
    struct Case {
        int icent, ilatt;
        const char* latt;
    };
    for (const Case& c : {Case{2, 1, "LATT  +1"}, Case{1, 5, "LATT  -2"}, Case{2, 2, "LATT  +5"}, Case{1, 3, "LATT  -6"},
                          Case{2, 4, "LATT  +7"}, Case{1, 6, "LATT  -4"}, Case{2, 7, "LATT  +3"}}) {
        const korx::Crystal crys = korx::testing::make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, c.icent, c.ilatt);
        const auto head = xyzn_head(crys, "MONOS", {});
        EXPECT_EQ(head.at(3), c.latt) << c.icent << " " << c.ilatt;
        // no SYMM records for the identity alone; no types: bare SFAC and UNIT records
        EXPECT_EQ(head.at(4), "SFAC      ");
        EXPECT_EQ(head.at(5), "UNIT  ");
        EXPECT_EQ(head.at(6), "L.S.  3");
    }
}

TEST_F(AtomFiles, NoAtomsFileIsAnErrorStop) {
    fs::remove("monos.atoms");
    run();
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, "No ATOMS file found")) << dump(lis1);
    EXPECT_TRUE(mentions(lis1, "MODULE AT2X")) << dump(lis1);
    EXPECT_FALSE(fs::exists("monos.conda"));
    EXPECT_EQ(file("qzsyst"), std::vector<std::string>{"STOP"});
}

// What AT2X and the end of the run leave of CRYSDA: deleted when it was made in this
// job and the job logged its strategy, kept when marked KEEP or made in another run.
struct CrysdaCase {
    const char* name;
    int run;                // run number of the job log
    const char* keep_mark;  // last word of the first CRYSDA record (made in run 1)
    int nat_run;            // run of the NAT= entry, 0 none
    bool kept;
    const char* note;       // LIS1 note, empty for none
};

class CrysdaFate : public AtomFiles, public ::testing::WithParamInterface<CrysdaCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CrysdaFate,
    ::testing::Values(CrysdaCase{"MadeInThisJob", 1, "", 1, false, ""},
                      CrysdaCase{"MarkedKeep", 1, "KEEP", 1, true, " Existing (old) CRYSDA file retained"},
                      CrysdaCase{"OfAnotherRun", 2, "", 1, true, " Note: old CRYSDA file retained !!"},
                      // AT2X keeps it and lists ATOMS; the end of the run deletes it (made in run 1)
                      CrysdaCase{"NoStrategyLogged", 1, "", 0, false, " First 7 records of ATOMS file:"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_P(CrysdaFate, AfterTheRun) {
    const CrysdaCase& c = GetParam();
    auto crysda = file("monos.crysda");
    crysda.at(0) = std::string(korx::rtrim(crysda.at(0))) + " " + c.keep_mark;
    write_lines("monos.crysda", crysda);
    std::vector<std::string> entries;
    if (c.nat_run > 0) entries.push_back("QZMAIN  1261217 RUN " + std::to_string(c.nat_run) + " NEW NAT= 4 KPROG 3");
    write_lines("monos.qzlog", log_of_run(c.run, entries));
    run();
    EXPECT_EQ(fs::exists("monos.crysda"), c.kept);
    const auto lis1 = file("monos.lis1");
    if (*c.note) {
        EXPECT_TRUE(mentions(lis1, c.note)) << dump(lis1);
    }
    EXPECT_FALSE(mentions(lis1, "ERROR")) << dump(lis1);
}

// A BINFO made in this job (H(5) = -IRUN) goes; one of the Bijvoet option (H(5) = 0) stays.
TEST_F(AtomFiles, BinfoOfThisJobIsDeleted) {
    write_lines("monos.qzlog", log_of_run(1, {"QZMAIN  1261217 RUN 1 NEW NAT= 4 KPROG 3"}));
    for (float h5 : {-1.0f, 0.0f}) {
        {
            FakePlatform writer;
            korx::Context ctx(writer);
            ctx.systb.set(korx::CCODE, "MONOS");
            korx::BinaryFile bin;
            bin.h(5) = h5;
            const std::array<float, 3> item{1000.0f, 12.5f, 0.5f};
            korx::binoff(ctx, 5, 13, "BINFO", item, 3, bin);
            korx::binoff(ctx, 0, 13, "BINFO", item, 3, bin);
            korx::binoff(ctx, -1, 13, "BINFO", item, 3, bin);
            ctx.units.close(13, korx::CloseKey::Keep);
        }
        conda({"PROGRAM KLOB AT2X", "FINISH"});
        run();
        EXPECT_EQ(fs::exists("monos.binfo"), h5 == 0.0f);
        if (h5 == 0.0f) {
            EXPECT_TRUE(mentions(file("monos.lis1"), " Note: old BINFO file retained !!"));
        }
    }
}

}  // namespace
}  // namespace klob::testing
