// Atom rejection by R2 contribution (autofr): one pass over BINFO with the partial
// structure factors of the model without each analysed atom, the relative contribution
// of each atom to R2 = sum (Eo**2 - Ec**2)**2 / sum Eo**4, deletion of the worst atoms
// and a new structure-factor pass for the reduced set.
#include "qzmain/atom_rejection.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/atom_sets.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/r2_stats.hpp"
#include "qzmain/rejection.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

namespace {

namespace fa = korx::fcalca;
using korx::Hkl;
using korx::fmt::Value;

// Intervals of the scattering tables per unit of STLMAX; remove_scattering turns the resolution
// limit into a number of table points with it.
constexpr double GRID_PER_STL = 400.0;
// Starting value of the search in choose_deletion. An atom whose contribution is -100 or lower can
// never be chosen, and the value is handed back when no atom was found.
constexpr double NO_BEST = -100.0;
constexpr double HEAVY_RATIO = 1.2;
constexpr double DELETED_MARK = -999.0;
// Above the R2 a set normally reaches, so that the first set analysed becomes the best one in
// next_set.
constexpr double BEST_R2_START = 999.9;
constexpr double TWINNING_LIMIT = 0.65;
constexpr double E2_DEV_CENTRIC = 0.968;
constexpr double E2_DEV_ACENTRIC = 0.736;
constexpr int FIRST_MULTI_SET_OPTION = 5;
// Compared with the last digit of nrecy. From this stage on initial_limits plans no deletions
// after the first cycle, and a deletion is followed by new CONDA and QZSYST files.
constexpr int REPLAN_STAGE = 8;
constexpr int LATE_TAIL = 31;          // the last atoms of a large, nearly complete model
constexpr double LATE_TAIL_STEP = 0.04;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

// Sums of one analysed index over the pass: the model without it.
struct IndexSums {
    double e4 = 0.0;    // sum Em**4
    double oe = 0.0;    // sum -2 Eo**2 Em**2
    double both = 0.0;  // sum Em**4 - 2 Eo**2 Em**2
    void add(double eo2, double em2) {
        e4 += em2 * em2;
        oe += -2.0 * eo2 * em2;
        both += em2 * em2 - 2.0 * eo2 * em2;
    }
};

// Filled by pass for one atom set and read by the later steps. The float members are accumulated
// in single precision, so changing their type or the order of adding can shift printed digits and
// decisions close to a limit.
struct RejectionSums {
    IndexSums model;        // the whole model (Ec)
    double ec2 = 0.0;
    double eo4 = 0.0;
    float eo2 = 0.0f;       // sum Eo**2
    float eo2_dev = 0.0f;   // sum |Eo**2 - 1|
    float fc2 = 0.0f;       // sum Fc**2
    float fr4 = 0.0f;       // sum (Fc**2 - F'**2)**2
    float fo4 = 0.0f;       // sum F'**4
    int read = 0;
    int accepted = 0;
    // Sized nat + 1 with element 0 unused. Element istorm stands for the model without atoms
    // 1..istorm together; the elements from istore on stand for the model without that one atom.
    std::vector<IndexSums> index;  // 1-based analysed indexes istorm..NAT
};

// The state of one call of autofr.
struct Rejection {
    int icycl = 1;
    int stage = 0;
    bool multi = false;
    ExpectedCounts counts;
    RejectionLimits lim;
    // Positive when the model fits better without the atom, negative when the atom lowers R2.
    // Filled by contributions, raised for late atoms in deletion_limit and read by
    // choose_deletion.
    std::vector<double> cr;    // 1-based: relative contribution of index i
    // Parts of the change of R2 for an index: the Em**4 part, the cross term with Eo**2, and both
    // together. They use the same 1-based indexes as cr.
    std::vector<double> t4, t2, dr2;
    double r2x = 0.0;
    double r2_expected = 0.0;
};

// Normalised intensity E**2 with a lower floor. The division needs eta > 0, which
// accepted_reflection checks before it calls add_contributions.
double e2(double f2, double eta) { return std::max(f2 / eta, E2_FLOOR); }

// The reflection's share in the sums of the whole model and of every analysed index.
void add_contributions(Qzmain& q, const Rejection& r, const std::vector<AtomTerm>& terms, double eta, RejectionSums& s) {
    // The A and B sums of the whole model, as fcalc7 has just stored them. They must belong to the
    // same reflection as terms, because the partial models are made by subtraction from them.
    const double a = q.fc.real(fa::SUM_AB), b = q.fc.real(fa::SUM_AB + 1);
    const double fcal = q.fc.real(fa::BINFC_ITEM);
    const double fosc = q.fc.real(fa::BINFO_ITEM + 1) * q.fc.real(fa::SCALE);
    const double eo2 = fosc * fosc / eta;
    const double ec2 = e2(fcal * fcal, eta);
    s.eo2 += static_cast<float>(eo2);
    s.eo2_dev += static_cast<float>(std::abs(eo2 - 1.0));
    s.ec2 += ec2;
    const double rcenla = q.fc.real(fa::RCENLA);
    // Structure factor without atoms first..last: their terms are taken off A and B, so no atom is
    // calculated again. It is normalised with the eta of the whole model, the same divisor as
    // Ec**2, which keeps the two E values comparable.
    auto without = [&](int first, int last) {
        double am = a, bm = b;
        for (int j = first; j <= last; ++j) {
            am -= terms[j - 1].a;
            bm -= terms[j - 1].b;
        }
        const double fm = std::hypot(am, bm) * rcenla;
        return e2(fm * fm, eta);
    };
    // With natfix = 3 and a small model the limits are istorm = 3 and istore = 4: atoms 1 to 3 are
    // tested as one group under index 3, and atoms 4, 5, ... one by one. With natfix = 0 the group
    // is atom 1 alone.
    const int n = q.model.nat();
    if (r.lim.istorm >= 1 && r.lim.istorm <= n) s.index[r.lim.istorm].add(eo2, without(1, r.lim.istorm));
    for (int i = r.lim.istore; i <= n; ++i) s.index[i].add(eo2, without(i, i));
    s.model.add(eo2, ec2);
    s.eo4 += eo2 * eo2;
}

// One accepted reflection: structure factor, the driver's sums, R2 and Wilson sums.
void accepted_reflection(korx::Context& ctx, Qzmain& q, const Rejection& r, R2Sums& r2, RejectionSums& s,
                         std::vector<AtomTerm>& terms) {
    // Must come first: it stores Fc and the A and B sums in q.fc and refills terms, and the sums
    // below read them.
    const double eta = fcalc7(q.crys, q.fc, q.tables, q.sym, q.dd(difdif::KEYT), q.model.atoms, q.itype, terms);
    const double fobs = q.fc.real(fa::BINFO_ITEM + 1);
    const double fcal = q.fc.real(fa::BINFC_ITEM);
    const int ip = q.fc(fa::ISGRID);
    const double expb2 = q.tables.expb2.at(ip - 1);
    q.dd.real(difdif::SUM_OBSERVED) += fobs * fobs;
    // Expected intensity on the absolute scale: Fc**2 of the model plus the scattering of the
    // atoms not yet in it, which is the cell's sum less the model's sum, damped by the squared
    // factor expb2.
    q.dd.real(difdif::SUM_EXPECTED) +=
        fcal * fcal + expb2 * expb2 * (q.tables.sumnf2.at(ip - 1) - q.tables.sumef2.at(ip - 1));
    const double fp = fobs * q.fc.real(fa::SCALE);
    s.fc2 += static_cast<float>(fcal * fcal);
    s.fr4 += static_cast<float>((fcal * fcal - fp * fp) * (fcal * fcal - fp * fp));
    s.fo4 += static_cast<float>(fp * fp * fp * fp);
    ++q.dd(difdif::NREF);
    r2calc(r2, q.fc, q.tables);
    const int keywil = ctx.systa(korx::KEYWIL);
    if (keywil != KEYWIL_NONE) wilsin(q.crys, q.fc, q.tables, q.wils, keywil);
    // A reflection without a positive expected intensity cannot be normalised. It still counts in
    // the sums above, but adds nothing to the E statistics or the contributions.
    if (eta > 0.0) add_contributions(q, r, terms, eta, s);
}

// BINFC belongs to one atom set. In the multi-set mode it is neither opened, written nor closed,
// and the three calls have to stay under the same condition.
void write_fc(korx::Context& ctx, Qzmain& q, const Rejection& r) {
    if (r.multi) return;
    const std::array<float, BINFC_NIT> item{static_cast<float>(q.fc.real(fa::BINFC_ITEM)),
                                            static_cast<float>(q.fc.real(fa::BINFC_ITEM + 1))};
    korx::binoff(ctx, 0, BINFC_SLOT, "BINFC", item, BINFC_NIT, q.dd.binfc);
}

// Steps 4 and 5: BINFC opened and the pass over BINFO.
RejectionSums pass(korx::Context& ctx, Qzmain& q, const Rejection& r, R2Sums& r2) {
    if (!r.multi) {
        // The header is placed in the buffer before the opening call. The second argument of
        // binoff then steers the file: the header length to open, 0 for an item, -1 to close.
        q.dd.binfc.buf = q.run.binfc_h;
        korx::binoff(ctx, BINFC_NH, BINFC_SLOT, "BINFC", {}, BINFC_NIT, q.dd.binfc);
    }
    rini(r2, q.crys.a.icent());
    // All sums start afresh here because rank_sets runs this pass once for each set, while the
    // counters in q.dd live on between the calls.
    RejectionSums s;
    s.index.assign(static_cast<std::size_t>(q.model.nat()) + 1, IndexSums{});
    q.dd(difdif::NREF) = 0;
    q.dd.real(difdif::SUM_EXPECTED) = 0.0;
    q.dd.real(difdif::SUM_OBSERVED) = 0.0;
    std::array<float, BINFO_NIT> item{};
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
    q.dd.binfo.nit = BINFO_NIT;
    std::vector<AtomTerm> terms;
    for (;;) {
        korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", item, q.dd.binfo);
        // A negative position marks the end of BINFO. It is tested before item is decoded, since
        // no reflection was delivered then.
        if (q.dd.binfo.ipos < 0) break;
        korx::check_hcode(ctx, "BINFO", item[0], "AUTOFR");
        ++s.read;
        const Hkl h = sfsum::take_binfo_item(q.crys, q.fc, item);
        if (sfsum::outside_limits(q.fc, h)) {
            // A reflection outside the limits still gets an item, marked with FC_REJECTED, so
            // BINFC holds one item for each reflection of BINFO in the same order.
            q.fc.real(fa::BINFC_ITEM) = FC_REJECTED;
            q.fc.real(fa::BINFC_ITEM + 1) = 0.0;
        } else {
            accepted_reflection(ctx, q, r, r2, s, terms);
            ++s.accepted;
        }
        write_fc(ctx, q, r);
    }
    if (!r.multi) korx::binoff(ctx, -1, BINFC_SLOT, "BINFC", {}, BINFC_NIT, q.dd.binfc);
    return s;
}

// Step 6: the E statistics and R2.
void statistics(korx::Context& ctx, Qzmain& q, Rejection& r, const RejectionSums& s, R2Sums& r2, int nset) {
    // The counts are printed for set 1 only; the later sets read the same BINFO.
    if (nset == 1) {
        korx::write_fmt(ctx, lis2(ctx), "(' Number of reflections read from file BINFO:',I5)", {long{s.read}});
        if (s.accepted < s.read) {
            korx::write_fmt(ctx, lis2(ctx), "(' Note:',I6,' reflections accepted ')", {long{s.accepted}});
        }
    }
    // At least 1, so that a pass without accepted reflections does not divide by zero.
    const double n = std::max(s.accepted, 1);
    // The expected mean of |E**2 - 1| depends on the centre of symmetry: 0.968 with one, 0.736
    // without.
    const double expected = q.crys.a.icent() == 2 ? E2_DEV_CENTRIC : E2_DEV_ACENTRIC;
    const double dev = s.eo2_dev / n;
    const int unit = r.multi ? lis2(ctx) : lis1(ctx);
    korx::write_fmt(ctx, unit,
                    "(' Statistics: <E2> =',F6.3,'  <|E2-1|> =',F6.3,/,' Expected  : <E2> = 1.000  <|E2-1|> =',F6.3)",
                    {s.eo2 / n, dev, expected});
    // Twinning averages the intensities of different reflections and so narrows their spread. A
    // mean of 0.60, for instance, lies below the limit of 0.65 and gives the warning.
    if (dev < TWINNING_LIMIT) korx::write_fmt(ctx, unit, "(' Beware of possible twinning !!!!!!!!!!!!!!!!!',/)");
    rpr(ctx, r2, q.fc.real(fa::PSQ));
    // Both R2 values are kept in r because scale_check, the criteria and the deletion limit need
    // them; this step therefore has to run before those.
    r.r2x = r2.rnm2xz;
    r.r2_expected = r2.rnm2ez;
    q.run.r2x = r.r2x;
    q.dd.binfft.h(binfft::R2X) = static_cast<float>(r.r2x);
}

// Step 7: the scale against sum Fc**2 / sum Fo**2.
void scale_check(korx::Context& ctx, Qzmain& q, const Rejection& r, const RejectionSums& s) {
    const double fo2 = q.dd.real(difdif::SUM_OBSERVED);
    // Without observed or calculated intensity there is no ratio to compare, and the divisions
    // below would fail.
    if (fo2 <= 0.0 || s.fc2 <= 0.0f) return;
    const double sc = q.fc.real(fa::SCALE);
    // Scale that makes the sums of Fc**2 and scaled Fo**2 equal. With sums of 400 and 100 it is
    // 2.0; a present scale of 1.9 then differs by 5 per cent and is reported, as it is above the
    // limit of 1.
    const double s98 = std::sqrt(s.fc2 / fo2);
    const double r2f = s.fo4 > 0.0f ? s.fr4 / s.fo4 : 0.0;
    const double d = 100.0 * std::abs(1.0 - sc / s98);
    if (d > 1.0) {
        korx::write_fmt(ctx, lis2(ctx), "(' $TE SCALE, New SCALE ? , R2(F2):',2F8.4,F6.3)", {sc, s98, r2f});
        if (r.stage >= 6) korx::write_fmt(ctx, lis2(ctx), "(' $TE SCALE, new scale ignored ... ')");
    }
    const int natend = r.counts.natend;
    // Share of the expected atoms still missing, in per cent: 45 present of 50 expected give 10.
    // It is negative when the model holds more atoms than expected, hence the absolute value in
    // the test below.
    const double missing = natend != 0 ? 100.0 * (natend - r.counts.natnow) / natend : 0.0;
    // The ratio is trusted as a scale only late in the recycling, with a low R2 and a nearly
    // complete model. It is then taken over even for a difference below 1 per cent, only without a
    // message.
    if (r.icycl > 3 && r.r2x <= 0.3 && r.stage <= 5 && std::abs(missing) <= 20.0) {
        ctx.systa(korx::KNEWSC) = 1;
        q.fc.real(fa::SCALE) = s98;
        // Replaced along with the scale, so that expected over observed sum equals the square of
        // the new scale.
        q.dd.real(difdif::SUM_EXPECTED) = s.fc2;
        if (d > 1.0) korx::write_fmt(ctx, lis2(ctx), "(' $TE SCALE, New scale accepted ... ')");
    }
}

// Step 9: T4, T2, the change of R2 and the relative contribution of every index; returns
// the mean and standard deviation of the contributions.
std::pair<double, double> contributions(korx::Context& ctx, Qzmain& q, Rejection& r, const RejectionSums& s) {
    const int n = q.model.nat();
    r.cr.assign(static_cast<std::size_t>(n) + 1, 0.0);
    r.t4 = r.t2 = r.dr2 = r.cr;
    const double big_r = s.eo4 > 0.0 ? s.eo4 : 1.0;
    // Brings contributions of light and heavy atoms to one measure, relative to Z**2 times
    // occupancy. With dR2 = -0.02, norm = 2000 and a fully occupied carbon (Z**2 = 36) the result
    // is -0.02 * 2000 / 36 = -1.11, close to the -1 expected of a correct atom.
    const double norm = q.tables.sumnf2.at(1) / q.crys.a.imult();
    double sum = 0.0;
    int na = 0;
    for (int i = std::max(r.lim.istorm, 1); i <= n; ++i) {
        const IndexSums& x = s.index[i];
        // Differences between the whole model and the model without the index. The sum of Eo**4 is
        // common to both and cancels, so it is needed only as the divisor.
        r.t4[i] = std::max((s.model.e4 - x.e4) / big_r, E2_FLOOR);
        r.t2[i] = (s.model.oe - x.oe) / big_r;
        r.dr2[i] = (s.model.both - x.both) / big_r;
        const korx::Atom& a = q.model.atoms[i - 1];
        const double z2occ = static_cast<double>(a.iz) * a.iz * a.word(korx::atw::OCC);
        // An atom with zero charge or occupancy gets a contribution of 0 and still counts in the
        // mean.
        r.cr[i] = z2occ > 0.0 ? r.dr2[i] * norm / z2occ : 0.0;
        sum += r.cr[i];
        ++na;
    }
    // The loop is empty when the fixed group is larger than the model, as with istorm = 3 and 2
    // atoms. The count of 1 then keeps the mean at 0 instead of dividing by zero.
    if (na == 0) {
        korx::shout(ctx, " All atoms increase R2: wrong atom set?");
        na = 1;
    }
    const double avcr = sum / na;
    // A group of two or more fixed atoms is left out of the scatter, because its value describes
    // several atoms at once.
    const double sdcr = contribution_sd(r.cr, avcr, std::max(r.lim.istorm, 1), n, r.lim.natfix >= 2 ? r.lim.istorm : 0, na);
    const std::vector<Value> items{avcr, sdcr, long{na}};
    const char* line = "(' Averaged relative contribution:',F6.3,' s.d.:',F6.3,' for ',I4,' terms')";
    korx::write_fmt(ctx, lis2(ctx), line, items);
    if (!r.multi) korx::write_fmt(ctx, lis1(ctx), line, items);
    return {avcr, sdcr};
}

// Steps 10 and 11: the criteria, the candidates and the number of atoms to delete.
int deletion_limit(korx::Context& ctx, Qzmain& q, Rejection& r, double avcr, double sdcr, int nset) {
    const double psq = q.fc.real(fa::PSQ);
    const int n = q.model.nat();
    // In a large, almost complete model the last 31 atoms get a rising handicap. With 120 atoms,
    // atom 90 gains 0.04 and atom 120 gains 1.24 standard deviations, so late peaks pass the
    // criterion more easily. Mean and deviation were taken before this and stay as they are.
    if ((psq >= 0.95 || r.icycl > 2) && r.counts.natres <= 2 && n > 100) {
        for (int k = 1; k <= LATE_TAIL; ++k) {
            const int i = n - LATE_TAIL + k;
            if (i >= 1) r.cr[i] += k * LATE_TAIL_STEP * sdcr;
        }
    }
    const Criteria c = acceptance_criteria(avcr, sdcr, psq, r.icycl, r.r2x, r.r2_expected);
    if (!r.multi) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Acceptance criterion for R2-rejection =',F7.3,' ???" "',/,' Acceptance criterion ( heavy "
                        "atoms !) =',F7.3,' ???" "',/,' Expected relative contribution to R2  = -1.000')",
                        {c.crtes1, c.crtest});
    }
    int candidates = 0;
    for (int i = std::max(r.lim.istorm, 1); i <= n; ++i) {
        const korx::Atom& a = q.model.atoms[i - 1];
        if (r.multi) {
            korx::write_fmt(ctx, lis2(ctx),
                            "(' Set',I3,' Atom',I3,1X,A6,' contr. to R2 =',F6.5,F7.5,' =',F7.5,' Rel:',F7.3)",
                            {long{nset}, long{i}, a.name, r.t4[i], r.t2[i], r.dr2[i], r.cr[i]});
        }
        const bool heavy = a.iz >= HEAVY_ATOM_Z;
        // Light atoms are held to crtes1, which is never above crtest, so a heavy atom needs at
        // least as bad a contribution to become a candidate.
        if (!((heavy && r.cr[i] > c.crtest) || (!heavy && r.cr[i] > c.crtes1))) continue;
        ++candidates;
        if (!r.multi) {
            korx::write_fmt(ctx, lis2(ctx), "(' Atom',I3,1X,A6,' Relative contribution to R2 =',F6.4)",
                            {long{i}, a.name, r.cr[i]});
        }
    }
    // The number of candidates is an upper bound for the deletions; no candidate means no
    // deletion.
    return final_deletion_limit(r.lim.ndelm, n, r.icycl, r.r2x, r.r2_expected, psq, candidates);
}

