// Fragment editor: the bond scheme (bonds from covalent radii, bond and atom types,
// hybridisation, expected hydrogen atoms) and the perception of planar (aromatic) rings.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// Covalent radii (Angstrom) by atomic number 1-102, the editor's own table.
constexpr std::array<double, 102> ARC1 = {
    0.32, 0.93, 1.23, 0.90, 0.82, 0.77, 0.75, 0.73, 0.72, 0.71, 1.54, 1.36, 1.18, 1.11, 1.06, 1.02, 0.99,
    0.98, 2.03, 1.74, 1.44, 1.32, 1.22, 1.18, 1.17, 1.17, 1.16, 1.15, 1.17, 1.25, 1.26, 1.22, 1.20, 1.16,
    1.14, 1.12, 2.16, 1.91, 1.62, 1.45, 1.34, 1.30, 1.27, 1.25, 1.25, 1.28, 1.34, 1.48, 1.44, 1.41, 1.40,
    1.36, 1.33, 1.31, 2.35, 1.98, 1.69, 1.65, 1.65, 1.64, 1.63, 1.62, 1.85, 1.61, 1.59, 1.59, 1.58, 1.57,
    1.56, 1.74, 1.56, 1.44, 1.34, 1.30, 1.28, 1.26, 1.27, 1.30, 1.34, 1.49, 1.48, 1.47, 1.46, 1.46, 1.45,
    1.50, 1.50, 1.50, 1.50, 1.65, 1.50, 1.42, 1.50, 1.50, 1.50, 1.50, 1.50, 1.50, 1.50, 1.50, 0.32, 0.32};

// Rebuilds the bond scheme of the fragment from the atom positions and finds its flat rings.
// bschem clears the old scheme, then works in a fixed order: bonds from distances, neighbour lists
// from bonds, atom types, rings from the atom types, and hybridisation last, because it reads the
// aromatic bond type that the ring step sets. The ring step cuts the ring part into paths between
// branch atoms and joins sets of them into closed rings of 5 to 7 bonds. The results stay in Ravu
// as atom and bond indices, so a change to the atom list makes them stale.
constexpr double BOND_FACTOR = 1.15;
constexpr double EXACT = 1e-9;  // a distance of exactly 1.15 (r1 + r2) is a bond
constexpr double PLANAR = 0.25;  // largest distance from the plane of a flat ring
constexpr int SMALLEST_RING = 5;
constexpr int LARGEST_RING = 7;
constexpr int Z_C = 6, Z_N = 7, Z_O = 8;

constexpr std::array<std::string_view, 7> BOND_NAMES = {"Single", "Double", "Triple", "Metal pi",
                                                        "Aromatic", "Undetermined", "Delocalized N:O"};
constexpr std::array<std::string_view, 7> ATOM_NAMES = {"Aliph. cyclic", "End-of-chain", "Side-chain",
                                                        "Connecting", "Aromatic", "Isolated", "Undetermined"};
constexpr std::array<std::string_view, 5> HYBRID_NAMES = {"---", "sp", "sp2", "sp3", "Und"};

bool pair(int z1, int z2, int a, int b) { return (z1 == a && z2 == b) || (z1 == b && z2 == a); }

// Length decides for C-C, C-N, C-O and N-O pairs; other pairs are single. The limits are
// exclusive: C-C at 1.25 is double and at 1.40 single. Aromatic is not given here: a ring bond of
// 1.39 starts as double and take_ring changes it.
int bond_type(int z1, int z2, double d) {
    if (z1 == Z_C && z2 == Z_C) {
        if (d < 1.25) return B_TRIPLE;
        if (d < 1.4) return B_DOUBLE;
    }
    if (pair(z1, z2, Z_C, Z_N) && d < 1.25) return B_TRIPLE;
    if (pair(z1, z2, Z_C, Z_O) && d < 1.3) return B_DOUBLE;
    if (pair(z1, z2, Z_N, Z_O) && d < 1.25) return B_NO_DELOC;
    return B_SINGLE;
}

