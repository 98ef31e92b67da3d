// cotra3 and dischk: the peaks of the translation function as shift vectors in the
// crystal cell, shifts that put the same atoms at the same places as an earlier one
// removed, and the packing check of the shifted model against its symmetry copies.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

namespace cw = korx::crysa;

constexpr int MAX_ORIGINS = 8;
constexpr int MAX_COPIES = 10000;
constexpr double ORIGIN_DLIM = 0.4;
// The square of ORIGIN_DLIM; the two must be changed together.
constexpr double ORIGIN_DSQ = 0.16;
constexpr double INVERSION_TOL = 1.0e-4;  // centres equal up to a lattice vector
constexpr double CONTACT_MAX = 3.0;
constexpr double CONTACT_LIMIT = 2.4;
// Contacts shorter than this are counted in isame as coinciding atoms.
constexpr double SAME_ATOM = 0.63;
constexpr double SELF_LOW = 0.43;
constexpr double SELF_HIGH = 0.83;
constexpr int MAX_BAD_LISTED = 79;

// Reduces to 0 up to but not including 1. A tiny negative x minus its floor can round to exactly
// 1.0, which is turned into 0.
double unit(double x) {
    x -= std::floor(x);
    return x >= 1.0 ? 0.0 : x;
}

// Reduces to -0.5 up to but not including 0.5: 0.7 becomes -0.3, and 0.5 becomes -0.5.
double centred(double x) {
    x -= std::floor(x + 0.5);
    return x;
}

// The centring vectors for the A, B, C, I, F and obverse rhombohedral lattices, codes 2 to 7;
// another code counts as primitive. The zero vector must stay first, because symmetry_copies takes
// index 0 with the first operator as the model itself.
std::vector<korx::Vec3> lattice_translations(int ilatt) {
    const double h = 0.5, t = 1.0 / 3.0;
    switch (ilatt) {
        case 2: return {{0, 0, 0}, {0, h, h}};
        case 3: return {{0, 0, 0}, {h, 0, h}};
        case 4: return {{0, 0, 0}, {h, h, 0}};
        case 5: return {{0, 0, 0}, {h, h, h}};
        case 6: return {{0, 0, 0}, {0, h, h}, {h, 0, h}, {h, h, 0}};
        case 7: return {{0, 0, 0}, {t, 2 * t, 2 * t}, {2 * t, t, t}};
        default: return {{0, 0, 0}};
    }
}

// Orthogonalisation with c along Z.
struct Orthogonal {
    // A lower triangular matrix: X depends on the first fraction alone, Y on two and Z on all
    // three. squared_contact uses this to give up early.
    double q11, q21, q31, q22, q32, q33;
    explicit Orthogonal(const korx::Crysa& a) {
        const double d = std::numbers::pi / 180.0;
        const double al = a.cell(4) * d, be = a.cell(5) * d, ga = a.cell(6) * d;
        // The cosine of the reciprocal angle gamma*. Rounding could push its square above 1 in a
        // very flat cell, which the max below guards against before the root.
        const double cgs = (std::cos(al) * std::cos(be) - std::cos(ga)) / (std::sin(al) * std::sin(be));
        const double sgs = std::sqrt(std::max(0.0, 1.0 - cgs * cgs));
        q11 = a.cell(1) * std::sin(be) * sgs;
        q21 = -a.cell(1) * std::sin(be) * cgs;
        q31 = a.cell(1) * std::cos(be);
        q22 = a.cell(2) * std::sin(al);
        q32 = a.cell(2) * std::cos(al);
        q33 = a.cell(3);
    }
};

// Takes the peaks from the transformed cell back to shifts in the crystal cell. It must run once
// on a fresh list, since a second pass would halve or move the shifts again.
void transform_peaks(Vortel& v) {
    const int ipola = v.crys.a(cw::IPOLA);
    for (int i = 0; i < v.piek.npk; ++i) {
        korx::Vec3& s = v.piek.shift[i];
        // The right side is complete before the assignment, so both sums use the old components:
        // (0.2, 0.1) gives y = -0.3 and z = -0.3, and unit then makes both 0.7.
        if (ipola == 8) s = {1.0e-7, s[1] - 2.0 * s[0], -s[0] - s[1]};
        // Reduction comes before the cases below, whose tests against 0.5 and halvings expect
        // fractions from 0 to 1.
        for (double& c : s) c = unit(c);
        switch (v.p.iorg) {
            case 1:
                for (double& c : s) c /= 2.0;
                break;
            case 2:
                // Adding (1/2, 1/2, 0) brings x under one half, and z is halved afterwards: (0.7,
                // 0.2, 0.6) becomes (0.2, 0.7, 0.3).
                if (s[0] >= 0.5) {
                    s[0] -= 0.5;
                    s[1] = unit(s[1] + 0.5);
                }
                s[2] /= 2.0;
                break;
            case 3: s[2] /= 2.0; break;
            default:
                // Here the vector added is (1/2, 1/2, 1/2): (0.6, 0.7, 0.1) becomes (0.1, 0.2,
                // 0.6).
                if (s[0] >= 0.5) {
                    for (double& c : s) c = unit(c + 0.5);
                }
                break;
        }
    }
}

