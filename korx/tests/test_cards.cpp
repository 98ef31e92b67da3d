// Card language: the tokenizer on the example cards, the card readers with their
// control cards, terminal answers and the character routines.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

using testing::read_lines;
using testing::TempDir;
using testing::write_lines;

// A context with its own terminal, made anew for a test or a single case so that no items, listing
// state or terminal lines carry over. The platform is declared first because the context is built
// from it. Cards are put through parse_card directly or read by way of a file or the terminal
// queue, and the tests then look at the number, word and item arrays left in the context.
struct Kernel {
    FakePlatform platform;
    Context ctx{platform};
};

// NNUM counts the stored numbers, which are numbered from 1; places beyond it are not looked at.
std::vector<double> numbers(const Context& ctx) {
    std::vector<double> out;
    for (int i = 1; i <= ctx.systa(NNUM); ++i) out.push_back(ctx.systa.num(i));
    return out;
}

// Words are stored padded with blanks to six characters; the padding is removed so that they
// compare with plain text.
std::vector<std::string> words(const Context& ctx) {
    std::vector<std::string> out;
    for (int i = 1; i <= ctx.systa(NLIT); ++i) out.emplace_back(rtrim(ctx.systb.lit(i)));
    return out;
}

// The item list has no count: a zero ends it. A full list has no zero, so the bound MAXITEMS is
// needed as well.
std::vector<int> kinds(const Context& ctx) {
    std::vector<int> out;
    for (int j = 1; j <= MAXITEMS && ctx.systa(ITMTYP + j - 1) != 0; ++j) {
        out.push_back(ctx.systa(ITMTYP + j - 1));
    }
    return out;
}

// In kinds, 1 is an integer, 2 a number with a decimal point, and a negative value a word with its
// length as typed. That length can exceed what is stored: abcdefghi gives -9 but is kept as
// ABCDEF.
struct TokenCase {
    std::string card;
    std::vector<double> numbers;
    std::vector<std::string> words;
    std::vector<int> kinds;  // ITMTYP in line order
};

TEST(Tokenizer, ExampleCards) {
    // A sign after a digit begins a new number, so 1-2 gives 1 and -2, and blanks may stand
    // between a sign and its digits. A string that is no complete number becomes a word as a
    // whole: 1-, 1.2.3 and 1E3. Commas separate like blanks, and empty places between them give no
    // item. Words are stored in capitals.
    const std::vector<TokenCase> cases = {
        {"-5", {-5}, {}, {1}},
        {"- 5", {-5}, {}, {1}},
        {"+.5", {0.5}, {}, {2}},
        {"5.", {5.0}, {}, {2}},
        {"1-2", {1, -2}, {}, {1, 1}},
        {"0.5,-0.25", {0.5, -0.25}, {}, {2, 2}},
        {"1-", {}, {"1-"}, {-2}},
        {"1- 2", {2}, {"1-"}, {-2, 1}},
        {"1.2.3", {}, {"1.2.3"}, {-5}},
        {". +", {}, {".", "+"}, {-1, -1}},
        {"5X X5 C1 NAT= *", {}, {"5X", "X5", "C1", "NAT=", "*"}, {-2, -2, -2, -4, -1}},
        {"1E3", {}, {"1E3"}, {-3}},
        {"RUN   5 Call", {5}, {"RUN", "CALL"}, {-3, 1, -4}},
        {"abcdefghi", {}, {"ABCDEF"}, {-9}},
        {"a,, ,b", {}, {"A", "B"}, {-1, -1}},
        {"1.5-2.5 -3", {1.5, -2.5, -3}, {}, {2, 2, 1}},
        {"  12 ,x", {12}, {"X"}, {1, -1}},
        {"", {}, {}, {}},
    };
    for (const auto& c : cases) {
        Kernel k;
        parse_card(k.ctx, c.card);
        EXPECT_EQ(numbers(k.ctx), c.numbers) << "card: " << c.card;
        EXPECT_EQ(words(k.ctx), c.words) << "card: " << c.card;
        EXPECT_EQ(kinds(k.ctx), c.kinds) << "card: " << c.card;
    }
}

