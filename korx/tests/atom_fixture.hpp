// Atoms built in memory for the kernel tests.
#pragma once

#include "korx/atoms.hpp"
#include "korx/numerics.hpp"
#include "korx/systa.hpp"

namespace korx::testing {

// An atom with isotropic B at fractional x, its element taken from the name.
inline Atom atom(const char* name, Vec3 x, double occ = 1.0, double b = 0.0) {
    Atom a;
    a.name = padded(name, NAME_CHARS);
    a.set_position(x);
    a.word(atw::OCC) = occ;
    a.word(atw::B) = b;
    a.word(atw::MARK) = ISO_MARK;
    a.iz = atomiz(name).iz;
    return a;
}

}  // namespace korx::testing
