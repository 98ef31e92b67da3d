// A CRYSIN the job starter wrote from the job's INS file, and a second run in the same
// directory after the user edited the INS file, CRYSIN, both or neither: which data
// the second run takes, whether CRYSIN is written again, and what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "qzstart/crysda_reuse.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/crystal_data.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Lines;
using testing::read_lines;
using testing::StarterRun;
using testing::start_monos_vero;
using testing::stop_of;
using testing::write_lines;

const Lines kIns = {"TITL monos",          "CELL 0.71073 10 11 12 90 100 90", "ZERR 4 0.001 0.001 0.001 0 0.01 0",
                    "LATT 1",              "SYMM -X,1/2+Y,1/2-Z",             "SFAC C H O MG",
                    "UNIT 24 48 16 4",     "HKLF 4",                          "END"};
// A CRYSIN the user typed: no INS or RES was ever read for it.
const Lines kHandCrysin = {"CRYSIN MONOS", "CELL 10 11 12 90 100 90", "CELLSD 0.001 0.001 0.001 0 0.01 0",
                           "SPGR P 21/c",  "FORMUL C 6 H 12 O 4 CA 1", "Z 4", "WAVE Mo", "END"};

Lines with_symbol(Lines lines, const std::string& from, const std::string& to) {
    for (auto& line : lines) {
        const auto at = line.find(from);
        if (at != std::string::npos) line.replace(at, from.size(), to);
    }
    return lines;
}

// What the merge does to CRYSIN: its HKLF records dropped, "HKLF n" put before END.
void merge_writes_hklf(const std::string& file) {
    Lines out;
    for (const auto& line : read_lines(file)) {
        if (line.starts_with("HKLF")) continue;
        if (line.starts_with("END")) out.push_back("HKLF   4");
        out.push_back(line);
    }
    write_lines(file, out);
}

