// A small synthetic structure for the tests of the atom rejection and the recycling
// state: eleven carbon atoms in P-1, their reflections in BINFO and a model in ATOMS
// made of some of them and false atoms, prepared as the option driver prepares it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/model.hpp"
#include "qzmain/state.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {

class SyntheticFixture : public MergeFixture {
protected:
    SyntheticFixture() : q_ptr(std::make_unique<Qzmain>()), q(*q_ptr) {}

    // Eleven carbon atoms in P-1 (22 per cell); the model holds `kept` of them and the
    // false atoms given.
    void setup(int kept, const std::vector<korx::Vec3>& false_atoms) {
        make_structure();
        write_lines("test.atoms", set_lines(kept, false_atoms));
        prepare(1);
    }

    // CRYSDA (left open on slot 3), the true structure and its BINFO.
    void make_structure() {
        load_triclinic({7.1, 8.3, 9.2, 84.0, 97.0, 101.0}, {korx::testing::type_c(22.0)});
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < 11; ++i) truth.push_back({{u(gen), u(gen), u(gen)}, 1});
        write_binfo();
    }

    // A set of the first `kept` true atoms and the false atoms given.
    std::vector<std::string> set_lines(int kept, const std::vector<korx::Vec3>& false_atoms) const {
        std::vector<std::string> lines{"ATOMS  TEST   test model"};
        for (int i = 0; i < kept; ++i) lines.push_back(atom_card("C" + std::to_string(i + 1), truth[i].x));
        for (std::size_t i = 0; i < false_atoms.size(); ++i) {
            lines.push_back(atom_card("C" + std::to_string(90 + i), false_atoms[i]));
        }
        lines.emplace_back("END");
        return lines;
    }

    // The driver's steps before the pass for the option.
    void prepare(int option) {
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
        korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
        korx::rdcrys(ctx, CRYSDA_SLOT, q.crys);
        q.dd(difdif::OPTION) = option;
        q.fc.real(korx::fcalca::BP) = q.fc.real(korx::fcalca::BR) = 2.0;
        q.run.bov = 2.0;
        q.fc.real(korx::fcalca::SCALE) = 1.0;
        q.fc.real(korx::fcalca::STLMAX) = STLMAX;
        for (int i = 0; i < 3; ++i) q.fc.real(korx::fcalca::MAXHKL + i) = 99.0;
        ctx.systa(korx::KEYWIL) = 4;
        read_model(ctx, q);
        q.dd(difdif::KEYT) = q.model.keyt;
        prepare_model(ctx, q);
    }

    static std::string atom_card(const std::string& name, const korx::Vec3& x) {
        return korx::fmt::line("('ATOM  ',A6,3F9.5)", {name, x[0], x[1], x[2]});
    }

    // Unique reflections of P-1 up to STLMAX with F of the true structure at B = 2.
    void write_binfo() {
        korx::BinaryFile bf;
        bf.h(5) = -2.0f;
        bf.h(binfo::STLMAX) = static_cast<float>(STLMAX);
        for (int i = 0; i < 3; ++i) bf.h(binfo::HKLMAX + i) = 7.0f;
        korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
        for (int h = 0; h <= 6; ++h) {
            for (int k = -7; k <= 7; ++k) {
                for (int l = -7; l <= 7; ++l) {
                    if (!(h > 0 || (h == 0 && k > 0) || (h == 0 && k == 0 && l > 0))) continue;
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    if (korx::hklstl(crys, hkl).stl > STLMAX) continue;
                    const std::array<float, 3> item{static_cast<float>(korx::hklc1(hkl).value()),
                                                    static_cast<float>(structure_amplitude(truth, hkl, 2.0)), 1.0f};
                    korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", item, BINFO_NIT, bf);
                    ++nref;
                }
            }
        }
        korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const korx::Atom& a : q.model.atoms) out.emplace_back(korx::rtrim(a.name));
        return out;
    }

    static constexpr double STLMAX = 0.45;
    std::vector<SiteAtom> truth;
    int nref = 0;
    std::unique_ptr<Qzmain> q_ptr;
    Qzmain& q;
};

}  // namespace qzmain::testing
