// The state of one crystal-data preparation: the crystal block, the SPACE block and
// the job starter's working blocks, owned by the caller of crysda.
#pragma once

#include "korx/crystal.hpp"
#include "qzstart/crystal_blocks.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/space_block.hpp"

namespace qzstart {

struct CrystalPrep {
    korx::Crystal crys;
    SpaceBlock space;
    Wavett wavett;
    MatrixBlock matrix;
    Celtt celtt;
    FormulaBlock atoms;
    SourceSums made_from;  // the source files a new CRYSIN is made from alone; empty when
                           // CRYSIN was there or an item was typed at the terminal
};

}  // namespace qzstart
