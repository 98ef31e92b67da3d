// Tests of the symbolic-addition driver: a centrosymmetric structure whose difference
// structure fixes only the strongest phases; the letters and their solution must give
// the true signs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelmor/symbolic_phases.hpp"
#include "kelmor/tests/symbolic_table.hpp"
#include "korx/binary.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "korx/format.hpp"

namespace kelmor {
namespace {

struct Reflection {
    Index h;
    double e = 0.0;     // signed normalised structure factor
    int k = 0;          // record offset
    bool known = false; // phase given by the difference structure
};

class SymbolicDriver : public testing::SymbolicTable {
protected:
    korx::testing::TempDir dir;
    std::vector<Reflection> refl;

    // Eight equal atoms in P-1 (fixed seed); E(h) = sum of 2 cos(2 pi h.x) / 4.
    void build_structure(int known) {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        atoms.assign(8, {});
        for (auto& x : atoms) x = {u(rng), u(rng), u(rng)};
        const int n = 4;
        for (int h = 0; h <= n; ++h)
            for (int k = -n; k <= n; ++k)
                for (int l = -n; l <= n; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    const double e = e_of({h, k, l});
                    if (std::abs(e) >= 1.0) refl.push_back({{h, k, l}, e});
                }
        std::stable_sort(refl.begin(), refl.end(), [](const Reflection& a, const Reflection& b) {
            return std::abs(a.e) > std::abs(b.e);
        });
        for (int i = 0; i < known && i < static_cast<int>(refl.size()); ++i) refl[std::size_t(i)].known = true;
    }


    // E100 with the weakest reflections of the structure, opened past its header line.
    void write_e100(int nweak) {
        std::vector<Index> weak;
        const int n = 4;
        for (int h = 0; h <= n && static_cast<int>(weak.size()) < nweak; ++h)
            for (int k = -n; k <= n && static_cast<int>(weak.size()) < nweak; ++k)
                for (int l = -n; l <= n && static_cast<int>(weak.size()) < nweak; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    if (std::abs(e_of({h, k, l})) < 0.25) weak.push_back({h, k, l});
                }
        std::vector<std::string> lines{"E100   TEST         0   300     0.    60.",
                                       korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                                                       {long(weak.size()), 0.1, 0.3})};
        for (const Index& w : weak) lines.push_back(korx::fmt::line("(3I4)", {long(w[0]), long(w[1]), long(w[2])}));
        korx::testing::write_lines("test.e100", lines);
        korx::filinq(ctx, E100_SLOT, "E100", korx::Form::Formatted, korx::Access::Input);
        std::string header;
        ctx.units.read_line(E100_SLOT, header);
    }

    std::vector<std::array<double, 3>> atoms;
    double e_of(const Index& h) const {
        double e = 0.0;
        for (const auto& x : atoms) e += 2.0 * std::cos(2.0 * M_PI * (h[0] * x[0] + h[1] * x[1] + h[2] * x[2]));
        return e / 4.0;
    }

    static int truth(const Reflection& r) { return r.e > 0 ? 0 : 180; }

    // The working table: known phases with weight 1, the others with weight 0 and no phase.
    void build_table() {
        start(testing::p1bar(), {4, 4, 4});
        ctx.systb.set(korx::CCODE, "TEST");
        s.t.c(cw::SYMBOL_MODE) = 4;
        s.t.r(cw::ERMIN) = 1.5;
        s.t.c(cw::LOCCEN_KEY) = 1;
        s.t.c(cw::NGN) = 1;
        s.t.c(cw::NSP) = 1;
        std::vector<int> numeric;
        for (Reflection& r : refl) {
            r.k = add(r.h, std::abs(r.e), r.known ? 1.0 : 0.0, r.known ? truth(r) : 0, r.known);
            s.t.set_field(r.k, fld::COS_SUM, 1);   // NE in P-1
            const int group = igroup(1, 0, r.h);
            s.t.set_field(r.k, fld::WEIGHT_SUM, group);
            if (r.known) {
                numeric.push_back(r.k);
                s.t.c(cw::PARITY_FLAGS + group - 1) = -1;
            }
        }
        s.t.c(cw::START_SET) = static_cast<int>(numeric.size());
        s.t.c(cw::NREFL) = s.t.record_count();
        open_list(numeric);
        write_bindop();
    }