// Reads the permitted origin shifts: a NORIG record with their number, then that many ORGVEC
// records directly after it. A count outside 1 to 8, a missing record or a component beyond 1 in
// size ends in an error.
std::vector<korx::Vec3> read_origins(korx::Context& ctx) {
    korx::filinq(ctx, UNIT_CRYSDA, "CRYSDA", korx::Form::Formatted, korx::Access::Input);
    if (korx::rdcryb(ctx, UNIT_CRYSDA, "NORIG") != korx::KEND_FOUND) {
        korx::kerror(ctx, " No NORIG record on CRYSDA file", 238, "COTRA3");
    }
    // The crystal-data reader has checked these records when the program started; a
    // record that does not read now still ends in an error stop that names it.
    const auto read = [&](std::string_view format, const std::string& line, std::string_view key) {
        try {
            return korx::fmt::Format(format).read(line);
        } catch (const korx::fmt::FormatError&) {
            // The failing line goes into the CARD buffer before the error is raised.
            ctx.systb.set(korx::CARD, line);
            korx::kerror(ctx, "Damaged file CRYSDA: the " + std::string(key) + " record cannot be read", -2, "COTRA3");
        }
    };
    const auto number = [](const korx::fmt::Value& v) {
        if (const double* d = std::get_if<double>(&v)) return *d;
        if (const long* l = std::get_if<long>(&v)) return static_cast<double>(*l);
        // A field that holds no number becomes NaN, which fails the range tests that follow.
        return std::numeric_limits<double>::quiet_NaN();
    };
    const double norig = number(read("(10X,I10)", std::string(ctx.systb.get(korx::CARD)), "NORIG").at(0));
    // Written as a negated range on purpose of NaN: every comparison with NaN is false, so the
    // negation catches it. The test on the ORGVEC components works the same way.
    if (!(norig >= 1 && norig <= MAX_ORIGINS)) {
        korx::kerror(ctx, " NORIG record on CRYSDA: not 1 to 8 origin shifts", -2, "COTRA3");
    }
    std::vector<korx::Vec3> out;
    for (long k = 0; k < static_cast<long>(norig); ++k) {
        std::string line;
        if (ctx.units.read_line(UNIT_CRYSDA, line) != korx::IO_OK || line.rfind("ORGVEC", 0) != 0) {
            korx::kerror(ctx, " ORGVEC records on CRYSDA missing", -2, "COTRA3");
        }
        const auto x = read("(10X,3F10.7)", line, "ORGVEC");
        korx::Vec3 v{};
        for (std::size_t i = 0; i < 3; ++i) {
            v[i] = number(x.at(i));
            if (!(std::abs(v[i]) <= 1.0)) {
                korx::kerror(ctx, "Damaged file CRYSDA: an ORGVEC component is not within -1 to 1", -2, "COTRA3");
            }
        }
        out.push_back(v);
    }
    korx::filclo(ctx, UNIT_CRYSDA, korx::CloseKey::Keep);
    return out;
}

// The axes along which the origin is free in a polar group (IPOLA 1 to 6).
std::array<bool, 3> free_axes(int ipola) {
    return {ipola == 1 || ipola == 3 || ipola == 5, ipola == 2 || ipola == 3 || ipola == 6,
            ipola == 4 || ipola == 5 || ipola == 6};
}

}  // namespace

// The lattice vectors used to compare shifts. Components along free axes are set to zero, because
// same_position adjusts those axes itself. With z free, (1/2, 0, 1/2) becomes (1/2, 0, 0).
std::vector<korx::Vec3> duplicate_lattice(const korx::Crysa& a) {
    const std::array<bool, 3> free = free_axes(a(cw::IPOLA));
    std::vector<korx::Vec3> platt;
    for (int l = 1; l <= a.nlatt(); ++l) {
        korx::Vec3 c = a.lattice_vector(l);
        for (int i = 0; i < 3; ++i) {
            if (free[i]) c[i] = 0.0;
        }
        platt.push_back(c);
    }
    return platt;
}

