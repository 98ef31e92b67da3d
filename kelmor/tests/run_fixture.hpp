// The files a KELMOR run reads, written in a fresh directory: CRYSDA, CONDA, QZLOG with
// the KELMOR entry, E100 and BINDUA with the E values of a small structure of equal atoms.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "kelmor/difta0.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/reflections.hpp"

namespace kelmor::testing {

using Lines = std::vector<std::string>;

inline bool contains(const Lines& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

struct RunFiles {
    bool centric = true;
    int nrefl1 = 200;
    std::array<int, 3> mhkl{6, 6, 6};
    Lines cards{"NCEST 2 1.5 1.4 0 0 0"};
    float psq = 0.5f;
    int hmax = 6;        // index range of the reflections written
    double emin = 0.5;   // smallest E written
    // Damage for the tests of the reader: the header word NH as stored, the header
    // values, and one word (1-based) of the first item replaced.
    int stored_nh = 7;
    float e000r = 1.0f;
    std::optional<float> header_psq;  // BINDUA's H(6) when it differs from psq
    float r2 = 0.3f;
    int damaged_word = 0;
    float damaged_value = 0.0f;
};

class RunFixture : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    int items = 0;
    std::vector<std::array<int, 3>> weakest;   // reflections of E below 0.3, at most 100
    std::map<float, double> true_phase;        // by reflection code: the sign of the direct sum
    std::map<std::array<int, 3>, double> true_phase_of;   // the same by index
    std::map<float, double> true_e;

    void write_files(const RunFiles& rf) {
        ctx.systb.set(korx::CCODE, "TEST");
        korx::testing::CrysdaContents cc;
        cc.ccode = "TEST";
        cc.spgr = rf.centric ? "P -1" : "P 1";
        cc.z = 1;
        cc.types = {korx::testing::type_c(16.0)};
        korx::testing::write_lines(
            "test.crysda", korx::testing::crysda_lines(korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0},
                                                                                    {"x,y,z"}, rf.centric ? 2 : 1),
                                                       cc));
        namespace fs = std::filesystem;
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp", fs::copy_options::overwrite_existing);
        Lines conda{"CONDA  TEST", "PROGRAM KELMOR"};
        conda.insert(conda.end(), rf.cards.begin(), rf.cards.end());
        conda.emplace_back("PROGRAM QZMAIN");
        korx::testing::write_lines("test.conda", conda);
        korx::testing::write_lines(
            "test.qzlog",
            {"QZLOG TEST   GENERATION DATE 1261217 DO NOT DESTROY", "QZSTART 1261217 RUN   1",
             "QZMAIN  1261217 " + korx::fmt::line("('KELMOR NAT',I4,' PSQ',F6.3,' MHKL',3I4,' NREFL1',I7)",
                                                  {4L, double(rf.psq), long{rf.mhkl[0]}, long{rf.mhkl[1]},
                                                   long{rf.mhkl[2]}, long{rf.nrefl1}}),
             "END", "END"});
        write_bindua(rf);
        // With little of the structure in the model the weakest reflections follow.
        Lines e100{korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)", {std::string("TEST"), 0L, 300L, 0.0, 60.0})};
        if (rf.psq <= 0.15f) {
            e100.push_back(korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                                           {long(weakest.size()), 0.0, 0.3}));
            for (const auto& h : weakest) e100.push_back(korx::fmt::line("(3I4)", {long{h[0]}, long{h[1]}, long{h[2]}}));
        }
        e100.emplace_back("END");
        korx::testing::write_lines("test.e100", e100);
    }

    // Of the BINDIF phases of reflections with E >= 1.5 (by the direct sum), the share
    // within 30 degrees of the sign of the direct sum; how many there were in `strong`.
    double strong_share_right(int& strong) {
        korx::BinaryFile f;
        std::array<float, BINDIF_NIT> item{};
        korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
        int right = 0;
        strong = 0;
        for (;;) {
            korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
            if (f.ipos < 0) break;
            if (!true_phase.count(item[0])) {
                ADD_FAILURE() << "BINDIF holds a reflection not written: " << item[0];
                continue;
            }
            if (true_e.at(item[0]) < 1.5) continue;
            ++strong;
            right += std::abs(std::remainder(item[2] - true_phase.at(item[0]), 360.0)) < 30.0;
        }
        korx::filclo(ctx, BINDIF_SLOT, korx::CloseKey::Keep);
        return strong > 0 ? static_cast<double>(right) / strong : 0.0;
    }

    // Eight equal atoms; the difference structure knows four signs in five.
    void write_bindua(const RunFiles& rf) {
        items = 0;
        weakest.clear();
        true_phase.clear();
        true_phase_of.clear();
        true_e.clear();
        std::mt19937 rng(4711);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<korx::Vec3> atoms(8);
        for (auto& x : atoms) x = {u(rng), u(rng), u(rng)};
        korx::BinaryFile f;
        f.h(5) = rf.e000r;
        f.h(6) = rf.header_psq.value_or(rf.psq);
        f.h(7) = rf.r2;
        korx::binoff(ctx, 7, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        const int n = rf.hmax;
        for (int h = 0; h <= n; ++h) {
            for (int k = -n; k <= n; ++k) {
                for (int l = -n; l <= n; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    double e = 0.0;
                    for (const auto& x : atoms) e += 2.0 * std::cos(2.0 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
                    e /= 4.0;
                    if (std::abs(e) < 0.3 && weakest.size() < 100) weakest.push_back({h, k, l});
                    if (std::abs(e) < rf.emin) continue;
                    const double truth = e > 0 ? 0.0 : 180.0;
                    const float code = float(korx::hklc1({double(h), double(k), double(l)}).value());
                    true_phase[code] = truth;
                    true_phase_of[{h, k, l}] = truth;
                    true_e[code] = std::abs(e);
                    const double p1 = u(rng) < 0.8 ? truth : 180.0 - truth;
                    std::array<float, BINDUA_NIT> item{
                        float(korx::hklc1({double(h), double(k), double(l)}).value()), float(std::abs(e)),
                        float(std::abs(e)), 1.0f, float(p1), float(std::fmod(p1 + 180.0, 360.0)), 0.6f};
                    if (items == 0 && rf.damaged_word > 0) item[std::size_t(rf.damaged_word - 1)] = rf.damaged_value;
                    korx::binoff(ctx, 0, BINDUA_SLOT, "BINDUA", item, BINDUA_NIT, f);
                    ++items;
                }
            }
        }
        korx::binoff(ctx, -1, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        korx::filclo(ctx, BINDUA_SLOT, korx::CloseKey::Keep);
        if (rf.stored_nh != 7) {
            // Word 4 of the header record, after the record's length word.
            std::fstream file("test.bindua", std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(4 + 12);
            const auto nh = static_cast<std::uint32_t>(rf.stored_nh);
            for (int i = 0; i < 4; ++i) file.put(static_cast<char>((nh >> (8 * i)) & 0xFFu));
        }
    }
};

}  // namespace kelmor::testing
