// r2vort and shiftr: the agreement R2 of the observed and calculated normalised
// intensities with all symmetry copies of the shifted model, its figure Q2 against the
// best, and the accepted positioned models written as atom sets into ATOMS.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

// A marked R2 stays in the table as R2 + 999, so 0.85 becomes 999.85. rank_r2 adds the mark,
// shiftr recognises it by a value of 999 or more and takes it off again before printing. Code that
// reads the table after rank_r2 has to do the same, and an unmarked R2 must stay below 999.
constexpr double MARK = 999.0;       // added to an R2 marked too big
constexpr double EC2_CAP = 9.0;
constexpr double Q2_FLOOR = -9.99;
constexpr int KEPT_BEST = 9;         // R2 above the ninth smallest is marked
constexpr int BIG_ACCEPTED = 8;      // marked shifts 1..8 are still accepted
constexpr double LOCK_LIMIT = 0.431;
constexpr double LOCK_REPORT = 0.2;
constexpr double R2_FIELD_MAX = 9.999;   // F5.3
constexpr long FOM_FIELD_MAX = 99999;    // I5
constexpr long FOM_FIELD_MIN = -9999;

// Sums over the reflections that pass the tests in accumulate. eo4 becomes the denominator of R2,
// while eo2, ec2_first and n serve only the averages in the listing.
struct Sums {
    double eo2 = 0.0, eo4 = 0.0, ec2_first = 0.0;
    long n = 0;
};

// Adds one reflection to the R2 numerator of every shift. The contributions of the symmetry copies
// are prepared once, and for each shift only their phases are turned before they are summed, so no
// structure factors are calculated anew from the atoms.
void accumulate(Vortel& v, const std::array<float, korx::BIN_RECORD_WORDS>& o,
                const std::array<float, korx::BIN_RECORD_WORDS>& c, int m, R2Table& v2, Sums& sums) {
    const korx::Crysa& a = v.crys.a;
    const int nsymm = a.nsymm();
    const korx::Hkl h = korx::hklc1u(korx::Hcode(o[0]));
    const korx::Stl s = korx::hklstl(v.crys, h);
    // The negated test also drops a NaN in c[1]. c[1] goes under the square root of the next line
    // as a divisor, so it has to be positive.
    if (s.stl > v.p.stlmax || !(c[1] > 0.0f)) return;
    const double f = std::exp(v.p.bh * s.stl2) / std::sqrt(c[1] * a.nlatt());
    const double eo = std::min(v.p.scale_eo * o[1] * f, EO_CAP);
    // Weak reflections leave before the sums are touched, so numerator, denominator and count
    // cover the same set of reflections.
    if (eo < v.p.emin) return;
    sums.eo2 += eo * eo;
    sums.eo4 += eo * eo * eo * eo;
    ++sums.n;
    const korx::IVec3 ih{static_cast<int>(std::lround(h[0])), static_cast<int>(std::lround(h[1])),
                         static_cast<int>(std::lround(h[2]))};
    std::array<double, korx::MAXSYM> fj{}, pj{};
    std::array<korx::IVec3, korx::MAXSYM> hr{};
    for (int j = 0; j < nsymm; ++j) {
        hr[j] = korx::vxmati(ih, v.ops.rot[j]);
        const double fcalc = c[3 + 2 * j];
        // A negative amplitude is a reference, not a value: -k means that this copy has the
        // amplitude of copy k, counted from 1. At j = 3 a value of -2 takes fj[1]. Only copies
        // already filled in may be referred to (k <= j); another k gives 0. The phase is still
        // read from the copy's own place.
        if (fcalc < -0.01) {
            const int k = static_cast<int>(std::lround(-fcalc));
            fj[j] = (k >= 1 && k <= j) ? fj[k - 1] : 0.0;
        } else {
            fj[j] = fcalc;
        }
        const korx::Vec3& t = v.ops.tr[j];
        // Phases are in degrees. The translation part of operation j does not depend on the shift,
        // so it is added here, outside the loop over the shifts.
        pj[j] = std::fmod(c[4 + 2 * j] + 360.0 * (h[0] * t[0] + h[1] * t[1] + h[2] * t[2]), 360.0);
    }
    const bool centric = a.icent() == 2;
    const double rad = std::numbers::pi / 180.0;
    for (int i = 0; i < m; ++i) {
        const korx::Vec3& sh = v.piek.shift[i];
        double sa = 0.0, sb = 0.0;
        for (int j = 0; j < nsymm; ++j) {
            // Moving the model by sh moves copy j by its rotated shift, which changes its phase by
            // 360 (h R) . sh. The rotation was already applied to the indices in hr, so the
            // unrotated shift can be used here.
            double p = std::fmod(360.0 * (hr[j][0] * sh[0] + hr[j][1] * sh[1] + hr[j][2] * sh[2]) + pj[j], 360.0);
            if (p < 0.0) p += 360.0;
            sa += fj[j] * std::cos(p * rad);
            if (!centric) sb += fj[j] * std::sin(p * rad);
        }
        // With a centre of symmetry the inverted copies add the complex conjugates: the sine parts
        // cancel and the cosine part counts twice. That is why sb is left at zero above.
        if (centric) sa *= 2.0;
        const double ec2 = std::min((sa * sa + sb * sb) * f * f, EC2_CAP);
        // The squares of E are compared, not E itself. An observed 4 against a calculated 3 adds 1
        // here and 16 to eo4.
        v2[i] += (eo * eo - ec2) * (eo * eo - ec2);
        if (i == 0) sums.ec2_first += ec2;
    }
}

