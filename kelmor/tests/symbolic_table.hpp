// Working reflection tables (7-field records, address table, basic-set list) built in
// memory for the symbolic-addition tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "kelmor/symbolic.hpp"
#include "kelmor/tests/table_fixture.hpp"
#include "korx/context.hpp"

namespace kelmor::testing {

class SymbolicTable : public ::testing::Test {
protected:
    FakePlatform platform;
    korx::Context ctx{platform};
    Kelmor s;
    Symbolic y;

    // A fresh run state.
    void reset() {
        s = Kelmor{};
        y.d1 = Difta1{};
        y.stored.clear();
    }

    // An empty working table of the crystal with index limits mhkl.
    void start(const korx::Crystal& crystal, const std::array<int, 3>& mhkl) {
        s.crys = crystal;
        layout(s, mhkl);
        s.t.c(cw::RECORD_LENGTH) = WORK_RECORD;
        s.t.c(cw::LAST_RECORD) = s.t.first_offset() - WORK_RECORD;
        for (int i = 1; i <= 3; ++i) s.t.c(cw::MHKL + i - 1) = mhkl[std::size_t(i - 1)];
        s.t.c(cw::CENTRIC) = s.crys.a.icent();
        s.t.r(cw::E000R) = 1.0;
        s.t.r(cw::QEET) = 0.8;
        s.t.c(cw::MAX_ACCEPTED) = 60;
        qz38(s.sc);
    }

    // Appends a record: 100 E1, EW = 100 E1 W1 (negated for a numeric basic-set
    // reflection), the phase, and its address-table entries. Returns its offset.
    int add(const Index& h, double e1, double w1, int phase, bool basic = false) {
        Difta0& t = s.t;
        const int k = t.c(cw::LAST_RECORD) + WORK_RECORD;
        t.c(cw::LAST_RECORD) = k;
        const long ew = std::lround(100.0 * e1 * w1);
        t.set_field(k, fld::PACKED, inpack(t, h));
        t.set_field(k, fld::EW, basic ? -ew : ew);
        t.set_field(k, fld::PHASE, phase);
        t.set_field(k, fld::COS_SUM, 0);
        t.set_field(k, fld::SIN_SUM, -1);
        t.set_field(k, fld::WEIGHT_SUM, 0);
        t.set_field(k, fld::E100, std::lround(100.0 * e1));
        const int ne = symeq(s, h, false);
        for (int j = 0; j < ne; ++j) set_address(t, s.klad[std::size_t(j)], t.record_count());
        return k;
    }

    // The basic-set list after the records; its numeric part from `numeric`.
    void open_list(const std::vector<int>& numeric) {
        Difta0& t = s.t;
        const int end = t.c(cw::LAST_RECORD) + WORK_RECORD;
        t.c(cw::LIST_BASE) = end;
        t.c(cw::LIST_LAST) = end;
        t.c(cw::LIST_LENGTH) = LIST_ENTRY;
        t.c(cw::LIST_LIMIT) = LIST_TOP;
        for (int k : numeric) iitab4(t, unpak(t, t.field(k, fld::PACKED)), k);
        y.d1.word(D1_RECORD_LENGTH) = RELATION_LENGTH;
        y.d1.word(D1_FIRST_LETTER) = t.c(cw::LIST_LAST) + LIST_ENTRY;
    }

    // Relation records of the reflection at offset k: (code, field 1, field 2, field 3).
    std::vector<std::array<int, 4>> chain(int k) const {
        std::vector<std::array<int, 4>> out;
        for (int r = s.t.field(k, fld::WEIGHT_SUM); r > 0;) {
            out.push_back({y.d1.rel(r, REL_CODE), y.d1.rel(r, REL_COS), y.d1.rel(r, REL_SIN), y.d1.rel(r, REL_WEIGHT)});
            r = y.d1.rel(r, REL_LINK) == 0 ? 0 : r + y.d1.rel(r, REL_LINK);
        }
        return out;
    }
};

}  // namespace kelmor::testing
