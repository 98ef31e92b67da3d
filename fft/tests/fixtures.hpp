// Test fixtures of the synthesis: a crystal block built from operator texts, a context
// in a fresh directory, and coefficient files written through the binary container.
#pragma once

#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "fft/coefficients.hpp"
#include "fft/fftda.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"

namespace fft::testing {

// Space group given by its operators as texts ("-X,1/2+Y,1/2-Z"), the identity first;
// the lattice vectors follow from ILATT.
struct Group {
    std::vector<std::string> operators;
    int icent = 1;
    int ilatt = 1;
    int isyst = 2;
};

// The crystal block of the kernel fixture for the cell and group, with its crystal system.
inline korx::Crystal make_crystal(const korx::Cell& cell, const Group& group) {
    std::vector<std::string> operators = group.operators;
    for (std::string& text : operators) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    korx::Crystal crys = korx::testing::make_crystal(cell, operators, group.icent, group.ilatt);
    crys.a(korx::crysa::ISYST) = group.isyst;
    return crys;
}

// A program context in a fresh working directory with compound code TEST.
struct Job {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    Job() { ctx.systb.set(korx::CCODE, "TEST"); }
};

// Grid control of a synthesis: NGRID points along a, b, c and the largest |h|, |k|, |l|
// placed (MAXHKL); the rest of the block as a new one holds it.
inline Fftda grid(const korx::IVec3& ngrid, const korx::IVec3& maxhkl) {
    Fftda fftda;
    for (int i = 0; i < 3; ++i) {
        fftda(fftda::NGRID + i) = ngrid[static_cast<std::size_t>(i)];
        fftda(fftda::MAXHKL + i) = maxhkl[static_cast<std::size_t>(i)];
    }
    return fftda;
}

// Maps the whole cell: MAXXYZ 1, 1, 1.
inline void whole_cell(Fftda& fftda) {
    for (int i = 0; i < 3; ++i) fftda.real(fftda::MAXXYZ + i) = 1.0;
}

struct Coefficient {
    double h;
    double k;
    double l;
    double amplitude;
    double phase;  // degrees
};

// Writes BINFFT (5 words per item, 31 header values) through the binary container.
inline void write_binfft(korx::Context& ctx, const std::vector<Coefficient>& items, int imap,
                         const korx::IVec3& hklmax, double scale = 1.0) {
    korx::BinaryFile file;
    for (int i = 0; i < 3; ++i) {
        file.h(22 + i) = static_cast<float>(hklmax[static_cast<std::size_t>(i)]);
        file.h(7 + i) = static_cast<float>(hklmax[static_cast<std::size_t>(i)]);
    }
    file.h(27) = 0.5F;
    file.h(28) = static_cast<float>(imap);
    file.h(29) = 21.0F;
    file.h(31) = static_cast<float>(scale);
    korx::binoff(ctx, 31, UNIT_BINFFT, "BINFFT", {}, BINFFT_ITEM_WORDS, file);
    for (const Coefficient& c : items) {
        const std::vector<float> item{static_cast<float>(c.h), static_cast<float>(c.k), static_cast<float>(c.l),
                                      static_cast<float>(c.amplitude), static_cast<float>(c.phase)};
        korx::binoff(ctx, 0, UNIT_BINFFT, "BINFFT", item, BINFFT_ITEM_WORDS, file);
    }
    korx::binoff(ctx, -1, UNIT_BINFFT, "BINFFT", {}, BINFFT_ITEM_WORDS, file);
    korx::filclo(ctx, UNIT_BINFFT, korx::CloseKey::Keep);
}

}  // namespace fft::testing
