// Atom files for outside programs: the SHELXL instruction file XYZN, the PLUTON
// coordinate file SPF and the SCHAKAL input SCHAKL, and the option at2x that writes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/crystal.hpp"

namespace korx {
class Context;
}

namespace klob {

// Atom table of the option (x, y, z, occupancy, B or the six Bij, name, atomic number).
inline constexpr int AT2X_MAXAT = 2513;
// U(iso) of atoms without a displacement parameter when the job log gives no overall B.
inline constexpr double DEFAULT_UISO = 0.06;
// Occupancy code of SHELXL: occupancy 1, fixed.
inline constexpr double FIXED_OCCUPANCY = 11.0;
// A U at or below this counts as absent; a word 6 above ANISO_LIMIT makes an atom anisotropic.
inline constexpr double UISO_LIMIT = 0.0001;
inline constexpr double ANISO_LIMIT = 0.00001;
// The smallest ATOMS scale that gives FVAR.
inline constexpr double SCALE_LIMIT = 0.001;
// Strategies of the main calculation program (KPROG) that mark a logged job.
inline constexpr int KPROG_FIRST = 1;
inline constexpr int KPROG_LAST = 10;
// Records of ATOMS listed when the job logged no strategy.
inline constexpr int ATOMS_HEAD_RECORDS = 7;

// Output sets of KAT2X: XYZN always; SPF with 3 or 5; SCHAKL with 4 or 5.
bool writes_spf(int kat2x);
bool writes_schakal(int kat2x);

// SHELX lattice number of ILATT 1-7 (P A B C I F R).
int shelx_lattice(int ilatt);

// SFAC number of an atomic number: the first type (1-based) with it, 0 when none.
int sfac_number(std::span<const int> iztypa, int iz);

// XYZN records 1-8: TITL to the fixed block; symm holds columns 11-70 of the SYMIT
// records of operators 2..NSYMM.
std::vector<std::string> xyzn_head(const korx::Crystal& crys, std::string_view ccode,
                                   std::span<const std::string> symm);
std::string xyzn_fvar(double fvar);
// The atom record (and its continuation for an anisotropic atom). The atom holds U,
// occupancy already replaced by the SHELXL code.
std::vector<std::string> xyzn_atom(const korx::Atom& atom, int isfac);
// HKLF and END (hklf 0: the HKLF number is unknown).
std::vector<std::string> xyzn_tail(int hklf);

std::vector<std::string> spf_head(const korx::Crystal& crys, std::string_view ccode);
std::string spf_atom(const korx::Atom& atom);
std::vector<std::string> spf_tail();

std::vector<std::string> schakal_head(const korx::Crystal& crys, std::string_view ccode);
std::string schakal_atom(const korx::Atom& atom);

// The AT2X option: XYZN, SPF and SCHAKL from ATOMS and CRYSDA, the end of the job
// (BINFO and CRYSDA of this job deleted) and the LIS2 summary.
void at2x(korx::Context& ctx);

}  // namespace klob
