// fcalcx: the structure factors of the oriented model at every symmetry-rotated index
// h R_j of the BINFO reflections into BINFC2, with the R2 of the single model against
// the data expanded to P1.
#include <array>
#include <cmath>
#include <cstdlib>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "qzmain/structure_factors.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

namespace fa = korx::fcalca;

// Loops over the reflections, computes the model's contribution for each symmetry operation,
// writes it as one output item and gathers the sums for the agreement figure. fcalcx drives the
// work: it reads the input header first, because write_header copies from it, then handles one
// reflection at a time through the shared work record in v.fc. add_r2_terms reads that record, so
// it must run after the calculation and before the next reflection is taken. report turns the
// accumulated sums into the printed figures once the output is closed.
struct R2Sums {
    double numerator = 0.0;
    double denominator = 0.0;
    double expanded = 0.0;
    long read = 0;
    long accepted = 0;
};

void write_header(korx::Context& ctx, Vortel& v, const korx::BinaryFile& binfo, korx::BinaryFile& binfc2) {
    for (int n = 5; n <= 15; ++n) binfc2.h(n) = binfo.h(n);
    binfc2.h(16) = static_cast<float>(v.fc.real(fa::SCALE));
    binfc2.h(17) = static_cast<float>(v.bov);
    binfc2.h(18) = static_cast<float>(v.fc.real(fa::SCALE));
    binfc2.h(19) = static_cast<float>(v.fc.real(fa::BP));
    binfc2.h(20) = static_cast<float>(v.fc.real(fa::BR));
    binfc2.h(21) = static_cast<float>(v.p.stlmax);
    for (int i = 0; i < 3; ++i) binfc2.h(22 + i) = static_cast<float>(v.p.maxhkl[i]);
    binfc2.h(25) = static_cast<float>(v.model.nat());
    binfc2.h(26) = static_cast<float>(v.fc.real(fa::P1SQ));
    binfc2.h(27) = static_cast<float>(v.fc.real(fa::PSQ));
    // The item length depends on the number of symmetry operations, so the header and the items
    // must be written with the same value.
    const int nit = qzmain::binfc2_nit(v.crys.a.nsymm());
    korx::binoff(ctx, BINFC2_NH, UNIT_BINFC2, "BINFC2", {}, nit, binfc2);
}

// The R2 terms of one accepted reflection (its item in the FCALCA work record).
void add_r2_terms(const Vortel& v, R2Sums& sums) {
    const int nsymm = v.crys.a.nsymm();
    // ISGRID is one-based, while the tables are indexed from zero.
    const int is = v.fc(fa::ISGRID) - 1;
    const double epsil2 = v.fc.real(fa::BINFC2_ITEM);
    // A reflection counts nsymm / epsil2 times in the expanded data: 4 operations with epsil2 = 2
    // add 2. This is done before the early return below, so reflections without a usable g2 still
    // count.
    sums.expanded += nsymm / epsil2;
    const double nlatt = v.crys.a.nlatt();
    const double g2 = std::pow(v.tables.expb2.at(is), 2) * v.fc.real(fa::BINFC2_ITEM + 1) * nlatt * nlatt;
    // Written as a negated comparison so that a NaN is turned away along with zero and negative
    // values before the divisions.
    if (!(g2 > 0.0)) return;
    const double fobs = v.fc.real(fa::BINFO_ITEM + 1);
    const double eo2 = std::pow(v.fc.real(fa::SCALE) * fobs, 2) / g2;
    // Observed and calculated intensities are both normalised by g2, and the observed one is
    // compared with each operation's value in turn. With eo2 = 2 and ec2 = 1 an operation adds 1
    // to the numerator and 4 to the denominator.
    for (int j = 1; j <= nsymm; ++j) {
        const double fcalc = v.fc.real(fa::BINFC2_ITEM + 3 + 2 * (j - 1));
        // A negative amplitude is left out of both sums, so it does not dilute the ratio.
        if (fcalc < 0.0) continue;
        const double ec2 = fcalc * fcalc / g2;
        sums.numerator += (eo2 - ec2) * (eo2 - ec2);
        sums.denominator += eo2 * eo2;
    }
}

