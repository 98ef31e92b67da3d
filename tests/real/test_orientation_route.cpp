// The orientation route on measured data: each light-atom dataset of ../shared/data/real
// is solved from a fragment of the model data base that the molecule really contains,
// with the crystal data of its model file (atom lines removed) and its reflections:
// quoran CCODE ZARUVO FRAGMENT runs QZSTART, QZMAIN, VERO, ZARUVO, VORTEL, SELKAN, the
// phase extension and the Fourier cycles to KLOB, and the final ATOMS must reproduce at
// least 90 % of the model's non-hydrogen sites within 0.4 A, allowing the operators,
// the lattice translations, the permitted origin shifts (those that map the group onto
// itself, free ones along polar axes included) and either hand. Skips when the
// data folder is absent. Prints per dataset the fragment, where SELKAN's first model
// lies, SELKAN's rank of the fragment at its true position (with the translation
// search's set number), the completeness, the final R and the wall time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using real_data::Lines;
using real_data::Position;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
constexpr double TOLERANCE = 0.4;     // A
constexpr double COMPLETENESS = 0.9;  // share of the model's non-hydrogen sites

struct Route {
    const char* dataset;
    const char* ccode;
    const char* fragment;       // code of the model data base
    const char* known_failure;  // why the route does not solve it yet; nullptr: it must
    // The command script's line with what the job produced, after "quoran: result of
    // this call: " (the atoms QZMAIN or VERO last counted, the expected ones and the
    // last R, exact); nullptr: not checked.
    const char* result = nullptr;
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.dataset; }

// Whether the shift t moves the space group onto itself: (R - I) t is a lattice
// vector for every operator (the discrete origins, and any shift along a polar axis).
bool permitted_shift(const real_data::Crystal& crystal, const Position& t) {
    for (const auto& op : crystal.ops) {
        const Position moved = op.apply(t), zero = op.apply({0, 0, 0});
        for (int i = 0; i < 3; ++i) {
            const double d = moved[i] - zero[i] - t[i];
            if (std::abs(d - std::round(d)) > 0.02) return false;
        }
    }
    return true;
}

// Sites reproduced for the best permitted origin: every half-cell shift the group
// permits (the model's own origin among them), and the shifts that bring one of the
// first atoms found onto an image of a site, when permitted (those along a polar axis).
int best_match(const real_data::Crystal& crystal, const std::vector<Position>& sites,
               const std::vector<Position>& found, std::size_t max_probes = 12) {
    std::vector<Position> shifts = real_data::half_cell_origin_shifts(crystal);
    const std::size_t probes = std::min<std::size_t>(found.size(), max_probes);
    for (std::size_t f = 0; f < probes; ++f) {
        for (const Position& s : sites) {
            for (const auto& op : crystal.ops) {
                const Position image = op.apply(s);
                Position t{};
                for (int i = 0; i < 3; ++i) t[i] = found[f][i] - image[i];
                if (permitted_shift(crystal, t)) shifts.push_back(t);
            }
        }
    }
    return real_data::sites_reproduced(crystal, sites, found, TOLERANCE, shifts);
}

// Either hand: the atoms as found and inverted through the origin. max_probes: the
// atoms found that propose origin shifts (all of a model's sites when a fragment is
// matched to them, as its own atoms may lie anywhere in the list of sites).
int best_match_either_hand(const real_data::Crystal& crystal, const std::vector<Position>& sites,
                           std::vector<Position> found, std::size_t max_probes = 12) {
    int best = best_match(crystal, sites, found, max_probes);
    for (Position& x : found) x = {-x[0], -x[1], -x[2]};
    return std::max(best, best_match(crystal, sites, found, max_probes));
}

// The atom sets of an atom file whose header holds the text, in file order.
std::vector<std::vector<Position>> sets_with(const Lines& lines, const std::string& text) {
    std::vector<std::vector<Position>> sets;
    bool in = false;
    for (const std::string& line : lines) {
        const auto w = real_data::words(line);
        if (w.empty()) continue;
        if (w[0] == "ATOMS") {
            in = line.find(text) != std::string::npos;
            if (in) sets.emplace_back();
        } else if (in && w[0] == "ATOM" && w.size() >= 5) {
            sets.back().push_back({*real_data::number(w[2]), *real_data::number(w[3]), *real_data::number(w[4])});
        } else if (w[0] == "END") {
            in = false;
        }
    }
    return sets;
}

// The number (1-based) of the first set with at least 80 % of its atoms on model sites
// (the fragment at its true position), 0 when none.
int true_position(const real_data::Crystal& crystal, const std::vector<std::vector<Position>>& sets,
                  const std::vector<Position>& sites) {
    for (std::size_t n = 0; n < sets.size(); ++n) {
        if (!sets[n].empty() &&
            best_match_either_hand(crystal, sets[n], sites, sites.size()) >=
                0.8 * static_cast<double>(sets[n].size())) {
            return static_cast<int>(n) + 1;
        }
    }
    return 0;
}

// The translation search's set numbers (TR=) of SELKAN's ranked sets, in rank order.
std::vector<int> selkan_sources(const Lines& atold) {
    std::vector<int> tr;
    for (const std::string& line : atold) {
        if (line.rfind("REMARK from TR=", 0) == 0) tr.push_back(std::atoi(line.substr(15, 3).c_str()));
    }
    return tr;
}

std::string rank_text(int rank, const std::vector<int>& sources) {
    if (rank <= 0) return "none";
    const std::size_t r = static_cast<std::size_t>(rank);
    return std::to_string(rank) + (r <= sources.size() ? " (TR= " + std::to_string(sources[r - 1]) + ")" : "");
}

