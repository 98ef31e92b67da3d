// The origin REMARK of a CRYSIN written by the job starter, and the checks made with it.
#include "qzstart/crysin_origin.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/line_ends.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/cell_check.hpp"
#include "qzstart/crysda_reuse.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/model_files.hpp"
#include "qzstart/user_files.hpp"

namespace qzstart {

namespace {

constexpr std::string_view kRemark = "REMARK Made by QZSTART from ";
constexpr std::string_view kSumWord = "sum";
constexpr int MAX_HKLF = 99;

// 32-bit FNV-1a: one byte added to the sum.
constexpr std::uint32_t fnv_step(std::uint32_t sum, unsigned char c) { return (sum ^ c) * 16777619u; }

std::uint32_t checksum(std::string_view bytes, std::uint32_t sum = 2166136261u) {
    for (unsigned char c : bytes) sum = fnv_step(sum, c);
    return sum;
}

// Read by blocks (a character at a time, a CIF of a megabyte took most of a continued
// job start), and never from a fifo.
std::optional<std::string> file_bytes(const std::string& name) { return regular_file_bytes(name); }

// The sums of a text, taken in one pass: over its records as a reader takes them (a
// record ends at any line end, LF, CR LF or CR; blanks at its end are no part of it), so
// that line ends alone never change it; and over its bytes, the other sum a REMARK may
// hold for a model file. For a file of LF line ends and no blanks at record ends the
// two are one number.
struct TextSums {
    std::uint32_t records;
    std::uint32_t bytes;
};

TextSums text_sums(std::string_view text) {
    TextSums sums{checksum(""), checksum("")};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !korx::is_line_end(text[end])) ++end;
        std::size_t last = end;
        while (last > start && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
        // Both sums in one loop: two chains the processor runs side by side.
        for (std::size_t k = start; k < last; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            sums.records = fnv_step(sums.records, c);
            sums.bytes = fnv_step(sums.bytes, c);
        }
        sums.bytes = checksum(text.substr(last, end - last), sums.bytes);
        sums.records = fnv_step(sums.records, '\n');
        if (end == text.size()) break;
        const std::size_t length = korx::line_end_length(text.substr(end));
        sums.bytes = checksum(text.substr(end, length), sums.bytes);
        start = end + length;
    }
    return sums;
}

std::optional<std::vector<std::string>> file_lines(const std::string& name) {
    const auto bytes = file_bytes(name);
    if (!bytes) return std::nullopt;
    return korx::text_records(*bytes);
}

std::string_view trimmed(std::string_view line) {
    const auto end = line.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
}

std::string first_word(std::string_view line) {
    const auto from = line.find_first_not_of(" \t");
    if (from == std::string_view::npos) return {};
    const auto to = line.find_first_of(" \t\r", from);
    return korx::kerc2u(line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

// The records that carry crystal data: those before END, without REMARK and HKLF
// records and blank lines, trailing blanks ignored.
std::uint32_t records_sum(const std::vector<std::string>& lines) {
    std::uint32_t sum = checksum("");
    for (const auto& line : lines) {
        const std::string word = first_word(line);
        if (word == "END") break;
        if (word.empty() || word == "REMARK" || word == "HKLF") continue;
        sum = checksum(trimmed(line), sum);
        sum = checksum("\n", sum);
    }
    return sum;
}

bool source_kind(std::string_view word) { return word == "RES" || word == "INS" || word == "CIF"; }

struct Remark {
    SourceSums sources;
    std::uint32_t records = 0;
};

// The REMARK as the job starter wrote it; nothing when the line is not whole.
std::optional<Remark> whole_remark(const std::string& line) {
    if (!line.starts_with(kRemark)) return std::nullopt;
    std::istringstream words(line.substr(kRemark.size()));
    Remark remark;
    for (std::string word; words >> word;) {
        std::string number;
        if (!(words >> number)) return std::nullopt;
        const auto sum = checksum_word(number);
        if (!sum) return std::nullopt;
        if (word == kSumWord) {
            if (words >> word) return std::nullopt;  // nothing follows the records' sum
            remark.records = *sum;
            return remark.sources.empty() ? std::nullopt : std::optional<Remark>(remark);
        }
        if (!source_kind(word)) return std::nullopt;
        remark.sources.push_back({word, *sum});
    }
    return std::nullopt;
}

// The first words of the origin line after REMARK, as a damaged line is matched
// against them: the maker's words, then a source (or "sum") and its checksum.
enum class Shape { Word, Source, Checksum };
struct ShapeWord {
    Shape shape;
    std::string_view word;  // for Shape::Word
};
constexpr std::array<ShapeWord, 6> kShape = {{{Shape::Word, "MADE"},
                                              {Shape::Word, "BY"},
                                              {Shape::Word, "QZSTART"},
                                              {Shape::Word, "FROM"},
                                              {Shape::Source, {}},
                                              {Shape::Checksum, {}}}};
constexpr std::size_t kMakerName = 2;  // QZSTART: a line cut short reaches into it
constexpr std::size_t kFirstSource = 4;

bool all_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether an upper-case word stands where the shape has `expected`; `cut` allows the
// word to be the first letters of it (the last word of a line cut short).
bool fits(const ShapeWord& expected, std::string_view word, bool cut) {
    const auto agrees = [&](std::string_view whole) { return word == whole || (cut && whole.starts_with(word)); };
    switch (expected.shape) {
        case Shape::Word: return agrees(expected.word);
        case Shape::Source: return agrees("RES") || agrees("INS") || agrees("CIF") || agrees("SUM");
        case Shape::Checksum: return cut ? all_digits(word) && word.size() <= 10 : checksum_word(word).has_value();
    }
    return false;
}

}  // namespace

// The origin line known by its shape, case aside; what follows the sixth word after
// REMARK is not looked at.
bool looks_like_origin_remark(const std::string& line) {
    if (whole_remark(line)) return true;
    const std::vector<std::string> words = upper_words(line);
    if (words.empty() || words[0] != "REMARK") return false;
    const std::size_t count = std::min(words.size() - 1, kShape.size());
    std::size_t misfits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool last = i + 1 == words.size() - 1;
        if (!fits(kShape[i], words[i + 1], last)) ++misfits;
    }
    return (misfits == 0 && count > kMakerName) || (misfits <= 1 && count > kFirstSource);
}

namespace {

// What a damaged REMARK still tells: the source kinds with a readable sum.
SourceSums readable_sources(const std::string& line) {
    std::istringstream words(line);
    SourceSums sources;
    std::string previous;
    for (std::string word; words >> word; previous = word) {
        const auto sum = checksum_word(word);
        if (sum && source_kind(previous)) sources.push_back({previous, *sum});
    }
    return sources;
}

struct RemarkRead {
    enum class State { Absent, Whole, Damaged } state = State::Absent;
    Remark remark;  // when damaged: the sources still readable, no records' sum
};

// The job starter's REMARK: whole, damaged (its shape kept, but it does not read as
// written: cut short, a word changed), or absent.
RemarkRead read_remark(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (first_word(line) == "END") break;
        if (const auto remark = whole_remark(line)) return {RemarkRead::State::Whole, *remark};
        if (looks_like_origin_remark(line)) return {RemarkRead::State::Damaged, {readable_sources(line), 0}};
    }
    return {};
}

int hklf_number(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (first_word(line) != "HKLF") continue;
        std::istringstream words(line);
        std::string keyword, number;
        words >> keyword >> number;
        int value = 0;
        if (!number.empty() && number[0] == '-') number.erase(0, 1);
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        const bool whole = ec == std::errc() && end == number.data() + number.size();
        return whole && value <= MAX_HKLF ? value : 0;
    }
    return 0;
}

