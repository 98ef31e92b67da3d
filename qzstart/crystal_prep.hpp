// The state of one crystal-data preparation: the crystal block, the SPACE block and
// the job starter's working blocks, owned by the caller of crysda.
#pragma once

#include <string>
#include <vector>

#include "korx/crystal.hpp"
#include "qzstart/crystal_blocks.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/space_block.hpp"

namespace qzstart {

// Where a part of the crystal data came from, for the messages that name it.
struct DataSource {
    std::string file;    // the file's name; empty when typed at the terminal
    std::string record;  // the record(s) of that file that gave it ("CELL", "FORMUL and Z")
};
// "CELL of myco.crysin", or "cell typed at the terminal".
inline std::string source_text(const DataSource& source) {
    return source.file.empty() ? source.record : source.record + " of " + source.file;
}

struct DataSources {
    DataSource cell{"", "cell typed at the terminal"};
    DataSource esds{"", "cell esds typed at the terminal"};
    DataSource contents{"", "formula typed at the terminal"};
    DataSource orientation;
    DataSource z{"", "Z typed at the terminal"};
};

struct CrystalPrep {
    korx::Crystal crys;
    SpaceBlock space;
    Wavett wavett;
    MatrixBlock matrix;
    Celtt celtt;
    FormulaBlock atoms;
    SourceSums made_from;  // the source files a new CRYSIN is made from alone; empty when
                           // CRYSIN was there or an item was typed at the terminal
    DataSources from;      // the file and record each part of the crystal data came from
    std::vector<std::string> remade_note;  // said once CRYSIN has been made again
};

}  // namespace qzstart