// Prints the R2 values by shift number and then sorted. It has to run before rank_r2, as marked
// values would appear with 999 added. The sorting is done on a copy, because the position in v2 is
// what ties an R2 to its shift.
void list_r2(korx::Context& ctx, const R2Table& v2, int m) {
    std::vector<korx::fmt::Value> items;
    for (int i = 0; i < m; ++i) {
        items.emplace_back(long{i + 1});
        items.emplace_back(v2[i]);
    }
    for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_fmt(ctx, slot, "(/,' R2 for all shift vectors ',/,'  nr  R2    nr  R2    ......',/,5(I4,F6.3))", items);
    }
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "( ' R2 used for output selection.' )");
    std::vector<double> sorted(v2.begin(), v2.begin() + m);
    std::sort(sorted.begin(), sorted.end());
    std::vector<korx::fmt::Value> s(sorted.begin(), sorted.end());
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/,' R2 sorted decreasing ... ',/,'      R2        R2        R2        R2        R2',/,5(4X,F6.3))", s);
}

// Brings R2 and the figure of merit into the widths of the header fields and returns "!" if either
// had to be cut, otherwise an empty string. R2 = 12.3 gives 9.999, a figure of 123456 gives 99999.
std::string clamp_field(double r2, double fom, double& r2_out, long& fom_out) {
    bool clamped = false;
    r2_out = r2;
    // Written as a negation so that a NaN is also replaced by the largest printable value.
    if (!(r2 <= R2_FIELD_MAX)) {
        r2_out = R2_FIELD_MAX;
        clamped = true;
    }
    fom_out = std::lround(fom);
    if (fom_out > FOM_FIELD_MAX || fom_out < FOM_FIELD_MIN) {
        fom_out = std::clamp(fom_out, FOM_FIELD_MIN, FOM_FIELD_MAX);
        clamped = true;
    }
    return clamped ? "!" : "";
}

// Writes one atom set: header, optional REMARK, the atoms and END. The coordinates come from
// v.full as it stands, so place_model must have been run for this shift, and the text for the
// REMARK must already be in MESSAGE.
void atomwt(korx::Context& ctx, const Vortel& v, int set, double r2, double fom, int nbad) {
    const int lis2 = korx::lis2_slot(ctx);
    if (set == 1) korx::write_line(ctx, lis2, " Output ATOMS    header lines");
    const std::string header = positioned_header(ctx, set, r2, fom, nbad);
    korx::write_line(ctx, UNIT_ATOMS, header);
    korx::write_line(ctx, lis2, "");
    korx::write_line(ctx, lis2, " " + header);
    if (!ctx.systb.is_blank(korx::MESSAGE)) {
        const std::string message = korx::padded(ctx.systb.get(korx::MESSAGE), 65);
        korx::write_line(ctx, UNIT_ATOMS, "REMARK " + message);
        korx::write_line(ctx, lis2, " REMARK " + message);
        // The message is used up here; left in place it could turn up again as the REMARK of a
        // later set.
        ctx.systb.blank(korx::MESSAGE);
    }
    for (const korx::Atom& a : v.full.atoms) {
        const korx::Vec3 x = a.position();
        korx::write_fmt(ctx, UNIT_ATOMS, "('ATOM  ',A6,2X,3F9.5)", {a.name, x[0], x[1], x[2]});
    }
    korx::write_line(ctx, UNIT_ATOMS, "END");
}

