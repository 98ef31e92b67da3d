// Output of the oriented models to ATOMS.
#include "zaruvo/output.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"
#include "zaruvo/rotation.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo {

namespace {

using korx::fmt::Value;

// Turns the final orientation list into atom sets. eulout lists the orientations, lets
// candidate_count cut the list, reloads the plain model and rotates it into one candidate after
// another; same_atoms drops a candidate that repeats an accepted set, and the others are listed
// and written. The atom table of z.atod is the shared state: its first NAT atoms hold the current
// candidate, and for models of up to 98 atoms the blocks behind them keep the accepted sets. ATOMS
// is written in sequence (header, remark, atoms and END for a set, FINISH last), so the order of
// the writes matters.
constexpr int FIRST_GROUP = 2;
constexpr int FIRST_GROUP_XBIG = 24;
// A candidate is compared only with accepted sets whose ISIG is at most this factor times its own:
// with ISIG 100 the limit is 118, or 105 in the XBIG case, so a set of 120 is passed over.
constexpr double SIG_TOLERANCE = 1.18;
constexpr double SIG_TOLERANCE_XBIG = 1.05;

long lng(long long i) { return static_cast<long>(i); }

void write_both(korx::Context& ctx, std::string_view format, const std::vector<Value>& items = {}) {
    korx::write_fmt(ctx, SLOT_LIS1, format, items);
    korx::write_fmt(ctx, SLOT_LIS2, format, items);
}

void write_header(korx::Context& ctx, int set, int isig) {
    korx::write_fmt(ctx, SLOT_ATOMS, "('ATOMS ',A6,' from pgm ',A8,' date',I7,' RUN',I4,' OR=',I3,' ISIG=',I5)",
                    {std::string(ctx.systb.get(korx::CCODE)), std::string(ctx.systb.get(korx::PRGNAM)),
                     lng(std::max(korx::date_number(ctx), 0)), lng(ctx.systa(korx::IRUN)), lng(set), lng(isig)});
}

void write_remark(korx::Context& ctx, int entry, const Orientation& o) {
    korx::write_fmt(ctx, SLOT_ATOMS, "('REMARK xxx atom set',I3,': ABC =',3F7.2,' ISIG =',I5)",
                    {lng(entry), o.a, o.b, o.c, lng(o.isig)});
}

void write_atoms(korx::Context& ctx, const Atodat& m) {
    for (int i = 1; i <= m.nat; ++i) {
        const korx::Atom& a = m.atom(i);
        korx::write_fmt(ctx, SLOT_ATOMS, "('ATOM',3X,A6,2X,3F9.5)",
                        {a.name, a.w[atodat_word::FRACTION - 1], a.w[atodat_word::FRACTION], a.w[atodat_word::FRACTION + 1]});
    }
    korx::write_line(ctx, SLOT_ATOMS, "END");
}

korx::Vec3 fraction_of(const korx::Atom& a) {
    return {a.w[atodat_word::FRACTION - 1], a.w[atodat_word::FRACTION], a.w[atodat_word::FRACTION + 1]};
}

// Whether the candidate (fractional coordinates in words 8-10 of the model atoms) gives
// the same atoms as accepted set k (atoms k NAT + 1 .. (k+1) NAT) after the rotation
// part of some operator. Returns the esd and largest deviation when it does.
bool same_atoms(const Zaruvo& z, const std::vector<double>& dist, int k, const korx::IMat3& rot, double& esd, double& dmax) {
    const int nat = z.atod.nat;
    // The sums start at 0.0001 instead of zero, so an exact match reports a largest deviation of
    // 0.01. esd and dmax are set only when every atom has found a partner.
    double sum = 0.0001, largest = 0.0001;
    for (int i = 1; i <= nat; ++i) {
        const korx::Atom& a = z.atod.atom(i);
        const korx::Vec3 f = fraction_of(a);
        korx::Vec3 img{};
        for (int r = 0; r < 3; ++r) {
            img[static_cast<std::size_t>(r)] = 0.0;
            for (int c = 0; c < 3; ++c) {
                img[static_cast<std::size_t>(r)] += rot[static_cast<std::size_t>(korx::mat_index(r + 1, c + 1))] * f[static_cast<std::size_t>(c)];
            }
        }
        bool found = false;
        for (int j = 1; j <= nat; ++j) {
            const korx::Atom& b = z.atod.atom(k * nat + j);
            // Each block keeps the atoms in the order of the model, so iz of atom j of set k can
            // be read from atom j of the first block.
            if (z.atod.atom(j).iz != a.iz) continue;
            // A rotation about the origin leaves an atom's distance from it unchanged. Two atoms
            // whose distances differ by more than 0.3 therefore cannot coincide and are passed
            // over before distsq.
            if (std::abs(dist[static_cast<std::size_t>(j - 1)] - dist[static_cast<std::size_t>(i - 1)]) > SAME_ATOMS) continue;
            const korx::Difference d = korx::distsq(z.crys, img, fraction_of(b), SAME_ATOMS);
            if (d.dsq >= korx::DISTSQ_FAR) continue;
            sum += d.dsq;
            largest = std::max(largest, d.dsq);
            found = true;
            break;
        }
        if (!found) return false;
    }
    esd = std::sqrt(sum / nat);
    dmax = std::sqrt(largest);
    return true;
}

}  // namespace