// Step 12: deletes up to ndelm atoms; returns the deletion flags (1-based).
std::vector<bool> delete_atoms(korx::Context& ctx, Qzmain& q, Rejection& r, int ndelm) {
    // Atoms are only flagged here and taken out of the table later by after_deletions. The indexes
    // of cr, z and itype therefore stay valid through the loop.
    const int n = q.model.nat();
    std::vector<bool> deleted(static_cast<std::size_t>(n) + 1, false);
    double z2 = 0.0, zsum = 0.0;
    std::vector<int> z(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        z[i] = q.model.atoms[i - 1].iz;
        z2 += static_cast<double>(z[i]) * z[i];
        zsum += z[i];
    }
    // Budget of scattering power, in units of Z**2, that one call may delete: the fraction
    // DELETABLE_Z2 of the sum over the model.
    long zt = std::lround(DELETABLE_Z2 * z2);
    const double zmean = zsum / n;
    for (int k = 0; k < ndelm; ++k) {
        double value = 0.0;
        // Takes the largest weighted contribution among the atoms not yet flagged. The acceptance
        // criteria are not tested again; they act only through ndelm.
        const int i = choose_deletion(r.cr, deleted, z, zmean, r.lim.istart, value);
        if (i == 0) break;
        zt -= static_cast<long>(z[i]) * z[i];
        // The first atom that overdraws the budget ends the loop and is itself kept, even if
        // lighter atoms further down would still fit.
        if (zt < 0) break;
        const korx::Atom& a = q.model.atoms[i - 1];
        korx::write_fmt(ctx, lis1(ctx), "(' Atom',I4,' = ',A6,' is deleted! (Rel. contribution to R2 =',F7.4,')')",
                        {long{i}, a.name, value});
        deleted[i] = true;
        r.t4[i] = r.t2[i] = 0.0;
        r.dr2[i] = DELETED_MARK;
        // The table of the model's scattering and PSQ have to follow each deletion. The
        // multiplicity depends on whether the atom set is expanded.
        remove_scattering(q, a, q.itype.at(i - 1), expanded(ctx) ? q.fc.real(fa::RNLATT) : q.fc.real(fa::RMULT));
    }
    return deleted;
}