TEST(Tokenizer, ColumnsAndNumberKinds) {
    Kernel k;
    parse_card(k.ctx, "RUN   5 Call 7.");
    // Columns count from 1 and are kept separately for words and numbers: Call is the second word
    // (column 9), and 7. is the second number (column 14).
    EXPECT_EQ(k.ctx.systa(LITCOL), 1);
    EXPECT_EQ(k.ctx.systa(NUMCOL), 7);
    EXPECT_EQ(k.ctx.systa(LITCOL + 1), 9);
    EXPECT_EQ(k.ctx.systa(NUMCOL + 1), 14);
    EXPECT_EQ(k.ctx.systa(NUMTYP), 1);
    EXPECT_EQ(k.ctx.systa(NUMTYP + 1), 2);
}

TEST(Tokenizer, MoreThan32NumbersAndWords) {
    // 36 one-digit numbers fill columns 1-71; 36 one-letter words likewise.
    std::string digits, letters;
    // A value and its separator take two columns, so value n starts in column 2n - 1 and all 36
    // fit into the 72 columns that are parsed.
    for (int i = 0; i < 36; ++i) {
        digits += std::to_string(i % 9 + 1) + ",";
        letters += std::string(1, static_cast<char>('A' + i % 26)) + " ";
    }
    Kernel k;
    parse_card(k.ctx, digits);
    EXPECT_EQ(k.ctx.systa(NNUM), 32);
    EXPECT_EQ(k.ctx.systa.num(32), 5.0);  // the 32nd value: 31 % 9 + 1
    // 32 values are kept. Here, with four more on the card, the column of the last one is
    // negative, while the 31st has its plain column 2 x 31 - 1 = 61.
    EXPECT_LT(k.ctx.systa(NUMCOL + 31), 0);
    EXPECT_EQ(k.ctx.systa(NUMCOL + 30), 61);
    EXPECT_EQ(kinds(k.ctx).size(), 32u);

    // The same context is used again on purpose: a new parse must remove the numbers of the card
    // before.
    parse_card(k.ctx, letters);
    EXPECT_EQ(k.ctx.systa(NLIT), 32);
    EXPECT_EQ(k.ctx.systb.lit(32), "F     ");  // the 32nd word
    EXPECT_LT(k.ctx.systa(LITCOL + 31), 0);
    EXPECT_EQ(k.ctx.systa(NNUM), 0);  // the earlier parse is cleared
    EXPECT_EQ(k.ctx.systa.num(1), 0.0);
}

TEST(Tokenizer, OnlyColumns1To72AreParsed) {
    Kernel k;
    // The word starts in column 70, so only ABC lies within column 72, and the 5 in column 77 is
    // not seen as a number.
    parse_card(k.ctx, std::string(69, ' ') + "ABCDEF 5");
    EXPECT_EQ(words(k.ctx), std::vector<std::string>{"ABC"});
    EXPECT_EQ(kinds(k.ctx), std::vector<int>{-3});
    EXPECT_EQ(k.ctx.systa(NNUM), 0);
    EXPECT_EQ(k.ctx.systb.get(CARD).substr(69, 8), "ABCDEF 5");  // kept, not parsed
}

TEST(Tokenizer, KeywordIndexes) {
    Kernel k;
    const std::vector<std::string_view> keys = {"CELL", "SPGR"};
    parse_card(k.ctx, "spgr P21 cell 5", keys);
    // LITKEY is the place of the word in the list, counted from 1 and independent of the order on
    // the card: SPGR is entry 2 and CELL entry 1. A word the list lacks gives -1.
    EXPECT_EQ(k.ctx.systa(LITKEY), 2);
    EXPECT_EQ(k.ctx.systa(LITKEY + 1), -1);
    EXPECT_EQ(k.ctx.systa(LITKEY + 2), 1);

    // LIT(1) as a one-entry list is blank when the list is examined: no list.
    const std::vector<std::string_view> no_list = {k.ctx.systb.lit(1)};
    parse_card(k.ctx, "CELL SPGR", no_list);
    // Zero differs from -1: it says that there was no list to search, not that the word was
    // missing from one.
    EXPECT_EQ(k.ctx.systa(LITKEY), 0);
    EXPECT_EQ(k.ctx.systa(LITKEY + 1), 0);
}

