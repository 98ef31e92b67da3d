// The BINPRI and SELECT options: listing of the binary reflection files, and an earlier
// atom set taken back from the history ATOLD into ATOMS.
#pragma once

namespace korx {
class Context;
}

namespace klob {

// BINPRI lists BINFO, BINFC, BINFC2 and BINFFT, by default 25 reflection records each.
inline constexpr int BINPRI_FILES = 4;
inline constexpr int BINPRI_DEFAULT_COUNT = 25;

// BINPRI: headers and first records of the binary reflection files on LIS1.
void binpri(korx::Context& ctx);
void binprx(korx::Context& ctx);

// Atoms of one set taken from ATOLD.
inline constexpr int SELECT_MAXAT = 2513;

// SELECT: asks for a run, offers its atom sets from ATOLD, writes the chosen one as ATOMS
// and the program to continue with into QZSYST.
void select(korx::Context& ctx);

}  // namespace klob