// The centres through which the other hand is tried, without those that differ from a kept one by
// a lattice vector plus an origin shift. They would repeat the same comparisons in same_position.
// With an origin shift (1/2, 0, 0), a centre there is dropped once (0, 0, 0) is kept.
std::vector<korx::Vec3> duplicate_hand_centres(const Vortel& v, const std::vector<korx::Vec3>& platt,
                                               const std::vector<korx::Vec3>& origins) {
    const std::array<bool, 3> free = free_axes(v.crys.a(cw::IPOLA));
    std::vector<korx::Vec3> kept;
    for (const korx::Vec3& c : korx::hand_centres(v.crys)) {
        const bool repeats = std::any_of(kept.begin(), kept.end(), [&](const korx::Vec3& k) {
            for (const korx::Vec3& l : platt) {
                for (const korx::Vec3& o : origins) {
                    bool same = true;
                    for (int i = 0; i < 3 && same; ++i) {
                        // Free axes are ignored. On the others the difference is reduced to the
                        // nearest lattice image before it is compared with the tolerance.
                        same = free[i] || std::abs(centred(c[i] - k[i] - l[i] - o[i])) < INVERSION_TOL;
                    }
                    if (same) return true;
                }
            }
            return false;
        });
        if (!repeats) kept.push_back(c);
    }
    return kept;
}

// Tells whether the model at shift a can be laid on the model at shift b by an operator, a lattice
// vector and an origin shift, in either hand. An empty model gives false. The search ends at the
// first combination that fits.
bool same_position(const Vortel& v, const std::vector<korx::Vec3>& platt, const std::vector<korx::Vec3>& origins,
                   const std::vector<korx::Vec3>& hands, const korx::Vec3& a, const korx::Vec3& b) {
    const std::vector<korx::Atom>& atoms = v.full.atoms;
    if (atoms.empty()) return false;
    const std::array<bool, 3> free = free_axes(v.crys.a(cw::IPOLA));
    korx::Vec3 centre{};
    for (const korx::Atom& at : atoms) {
        for (int c = 0; c < 3; ++c) centre[c] += at.position()[c] / static_cast<double>(atoms.size());
    }
    // The images as they are, then in the other hand through each centre: the two hands
    // give the same intensities, so the translation search cannot tell a
    // centrosymmetric fragment at t from its position in the inverted structure.
    struct Hand {
        double sign;
        korx::Vec3 centre;
    };
    std::vector<Hand> hand_list{{1.0, {0.0, 0.0, 0.0}}};
    for (const korx::Vec3& c : hands) hand_list.push_back({-1.0, c});
    const korx::Vec3 target_centre{centre[0] + b[0], centre[1] + b[1], centre[2] + b[2]};
    for (const Hand& h : hand_list) {
        // Applies the operator to x + a, then the hand (sign and centre), then add. The order
        // matters: add is the last step, so a correction along a free axis moves the image by
        // exactly that amount.
        auto image = [&](int op, const korx::Vec3& x, const korx::Vec3& add) {
            korx::Vec3 y{};
            for (int r = 0; r < 3; ++r) {
                double t = v.ops.tr[op][r];
                for (int c = 0; c < 3; ++c) t += v.ops.rot[op][korx::mat_index(r + 1, c + 1)] * (x[c] + a[c]);
                y[r] = h.centre[r] + h.sign * t + add[r];
            }
            return y;
        };
        for (int op = 0; op < v.p.nsymce; ++op) {
            for (const korx::Vec3& l : platt) {
                for (const korx::Vec3& o : origins) {
                    korx::Vec3 add{l[0] + o[0], l[1] + o[1], l[2] + o[2]};
                    // Along a free polar axis the origin may move freely: the centres decide it.
                    const korx::Vec3 c = image(op, centre, add);
                    for (int i = 0; i < 3; ++i) {
                        // The mean of the atoms is brought onto the target mean along the free
                        // axes, and the same correction then serves all atoms.
                        if (free[i]) add[i] += centred(target_centre[i] - c[i]);
                    }
                    // If the atoms coincide, so do their means. This single distance rejects most
                    // combinations before the comparison of atom pairs, whose cost grows with the
                    // square of the number of atoms.
                    if (korx::distsq(v.crys, image(op, centre, add), target_centre, ORIGIN_DLIM).dsq >= ORIGIN_DSQ) {
                        continue;
                    }
                    // Every atom of the model at b needs an image of the same iz within 0.4 A. The
                    // test stops at the first atom without a partner.
                    const bool all = std::all_of(atoms.begin(), atoms.end(), [&](const korx::Atom& n) {
                        const korx::Vec3 x = n.position();
                        const korx::Vec3 t{x[0] + b[0], x[1] + b[1], x[2] + b[2]};
                        return std::any_of(atoms.begin(), atoms.end(), [&](const korx::Atom& m) {
                            return m.iz == n.iz &&
                                   korx::distsq(v.crys, image(op, m.position(), add), t, ORIGIN_DLIM).dsq < ORIGIN_DSQ;
                        });
                    });
                    if (all) return true;
                }
            }
        }
    }
    return false;
}

