// The model files of a compound (the SHELX RES and INS files and the CIF) as the job
// starter finds them: the name each one is opened by, their crystal data read without a
// word on the listings, which file gives the cell, the space group and the cell
// contents when several are there, and the stop when an edit of one would not be used.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/systa.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/crystal_values.hpp"

namespace korx {
class Context;
}

namespace qzstart {

struct CrysinCheck;

// While it lives, nothing is written on the terminal or the listings, and the system
// blocks (card items, TITLE, unit states, the HKLF number) are as they were when it
// ends: a reader of the job starter can look at a file without leaving a trace.
class Unlisted {
public:
    explicit Unlisted(korx::Context& ctx);
    ~Unlisted();
    Unlisted(const Unlisted&) = delete;
    Unlisted& operator=(const Unlisted&) = delete;

private:
    korx::Context& ctx_;
    korx::Systa systa_;
    korx::Systb systb_;
};

struct ModelFile {
    std::string kind;  // logical name: RES, INS or CIF
    std::string name;  // the file opened for it (lower case, or the name in capitals)
};

// The model files there now, in the order RES, INS, CIF. One that is there but is no
// regular file that can be read (a directory, a device, no read permission, a link to no
// file) is an error stop naming it, before anything reads it; so are two files of one
// kind whose names differ in case only (myco.res and MYCO.RES), naming both, unless a
// CRYSIN of the user's own gives all the crystal data (then the one in lower case is
// listed).
std::vector<ModelFile> require_model_files(korx::Context& ctx);

// The file name of a logical name (a model file, CRYSIN) for a message: the file there,
// lower case or in capitals, else the lower-case name.
std::string model_file_name(const korx::Context& ctx, std::string_view kind);

// The parts of the crystal data that a model file may give.
enum class Part { Cell, SpaceGroup, Contents, Radiation };
inline constexpr std::array<Part, 4> PARTS = {Part::Cell, Part::SpaceGroup, Part::Contents, Part::Radiation};

// The crystal data one model file gives when read alone.
struct ModelData {
    ModelFile file;
    korx::Crystal crys;
    std::array<bool, PARTS.size()> gives{};  // per Part
    bool read = false;            // false when the file could not be read (a bad cell)
    CellRounding rounding{};      // of the cell as the file writes it
    bool gives_part(Part part) const { return read && gives[static_cast<std::size_t>(part)]; }
};

// The crystal data of each model file there, read alone and without listing anything.
std::vector<ModelData> model_data(korx::Context& ctx);

// For each Part, the index in `files` of the file whose part the job starter takes: the
// last one read that gives it (the RES file, else the INS file; then the CIF); nothing
// when none gives it.
std::array<std::optional<std::size_t>, PARTS.size()> part_givers(const std::vector<ModelData>& files);

// The first file of the kinds given (in their order) that gives a part; nothing when
// none does.
std::optional<ModelFile> first_giving(const std::vector<ModelData>& files, const std::vector<std::string>& kinds);

// Whether two files give the part as the same values: the cell within the standard
// uncertainty or rounding of the less precise one, the same space-group symbol, the
// same atoms per cell whatever the order of the types, the same radiation.
bool same_part(Part part, const ModelData& a, const ModelData& b);

// The crystal data the job starter takes from the model files (RES, else INS; then
// CIF) into an empty block, read without listing anything; nothing when there is no
// model file or one cannot be read. `rounding`, when given, receives the rounding of each
// cell value as the file that gave it writes it.
std::optional<korx::Crystal> model_files_crystal_data(korx::Context& ctx, CellRounding* rounding = nullptr);

// The crystal data of CRYSIN when it gives them all, read without listing anything;
// nothing when it is not there, lacks an item, carries an orientation matrix that `orin`
// refuses, or does not read.
std::optional<korx::Crystal> crysin_data_unlisted(korx::Context& ctx, Orin orin = Orin::Refused);

// With more than one model file there: which file gives the cell, the space group and
// the contents, and the parts another file gives otherwise, on the terminal and LIS1.
// When `crysin_first`, CRYSIN (the user's) gives them and says so.
void list_model_file_parts(korx::Context& ctx, bool crysin_first);

// An error stop when a model file changed since the job starter made CRYSIN, but a part
// of the crystal data it gives differently is taken from another model file: the edit
// would not be used. It names both files, what differs and which file to move away. A
// part the file gives as CRYSIN holds it is no edit lost (the other file changed).
// `check` is that of CRYSIN and the model files as they are now.
void stop_when_edit_not_used(korx::Context& ctx, const CrysinCheck& check);

}  // namespace qzstart