// Whether the REMARK's sums record the model file as it is now (`now`). A REMARK may
// record the sum of the file's bytes instead: a file whose bytes still give
// that sum is as it was; one whose bytes changed counts as changed, and its crystal data
// decide whether that matters.
bool recorded_as_it_is(const SourceSums& recorded, const SourceSum& now) {
    const auto same_kind = std::find_if(recorded.begin(), recorded.end(),
                                        [&](const SourceSum& old) { return old.kind == now.kind; });
    return same_kind != recorded.end() && (same_kind->sum == now.sum || same_kind->sum == now.bytes_sum);
}

// Whether CRYSIN holds the crystal data the model files give now (nothing listed).
bool crysin_holds_model_data(korx::Context& ctx) {
    CellRounding rounding{};
    auto sources = model_files_crystal_data(ctx, &rounding);
    if (!sources) return false;
    fit_cell_unlisted(ctx, *sources);  // CRYSIN holds the cell as the space group made it fit (90.02 became 90)
    const auto crysin = crysin_data_unlisted(ctx);
    return crysin && same_crystal_data(*sources, rounding, *crysin, CellRounding{});
}

}  // namespace

SourceSums current_sources(korx::Context& ctx) {
    SourceSums sources;
    for (const ModelFile& file : require_model_files(ctx)) {
        const auto bytes = file_bytes(file.name);
        if (!bytes) continue;
        const TextSums sums = text_sums(*bytes);
        sources.push_back({file.kind, sums.records, sums.bytes});
    }
    return sources;
}

std::string origin_remark(const SourceSums& sources, const std::vector<std::string>& records) {
    std::string remark(kRemark);
    for (const auto& source : sources) remark += source.kind + " " + std::to_string(source.sum) + " ";
    return remark + std::string(kSumWord) + " " + std::to_string(records_sum(records));
}

std::uint32_t text_checksum(std::string_view text) { return checksum(text); }