// The shifted model with atoms on special positions locked in.
void place_model(korx::Context& ctx, Vortel& v, const std::vector<korx::Vec3>& unshifted, int i) {
    const korx::Vec3& s = v.piek.shift[i];
    const bool print = ctx.systa(korx::PRINT) != 0;
    // Each position is built from the saved unshifted one and not from the atom, which still
    // carries the previous shift. Otherwise the shifts would add up.
    for (std::size_t n = 0; n < unshifted.size(); ++n) {
        korx::Atom& a = v.full.atoms[n];
        korx::Vec3 x{unshifted[n][0] + s[0], unshifted[n][1] + s[1], unshifted[n][2] + s[2]};
        const korx::SpecialPosition sp = korx::lockin(ctx, v.crys, x, LOCK_LIMIT);
        // An atom for which lockin reports more than one coinciding position is moved to the
        // returned point xc. Lis1 hears of this for the first shift only, while lis2 gets the
        // distance for every shift when it exceeds LOCK_REPORT.
        if (sp.npos > 1) {
            x = sp.xc;
            if (i == 0) {
                korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Shift nr 1, Atom',I4,' = ',A6,' lies on a special position')",
                                {long(n + 1), a.name});
                if (sp.dist > LOCK_REPORT) {
                    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Atom locked-in: dist =', F5.2, ' ang.')", {sp.dist});
                }
            }
            if (sp.dist > LOCK_REPORT) {
                korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Atom locked-in: dist =', F5.2, ' ang.')", {sp.dist});
            }
        }
        a.set_position(x);
        if (print) korx::write_fmt(ctx, korx::lis2_slot(ctx), "(4X, A6, 3F10.5)", {a.name, x[0], x[1], x[2]});
    }
}

void closing_notes(korx::Context& ctx, const Vortel& v, int accepted) {
    const int term = korx::terminal_slot(ctx), lis1 = korx::lis1_slot(ctx);
    const ShiftList& s = v.piek;
    korx::write_fmt(ctx, term, "(' Number of shift vectors found by VORTEL :',I3)", {long{s.npk}});
    if (accepted < s.npk) korx::write_fmt(ctx, term, "(' Number of vectors accepted after R2 test:',I3)", {long{accepted}});
    if (s.npk > 0 && s.nbad[0] > 0) {
        for (int slot : {term, lis1}) {
            korx::write_fmt(ctx, slot,
                            "(/,' NOTE: the first shift vector brings the fragment in',/,'       collision with a "
                            "symmetry related molecule!',/)");
            // Integer division: with 10 atoms the limit is 3, so the second note appears from 4
            // bad contacts on.
            if (s.nbad[0] > v.full.nat() / 3) {
                korx::write_fmt(ctx, slot,
                                "(' The fragment is probably put on a symmetry element:',/,'       check if its "
                                "internal symmetry is correct.',/)");
            }
        }
    }
    if (accepted >= 2) {
        korx::write_fmt(ctx, lis1,
                        "(/,' All shift vectors have been applied and tested. ',/,' All accepted parameter sets are "
                        "written to the ATOMS file,',/,' and transferred to SELKAN',/,' but SELKAN is going to reorder "
                        "the atom sets.',/)");
    }
}

}  // namespace

// Composes the ATOMS header line. R2 and the figure of merit are cut to their fields here, so
// callers pass the plain values; the "!" is not used in this line.
std::string positioned_header(const korx::Context& ctx, int set, double r2, double fom, int nbad) {
    double r2_field = 0.0;
    long fom_field = 0;
    clamp_field(r2, fom, r2_field, fom_field);
    const long date = std::max(0, korx::date_number(ctx));
    std::string line = korx::fmt::line("('ATOMS ',A6,' < VORTEL :',I7,' RUN',I4,' TR=',I3,' R2= ',F5.3,' FOM=',I5)",
                                       {std::string(ctx.systb.get(korx::CCODE)), date, long{ctx.systa(korx::IRUN)},
                                        long{set}, r2_field, fom_field});
    if (nbad > 0) {
        // The count is limited to 79 to stay within two characters. Without bad contacts six
        // blanks take the place of " X= nn", which keeps the line equally long.
        std::string count = std::to_string(std::min(nbad, 79));
        line += " X= " + korx::padded(count, 2);
    } else {
        line += "      ";
    }
    return line;
}