namespace {

// Shifts whose positioned models repeat an earlier shift's (the same atoms at the same
// places under the operators, lattice translations and origin shifts) are removed.
void remove_origin_duplicates(korx::Context& ctx, Vortel& v, const std::vector<korx::Vec3>& origins) {
    const std::vector<korx::Vec3> platt = duplicate_lattice(v.crys.a);
    const std::vector<korx::Vec3> hands = duplicate_hand_centres(v, platt, origins);
    ShiftList& s = v.piek;
    bool heading = false;
    for (int j = 0; j < s.npk; ++j) {
        if (s.pk[j] < 0.0) continue;
        for (int k = j + 1; k < s.npk; ++k) {
            if (s.pk[k] < 0.0) continue;
            if (!same_position(v, platt, origins, hands, s.shift[j], s.shift[k])) continue;
            if (!heading) korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' TEMP: Removed (close contact):')");
            heading = true;
            korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' shiftvector',I3,' =',3F8.4,' =',I3)",
                            {long{k + 1}, s.shift[k][0], s.shift[k][1], s.shift[k][2], long{j + 1}});
            // The end mark serves as the sign of removal, which the tests for a negative height
            // read back, here and in the compaction below.
            s.pk[k] = PK_END;
        }
    }
    int n = 0;
    for (int i = 0; i < s.npk; ++i) {
        if (s.pk[i] < 0.0) continue;
        // Compaction in place works because n is never above i, so no entry is overwritten before
        // it has been read.
        s.pk[n] = s.pk[i];
        s.shift[n] = s.shift[i];
        ++n;
    }
    s.npk = n;
    s.pk[n] = PK_END;
}

struct Copy {
    // Fractions reduced to 0 to 1, for the model without any shift.
    korx::Vec3 x;
    int op;     // 0-based operator
    int latt;   // 0-based lattice translation
    int atom;
};

// Builds the copies once for the unshifted model. Since R(x + t) + s equals (Rx + s) + Rt, a shift
// t is later allowed for by adding its rotated form from rotated_shifts, and the same list serves
// all the shifts.
std::vector<Copy> symmetry_copies(korx::Context& ctx, const Vortel& v, const std::vector<korx::Vec3>& latt) {
    std::vector<Copy> out;
    for (int iss = 0; iss < v.p.nsymce; ++iss) {
        for (int il = 0; il < static_cast<int>(latt.size()); ++il) {
            // The first operator with the zero lattice vector is the model itself and not a copy.
            // This relies on the identity being operator 0.
            if (iss == 0 && il == 0) continue;
            for (int m = 0; m < v.full.nat(); ++m) {
                const korx::Vec3 x = v.full.atoms[static_cast<std::size_t>(m)].position();
                korx::Vec3 y{};
                for (int r = 0; r < 3; ++r) {
                    double t = v.ops.tr[iss][r] + latt[il][r];
                    for (int c = 0; c < 3; ++c) t += v.ops.rot[iss][korx::mat_index(r + 1, c + 1)] * x[c];
                    y[r] = unit(t);
                }
                // The limit applies to operators times lattice vectors, less one, times atoms.
                // With 100 atoms and an F lattice, 24 operators give 9500 copies and fit, while 48
                // would give 19100 and stop.
                if (static_cast<int>(out.size()) >= MAX_COPIES) {
                    korx::kerror(ctx, "Packing check: more than 10000 symmetry copies of the model", 0, "DISCHK");
                }
                out.push_back({y, iss, il, m});
            }
        }
    }
    return out;
}

