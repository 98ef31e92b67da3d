// vortin: the scattering fractions and the background term of the translation
// function, the rounded Eo limit, the operator table with the inverted images and the
// table of operator products.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

// Mean Eo**2 of the reflections above EMIN = 0, 0.5, 1.0, 1.5 (acentric, centric).
constexpr std::array<std::array<double, 2>, 4> EO2A{{{1.0, 1.0}, {1.25, 1.5705}, {2.0, 2.5251}, {3.25, 3.908}}};
constexpr double EMIN_RESET_TOLERANCE = 0.01;

// Sets the operator count nsymce that the rest of vortin depends on, and clears the shift list.
// With icent = 2 the inverted images count too, so 4 operators give 8.
void real_copies(Vortel& v) {
    const korx::Crysa& a = v.crys.a;
    v.p.dgrad = std::atan(1.0) / 45.0;
    v.p.raddeg = 1.0 / v.p.dgrad;
    v.p.rimult = a.imult();
    v.p.rnsymm = a.nsymm();
    v.p.rnlatt = a.nlatt();
    v.p.rcenla = a.icent() * a.nlatt();
    v.p.nsymce = a.nsymm() * a.icent();
    v.p.rnsyce = v.p.nsymce;
    v.piek = ShiftList{};
}

void read_fractions(korx::Context& ctx, Vortel& v) {
    korx::BinaryFile file;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, UNIT_BINFC2, "BINFC2", item, file);
    v.p.p1sq = file.h(26);
    v.p.psq = file.h(27);
    // A psqmax below 0.01 means no upper bound. Otherwise psq is capped: 0.6 with psqmax 0.4
    // becomes 0.4. The header copied below keeps the uncapped value in word 27.
    if (v.p.psqmax >= 0.01) v.p.psq = std::min(v.p.psq, v.p.psqmax);
    v.p.stlmax = file.h(21);
    v.binfft_header.fill(0.0f);
    for (int n = 1; n <= 27; ++n) v.binfft_header[n - 1] = file.h(n);
    // Word 28 marks the kind of map; the words before it come unchanged from BINFC2, and the rest
    // stay zero.
    v.binfft_header[27] = static_cast<float>(fft::MAP_TRANSLATION);
    korx::filclo(ctx, UNIT_BINFC2, korx::CloseKey::Keep);
}

void list_parameters(korx::Context& ctx, const Vortel& v) {
    if (ctx.systa(korx::PRINT) == 0) return;
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(4X,'P1SQ       PSQ       EMIN   ','   EO2AV      BBB',/,5F10.5)",
                    {v.p.p1sq, v.p.psq, v.p.emin, v.p.eo2av, v.p.bbb});
    korx::write_fmt(ctx, lis2, "(3X,'Scale',6X,'BH',6X,'  Damp-F',6X,'SMM  sharpening params',/,6F10.5)",
                    {v.p.scale_eo, v.p.bh, v.p.damp, v.p.smm});
}

void list_operators(korx::Context& ctx, const Vortel& v) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Symmetry operations for sp.gr. ', A16)",
                    {std::string(v.crys.b.get(korx::crysb::SPGR))});
    for (int i = 0; i < v.p.nsymce; ++i) {
        std::vector<korx::fmt::Value> items{long{i + 1}};
        for (int l = 1; l <= 3; ++l) {
            for (int m = 1; m <= 3; ++m) items.emplace_back(long{v.ops.rot[i][korx::mat_index(l, m)]});
            items.emplace_back(v.ops.tr[i][l - 1]);
        }
        korx::write_fmt(ctx, lis2, "(I4,' :',3('  / ',3I3,F8.3))", items);
    }
}

