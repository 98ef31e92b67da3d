// When a job goes on in the same directory: CRYSIN's crystal data against those of the
// existing CRYSDA, as values. Each case changes one item of a copy by a little more than
// its su or the precision the files carry it with, or by less, or in its spelling or the
// order of the types only. Each says whether the two are alike by the values rule of two
// sources made apart (the cell within its su), and whether CRYSDA, made from CRYSIN,
// still holds CRYSIN's data (the cell to the five decimals of CRYSDA's fields).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korx/crystal.hpp"
#include "qzstart/crysda_reuse.hpp"

namespace qzstart {
namespace {

using korx::Crystal;
namespace crysa = korx::crysa;
namespace crysb = korx::crysb;

// P 21/c, Cu radiation, C6 H8 O per formula unit, Z 4 (atoms per cell in FORMUL).
Crystal sample() {
    Crystal c;
    const double cell[6] = {10.12345, 11.0, 12.5, 90.0, 101.25, 90.0};
    const double sd[6] = {0.0012, 0.0011, 0.002, 0.0, 0.01, 0.0};
    for (int i = 0; i < 6; ++i) {
        c.a.real(crysa::CELL + i) = cell[i];
        c.a.real(crysa::CELLSD + i) = sd[i];
    }
    c.b.set(crysb::SPGR, "P 21/C");
    c.b.set(crysb::RADSYM, "CU");
    c.a(crysa::NTYPE) = 3;
    c.a.real(crysa::Z) = 4.0;
    const char* symbols[3] = {"C ", "H ", "O "};
    const double per_cell[3] = {24.0, 32.0, 4.0};
    for (int t = 1; t <= 3; ++t) {
        c.b.set_typsym(t, symbols[t - 1]);
        c.a.real(crysa::FORMUL + t - 1) = per_cell[t - 1];
    }
    return c;
}

struct Case {
    const char* name;
    std::function<void(Crystal&)> change;
    bool same;                // by the values rule, within the su
    bool crysda_kept = same;  // CRYSDA still holds CRYSIN's data
};

TEST(CrysdaReuse, CrystalDataCompared) {
    const Case cases[] = {
        {"nothing changed", [](Crystal&) {}, true},
        {"cell a in the sixth decimal", [](Crystal& c) { c.a.real(crysa::CELL) += 0.000004; }, true},
        {"cell a within its su of 0.0012", [](Crystal& c) { c.a.real(crysa::CELL) += 0.0011; }, true, false},
        {"cell a within its su, beyond the fifth decimal", [](Crystal& c) { c.a.real(crysa::CELL) -= 0.00002; }, true,
         false},
        {"cell a rounded in the sixth decimal the other way", [](Crystal& c) { c.a.real(crysa::CELL) -= 0.000005; },
         true, true},
        {"beta within its su of 0.01", [](Crystal& c) { c.a.real(crysa::CELL + 4) += 0.009; }, true, false},
        {"cell a beyond its su of 0.0012", [](Crystal& c) { c.a.real(crysa::CELL) += 0.0013; }, false},
        {"gamma, known to no su, in the fifth decimal", [](Crystal& c) { c.a.real(crysa::CELL + 5) += 0.00002; },
         false},
        {"beta", [](Crystal& c) { c.a.real(crysa::CELL + 4) = 101.3; }, false},
        {"sd of c", [](Crystal& c) { c.a.real(crysa::CELLSD + 2) = 0.003; }, false},
        {"sd of c in the fifth decimal", [](Crystal& c) { c.a.real(crysa::CELLSD + 2) += 0.00002; }, false},
        {"sd of c in the sixth decimal", [](Crystal& c) { c.a.real(crysa::CELLSD + 2) += 0.000004; }, true},
        {"space group spelt in lower case and with blanks", [](Crystal& c) { c.b.set(crysb::SPGR, " p  21/c"); },
         true},
        {"space group", [](Crystal& c) { c.b.set(crysb::SPGR, "P 21/N"); }, false},
        {"radiation", [](Crystal& c) { c.b.set(crysb::RADSYM, "MO"); }, false},
        {"radiation in lower case", [](Crystal& c) { c.b.set(crysb::RADSYM, "Cu"); }, true},
        {"Z", [](Crystal& c) { c.a.real(crysa::Z) = 2.0; }, false},
        {"count rounded within F9.2", [](Crystal& c) { c.a.real(crysa::FORMUL + 1) += 0.02; }, true},
        {"one H more per formula unit", [](Crystal& c) { c.a.real(crysa::FORMUL + 1) += 4.0; }, false},
        {"element", [](Crystal& c) { c.b.set_typsym(3, "N "); }, false},
        {"one type less", [](Crystal& c) { c.a(crysa::NTYPE) = 2; }, false},
        {"the types in another order, O C H",
         [](Crystal& c) {
             c.b.set_typsym(1, "O ");
             c.b.set_typsym(2, "C ");
             c.b.set_typsym(3, "H ");
             c.a.real(crysa::FORMUL) = 4.0;
             c.a.real(crysa::FORMUL + 1) = 24.0;
             c.a.real(crysa::FORMUL + 2) = 32.0;
         },
         true},
    };
    const Crystal crysda = sample();
    for (const Case& c : cases) {
        Crystal crysin = sample();
        c.change(crysin);
        EXPECT_EQ(same_crystal_data(crysda, crysin), c.same) << c.name;
        EXPECT_EQ(same_crystal_data(crysin, crysda), c.same) << c.name << " (the other way round)";
        EXPECT_EQ(crysda_holds_crysin_data(crysda, crysin), c.crysda_kept) << c.name << " (CRYSDA kept)";
    }
}

}  // namespace
}  // namespace qzstart