// The first entry sets the scale. With isig[0] = 100, entries 1 and 2 (1 to 24 in the XBIG case)
// must exceed 100 / 2 - 1 = 49 and later ones 700 / 10 - 1 = 69, in integer division, so the list
// 100, 60, 55 gives 2. The result is the index of the last entry that passes, which is a count
// only while the list runs by decreasing ISIG; an empty list gives 0.
int candidate_count(const int* isig, int n, bool xbig) {
    if (n < 1) return 0;
    const int first_group = xbig ? FIRST_GROUP_XBIG : FIRST_GROUP;
    int kset = 0;
    for (int i = 1; i <= n; ++i) {
        const int t = i <= first_group ? isig[0] / 2 - 1 : 7 * isig[0] / 10 - 1;
        if (isig[i - 1] > t) kset = i;
    }
    return kset;
}

void eulout(korx::Context& ctx, Zaruvo& z) {
    const bool xbig = ctx.systa(sw::XBIG) != 0;
    const std::vector<Orientation>& e = z.list.e;
    if (ctx.systa(sw::RAW_BEST) > 0) {
        write_both(ctx, "(/,' $$$ Fig. of Merit for best solution: FOMOR =',F7.4)", {ctx.systa(sw::RAW_BEST) / 1800.0});
    }
    write_both(ctx, "(/,' Final list of Eulerian angles       FOM=ISIG=100.pe','ak/sigma',/,' Set No.     A         B         C       ISIG ',/)");
    std::vector<int> isig;
    for (std::size_t i = 0; i < e.size(); ++i) {
        write_both(ctx, "(I6,3F10.2,I8)", {lng(static_cast<long long>(i) + 1), e[i].a, e[i].b, e[i].c, lng(e[i].isig)});
        isig.push_back(e[i].isig);
    }
    int kset = candidate_count(isig.data(), static_cast<int>(isig.size()), xbig);
    // The header below reads e[0], so an empty list must not get past this point.
    if (kset == 0) korx::kerror(ctx, " No results", 0, "ZARUVO");

    // the plain model again
    ctx.units.rewind(SLOT_ATMOD);
    korx::AtomSet set;
    set.maxat = ATODAT_MAXAT;
    korx::atomin(ctx, SLOT_ATMOD, set);
    z.atod.load(set);
    const int nat = z.atod.nat;
    const std::string ccode(ctx.systb.get(korx::CCODE));
    for (int unit : {SLOT_LIS1, SLOT_LIS2}) {
        korx::write_fmt(ctx, unit, "(' Output atomic parameters for ',A6,' to file ATOMS')", {ccode});
    }
    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    // Header and remark of set 1 are written before the loop. The first candidate cannot be
    // rejected as a duplicate, since nothing is accepted yet, so its atoms follow them directly.
    write_header(ctx, 1, e[0].isig);
    write_remark(ctx, 1, e[0]);
    kset = std::min(kset, xbig ? KSETM_XBIG : KSETM);
    write_both(ctx, "(' Atom calculation will be called for the following',I3,' ABC peaks')", {lng(kset)});

    // A model of more than 98 atoms skips the comparison and keeps no copies, and only its first
    // orientation goes to ATOMS; the later ones appear in the LIS2 listing.
    const bool large = nat > LARGE_MODEL_ATOMS;
    std::vector<double> dist(static_cast<std::size_t>(nat));
    for (int i = 1; i <= nat; ++i) {
        const korx::Vec3 x = z.atod.atom(i).position();
        dist[static_cast<std::size_t>(i - 1)] = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    }
    const korx::Mat3 cart2f = z.crys.a.matrix(korx::crysa::CART2F);
    std::vector<int> accepted_isig;
    int k = 0;
    for (int cand = 1; cand <= kset; ++cand) {
        const Orientation& o = e[static_cast<std::size_t>(cand - 1)];
        // One more accepted set needs room for the candidate block, the k sets kept and the new
        // one, hence k + 2 blocks. With NAT = 50 and k = 3 the new copy would fill atoms 201 to
        // 250. Later candidates would need the same room, so the loop ends.
        if ((k + 2) * nat > ATODAT_MAXAT) {
            korx::write_fmt(ctx, SLOT_LIS1, "(/,' Remaining possible orientations rejected...',/)");
            break;
        }
        const korx::Mat3 r = matabc(o.a, o.b, o.c);
        for (int i = 1; i <= nat; ++i) {
            korx::Atom& a = z.atod.atom(i);
            // Each rotation starts from position(), not from the previous result, so the angles of
            // successive candidates do not add up.
            const korx::Vec3 y = korx::matxv3(r, a.position());
            const korx::Vec3 f = korx::mat6xv(cart2f, y);
            for (int c = 0; c < 3; ++c) {
                a.w[static_cast<std::size_t>(atodat_word::ROTATED - 1 + c)] = y[static_cast<std::size_t>(c)];
                a.w[static_cast<std::size_t>(atodat_word::FRACTION - 1 + c)] = f[static_cast<std::size_t>(c)];
            }
        }
        if (!large && k > 0) {
            const double sigt = (xbig ? SIG_TOLERANCE_XBIG : SIG_TOLERANCE) * o.isig;
            bool rejected = false;
            for (int op = 1; op <= z.crys.a.nsymm() && !rejected; ++op) {
                const korx::IMat3 rot = z.crys.a.rotation(op);
                for (int s = 1; s <= k && !rejected; ++s) {
                    if (accepted_isig[static_cast<std::size_t>(s - 1)] > sigt) continue;
                    double esd = 0.0, dmax = 0.0;
                    if (same_atoms(z, dist, s, rot, esd, dmax)) {
                        write_both(ctx,
                                   "(/,' Set No.',I3,' gives the same atoms as set No.',I3,/,11X,' with esd of "
                                   "interatomic distances =',F5.2,' Angstrom',/,11X,' and largest interatomic deviation "
                                   "=',F5.2,' Angstrom')",
                                   {lng(cand), lng(s), esd, dmax});
                        rejected = true;
                    }
                }
            }
            if (rejected) continue;
        }
        // k counts accepted sets, cand the lines of the final list. If candidate 2 is rejected,
        // candidate 3 becomes k = 2: its header then says OR=2 and its remark atom set 3.
        ++k;
        accepted_isig.push_back(o.isig);
        write_both(ctx, "('0Set No.',I3,' (ABC =',3F7.2,') with ISIG=',I4)", {lng(cand), o.a, o.b, o.c, lng(o.isig)});
        if (k == 1) {
            korx::write_fmt(ctx, SLOT_LIS1,
                            "(/,' Atomic coordinates (x,y,z)',' written to ATOMS file:',/,'   nr.   at.name',9X,'x',8X,'y',8X,'z')");
            for (int i = 1; i <= nat; ++i) {
                const korx::Atom& a = z.atod.atom(i);
                const korx::Vec3 f = fraction_of(a);
                korx::write_fmt(ctx, SLOT_LIS1, "(I6,3X,A6,2X,3F9.5)", {lng(i), a.name, f[0], f[1], f[2]});
            }
            write_atoms(ctx, z.atod);
        }
        korx::write_fmt(ctx, SLOT_LIS2,
                        "(/,8X,'atom',8X,'Cartesian',15X,'fractional',/,8X,'name',8X,'X',6X,'Y',6X,'Z',9X,'X',8X,'Y',8X,'Z')");
        for (int i = 1; i <= nat; ++i) {
            const korx::Atom& a = z.atod.atom(i);
            const korx::Vec3 f = fraction_of(a);
            korx::write_fmt(ctx, SLOT_LIS2, "(' ATOM',2X,A6,2X,3F7.3,4X,3F9.5)",
                            {a.name, a.w[4], a.w[5], a.w[6], f[0], f[1], f[2]});
        }
        if (k > 1 && !large) {
            write_header(ctx, k, o.isig);
            write_remark(ctx, cand, o);
            write_atoms(ctx, z.atod);
        }
        // The accepted set is copied behind the earlier ones, because the next candidate
        // overwrites the first block and must still be compared with this one.
        if (!large) {
            for (int i = 1; i <= nat; ++i) {
                korx::Atom& kept = z.atod.atom(k * nat + i);
                kept = z.atod.atom(i);
            }
        }
    }
    if (k == 1) {
        write_both(ctx, "(/,' Atom set 1 is the only acceptable result of ZARUVO.',/,' The  parameter set is transferred to "
                        "VORTEL,',/,' A copy of the parameter set is written to the ATOLD file.')");
    } else {
        write_both(ctx, "(/,' The first accepted parameter set is transferred to VORTEL.',/,' All accepted parameter sets "
                        "are written to the ATOLD file,',/,' for use in case the first set does not lead to the "
                        "correct',/,' structure.')");
        korx::write_fmt(ctx, SLOT_LIS2, "(' Note:',/,' All accepted parameter sets are written to the ATOMS file,',/,' but  "
                                        "QZMAIN + VORTEL are going to use only the first set.')");
    }
    // FINISH has to be written before copy80, or the ATOLD copy would end without it.
    korx::write_line(ctx, SLOT_ATOMS, "FINISH");
    korx::filclo(ctx, SLOT_ATMOD, korx::CloseKey::Keep);
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
}

}  // namespace zaruvo