TEST(CardReader, BlockEndsAndEndOfFile) {
    TempDir dir;
    Kernel k;
    k.ctx.systb.set(CCODE, "MONOS");
    // The last entry is a real blank line, which is returned as a data card before the end of the
    // file is reported. FINISHED is recognised although words keep six letters, and stop although
    // it is in small letters.
    write_lines("monos.crysin", {"CELL 5 6 7", "END", "FINISHED", "stop", ""});
    ASSERT_EQ(filinq(k.ctx, 9, "CRYSIN", Form::Formatted, Access::Input), KSTAT_EXISTS);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_DATA);
    EXPECT_EQ(k.ctx.systa(NNUM), 3);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_END);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_FINISH);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_STOP);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_DATA);
    EXPECT_EQ(kerina(k.ctx, 9), LEND_EOF);
    // At the end of the file the slot status turns negative, and card and word count are cleared,
    // so a caller cannot take the previous card for a new one.
    EXPECT_LT(k.ctx.systa.lunst(9), 0);
    EXPECT_TRUE(k.ctx.systb.is_blank(CARD));
    EXPECT_EQ(k.ctx.systa(NLIT), 0);

    try {
        // A slot number out of range is an error of the calling program and stops the run; it is
        // not reported as an end of file.
        kerina(k.ctx, 21);
        FAIL() << "no stop";
    } catch (const ErrorStop& stop) {
        EXPECT_EQ(stop.text, " IRD?");
        EXPECT_EQ(stop.code, -4);
        EXPECT_EQ(stop.routine, "KERINA");
    }
}

TEST(CardReader, ControlCardsAreHandledOnTheWay) {
    TempDir dir;
    Kernel k;
    k.ctx.systb.set(CCODE, "MONOS");
    filinq(k.ctx, 7, "LIS1", Form::Formatted, Access::Output);
    filinq(k.ctx, 8, "LIS2", Form::Formatted, Access::Output);
    write_lines("monos.conda", {"", "REMARK first try", "TITLE   Monoclinic   test  ", "TITLE second",
                                "PRINT", "1 2 3", "cell 5", "REMARKS after print", "BATCH",
                                "FINISHED"});
    filinq(k.ctx, 4, "CONDA", Form::Formatted, Access::Input);
    const std::vector<std::string_view> keys = {"CELL"};

    // This one call goes through the blank line, the remark, both titles and PRINT before it
    // returns, because none of them is for the caller. Their effects, the print flag and the
    // title, are therefore in place when the first data card arrives.
    EXPECT_EQ(keriff(k.ctx, 4, keys), LEND_DATA);  // numbers only: a data card
    EXPECT_TRUE(k.ctx.systb.is_blank(LIT));
    EXPECT_EQ(k.ctx.systa(NNUM), 3);
    EXPECT_EQ(k.ctx.systa(PRINT), 1);
    // The first title stays: TITLE second neither replaces it nor appears in a listing.
    EXPECT_EQ(rtrim(k.ctx.systb.get(TITLE)), "Monoclinic test");
    EXPECT_EQ(keriff(k.ctx, 4, keys), LEND_DATA);
    EXPECT_EQ(k.ctx.systa(LITKEY), 1);
    // BATCH sets its flag and is also returned to the caller, unlike PRINT, which is handled
    // without a return. The remark before it is passed over in the same call.
    EXPECT_EQ(keriff(k.ctx, 4, keys), LEND_BATCH);
    EXPECT_EQ(k.ctx.systa(BATCH), 1);
    EXPECT_EQ(keriff(k.ctx, 4, keys), LEND_FINISH);
    EXPECT_EQ(keriff(k.ctx, 4, keys), LEND_EOF);
    // The listings are closed before they are read back, so that their lines are complete in the
    // files.
    k.ctx.units.close_all();

    const auto lis1 = read_lines("monos.lis1");
    const auto lis2 = read_lines("monos.lis2");
    EXPECT_EQ(lis1, (std::vector<std::string>{" TITLE: Monoclinic test"}));
    // The first remark is echoed on LIS2 only; keriff took its echo unit (none) before
    // PRINT was read, so the later remark is also on LIS2 once; PRINT and BATCH echo.
    EXPECT_EQ(lis2, (std::vector<std::string>{" INPUT: REMARK first try", "",
                                              " TITLE: Monoclinic test",
                                              " INPUT: PRINT", "",
                                              " INPUT: REMARKS after print", "",
                                              " INPUT: BATCH", ""}));
}