void find_bonds(Ravu& r) {
    for (int i = 0; i < r.nat(); ++i) {
        for (int j = i + 1; j < r.nat(); ++j) {
            // For C-C the limit is 1.15 x (0.77 + 0.77) = 1.771. The axis loop below stops once a
            // coordinate differs by more than that, which leaves sq incomplete, so near has to be
            // tested first.
            const double limit = BOND_FACTOR * zzdist(r.atoms[i].iz, r.atoms[j].iz);
            double sq = 0;
            bool near = true;
            for (int k = 0; k < 3 && near; ++k) {
                const double dk = r.atoms[i].w[k] - r.atoms[j].w[k];
                near = std::abs(dk) <= limit + EXACT;
                sq += dk * dk;
            }
            if (!near || sq > limit * limit + EXACT) continue;
            if (static_cast<int>(r.bonds.size()) > BOND_WARNING) {
                korx::write_line(r.ctx, LIS1, " Too many bonds....., TRY TO CONTINUE !");
                r.say(" Too many bonds....., TRY TO CONTINUE !");
            }
            // From 321 bonds on the pair is dropped, but the loop runs on, so the warning is
            // repeated for each further bonded pair.
            if (static_cast<int>(r.bonds.size()) >= MAX_BONDS) continue;
            const double d = std::sqrt(sq);
            r.bonds.push_back({i, j, d, bond_type(r.atoms[i].iz, r.atoms[j].iz, d)});
        }
    }
}

void neighbour_lists(Ravu& r) {
    for (int b = 0; b < static_cast<int>(r.bonds.size()); ++b) {
        const int i = r.bonds[b].a, j = r.bonds[b].b;
        // ncon counts the bond before the capacity test and can therefore exceed the list length.
        // The lists take a bond at both ends or at neither, and icon and iconb grow together, so
        // the same position in both means the same bond.
        ++r.ncon[i];
        ++r.ncon[j];
        if (static_cast<int>(r.icon[i].size()) < MAX_NEIGHBOURS && static_cast<int>(r.icon[j].size()) < MAX_NEIGHBOURS) {
            r.icon[i].push_back(j);
            r.iconb[i].push_back(b);
            r.icon[j].push_back(i);
            r.iconb[j].push_back(b);
        } else {
            korx::write_line(r.ctx, LIS1, " Too many bonds on a single atom (continue anyhow..)");
            r.say(" Too many bonds on a single atom (continue anyhow..)");
        }
    }
}

// Chains are pruned from their ends; what remains is the ring part.
void atom_types(Ravu& r) {
    for (int i = 0; i < r.nat(); ++i) r.katyp[i] = r.ncon[i] == 0 ? A_ISOLATED : (r.ncon[i] == 1 ? A_END : A_CYCLIC);
    std::vector<Bond> left = r.bonds;
    // Each pass removes one bond, so the loop ends. Links between two rings stay, since their
    // atoms never come down to one bond, and count as cyclic.
    for (;;) {
        std::vector<int> count(r.atoms.size(), 0);
        for (const Bond& b : left) {
            ++count[b.a];
            ++count[b.b];
        }
        const auto one = std::find(count.begin(), count.end(), 1);
        if (one == count.end()) return;
        const int atom = static_cast<int>(one - count.begin());
        const auto bond = std::find_if(left.begin(), left.end(), [&](const Bond& b) { return b.a == atom || b.b == atom; });
        left.erase(bond);
        if (r.katyp[atom] != A_END) r.katyp[atom] = A_SIDE;
    }
}

// ---------------------------------------------------------------------------
// Ring perception
// ---------------------------------------------------------------------------

struct Path {
    int first = 0, second = 0;  // end atoms
    int length = 0;             // bonds
    std::vector<int> inner;     // inner atoms
};

// Aromatic atoms count too, so ring can run again on a scheme it has already marked.
bool ring_atom(const Ravu& r, int i) { return r.katyp[i] == A_CYCLIC || r.katyp[i] == A_AROMATIC; }

std::vector<Path> ring_paths(const Ravu& r, const std::vector<int>& ring_bonds) {
    std::vector<int> nring(r.atoms.size(), 0);
    for (int b : ring_bonds) {
        ++nring[r.bonds[b].a];
        ++nring[r.bonds[b].b];
    }
    std::vector<bool> branch(r.atoms.size());
    bool any = false;
    for (std::size_t i = 0; i < branch.size(); ++i) {
        // Branch atoms have more than two ring bonds. Naphthalene has two of them, which gives
        // paths of 1, 5 and 5 bonds.
        branch[i] = nring[i] > 2;
        any = any || branch[i];
    }
    // A plain ring has no branch atom, so one of its atoms is made one; benzene then gives a
    // single path of 6 bonds from that atom back to itself.
    if (!any && !ring_bonds.empty()) branch[r.bonds[ring_bonds.front()].b] = true;
    std::vector<Path> paths;
    for (int b : ring_bonds)
        if (branch[r.bonds[b].a] && branch[r.bonds[b].b]) paths.push_back({r.bonds[b].a, r.bonds[b].b, 1, {}});
    std::vector<bool> marked(r.atoms.size(), false);
    for (int b : ring_bonds) {
        const Bond& bond = r.bonds[b];
        // Bonds with two branch ends were taken above, and a bond with none is not a place to
        // start a path.
        if (branch[bond.a] == branch[bond.b]) continue;
        const int start = branch[bond.a] ? bond.a : bond.b;
        int current = branch[bond.a] ? bond.b : bond.a;
        if (marked[current]) continue;
        Path p{start, start, 1, {}};
        int via = b;
        while (!branch[current]) {
            marked[current] = true;
            p.inner.push_back(current);
            int next_bond = -1;
            // An atom that is no branch has at most two ring bonds, so besides via at most one can
            // be found.
            for (int c : ring_bonds)
                if (c != via && (r.bonds[c].a == current || r.bonds[c].b == current)) next_bond = c;
            if (next_bond < 0) break;
            via = next_bond;
            current = r.bonds[via].a == current ? r.bonds[via].b : r.bonds[via].a;
            ++p.length;
        }
        p.second = current;
        paths.push_back(std::move(p));
    }
    return paths;
}

