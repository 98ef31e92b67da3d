// One pass of the shift list through the packing check, the R2 ranking and the output
// (cotra3, r2vort, shiftr) on a synthetic P 21/c job whose fragment really lies where it
// collides with its own inverted copy: that colliding shift has by far the lowest R2,
// and colliding shifts head the list at more than twice the height of every clear one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/tests/job_fixture.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {
namespace {

// Shortest distance (A) from the model atoms at shift t to the other symmetry copies of
// the model (inversion, screw axis, glide and cell translations), summed by hand.
double shortest_copy_distance(const korx::Crystal& crys, const std::vector<Vec3>& model, const Vec3& t) {
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    std::vector<Vec3> at;
    for (const Vec3& x : model) at.push_back({x[0] + t[0], x[1] + t[1], x[2] + t[2]});
    double best = 1.0e9;
    for (int k = 1; k <= crys.a.nsymm(); ++k) {
        for (int inv = 0; inv < crys.a.icent(); ++inv) {
            if (k == 1 && inv == 0) continue;
            for (const Vec3& a : at) {
                Vec3 y = korx::symop1(crys, k, a);
                if (inv) y = {-y[0], -y[1], -y[2]};
                for (const Vec3& b : at) {
                    Vec3 d{y[0] - b[0], y[1] - b[1], y[2] - b[2]};
                    for (double& c : d) c -= std::round(c);
                    best = std::min(best, std::sqrt(korx::vmatv1(d, g, d)));
                }
            }
        }
    }
    return best;
}

class WholePass : public VortelJob {};

// The shift list in order of height. The clear heights 400 325 320 316 312 300 270 240
// 212 205 pass every height test: 400/325 = 1.231 is the largest step; at 312 the last
// three steps (1.016, 1.013, 1.013) are small against it, and only 312 > 0.7 x 400 keeps
// the list going (0.7 x 1000 of the colliding top would cut there). 270/212 = 1.274 would
// cut 205 were the shift at 240 (clear, its shortest contact 2.93 A) left out of the
// tests. Of ten clear shifts the one at 300 has the largest R2: marked too big, yet
// accepted at the sixth place among the clear ones (the ninth overall). The best clear
// R2 (the shift at 400, 0.682) sets Q2 = 1: x = (0.682 + 1) / 2 = 0.841, so the colliding
// shifts at 950 and 306 (R2 0.882 and 0.855) have Q2 < 0, and are written all the same.
// The shift at 950 collides through contacts of 2.35 A only: were the height tests to
// count contacts to a shorter distance than the listing, it would head them as a clear
// shift and cut the list at half its height, below the shift at 400.
TEST_F(WholePass, ClearShiftsRankAmongThemselvesAndCollidingOnesAreWrittenWhereTheyStand) {
    make_job(p21c(), {0.53, 0.52, 0.02}, 0.3);
    auto v = run_to_coefficients();
    v->p.iorg = 4;  // map coordinates below 1/2 in x taken as they are
    struct Row {
        double pk;
        Vec3 t;
        bool collides;
        const char* mark;  // what the LIS1 line of the shift ends with
    };
    const std::vector<Row> rows{
        {1000, {0.03, 0.02, 0.52}, true, "  collides"},  // the true position (an origin shift away)
        {950, {0.08, 0.45, 0.06}, true, "  collides"},  // its shortest contact 2.35 A
        {400, {0.01, 0.20, 0.02}, false, ""},
        {325, {0.05, 0.35, 0.13}, false, ""},
        {320, {0.15, 0.35, 0.13}, false, ""},
        {316, {0.45, 0.35, 0.13}, false, ""},
        {312, {0.25, 0.35, 0.13}, false, ""},
        {306, {0.01, 0.45, 0.48}, true, "  collides"},
        {300, {0.01, 0.45, 0.25}, false, "  R2=BIG !"},
        {270, {0.15, 0.35, 0.37}, false, ""},
        {240, {0.35, 0.35, 0.37}, false, ""},
        {212, {0.25, 0.35, 0.37}, false, ""},
        {205, {0.35, 0.35, 0.13}, false, ""},
        {202, {0.47, 0.45, 0.02}, true, "  collides"},
    };
    std::vector<Vec3> model;
    for (const korx::Atom& a : v->full.atoms) model.push_back(a.position());
    v->piek.npk = static_cast<int>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        v->piek.pk[i] = rows[i].pk;
        v->piek.shift[i] = rows[i].t;
        // The fixture itself: colliding means a copy nearer than 2.4 A.
        EXPECT_EQ(shortest_copy_distance(crys, model, rows[i].t) < 2.4, rows[i].collides) << i + 1;
        if (i == 1) {
            EXPECT_GT(shortest_copy_distance(crys, model, rows[i].t), 2.3);  // near the limit
        }
    }
    cotra3(ctx, *v);
    ASSERT_EQ(v->piek.npk, static_cast<int>(rows.size())) << "every shift kept and listed";
    R2Table v2{};
    r2vort(ctx, *v, v2);
    EXPECT_EQ(shiftr(ctx, *v, v2), static_cast<int>(rows.size()));
    korx::filclo(ctx, korx::lis1_slot(ctx), korx::CloseKey::Keep);

