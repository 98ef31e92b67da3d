// Bond and angle tables of the interpreted atoms and the geometry check of the light
// atoms before the atom output.
#include "four/bond_tables.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "four/peak_refinement.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace four {

namespace {

namespace sw = searda;

// Usual ranges of organic chemistry for the geometry figure (Angstrom, degrees).
constexpr double BOND_SHORT = 1.2;
constexpr double BOND_LONG = 1.57;
// One step is one unit of badness, so a bond of 1.1 Angstrom, 0.1 below BOND_SHORT, scores 1.0.
constexpr double BOND_SHORT_STEP = 0.1;    // DMIN - DMINX
constexpr double BOND_LONG_STEP = 0.13;    // DMAXX - DMAX
constexpr double BOND_MIDDLE = 1.35;
constexpr int ANGLE_SMALL = 103;
constexpr int ANGLE_LARGE = 126;
constexpr double ANGLE_STEP = 13.0;
constexpr int ANGLE_MIDDLE = 115;
// Angles enter the lists at half weight, but add_angles takes the weight out again before its
// comparison with BADNESS_MIN.
constexpr double ANGLE_WEIGHT = 0.5;
constexpr double BADNESS_CAP = 1.4;
constexpr double BADNESS_MIN = 0.1;
constexpr double FIGURE_LIMIT = 0.9;
constexpr double CARBON_PEAK = 600.0;
constexpr int LIGHT_Z = 10;
// Serves twice: evaluate judges nothing in a list of five atoms or fewer, and forget_atom drops a
// crowded centre left with fewer than five neighbours.
constexpr int MIN_JUDGED = 5;
constexpr double TOO_SHORT_FOR_ANGLE = 0.3;

double radian() { return std::numbers::pi / 180.0; }

// The lists hang on vero because separate geofob calls fill them and a later call with a negative
// mode reads them. They are created on first use here, while bond_tables replaces them at its
// start.
GeometryLists& lists(Vero& vero) {
    if (!vero.geometry) vero.geometry = std::make_shared<GeometryLists>();
    return *vero.geometry;
}

// Atom numbers are 1-based. The test reads iz, which judge sets to 1 on rejection, so a rejected
// atom still counts as light and it is forget_atom that brings its figure down to zero.
bool light(const Vero& vero, int i) { return vero.atoms.atoms.at(i - 1).iz < LIGHT_Z; }

// A line whose second text overprints the first from column 2 on.
std::string overprinted(const std::string& first, const std::string& second) {
    // The first character of the second text is the '+' of printer control, so copying starts
    // behind it. Blanks of the second text leave the first one showing through.
    std::string out = first;
    if (out.size() < second.size()) out.resize(second.size(), ' ');
    for (std::size_t c = 1; c < second.size(); ++c) {
        if (second[c] != ' ') out[c] = second[c];
    }
    return out;
}

void new_atoms_line(korx::Context& ctx, const Vero& vero, int unit) {
    if (vero.searda(sw::CYCLE) <= 1) {
        korx::write_line(ctx, unit, " New atoms:");
    } else {
        korx::write_fmt(ctx, unit, "(' New atoms, including those added ',         ' earlier (resorted/renamed):')");
    }
}

// ---------------------------------------------------------------------------
// Distances
// ---------------------------------------------------------------------------

void distance_line(korx::Context& ctx, const Vero& vero, int unit, int i, const Contacts& c) {
    const korx::Atom& a = vero.atoms.atoms.at(i - 1);
    if (c.symmetry < 0) korx::write_fmt(ctx, unit, "(/,I5,' lies on a symmetry element')", {long{i}});
    if (c.symmetry > 0) korx::write_fmt(ctx, unit, "(/,I5,' is close to a symm. element')", {long{i}});
    if (c.list.empty()) {
        korx::write_fmt(ctx, unit, "(I5,2X,A6,F6.0,' *')", {long{i}, a.name, a.word(aiw::INTEGR)});
        return;
    }
    // The fixed part takes 5+2+6+6+1 = 20 columns, which is the 20X that opens a continuation
    // line, so contacts beyond the twelfth stay aligned under the first ones.
    std::vector<korx::fmt::Value> items{long{i}, a.name, a.word(aiw::INTEGR)};
    for (const Contact& k : c.list) {
        items.emplace_back(long{k.atom});
        items.emplace_back(k.d);
    }
    korx::write_fmt(ctx, unit, "(I5,2X,A6,F6.0,1X,12(I4,F5.2),/,(20X,12(I4,F5.2)))", items);
}

void short_contacts(korx::Context& ctx, const Vero& vero, int unit, int i, const Contacts& c) {
    const int kept = vero.searda(sw::NKEPT);
    for (const Contact& k : c.list) {
        if (k.d >= SHORT_CONTACT) continue;
        std::string line = korx::fmt::line("(I5,' short contact with No.',I4)", {long{i}, long{k.atom}});
        // Both atoms lie within the first NKEPT of the list, hence the hint at an input error.
        // When one of them is a later atom, the plain message stands alone.
        if (i <= kept && k.atom <= kept) {
            line = overprinted(line, korx::fmt::line("('+',30X,'... possible input error ... ')"));
        }
        korx::write_line(ctx, unit, line);
    }
}

// Angles between the first contacts of atom i, all pairs.
std::vector<Angle> angles_of(const korx::Crystal& crys, const Contacts& c) {
    // Takes the first nine contacts in list order, which is by atom number and not by distance.
    // Nine contacts give 9 x 8 / 2 = 36 pairs. Angles of 0 degrees stay in the result and are
    // filtered out by angle_table.
    std::vector<Angle> out;
    const int n = std::min(static_cast<int>(c.list.size()), ANGLE_CONTACTS);
    for (int k = 0; k < n; ++k) {
        for (int l = k + 1; l < n; ++l) out.push_back({c.list[k].atom, c.list[l].atom, bond_angle(crys, c.list[k], c.list[l])});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Angles
// ---------------------------------------------------------------------------

void angle_line(korx::Context& ctx, const Vero& vero, int unit, int i, const std::vector<Angle>& nonzero) {
    const korx::Atom& a = vero.atoms.atoms.at(i - 1);
    // Below 100 atoms the narrow format has room to repeat the central atom between its two
    // neighbours, so the item list and the format must switch together: four numbers for an angle
    // here, three in the wide form.
    const bool short_list = vero.searda(sw::NATOM) < 100;
    if (nonzero.empty()) {
        korx::write_fmt(ctx, unit, short_list ? "(I4,1X,A6,F6.0,1X,'*')" : "(I5,2X,A6,F6.0,1X,'*')",
                        {long{i}, a.name, a.word(aiw::INTEGR)});
        return;
    }
    std::vector<korx::fmt::Value> items{long{i}, a.name, a.word(aiw::INTEGR)};
    for (const Angle& g : nonzero) {
        items.emplace_back(long{g.first});
        if (short_list) items.emplace_back(long{i});
        items.emplace_back(long{g.second});
        items.emplace_back(long{g.degrees});
    }
    korx::write_fmt(ctx, unit,
                    short_list ? "(I4,1X,A6,F6.0,4(I4,2I3,I4),/,(17X,4(I4,2I3,I4)))"
                               : "(I5,2X,A6,F6.0,4(3I4,'.'),/,(19X,4(3I4,'.')))",
                    items);
}

void angle_table(korx::Context& ctx, Vero& vero, const std::vector<std::vector<Angle>>& angles) {
    const int unit = vero.searda(sw::PRUNIT);
    const int kept = vero.searda(sw::NKEPT);
    if (unit != 0) {
        korx::write_fmt(ctx, unit,
                        "(/,' Interatomic bonding angles',/,'     Atom    peak',/,'  No name  integr. N1-No-N2 ang  "
                        "N1-No-N3 ang  ......',/,'             x100',/)");
    }
    // Slot 0 is unused, so the index is the atom number. An atom without stored angles gets no
    // line, while one whose angles are all 0 gets a line with a star.
    for (int i = 1; i < static_cast<int>(angles.size()); ++i) {
        if (unit != 0 && i == kept + 1) new_atoms_line(ctx, vero, unit);
        if (angles[i].empty()) continue;
        std::vector<Angle> nonzero;
        for (const Angle& g : angles[i]) {
            if (g.degrees != 0) nonzero.push_back(g);
        }
        if (unit != 0) angle_line(ctx, vero, unit, i, nonzero);
        if (nonzero.empty()) continue;  // mode 0 would enter the bonds a second time
        // geofob takes its angles from the shared list and not as an argument, so the list must be
        // set just before the call. The positive count passed as mode selects the angle branch.
        lists(vero).angles = nonzero;
        geofob(ctx, vero, static_cast<int>(nonzero.size()), i, 0.0);
    }
}

// ---------------------------------------------------------------------------
// The geometry figure
// ---------------------------------------------------------------------------

void add_bonds(const Vero& vero, GeometryLists& g, int i) {
    for (const Contact& k : g.contacts) {
        if (static_cast<int>(g.entries.size()) >= MAX_BADNESS) break;
        // A bond shows up in the contact lists of both its atoms, so it is entered from the lower
        // number. A contact of the atom with its own symmetry image has k.atom equal to i and
        // passes.
        if (k.atom < i || !light(vero, k.atom)) continue;
        const double f = bond_badness(k.d);
        if (f >= BADNESS_MIN) g.entries.push_back({0, i, k.atom, f});
    }
    // Five or more contacts mark the atom as overcoordinated, and here heavy neighbours count too.
    // The record holds the centre first, and badness_sums and forget_atom rely on that place.
    if (g.contacts.size() > 4 && static_cast<int>(g.overcoordinated.size()) < MAX_OVERCOORDINATED) {
        std::vector<int> record{i};
        for (std::size_t k = 0; k < g.contacts.size() && k < ANGLE_CONTACTS; ++k) record.push_back(g.contacts[k].atom);
        g.overcoordinated.push_back(record);
    }
}

void add_angles(const Vero& vero, GeometryLists& g, int i) {
    for (const Angle& a : g.angles) {
        if (static_cast<int>(g.entries.size()) >= MAX_BADNESS) break;
        if (!light(vero, a.first) || !light(vero, a.second)) continue;
        // Dividing by the weight compares the plain badness with BADNESS_MIN. 127 degrees gives
        // 1/13 = 0.077 and is dropped; 128 degrees gives 0.154 and is stored as 0.077 after
        // weighting. The first atom number is at least 1, which tells an angle from a bond.
        const double f = angle_badness(a.degrees) / ANGLE_WEIGHT;
        if (f >= BADNESS_MIN) g.entries.push_back({a.first, i, a.second, f * ANGLE_WEIGHT});
    }
}

struct Sums {
    std::vector<double> bond, angle, coord;
};

// Root of the sum of squares, so one large deviation outweighs several small ones: 0.6 followed by
// 0.8 gives 1.0, not 1.4.
void quadrature(double& s, double f) { s = std::sqrt(s * s + f * f); }

// Per-atom badness of the entries still valid; entries of atoms no longer light go.
Sums badness_sums(const Vero& vero, GeometryLists& g, int n) {
    // The vectors have n + 1 places so that atom numbers index them directly. A bond is charged to
    // both ends, an angle to its three atoms, and an overcoordinated record adds a plain 1 to the
    // centre and to its recorded neighbours.
    Sums s{std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0), std::vector<double>(n + 1, 0.0)};
    std::erase_if(g.entries, [&](const Badness& e) { return !light(vero, e.middle); });
    std::erase_if(g.overcoordinated, [&](const std::vector<int>& r) { return !light(vero, r[0]); });
    for (const Badness& e : g.entries) {
        if (e.first == 0) {
            quadrature(s.bond[e.middle], e.value);
            quadrature(s.bond[e.last], e.value);
        } else {
            for (int a : {e.first, e.middle, e.last}) quadrature(s.angle[a], e.value);
        }
    }
    for (const std::vector<int>& r : g.overcoordinated) {
        for (int a : r) s.coord[a] += 1.0;
    }
    return s;
}

// The light atom with the largest figure (0 none), and the figure.
std::pair<int, double> worst_atom(const Vero& vero, const Sums& s, int n, double scfob) {
    int worst = 0;
    double largest = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double h = vero.peaks.at(i - 1)[3];
        // A height of zero or less is left out because the figure is divided by it. The division
        // also makes the same deviation count more against a weak peak than against a strong one.
        if (!light(vero, i) || h <= 0.0) continue;
        const double f = (s.bond[i] + s.angle[i] + s.coord[i]) * scfob / h;
        // The first eligible atom is taken even with figure 0, and the strict comparison lets the
        // lower number win a tie.
        if (worst == 0 || f > largest) {
            worst = i;
            largest = f;
        }
    }
    return {worst, largest};
}

// Run after an atom is judged, whether rejected or retained, so that its neighbours are no longer
// charged for it and the loop in evaluate moves on to another atom.
void forget_atom(GeometryLists& g, int i) {
    std::erase_if(g.entries, [i](const Badness& e) { return e.first == i || e.middle == i || e.last == i; });
    // Records centred on the atom must go before it is erased from the others; otherwise the erase
    // would remove the centre and the first neighbour would take its place.
    std::erase_if(g.overcoordinated, [i](const std::vector<int>& r) { return r[0] == i; });
    for (std::vector<int>& r : g.overcoordinated) std::erase(r, i);
    // A record needs the centre and five neighbours. {7,1,2,3,4,5} shrinks to five numbers when
    // atom 3 is forgotten, and atom 7 is then no longer overcoordinated.
    std::erase_if(g.overcoordinated, [](const std::vector<int>& r) { return r.size() < MIN_JUDGED + 1; });
}

// nskipt counts rejections inside the moving limit of judge and ends the loop of evaluate; primary
// counts rejections among the first NKEPT atoms and is handed on through systa.
struct Judgement {
    int nskipt = 0;
    int primary = 0;
};

void retain(korx::Context& ctx, const korx::Atom& a, int i, double figure, bool lis1) {
    if (lis1) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Bad geometry for atom',I4, 1X, A6,             '  but atom is retained !' )",
                        {long{i}, a.name});
    }
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Bad geometry: atom',I4, 1X, A6,            ' GEOFOB =', F6.2, ' atom retained !!' )",
                    {long{i}, a.name, figure});
}

