// Element tables and their look-up routines.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "qzstart/elements.hpp"

namespace {

using qzstart::cdabsc;
using qzstart::cdatwt;
using qzstart::cdsfc0;
using qzstart::cdsfc1;
using qzstart::cdsfd1;
using qzstart::cdsfd2;

// Joins the two halves of the table into the order a1 b1 a2 b2 a3 b3 a4 b4 c. The split is uneven:
// cdsfc0 gives five numbers, up to a3, and cdsfc1 the other four, beginning with b3. The a values
// therefore sit at the even indexes 0 to 6 and c at 8, which the zero-angle test relies on.
std::array<double, 9> coefficients(int iz) {
    const auto first = cdsfc0(iz);
    const auto second = cdsfc1(iz);
    return {first[0], first[1], first[2], first[3], first[4],
            second[0], second[1], second[2], second[3]};
}

// The four rows every CRYSDA of these elements has always carried.
struct FixedRow {
    const char* symbol;
    int iz;
    double weight;
    // Three radii in the order cdatwt returns them; the one at index 1 is the covalent radius.
    std::array<double, 3> radius;
    std::array<double, 9> cm;  // a1 b1 a2 b2 a3 b3 a4 b4 c
    // Dispersion terms f' and f'' for two radiations, in the order Mo then Cu. They are compared
    // with cdsfd1 and cdsfd2 respectively.
    double fp_mo, fpp_mo, fp_cu, fpp_cu;
    // The order must follow the radiation numbers, which run from 1, so radiation irad is found at
    // index irad - 1.
    std::array<double, 5> mu;  // Ag Mo Cu Fe Cr
};

const FixedRow kFixedRows[] = {
    {"H", 1, 1.008, {0.78, 0.32, 0.79},
     {0.493, 10.5109, 0.3229, 26.1257, 0.1402, 3.1424, 0.0408, 57.7997, 0.003},
     0, 0, 0, 0, {0.37, 0.37, 0.39, 0.40, 0.41}},
    {"C", 6, 12.011, {0.916, 0.77, 0.91},
     {2.31, 20.8439, 1.02, 10.2075, 1.5886, 0.5687, 0.865, 51.6512, 0.2156},
     0.002, 0.002, 0.017, 0.009, {0.35, 0.53, 4.22, 8.55, 14.46}},
    {"FE", 26, 55.847, {1.274, 1.17, 1.72},
     {11.7695, 4.7611, 7.3573, 0.3072, 3.5222, 15.3535, 2.3045, 76.8805, 1.0369},
     0.301, 0.845, -1.179, 3.204, {19.31, 37.74, 304.4, 70.4, 113.1}},
    {"MO", 42, 95.94, {1.4, 1.3, 2.01},
     {3.7025, 0.2772, 17.2356, 1.0958, 12.8876, 11.004, 3.7429, 61.6584, 4.3875},
     -1.825, 0.688, -0.191, 2.735, {62.53, 18.44, 158.3, 292.6, 457.4}},
};

// The doubles are compared with EXPECT_EQ and no tolerance. The tables must therefore hold the
// same decimals as these rows; a value that is recalculated or rounded differently fails even if
// it is off in the last bit.
TEST(ElementTables, FixedRowsAreReproducedExactly) {
    for (const auto& row : kFixedRows) {
        SCOPED_TRACE(row.symbol);
        const auto found = cdatwt(row.symbol);
        EXPECT_EQ(found.ierr, 0);
        EXPECT_EQ(found.iz, row.iz);
        EXPECT_EQ(found.weight, row.weight);
        EXPECT_EQ(found.radius, row.radius);
        EXPECT_EQ(coefficients(row.iz), row.cm);
        EXPECT_EQ(cdsfd1(row.iz, qzstart::RAD_MO), row.fp_mo);
        EXPECT_EQ(cdsfd2(row.iz, qzstart::RAD_MO), row.fpp_mo);
        EXPECT_EQ(cdsfd1(row.iz, qzstart::RAD_CU), row.fp_cu);
        EXPECT_EQ(cdsfd2(row.iz, qzstart::RAD_CU), row.fpp_cu);
        for (int irad = 1; irad <= qzstart::RADIATIONS; ++irad) {
            const auto absorption = cdabsc(row.iz, irad);
            EXPECT_EQ(absorption.mu, row.mu[irad - 1]) << "radiation " << irad;
            // 0 means that the element has its own absorption value and no neighbour stands in for
            // it.
            EXPECT_EQ(absorption.isub, 0);
        }
    }
}

TEST(ElementTables, SecondRadiusIsTheCovalentRadius) {
    // The covalent radii this system has always carried: H 0.32, C 0.77, N 0.75, O 0.73.
    const std::pair<const char*, double> cases[] = {{"H", 0.32}, {"C", 0.77}, {"N", 0.75},
                                                    {"O", 0.73}};
    for (const auto& [symbol, radius] : cases) {
        EXPECT_EQ(cdatwt(symbol).radius[1], radius) << symbol;
    }
}

TEST(ElementTables, SymbolLookup) {
    struct Case {
        const char* symbol;
        int ierr, iz;
        double weight;
    };
    // Weights: IUPAC standard atomic weights (D and T: their isotope masses).
    const Case cases[] = {
        {"CL", 0, 17, 35.453}, {"C ", 0, 6, 12.011}, {"CA", 0, 20, 40.078},
        {"D", 0, 1, 2.014},    {"T ", 0, 1, 3.016},  {"U", 0, 92, 238.029},
        {"FM", 0, 100, 257.0}, {"XX", 1, 0, 0.0},    {"  ", 1, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto found = cdatwt(c.symbol);
        EXPECT_EQ(found.ierr, c.ierr);
        EXPECT_EQ(found.iz, c.iz);
        EXPECT_NEAR(found.weight, c.weight, 0.001);
    }
    // The radii are zero as well for an unknown symbol, so nothing is carried over from another
    // element.
    EXPECT_EQ(cdatwt("XX").radius, (std::array<double, 3>{0, 0, 0}));
    // The isotopes differ from hydrogen in weight, not in size.
    EXPECT_EQ(cdatwt("D").radius, cdatwt("H").radius);
}

TEST(ElementTables, TabulatedValuesFromInternationalTables) {
    // Cromer-Mann coefficients as printed in International Tables (a1 b1 ... c).
    struct Case {
        int iz;
        std::array<double, 9> cm;
    };
    const Case cases[] = {
        {8, {3.0485, 13.2771, 2.2868, 5.7011, 1.5463, 0.3239, 0.867, 32.9089, 0.2508}},
        {17, {11.4604, 0.0104, 7.1964, 1.1662, 6.2556, 18.5194, 1.6455, 47.7784, -9.5574}},
        {29, {13.338, 3.5828, 7.1676, 0.247, 5.6158, 11.3966, 1.6735, 64.8126, 1.191}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iz);
        const auto cm = coefficients(c.iz);
        // The tolerance is one unit of the fourth decimal, the precision of the printed
        // coefficients. It is looser than the comparison of the fixed rows, which is exact.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(cm[i], c.cm[i], 1e-4) << "coefficient " << i + 1;
    }
    // Absorption and dispersion of chlorine for Cu K-alpha (International Tables Vol. C:
    // mu/rho about 106 cm**2/g, f' 0.35, f'' 0.70).
    EXPECT_NEAR(cdabsc(17, qzstart::RAD_CU).mu, 106.0, 3.0);
    // With 0.05 either way f' may lie between 0.30 and 0.40 and f'' between 0.65 and 0.75. The
    // ranges do not overlap, so an exchange of the two tables would be noticed.
    EXPECT_NEAR(cdsfd1(17, qzstart::RAD_CU), 0.35, 0.05);
    EXPECT_NEAR(cdsfd2(17, qzstart::RAD_CU), 0.70, 0.05);
}

TEST(ElementTables, ScatteringAtZeroAngleIsTheElectronCount) {
    // The loop ends at 98, the last element with scattering coefficients; 99 and 100 have zeros
    // and would fail here.
    for (int iz = 1; iz <= 98; ++iz) {
        const auto cm = coefficients(iz);
        // At zero angle the exponentials are all 1, so the b values drop out and the scattering
        // factor is the sum of the four a and c. For carbon 2.31 + 1.02 + 1.5886 + 0.865 + 0.2156
        // is 5.9992, close to its 6 electrons. A mistyped a or c shows up here, a wrong b does
        // not.
        const double f0 = cm[0] + cm[2] + cm[4] + cm[6] + cm[8];
        EXPECT_NEAR(f0, iz, 0.1) << "element " << iz;
    }
}

TEST(ElementTables, ElementsAboveCaliforniumHaveNoScatteringData) {
    for (int iz : {99, 100}) {
        // Both numbers are valid elements, so the look-up returns zeros and does not throw. A
        // caller that needs real coefficients has to notice the zeros itself.
        EXPECT_EQ(coefficients(iz), (std::array<double, 9>{}));
        for (int irad = 1; irad <= qzstart::RADIATIONS; ++irad) {
            EXPECT_EQ(cdsfd1(iz, irad), 0.0);
            EXPECT_EQ(cdsfd2(iz, irad), 0.0);
        }
    }
}

TEST(ElementTables, HeavyElementsWithoutAbsorptionDataTakeANeighbour) {
    struct Case {
        int iz, substitute;
    };
    // The second number is the element whose value is used, 0 where the element has its own. The
    // neighbour may be lighter or heavier: 84 takes 83, but 85 takes 86 and 88 takes 90. From 96
    // on it can be some way off, as 100 goes back to 94.
    const Case cases[] = {
        {83, 0}, {84, 83}, {85, 86}, {86, 0},  {87, 86}, {88, 90},  {89, 90},
        {90, 0}, {91, 92}, {92, 0},  {93, 94}, {94, 0},  {96, 94}, {100, 94},
    };
    for (const auto& c : cases) {
        for (int irad = 1; irad <= qzstart::RADIATIONS; ++irad) {
            const auto absorption = cdabsc(c.iz, irad);
            const int source = c.substitute == 0 ? c.iz : c.substitute;
            EXPECT_EQ(absorption.isub, c.substitute) << "element " << c.iz;
            // The expected value is read from the row of the source element, which is at index
            // source - 1 because the rows start with hydrogen. The neighbour's number is passed on
            // as it is, with no scaling to the heavier or lighter atom.
            EXPECT_EQ(absorption.mu, qzstart::element_rows()[source - 1].mu_rho[irad - 1]);
            // NO_MU_RHO marks a missing value and is larger than any real one here. Staying below
            // it proves that the substitute has data itself and does not lead on to another gap.
            EXPECT_LT(absorption.mu, qzstart::NO_MU_RHO) << "element " << c.iz;
        }
    }
}

TEST(ElementTables, EveryElementWithItsOwnAbsorptionHasAValue) {
    for (int iz = 1; iz <= qzstart::MAX_ELEMENT; ++iz) {
        // absorption_substitute returns the element's own number when nothing is replaced, whereas
        // isub of cdabsc is 0 in that case. The two conventions must not be mixed up.
        if (qzstart::absorption_substitute(iz) != iz) continue;
        for (int irad = 1; irad <= qzstart::RADIATIONS; ++irad) {
            const double mu = cdabsc(iz, irad).mu;
            EXPECT_GT(mu, 0.0) << "element " << iz;
            EXPECT_LT(mu, qzstart::NO_MU_RHO) << "element " << iz;
        }
    }
}

TEST(ElementTables, OutOfRangeNumbersAreRejected) {
    // Both ends of both numbers are covered: elements 0 and 101, radiations 6 and 0. Each lies one
    // step outside the valid range, so a check that is off by one would let it through. An unknown
    // symbol in cdatwt is reported by ierr instead.
    EXPECT_THROW(cdsfc0(0), std::out_of_range);
    EXPECT_THROW(cdsfc1(101), std::out_of_range);
    EXPECT_THROW(cdsfd1(6, 6), std::out_of_range);
    EXPECT_THROW(cdabsc(6, 0), std::out_of_range);
}

}  // namespace