// The NEW NAT= entry of the job log after original atoms were deleted.
void log_new_count(korx::Context& ctx, int nats) {
    const int irun = ctx.systa(korx::IRUN);
    // A new entry is made only when the NAT= record found has at least four numbers and its second
    // is the present run. The fourth, KPROG, is carried over into the new entry.
    if (korx::logrd(ctx, QZLOG_SLOT, "NAT=") > 0 && ctx.systa(korx::NNUM) >= 4 &&
        korx::kerf2i(ctx.systa.num(2)) == irun) {
        const long kprog = korx::kerf2i(ctx.systa.num(4));
        korx::set_message_fmt(ctx, "('RUN ',I3,' NEW   NAT= ',I4,                   ' KPROG ', I3)",
                              {long{irun}, long{nats}, kprog});
        korx::logwr(ctx, QZLOG_SLOT);
    }
    // Closes the log on both paths, whether or not an entry was written.
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
}

// Step 14: the table without the deleted atoms and the structure factors of the rest.
void after_deletions(korx::Context& ctx, Qzmain& q, Rejection& r, const std::vector<bool>& deleted, int& nats,
                     int nset) {
    const int ndel = static_cast<int>(std::count(deleted.begin(), deleted.end(), true));
    korx::write_fmt(ctx, korx::terminal_slot(ctx), "(' Nr of atoms deleted because of R2: ',I4)", {long{ndel}});
    int ns = 0;
    // With natfix > 0 the original atoms lie below istart and cannot have been chosen, so there is
    // nothing to count. Otherwise, with nats = 10 and atoms 4 and 12 deleted, ns is 1 and nats
    // becomes 9.
    if (r.lim.natfix == 0) {
        for (int i = 1; i <= std::min(nats, q.model.nat()); ++i) ns += deleted[i] ? 1 : 0;
    }
    std::vector<korx::Atom> kept;
    std::vector<int> kept_types;
    // Atoms and their types are parallel arrays and must be thinned out together, with the order
    // of the remaining atoms kept.
    for (int i = 1; i <= q.model.nat(); ++i) {
        if (deleted[i]) continue;
        kept.push_back(q.model.atoms[i - 1]);
        kept_types.push_back(q.itype.at(i - 1));
    }
    q.model.atoms = std::move(kept);
    q.itype = std::move(kept_types);
    if (ns > 0) {
        nats -= ns;
        if (r.icycl > 1) korx::shout2(ctx, " One or more original atoms skipped !!");
        log_new_count(ctx, nats);
    }
    fcalii(ctx, q, nset);
    // The header copy gets the reduced count and the new P1SQ and PSQ after fcalii and before
    // fcalc. The header names are 1-based, hence the -1.
    q.run.binfc_h[binfc::NAT - 1] = static_cast<float>(q.model.nat());
    q.run.binfc_h[binfc::P1SQ - 1] = static_cast<float>(q.fc.real(fa::P1SQ));
    q.run.binfc_h[binfc::PSQ - 1] = static_cast<float>(q.fc.real(fa::PSQ));
    fcalc(ctx, q, nset);
}

