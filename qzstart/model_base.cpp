// The model data base: search ORUSER, then ORBASE, for a model code or number and copy
// the model into ATMOD.
#include "qzstart/model_base.hpp"

#include <cmath>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

constexpr double NUMBER_OFFSET = 0.0003;  // a typed number is rounded up by this
constexpr int CELL_NUMBERS = 6;

// A model found in a data-base file: its new ATMOD header and its records.
struct FoundModel {
    std::string header;
    std::vector<std::string> records;
};

bool starts(std::string_view line, std::string_view text) {
    return korx::padded(line, korx::CARD_CHARS).compare(0, text.size(), text) == 0;
}

// Whether the parsed header has a model number: a first number that stands before the
// frame word (a header without one starts its numbers with the cell).
bool has_model_number(const korx::Context& ctx) {
    return nnum(ctx) >= 1 && (nlit(ctx) < 3 || ctx.systa(korx::NUMCOL) < ctx.systa(korx::LITCOL + 2));
}

// Whether the parsed header is the model asked for.
bool header_matches(const korx::Context& ctx, const ModelKey& key) {
    if (!key.code.empty()) return nlit(ctx) >= 2 && word6(lit(ctx, 2)) == key.code;
    return has_model_number(ctx) && std::round(1000.0 * num(ctx, 1)) == key.number;
}

// The ATMOD header of the parsed data-base header: code, number, CART or MCELL and
// the cell (zeros when none). A header without a model number has its cell from the
// first number on.
std::string copied_header(const korx::Context& ctx) {
    const bool mcell = nlit(ctx) >= 3 && lit(ctx, 3) == "MCELL";
    const bool leading_number = has_model_number(ctx);
    const int first_cell = leading_number ? 2 : 1;
    std::vector<korx::fmt::Value> items{word6(nlit(ctx) >= 2 ? lit(ctx, 2) : ""),
                                        leading_number ? num(ctx, 1) : 0.0, std::string(mcell ? "MCELL" : "CART")};
    for (int i = 0; i < CELL_NUMBERS; ++i) {
        const int n = first_cell + i;
        items.emplace_back(n <= nnum(ctx) ? num(ctx, n) : 0.0);
    }
    return korx::fmt::write("('ATMOD ',A6,F8.3,1X,A6,3F8.3,3F7.2)", items).front();
}

// The model's records after its header, up to END, FINISH or the end of the file; any
// other record stops the run before ATMOD is touched.
std::vector<std::string> model_records(korx::Context& ctx) {
    std::vector<std::string> records;
    std::string line;
    while (ctx.units.read_line(SLOT_ORBASE, line) == korx::IO_OK) {
        if (starts(line, "END ") || starts(line, "FINISH")) break;
        if (!starts(line, "ATOM ") && !starts(line, "REMARK")) korx::kerror(ctx, "Error on ORBASE file", 220, "SELORB");
        records.push_back(line);
    }
    return records;
}

// Searches the open file for the key; the model when found.
std::optional<FoundModel> search(korx::Context& ctx, const ModelKey& key) {
    std::string line;
    while (ctx.units.read_line(SLOT_ORBASE, line) == korx::IO_OK) {
        if (!starts(line, "ATMOD ")) continue;
        korx::parse_card(ctx, line);
        if (!header_matches(ctx, key)) continue;
        FoundModel found{copied_header(ctx), {}};
        found.records = model_records(ctx);
        found.records.insert(found.records.begin(), line);  // the original header, for the listing
        return found;
    }
    return std::nullopt;
}

void show(korx::Context& ctx, const std::string& record) {
    std::string line(1, ' ');
    line.append(korx::padded(record, korx::CARD_CHARS), 0, 71);
    korx::shout(ctx, line);
}