void report(korx::Context& ctx, const Vortel& v, const R2Sums& sums) {
    const int lis1 = korx::lis1_slot(ctx);
    if (sums.accepted < sums.read) {
        korx::write_fmt(ctx, lis1, "(' Note:',I6,' input reflections accepted ')", {sums.accepted});
    }
    korx::write_fmt(ctx, lis1, "(' Number of reflections after expansion:',I12)", {std::lround(sums.expanded)});
    korx::write_fmt(ctx, korx::terminal_slot(ctx), "(' Structure factor calculation finished')");
    // No accepted reflection: R2 is reported as 0 rather than a division by zero.
    const double r2 = sums.denominator > 0.0 ? sums.numerator / sums.denominator : 0.0;
    korx::write_fmt(ctx, lis1, "(/' R2 for the model in SpGr P1:', F5.2,        '   ( expected:', F5.2, ' )'/ 34('-')/ )",
                    {r2, 1.0 - v.fc.real(fa::P1SQ)});
}

}  // namespace

// Values equal to a limit are accepted. STL is taken from fc and not worked out from h, so fc must
// already hold the data of the same reflection.
bool outside_limits(const korx::Fcalca& fc, const korx::Hkl& h) {
    if (fc.real(fa::STL) > fc.real(fa::STLMAX)) return true;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(h[i]) > fc.real(fa::MAXHKL + i)) return true;
    }
    return false;
}

void fcalcx(korx::Context& ctx, Vortel& v) {
    const int lis1 = korx::lis1_slot(ctx);
    korx::write_fmt(ctx, lis1, "(' Calculate structure factors')");
    korx::write_fmt(ctx, lis1,
                    "(' Scattering fraction of known part:',/,'    excluding symmetry related molecules: P1**2 =',F6.3)",
                    {v.fc.real(fa::P1SQ)});
    korx::BinaryFile binfo, binfc2;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, UNIT_BINFO, "BINFO", item, binfo);
    write_header(ctx, v, binfo, binfc2);
    binfo.nit = BINFO_NIT;
    const int nsymm = v.crys.a.nsymm();
    const int nit = qzmain::binfc2_nit(nsymm);
    const qzmain::ModelAtoms model{v.model.atoms, v.itype, korx::KEYT_NO_B};
    std::array<float, 2 * korx::MAXSYM + 3> out{};
    R2Sums sums;
    for (;;) {
        korx::biniff(ctx, 0, UNIT_BINFO, "BINFO", item, binfo);
        if (binfo.ipos < 0) break;
        ++sums.read;
        const korx::Hkl h = qzmain::sfsum::take_binfo_item(v.crys, v.fc, item);
        // Clears the previous reflection's values, so a rejected item carries zeros behind its
        // marker.
        out.fill(0.0f);
        if (outside_limits(v.fc, h)) {
            // Rejected reflections are still written, which keeps one output item per input
            // reflection in the same order.
            out[0] = REJECTED;
        } else {
            qzmain::fcalc2(v.crys, v.fc, v.tables, v.sym, model);
            const int is = v.fc(fa::ISGRID) - 1;
            // These two words must be set before the copy to out and before add_r2_terms, which
            // reads the first of them for its normalisation.
            v.fc.real(fa::BINFC2_ITEM + 1) = v.tables.sumnf2.at(is);
            v.fc.real(fa::BINFC2_ITEM + 2) = v.tables.sumef2.at(is);
            for (int w = 0; w < nit; ++w) out[w] = static_cast<float>(v.fc.real(fa::BINFC2_ITEM + w));
            ++sums.accepted;
            add_r2_terms(v, sums);
        }
        korx::binoff(ctx, 0, UNIT_BINFC2, "BINFC2", out, nit, binfc2);
    }
    korx::binoff(ctx, -1, UNIT_BINFC2, "BINFC2", {}, nit, binfc2);
    korx::filclo(ctx, UNIT_BINFC2, korx::CloseKey::Keep);
    report(ctx, v, sums);
}

}  // namespace vortel