// Step 16: one line of the table of the sets; false when the last set is done.
struct BestSet {
    double r2 = BEST_R2_START;
    int set = 0;
};

// Reports the set just analysed, then lets atin7 bring in the next one, so the report must precede
// that call while the model and nset still describe the old set.
bool next_set(korx::Context& ctx, Qzmain& q, const Rejection& r, int& nset, BestSet& best) {
    if (nset == 1) {
        korx::shout(ctx, " Structure factor calculation for all atom sets:");
        korx::shout(ctx, " Set No.  Nr.atoms  p**2  expected R2  actual R2");
    }
    korx::set_message_fmt(ctx, "(I7,I8,F9.3,F13.3,F11.3)",
                          {long{nset}, long{q.model.nat()}, q.fc.real(fa::PSQ), r.r2_expected, r.r2x});
    korx::shout(ctx);
    // Strictly smaller, so the first of several sets with equal R2 is kept.
    if (r.r2x < best.r2) best = {r.r2x, nset};
    atin7(ctx, q, nset);
    // atin7 changes nset; a value below 1 means that no further set was found.
    if (nset < 1) {
        korx::shout2(ctx, " AUTOFR finished for all atom sets");
        // The best set is announced only when it is not the first one.
        if (best.set > 1) {
            for (const int slot : {korx::terminal_slot(ctx), lis1(ctx)}) {
                korx::write_fmt(ctx, slot, "(' Note: Lowest value of R2 =',F6.3,' for set nr.',I3)",
                                {best.r2, long{best.set}});
            }
        }
        return false;
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Atom Set Nr.', I3)", {long{nset}});
    if (q.model.keyt == korx::KEYT_ANISO) korx::kerror(ctx, " No anisotr. allowed in AUTOR2 TEST runs", 100, "AUTOFR");
    // The new set needs its own preparation before rank_sets starts the next pass.
    fcalii(ctx, q, nset);
    return true;
}

void list_counts(korx::Context& ctx, int nats, int natl, int nat, int natend) {
    const char* line = "(1X,A,I5)";
    korx::write_fmt(ctx, lis1(ctx), line, {std::string("Number of original input atoms (minus removed ones) ="), long{nats}});
    korx::write_fmt(ctx, lis1(ctx), line, {std::string("Number of atoms fed into the last Fourier synthesis ="), long{natl}});
    korx::write_fmt(ctx, lis1(ctx), line, {std::string("Number of atoms (peaks) taken from last Fourier map ="), long{nat}});
    if (nat != natend) {
        korx::write_fmt(ctx, lis1(ctx), line,
                        {std::string("Number of atoms  expected in the complete structure ="), long{natend}});
    }
}

// Steps 4 to 11 for the set in memory: the pass, its statistics and the contributions;
// returns the number of atoms to delete.
int analyse_set(korx::Context& ctx, Qzmain& q, Rejection& r, int nset) {
    // The order matters: pass supplies the sums, statistics sets the R2 values, and scale_check
    // and deletion_limit rely on them. Statistics and scale are done even when no deletion is
    // planned. A single atom is not analysed, as nothing would remain without it.
    R2Sums r2;
    const RejectionSums s = pass(ctx, q, r, r2);
    statistics(ctx, q, r, s, r2, nset);
    scale_check(ctx, q, r, s);
    if (r.lim.ndelm == 0 || q.model.nat() == 1) return 0;
    const auto [avcr, sdcr] = contributions(ctx, q, r, s);
    return deletion_limit(ctx, q, r, avcr, sdcr, nset);
}

// The multi-set mode: every set of ATOMS analysed in turn, nothing deleted.
void rank_sets(korx::Context& ctx, Qzmain& q, Rejection& r, int nats, int natl, int nrecy, int iset) {
    BestSet best;
    int nset = iset;
    do {
        // The limits depend on the number of atoms and are renewed for each set. A deletion number
        // of 1 merely gets analyse_set past its test for 0, so that the contributions are listed;
        // its result is not used.
        r.lim = initial_limits(q.model.nat(), nats, natl, nrecy, r.counts.natend);
        r.lim.ndelm = 1;
        analyse_set(ctx, q, r, nset);
    } while (next_set(ctx, q, r, nset, best));
}

}  // namespace