    // The shift list on LIS1 (number, height, shift, then the contact count in columns
    // 39-44 where there is one) and the decision on each shift.
    std::vector<std::string> decisions, listed;
    bool in_list = false;
    for (const std::string& line : korx::testing::read_lines("test.lis1")) {
        if (line.rfind(" VORTEL shift #", 0) == 0) decisions.push_back(line);
        if (in_list && listed.size() < rows.size() && line.rfind(korx::fmt::line("(I4)", {long(listed.size() + 1)}), 0) == 0) {
            listed.push_back(line);
        }
        in_list = in_list || line.rfind(" TR=   FOM", 0) == 0;
    }
    std::vector<std::string> headers;
    for (const std::string& line : korx::testing::read_lines("test.atoms")) {
        if (line.rfind("ATOMS ", 0) == 0) headers.push_back(line);
    }
    ASSERT_EQ(decisions.size(), rows.size());
    ASSERT_EQ(listed.size(), rows.size());
    ASSERT_EQ(headers.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("shift " + std::to_string(i + 1));
        const std::string& d = decisions[i];
        EXPECT_NE(d.find("accepted:  TR=" + korx::fmt::line("(I2)", {long(i + 1)})), std::string::npos) << d;
        const std::string end = d.substr(d.find("TR=") + 5);
        EXPECT_EQ(end, rows[i].mark) << d;
        // The contact count on the shift list, on the set's header and in the ranking agree.
        const std::string count = listed[i].size() > 38 ? listed[i].substr(38, 6) : "";
        const int nbad = count.find_first_not_of(' ') == std::string::npos ? 0 : std::stoi(count);
        EXPECT_EQ(nbad > 0, rows[i].collides) << listed[i];
        EXPECT_EQ(v->piek.nbad[i], nbad);
        const std::string x = headers[i].substr(std::min(headers[i].size(), headers[i].find("FOM=") + 9));
        EXPECT_EQ(x.substr(0, x.find_last_not_of(' ') + 1), nbad > 0 ? " X= " + std::to_string(nbad) : "") << headers[i];
        const double q2 = std::stod(d.substr(d.find("Q2=") + 3, 5));
        if (i == 2) {
            EXPECT_DOUBLE_EQ(q2, 1.0);
        } else if (i == 1 || i == 7) {
            EXPECT_LT(q2, 0.0);
        } else if (i == 0) {
            EXPECT_GT(q2, 1.0);
        } else {
            EXPECT_GT(q2, 0.0);
        }
    }
}

}  // namespace
}  // namespace vortel::testing
