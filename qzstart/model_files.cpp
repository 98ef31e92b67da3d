// The model files of a compound: their names, their crystal data, which of them gives
// each part of the crystal data, and the stop when an edit of one would not be used.
#include "qzstart/model_files.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/crysda_reuse.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/model_data_record.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/shelx_cif.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/unit_slots.hpp"
#include "qzstart/user_files.hpp"

namespace qzstart {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRoutine = "CRINIT";
constexpr std::array<std::string_view, 3> kKinds = {"RES", "INS", "CIF"};
constexpr std::array<std::string_view, PARTS.size()> kPartNames = {"cell", "space group", "contents", "radiation"};

std::string_view part_name(Part part) { return kPartNames[static_cast<std::size_t>(part)]; }

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

ModelData read_alone(korx::Context& ctx, const ModelFile& file) {
    ModelData data{file, {}, {}, false};
    const Unlisted quiet(ctx);
    Wavett wavett;
    int kcell = 0;
    try {
        if (file.kind == "CIF") {
            cifcry(ctx, data.crys, wavett, kcell, &data.rounding);
        } else {
            read_shelx_file(ctx, file.kind, data.crys, wavett, kcell, &data.rounding);
        }
    } catch (const korx::ErrorStop&) {
        return data;  // the listed reading of the crystal-data preparation says why
    }
    data.read = true;
    data.gives = {kcell == 1, !blank(data.crys.b.get(korx::crysb::SPGR)), !blank(data.crys.b.typsym(1)),
                  !blank(data.crys.b.get(korx::crysb::RADSYM))};
    return data;
}

// The part as the file gives it, for a message: "19.678 10.512 ...", "P 21/c", "C 24 H 40".
std::string part_text(Part part, const korx::Crystal& crys) {
    std::string text;
    switch (part) {
        case Part::Cell:
            for (int i = 0; i < 6; ++i) text += (i ? " " : "") + short_number(crys.a.real(korx::crysa::CELL + i));
            break;
        case Part::SpaceGroup: text = korx::rtrim(crys.b.get(korx::crysb::SPGR)); break;
        case Part::Contents:
            for (int t = 1; t <= crys.a.ntype() && t <= korx::MAXTYPE; ++t) {
                text += (t > 1 ? " " : "") + std::string(korx::rtrim(crys.b.typsym(t))) + " " +
                        short_number(crys.a.formul(t));
            }
            text += " (Z " + short_number(crys.a.real(korx::crysa::Z)) + ")";
            break;
        case Part::Radiation:
            text = std::string(korx::rtrim(crys.b.get(korx::crysb::RADSYM))) + " " +
                   short_number(crys.a.real(korx::crysa::WAVE));
            break;
    }
    return text;
}

void say(korx::Context& ctx, const std::string& line) {
    korx::write_line(ctx, korx::terminal_slot(ctx), line);
    korx::write_line(ctx, korx::lis1_slot(ctx), line);
}

std::string names_of(const std::vector<ModelData>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i].file.name;
    }
    return text;
}

// A model file whose part differs from the one taken from another file.
struct PassedOver {
    const ModelData* file;
    const ModelData* giver;
    Part part;
};

std::vector<PassedOver> passed_over(const std::vector<ModelData>& files, const ModelData& file) {
    const auto givers = part_givers(files);
    std::vector<PassedOver> out;
    for (Part part : PARTS) {
        const auto giver = givers[static_cast<std::size_t>(part)];
        if (!file.gives_part(part) || !giver || &files[*giver] == &file) continue;
        if (!same_part(part, file, files[*giver])) out.push_back({&file, &files[*giver], part});
    }
    return out;
}

}  // namespace

Unlisted::Unlisted(korx::Context& ctx) : ctx_(ctx), systa_(ctx.systa), systb_(ctx.systb) {
    for (korx::Slot s : {korx::Slot::TermOut, korx::Slot::Lis1, korx::Slot::Lis2}) {
        ctx.systa(korx::LUN + korx::slot(s) - 1) = korx::MAXUNIT + 1;  // a slot no write reaches
    }
}

Unlisted::~Unlisted() {
    ctx_.systa = systa_;
    ctx_.systb = systb_;
}