void write_atmod(Starter& s, std::string_view file, const FoundModel& model) {
    korx::Context& ctx = s.ctx;
    std::string message = " Search model found in  ORBASE.  Header record:";
    message.replace(24, 6, word6(file));
    korx::shout(ctx, message);
    show(ctx, model.records.front());
    korx::filclo(ctx, SLOT_ATMOD, korx::CloseKey::Keep);
    korx::filinq(ctx, SLOT_ATMOD, "ATMOD", korx::Form::Formatted, korx::Access::Output);
    ctx.units.rewind(SLOT_ATMOD);
    korx::write_line(ctx, SLOT_ATMOD, model.header);
    for (std::size_t i = 1; i < model.records.size(); ++i) {
        const std::string& record = model.records[i];
        korx::write_line(ctx, SLOT_ATMOD, record);
        if (starts(record, "REMARK")) show(ctx, record);
    }
    korx::write_line(ctx, SLOT_ATMOD, "END");
    ctx.units.rewind(SLOT_ATMOD);
}

void help_lines(korx::Context& ctx) {
    say(ctx, " See ORBASE (file ORBASE LIST, or primer) for details:");
    say(ctx, " Each set of ATOMS starts with a ATMOD header record, which");
    say(ctx, " contains a number and a code (for identification): enter ");
    say(ctx, " either one (not both)  (or enter Q to quit = full stop). So:");
}

// Asks until the answer is one code or one number in range; Q ends the run.
ModelKey ask_key(Starter& s) {
    korx::Context& ctx = s.ctx;
    for (;;) {
        say(ctx, " Enter model code or number (or H for Help)");
        korx::keterm(ctx, -1, -1);
        const bool one = nnum(ctx) + nlit(ctx) == 1;
        if (one && nlit(ctx) == 1 && lit(ctx, 1) != "H") {
            if (lit(ctx, 1) == "Q") condel(s);
            return {word6(lit(ctx, 1)), 0};
        }
        if (one && nnum(ctx) == 1) {
            if (const auto key = model_number_key(num(ctx, 1))) return {"", *key};
            say(ctx, " Number must be in the range 0.001 - 999.999, please, try again:");
            continue;
        }
        help_lines(ctx);
    }
}

// Opens ORUSER (when it exists) or ORBASE on the data-base slot; returns its name.
std::string_view open_base(korx::Context& ctx, bool user_first) {
    korx::filclo(ctx, SLOT_ORBASE, korx::CloseKey::Keep);
    if (user_first &&
        korx::filinq(ctx, SLOT_ORBASE, "ORUSER", korx::Form::Formatted, korx::Access::Input) == korx::KSTAT_EXISTS)
        return "ORUSER";
    if (korx::filinq(ctx, SLOT_ORBASE, "ORBASE", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS)
        korx::kerror(ctx, "File ORBASE not found", 0, "SELORB");
    return "ORBASE";
}

}  // namespace

std::optional<int> model_number_key(double value) {
    // Judged before it becomes an integer: a huge value must not wrap into the range.
    const double key = std::round(1000.0 * (value + NUMBER_OFFSET));
    if (!(key >= MODEL_KEY_MIN && key <= MODEL_KEY_MAX)) return std::nullopt;
    return static_cast<int>(key);
}

void selorb(Starter& s, const std::optional<ModelKey>& given) {
    korx::Context& ctx = s.ctx;
    for (int failed = 0;;) {
        std::string_view file = open_base(ctx, true);
        const bool user_base = file == "ORUSER";
        const ModelKey key = given ? *given : ask_key(s);
        for (;;) {
            if (const auto model = search(ctx, key)) {
                korx::filclo(ctx, SLOT_ORBASE, korx::CloseKey::Keep);
                write_atmod(s, file, *model);
                return;
            }
            if (file == "ORBASE") break;
            file = open_base(ctx, false);
        }
        korx::filclo(ctx, SLOT_ORBASE, korx::CloseKey::Keep);
        say(ctx, " End of file: search unsuccesful");
        if (given) {
            // The code looked for and the files looked in (oruser only when the job
            // directory has one).
            const std::string code(korx::rtrim(key.code));
            korx::kerror(ctx,
                         user_base ? "Search model " + code + " is in neither oruser nor orbase"
                                   : "Search model " + code + " not in orbase (no oruser in the directory)",
                         200, "SELORB");
        }
        if (++failed == MODEL_TRIALS) korx::kerror(ctx, "Too many trials", 200, "SELORB");
        say(ctx, " Try again??");
    }
}

}  // namespace qzstart
