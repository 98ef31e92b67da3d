// Atom sets that are one model under the origin shifts and the enantiomorph.
#include "blorm/equivalent_sets.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

struct SetAtom {
    korx::Vec3 x{};
    long z = 0;
};

std::vector<SetAtom> atoms_of(std::span<const double> set) {
    const long nat = std::lround(set[as::NAT - 1]);
    std::vector<SetAtom> out;
    for (int i = 1; i <= nat && i <= as::MAX_ATOMS; ++i) {
        out.push_back({{set[as::atom(i, 1) - 1], set[as::atom(i, 2) - 1], set[as::atom(i, 3) - 1]},
                       std::lround(set[as::atom(i, 5) - 1])});
    }
    return out;
}

// Images of the atoms of the earlier set, computed once per comparison.
using AtomImages = std::vector<std::vector<korx::Vec3>>;

// Every moved atom paired with a distinct atom of the same Z that it lies on. An atom
// may lie on two earlier atoms; the pairing is sought by augmenting paths, so that such
// an atom does not keep the one earlier atom that another moved atom needs.
bool all_matched(const korx::Crystal& crys, const std::vector<SetAtom>& earlier, const AtomImages& images,
                 const std::vector<korx::Vec3>& moved, const std::vector<SetAtom>& later, double dmax) {
    std::vector<std::vector<std::size_t>> fits(moved.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
        for (std::size_t a = 0; a < earlier.size(); ++a) {
            if (earlier[a].z != later[i].z) continue;
            for (const korx::Vec3& im : images[a]) {
                if (korx::iselfd(crys, moved[i], im, dmax) == 1) {
                    fits[i].push_back(a);
                    break;
                }
            }
        }
        if (fits[i].empty()) return false;
    }
    std::vector<int> owner(earlier.size(), -1);  // moved atom paired with each earlier atom
    std::vector<bool> seen;
    // Pairs moved atom i, taking an earlier atom from its owner when that owner can move on.
    auto place = [&](auto& self, std::size_t i) -> bool {
        for (const std::size_t a : fits[i]) {
            if (seen[a]) continue;
            seen[a] = true;
            if (owner[a] < 0 || self(self, static_cast<std::size_t>(owner[a]))) {
                owner[a] = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < moved.size(); ++i) {
        seen.assign(earlier.size(), false);
        if (!place(place, i)) return false;
    }
    return true;
}

}  // namespace

std::optional<korx::Vec3> enantiomorph_centre(const korx::Crystal& crys) {
    const std::vector<korx::Vec3> centres = korx::hand_centres(crys);
    if (centres.empty()) return std::nullopt;
    return centres.front();
}

bool same_model(const korx::Crystal& crys, const Origins& origins, const std::optional<korx::Vec3>& hand_centre,
                std::span<const double> earlier, std::span<const double> later, double dmax) {
    const std::vector<SetAtom> a = atoms_of(earlier);
    const std::vector<SetAtom> b = atoms_of(later);
    if (a.size() != b.size() || a.empty()) return false;
    AtomImages images;
    for (const SetAtom& s : a) images.push_back(alleqp(crys, s.x, MAX_ATOM_IMAGES, false, true));
    const bool polar = origins.free_directions != 0;
    // The set as it is, then in the other hand (c - x) where the group has a centre c.
    struct Hand {
        double sign;
        korx::Vec3 centre;
    };
    std::vector<Hand> hands{{1.0, {0.0, 0.0, 0.0}}};
    if (hand_centre) hands.push_back({-1.0, *hand_centre});
    for (const Hand& h : hands) {
        for (const korx::Vec3& o : origins.vectors) {
            std::vector<korx::Vec3> moved;
            for (const SetAtom& s : b) {
                korx::Vec3 x{};
                for (int k = 0; k < 3; ++k) x[k] = h.sign * s.x[k] + h.centre[k] + o[k];
                moved.push_back(x);
            }
            if (!polar) {
                if (all_matched(crys, a, images, moved, b, dmax)) return true;
                continue;
            }
            // Along the free directions the shift is whatever brings the first atom onto
            // an image of an atom of its type.
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (a[k].z != b[0].z) continue;
                for (const korx::Vec3& im : images[k]) {
                    const korx::Vec3 onto = polash(moved[0], im, origins.free_directions, origins.flags);
                    const korx::Vec3 shift{onto[0] - moved[0][0], onto[1] - moved[0][1], onto[2] - moved[0][2]};
                    std::vector<korx::Vec3> shifted = moved;
                    for (korx::Vec3& x : shifted) x = {x[0] + shift[0], x[1] + shift[1], x[2] + shift[2]};
                    if (all_matched(crys, a, images, shifted, b, dmax)) return true;
                }
            }
        }
    }
    return false;
}

int drop_equivalent_sets(const korx::Crystal& crys, const Origins& origins, RankedList& sets, double dmax) {
    const std::optional<korx::Vec3> hand_centre = enantiomorph_centre(crys);
    std::vector<std::vector<double>> kept;
    for (int k = 1; k <= sets.size(); ++k) {
        const std::span<const double> s = sets.ranked(k);
        bool repeat = false;
        for (const std::vector<double>& e : kept) repeat = repeat || same_model(crys, origins, hand_centre, e, s, dmax);
        if (!repeat) kept.emplace_back(s.begin(), s.end());
    }
    const int dropped = sets.size() - static_cast<int>(kept.size());
    if (dropped == 0) return 0;
    sets.clear();
    for (const std::vector<double>& e : kept) sets.add(e);
    sets.sort();
    return dropped;
}

void drop_equivalent_sets(korx::Context& ctx, Blorm& b) {
    const int dropped = drop_equivalent_sets(b.crys, b.origins, b.sets, SAME_MODEL_MATCH);
    if (dropped == 0) return;
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' Atom sets that repeat a better one under an origin shift or the enantiomorph:',I3,"
                    "' dropped')",
                    {long{dropped}});
}

}  // namespace blorm
