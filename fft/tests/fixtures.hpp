// Test fixtures of the synthesis: a crystal block built from operator texts, a context
// in a fresh directory, and coefficient files written through the binary container.
#pragma once

#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "fft/coefficients.hpp"
#include "fft/fftda.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"

namespace fft::testing {

// Space group given by its operators as texts ("-X,1/2+Y,1/2-Z"), the identity first.
struct Group {
    std::vector<std::string> operators;
    int icent = 1;
    int ilatt = 1;
    int isyst = 2;
    std::vector<korx::Vec3> lattice{{0, 0, 0}};
};

// Parses one component of an operator text: +-X, +-Y, +-Z and fractions.
inline void parse_component(std::string_view text, int row, korx::IMat3& r, korx::Vec3& t) {
    int sign = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (c == '+' || c == '-') {
            sign = c == '-' ? -1 : 1;
        } else if (c == 'X' || c == 'Y' || c == 'Z') {
            r[static_cast<std::size_t>(korx::mat_index(row, c - 'X' + 1))] = sign;
            sign = 1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            const double num = c - '0';
            double den = 1;
            if (i + 2 < text.size() && text[i + 1] == '/') {
                den = text[i + 2] - '0';
                i += 2;
            }
            t[static_cast<std::size_t>(row - 1)] += sign * num / den;
            sign = 1;
        }
    }
}

inline korx::Crystal make_crystal(const korx::Cell& cell, const Group& group) {
    namespace w = korx::crysa;
    korx::Crystal crys;
    korx::Crysa& a = crys.a;
    for (int i = 0; i < 6; ++i) {
        a.real(w::CELL + i) = cell[static_cast<std::size_t>(i)];
    }
    const korx::ReciprocalCell rc = korx::rcellr(cell);
    for (int i = 0; i < 6; ++i) {
        a.real(w::RCELL + i) = rc.rcell[static_cast<std::size_t>(i)];
    }
    a.real(w::VOLUM) = rc.volume;
    a.set_matrix(w::RRMAT, korx::cellrr(cell));
    a(w::ICENT) = group.icent;
    a(w::ILATT) = group.ilatt;
    a(w::ISYST) = group.isyst;
    a(w::NSYMM) = static_cast<int>(group.operators.size());
    for (std::size_t k = 0; k < group.operators.size(); ++k) {
        korx::IMat3 r{};
        korx::Vec3 t{};
        std::string_view text = group.operators[k];
        for (int row = 1; row <= 3; ++row) {
            const auto comma = text.find(',');
            parse_component(text.substr(0, comma), row, r, t);
            text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        }
        for (int i = 1; i <= 3; ++i) {
            a.real(w::symtra(i, static_cast<int>(k) + 1)) = t[static_cast<std::size_t>(i - 1)];
            for (int j = 1; j <= 3; ++j) {
                a(w::symrot(i, j, static_cast<int>(k) + 1)) = r[static_cast<std::size_t>(korx::mat_index(i, j))];
            }
        }
    }
    a(w::NLATT) = static_cast<int>(group.lattice.size());
    for (std::size_t l = 0; l < group.lattice.size(); ++l) {
        for (int i = 1; i <= 3; ++i) {
            a.real(w::cenvec(i, static_cast<int>(l) + 1)) = group.lattice[l][static_cast<std::size_t>(i - 1)];
        }
    }
    a(w::IMULT) = a.nsymm() * a.nlatt() * a.icent();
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