// Whether the paths join end to end into one cycle.
bool cycle(const std::vector<Path>& paths, const std::vector<int>& set) {
    // Starts at the second end of the first path and appends an unused path that touches the
    // current atom, turning it round if needed. The set is a cycle when no path is left over and
    // the walk is back at the first end.
    std::vector<bool> used(set.size(), false);
    used[0] = true;
    int current = paths[set[0]].second;
    for (std::size_t step = 1; step < set.size(); ++step) {
        bool found = false;
        for (std::size_t k = 1; k < set.size() && !found; ++k) {
            if (used[k]) continue;
            const Path& p = paths[set[k]];
            if (p.first != current && p.second != current) continue;
            current = p.first == current ? p.second : p.first;
            used[k] = found = true;
        }
        if (!found) return false;
    }
    return current == paths[set[0]].first;
}

// Lists the atoms of the set without repeats. Inner atoms are sorted by index, not by their place
// along the path, so the list must not be read as the order around the ring.
std::vector<int> solato(const std::vector<Path>& paths, const std::vector<int>& set) {
    std::vector<int> list;
    const auto add = [&](int a) {
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    };
    for (int k : set) {
        add(paths[k].first);
        std::vector<int> inner = paths[k].inner;
        std::sort(inner.begin(), inner.end());
        for (int a : inner) add(a);
        add(paths[k].second);
    }
    return list;
}

// Takes the plane through the first three atoms and tests the rest against it. The list must hold
// at least three atoms, which take_ring checks first; exactly three always pass.
bool platst(const Ravu& r, const std::vector<int>& list) {
    const korx::Vec3 a1 = r.atoms[list[0]].position(), a2 = r.atoms[list[1]].position(), a3 = r.atoms[list[2]].position();
    const korx::Vec3 n = korx::vecaxb({a2[0] - a1[0], a2[1] - a1[1], a2[2] - a1[2]}, {a3[0] - a2[0], a3[1] - a2[1], a3[2] - a2[2]});
    const auto dot = [&](const korx::Vec3& x) { return n[0] * x[0] + n[1] * x[1] + n[2] * x[2]; };
    const double s = dot(a1);
    for (std::size_t k = 3; k < list.size(); ++k)
        if (std::abs(dot(r.atoms[list[k]].position()) - s) > PLANAR) return false;
    return true;
}

// Returns false when the ring store is full (perception ends).
bool take_ring(Ravu& r, const std::vector<int>& list) {
    if (list.size() < 3) return true;
    if (!platst(r, list)) {
        // Atoms already aromatic through another ring keep that type.
        for (int a : list)
            if (r.katyp[a] != A_AROMATIC) r.katyp[a] = A_CYCLIC;
        return true;
    }
    if (static_cast<int>(r.rings.size()) >= MAX_RINGS) return false;
    r.rings.push_back(list);
    for (int a : list) r.katyp[a] = A_AROMATIC;
    for (Bond& b : r.bonds) {
        // One end in this ring is enough, provided both atoms are aromatic by now, so a bond to an
        // earlier aromatic ring is changed too.
        const bool in_ring = std::find(list.begin(), list.end(), b.a) != list.end() ||
                             std::find(list.begin(), list.end(), b.b) != list.end();
        if (in_ring && r.katyp[b.a] == A_AROMATIC && r.katyp[b.b] == A_AROMATIC) b.type = B_AROMATIC;
    }
    return true;
}