std::string last_r(const Lines& lis1) {
    std::string r = "none";
    for (const std::string& line : lis1) {
        const auto p = line.find("R =");
        if (line.find("R-value on") != std::string::npos && p != std::string::npos) r = line.substr(p + 3);
    }
    return r;
}

class OrientationRoute : public ::testing::TestWithParam<Route> {};

TEST_P(OrientationRoute, SolvesTheDatasetFromItsFragment) {
    const Route& route = GetParam();
    const auto set = real_data::dataset(route.dataset);
    if (!set) GTEST_SKIP() << real_data::skip_message(route.dataset);
    korx::testing::TempDir dir;
    real_data::write_job(*set, dir.path(), route.ccode);
    const std::string ccode = real_data::lower(route.ccode);

    const auto start = std::chrono::steady_clock::now();
    const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 5400 bash '" + QUORAN.string() +
                                "' " + route.ccode + " ZARUVO " + route.fragment + " >quoran.out 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Lines out = real_data::file_lines("quoran.out");
    ASSERT_TRUE(WIFEXITED(status)) << ::testing::PrintToString(out);

    const real_data::Model model = real_data::read_model(set->model_file);
    std::vector<Position> sites;
    for (const auto& a : model.non_hydrogen()) sites.push_back(a.x);

    // Where SELKAN's first model lies: its atoms within 0.4 A of a model site.
    const auto selkan_sets = sets_with(real_data::file_lines(ccode + ".atold"), "< SELKAN");
    const auto vortel_sets = sets_with(real_data::file_lines(ccode + ".atold"), "< VORTEL");
    const auto first = !selkan_sets.empty() ? selkan_sets.front() : std::vector<Position>{};
    const int fragment_on_sites = first.empty() ? 0 : best_match_either_hand(model.crystal, first, sites, sites.size());
    const int selkan_true = true_position(model.crystal, selkan_sets, sites);
    const std::vector<int> sources = selkan_sources(real_data::file_lines(ccode + ".atold"));

    const auto final_atoms = real_data::atom_positions(real_data::file_lines(ccode + ".atoms"));
    const int reproduced = best_match_either_hand(model.crystal, sites, final_atoms);
    const Lines lis1 = real_data::file_lines(ccode + ".lis1");
    std::ostringstream report;
    report << route.dataset << ": fragment " << route.fragment << "; SELKAN's first model " << fragment_on_sites
           << " of " << first.size() << " atoms on model sites (VORTEL sets " << vortel_sets.size() << ", SELKAN sets "
           << selkan_sets.size() << "; the fragment on its sites: SELKAN rank " << rank_text(selkan_true, sources)
           << "); final ATOMS reproduces " << reproduced << " of " << sites.size()
           << " non-hydrogen sites; last R =" << last_r(lis1) << "; wall time " << seconds << " s; "
           << (out.empty() ? std::string("no output") : out.back());
    std::cout << report.str() << std::endl;
    // QUORAN_KEEP_JOB=DIR keeps the job directory as DIR/<dataset> for inspection.
    if (const char* keep = std::getenv("QUORAN_KEEP_JOB")) {
        fs::copy(dir.path(), fs::path(keep) / route.dataset,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    EXPECT_FALSE(std::any_of(out.begin(), out.end(), [](const std::string& line) {
        return line.find("ERROR STOP") != std::string::npos || line.find("ended abnormally") != std::string::npos;
    })) << report.str();
    if (route.result != nullptr) {
        ASSERT_GE(out.size(), 2u) << report.str();
        EXPECT_EQ(out[out.size() - 2], std::string("quoran: result of this call: ") + route.result) << report.str();
    }
    if (route.known_failure != nullptr) {
        // Not solved yet, for the reason given: when it is, this becomes an acceptance case.
        EXPECT_LT(reproduced, COMPLETENESS * static_cast<double>(sites.size()))
            << route.dataset << " is now solved: clear its known failure (" << route.known_failure << ")";
        return;
    }
    RecordProperty("orientation_route", report.str());
    EXPECT_GE(reproduced, COMPLETENESS * static_cast<double>(sites.size())) << report.str();
    EXPECT_TRUE(fs::exists(ccode + ".xyzn")) << report.str();
}

INSTANTIATE_TEST_SUITE_P(LightAtomDatasets, OrientationRoute,
                         ::testing::Values(
                             Route{"sucrose", "SUCROS", "PYRANO", nullptr},
                             // The last R, the last of 8 on LIS1, was made on 15 atoms; the final
                             // VERO map wrote 16.
                             Route{"thpp", "THPP", "PHENYL", nullptr,
                                   "16 non-hydrogen atoms in the final thpp.atoms, 16 expected; R = 0.260 on 2975 "
                                   "reflections in the last structure-factor run, made on 15 atoms before the final "
                                   "file was written: the final file holds more atoms than that R saw"},
                             Route{"ntd106c", "NTD106", "PHENYL", nullptr},
                             Route{"sh2185", "SH2185", "PHENYL",
                                   "the true position reaches SELKAN but ranks fourth: the translation function "
                                   "puts it seventh (188 against 247), its R2 is the highest kept (0.778 against "
                                   "0.753) and its image-seeking figure 0.744 stays below two wrong positions "
                                   "(0.793, 0.802); SELKAN's first model has 3 of 6 atoms on sites",
                                   "24 non-hydrogen atoms in the final sh2185.atoms, 24 expected; R = 0.496 on 2148 "
                                   "reflections in the last structure-factor run, made on 19 atoms before the final "
                                   "file was written: the final file holds more atoms than that R saw"}),
                         [](const auto& param_info) { return std::string(param_info.param.dataset); });

}  // namespace