void list_products(korx::Context& ctx, const Vortel& v) {
    if (ctx.systa(korx::PRINT) == 0) return;
    const int lis2 = korx::lis2_slot(ctx);
    std::vector<korx::fmt::Value> head;
    for (int i = 1; i <= v.p.nsymce; ++i) head.emplace_back(long{i});
    korx::write_fmt(ctx, lis2, "('0Multiplication table for symmetry operations',/,(5X,24I3,/))", head);
    for (int i = 0; i < v.p.nsymce; ++i) {
        std::vector<korx::fmt::Value> row{long{i + 1}};
        // The table holds operator numbers from 0, and the listing counts from 1.
        for (int j = 0; j < v.p.nsymce; ++j) row.emplace_back(long{v.ops.mult[i][j] + 1});
        korx::write_fmt(ctx, lis2, "(I3,2X,24I3)", row);
    }
}

}  // namespace

// Rounds to the nearest step of 0.5 and gives the matching row, counted from 1. 0.7 gives 2.9, row
// 2 and value 0.5; 0.8 gives 3.1, row 3 and value 1.0. Values of 1.75 and above stay in row 4.
RoundedEmin round_emin(double emin) {
    // Below -0.25 the table has no row: the lowest row (EMIN 0) is taken.
    const int n = std::clamp(static_cast<int>(2.0 * emin + 1.5), 1, 4);
    return {(n - 1) / 2.0, n};
}

// Fills rot, tr and mult for nsymce operators, which real_copies must have set. With a centre,
// operator i has its inverted image at nsymm + i.
void build_operators(korx::Context& ctx, Vortel& v) {
    const korx::Crysa& a = v.crys.a;
    const int nsymm = a.nsymm();
    for (int i = 0; i < nsymm; ++i) {
        v.ops.rot[i] = a.rotation(i + 1);
        v.ops.tr[i] = a.translation(i + 1);
        if (a.icent() != 2) continue;
        for (int w = 0; w < 9; ++w) v.ops.rot[nsymm + i][w] = -v.ops.rot[i][w];
        for (int c = 0; c < 3; ++c) {
            // The inverted translation is brought back into the cell: 0.25 becomes 0.75.
            const double t = std::fmod(1.0 - v.ops.tr[i][c], 1.0);
            v.ops.tr[nsymm + i][c] = v.ops.tr[i][c] == 0.0 ? 0.0 : t;
        }
    }
    const int n = v.p.nsymce;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Products are matched by rotation part alone, without translations. The set of
            // rotations must be closed under multiplication; a product that is not in the table
            // stops the program.
            const korx::IMat3 product = korx::mataxi(v.ops.rot[i], v.ops.rot[j]);
            const auto* found = std::find(v.ops.rot.begin(), v.ops.rot.begin() + n, product);
            if (found == v.ops.rot.begin() + n) korx::kerror(ctx, "Symmetry error", 0, "SYTRA");
            v.ops.mult[i][j] = static_cast<int>(found - v.ops.rot.begin());
        }
    }
}

void vortin(korx::Context& ctx, Vortel& v) {
    real_copies(v);
    // This check must come before build_operators, which writes nsymce entries into the operator
    // tables.
    if (v.p.nsymce > MAXSYMCE) korx::kerror(ctx, "More than 48 symmetry operators", 0, "VORTIN");
    read_fractions(ctx, v);
    const RoundedEmin e = round_emin(v.p.emin);
    // An emin within 0.01 of a table value is kept as given, though the mean Eo**2 still comes
    // from the rounded row. Beyond that emin itself is replaced, so 0.7 becomes 0.5.
    if (std::abs(e.value - v.p.emin) > EMIN_RESET_TOLERANCE) {
        v.p.emin = e.value;
        korx::set_message_fmt(ctx, "(' Reset value for Emin: ', F10.2)", {v.p.emin});
        korx::shout(ctx);
    }
    v.p.eo2av = EO2A[e.row - 1][v.crys.a.icent() == 2 ? 1 : 0];
    // The background term uses psq after its cap, so read_fractions must have run. With eo2av
    // 1.25, psq 0.4 and p1sq 0.5 it is 0.8 * 1.25 - (0.4 - 0.2) = 0.8.
    v.p.bbb = (1.0 - v.p.psq * v.p.p1sq) * v.p.eo2av - (v.p.psq - v.p.psq * v.p.p1sq);
    list_parameters(ctx, v);
    build_operators(ctx, v);
    list_operators(ctx, v);
    list_products(ctx, v);
}

}  // namespace vortel