// A contact at distance dist is bad: 0.43 to 0.83 A (an atom too near a copy of itself
// or of another), or below 2.4 A between different atoms.
bool bad_contact(double dist, bool same_atom) {
    // Below 0.43 A a copy of the same atom passes, as happens for an atom lying on a symmetry
    // element. Two different atoms that close are still bad through the test below.
    const bool self_band = dist >= SELF_LOW && dist <= SELF_HIGH;
    return self_band || (!same_atom && dist <= CONTACT_LIMIT);
}

// The symmetry-rotated shift R_iss t of every operator, reduced to [-0.5, 0.5).
std::array<korx::Vec3, MAXSYMCE> rotated_shifts(const Vortel& v, const korx::Vec3& shift) {
    std::array<korx::Vec3, MAXSYMCE> ssh{};
    for (int iss = 0; iss < v.p.nsymce; ++iss) {
        for (int r = 0; r < 3; ++r) {
            double t = 0.0;
            for (int c = 0; c < 3; ++c) t += v.ops.rot[iss][korx::mat_index(r + 1, c + 1)] * shift[c];
            ssh[iss][r] = centred(t);
        }
    }
    return ssh;
}

// The squared distance (A**2) from p to the copy cp moved by sh, the nearest lattice
// image; nothing when one orthogonal component already exceeds limit, which spares the
// rest of the sum for most pairs.
std::optional<double> squared_contact(const Copy& cp, const korx::Vec3& sh, const korx::Vec3& p, const Orthogonal& q,
                                      double limit) {
    const korx::Vec3 d{centred(cp.x[0] + sh[0] - p[0]), centred(cp.x[1] + sh[1] - p[1]),
                       centred(cp.x[2] + sh[2] - p[2])};
    const double X = q.q11 * d[0];
    if (std::abs(X) > limit) return std::nullopt;
    const double Y = q.q21 * d[0] + q.q22 * d[1];
    if (std::abs(Y) > limit) return std::nullopt;
    const double Z = q.q31 * d[0] + q.q32 * d[1] + q.q33 * d[2];
    if (std::abs(Z) > limit) return std::nullopt;
    // The sum can still exceed limit squared: components of 2, 2 and 2 A pass a limit of 2.4 but
    // lie 3.46 A apart. Callers must test the distance itself.
    return X * X + Y * Y + Z * Z;
}

// The number of model atoms with a bad contact at shift is, without any listing.
int count_bad_atoms(const Vortel& v, const std::vector<Copy>& copies, const Orthogonal& q, int is) {
    const korx::Vec3& shift = v.piek.shift[is];
    const std::array<korx::Vec3, MAXSYMCE> ssh = rotated_shifts(v, shift);
    int bad = 0;
    for (int n = 0; n < v.full.nat(); ++n) {
        const korx::Vec3 x = v.full.atoms[static_cast<std::size_t>(n)].position();
        const korx::Vec3 p{x[0] + shift[0], x[1] + shift[1], x[2] + shift[2]};
        for (const Copy& cp : copies) {
            // A pair of atoms turns up from both sides, the second time through the inverse
            // operator. Looking at copies of equal or higher number tests it once, and a bad
            // contact between two atoms is charged to the lower one.
            if (cp.atom < n) continue;
            // CONTACT_LIMIT is enough here, since bad_contact accepts nothing above 2.4 A.
            const std::optional<double> d2 = squared_contact(cp, ssh[cp.op], p, q, CONTACT_LIMIT);
            if (!d2) continue;
            if (bad_contact(std::sqrt(*d2), cp.atom == n)) {
                ++bad;
                // The count is of atoms and not of contacts, so the first bad contact settles this
                // atom.
                break;
            }
        }
    }
    return bad;
}

struct ContactListing {
    // Carries on from one shift to the next, so the listing gets shorter as the run goes on.
    // dischk resets dmax for each shift but not this count.
    long run = 0;    // contacts listed in the run
    double dmax = CONTACT_MAX;
};