TEST(CardReader, TitleCardSqueezesBlankRuns) {
    // The title is CARD columns 7-70; runs of blanks starting in its columns 1-61
    // become one blank, then one leading blank goes.
    const std::string head61 = std::string(60, 'A') + "B";  // title columns 1-61
    // In the second case columns 7 to 11 are blank: the run shrinks to one blank, which then goes
    // as the leading one. In the third the comma stands in column 6 and so is not part of the
    // title.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TITLE Cu  complex   at   100 K", "Cu complex at 100 K"},
        {"TITLE      leading blanks", "leading blanks"},
        {"TITLE," + std::string(3, ' ') + "x", "x"},
        // Blanks in title columns 62-63 lie beyond the squeezed range and stay.
        {"TITLE " + head61 + "  C", head61 + "  C"},
        {"TITLE ", ""},
    };
    for (const auto& [card, title] : cases) {
        Kernel k;
        parse_card(k.ctx, card);
        // Unit 0 asks for no echo, and no listing is open here; the card is still recognised and
        // its title stored.
        EXPECT_EQ(kerinc(k.ctx, 0), CardType::Title) << card;
        EXPECT_EQ(rtrim(k.ctx.systb.get(TITLE)), title) << card;
    }
}

TEST(CardReader, RemarkEchoedOnAnotherUnitAndOnceOnLis2) {
    TempDir dir;
    Kernel k;
    k.ctx.systb.set(CCODE, "MONOS");
    filinq(k.ctx, 8, "LIS2", Form::Formatted, Access::Output);
    parse_card(k.ctx, "REMARK note");
    // Unit 6 is the terminal. The remark goes there and to LIS2 as well; with unit 8, which is
    // LIS2 itself, it must not be written twice. Both calls work on the card parsed above, which
    // stays in the context.
    EXPECT_EQ(kerinc(k.ctx, 6), CardType::Remark);
    EXPECT_EQ(kerinc(k.ctx, 8), CardType::Remark);
    k.ctx.units.close_all();
    EXPECT_EQ(k.platform.output, (std::vector<std::string>{" INPUT: REMARK note", ""}));
    EXPECT_EQ(read_lines("monos.lis2").size(), 4u);  // two echoes, each with its empty line
}

// nnum and nlit are the numbers and words the question asks for, and -1 leaves the count open.
// kend is the expected result of keterm.
struct AnswerCase {
    std::string line;
    int nnum;
    int nlit;
    int kend;
    std::string said;  // terminal output, first line ("" for none)
};

TEST(TerminalAnswer, CodesCountsAndBlankLines) {
    // A single letter Y, N, Q, H or B gives its code, in small letters or with blanks around it
    // too, but not with a comma: Y, is just an accepted answer. When one number is asked for, the
    // integer 3 comes back as the result itself. An answer without any item counts as blank even
    // if it holds a comma, and that is decided before the counts are compared.
    const std::vector<AnswerCase> cases = {
        {"y", -1, -1, CODE_Y, ""},
        {"N", 0, 1, CODE_N, ""},
        {" q ", -1, -1, CODE_Q, ""},
        {"H", -1, -1, CODE_H, ""},
        {"b", -1, -1, CODE_B, ""},
        {"Y,", -1, -1, KEND_ACCEPTED, ""},
        {"YES", 0, 1, KEND_ACCEPTED, ""},
        {"3", 1, 0, 3, ""},
        {"12.5 7", 2, 0, KEND_ACCEPTED, ""},
        {"", -1, -1, KEND_BLANK, " Blank line"},
        {" , ", 1, 0, KEND_BLANK, " Blank line"},
        {"1 2", 1, 0, KEND_COUNTS, " Program requested  0 literal(s) and  1 number(s)"},
        {"P21", 1, 1, KEND_COUNTS, " Program requested  1 literal(s) and  1 number(s)"},
    };
    for (const auto& c : cases) {
        Kernel k;
        k.platform.input.push_back(c.line);
        EXPECT_EQ(keterm(k.ctx, c.nnum, c.nlit), c.kend) << "answer: '" << c.line << "'";
        // Only the first line is compared here; the second line of the message about counts has
        // its own test below.
        const std::string said = k.platform.output.empty() ? "" : k.platform.output.front();
        EXPECT_EQ(said, c.said) << "answer: '" << c.line << "'";
    }
}

