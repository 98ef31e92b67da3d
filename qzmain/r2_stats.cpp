/*
 * Accumulates, over one structure-factor pass, the sums behind the conventional R and the actual
 * and expected R2, then turns them into ratios and prints them. rini must come first, since it
 * sets the moment constants the expected terms use. r2calc then adds the reflection held in the
 * FCALCA record, and rpr closes the pass. rpr overwrites the sums with their ratios, so it may run
 * only once per pass and nothing can be added after it.
 */
#include "qzmain/r2_stats.hpp"

#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

namespace {

namespace fa = korx::fcalca;

constexpr int OVERALL_GRID_POINT = 2;  // s = 0.0025, where the model's share is taken

double ratio(double num, double den) { return den > 0.0 ? num / den : R2_UNDEFINED; }

// Expected contribution of one reflection for a model fraction rho.
double expected_term(const R2Sums& sums, double rho, double eo2) {
    // With rho = 0 this is the full eo2**2; with rho = 1 both d and q vanish and the term is 0, so
    // a complete model expects no residual.
    const double d = rho - rho * rho;
    const double q = 1.0 - rho * rho;
    return sums.c2 * d * d + (sums.c1 * rho * rho - 2.0) * eo2 * d + q * q * eo2 * eo2;
}

}  // namespace

// e = 1 gives 1, while e = 0 gives 0.1 and not 0.
double r2_estimate(double e) { return e * e + std::sqrt(e * e + 0.01) * (1.0 - e); }

void rini(R2Sums& sums, int icent) {
    sums = R2Sums{};
    if (icent == 2) {
        sums.c1 = 6.0;
        sums.c2 = 3.0;
    }
}

void r2calc(R2Sums& sums, const korx::Fcalca& fc, const korx::ScatteringTables& tables) {
    const int i = fc(fa::ISGRID) - 1;
    const double fosc = fc.real(fa::BINFO_ITEM + 1) * fc.real(fa::SCALE);
    const double fcalc = fc.real(fa::BINFC_ITEM);
    // The conventional R takes the reflection before the test on ko, so one that the R2 sums skip
    // still counts here.
    sums.rnum += std::abs(fosc - fcalc);
    sums.rden += fosc;

    // kc is the intensity expected from the model atoms; ko adds the remaining scatterers with
    // their own temperature factor. The factors are squared because they apply to amplitudes.
    const double kc = tables.expb1.at(i) * tables.expb1.at(i) * tables.sumef2.at(i);
    const double ko = kc + tables.expb2.at(i) * tables.expb2.at(i) * (tables.sumnf2.at(i) - tables.sumef2.at(i));
    if (ko <= 0.0) return;  // no scattering expected at this s: nothing to compare
    const double rho_r = kc / ko;
    const double eo2 = fosc * fosc / ko;
    const double eo4 = eo2 * eo2;
    const double ec2 = fcalc * fcalc / ko;
    const double ep = kc > 0.0 ? fcalc / std::sqrt(kc) : 0.0;

    sums.rnm2xf += (eo2 - ec2) * (eo2 - ec2);
    sums.rdn2xf += eo4;
    sums.rnm2ef += expected_term(sums, rho_r, eo2);
    sums.rdn2ef = sums.rdn2xf;

    const double nf2 = tables.sumnf2.at(OVERALL_GRID_POINT - 1);
    const double rho = nf2 > 0.0 ? tables.sumef2.at(OVERALL_GRID_POINT - 1) / nf2 : 0.0;
    sums.rnm2xz += (eo2 - rho * ep * ep) * (eo2 - rho * ep * ep);
    sums.rdn2xz += eo4;
    sums.rnm2ez += expected_term(sums, rho, eo2);
    sums.rdn2ez = sums.rdn2xz;
}

void rpr(korx::Context& ctx, R2Sums& sums, double psq) {
    sums.rnum = ratio(sums.rnum, sums.rden);
    sums.rnm2xf = ratio(sums.rnm2xf, sums.rdn2xf);
    sums.rnm2xz = ratio(sums.rnm2xz, sums.rdn2xz);
    sums.rnm2ef = sums.rdn2ef > 0.0 ? r2_estimate(sums.rnm2ef / sums.rdn2ef) : R2_UNDEFINED;
    sums.rnm2ez = sums.rdn2ez > 0.0 ? r2_estimate(sums.rnm2ez / sums.rdn2ez) : R2_UNDEFINED;
    // This replacement comes before the multi-set return, so the caller finds finished ratios even
    // when nothing is printed.
    if (sums.rnm2xz < R2_GOOD) sums.rnm2ez = sums.rnm2xz;
    if (ctx.systa(MULTI_SET) != 0) return;

    const int lis1 = korx::lis1_slot(ctx);
    const int term = korx::terminal_slot(ctx);
    if (psq > 0.5) korx::write_fmt(ctx, lis1, "(' Conventional R-factor =',F7.3)", {sums.rnum});
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(' R2 (fj) =',F6.3,' (est.:',F5.3,')  R2 (Zj) =',F6.3,' (est.:',F5.3,') =====>',F6.3,/)",
                    {sums.rnm2xf, sums.rnm2ef, sums.rnm2xz, sums.rnm2ez, sums.rnm2xz});
    for (const int slot : {lis1, term}) {
        if (sums.rnm2xz < R2_GOOD) {
            korx::write_fmt(ctx, slot, "(49X,' ===> actual R2 :',F6.3)", {sums.rnm2xz});
        } else {
            korx::write_fmt(ctx, slot, "(31X,'expected R2 :',F6.3,' ==> actual R2 :',F6.3)",
                            {sums.rnm2ez, sums.rnm2xz});
        }
    }
}

}  // namespace qzmain