// Path ends as a multigraph: a candidate set of paths can only close into a cycle when
// every end atom is met an even number of times. The search tracks the atoms met an odd
// number of times and drops a branch when the paths still allowed (later in the order,
// within the length left) cannot even them out; the sets it still tries, and so the
// rings found and their order, are those of the full search.
class EndParity {
public:
    EndParity(const std::vector<Path>& paths, std::size_t atoms) : paths_(paths), degree_(atoms, 0), last_(atoms, -1) {
        for (int k = 0; k < static_cast<int>(paths.size()); ++k) {
            last_[paths[k].first] = k;
            last_[paths[k].second] = k;
        }
    }
    // step is 1 when a path joins the set and -1 when it leaves; the calls must be paired, or the
    // counts no longer describe the set.
    void add(int k, int step) {
        touch(paths_[k].first, step);
        touch(paths_[k].second, step);
    }
    // Whether a set extended only by paths after `after`, with at most `length` more
    // bonds, could still have every end atom met an even number of times.
    bool can_close(int after, int length) const {
        // One path can even out two atoms at most and is at least one bond long. With four odd
        // atoms and one bond left, (4 + 1) / 2 = 2 exceeds 1 and the branch is dropped.
        if ((static_cast<int>(odd_.size()) + 1) / 2 > length) return false;
        return std::all_of(odd_.begin(), odd_.end(), [&](int a) { return last_[a] > after; });
    }

private:
    void touch(int atom, int step) {
        degree_[atom] += step;
        const auto at = std::find(odd_.begin(), odd_.end(), atom);
        if (degree_[atom] % 2 != 0 && at == odd_.end()) odd_.push_back(atom);
        if (degree_[atom] % 2 == 0 && at != odd_.end()) odd_.erase(at);
    }
    const std::vector<Path>& paths_;
    std::vector<int> degree_;
    std::vector<int> last_;  // highest path number with the atom as an end
    std::vector<int> odd_;
};

}  // namespace

// Tries sets of paths in rising path number, so no set is met twice, and passes the closed ones of
// 5 to 7 bonds to take_ring. For naphthalene the 1-bond path closes with either 5-bond path to a
// ring of 6, while 5 + 5 = 10 is over the limit.
void ring(Ravu& r, RingSearch search) {
    r.rings.clear();
    std::vector<int> ring_bonds;
    for (int b = 0; b < static_cast<int>(r.bonds.size()); ++b)
        if (ring_atom(r, r.bonds[b].a) && ring_atom(r, r.bonds[b].b)) ring_bonds.push_back(b);
    r.kring = 1;
    if (ring_bonds.empty() || static_cast<int>(ring_bonds.size()) >= MAX_RING_BONDS) return;
    const std::vector<Path> paths = ring_paths(r, ring_bonds);
    EndParity parity(paths, r.atoms.size());
    std::vector<int> set;
    bool go_on = true;
    const std::function<void(int, int)> extend = [&](int from, int sum) {
        for (int k = from; k < static_cast<int>(paths.size()) && go_on; ++k) {
            const int total = sum + paths[k].length;
            // The paths are not sorted by length, so a later and shorter one may still fit.
            if (total > LARGEST_RING) continue;
            set.push_back(k);
            parity.add(k, 1);
            if (total >= SMALLEST_RING) {
                const bool closed = set.size() == 1 ? paths[k].first == paths[k].second : cycle(paths, set);
                if (closed) go_on = take_ring(r, solato(paths, set));
            }
            if (set.size() < LARGEST_RING && (search == RingSearch::Full || parity.can_close(k, LARGEST_RING - total)))
                extend(k + 1, total);
            // Undoes the step above, so the next k starts from the set as it was on entry.
            parity.add(k, -1);
            set.pop_back();
        }
    };
    extend(0, 0);
}

