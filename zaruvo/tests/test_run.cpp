// Whole runs of ZARUVO on Patterson maps computed from the model in a known orientation:
// the first set of ATOMS lies within 2 degrees of that orientation (allowing the
// rotations of the Patterson symmetry), in P 21/c and in P 21 21 21.
#include <gtest/gtest.h>

#include <algorithm>

#include "job_fixture.hpp"

namespace zaruvo::testing {
namespace {

struct RunCase {
    const char* name;
    korx::Crystal (*crystal)();
    Orient truth;
    Vec3 centre;
    int nx, ny, nz;
};

const RunCase RUNS[] = {
    {"P21/c", p21c, {35.0, 62.0, 117.0}, {0.21, 0.13, 0.32}, 36, 42, 44},
    {"P212121", p212121, {105.0, 142.0, 155.0}, {0.16, 0.27, 0.09}, 38, 44, 50},
};

void PrintTo(const RunCase& rc, std::ostream* os) { *os << rc.name; }

class Run : public ZaruvoJob, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Run, FirstSetWithinTwoDegreesOfTheTrueOrientation) {
    const RunCase& rc = GetParam();
    const korx::Crystal c = rc.crystal();
    const Model m = toluene();
    make_job(c, m, rc.truth, rc.centre, rc.nx, rc.ny, rc.nz);
    run();
    const auto lis2 = read_lines("monos.lis2");
    const auto atoms = read_lines("monos.atoms");
    const auto sets = atom_sets(atoms);
    ASSERT_FALSE(sets.empty()) << text(lis2);
    const Orient found = remark_angles(sets[0].remark);
    const double err = orientation_error(c, m, zaruvo::matabc(found.a, found.b, found.c),
                                         zaruvo::matabc(rc.truth.a, rc.truth.b, rc.truth.c));
    RecordProperty("orientation_error_degrees", std::to_string(err));
    EXPECT_LT(err, 2.0) << "found " << found.a << " " << found.b << " " << found.c << "\n" << text(atoms);
    EXPECT_EQ(atoms.back(), "FINISH");
    // the scratch file is gone, the queue goes on with VORTEL, both listings are closed
    EXPECT_FALSE(std::filesystem::exists("monos.mfun"));
    EXPECT_EQ(read_lines("qzsyst").front(), "VORTEL");
    EXPECT_EQ(lis2.back(), "$FINISH");
}

TEST_F(ZaruvoJob, CardThatCannotBeReadStopsTheChain) {
    make_job(p21c(), toluene(), {35.0, 62.0, 117.0}, {0.21, 0.13, 0.32}, 24, 28, 28);
    write_lines("monos.conda", {"CONDA MONOS", "PROGRAM ZARUVO", "VMAX", "PROGRAM VORTEL", "FINISH"});
    run();
    const auto lis1 = read_lines("monos.lis1");
    EXPECT_TRUE(std::any_of(lis1.begin(), lis1.end(), [](const std::string& l) {
        return l.find("Input for ZARUVO not correct") != std::string::npos;
    })) << text(lis1);
    EXPECT_EQ(read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    EXPECT_FALSE(std::filesystem::exists("monos.atoms"));
}

// A job log without a usable SINGPK entry: the stop's message, which names the job log
// by its file name, is shown on the terminal as well as on LIS1, and the chain stops.
TEST_F(ZaruvoJob, JobLogWithoutSingleVectorPeakStopsNamingItOnTheTerminal) {
    const std::string expected = " ERROR : QZLOG file not correct, SINGPK or ORIGIN missing (file monos.qzlog)";
    const std::vector<std::string> shape_only{"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                              "QZMAIN  1261217 PK SHAPE 0.900 0.700 0.500 0.300 0.100 0.000 0.000 0.000",
                                              "END", "END"};
    const std::vector<std::string> no_origin{"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                             "QZMAIN  1261217 SINGPK   60.000",
                                             "QZMAIN  1261217 PK SHAPE 0.900 0.700 0.500 0.300 0.100 0.000 0.000 0.000",
                                             "END", "END"};
    for (const auto& log : {shape_only, no_origin}) {
        make_job(p21c(), toluene(), {35.0, 62.0, 117.0}, {0.21, 0.13, 0.32}, 24, 28, 28);
        write_lines("monos.qzlog", log);
        platform.output.clear();
        run();
        auto shown = [&](const std::vector<std::string>& lines) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == expected; });
        };
        EXPECT_TRUE(shown(platform.output)) << text(platform.output);
        EXPECT_TRUE(shown(read_lines("monos.lis1")));
        EXPECT_EQ(read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    }
}

std::string case_name(const ::testing::TestParamInfo<RunCase>& p) {
    return std::string(p.param.name) == "P21/c" ? "P21c" : "P212121";
}

INSTANTIATE_TEST_SUITE_P(Groups, Run, ::testing::ValuesIn(RUNS), case_name);

}  // namespace
}  // namespace zaruvo::testing
