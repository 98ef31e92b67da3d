// The cell against the crystal system (sgcell) and the derived cell data (crcell):
// volume and its standard deviation, reciprocal cell, cell terms, equivalent
// hexagonal or rhombohedral cell, and the cell matrices.
#include "qzstart/cell_check.hpp"

#include <cmath>
#include <string>

#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/runctl.hpp"

namespace qzstart {

namespace {

constexpr double DEG_PER_RAD = 57.29578;
constexpr double EDGE_TOL = 0.1;    // Angstrom
constexpr double ANGLE_TOL = 0.2;   // degrees
// Degrees, between any two of the rhombohedral angles; the other angle tolerance compares with a
// fixed 90 or 120.
constexpr double RHO_ANGLE_TOL = 0.5;

// Cell words of the crystal block: edges 1-3, angles 4-6.
double& cell_word(korx::Crystal& crys, int i) { return crys.a.real(korx::crysa::CELL + i - 1); }
double& cellsd_word(korx::Crystal& crys, int i) { return crys.a.real(korx::crysa::CELLSD + i - 1); }

korx::Cell cell_of(const korx::Crystal& crys, int first) {
    korx::Cell c{};
    for (int i = 0; i < 6; ++i) c[static_cast<std::size_t>(i)] = crys.a.real(first + i);
    return c;
}

// Deviation flags of the cell.
struct Deviations {
    bool ab, ac, bc;           // edges differ by more than 0.1 Angstrom
    bool alpha, beta, gamma;   // angle not 90 within 0.2 degrees
    bool gamma120;             // gamma not 120 within 0.2 degrees
};

// A true flag means a misfit, and each crystal system looks only at the flags it needs. For 10.00,
// 10.05, 12.00, 90, 90, 120.1 the flags ac, bc and gamma are set but ab and gamma120 are not, so
// the cell passes as hexagonal.
Deviations deviations(const korx::Cell& c) {
    return {std::abs(c[0] - c[1]) > EDGE_TOL, std::abs(c[0] - c[2]) > EDGE_TOL, std::abs(c[1] - c[2]) > EDGE_TOL,
            std::abs(c[3] - 90.0) > ANGLE_TOL, std::abs(c[4] - 90.0) > ANGLE_TOL, std::abs(c[5] - 90.0) > ANGLE_TOL,
            std::abs(c[5] - 120.0) > ANGLE_TOL};
}

// Words first..last of CELL and of CELLSD := their means.
void average(korx::Crystal& crys, int first, int last) {
    // Both sums are complete before any word is overwritten, so all the words get the same mean.
    // The esds are averaged like the values, not combined as errors: edges 10.00 and 10.06 with
    // esds 0.002 and 0.004 both become 10.03 with 0.003.
    double cell = 0.0, sd = 0.0;
    for (int i = first; i <= last; ++i) {
        cell += cell_word(crys, i);
        sd += cellsd_word(crys, i);
    }
    const int n = last - first + 1;
    for (int i = first; i <= last; ++i) {
        cell_word(crys, i) = cell / n;
        cellsd_word(crys, i) = sd / n;
    }
}

// Only the angles change here; their esds in CELLSD stay as they were read.
void set_angles(korx::Crystal& crys, double alpha, double beta, double gamma) {
    cell_word(crys, 4) = alpha;
    cell_word(crys, 5) = beta;
    cell_word(crys, 6) = gamma;
}

// The unique axis leaves one angle free; the other two must be near 90 and are then set to exactly
// 90. An iuniq other than 2 or 3 means the first axis, the same convention as in volume_esd.
bool monoclinic_fits(korx::Crystal& crys, const Deviations& d, int iuniq) {
    if (iuniq == 2) {
        if (d.alpha || d.gamma) return false;
        set_angles(crys, 90.0, cell_word(crys, 5), 90.0);
    } else if (iuniq == 3) {
        if (d.alpha || d.beta) return false;
        set_angles(crys, 90.0, 90.0, cell_word(crys, 6));
    } else {
        if (d.beta || d.gamma) return false;
        set_angles(crys, cell_word(crys, 4), 90.0, 90.0);
    }
    return true;
}

bool rhombohedral_fits(korx::Crystal& crys, const Deviations& d, const korx::Cell& c) {
    // All three pairs are compared because closeness does not carry over: 80.0, 80.4 and 80.8
    // differ by 0.4 from neighbour to neighbour, but the outer two differ by 0.8 and the cell is
    // refused.
    const bool angles_equal = std::abs(c[3] - c[4]) <= RHO_ANGLE_TOL && std::abs(c[3] - c[5]) <= RHO_ANGLE_TOL &&
                              std::abs(c[4] - c[5]) <= RHO_ANGLE_TOL;
    if (d.ab || d.ac || d.bc || !angles_equal) return false;
    average(crys, 1, 3);
    average(crys, 4, 6);
    return true;
}

// The flags come from a copy of the cell taken before any change, and each case finishes its tests
// before it writes, which is why a refusal leaves the cell untouched. New cases must keep that
// order.
bool fits(korx::Crystal& crys, int isyst, int iuniq) {
    const korx::Cell c = cell_of(crys, korx::crysa::CELL);
    const Deviations d = deviations(c);
    switch (isyst) {
    case SYST_TRICLINIC:
        return true;
    case SYST_MONOCLINIC:
        return monoclinic_fits(crys, d, iuniq);
    case SYST_ORTHORHOMBIC:
        if (d.alpha || d.beta || d.gamma) return false;
        set_angles(crys, 90.0, 90.0, 90.0);
        return true;
    case SYST_TETRAGONAL:
        if (d.ab || d.alpha || d.beta || d.gamma) return false;
        average(crys, 1, 2);
        set_angles(crys, 90.0, 90.0, 90.0);
        return true;
    case SYST_TRIGONAL_RHO:
        return rhombohedral_fits(crys, d, c);
    case SYST_TRIGONAL_HEX:
    case SYST_HEXAGONAL:
        // On hexagonal axes gamma is tested against 120 instead of 90, and the third edge is free,
        // so only the first two edges are averaged.
        if (d.ab || d.alpha || d.beta || d.gamma120) return false;
        average(crys, 1, 2);
        set_angles(crys, 90.0, 90.0, 120.0);
        return true;
    default:  // cubic, and any other value
        if (d.ab || d.ac || d.bc || d.alpha || d.beta || d.gamma) return false;
        average(crys, 1, 3);
        set_angles(crys, 90.0, 90.0, 90.0);
        return true;
    }
}

double sq(double x) { return x * x; }

// Cell terms of CELTT: edges, cosines, sines and angles of the cell (first word w).
void put_terms(Celtt& celtt, int w, const korx::Cell& c) {
    // The twelve words form four groups of three, so axis k (from 0) has its values at offsets k,
    // 3+k, 6+k and 9+k; the second axis uses 1, 4, 7 and 10. The direct and the reciprocal cell
    // share this layout.
    for (std::size_t i = 0; i < 3; ++i) {
        const int k = static_cast<int>(i);
        const double angle = c[3 + i];
        celtt.real(w + k) = c[i];
        celtt.real(w + 3 + k) = std::cos(angle / DEG_PER_RAD);
        celtt.real(w + 6 + k) = std::sin(angle / DEG_PER_RAD);
        celtt.real(w + 9 + k) = angle;
    }
}

void put_matrix(MatrixBlock& matrix, int first, const korx::Mat3& m) {
    for (int k = 0; k < 9; ++k) matrix.real(first + k) = m[static_cast<std::size_t>(k)];
}

// Equivalent rhombohedral cell of an R-centred cell on hexagonal axes, and equivalent
// hexagonal cell of a cell on rhombohedral axes.
void equivalent_cells(Celtt& celtt, const korx::Cell& c, int isyst, int ilatt) {
    if ((isyst == SYST_TRIGONAL_HEX || isyst == SYST_HEXAGONAL) && ilatt == LATT_R) {
        // For a = 10 and c = 15 this gives sqrt(300 + 225) / 3 = 7.638, and then alpha = 2 asin(10
        // / 15.275) = 81.79 degrees. The rhombohedral branch below is the inverse and leads from
        // these two values back to 10 and 15.
        const double ar = std::sqrt(3.0 * c[0] * c[0] + c[2] * c[2]) / 3.0;
        celtt.real(celtt::RHO_A) = ar;
        celtt.real(celtt::RHO_ALPHA) = 2.0 * std::asin(c[0] / (2.0 * ar)) * DEG_PER_RAD;
    }
    if (isyst == SYST_TRIGONAL_RHO) {
        const double ca = std::cos(c[3] / DEG_PER_RAD);
        celtt.real(celtt::HEX_A) = std::sqrt(2.0) * c[0] * std::sqrt(1.0 - ca);
        celtt.real(celtt::HEX_C) = 3.0 * c[0] * std::sqrt(1.0 / 3.0 + 2.0 / 3.0 * ca);
    }
}

void list_cell(korx::Context& ctx, const korx::Crystal& crys, const Celtt& celtt) {
    using korx::fmt::Value;
    // The order of the items must follow the format: six cell constants, their six esds, the
    // volume and its esd, then the six reciprocal constants.
    std::vector<Value> items;
    for (int i = 0; i < 6; ++i) items.emplace_back(crys.a.real(korx::crysa::CELL + i));
    for (int i = 0; i < 6; ++i) items.emplace_back(crys.a.real(korx::crysa::CELLSD + i));
    items.emplace_back(crys.a.real(korx::crysa::VOLUM));
    items.emplace_back(celtt.real(celtt::SIGVOL));
    for (int i = 0; i < 6; ++i) items.emplace_back(crys.a.real(korx::crysa::RCELL + i));
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(/,/,' Real cell lattice constants are',/,' A=',F8.4,' B=',F8.4,' C=',F8.4,' Alpha',F7.3,"
                    "'  Beta',F7.3,' Gamma',F7.3,/,' esd:',F6.4,2(F11.4),3(F13.3),/,' Volume',F9.2,'  with esd:',"
                    "F6.2,/,/,' Reciprocal cell lattice constants are',/,' A* =',F10.7,'  B* =',F10.7,'  C* =',"
                    "F10.7,/,' Alpha* =',F6.2,'  Beta* =',F6.2,'  Gamma* =',F6.2,/)",
                    items);
    // Zero means that no equivalent cell was computed; this relies on crcell clearing CELTT before
    // it fills the block.
    if (celtt.real(celtt::RHO_A) > 0.0) {
        korx::write_fmt(ctx, lis2, "(' The equivalent rhombohedral cell has A =',F8.4,' and Alpha =',F7.2,/)",
                        {celtt.real(celtt::RHO_A), celtt.real(celtt::RHO_ALPHA)});
    }
    if (celtt.real(celtt::HEX_A) > 0.0) {
        korx::write_fmt(ctx, lis2, "(' The equivalent hexagonal cell has A =',F8.4,' and C =',F8.4,/)",
                        {celtt.real(celtt::HEX_A), celtt.real(celtt::HEX_C)});
    }
}

}  // namespace

int sgcell(korx::Crystal& crys) {
    return fits(crys, crys.a(korx::crysa::ISYST), crys.a(korx::crysa::IUNIQ)) ? SGCELL_FITS : SGCELL_MISFIT;
}

// Each formula propagates the esds as independent errors through the volume of that system, with
// edges equal by symmetry taken as one variable. For a cubic edge of 10 with esd 0.002 the result
// is 3 * 100 * 0.002 = 0.6; three independent edges would give only 0.35.
double volume_esd(const korx::Cell& cell, const korx::Cell& cellsd, int isyst, int iuniq) {
    const double a = cell[0], b = cell[1], c = cell[2];
    const double sa = cellsd[0], sb = cellsd[1], sc = cellsd[2];
    std::array<double, 3> cosv{}, sinv{}, sang{};
    for (std::size_t i = 0; i < 3; ++i) {
        cosv[i] = std::cos(cell[3 + i] / DEG_PER_RAD);
        sinv[i] = std::sin(cell[3 + i] / DEG_PER_RAD);
        // The derivatives with respect to an angle hold for radians, so the angle esds are
        // converted too.
        sang[i] = cellsd[3 + i] / DEG_PER_RAD;
    }
    // The variance of a right-angled box due to its edges. The oblique cases scale it by the
    // square of volume / (a b c) and add the share of the angles, which is built on term2.
    const double term1 = sq(b * c * sa) + sq(a * c * sb) + sq(a * b * sc);
    const double term2 = sq(a * b * c);
    switch (isyst) {
    case SYST_TETRAGONAL:
        return a * std::sqrt(4.0 * sq(c * sa) + sq(a * sc));
    case SYST_ORTHORHOMBIC:
        return std::sqrt(term1);
    case SYST_MONOCLINIC: {
        // Index of the free angle: beta for 2, gamma for 3, otherwise alpha.
        const std::size_t k = iuniq == 2 ? 1 : iuniq == 3 ? 2 : 0;
        return std::sqrt(term1 * sq(sinv[k]) + term2 * sq(cosv[k] * sang[k]));
    }
    case SYST_TRICLINIC: {
        // The square of volume / (a b c). It must be positive, as it is for angles that can form a
        // cell, because the angle part is divided by it.
        const double q = 1.0 - sq(cosv[0]) - sq(cosv[1]) - sq(cosv[2]) + 2.0 * cosv[0] * cosv[1] * cosv[2];
        const double angles = sq(sinv[0] * (cosv[0] - cosv[1] * cosv[2]) * sang[0]) +
                              sq(sinv[1] * (cosv[1] - cosv[0] * cosv[2]) * sang[1]) +
                              sq(sinv[2] * (cosv[2] - cosv[0] * cosv[1]) * sang[2]);
        return std::sqrt(term1 * q + term2 * angles / q);
    }
    case SYST_TRIGONAL_HEX:
    case SYST_HEXAGONAL:
        return a * std::sqrt(3.0 * sq(c * sa) + 0.75 * sq(a * sc));
    case SYST_TRIGONAL_RHO: {
        // The first edge and the first angle stand for all three, which is exact once sgcell has
        // averaged them.
        const double ca = cosv[0];
        const double q = 1.0 - 3.0 * ca * ca + 2.0 * ca * ca * ca;
        return std::sqrt(9.0 * std::pow(a, 4) * q * sq(sa) +
                         9.0 * std::pow(a, 6) * ca * ca * sq(sinv[0]) * sq(1.0 - ca) * sq(sang[0]) / q);
    }
    default:  // cubic, and any other value
        return 3.0 * a * a * sa;
    }
}

void crcell(korx::Context& ctx, korx::Crystal& crys, const SpaceBlock& space, MatrixBlock& matrix, Celtt& celtt) {
    if (sgcell(crys) != SGCELL_FITS) korx::kerror(ctx, "CELL and SPGR incompatible", 0, "CRCELL");
    // The cell is copied only after sgcell has run, since that call may replace edges by their
    // means and angles by exact values. Everything below must derive from the adjusted cell.
    const korx::Cell cell = cell_of(crys, korx::crysa::CELL);
    const korx::ReciprocalCell rc = korx::rcellr(cell);
    crys.a.real(korx::crysa::VOLUM) = rc.volume;
    for (int i = 0; i < 6; ++i) crys.a.real(korx::crysa::RCELL + i) = rc.rcell[static_cast<std::size_t>(i)];
    const korx::Mat3 g = korx::cellrr(cell);
    put_matrix(matrix, matrix::RRMAT, g);

    // Clearing has to precede the terms below: the words of an equivalent cell that does not apply
    // then stay zero, and list_cell leaves them out.
    for (int w = 1; w <= celtt::WORDS; ++w) celtt.real(w) = 0.0;
    put_terms(celtt, celtt::EDGES, cell);
    put_terms(celtt, celtt::REDGES, rc.rcell);
    celtt.real(celtt::VOLUM) = rc.volume;
    const int isyst = crys.a(korx::crysa::ISYST);
    celtt.real(celtt::SIGVOL) =
        volume_esd(cell, cell_of(crys, korx::crysa::CELLSD), isyst, crys.a(korx::crysa::IUNIQ));
    equivalent_cells(celtt, cell, isyst, space(SP_ILATT));
    list_cell(ctx, crys, celtt);

    const korx::Mat3 m = korx::matf2c(cell);
    put_matrix(matrix, matrix::FRAC2C, m);
    // One buffer serves both inversions, so the first result must be stored before matinv is
    // called again. The second call inverts g, making SSMAT the inverse of RRMAT.
    korx::Mat3 inverse{};
    double det = 0.0;
    korx::matinv(m, inverse, det);
    put_matrix(matrix, matrix::CART2F, inverse);
    korx::matinv(g, inverse, det);
    put_matrix(matrix, matrix::SSMAT, inverse);
}

}  // namespace qzstart
