// Reflection tables of KELMOR built in memory: crystals of the test space groups, the
// packing layout and records in the form the input leaves them.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "kelmor/difta0.hpp"
#include "kelmor/input.hpp"

namespace kelmor::testing {

inline korx::Crystal p21c() {
    return korx::testing::make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
}
inline korx::Crystal p212121() {
    return korx::testing::make_crystal({7.5, 10.2, 8.3, 90.0, 90.0, 90.0},
                                       {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1);
}
inline korx::Crystal p1bar() {
    return korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 2);
}

// A table whose address layout covers the limits (no reflections yet).
inline void layout(Kelmor& s, const std::array<int, 3>& mhkl) {
    set_layout(s.t, pack_layout(mhkl, s.crys.a.ilatt()));
    s.t.c(cw::RECORD_LENGTH) = INPUT_RECORD;
    s.t.c(cw::LAST_RECORD) = s.t.first_offset() - INPUT_RECORD;
}

// One reflection as the input stores it: h, k, l, 100 E1, 100 E2 (negative when the
// alternatives coincide), P1, 1000 W1, IT.
struct InputReflection {
    std::array<int, 3> h{};
    double e1 = 1.0, e2 = 1.0;
    int p1 = 0;
    double w1 = 1.0;
    int it = 1;
    bool coincide = false;
};

inline void add(Kelmor& s, const InputReflection& r) {
    Difta0& t = s.t;
    const int k = t.c(cw::LAST_RECORD) + INPUT_RECORD;
    const std::array<long, INPUT_RECORD> f{r.h[0], r.h[1], r.h[2], std::lround(100 * r.e1),
                                           (r.coincide ? -1 : 1) * std::lround(100 * r.e2), r.p1,
                                           std::lround(1000 * r.w1), r.it};
    for (int i = 1; i <= INPUT_RECORD; ++i) t.set_field(k, i, f[std::size_t(i - 1)]);
    t.c(cw::LAST_RECORD) = k;
}

// Control words the input sets before the starting set is chosen.
inline void run_words(Kelmor& s, int cycles, double psq = 0.5) {
    Difta0& t = s.t;
    t.c(cw::CENTRIC) = s.crys.a.icent();
    t.c(cw::NCYCLES) = cycles;
    for (int i = 1; i <= cycles; ++i) t.r(cw::ERMIN + i - 1) = default_ermin(i, t.c(cw::CENTRIC) == 2);
    t.r(cw::E000R) = 1.0;
    t.r(cw::PSQ) = psq;
    t.c(cw::NGN) = 1;
    t.c(cw::NSP) = 1;
    t.c(cw::LOCCEN_KEY) = 1;
}

}  // namespace kelmor::testing