// The contacts of atom n of the model at shift is; true when one of them is bad.
bool atom_contacts(korx::Context& ctx, Vortel& v, const std::vector<Copy>& copies, const Orthogonal& q, int is,
                   int n, int& per_shift, ContactListing& listing, bool many_latt) {
    const korx::Vec3& shift = v.piek.shift[is];
    const korx::Vec3 x = v.full.atoms[static_cast<std::size_t>(n)].position();
    const korx::Vec3 p{x[0] + shift[0], x[1] + shift[1], x[2] + shift[2]};
    const int lis2 = korx::lis2_slot(ctx);
    const std::array<korx::Vec3, MAXSYMCE> ssh = rotated_shifts(v, shift);
    for (const Copy& cp : copies) {
        if (cp.atom < n) continue;
        const std::optional<double> d2 = squared_contact(cp, ssh[cp.op], p, q, listing.dmax);
        // Removes pairs in the corners of the box that squared_contact lets through.
        if (!d2 || *d2 > listing.dmax * listing.dmax) continue;
        const double dist = std::sqrt(*d2);
        double& dmin = v.piek.dmin[is];
        dmin = std::min(dmin, dist);
        ++per_shift;
        // Once more than 50 contacts are listed, the eighth of a shift narrows the limit to the
        // shortest distance so far, but not under 2.4 A. After more than 99, the third contact
        // brings it straight to 2.4 A.
        if ((listing.run > 50 && per_shift == 8) || (listing.run > 70 && per_shift == 12)) {
            listing.dmax = std::max(dmin, CONTACT_LIMIT);
            korx::write_fmt(ctx, lis2, "(63X,'max: ',F4.2)", {listing.dmax});
        } else if (listing.run > 99 && per_shift == 3) {
            listing.dmax = CONTACT_LIMIT;
            korx::write_fmt(ctx, lis2, "(63X,'max: ',F4.2)", {listing.dmax});
        }
        // The limit may have shrunk just above, so the present contact is tested again before it
        // is printed.
        if (dist > listing.dmax) continue;
        ++listing.run;
        const std::string& a = v.full.atoms[static_cast<std::size_t>(n)].name;
        const std::string& b = v.full.atoms[static_cast<std::size_t>(cp.atom)].name;
        if (many_latt) {
            korx::write_fmt(ctx, lis2, "(35X,A6,' --- ',A6,' (Sym.',2I2,')  =',F6.2)",
                            {a, b, long{cp.op + 1}, long{cp.latt + 1}, dist});
        } else {
            korx::write_fmt(ctx, lis2, "(35X,A6,' ---- ',A6,'  (Sym.',I2,')  =',F6.2)", {a, b, long{cp.op + 1}, dist});
        }
        if (dist < SAME_ATOM) ++v.isame[is];
        // The first bad contact ends the work for this atom. Its further contacts are neither
        // listed nor counted, and they do not enter dmin.
        if (bad_contact(dist, cp.atom == n)) return true;
        if (cp.atom == n) korx::write_fmt(ctx, lis2, "(63X, 'symmetry?')");
    }
    return false;
}

// Needs nbad, dmin and isame from dischk. It prints the usable shifts and shortens the list to the
// last one printed.
void list_summary(korx::Context& ctx, Vortel& v) {
    ShiftList& s = v.piek;
    const int lis1 = korx::lis1_slot(ctx);
    int nbad = 0;
    bool short_contact = false;
    for (int i = 0; i < s.npk; ++i) {
        nbad += s.nbad[i] > 0;
        short_contact = short_contact || s.dmin[i] <= CONTACT_MAX;
    }
    if (nbad == 0) {
        korx::write_fmt(ctx, lis1, "(/' No close contacts'/)");
        if (short_contact) korx::write_fmt(ctx, lis1, "(             33X, 'Shortest distance:')");
    } else {
        korx::write_fmt(ctx, lis1,
                        "(I4,' of the shift vectors lead to bad contacts.',/,'   Number of contacts (nr)  and "
                        "shortests distance:',/,42X,'nr   dist')",
                        {long{nbad}});
    }
    korx::write_fmt(ctx, lis1, "(' Possible shift vectors:'/                     ' TR=   FOM    Tx       Ty       Tz' )");
    // Half the height of the first shift that takes part in the ranking.
    const std::vector<bool> ranked = ranked_shifts(std::span<const int>(s.nbad.data(), static_cast<std::size_t>(s.npk)));
    const auto first = std::find(ranked.begin(), ranked.end(), true);
    // With an empty list nothing is ranked, the bound is 0 and the loop below leaves npk at 0.
    const double r = first != ranked.end() ? s.pk[static_cast<std::size_t>(first - ranked.begin())] / 2.0 : 0.0;
    int last = 0;
    for (int i = 0; i < s.npk; ++i) {
        // The first two shifts are listed whatever their height, later ones when they exceed the
        // bound. A lower shift between two listed ones stays in the list although it is not
        // printed.
        if (!(i < 2 || s.pk[i] > r)) continue;
        last = i + 1;
        const korx::Vec3& t = s.shift[i];
        if (s.nbad[i] > 0) {
            korx::write_fmt(ctx, lis1, "(I4,F7.0,3F9.5,I6,F7.2)",
                            {long{i + 1}, s.pk[i], t[0], t[1], t[2], long{s.nbad[i]}, s.dmin[i]});
        } else if (s.dmin[i] > 2.999) {
            korx::write_fmt(ctx, lis1, "(I4,F7.0,3F9.5,I6,F7.2)", {long{i + 1}, s.pk[i], t[0], t[1], t[2]});
        } else {
            korx::write_fmt(ctx, lis1, "(I4,F7.0,3F9.5,6X,F7.2)", {long{i + 1}, s.pk[i], t[0], t[1], t[2], s.dmin[i]});
        }
    }
    s.npk = last;
    for (int i = 0; i < s.npk; ++i) {
        // The division is in whole numbers: with 20 atoms the note appears from 7 coinciding
        // pairs.
        if (v.isame[i] > v.full.nat() / 3) korx::write_fmt(ctx, lis1, "(' Symmetry ?? shift nr. ', I3)", {long{i + 1}});
        s.nbad[i] = std::min(s.nbad[i], MAX_BAD_LISTED);
    }
    s.pk[s.npk] = PK_END;
}

}  // namespace

