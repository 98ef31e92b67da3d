// A ZARUVO job directory for program tests: CRYSDA, the job log with the peak shape,
// ATMOD, the Patterson map FMAP of the model in a known orientation, and the queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/driver.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {

using korx::testing::read_lines;
using korx::testing::write_lines;

inline constexpr double SIGMA = 0.3;      // Angstrom, width of the fixture's Patterson peaks
inline constexpr double SINGLE = 60.0;    // height of a single C-C vector in map units

struct Orient {
    double a, b, c;
};

class ZaruvoJob : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    FakePlatform platform;

    // The job in the given crystal with the model at orientation t and centroid centre.
    void make_job(const korx::Crystal& c, const Model& m, Orient t, Vec3 centre, int nx, int ny, int nz) {
        write_lines("monos.crysda", crysda(c));
        write_lines("monos.qzlog", qzlog(SIGMA, SINGLE, 1000.0));
        write_lines("monos.atmod", atmod(m));
        write_lines("qzjob", {"MONOS"});
        write_lines("qzsyst", {"ZARUVO", "VORTEL", "STOP"});
        korx::testing::write_help_fixture();
        const auto atoms = cell_atoms(c, m, zaruvo::matabc(t.a, t.b, t.c), centre);
        write_fmap("monos.fmap", patterson(c, atoms, nx, ny, nz, SIGMA), SINGLE);
    }

    void run() { EXPECT_EQ(korx::run_program(platform, "ZARUVO", zaruvo::zaruvo_main), 0); }

    // The atom sets of ATOMS as (header, REMARK, atoms) blocks.
    struct Set {
        std::string header, remark;
        std::vector<std::string> atoms;
    };
    static std::vector<Set> atom_sets(const std::vector<std::string>& lines) {
        std::vector<Set> sets;
        for (const std::string& l : lines) {
            if (l.rfind("ATOMS ", 0) == 0) sets.push_back({l, "", {}});
            else if (l.rfind("REMARK", 0) == 0 && !sets.empty()) sets.back().remark = l;
            else if (l.rfind("ATOM ", 0) == 0 && !sets.empty()) sets.back().atoms.push_back(l);
        }
        return sets;
    }
    // A, B, C of a REMARK record ("REMARK xxx atom set  n: ABC =  a  b  c ISIG = i").
    static Orient remark_angles(const std::string& remark) {
        const auto v = korx::fmt::Format("(29X,3F7.2)").read(remark);
        return {std::get<double>(v[0]), std::get<double>(v[1]), std::get<double>(v[2])};
    }
    static std::string text(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

}  // namespace zaruvo::testing