void judge(korx::Context& ctx, Vero& vero, int i, double figure, Judgement& j) {
    const Searda& s = vero.searda;
    korx::Atom& a = vero.atoms.atoms.at(i - 1);
    const bool primary = i <= s(sw::NKEPT);
    // With KRECY at 0 bad geometry is reported but no atom is changed. LIS1 hears of the primary
    // atoms and of those in the first 10/11 of NNEXT, for example up to 100 when NNEXT is 110.
    if (ctx.systa(korx::KRECY) == 0) {
        retain(ctx, a, i, figure, primary || i <= s(sw::NNEXT) * 10 / 11);
        return;
    }
    // Primary atoms are protected while NRECY is below 12; later atoms have no such protection and
    // go on to rejection.
    if (primary && s(sw::NRECY) < 12) {
        retain(ctx, a, i, figure, true);
        return;
    }
    if (a.name[0] != 'Q') {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Bad geometry: atom',I4, 1X, A6,            ' GEOFOB =',F6.2,' atom rejected :Q')",
                        {long{i}, a.name, figure});
    }
    if (primary) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Bad geometry: atom',I4, 1X, A6,                ' is rejected !' )",
                        {long{i}, a.name});
        ++j.primary;
    }
    // Rejection renames the atom in place and leaves it in the list, so atom numbers held in the
    // geometry lists stay valid.
    a.name = dummy_name(a.name);
    a.iz = 1;
    // A counted rejection moves the limit up by one. With NNEXT 20, rejecting atom 5 lets atom 21
    // count as well. Atoms beyond the limit are still renamed, but they do not bring the loop
    // nearer to mskip.
    if (i <= s(sw::NNEXT) + j.nskipt) ++j.nskipt;
}