namespace {

// A link to no file named like a model file, lower case or in capitals: the input open
// takes it for no file at all.
std::optional<std::string> dangling_link(const korx::Context& ctx, std::string_view kind) {
    std::string name = korx::filinx(ctx, kind);
    for (int i = 0; i < 2; ++i) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(name, ec)) && !fs::exists(fs::status(name, ec))) return name;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return std::nullopt;
}

}  // namespace

std::vector<ModelFile> require_model_files(korx::Context& ctx) {
    std::vector<ModelFile> files;
    // Beside a CRYSIN of the user's own that gives all the crystal data, the model files
    // give nothing: two of one kind are then no reason to stop.
    const bool data_taken = !crysin_of_the_users_own(ctx);
    for (std::string_view kind : kKinds) {
        if (data_taken) korx::stop_on_names_in_two_cases(ctx, kind, kRoutine);
        auto name = korx::find_input_file(ctx, kind);
        if (!name) name = dangling_link(ctx, kind);
        if (!name) continue;
        const std::string why = unreadable_because(*name);
        if (!why.empty()) {
            korx::shout(ctx, " " + *name + " " + why + ": it cannot give crystal data.");
            korx::shout(ctx, " Remove or rename it: a model file is a file that can be read.");
            korx::kerror(ctx, "Model file " + *name + " " + why, 0, kRoutine);
        }
        files.push_back({std::string(kind), *name});
    }
    return files;
}

std::string model_file_name(const korx::Context& ctx, std::string_view kind) {
    return korx::find_input_file(ctx, kind).value_or(korx::filinx(ctx, kind));
}

std::vector<ModelData> model_data(korx::Context& ctx) {
    std::vector<ModelData> data;
    for (const ModelFile& file : require_model_files(ctx)) data.push_back(read_alone(ctx, file));
    return data;
}

std::array<std::optional<std::size_t>, PARTS.size()> part_givers(const std::vector<ModelData>& files) {
    const bool res_there =
        std::any_of(files.begin(), files.end(), [](const ModelData& f) { return f.file.kind == "RES"; });
    std::array<std::optional<std::size_t>, PARTS.size()> givers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].file.kind == "INS" && res_there) continue;  // never read beside a RES file
        for (Part part : PARTS) {
            if (files[i].gives_part(part)) givers[static_cast<std::size_t>(part)] = i;
        }
    }
    return givers;
}

std::optional<ModelFile> first_giving(const std::vector<ModelData>& files, const std::vector<std::string>& kinds) {
    const auto givers = part_givers(files);
    for (const std::string& kind : kinds) {
        for (const auto& giver : givers) {
            if (giver && files[*giver].file.kind == kind) return files[*giver].file;
        }
    }
    return std::nullopt;
}

bool same_part(Part part, const ModelData& a, const ModelData& b) {
    switch (part) {
        case Part::Cell: return cells_agree(a.crys, a.rounding, b.crys, b.rounding);
        case Part::SpaceGroup: return same_space_group(a.crys, b.crys);
        case Part::Contents: return contents_agree(a.crys, b.crys);
        case Part::Radiation: return same_radiation(a.crys, b.crys);
    }
    return false;
}

std::optional<korx::Crystal> crysin_data_unlisted(korx::Context& ctx, Orin orin) {
    const Unlisted quiet(ctx);
    try {
        return crysin_crystal_data(ctx, orin);
    } catch (const korx::ErrorStop&) {
        korx::filclo(ctx, SLOT_CRYSIN, korx::CloseKey::Keep);
        return std::nullopt;  // a CRYSIN that does not read: the crystal-data preparation says why
    }
}

std::optional<korx::Crystal> model_files_crystal_data(korx::Context& ctx, CellRounding* rounding) {
    if (require_model_files(ctx).empty()) return std::nullopt;
    const Unlisted quiet(ctx);
    korx::Crystal crys;
    Wavett wavett;
    int kcell = 0;
    try {
        resrd(ctx, crys, wavett, kcell, rounding);
        cifcry(ctx, crys, wavett, kcell, rounding);
    } catch (const korx::ErrorStop&) {
        return std::nullopt;
    }
    return crys;
}