// Takes one atom's f**2, weighted by occupancy and multiplicity, off the model's sums and renews
// PSQ from them. An atom without a scattering type is ignored.
void remove_scattering(Qzmain& q, const korx::Atom& atom, int type, double multiplier) {
    if (type < 1) return;
    // A limit of 0.6 gives 0.6 * 400 + 2 = 242 points, never more than the table holds. The small
    // addend keeps a product just below a whole number from being cut to the number beneath it.
    const int points = std::min(static_cast<int>(GRID_PER_STL * q.fc.real(fa::STLMAX) + 0.0001) + 2, korx::STL_POINTS);
    const double weight = atom.word(korx::atw::OCC) * multiplier;
    for (int j = 1; j <= points; ++j) {
        const double f = q.tables.f(j, type);
        q.tables.sumef2[j - 1] -= f * f * weight;
    }
    const double nf2 = q.tables.sumnf2.at(1);
    q.fc.real(fa::PSQ) = nf2 > 0.0 ? q.tables.sumef2.at(1) / nf2 : 0.0;
}

// Root mean square deviation over na terms, not na - 1. The span is 1-based like cr, and group = 0
// leaves nothing out.
double contribution_sd(std::span<const double> cr, double avcr, int first, int last, int group, int na) {
    double var = 0.0;
    for (int i = first; i <= last; ++i) {
        if (i == group) continue;
        var += (avcr - cr[static_cast<std::size_t>(i)]) * (avcr - cr[static_cast<std::size_t>(i)]);
    }
    return std::sqrt(var / std::max(na, 1));
}