void evaluate(korx::Context& ctx, Vero& vero, double zs) {
    const Searda& s = vero.searda;
    const int n = std::min({s(sw::NATOM), vero.atoms.nat(), static_cast<int>(vero.peaks.size())});
    if (n <= MIN_JUDGED || zs <= 0.0) return;
    // Upper limit of counted rejections. With n = 40 and NKEEP = 21 it is (40 - 21 + 3) / 2 = 11
    // while NRECY is below 12, and 20 afterwards.
    const int mskip = s(sw::NRECY) < 12 ? (n - s(sw::NKEEP) + 3) / 2 : n / 2;
    // Brings the peak heights to a common scale: zs = 600 leaves the figure as it is, zs = 150
    // doubles it.
    const double scfob = std::sqrt(CARBON_PEAK / zs);
    GeometryLists& g = lists(vero);
    Judgement j;
    // The sums are rebuilt on each pass because forgetting one atom can clear its neighbours. The
    // loop ends when the worst figure is below 0.9 or the limit of counted rejections is reached.
    for (;;) {
        const Sums sums = badness_sums(vero, g, n);
        const auto [worst, figure] = worst_atom(vero, sums, n, scfob);
        if (worst == 0 || figure < FIGURE_LIMIT) break;
        judge(ctx, vero, worst, figure, j);
        if (j.nskipt >= mskip) break;
        forget_atom(g, worst);
    }
    if (j.nskipt > j.primary) {
        korx::set_message_fmt(ctx, "(' Nr of peaks not output because of bad geometry:',I4)", {long{j.nskipt}});
        korx::shout(ctx);
    }
    ctx.systa(sysw::NREJECTED) = j.primary;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------

Contacts contacts_of(const Vero& vero, int i, int n) {
    const korx::Crystal& crys = vero.crys;
    const korx::Crysa& c = crys.a;
    const double dmax = vero.searda.real(sw::DMAX);
    const korx::Atom& a = vero.atoms.atoms.at(i - 1);
    const korx::Vec3 xi = a.position();
    Contacts out;
    for (int j = 1; j <= n; ++j) {
        const korx::Atom& b = vero.atoms.atoms.at(j - 1);
        const double reach = a.word(aiw::PEAK) + b.word(aiw::PEAK);
        for (int k = 1; k <= c.nsymm(); ++k) {
            const korx::Vec3 y = korx::symop1(crys, k, b.position());
            for (int sign = 1; sign <= c.icent(); ++sign) {
                for (int l = 1; l <= c.nlatt(); ++l) {
                    // Skips the atom itself, which is its own image under the identity. Its other
                    // images are tested like those of different atoms, and one atom can appear
                    // several times in the list through different images.
                    if (j == i && k == 1 && sign == 1 && l == 1) continue;
                    const korx::Difference diff = korx::distsq(crys, xi, korx::symop2(crys, sign, l, y), dmax);
                    if (diff.dsq > reach * reach) continue;
                    if (j == i) {
                        // The limit 0.04 is the square of 0.2 Angstrom. An own image that close is
                        // the same site on a symmetry element and is not listed as a contact; one
                        // farther off is.
                        const bool on = diff.dsq < ON_SYMMETRY_SQ;
                        out.symmetry = on ? -1 : std::max(out.symmetry, 1);
                        if (on) continue;
                    }
                    out.list.push_back({j, std::sqrt(diff.dsq), diff.d});
                }
            }
        }
    }
    return out;
}

int bond_angle(const korx::Crystal& crys, const Contact& k, const Contact& l) {
    // Besides marking the angle as not measured, this keeps the product of the two lengths in the
    // division below away from zero.
    if (k.d < TOO_SHORT_FOR_ANGLE || l.d < TOO_SHORT_FOR_ANGLE) return 0;
    const korx::Vec3 kl{k.diff[0] - l.diff[0], k.diff[1] - l.diff[1], k.diff[2] - l.diff[2]};
    const double dkl2 = korx::vmatv1(kl, crys.a.matrix(korx::crysa::RRMAT), kl);
    // Law of cosines, with the squared distance between the two neighbours taken from their
    // difference vector and the metric matrix. Lengths of 1.5 and 1.5 with a squared distance of
    // 4.5 give cosine 0 and 90 degrees. The factor 2.00001 holds the ratio just inside -1 to 1,
    // and a straight angle still rounds to 180.
    const double cosine = (l.d * l.d + k.d * k.d - dkl2) / (2.00001 * k.d * l.d);
    return static_cast<int>(std::lround(std::acos(std::clamp(cosine, -1.0, 1.0)) / radian()));
}

double bond_badness(double d) {
    if (d > BOND_SHORT && d < BOND_LONG) return 0.0;
    // BOND_MIDDLE merely picks the side, since lengths inside the range have already returned.
    // 1.70 gives 0.13 / 0.13 = 1.0; 1.05 gives 1.5 and is cut to 1.4.
    const double f = d > BOND_MIDDLE ? (d - BOND_LONG) / BOND_LONG_STEP : (BOND_SHORT - d) / BOND_SHORT_STEP;
    return std::min(f, BADNESS_CAP);
}

double angle_badness(int degrees) {
    if (degrees > ANGLE_SMALL && degrees < ANGLE_LARGE) return 0.0;
    const double f = degrees > ANGLE_MIDDLE ? (degrees - ANGLE_LARGE) / ANGLE_STEP : (ANGLE_SMALL - degrees) / ANGLE_STEP;
    // The cap acts before the weight, so an angle contributes at most 0.7. Both 90 and 139 degrees
    // lie 13 degrees outside the range and give 0.5.
    return std::min(f, BADNESS_CAP) * ANGLE_WEIGHT;
}

void bond_tables(korx::Context& ctx, Vero& vero, const std::function<void(korx::Context&, Vero&)>& refine) {
    const Searda& s = vero.searda;
    const int unit = s(sw::PRUNIT);
    const int kept = s(sw::NKEPT);
    const int n = std::min(s(sw::NATOM), vero.atoms.nat());
    // Fresh lists for each table run, so badness from an earlier run does not mix with the new
    // atom numbers.
    vero.geometry = std::make_shared<GeometryLists>();
    if (unit != 0) {
        korx::write_fmt(ctx, unit,
                        "(/,' Interatomic bonding distances  (Angstrom)',/,'       Atom    peak',/,'   No. name  "
                        "integr.  N1 dist  N2 dist  N3 dist  ....',/,'               x100',/)");
    }
    // Angles are kept for a second pass because their table is printed after the complete distance
    // table.
    std::vector<std::vector<Angle>> angles(n + 1);
    int stored = 0;
    bool many = false;
    for (int i = 1; i <= n; ++i) {
        if (unit != 0 && i == kept + 1) new_atoms_line(ctx, vero, unit);
        const Contacts c = contacts_of(vero, i, n);
        if (unit != 0) {
            short_contacts(ctx, vero, unit, i, c);
            distance_line(ctx, vero, unit, i, c);
        }
        many = many || c.list.size() > ANGLE_CONTACTS;
        if (c.list.empty()) continue;
        // geofob in mode 0 reads the contacts from the shared list, so they must be stored before
        // the call.
        lists(vero).contacts = c.list;
        geofob(ctx, vero, 0, i, 0.0);
        // The limit is tested before an atom's angles are added. The last atom admitted keeps its
        // whole set, and the total can pass MAX_ANGLES by up to 35.
        if (c.list.size() > 1 && stored < MAX_ANGLES) {
            angles[i] = angles_of(vero.crys, c);
            stored += static_cast<int>(angles[i].size());
        }
    }
    if (unit != 0 && many) korx::write_fmt(ctx, unit, "(/,' Note: angles are calculated only for the first 9 contacts')");
    if (ctx.systa(korx::KRECY) == 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(  ' For distances and angles, plots and COORDINATES see LIS1')");
    }
    angle_table(ctx, vero, angles);
    if (ctx.systa(sysw::FREE_RENAMING) == 1 && refine) refine(ctx, vero);
}

void quobb(korx::Context& ctx, Vero& vero) { bond_tables(ctx, vero, fcalr2); }

// The mode selects the work: 0 enters the bonds of atom i, a positive value its angles, and a
// negative value judges what was collected, using zscal. Bonds and angles must therefore be
// entered before the negative call.
void geofob(korx::Context& ctx, Vero& vero, int mode, int i, double zscal) {
    // Under free renaming nothing is collected or judged; the closing call just sets the number of
    // rejected atoms to 0.
    if (ctx.systa(sysw::FREE_RENAMING) != 0) {
        if (mode < 0) ctx.systa(sysw::NREJECTED) = 0;
        return;
    }
    if (mode < 0) {
        evaluate(ctx, vero, zscal);
        return;
    }
    if (i < 1 || !light(vero, i)) return;
    GeometryLists& g = lists(vero);
    if (mode == 0) {
        add_bonds(vero, g, i);
    } else {
        add_angles(vero, g, i);
    }
}

}  // namespace four
