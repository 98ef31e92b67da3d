// SPACE: the job starter's space-group block of 309 words, filled by the symbol
// interpreter (crspgr) or by setrsg, unpacked by spgrin and read by the CRYSDA writer
// and the origin search.
#pragma once

#include <cstdint>

#include "korx/crystal.hpp"

namespace qzstart {

inline constexpr int SPACE_WORDS = 309;
inline constexpr int MAXSYM = 24;     // operators stored without the inversion
inline constexpr int MAXLATT = 4;     // lattice vectors including (0,0,0)
inline constexpr int OP_WORDS = 12;   // words per operator slot: R(3,3) by columns, T(3)

// Word numbers (1-based).
inline constexpr int SP_ILAUE = 1;   // Laue class 1-14
inline constexpr int SP_IUNIQ = 2;   // unique axis 0-3; 4 = symbol rejected
inline constexpr int SP_ICENT = 3;   // 0 acentric, 1 inversion at the origin
inline constexpr int SP_ILATT = 4;   // 1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R
inline constexpr int SP_NSYMM = 5;   // operators stored (1-24)
inline constexpr int SP_IPOLA = 6;   // packed IPOLA*10000 + ISYST*1000 + IMULT, then IPOLA
inline constexpr int SP_ISYST = 7;   // crystal system 1-8 (after unpacking)
inline constexpr int SP_OPS = 8;     // first word of operator slot 1
inline constexpr int SP_CENV = 296;  // REAL CENV(3,4), 296-307
inline constexpr int SP_NLATT = 308; // lattice vectors including (0,0,0)
inline constexpr int SP_IMULT = 309; // multiplicity (after unpacking)

inline constexpr int IUNIQ_REJECTED = 4;

// Laue classes (ILAUE).
enum Laue : int {
    LAUE_1B = 1, LAUE_2M = 2, LAUE_MMM = 3, LAUE_4M = 4, LAUE_4MMM = 5,
    LAUE_3B_RHO = 6, LAUE_3BM_RHO = 7, LAUE_3B = 8, LAUE_3BM1 = 9, LAUE_3B1M = 10,
    LAUE_6M = 11, LAUE_6MMM = 12, LAUE_M3B = 13, LAUE_M3BM = 14
};
// Lattice types (ILATT).
enum Lattice : int { LATT_P = 1, LATT_A = 2, LATT_B = 3, LATT_C = 4, LATT_I = 5, LATT_F = 6, LATT_R = 7 };
// Crystal systems (ISYST).
enum CrystalSystem : int {
    SYST_TRICLINIC = 1, SYST_MONOCLINIC = 2, SYST_ORTHORHOMBIC = 3, SYST_TETRAGONAL = 4,
    SYST_TRIGONAL_RHO = 5, SYST_TRIGONAL_HEX = 6, SYST_HEXAGONAL = 7, SYST_CUBIC = 8
};

// The block: integer words, and the REAL lattice vectors at 296-307 kept beside them in
// double precision. A word is used either as integer or as real, never both.
class SpaceBlock : public korx::WordBlock<SPACE_WORDS> {
public:
    // Word of R(i,j) and T(i) of operator slot k (all 1-based).
    static int rot_word(int k, int i, int j) { return SP_OPS + (i - 1) + 3 * (j - 1) + OP_WORDS * (k - 1); }
    static int trans_word(int k, int i) { return SP_OPS + 9 + (i - 1) + OP_WORDS * (k - 1); }
    // Word of component i of lattice vector v.
    static int cenv_word(int i, int v) { return SP_CENV + (i - 1) + 3 * (v - 1); }

    std::int32_t& rot(int k, int i, int j) { return (*this)(rot_word(k, i, j)); }
    std::int32_t rot(int k, int i, int j) const { return (*this)(rot_word(k, i, j)); }
    // Translation in twelfths 0-11.
    std::int32_t& trans(int k, int i) { return (*this)(trans_word(k, i)); }
    std::int32_t trans(int k, int i) const { return (*this)(trans_word(k, i)); }
    double& cenv(int i, int v) { return real(cenv_word(i, v)); }
    double cenv(int i, int v) const { return real(cenv_word(i, v)); }
};

// Splits the packed word 6 (IPOLA x 10000 + ISYST x 1000 + IMULT).
struct PackedSymmetry {
    int ipola = 0;
    int isyst = 0;
    int imult = 0;
};
inline PackedSymmetry unpack_word6(int word6) {
    return {word6 / 10000, (word6 % 10000) / 1000, word6 % 1000};
}
inline int pack_word6(int ipola, int isyst, int imult) { return ipola * 10000 + isyst * 1000 + imult; }

// Unpacks word 6 in place: SPACE(6) = IPOLA, SPACE(7) = ISYST, SPACE(309) = IMULT.
void unpack_space(SpaceBlock& space);

}  // namespace qzstart
