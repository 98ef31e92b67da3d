// A job directory for the merge tests: a context in batch mode with open listings, a
// crystal block read back from a CRYSDA written for it, the QZMAIN blocks, reflection
// files in the input formats, and structure factors of a small known structure.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/tests/binary_readback.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain::testing {

using korx::testing::contains;
using korx::testing::CrysdaContents;
using korx::testing::CrysdaType;
using korx::testing::read_lines;
using korx::testing::write_lines;

inline constexpr const char* CCODE = "TEST";

// One observation as the tests write it into a reflection file.
struct Obs {
    int h, k, l;
    double f;
    double sig;
    int jc = 0;
};

// An atom of a synthetic structure: fractional position, type (1-based) and B.
struct SiteAtom {
    korx::Vec3 x;
    int type;
};

inline int count_of(const std::vector<std::string>& lines, std::string_view text) {
    int n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

// SHELX records "(3I4,2F8.2)", ended by 0 0 0 unless told otherwise.
inline std::vector<std::string> shelx_lines(const std::vector<Obs>& obs, bool sentinel = true) {
    std::vector<std::string> out;
    for (const Obs& o : obs) {
        out.push_back(korx::fmt::line("(3I4,2F8.2)", {long{o.h}, long{o.k}, long{o.l}, o.f, o.sig}));
    }
    if (sentinel) out.push_back(korx::fmt::line("(3I4,2F8.2)", {0L, 0L, 0L, 0.0, 0.0}));
    return out;
}

// FREF records "(A1,3I3,I2,F9.2,F7.2)", ended by E unless told otherwise.
inline std::vector<std::string> fref_lines(const std::vector<Obs>& obs, bool sentinel = true) {
    std::vector<std::string> out;
    for (const Obs& o : obs) {
        out.push_back(korx::fmt::line("(A1,3I3,I2,F9.2,F7.2)",
                                      {std::string(" "), long{o.h}, long{o.k}, long{o.l}, long{o.jc}, o.f, o.sig}));
    }
    if (sentinel) out.emplace_back("E");
    return out;
}

class MergeFixture : public ::testing::Test {
protected:
    MergeFixture() : ctx(platform) {
        korx::testing::name_run(ctx, CCODE, "QZMAIN");
        korx::testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(korx::BATCH) = 1;
        ctx.systa(korx::IRUN) = 3;
        korx::testing::number_units(ctx);
        korx::testing::open_listings(ctx);
        fc.real(korx::fcalca::BP) = 2.0;
        fc.real(korx::fcalca::BR) = 2.0;
        fc.real(korx::fcalca::SCALE) = 1.0;
    }

    // Writes CRYSDA for the block and contents, reads it back (left open on slot 3),
    // and sets the crystal system, which the CRYSDA fixture does not carry.
    void load_crystal(const korx::Crystal& c, CrysdaContents contents, int isyst, int iuniq = 0) {
        contents.ccode = CCODE;
        write_lines("test.crysda", korx::testing::crysda_lines(c, contents));
        korx::rdcrys(ctx, 3, crys);
        crys.a(korx::crysa::ISYST) = isyst;
        crys.a(korx::crysa::IUNIQ) = iuniq;
        types = contents.types;
    }

    // P 21/c, b unique, C6 O6 per formula unit, Z 4.
    void load_monoclinic() { load_crystal(korx::testing::monoclinic_crystal(), korx::testing::monoclinic_contents(), 2, 2); }

    // P -1 with the given cell contents (atoms per cell, Z 1).
    void load_triclinic(const korx::Cell& cell, std::vector<CrysdaType> cell_types) {
        CrysdaContents cc;
        cc.z = 1;
        cc.spgr = "P -1";
        cc.types = std::move(cell_types);
        load_crystal(korx::testing::make_crystal(cell, {"x,y,z"}, 2), cc, 1);
    }

    void run_merge() { dodevo(ctx, crys, fc, tables, sym, wils, state); }

    std::vector<std::string> file(const std::string& name) {
        ctx.units.close_all();
        return read_lines(name);
    }
    std::vector<std::string> log_lines() { return file("test.qzlog"); }

    using Binfo = BinaryReadback<std::array<float, 3>>;
    Binfo read_binfo() { return read_binary_file(ctx, BINFO_SLOT, "BINFO", std::array<float, 3>{}); }

    // Squared sum of the scattering factors of the cell contents at s.
    double sum_nf2(double s) const {
        double sum = 0.0;
        for (std::size_t t = 0; t < types.size(); ++t) {
            const double f = korx::scattering_factor(types[t].sfac, s);
            sum += crys.a.formul(static_cast<int>(t) + 1) * f * f;
        }
        return sum;
    }

    // |F| of a structure (atoms of the asymmetric unit, every operator, centre and
    // lattice vector applied) with one overall B.
    double structure_amplitude(const std::vector<SiteAtom>& atoms, const korx::Hkl& h, double b) const {
        const double s = korx::hklstl(crys, h).stl;
        double a = 0.0, bsum = 0.0;
        const int centre = crys.a.icent() == 2 ? 2 : 1;
        for (const SiteAtom& at : atoms) {
            const double f = korx::scattering_factor(types[at.type - 1].sfac, s) * std::exp(-b * s * s);
            for (int k = 1; k <= crys.a.nsymm(); ++k) {
                const korx::IMat3 r = crys.a.rotation(k);
                const korx::Vec3 t = crys.a.translation(k);
                for (int c = 0; c < centre; ++c) {
                    for (int l = 1; l <= crys.a.nlatt(); ++l) {
                        double phase = 0.0;
                        for (int i = 0; i < 3; ++i) {
                            double xi = t[i] + crys.a.lattice_vector(l)[i];
                            for (int j = 0; j < 3; ++j) xi += r[korx::mat_index(i + 1, j + 1)] * at.x[j];
                            phase += h[i] * (c == 0 ? xi : -xi);
                        }
                        a += f * std::cos(2.0 * std::numbers::pi * phase);
                        bsum += f * std::sin(2.0 * std::numbers::pi * phase);
                    }
                }
            }
        }
        return std::hypot(a, bsum);
    }

    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx;
    korx::Crystal crys;
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    korx::HklSymmetry sym;
    Wils wils;
    MergeState state;
    std::vector<CrysdaType> types;
};

}  // namespace qzmain::testing