// ---------------------------------------------------------------------------
// fcalc7
// ---------------------------------------------------------------------------

double fcalc7(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
              korx::HklSymmetry& sym, int keyt, std::span<const korx::Atom> atoms, std::span<const int> itype,
              std::vector<AtomTerm>& terms) {
    // Adds up the atoms over the symmetry operations, stores Fc in fc and returns the expected
    // intensity used to normalise E**2. Each atom's share is kept in terms, from which
    // add_contributions builds the partial models.
    const auto f = sfsum::type_factors(crys, fc, tables);
    const int ip = fc(fa::ISGRID);
    const double tau = tables.expb1.at(ip - 1);
    const korx::HklEquivalents he = sfsum::equivalents(crys, fc, sym);
    const auto shift = sfsum::translation_shifts(crys, fc, he[0]);
    const bool centric = crys.a.icent() == 2;
    const double s2 = fc.real(fa::STL2);
    terms.assign(atoms.size(), AtomTerm{});
    double a_sum = 0.0, b_sum = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const int t = itype[i];
        // An atom without a type keeps its zero term, so terms stays parallel to atoms.
        if (t < 1) continue;
        const korx::Atom& atom = atoms[i];
        double c = 0.0, s = 0.0;
        for (int k = 0; k < crys.a.nsymm(); ++k) {
            const sfsum::CosSin cs = sfsum::table_cos_sin(tables, sfsum::phase_cycles(he[k], atom.position()) + shift[k]);
            c += cs.c;
            // With a centre of symmetry the sine parts cancel, and B is left at zero.
            if (!centric) s += cs.s;
        }
        const double occ = atom.word(korx::atw::OCC);
        // Without individual B values the tabulated overall factor is used for the reflection;
        // otherwise the temperature factor exp(-B s**2) of the atom itself.
        const double factor = keyt == korx::KEYT_NO_B ? occ * tau : occ * std::exp(-s2 * atom.word(korx::atw::B));
        terms[i] = {c * f[t - 1] * factor, centric ? 0.0 : s * f[t - 1] * factor};
        a_sum += terms[i].a;
        b_sum += terms[i].b;
    }
    sfsum::store_fc(fc, a_sum, b_sum, std::hypot(a_sum, b_sum) * fc.real(fa::RCENLA));
    const double e1 = tables.expb1.at(ip - 1), e2b = tables.expb2.at(ip - 1);
    const double sumef2 = tables.sumef2.at(ip - 1);
    // Expected intensity of the missing atoms and of the model, each with its own damping. With
    // sumnf2 = 1000, sumef2 = 900, e1 = 0.8 and e2b = 0.7 it is 0.49 * 100 + 0.64 * 900 = 625.
    return e2b * e2b * (tables.sumnf2.at(ip - 1) - sumef2) + e1 * e1 * sumef2;
}