std::string symbol(const CrystalPrep& p, int t) {
    std::string s(korx::rtrim(p.crys.b.typsym(t)));
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The job starter's crystal-data step of a first run: CRYSDA made (and CRYSIN from the
// model file when there is none) and closed.
void first_crysda(StarterRun& run) {
    {
        CrystalPrep first;
        crysda(run.ctx, first);
    }
    korx::filclo(run.ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
}

enum class Edit { None, Ins, Crysin, Both, CrysinRemoved };

TEST(CrysinOrigin, SecondRunAfterEdits) {
    struct Case {
        const char* what;
        bool hand_crysin;           // the first run finds the user's CRYSIN
        bool ins_first;             // the first run finds the INS file
        Edit edit;                  // between the runs
        std::optional<bool> continues;  // CRYSDA of the first run kept by a continued job
        const char* fourth_type;    // the fourth atom type the second run takes ("" = stop)
        bool crysin_rewritten;      // CRYSIN differs from what the user left
        bool remade_note;
    };
    const Case cases[] = {
        {"nothing edited", false, true, Edit::None, true, "MG", false, false},
        {"INS edited after CRYSIN was made", false, true, Edit::Ins, false, "MN", true, true},
        {"CRYSIN edited by the user", false, true, Edit::Crysin, std::nullopt, "CA", false, false},
        {"both edited", false, true, Edit::Both, std::nullopt, "", false, false},
        {"no CRYSIN yet", false, true, Edit::CrysinRemoved, std::nullopt, "MN", true, false},
        {"hand-written CRYSIN, no source file", true, false, Edit::None, true, "CA", false, false},
        {"hand-written CRYSIN, INS added later", true, false, Edit::Ins, std::nullopt, "CA", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        start_monos_vero(run);
        if (c.hand_crysin) write_lines("monos.crysin", kHandCrysin);
        if (c.ins_first) write_lines("monos.ins", kIns);
        {
            CrystalPrep first;
            crysda(run.ctx, first);
        }
        merge_writes_hklf("monos.crysin");
        if (c.edit == Edit::Ins || c.edit == Edit::Both) write_lines("monos.ins", with_symbol(kIns, "MG", "MN"));
        if (c.edit == Edit::Crysin || c.edit == Edit::Both) {
            write_lines("monos.crysin", with_symbol(read_lines("monos.crysin"), "MG", "CA"));
        }
        if (c.edit == Edit::CrysinRemoved) {
            fs::remove("monos.crysin");
            write_lines("monos.ins", with_symbol(kIns, "MG", "MN"));
        }
        const bool crysin_left = fs::exists("monos.crysin");
        const Lines left = crysin_left ? read_lines("monos.crysin") : Lines{};
        if (c.continues) {
            EXPECT_EQ(crysin_matches_crysda(run.ctx, SLOT_CRYSDA, compare_crysin(run.ctx).check.origin), *c.continues);
        }
        // As the job starter does with a CRYSDA it does not keep.
        korx::filclo(run.ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
        fs::remove("monos.crysda");
        run.platform.output.clear();

        CrystalPrep second;
        if (std::string(c.fourth_type).empty()) {
            const korx::ErrorStop stop = stop_of([&] { crysda(run.ctx, second); });
            EXPECT_NE(stop.text.find("monos.ins"), std::string::npos) << stop.text;
            EXPECT_NE(stop.text.find("monos.crysin"), std::string::npos) << stop.text;
            EXPECT_EQ(read_lines("monos.crysin"), left);  // the user's edit stays
            continue;
        }
        crysda(run.ctx, second);
        EXPECT_EQ(symbol(second, 4), c.fourth_type);
        const Lines now = read_lines("monos.crysin");
        EXPECT_EQ(now != left, c.crysin_rewritten);
        EXPECT_TRUE(contains(now, c.fourth_type));
        // The merge's HKLF record goes over into a CRYSIN made again.
        if (crysin_left) {
            EXPECT_TRUE(contains(now, "HKLF")) << ::testing::PrintToString(now);
        }
        const std::string note = "monos.crysin is made again from monos.ins";
        EXPECT_EQ(contains(run.platform.output, note), c.remade_note) << ::testing::PrintToString(run.platform.output);
        EXPECT_EQ(contains(run.lis1(), note), c.remade_note);
    }
}

// Crystal data typed at the terminal in the first run are the user's: the CRYSIN that
// keeps them is never made again from the INS file, which the user edits afterwards.
TEST(CrysinOrigin, AnswersTypedAtTheTerminalAreKept) {
    struct Case {
        const char* what;
        const char* call;       // the first run's call line
        Lines ins;              // the INS file of the first run
        Lines answers;          // typed in the first run
        const char* fourth_type;  // taken by the second run
        const char* group;        // space group taken by the second run
    };
    Lines no_formula;
    for (const auto& line : kIns) {
        if (!line.starts_with("SFAC") && !line.starts_with("UNIT")) no_formula.push_back(line);
    }
    const Case cases[] = {
        {"formula typed: the INS file had none", "MONOS VERO", no_formula, {"C 6 H 12 O 4 CA 1", "4"}, "CA",
         "P 21/C"},
        {"space group typed instead of the one found", "MONOS", kIns, {"N", "P 21/n", "Y"}, "MG", "P 21/N"},
        {"found data retained: CRYSIN made from the INS file", "MONOS", kIns, {"Y", "Y"}, "MN", "P 21/C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        start_monos_vero(run);
        run.ctx.call_line = korx::padded(c.call, 80);
        write_lines("monos.ins", c.ins);
        run.platform.input.assign(c.answers.begin(), c.answers.end());
        first_crysda(run);
        ASSERT_TRUE(run.platform.input.empty());
        fs::remove("monos.crysda");
        write_lines("monos.ins", with_symbol(kIns, "MG", "MN"));
        run.ctx.call_line = korx::padded("MONOS VERO", 80);
        CrystalPrep second;
        crysda(run.ctx, second);
        EXPECT_EQ(symbol(second, 4), c.fourth_type);
        EXPECT_EQ(std::string(korx::rtrim(second.crys.b.get(korx::crysb::SPGR))), c.group);
    }
}

// A RES file written after CRYSIN was made from the INS file gives the crystal data now:
// CRYSIN is made again from it (or, when CRYSIN was edited too, the job stops), and the
// messages say that the RES file is new, not that it changed.
TEST(CrysinOrigin, ResFileAddedLater) {
    for (const bool crysin_edited : {false, true}) {
        SCOPED_TRACE(crysin_edited ? "CRYSIN edited" : "CRYSIN as written");
        StarterRun run;
        start_monos_vero(run);
        write_lines("monos.ins", kIns);
        first_crysda(run);
        fs::remove("monos.crysda");
        write_lines("monos.res", with_symbol(kIns, "MG", "MN"));
        if (crysin_edited) write_lines("monos.crysin", with_symbol(read_lines("monos.crysin"), "MG", "CA"));
        run.platform.output.clear();
        CrystalPrep second;
        if (crysin_edited) {
            const korx::ErrorStop stop = stop_of([&] { crysda(run.ctx, second); });
            EXPECT_EQ(stop.text, "Both monos.res and monos.crysin changed since CRYSIN was made");
            EXPECT_TRUE(contains(run.platform.output, " monos.res came after monos.crysin was made from monos.ins,"))
                << ::testing::PrintToString(run.platform.output);
            continue;
        }
        crysda(run.ctx, second);
        EXPECT_EQ(symbol(second, 4), "MN");
        EXPECT_TRUE(contains(run.platform.output, " monos.crysin is made again from monos.res:"));
        EXPECT_TRUE(contains(run.platform.output, " that file is new since CRYSIN was made."))
            << ::testing::PrintToString(run.platform.output);
    }
}

// CRYSIN's line ends rewritten by an editor, its records left as they were: the REMARK
// and its sums still hold. With the INS file as it was CRYSIN is current; with the INS
// file edited since, CRYSIN is as written and its source changed, so it is made again
// (never taken for the user's own file, nor for an edited one).
TEST(CrysinOrigin, LineEndsOfCrysinChangeNoRecord) {
    struct Case {
        const char* what;
        const char* end;        // the line end of every record
        std::size_t odd;        // the record that ends in a CR alone instead (none when past the end)
    };
    const Case cases[] = {
        {"CR LF", "\r\n", 99},
        {"CR alone throughout", "\r", 99},
        {"a CR alone after the first record", "\n", 0},
        {"a CR alone after the CELL record", "\r\n", 3},
    };
    for (const Case& c : cases) {
        for (const bool ins_edited : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ins_edited ? ", INS edited" : ", INS as it was"));
            StarterRun run;
            start_monos_vero(run);
            write_lines("monos.ins", kIns);
            first_crysda(run);
            merge_writes_hklf("monos.crysin");
            const Lines crysin = read_lines("monos.crysin");
            ASSERT_GT(crysin.size(), 3u);
            ASSERT_TRUE(crysin[3].starts_with("CELL")) << ::testing::PrintToString(crysin);
            std::string bytes;
            for (std::size_t i = 0; i < crysin.size(); ++i) bytes += crysin[i] + (i == c.odd ? "\r" : c.end);
            std::ofstream("monos.crysin", std::ios::binary | std::ios::trunc) << bytes;
            if (ins_edited) write_lines("monos.ins", with_symbol(kIns, "MG", "MN"));
            const CrysinCheck check = check_crysin_origin(run.ctx, current_sources(run.ctx));
            EXPECT_EQ(check.origin, ins_edited ? CrysinOrigin::SourcesChanged : CrysinOrigin::Current);
            EXPECT_EQ(check.hklf, 4);
        }
    }
}

// Which REMARK lines of a CRYSIN are the job starter's origin line, whole or damaged
// (then CRYSIN counts as edited), and which are the user's own remarks.
TEST(CrysinOrigin, WhichRemarkIsTheOriginLine) {
    const std::string whole = "REMARK Made by QZSTART from RES 1234567890 CIF 42 sum 3141592653";
    struct Case {
        std::string line;
        bool origin;
    };
    const Case cases[] = {
        {whole, true},
        {"remark made by qzstart from res 1234567890 sum 3141592653", true},
        {"REMARK Made by QZSTRAT from RES 1234567890 CIF 42 sum 3141592653", true},
        {"REMARK Made by me from RES 1234567890 CIF 42 sum 3141592653", true},
        {"REMARK Mode by QZSTART from RES 1234567890 sum 3141592653", true},
        {"REMARK Made by QZSTRAT from RES 1234567890", true},
        {"REMARK Made by QZST", true},
        {"REMARK Made by QZ", true},
        {"REMARK Made by me from sum 77", true},
        {"REMARK Made by QZSTART", true},
        {"REMARK Made by Q", true},
        {"REMARK Made by QZSTRAT from RES", true},
        {"REMARK Made by QZSTART from RES 12", true},
        {"REMARK Made by QZSTART from RE", true},
        {"REMARK Made by QZSTART from RSE 1234567890 sum 3141592653", true},
        {"REMARK Made by QZSTART from RES 1234567890 sum 3141592653 kept by me", true},
        {"REMARK\tMade by QZSTRAT\tfrom RES", true},
        {"REMARK Made by QZST from RES 1234567890 sum 3141592653", true},  // cut inside, not at its end
        // The user's own remarks.
        {"REMARK Made by me from the 1999 paper", false},
        {"REMARK Made by me from RES file 2, sum of 3 runs", false},
        {"REMARK made by hand", false},
        {"REMARK Made by", false},
        {"REMARK Made by me from the 1999 paper, sum 12", false},
        {"REMARK Made by me", false},
        {"REMARK Made by QZSTRAT", false},
        {"REMARK Made by QZSTRAT from", false},  // a word changed: it must reach the source
        {"REMARK Made by Q Smith, RES 12", false},  // the maker's name cut only at the line's end
        // The record of the crystal data's sources, a REMARK of its own.
        {"REMARK Crystal data of RES 1234567890 CIF 42", false},
        {"REMARK Crystal data of RES 1234567890", false},
        {"REMARK Made by Quentin", false},
        {"REMARK I ran QZSTART on it", false},
        {"REMARK Made by QZSTART from the paper", false},
        {"REMARK Made by me from RES 12x", false},
        {"REMARK Made by hand after RES 12 sum 4", false},
        {"REMARK cell from RES 12 sum 4", false},
        {"REMARK Taken by me at RES 12 sum 4", false},
        {"TITLE Made by QZSTRAT from RES 12 sum 4", false},
        {"CELL 10 11 12 90 100 90", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_origin_remark(c.line), c.origin) << c.line;
}

// 32-bit FNV-1a of a file's bytes: the other sum a REMARK may hold for a model
// file.
std::uint32_t sum_of_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::uint32_t sum = 2166136261u;
    for (const unsigned char c : bytes.str()) {
        sum ^= c;
        sum *= 16777619u;
    }
    return sum;
}

void write_records(const std::string& file, const Lines& records, const std::string& end) {
    std::string bytes;
    for (const auto& record : records) bytes += record + end;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A model file counts as changed when its records as read changed, not its line ends or
// blanks at a record's end. A CRYSIN whose REMARK holds the sum of the model
// file's bytes, which for LF line ends is the sum of its records: a file of
// CR LF line ends is as it was while its bytes are; once they change it counts as
// changed, and only its crystal data can make CRYSIN out of date.
TEST(CrysinOrigin, ModelFileChangedOnlyWhenItsRecordsChange) {
    Lines padded = kIns;
    for (auto& record : padded) record += "   ";
    Lines commented = kIns;
    commented.insert(commented.begin() + 1, "REM refined again");
    const Lines other_cell = with_symbol(kIns, "CELL 0.71073 10 ", "CELL 0.71073 10.5 ");
    struct Case {
        const char* what;
        const char* first_end;        // the line ends of the INS file when CRYSIN is made
        bool sum_of_bytes_in_remark;  // the REMARK holds the sum of the file's bytes
        Lines records;                // the INS file before the second look
        const char* end;              // its line ends
        bool changed;
        CrysinOrigin origin;
        Lines first = kIns;  // the INS file's records when CRYSIN is made
    };
    const Case cases[] = {
        {"CR LF line ends", "\n", false, kIns, "\r\n", false, CrysinOrigin::Current},
        {"a CR alone ends each record", "\n", false, kIns, "\r", false, CrysinOrigin::Current},
        {"CR LF made LF", "\r\n", false, kIns, "\n", false, CrysinOrigin::Current},
        {"blanks added at the end of each record", "\n", false, padded, "\n", false, CrysinOrigin::Current},
        {"a comment added", "\n", false, commented, "\n", true, CrysinOrigin::Current},
        {"the cell changed", "\n", false, other_cell, "\n", true, CrysinOrigin::SourcesChanged},
        {"earlier REMARK, an LF file made CR LF", "\n", true, kIns, "\r\n", false, CrysinOrigin::Current},
        {"earlier REMARK, a CR LF file as it was", "\r\n", true, kIns, "\r\n", false, CrysinOrigin::Current},
        {"earlier REMARK, a CR LF file made LF", "\r\n", true, kIns, "\n", true, CrysinOrigin::Current},
        {"earlier REMARK, the cell changed", "\r\n", true, other_cell, "\r\n", true, CrysinOrigin::SourcesChanged},
        {"earlier REMARK, a file with blanks at record ends as it was", "\n", true, padded, "\n", false,
         CrysinOrigin::Current, padded},
        {"earlier REMARK, the blanks at record ends taken away", "\n", true, kIns, "\n", true, CrysinOrigin::Current,
         padded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        start_monos_vero(run);
        write_records("monos.ins", c.first, c.first_end);
        first_crysda(run);
        if (c.sum_of_bytes_in_remark) {
            Lines crysin = read_lines("monos.crysin");
            ASSERT_TRUE(crysin.at(1).starts_with("REMARK Made by QZSTART from INS "));
            crysin.at(1) = "REMARK Made by QZSTART from INS " + std::to_string(sum_of_bytes("monos.ins")) +
                           crysin.at(1).substr(crysin.at(1).find(" sum "));
            write_lines("monos.crysin", crysin);
        }
        write_records("monos.ins", c.records, c.end);
        const CrysinCheck check = check_crysin_origin(run.ctx, current_sources(run.ctx));
        EXPECT_EQ(check.changed, c.changed ? std::vector<std::string>{"INS"} : std::vector<std::string>{});
        EXPECT_EQ(check.origin, c.origin);
    }
}

}  // namespace
}  // namespace qzstart
