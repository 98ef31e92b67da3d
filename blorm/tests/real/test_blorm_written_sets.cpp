// The atom sets BLORM writes on measured data are distinct models: `quoran CCODE BLORM`
// from the crystal data of the refined model (atom lines removed) and the measured
// reflections, then the sets of BLORM's final listing on LIS1 are compared pair by pair.
// A later set repeats an earlier one when it has as many atoms and a transformation
// x -> s x + t (s = 1, or s = -1 for the other hand) that maps the group onto itself
// puts every one of its atoms within 0.3 A of a symmetry image of a different atom of
// the earlier set with the same element. The transformations are found here from the
// operators of the model file alone (t on a grid of 1/24 of the cell edges, plus any
// shift along a direction that every operator leaves fixed), and the atoms are paired by
// a full bipartite matching. A later set with fewer atoms that lies on part of an
// earlier model is a smaller model of its own and must stay: p31c writes one. Skips when
// ../shared/data/real is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using real_data::Lines;
using real_data::Position;

const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const char* const PROGRAMS[] = {"qzstart", "qzmain", "vero", "blorm"};
constexpr double SAME_ATOM = 0.3;  // Angstrom
constexpr int GRID = 24;           // origin shifts are multiples of 1/24 (1/8 and 1/3 included)

struct WrittenAtom {
    std::string element;
    Position x{};
};
using WrittenSet = std::vector<WrittenAtom>;

// The sets of the last listing "Set FOM MinAv Min1 Minx ..." of BLORM's part of LIS1:
// a set line "m FOM MinAv Min1 Minx", then one line per atom "name x y z mult".
std::vector<WrittenSet> written_sets(const Lines& lis1) {
    std::size_t start = lis1.size();
    for (std::size_t i = 0; i < lis1.size(); ++i) {
        if (lis1[i].find("Execute program BLORM") != std::string::npos) start = lis1.size();
        if (lis1[i].find("Set FOM MinAv Min1 Minx") != std::string::npos) start = i + 1;
    }
    std::vector<WrittenSet> sets;
    for (std::size_t i = start; i < lis1.size(); ++i) {
        const auto w = real_data::words(lis1[i]);
        if (w.size() != 5) {
            if (!sets.empty()) break;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(w[0][0]))) {
            sets.emplace_back();
        } else if (!sets.empty() && std::isalpha(static_cast<unsigned char>(w[0][0]))) {
            WrittenAtom a{real_data::element_symbol(w[0]), {}};
            for (int k = 0; k < 3; ++k) a.x[k] = real_data::number(w[k + 1]).value_or(0.0);
            sets.back().push_back(a);
        } else {
            break;
        }
    }
    return sets;
}

// A transformation x -> s x + t that maps the group onto itself; along the free
// directions t is whatever the atoms ask.
struct Move {
    double s = 1.0;
    Position t{};
};

// Directions k that every operator leaves fixed (column k of every rotation the unit vector).
std::array<bool, 3> free_directions(const real_data::Crystal& c) {
    std::array<bool, 3> free{true, true, true};
    for (const auto& op : c.ops) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) free[k] = free[k] && op.r[i][k] == (i == k ? 1.0 : 0.0);
        }
    }
    return free;
}

// (R, u) conjugated by the move is (R, (I - R) t + s u); the move is allowed when that is
// an operator of the group again for every operator, up to whole cells.
std::vector<Move> group_moves(const real_data::Crystal& c) {
    const std::array<bool, 3> free = free_directions(c);
    std::vector<Move> moves;
    for (const double s : {1.0, -1.0}) {
        for (int i = 0; i < (free[0] ? 1 : GRID); ++i) {
            for (int j = 0; j < (free[1] ? 1 : GRID); ++j) {
                for (int k = 0; k < (free[2] ? 1 : GRID); ++k) {
                    const Position t{static_cast<double>(i) / GRID, static_cast<double>(j) / GRID,
                                     static_cast<double>(k) / GRID};
                    const bool allowed = std::all_of(c.ops.begin(), c.ops.end(), [&](const real_data::SymOp& op) {
                        Position u{};
                        for (int a = 0; a < 3; ++a) {
                            u[a] = t[a] + s * op.t[a];
                            for (int b = 0; b < 3; ++b) u[a] -= op.r[a][b] * t[b];
                        }
                        return std::any_of(c.ops.begin(), c.ops.end(), [&](const real_data::SymOp& o) {
                            for (int a = 0; a < 3; ++a) {
                                for (int b = 0; b < 3; ++b)
                                    if (o.r[a][b] != op.r[a][b]) return false;
                                const double d = o.t[a] - u[a];
                                if (std::abs(d - std::round(d)) > 1e-6) return false;
                            }
                            return true;
                        });
                    });
                    if (allowed) moves.push_back({s, t});
                }
            }
        }
    }
    return moves;
}

// Every later atom paired with a distinct earlier atom it fits (augmenting paths).
bool one_to_one(const std::vector<std::vector<bool>>& fits, std::size_t n_earlier) {
    const std::size_t n = fits.size();
    std::vector<int> owner(n_earlier, -1);  // later atom paired with each earlier atom
    std::function<bool(std::size_t, std::vector<bool>&)> place = [&](std::size_t b, std::vector<bool>& seen) {
        for (std::size_t a = 0; a < n_earlier; ++a) {
            if (!fits[b][a] || seen[a]) continue;
            seen[a] = true;
            if (owner[a] < 0 || place(static_cast<std::size_t>(owner[a]), seen)) {
                owner[a] = static_cast<int>(b);
                return true;
            }
        }
        return false;
    };
    for (std::size_t b = 0; b < n; ++b) {
        std::vector<bool> seen(n_earlier, false);
        if (!place(b, seen)) return false;
    }
    return true;
}