// ---------------------------------------------------------------------------
// Counts, limits and criteria
// ---------------------------------------------------------------------------

ExpectedCounts expected_counts(const korx::Crystal& crys, const korx::Fcalca& fc) {
    int cell = 0, model = 0;
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        if (fc.iztyp(t) == 1) continue;
        // The running sum is cut to a whole number after each type, not once at the end: contents
        // of 3.7 and 2.6 give 3 and then 5, not 6.
        cell = static_cast<int>(cell + crys.a.formul(t));
        model = static_cast<int>(model + fc.poptyp(t));
    }
    const int imult = std::max(crys.a.imult(), 1);
    ExpectedCounts c{cell / imult, model / imult, 0};
    // Atoms still to be found; negative when the model already has more than expected.
    c.natres = c.natend - c.natnow;
    return c;
}

// Plans a pass from nrecy: how many atoms may go, how many leading ones are fixed, and which
// indexes are analysed. It also raises the caller's natl to at least nats.
RejectionLimits initial_limits(int nat, int nats, int& natl, int nrecy, int natend) {
    const int icycl = nrecy / 10 + 1;
    const int stage = nrecy % 10;
    RejectionLimits lim;
    // For the first cycle: 30 atoms with 24 expected give min(30 - 4, 15) = 15. A small model can
    // give a negative number, which still lets the analysis run, since only 0 skips it.
    lim.ndelm = std::min(nat - natend / 6, nat / 2);
    natl = std::max(natl, nats);
    lim.natfix = icycl <= 3 && nats <= 3 ? nats : 0;
    if (icycl > 1) {
        // Later cycles count against the atoms added since the last Fourier input. With nat = 40
        // and natl = 30, cycle 2 allows 10 / 2 + 1 = 6 and the following ones 20 / 3 + 1 = 7. The
        // lines below override this for some cycles, so their order counts.
        const int a = icycl == 2 ? (nat - natl) / 2 : 2 * (nat - natl) / 3;
        lim.ndelm = std::max(a + 1, 0);
        if (lim.ndelm <= 2 && icycl <= 4) lim.ndelm = nat - natl;
        if (icycl == 5) lim.ndelm = nat / 4;
        if (icycl == 7) lim.ndelm = std::max(lim.ndelm, nat / 5);
        if (stage >= REPLAN_STAGE) lim.ndelm = 0;
    }
    // istart is the first atom that may be deleted, istore the first one analysed singly and
    // istorm the index before it. Because istore is at least 2, istorm is at least 1.
    lim.istart = std::max(lim.natfix + 1, nat - ANALYSED_ATOMS);
    lim.istore = std::max(lim.istart, 2);
    lim.istorm = lim.istore - 1;
    return lim;
}

// Limits for heavy atoms (crtest) and light ones (crtes1). With avcr = -0.8, sdcr = 0.6, psq =
// 0.5, cycle 1, R2 = 0.5 and 0.3 expected, crtest is min(0.4, 0.25) = 0.25, while crtes1 drops to
// -0.8 + 0.1 * 0.6 / 0.2 = -0.5.
Criteria acceptance_criteria(double avcr, double sdcr, double psq, int icycl, double r2x, double r2_expected) {
    const double a = avcr + 2.0 * sdcr;
    Criteria c;
    if (psq >= 0.95 || icycl > 2) {
        c.crtest = std::min(a, 0.5);
    } else {
        c.crtest = avcr > 0.0 ? std::min(a, 0.75) : std::min(a, 0.25);
    }
    const double dr = r2x - r2_expected;
    // The further R2 lies above its expected value, the closer this limit moves to the mean, so
    // more light atoms fail. The test on dr also keeps the divisor away from zero.
    const double b1 = r2x > 0.2 && dr > 0.09999 ? avcr + 0.1 * sdcr / dr : avcr + sdcr;
    // Taken before crtest is raised below; the lower bounds that follow protect heavy atoms only.
    c.crtes1 = dr > 0.1 ? std::min(c.crtest, b1) : c.crtest;
    c.crtest = std::max(c.crtest, avcr + 0.001);
    c.crtest = std::max(c.crtest, -0.5);
    if (psq > 0.9) c.crtest = std::max(c.crtest, 0.5 * psq);
    return c;
}