std::optional<std::uint32_t> checksum_word(std::string_view word) {
    std::uint64_t value = 0;
    if (word.empty() || word.size() > 10) return std::nullopt;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string> upper_words(std::string_view line) {
    std::istringstream in(korx::kerc2u(line));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

namespace {

// A CRYSIN that is no regular file (a fifo, a directory, a device) is refused before
// anything reads it: a read of a fifo would wait for ever.
void require_readable_crysin(korx::Context& ctx, const std::string& name) {
    const std::string why = unreadable_because(name);
    if (why.empty()) return;
    korx::shout(ctx, " " + name + " " + why + ": it cannot give crystal data.");
    korx::shout(ctx, " Remove or rename it: CRYSIN is a file that can be read.");
    korx::kerror(ctx, "Crystal-data file " + name + " " + why, 0, "CRINIT");
}

}  // namespace

std::optional<std::string> crysin_file(korx::Context& ctx) {
    korx::stop_on_names_in_two_cases(ctx, "CRYSIN", "CRINIT");
    return korx::find_input_file(ctx, "CRYSIN");
}

bool crysin_of_the_users_own(korx::Context& ctx) {
    const auto name = crysin_file(ctx);
    // Only a regular file is read: a fifo named CRYSIN is refused where CRYSIN is checked.
    const auto lines = name ? file_lines(*name) : std::nullopt;
    if (!lines || read_remark(*lines).state != RemarkRead::State::Absent) return false;
    // An orientation matrix is CRYSIN's own: no model file gives one.
    return crysin_data_unlisted(ctx, Orin::Allowed).has_value();
}

CrysinCheck check_crysin_origin(korx::Context& ctx, const SourceSums& now) {
    CrysinCheck check;
    const auto name = crysin_file(ctx);
    if (name) require_readable_crysin(ctx, *name);
    const auto read = name ? file_lines(*name) : std::nullopt;
    if (!read) return check;
    const std::vector<std::string>& lines = *read;
    check.hklf = hklf_number(lines);
    const RemarkRead remark_read = read_remark(lines);
    if (remark_read.state == RemarkRead::State::Absent) {
        check.origin = CrysinOrigin::UsersOwn;
        return check;
    }
    const Remark& remark = remark_read.remark;
    check.remark_damaged = remark_read.state == RemarkRead::State::Damaged;
    const bool edited = check.remark_damaged || records_sum(lines) != remark.records;
    // A source that went away changes nothing: CRYSIN then holds its data.
    for (const auto& source : now) {
        if (recorded_as_it_is(remark.sources, source)) continue;
        check.changed.push_back(source.kind);
        if (std::none_of(remark.sources.begin(), remark.sources.end(),
                         [&](const SourceSum& old) { return old.kind == source.kind; })) {
            check.added.push_back(source.kind);
        }
    }
    if (!check.changed.empty()) {
        check.changed_source = model_file_name(ctx, check.changed.front());
        check.source_new = !check.added.empty() && check.added.front() == check.changed.front();
    }
    check.made_from = remark.sources.empty() ? check.changed_source : model_file_name(ctx, remark.sources.front().kind);
    const bool sources_changed = !check.changed.empty() && !crysin_holds_model_data(ctx);
    if (edited) {
        check.origin = sources_changed ? CrysinOrigin::BothChanged : CrysinOrigin::Edited;
    } else {
        check.origin = sources_changed ? CrysinOrigin::SourcesChanged : CrysinOrigin::Current;
    }
    return check;
}

CrysinComparison compare_crysin(korx::Context& ctx) {
    SourceSums sources = current_sources(ctx);
    CrysinCheck check = check_crysin_origin(ctx, sources);
    return {std::move(sources), std::move(check)};
}

void stop_when_both_edited(korx::Context& ctx, const CrysinCheck& check) {
    if (check.origin != CrysinOrigin::BothChanged) return;
    const std::string crysin = model_file_name(ctx, "CRYSIN");
    const std::string& source = check.changed_source;
    if (check.remark_damaged) {
        korx::shout(ctx, " The REMARK line of " + crysin + " is not as QZSTART wrote it:");
        korx::shout(ctx, " " + crysin + " counts as edited, and " + source + " changed since.");
    } else if (check.source_new) {
        korx::shout(ctx, " " + source + " came after " + crysin + " was made from " + check.made_from + ",");
        korx::shout(ctx, " and " + crysin + " was edited since.");
    } else {
        korx::shout(ctx, " " + crysin + " was made from " + source + "; both were edited since.");
    }
    // Made again, CRYSIN takes from every model file there what it gives.
    std::string sources;
    const std::vector<ModelFile> files = require_model_files(ctx);
    for (std::size_t i = 0; i < files.size(); ++i) {
        sources += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i].name;
    }
    korx::shout(ctx, " Delete " + crysin + " to make it again from " + sources + ",");
    korx::shout(ctx, " or delete its REMARK line to use it as it is.");
    korx::kerror(ctx, "Both " + source + " and " + crysin + " changed since CRYSIN was made", 0, "CRINIT");
}

}  // namespace qzstart
