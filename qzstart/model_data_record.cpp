// The REMARK of CRYSIN that records the crystal data each model file gave.
#include "qzstart/model_data_record.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/line_ends.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/crystal_values.hpp"
#include "qzstart/user_files.hpp"

namespace qzstart {

namespace {

constexpr std::string_view kRemark = "REMARK Crystal data of";

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The values a model file gives, as text: what the sum is taken over. Numbers to the
// decimals CRYSIN and CRYSDA carry them with, symbols in upper case.
std::string data_text(const ModelData& file) {
    if (!file.read) return "unread";
    const korx::Crystal& crys = file.crys;
    std::string text;
    if (file.gives_part(Part::Cell)) {
        text += "cell";
        for (int i = 0; i < 6; ++i) text += " " + fixed(crys.a.real(korx::crysa::CELL + i), 5);
    }
    text += "\nsu";
    for (int i = 0; i < 6; ++i) text += " " + fixed(crys.a.real(korx::crysa::CELLSD + i), 5);
    if (file.gives_part(Part::SpaceGroup)) {
        text += "\nspace group";
        for (const std::string& word : upper_words(crys.b.get(korx::crysb::SPGR))) text += " " + word;
    }
    if (file.gives_part(Part::Contents)) {
        text += "\ncontents";
        for (const auto& [element, count] : atoms_per_cell(crys)) text += " " + element + " " + fixed(count, 2);
        text += " Z " + fixed(crys.a.real(korx::crysa::Z), 2);
    }
    // The radiation is its tube, as the job takes it: a wavelength written with fewer
    // digits (1.5418 for 1.54184) is the same radiation.
    if (file.gives_part(Part::Radiation)) {
        text += "\nradiation " + korx::kerc2u(korx::rtrim(crys.b.get(korx::crysb::RADSYM)));
    }
    return text;
}

// The sum CRYSIN's REMARK records for a model file of the kind given (RES, INS, CIF).
std::optional<std::uint32_t> recorded_sum(korx::Context& ctx, const std::string& kind) {
    const auto name = korx::find_input_file(ctx, "CRYSIN");
    const auto bytes = name ? regular_file_bytes(*name) : std::nullopt;
    if (!bytes) return std::nullopt;
    const std::vector<std::string> head = upper_words(kRemark);
    for (const std::string& line : korx::text_records(*bytes)) {
        const std::vector<std::string> words = upper_words(line);
        if (!words.empty() && words[0] == "END") break;
        if (words.size() < head.size() || !std::equal(head.begin(), head.end(), words.begin())) continue;
        for (std::size_t i = head.size(); i + 1 < words.size(); i += 2) {
            if (words[i] == kind) return checksum_word(words[i + 1]);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t model_data_sum(const ModelData& file) { return text_checksum(data_text(file)); }

std::string model_data_remark(korx::Context& ctx) {
    std::string remark(kRemark);
    for (const ModelData& file : model_data(ctx)) remark += " " + file.file.kind + " " + std::to_string(model_data_sum(file));
    return remark;
}

bool model_data_as_recorded(korx::Context& ctx, const ModelData& file) {
    const auto recorded = recorded_sum(ctx, file.file.kind);
    return recorded && *recorded == model_data_sum(file);
}

}  // namespace qzstart