    // BINDOP as the starting set leaves it: one item per record.
    void write_bindop() {
        s.bindop.h(5) = 0.0f;
        korx::binoff(ctx, 5, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
        for (const Reflection& r : refl) {
            const float e = static_cast<float>(std::abs(r.e));
            const std::array<float, BINDOP_NIT> item{float(r.h[0]), float(r.h[1]), float(r.h[2]), e, e,
                                                      float(r.known ? truth(r) : 0), r.known ? 1.0f : 0.0f, 1.0f,
                                                      180.0f};
            korx::binoff(ctx, 0, BINDOP_SLOT, "BINDOP", item, BINDOP_NIT, s.bindop);
        }
        korx::binoff(ctx, -1, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
    }

    static bool agrees(int phase, int truth) {
        const double c = std::cos(phase * M_PI / 180.0);
        return truth == 0 ? c > 0 : c < 0;
    }
};

// With 12 or 30 of the strongest phases known, the ten letters go to strong reflections
// of unknown phase; their values and the phases of most strong reflections must be
// the true signs (the structure is known, so every sign is checked against it).
TEST_F(SymbolicDriver, LettersOfACentrosymmetricStructureTakeTheTrueSigns) {
    for (int known : {12, 30}) {
        refl.clear();
        reset();
        build_structure(known);
        ASSERT_GT(refl.size(), 60u);
        build_table();
        dacop(ctx, s, y);
        damain(ctx, s, y);
        const int nletters = y.d1.word(D1_LETTERS);
        ASSERT_EQ(nletters, MAX_LETTERS) << known;
        std::vector<int> letter_offsets;
        for (int i = 0; i < nletters; ++i)
            letter_offsets.push_back(list_record(s.t, y.d1.word(D1_FIRST_LETTER) + i * LIST_ENTRY));
        dacend(ctx, s, y);
        int checked = 0, right = 0;
        for (const Reflection& r : refl) {
            const bool letter = std::find(letter_offsets.begin(), letter_offsets.end(), r.k) != letter_offsets.end();
            if (letter) {
                EXPECT_TRUE(agrees(s.t.field(r.k, fld::PHASE), truth(r))) << known << ": " << r.h[0] << r.h[1] << r.h[2];
            }
            if (r.known || std::abs(r.e) < 1.5) continue;
            ++checked;
            if (agrees(s.t.field(r.k, fld::PHASE), truth(r))) ++right;
        }
        ASSERT_GT(checked, 5) << known;
        EXPECT_GE(right, checked * 8 / 10) << known << ": " << right << " of " << checked;
        EXPECT_GT(s.t.c(cw::START_SET), known);   // the new numeric basic set
    }
}

TEST_F(SymbolicDriver, NoCandidateForALetterStops) {
    build_structure(static_cast<int>(1000));   // every phase known
    build_table();
    dacop(ctx, s, y);
    try {
        damain(ctx, s, y);
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "No symbols");
        EXPECT_EQ(e.routine, "DAMAIN");
    }
}



// The Special mode: up to 15 candidates, the letters reduced by their use in the
// secondary set, up to 25 solutions tried on the strongest reflections and ranked by
// CONS1, CONS2, PSI0 and the negative quartets. The chosen solution gives the signs.
TEST_F(SymbolicDriver, SpecialModeChoosesTheTrueSolutionByFiguresOfMerit) {
    build_structure(12);
    build_table();
    s.t.c(cw::SPECIAL) = 1;
    s.t.r(cw::FOM_E1_MANY) = 0.9;
    s.t.r(cw::FOM_E1_FEW) = 1.5;
    write_e100(40);
    dacop(ctx, s, y);
    damain(ctx, s, y);
    const int nletters = y.d1.word(D1_LETTERS);
    ASSERT_GE(nletters, 2);
    dacend(ctx, s, y);
    EXPECT_GE(y.d1.word(D1_SOLUTIONS), 2);   // the figures of merit had a choice
    int checked = 0, right = 0;
    for (const Reflection& r : refl) {
        if (r.known || std::abs(r.e) < 1.5) continue;
        ++checked;
        if (agrees(s.t.field(r.k, fld::PHASE), truth(r))) ++right;
    }
    EXPECT_GE(right, checked * 8 / 10) << right << " of " << checked;
}

}  // namespace
}  // namespace kelmor