// Whether a move puts every atom of the later set on a different atom of the earlier
// one: a repeat when the two have as many atoms, a part of the earlier model when the
// later set has fewer.
bool inside(const real_data::Crystal& c, const std::vector<Move>& moves, const WrittenSet& earlier,
            const WrittenSet& later) {
    if (later.size() > earlier.size() || later.empty()) return false;
    const std::array<bool, 3> free = free_directions(c);
    for (const Move& m : moves) {
        Position first{};
        for (int k = 0; k < 3; ++k) first[k] = m.s * later[0].x[k] + m.t[k];
        // Shifts along the free directions: those that put the first atom on an image of
        // an earlier atom of its element.
        std::vector<Position> shifts{{0.0, 0.0, 0.0}};
        if (free[0] || free[1] || free[2]) {
            shifts.clear();
            for (const WrittenAtom& a : earlier) {
                if (a.element != later[0].element) continue;
                for (const auto& op : c.ops) {
                    const Position im = op.apply(a.x);
                    Position d{};
                    for (int k = 0; k < 3; ++k) d[k] = free[k] ? im[k] - first[k] : 0.0;
                    shifts.push_back(d);
                }
            }
        }
        for (const Position& d : shifts) {
            std::vector<std::vector<bool>> fits(later.size(), std::vector<bool>(earlier.size(), false));
            for (std::size_t b = 0; b < later.size(); ++b) {
                Position x{};
                for (int k = 0; k < 3; ++k) x[k] = m.s * later[b].x[k] + m.t[k] + d[k];
                for (std::size_t a = 0; a < earlier.size(); ++a) {
                    fits[b][a] = earlier[a].element == later[b].element && c.distance(earlier[a].x, x) < SAME_ATOM;
                }
            }
            if (one_to_one(fits, earlier.size())) return true;
        }
    }
    return false;
}

std::string text_of(const WrittenSet& set) {
    std::ostringstream out;
    for (const WrittenAtom& a : set) out << ' ' << a.element << ' ' << a.x[0] << ' ' << a.x[1] << ' ' << a.x[2] << ';';
    return out.str();
}

struct Case {
    const char* name;
    bool part_written;  // a later set that is part of an earlier, larger one is among the sets
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class BlormWrittenSets : public ::testing::TestWithParam<Case> {};

TEST_P(BlormWrittenSets, NoSetRepeatsAnEarlierOne) {
    const Case c = GetParam();
    const std::string name = c.name;
    const auto set = real_data::dataset(name);
    if (!set) GTEST_SKIP() << real_data::skip_message(name);
    for (const char* p : PROGRAMS) {
        if (!fs::exists(BIN / p)) GTEST_SKIP() << "the " << p << " executable is not built: " << BIN;
    }
    const real_data::Model model = real_data::read_model(set->model_file);
    korx::testing::TempDir dir;
    const std::string ccode = real_data::upper(name);
    real_data::write_job(*set, dir.path(), ccode);
    fs::create_directory("bin");
    for (const char* p : PROGRAMS) fs::create_symlink(BIN / p, fs::path("bin") / p);
    const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() + "' timeout 600 bash '" +
                                QUORAN.string() + "' " + ccode + " BLORM >quoran.out 2>&1 </dev/null";
    // The chain goes on past BLORM to programs not linked here; the script stops there.
    const int status = std::system(command.c_str());
    const std::string script_out = real_data::file_text("quoran.out");
    ASSERT_TRUE(status == 0 || script_out.find(" not found (") != std::string::npos) << script_out;

    const std::vector<WrittenSet> sets = written_sets(real_data::file_lines(real_data::lower(name) + ".lis1"));
    ASSERT_FALSE(sets.empty()) << real_data::file_text(real_data::lower(name) + ".lis1");
    const std::vector<Move> moves = group_moves(model.crystal);
    ASSERT_FALSE(moves.empty());
    int parts = 0;  // later sets that are part of an earlier, larger one
    for (std::size_t j = 1; j < sets.size(); ++j) {
        bool part = false;
        for (std::size_t i = 0; i < j; ++i) {
            if (sets[j].size() == sets[i].size()) {
                EXPECT_FALSE(inside(model.crystal, moves, sets[i], sets[j]))
                    << "set " << j + 1 << text_of(sets[j]) << " repeats set " << i + 1 << text_of(sets[i]);
            } else {
                part = part || inside(model.crystal, moves, sets[i], sets[j]);
            }
        }
        parts += part ? 1 : 0;
    }
    std::printf("%s: %zu sets written, %d of them part of an earlier larger set; %zu group moves\n", name.c_str(),
                sets.size(), parts, moves.size());
    if (c.part_written) {
        EXPECT_GE(parts, 1) << "no smaller set that is part of an earlier one was written";
    }
}

// p31c (P 3 1 c, two Cl and two P): the search ends with four-atom sets and a
// three-atom set that is part of one of them; it is a model of its own and stays.
INSTANTIATE_TEST_SUITE_P(Datasets, BlormWrittenSets,
                         ::testing::Values(Case{"co110", false}, Case{"zzuli2", false}, Case{"malbac", false},
                                           Case{"gaal", false}, Case{"p31c", true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