TEST(TerminalAnswer, CountsMessageNamesWhatWasGiven) {
    Kernel k;
    k.platform.input.push_back("A B 1");
    EXPECT_EQ(keterm(k.ctx, 0, 1), KEND_COUNTS);
    ASSERT_GE(k.platform.output.size(), 2u);
    // The message gives words before numbers, the reverse of the argument order: A and B are the 2
    // literals and 1 is the number.
    EXPECT_EQ(k.platform.output[1],
              " but you supplied:  2 literal(s) and  1 number(s). Please, try again");
}

// Tabs read as blanks; a line that still holds carriage returns (lines read by a reader
// that splits at LF only) split at them, wherever the line stands, an empty line kept.
TEST(TextLines, CarriageReturnsAndTabs) {
    using L = std::vector<std::string>;
    // A carriage return at the end of an entry adds no empty line, so END with one gives just END,
    // while an entry that is itself empty is kept. One inside an entry divides it, and the parts
    // take their place in the order of the lines.
    const std::pair<L, L> cases[] = {
        {{"HKLF 4\r", "END\r"}, {"HKLF 4", "END"}},
        {{"HKLF\t4", "CELL\t0.7\t8.8"}, {"HKLF 4", "CELL 0.7 8.8"}},
        {{"TITL x\rCELL 1 2 3\rHKLF\t4\rEND"}, {"TITL x", "CELL 1 2 3", "HKLF 4", "END"}},
        {{"TITL x\rEND\r"}, {"TITL x", "END"}},
        {{"TITL x\rEND", "more"}, {"TITL x", "END", "more"}},
        {{"LATT -1", "ZERR 2\rLATT -1\r", "", "SYMM\t-X,0.5+Y,-Z"}, {"LATT -1", "ZERR 2", "LATT -1", "", "SYMM -X,0.5+Y,-Z"}},
        {{"END"}, {"END"}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text_lines(in), out);
}

// The stop names the question it could not answer: the last three lines the terminal
// showed since the last answer read (blank ones left out), the question last, and the
// caller's note, in lines of at most 70 characters broken at blanks.
TEST(TerminalAnswer, EndOfInputNamesTheQuestion) {
    // more is what the stop carries beside its fixed text: the remembered lines without their
    // leading blank, then the note.
    struct Case {
        std::vector<std::string> shown;  // "<answer>" marks an answer read
        std::string note;
        std::vector<std::string> more;
    };
    // In the first case five lines were shown; one is blank and does not count, so the last three
    // of the other four remain and Automatic run is dropped. The long note breaks after monos.ins,
    // at 63 characters, since the next name would make it 73. A line of 75 characters without a
    // blank can only be cut at 70.
    const Case cases[] = {
        {{" Automatic run", " Error detected, illegal character: l", "", " Space-group symbol refused: P 2l/c",
          " Give the space group symbol (30 characters max.) or H (for help)"},
         "",
         {"Error detected, illegal character: l", "Space-group symbol refused: P 2l/c",
          "Give the space group symbol (30 characters max.) or H (for help)"}},
        {{" menu 1", " menu 2", " menu 3", " menu 4", " F or F**2 ? (F/F2)"}, "",
         {"menu 3", "menu 4", "F or F**2 ? (F/F2)"}},
        {{" Old question", "<answer>", " New question"}, "", {"New question"}},
        {{" Old question"}, "<answer>", {}},
        {{" Type C to continue here, or Q to quit."},
         "Crystal-data files looked for: monos.crysin monos.res monos.ins monos.cif monos.crysda (also in capitals)",
         {"Type C to continue here, or Q to quit.", "Crystal-data files looked for: monos.crysin monos.res monos.ins",
          "monos.cif monos.crysda (also in capitals)"}},
        {{" " + std::string(75, 'x')}, "", {std::string(70, 'x'), std::string(5, 'x')}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        Kernel k;
        for (const std::string& line : c.shown) {
            if (line == "<answer>") {
                k.platform.input.push_back("1");
                // An answer that is read makes keterm forget the lines shown before it; the queue
                // is empty again afterwards.
                keterm(k.ctx, 1, 0);
            } else {
                write_line(k.ctx, 6, line);
            }
        }
        if (c.note == "<answer>") {  // a note is cleared by the answer that follows it
            k.ctx.question_note = "Looked for: nothing";
            k.platform.input.push_back("1");
            keterm(k.ctx, 1, 0);
        } else {
            // Set after the lines were shown and any answers were read, since reading an answer
            // clears the note.
            k.ctx.question_note = c.note;
        }
        try {
            // No input is left at this point, so the call has to stop and name the question.
            keterm(k.ctx, -1, -1);
            ADD_FAILURE() << "no stop";
        } catch (const ErrorStop& stop) {
            EXPECT_EQ(stop.text, " End of terminal input: the question cannot be answered");
            EXPECT_EQ(stop.more, c.more);
        }
    }
}

TEST(TerminalAnswer, EndOfInputEndsTheRun) {
    Kernel k;
    try {
        keterm(k.ctx, -1, -1);
        FAIL() << "no stop";
    } catch (const ErrorStop& stop) {
        EXPECT_EQ(stop.routine, "KETERM");
        EXPECT_NE(stop.text.find("End of terminal input"), std::string::npos);
    }
    // The terminal is told about the empty input before the stop is raised.
    EXPECT_EQ(k.platform.output, std::vector<std::string>{" Your input line is empty"});
    try {
        // The input is just as empty as before, but a request for no numbers and no words is
        // itself refused: code -4 and no text, as for a wrong slot number.
        keterm(k.ctx, 0, 0);
        FAIL() << "no stop";
    } catch (const ErrorStop& stop) {
        EXPECT_EQ(stop.code, -4);
        EXPECT_FALSE(stop.has_text);
    }
}

TEST(CharacterRoutines, Codes) {
    // Digits have codes 0 to 9, blank 10 and letters 11 to 36, with small letters counted as
    // capitals. Characters outside the set, such as the tab, give -1.
    const std::vector<std::pair<char, int>> codes = {
        {'0', 0}, {'9', 9}, {' ', 10}, {'A', 11}, {'a', 11}, {'Z', 36}, {'z', 36},
        {'+', 37}, {'-', 38}, {'.', 39}, {',', 40}, {'\'', 45}, {':', 49}, {'@', -1}, {'\t', -1}};
    for (auto [c, code] : codes) EXPECT_EQ(kerc2i(c), code) << "character " << c;

    // In this direction small letters have codes of their own, 51 to 76. A code outside the set
    // gives a blank.
    const std::vector<std::pair<int, char>> chars = {
        {0, '0'}, {5, '5'}, {10, ' '}, {11, 'A'}, {36, 'Z'}, {37, '+'}, {49, ':'},
        {50, '@'}, {51, 'a'}, {76, 'z'}, {77, ' '}, {-3, ' '}};
    for (auto [code, c] : chars) {
        EXPECT_EQ(kerich(code), c) << "code " << code;
        // A blank that stands for an unknown code cannot be turned back: 77 gives a blank, whose
        // code is 10. Such cases are left out of the return trip. kerich_code is used for it
        // because kerc2i would give 11 for a, not 51.
        if (c != ' ' || code == 10) {
            EXPECT_EQ(kerich_code(c), code) << "character " << c;
        }
    }
    EXPECT_EQ(kerich_code('~'), 97);
}

TEST(CharacterRoutines, NumbersAndWords) {
    // The result has six characters, left-justified, without the sign. A number with more than nd
    // digits shows as nines, 12345 in 3 digits as 999, and nd counts as at most 6. Zero gives
    // blanks, not the digit 0.
    const std::vector<std::tuple<int, int, std::string>> digits = {
        {0, 6, "      "}, {123, 6, "123   "}, {-45, 6, "45    "}, {12345, 3, "999   "},
        {999, 3, "999   "}, {1234567, 9, "999999"}, {7, 0, "      "}};
    for (const auto& [n, nd, text] : digits) EXPECT_EQ(keri2c(n, nd), text) << n << " " << nd;

    // Halves are rounded away from zero, on both sides.
    EXPECT_EQ(kerf2i(2.5), 3);
    EXPECT_EQ(kerf2i(-2.5), -3);
    EXPECT_EQ(kerf2i(2.49), 2);
    const std::vector<std::string_view> list = {"CELL", "SPGR  ", "Z"};
    EXPECT_EQ(kereq6("Z     ", list), 3);
    // Trailing blanks do not matter in the comparison, but a shortened word is no match: SPG is
    // not SPGR.
    EXPECT_EQ(kereq6("SPGR", list), 2);
    EXPECT_EQ(kereq6("SPG", list), -1);
    // Places count from 1, and the first of several equal characters is taken.
    EXPECT_EQ(kereq1('C', "ABCC"), 3);
    EXPECT_EQ(kereq1('x', "ABC"), -1);
    EXPECT_EQ(kerc2u("p21/c"), "P21/C");

    double x = 1.0;
    // Blanks inside the field are skipped, so 1 2.5 is read as 12.5 and a minus sign may stand
    // apart from its digits. A blank field is a valid zero; -1 reports a field that is no number.
    EXPECT_EQ(kerinf(" 1 2.5 ", 1, 7, x), 0);
    EXPECT_DOUBLE_EQ(x, 12.5);
    EXPECT_EQ(kerinf("      ", 1, 6, x), 0);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(kerinf("1.2.3", 1, 5, x), -1);
    EXPECT_EQ(kerinf("- 7", 1, 3, x), 0);
    EXPECT_EQ(x, -7.0);
}

// The integer range is -2147483648 to 2147483647: a value that rounds beyond it is
// refused with an error stop naming the value, never wrapped round.
TEST(CharacterRoutines, RealBeyondTheIntegerRangeIsRefused) {
    EXPECT_EQ(kerf2i(2147483647.0), 2147483647);
    // The lowest integer is written as a difference because 2147483648 by itself does not fit an
    // int.
    EXPECT_EQ(kerf2i(-2147483648.0), -2147483647 - 1);
    EXPECT_EQ(kerf2i(2147483647.4), 2147483647);
    struct Case {
        double value;
        const char* shown;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the range check: 2147483647.4 above still fits, while 2147483647.5
    // rounds to 2147483648 and is refused, and the text shows the rounded value.
    const Case cases[] = {{-2147483649.0, "-2147483649"}, {2147483647.5, "2147483648"}, {2147483648.0, "2147483648"},
                          {1e38, "1e+38"}, {-inf, "-inf"}, {std::numeric_limits<double>::quiet_NaN(), "nan"}};
    for (const Case& c : cases) {
        try {
            const int got = kerf2i(c.value);
            ADD_FAILURE() << c.value << " became " << got;
        } catch (const ErrorStop& stop) {
            EXPECT_EQ(stop.text, std::string("Number ") + c.shown + " lies beyond the integer range") << c.value;
            EXPECT_EQ(stop.routine, "KERF2I");
            EXPECT_EQ(stop.code, -6);  // wrong input data: the card last read is listed
        }
    }
    std::vector<int> out(2);
    // The form for arrays checks its values in the same way; here the second one is out of range.
    EXPECT_THROW(kerf2i(std::vector<double>{1.0, -3e9}, out), ErrorStop);
}

TEST(ArrayRoutines, CopiesAndFills) {
    std::vector<double> a{1.5, -2.5}, b(3, 0.0);
    // The source may be shorter than the target; the third value of b is still zero afterwards.
    kernab(a, b);
    EXPECT_EQ(b, (std::vector<double>{1.5, -2.5, 0.0}));
    std::vector<int> rounded(2);
    kerf2i(a, rounded);
    EXPECT_EQ(rounded, (std::vector<int>{2, -3}));
    keri2f(rounded, b);
    EXPECT_EQ(b[1], -3.0);
    std::string s = "abc";
    // The string takes the requested length of 5, although it had only 3 characters before.
    kernz1('*', s, 5);
    EXPECT_EQ(s, "*****");
    std::vector<std::string> names(2);
    kernz6("Q1", names);
    EXPECT_EQ(names[1], "Q1    ");
    // Three values do not fit a target of two, and the copy is refused instead of being shortened.
    EXPECT_THROW(kernai(std::vector<int>{1, 2, 3}, std::span<int>(rounded)), std::out_of_range);
}

}  // namespace
}  // namespace korx