// If some shift has no bad contact, those with bad contacts do not take part in the ranking:
// counts 2, 0, 1 rank just the second. If all have bad contacts, as with 2 and 3, all are ranked.
std::vector<bool> ranked_shifts(std::span<const int> nbad) {
    const bool any_clear = std::any_of(nbad.begin(), nbad.end(), [](int n) { return n == 0; });
    std::vector<bool> ranked(nbad.size());
    for (std::size_t i = 0; i < nbad.size(); ++i) ranked[i] = !any_clear || nbad[i] == 0;
    return ranked;
}

// Returns the index of the first shift to reject, or the size when all stay. The bound r starts at
// half the first ranked height and is moved up after a marked drop. Unranked shifts are passed
// over and do not end the list, but they fall with the rest once they lie behind the cut. Heights
// in pk may be lowered.
int height_cut(std::span<double> pk, std::span<const int> nbad) {
    const std::vector<bool> ranked = ranked_shifts(nbad);
    // The tests run on the heights of the ranked shifts in order: seen[k] is the k-th.
    std::vector<std::size_t> seen;
    std::vector<double> ratio;
    double largest = 1.0;
    double r = 0.0;
    for (std::size_t is = 0; is < pk.size(); ++is) {
        if (!ranked[is]) continue;
        if (seen.empty()) r = pk[is] / 2.0;
        if (pk[is] < r) return static_cast<int>(is);
        const std::size_t k = seen.size();
        ratio.push_back(1.0);
        if (k > 0) {
            const double before = pk[seen[k - 1]];
            // Ranked heights are made non-increasing, so that the ratios below are at least 1 for
            // positive heights.
            pk[is] = std::min(pk[is], before);
            ratio[k] = pk[is] > 0.0 ? before / pk[is] : 1.0;
            // After a drop by more than a quarter, later shifts must come within 1 per cent of
            // this height. Heights 400 and 300 give a ratio of 1.33 and a bound of 297, so a
            // following 290 is cut.
            if (ratio[k] > 1.25) r = 0.99 * pk[is];
            // The same for a drop spread over two steps: 400, 350, 300 has single ratios of 1.14
            // and 1.17, but 400 / 300 is above 1.3.
            if (k > 1 && pk[is] > 0.0 && pk[seen[k - 2]] / pk[is] > 1.3) r = 0.99 * pk[is];
            largest = std::max(largest, ratio[k]);
            // Looks for a level tail in the fifth to tenth ranked shifts: three small steps in a
            // row after a clear one, at under 0.7 of the first height. With a largest ratio of
            // 1.15 and three of 1.01, 4 * 0.03 = 0.12 is below 0.15, and the bound moves up.
            if (k > 3 && 4.0 * (ratio[k] + ratio[k - 1] + ratio[k - 2] - 3.0) < largest - 1.0 &&
                pk[is] < 0.7 * pk[seen[0]] && k < 10) {
                r = 0.99 * pk[is];
            }
        }
        seen.push_back(is);
    }
    return static_cast<int>(pk.size());
}