// Turns R2 into Q2, stored MAXSHIFT places further on, and then marks the larger R2 values. Q2 is
// 1 for the best shift, falls linearly to 0 at the limit x and is negative beyond it; shiftr
// rejects shifts with Q2 of 0 or less.
void rank_r2(R2Table& v2, int m) {
    if (m < 1) return;
    const double r2min = *std::min_element(v2.begin(), v2.begin() + m);
    // The limit lies halfway between the best R2 and 1. For a best R2 of 0.4 it is 0.7, so 0.55
    // gets Q2 = 0.5. If the best is above 0.82, halfway would come too close to it or below it,
    // and 1.1 times the best is taken: 0.9 gives 0.99.
    double x = (r2min + 1.0) / 2.0;
    if (x > 0.91) x = 1.1 * r2min;
    for (int i = 0; i < m; ++i) {
        double q2 = x - r2min != 0.0 ? (x - v2[i]) / (x - r2min) : 1.0;
        q2 = std::max(q2, Q2_FLOOR);
        // An R2 of more than twice the best fails even if it lies under the limit. With a best of
        // 0.2 the limit is 0.6, and 0.5 would get Q2 = 0.25, but as it exceeds 0.4 it is set to
        // -9.99.
        if (q2 > 0.0 && v2[i] > 2.0 * r2min) q2 = Q2_FLOOR;
        v2[MAXSHIFT + i] = q2;
    }
    // Marking comes after the Q2 loop, which needs the plain R2 values. The comparison with the
    // ninth smallest is strict, so shifts that tie with it stay unmarked.
    if (m > KEPT_BEST) {
        std::vector<double> sorted(v2.begin(), v2.begin() + m);
        std::sort(sorted.begin(), sorted.end());
        const double ninth = sorted[KEPT_BEST - 1];
        for (int i = 0; i < m; ++i) {
            if (v2[i] > ninth) v2[i] += MARK;
        }
    }
}

void binfo_ended_early(korx::Context& ctx, long item, std::string_view module) {
    korx::kerror(ctx, "BINFO ended before BINFC2: BINFC2 item " + std::to_string(item) + " has no BINFO item", -2,
                 module);
}

// Reads BINFO and BINFC2 side by side, collects the sums, divides them into R2 and hands the table
// to list_r2 and rank_r2. On return v2 holds R2, partly marked, followed by Q2. BINFC2 is deleted
// at the end, so it must be made again before another call.
void r2vort(korx::Context& ctx, Vortel& v, R2Table& v2) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(/,' Calculate  R2  values for all  shift vectors',/,' (ignore possible overlap between molecules)')");
    korx::BinaryFile binfo, binfc2;
    std::array<float, korx::BIN_RECORD_WORDS> o{}, c{};
    korx::biniff(ctx, 1, UNIT_BINFO, "BINFO", o, binfo);
    korx::biniff(ctx, 1, UNIT_BINFC2, "BINFC2", c, binfc2);
    binfo.nit = BINFO_NIT;
    v2.fill(0.0);
    const int m = std::min(v.piek.npk, MAXSHIFT);
    Sums sums;
    for (long item = 1;; ++item) {
        korx::biniff(ctx, 0, UNIT_BINFC2, "BINFC2", c, binfc2);
        if (binfc2.ipos < 0) break;
        // The BINFO record is read before the test that skips an item. Skipping earlier would
        // leave the two files one record out of step.
        korx::biniff(ctx, 0, UNIT_BINFO, "BINFO", o, binfo);
        if (binfo.ipos < 0) binfo_ended_early(ctx, item, "R2VORT");
        if (c[0] < 0.0f) continue;
        accumulate(v, o, c, m, v2, sums);
    }
    korx::filclo(ctx, UNIT_BINFC2, korx::CloseKey::Delete);
    korx::filclo(ctx, UNIT_BINFO, korx::CloseKey::Keep);
    // At least 1, so that a run without usable reflections prints averages of zero instead of
    // dividing by zero.
    const double n = std::max<double>(1.0, static_cast<double>(sums.n));
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/,' Average of    observed',/,' EOBS**2     ',F10.4,/,' EFS**2      ',F10.4,' for first shift only')",
                    {sums.eo2 / n, sums.ec2_first / n});
    // R2 = sum (Eo2 - Ec2)^2 / sum Eo2^2: 0 for perfect agreement, 1 for a model that contributes
    // nothing. If no reflection was used all R2 are 0, which rank_r2 turns into Q2 = 1 for every
    // shift.
    for (int i = 0; i < m; ++i) v2[i] = sums.eo4 > 0.0 ? v2[i] / sums.eo4 : 0.0;
    list_r2(ctx, v2, m);
    rank_r2(v2, m);
}