int final_deletion_limit(int ndelm, int nat, int icycl, double r2x, double r2_expected, double psq, int candidates) {
    // Excess of R2 turned into a number of atoms. With 40 atoms, R2 = 0.5, 0.25 expected and psq =
    // 0.9, x is 10: the first rule asks for 5 atoms, the second for 11, and the cap is 26.
    const double x = (r2x - r2_expected) * nat;
    if (psq > 0.0 && nat > 9 && icycl <= 7) ndelm = std::max(ndelm, static_cast<int>(x / (2.0 * psq)));
    if (psq > 0.8 && nat > 19 && icycl <= 7) ndelm = std::max(ndelm, static_cast<int>(x / psq));
    ndelm = std::min(ndelm, 2 * nat / 3);
    // From cycle 4 on a small deletion is not worth another round: in cycle 6 less than 3 per cent
    // is dropped, so 1 atom of 40 becomes 0.
    if (nat > 0 && static_cast<double>(ndelm) / nat < 0.01 * (icycl - 3)) ndelm = 0;
    return std::min(ndelm, candidates);
}

int choose_deletion(std::span<const double> cr, const std::vector<bool>& deleted, std::span<const int> z,
                    double zmean, int istart, double& value) {
    double best = NO_BEST;
    int chosen = 0;
    const int n = static_cast<int>(cr.size()) - 1;
    for (int i = std::max(istart, 1); i <= n; ++i) {
        // The plain value can only shrink below, so an atom not above the best one now needs no
        // weighting.
        if (deleted[i] || !(cr[i] > best)) continue;
        double v = cr[i];
        // A bad contribution of a heavy atom is toned down. With Z = 16 and a mean of 6 the factor
        // is 1.63, and 0.80 counts as 0.49. Negative values are left alone, as dividing would make
        // them look worse.
        const double heavy = zmean > 0.0 ? std::sqrt(z[i] / zmean) : 1.0;
        if (v > 0.0 && heavy > HEAVY_RATIO) v /= heavy;
        if (v >= best) {
            best = v;
            chosen = i;
        }
    }
    value = best;
    return chosen;
}

// Writes the control files for the programs that follow. The slots are closed first in case they
// are still open, and the Keep close after the last line completes each rewrite.
void replan_after_rejection(korx::Context& ctx, int nrecy) {
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, CONDA_SLOT, "CONDA", korx::Form::Formatted, korx::Access::Output);
    korx::write_fmt(ctx, CONDA_SLOT, "('CONDA  ', A6, ' generated by AUTOFR' )",
                    {std::string(ctx.systb.get(korx::CCODE))});
    if (!ctx.systb.is_blank(korx::TITLE)) {
        korx::write_fmt(ctx, CONDA_SLOT, "('TITLE ', A64 )", {std::string(ctx.systb.get(korx::TITLE))});
    }
    korx::write_fmt(ctx, CONDA_SLOT, "('PROGRAM  VERO  NRECY ', I3)", {long{nrecy}});
    korx::write_line(ctx, CONDA_SLOT, "PROGRAM  KLOB AT2X");
    korx::write_line(ctx, CONDA_SLOT, "FINISH");
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);

    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);
    korx::filinq(ctx, QZSYST_SLOT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    // Names the same programs in the same order as the PROGRAM lines of CONDA; the two lists have
    // to be changed together.
    for (const char* line : {"VERO", "KLOB", "STOP"}) korx::write_line(ctx, QZSYST_SLOT, line);
    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);
}

// ---------------------------------------------------------------------------
// autofr
// ---------------------------------------------------------------------------

void autofr(korx::Context& ctx, Qzmain& q, int nats, int& natl, int& nrecy, int iset) {
    Rejection r;
    // nrecy carries two numbers: 23 means cycle 3 and stage 3.
    r.icycl = nrecy / 10 + 1;
    r.stage = nrecy % 10;
    r.multi = q.dd(difdif::OPTION) >= FIRST_MULTI_SET_OPTION;
    ctx.systa(MULTI_SET) = r.multi ? 1 : 0;
    r.counts = expected_counts(q.crys, q.fc);
    // Printed before initial_limits, which may raise natl.
    if (!r.multi) list_counts(ctx, nats, natl, q.model.nat(), r.counts.natend);
    r.lim = initial_limits(q.model.nat(), nats, natl, nrecy, r.counts.natend);
    if (r.multi) {
        rank_sets(ctx, q, r, nats, natl, nrecy, iset);
        return;
    }
    const bool analysed = r.lim.ndelm != 0 && q.model.nat() != 1;
    int ndelm = analyse_set(ctx, q, r, iset);
    // The analysis and its listing are still done; only the deletion is suppressed.
    if (analysed && ctx.systa(korx::NORECY) != 0) {
        korx::write_line(ctx, lis2(ctx), " No rejections if NORECY is given in automatic mode");
        ndelm = 0;
    }
    const std::vector<bool> deleted =
        ndelm > 0 ? delete_atoms(ctx, q, r, ndelm) : std::vector<bool>(static_cast<std::size_t>(q.model.nat()) + 1);
    // The flags decide, not ndelm: delete_atoms may stop at the budget or find no atom and so
    // delete nothing.
    if (std::find(deleted.begin(), deleted.end(), true) == deleted.end()) {
        korx::shout2(ctx, " AUTOFR finished: All input atoms accepted!");
        return;
    }
    after_deletions(ctx, q, r, deleted, nats, iset);
    if (nrecy % 10 >= REPLAN_STAGE) {
        // Stepped back before the new CONDA is written, so its NRECY line carries the lowered
        // number, for example 7 after 8.
        if (r.icycl <= 9) --nrecy;
        q.dd(difdif::OPTION) = 3;
        replan_after_rejection(ctx, nrecy);
    }
}

}  // namespace qzmain
