// Preparation of the search model for the orientation route: the model file ATMOD
// (kept, typed, or taken from the model data base, then edited), its coordinates in
// Cartesian Angstrom about its centroid, the check of its atom types, the removal of
// hydrogen and Q atoms, its symmetry, and the plan of the orientation route.
#pragma once

namespace qzstart {

struct Starter;

// ATMOD state: the file existed and is unchanged so far, it is new, or the old file
// has been copied to ATOLD and ATMOD will be rewritten.
inline constexpr int KINQ_UNCHANGED = 0;
inline constexpr int KINQ_NEW = -1;
inline constexpr int KINQ_SAVED = -99;

inline constexpr int SLOT_ATOLD = 10;

// The option handler of ZARUVO (option 1: returns 2, the translation search follows)
// and of the model-only runs (options 30 and 31: return the option unchanged once
// ATMOD is written). Quitting and unusable models end the run inside.
int qzorie(Starter& s, int option);

// Appends the ATMOD file open on iunit to ATOLD on iuold and marks ATMOD for
// rewriting (state := KINQ_SAVED).
void savmod(Starter& s, int iunit, int iuold, int& state);

}  // namespace qzstart