void list_model_file_parts(korx::Context& ctx, bool crysin_first) {
    if (require_model_files(ctx).size() < 2) return;
    const std::vector<ModelData> files = model_data(ctx);
    say(ctx, " Model files of the compound: " + names_of(files) + ".");
    if (crysin_first) {
        say(ctx, " Your " + model_file_name(ctx, "CRYSIN") + " gives the crystal data: it comes before them.");
        return;
    }
    // " Taken from sh.cif: cell, space group; from sh.res: contents."
    const auto givers = part_givers(files);
    std::string line;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string parts;
        for (Part part : PARTS) {
            if (givers[static_cast<std::size_t>(part)] == i) parts += (parts.empty() ? "" : ", ") + std::string(part_name(part));
        }
        if (!parts.empty()) line += (line.empty() ? " Taken from " : "; from ") + files[i].file.name + ": " + parts;
    }
    if (!line.empty()) say(ctx, line + ".");
    for (const ModelData& file : files) {
        for (const PassedOver& p : passed_over(files, file)) {
            say(ctx, " Not used: the " + std::string(part_name(p.part)) + " of " + file.file.name + ", " +
                         part_text(p.part, file.crys));
        }
    }
}

void stop_when_edit_not_used(korx::Context& ctx, const CrysinCheck& check) {
    if (check.origin != CrysinOrigin::Current && check.origin != CrysinOrigin::SourcesChanged) return;
    if (check.changed.empty()) return;
    const std::vector<ModelData> files = model_data(ctx);
    // CRYSIN as the job starter wrote it: its cell known to its CELLSD and five decimals.
    std::optional<ModelData> crysin_data;
    if (auto crys = crysin_data_unlisted(ctx)) {
        crysin_data = ModelData{{"CRYSIN", model_file_name(ctx, "CRYSIN")}, std::move(*crys), {}, true};
    }
    for (const ModelData& file : files) {
        if (std::find(check.changed.begin(), check.changed.end(), file.file.kind) == check.changed.end()) continue;
        std::vector<PassedOver> lost = passed_over(files, file);
        // A part as CRYSIN holds it was not edited in this file: the file that gives it
        // changed (a cell corrected in the .cif, the .res rewritten by a refinement).
        if (crysin_data) {
            std::erase_if(lost, [&](const PassedOver& p) { return same_part(p.part, file, *crysin_data); });
        }
        // Its crystal data as they were when CRYSIN was made, different from the giver's
        // from the start (the job then said which were not used): the edit changed none.
        if (lost.empty() || model_data_as_recorded(ctx, file)) continue;
        const std::string crysin = model_file_name(ctx, "CRYSIN");
        // A file the REMARK does not record came since, or sat beside a .res when an
        // older job starter recorded the .res alone: no edit can be claimed for it.
        const bool recorded =
            std::find(check.added.begin(), check.added.end(), file.file.kind) == check.added.end();
        if (recorded) {
            korx::shout(ctx, " " + file.file.name + " changed since " + crysin + " was made, but its crystal data");
            korx::shout(ctx, " are not all used: another model file gives them.");
        } else {
            korx::shout(ctx, " " + file.file.name + " is not among the files " + crysin + " was made from,");
            korx::shout(ctx, " and its crystal data are not all used: another model file gives them.");
        }
        for (const PassedOver& p : lost) {
            const std::string part(part_name(p.part));
            korx::shout(ctx, " The " + part + " of " + p.giver->file.name + ": " + part_text(p.part, p.giver->crys));
            korx::shout(ctx, " The " + part + " of " + file.file.name + ": " + part_text(p.part, file.crys));
        }
        const std::string what = recorded ? "the edit of " : "the crystal data of ";
        korx::shout(ctx, " Remove or rename " + lost.front().giver->file.name + " to have " + what +
                             file.file.name + " used,");
        korx::shout(ctx, " or make the two files agree.");
        korx::kerror(ctx, (recorded ? "Edit of " : "Crystal data of ") + file.file.name + " not used: " +
                              lost.front().giver->file.name + " gives the crystal data", 0, kRoutine);
    }
}

}  // namespace qzstart