namespace {

// Hybridisation and the hydrogen atoms an atom still lacks, from its bonds.
void hybridisation(Ravu& r, int i) {
    // -1 stands for not determined and remains for other elements and for bond patterns that match
    // no case below.
    r.nhfree[i] = -1;
    const int z = r.atoms[i].iz;
    if (z != Z_C && z != Z_N && z != Z_O) return;
    r.khyb[i] = z == Z_C ? H_SP3 : (z == Z_N ? H_SP2 : H_SP);
    int nt = 0;
    // The sum of the type codes tells the pattern: single 1, double 2, triple 3, aromatic 5,
    // delocalized N:O 7. For carbon, 10 is two aromatic bonds, 11 two aromatic and one single, and
    // 15 three aromatic. Renumbering BondType would upset these sums.
    for (int b : r.iconb[i]) nt += r.bonds[b].type;
    const int c = r.ncon[i];
    const auto set = [&](int hyb, int h) {
        r.khyb[i] = hyb;
        r.nhfree[i] = h;
    };
    if (z == Z_C) {
        // The lone bond's code is taken from four: a triple bond leaves 4 - 3 = 1, a single bond
        // 3.
        if (c == 1 && nt >= 1 && nt <= 3) set(nt == 1 ? H_SP3 : (nt == 2 ? H_SP2 : H_SP), 4 - nt);
        else if (c == 2 && nt == 2) set(H_SP3, 2);
        else if (c == 2 && (nt == 3 || nt == 10)) set(H_SP2, 1);
        else if (c == 3 && nt == 3) set(H_SP3, 1);
        else if (c == 3 && (nt == 4 || nt == 11 || nt == 15)) set(H_SP2, 0);
        else if (c == 4 && nt == 4) set(H_SP3, 0);
    } else if (z == Z_N) {
        // With three bonds on nitrogen, 15 also arises in a nitro group, as 1 + 7 + 7.
        if (c == 1 && nt >= 1 && nt <= 3) set(nt == 1 ? H_SP2 : H_SP, 3 - nt);
        else if (c == 2 && nt == 2) set(H_SP2, 1);
        else if (c == 2 && nt == 3) set(H_SP, 0);
        else if (c == 2 && nt == 10) set(H_SP2, 1);
        else if (c == 3 && (nt == 3 || nt == 11 || nt == 15)) set(H_SP2, 0);
        else if (c == 4 && nt == 4) set(H_SP3, 0);
    } else {
        if (c == 1 && nt == 1) set(H_SP2, 1);
        else if (c == 1 && (nt == 2 || nt == 7)) set(H_SP, 0);
        else if (c == 2 && nt == 2) set(H_SP2, 0);
    }
}

void print_tables(Ravu& r) {
    korx::Context& ctx = r.ctx;
    put(ctx, LIS2, "(/' Atomic connectivity of the input atoms'/' Atom    Atom-type      Hybr.  H?  NB  Z  Bonds:')");
    for (int i = 0; i < r.nat(); ++i) {
        std::vector<korx::fmt::Value> items{r.atoms[i].name, std::string(ATOM_NAMES[r.katyp[i] - 1]),
                                            std::string(HYBRID_NAMES[r.khyb[i] - 1]), long{r.nhfree[i]}, long{r.ncon[i]}};
        if (r.katyp[i] == A_ISOLATED) {
            put(ctx, LIS2, "(1X,A6,2X,A15,1X,A3,I5,I4)", items);
            continue;
        }
        items.emplace_back(long{r.atoms[i].iz});
        for (int n : r.icon[i]) items.emplace_back(r.atoms[n].name);
        put(ctx, LIS2, "(1X,A6,2X,A15,1X,A3,I5,I4,I3,1X,10(1X,A6))", items);
    }
    put(ctx, LIS2, "(/' Table of bonds'/' Atom    Atom    Dist   Bond-type')");
    for (const Bond& b : r.bonds)
        put(ctx, LIS2, "(1X,A6,2X,A6,2X,F5.3,2X,A15)",
            {r.atoms[b.a].name, r.atoms[b.b].name, b.d, std::string(BOND_NAMES[b.type - 1])});
}

}  // namespace

double zzdist(int z1, int z2) {
    // Atomic numbers outside 1 to 102 get radius 0, so the bond limit of such a pair rests on the
    // other atom alone.
    const auto radius = [](int z) { return z >= 1 && z <= static_cast<int>(ARC1.size()) ? ARC1[z - 1] : 0.0; };
    return radius(z1) + radius(z2);
}

void bschem(Ravu& r) {
    const std::size_t n = r.atoms.size();
    r.kring = 0;
    r.bonds.clear();
    r.ncon.assign(n, 0);
    r.icon.assign(n, {});
    r.iconb.assign(n, {});
    r.katyp.assign(n, A_UNDETERMINED);
    r.khyb.assign(n, H_NONE);
    r.nhfree.assign(n, -1);
    find_bonds(r);
    neighbour_lists(r);
    atom_types(r);
    ring(r);
    for (int i = 0; i < r.nat(); ++i) hybridisation(r, i);
    // The flag lives in the Starter, not in Ravu, so the tables are printed for the first scheme
    // of a run and not after each edit.
    if (!r.s.ravu_once.tables) {
        r.s.ravu_once.tables = true;
        print_tables(r);
    }
}

}  // namespace qzstart