// Places the model at each shift in turn, accepts or rejects it by the table from r2vort, and
// writes the accepted ones to ATOMS. Returns the number accepted; the atoms in v.full are back at
// their original positions afterwards.
int shiftr(korx::Context& ctx, Vortel& v, R2Table& v2) {
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_line(ctx, korx::lis2_slot(ctx), " The new coordinates are: ");
        korx::write_line(ctx, korx::lis2_slot(ctx), " Atom name      x         y         z");
    }
    std::vector<korx::Vec3> unshifted;
    for (const korx::Atom& a : v.full.atoms) unshifted.push_back(a.position());
    const int lis1 = korx::lis1_slot(ctx);
    int rejected = 0;
    bool opened = false;
    for (int i = 0; i < v.piek.npk; ++i) {
        // Accepted sets are numbered without gaps: if shift 2 is rejected, shift 3 becomes TR=2.
        const int set = i + 1 - rejected;
        place_model(ctx, v, unshifted, i);
        const bool marked = v2[i] >= MARK;
        const double r2 = marked ? v2[i] - MARK : v2[i];
        const double q2 = v2[MAXSHIFT + i];
        // A mark alone does not reject one of the first eight shifts; it is then accepted with the
        // remark BIG. Q2 has to be positive in either case.
        if (q2 <= 0.0 || (marked && i + 1 > BIG_ACCEPTED)) {
            korx::write_fmt(ctx, lis1, "(' VORTEL shift #',I2,'  R2 =',F6.3,'   Q2=',F5.2,'   rejected         R2 is too BIG')",
                            {long{i + 1}, r2, q2});
            ++rejected;
            continue;
        }
        const std::string big = marked ? ",'  R2=BIG !')" : ")";
        korx::write_fmt(ctx, lis1, "(' VORTEL shift #',I2,'  R2 =',F6.3,'   Q2=',F5.2,'   accepted:  TR=',I2" + big,
                        {long{i + 1}, r2, q2, long{set}});
        // ATOMS is opened for output at the first accepted shift, so a run that accepts nothing
        // does not open it.
        if (!opened) {
            korx::filinq(ctx, UNIT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
            opened = true;
        }
        const korx::Vec3& t = v.piek.shift[i];
        double r2_field = 0.0;
        long fom_field = 0;
        const std::string mark = clamp_field(r2, v.piek.pk[i], r2_field, fom_field);
        korx::set_message_fmt(ctx, "('TR=',I3,' Shift:',3F8.4,' R2=',F6.3,' FOM=',F6.0,' X= ',I2)",
                              {long{set}, t[0], t[1], t[2], std::min(r2, 99.999),
                               std::clamp(v.piek.pk[i], -99999.0, 999999.0), long{v.piek.nbad[i]}});
        // Padding to 64 puts the "!" in column 65, the last one that atomwt copies into the
        // REMARK.
        if (!mark.empty()) ctx.systb.set(korx::MESSAGE, korx::padded(ctx.systb.get(korx::MESSAGE), 64) + mark);
        atomwt(ctx, v, set, r2, v.piek.pk[i], v.piek.nbad[i]);
    }
    for (std::size_t n = 0; n < unshifted.size(); ++n) v.full.atoms[n].set_position(unshifted[n]);
    if (opened) korx::filclo(ctx, UNIT_ATOMS, korx::CloseKey::Keep);
    const int accepted = v.piek.npk - rejected;
    closing_notes(ctx, v, accepted);
    return accepted;
}

}  // namespace vortel