void dischk(korx::Context& ctx, Vortel& v) {
    const std::vector<korx::Vec3> latt = lattice_translations(v.crys.a.ilatt());
    const Orthogonal q(v.crys.a);
    ShiftList& s = v.piek;
    korx::Vec3 xg{};
    for (const korx::Atom& a : v.full.atoms) {
        for (int c = 0; c < 3; ++c) xg[c] += a.position()[c] / v.full.nat();
    }
    for (int i = 0; i < s.npk; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Moves the shift by a whole cell when the centre of the model would lie beyond 1:
            // centre 0.6 and shift 0.7 give a shift of -0.3. The structure does not change by
            // this.
            if (xg[c] + s.shift[i][c] > 1.0) s.shift[i][c] -= 1.0;
        }
    }
    const int lis1 = korx::lis1_slot(ctx), lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(/,' Shifts, with distance check',/,' Peak height ',3X,'Tx',6X,'Ty',6X,'Tz',8X,'contacts by "
                    "symmetry: Angstrom')");
    korx::write_fmt(ctx, lis2, "(63X,'max: ',F4.2)", {CONTACT_MAX});
    const std::vector<Copy> copies = symmetry_copies(ctx, v, latt);
    std::vector<int> bad(static_cast<std::size_t>(s.npk));
    // The counts for all shifts must be known first, because whether a shift is ranked depends on
    // the others.
    for (int is = 0; is < s.npk; ++is) bad[static_cast<std::size_t>(is)] = count_bad_atoms(v, copies, q, is);
    const int cut = height_cut(std::span<double>(s.pk.data(), static_cast<std::size_t>(s.npk)), bad);
    ContactListing listing;
    int first_rejected = -1;
    bool warned = false, also = false;
    for (int is = 0; is < s.npk; ++is) {
        s.nbad[is] = 0;
        s.dmin[is] = 999.0;
        v.isame[is] = 0;
        const korx::Vec3& t = s.shift[is];
        // The cut is an index, so everything from there on is rejected, printed under one heading
        // and given a negative height.
        if (is >= cut) {
            if (first_rejected < 0) {
                korx::write_fmt(ctx, lis2, "(/                                                ' The following shift(s) are rejected:' /)");
                first_rejected = is;
            }
            korx::write_fmt(ctx, lis2, "(I4,F7.0,3F8.4)", {long{is + 1}, s.pk[is], t[0], t[1], t[2]});
            s.pk[is] = -1.0;
            continue;
        }
        korx::write_fmt(ctx, lis2, "(I4,F7.0,3F8.4)", {long{is + 1}, s.pk[is], t[0], t[1], t[2]});
        // Each shift starts again with contacts up to 3 A, even when the previous one had its
        // limit narrowed.
        listing.dmax = CONTACT_MAX;
        int per_shift = 0;
        for (int n = 0; n < v.full.nat(); ++n) {
            if (atom_contacts(ctx, v, copies, q, is, n, per_shift, listing, latt.size() > 1)) ++s.nbad[is];
        }
        if (s.nbad[is] == 0) continue;
        korx::write_fmt(ctx, lis2, "(66X, '? skip')");
        // Warnings on the first listing are limited to the first five shifts. Later ones share a
        // single line, printed if one of the five was also bad.
        if (is < 5) {
            korx::write_fmt(ctx, lis1, "(' Warning: shift nr.',I3,' (pk =',F5.0,')  leads to bad contacts')",
                            {long{is + 1}, s.pk[is]});
            if (v.isame[is] >= 3) {
                korx::write_fmt(ctx, lis1, "(' Note for shift nr.',I3,':',I4,' atom pairs coincide by symmetry !')",
                                {long{is + 1}, long{v.isame[is]}});
            }
            warned = true;
        } else if (!also) {
            if (warned) korx::write_fmt(ctx, lis1, "(9X,'Also for others ..')");
            also = true;
        }
    }
    if (first_rejected >= 0) {
        s.npk = first_rejected;
        // Replaces the -1 of the first rejected shift by the end mark, so the list closes right
        // after the last one kept.
        s.pk[s.npk] = PK_END;
    }
}

// The steps depend on each other: the origin shifts refer to the crystal cell, so the peaks are
// transformed first; duplicates go before the costly contact check; and the summary reads the
// counts which that check leaves.
void cotra3(korx::Context& ctx, Vortel& v) {
    transform_peaks(v);
    if (v.crys.a(cw::IPOLA) != 8) {
        const std::vector<korx::Vec3> origins = read_origins(ctx);
        if (static_cast<int>(origins.size()) * v.crys.a.nlatt() * v.p.nsymce > 1) {
            remove_origin_duplicates(ctx, v, origins);
        }
    }
    dischk(ctx, v);
    list_summary(ctx, v);
}

}  // namespace vortel
