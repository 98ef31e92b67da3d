// Format engine: tables of (format, items) -> lines and (format, lines) -> values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korx/format.hpp"

namespace {

using korx::fmt::Format;
using korx::fmt::FormatError;
using korx::fmt::Value;
using Lines = std::vector<std::string>;

std::string rep(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The round brackets choose the constructor that takes a count and a value, giving n equal items.
std::vector<Value> repeated(const std::string& s, int n) { return std::vector<Value>(static_cast<std::size_t>(n), s); }

// The first list is taken by value, so it can be extended and returned without touching the
// caller's, and calls can be nested.
std::vector<Value> concat(std::vector<Value> a, const std::vector<Value>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives one item per character, as a format like 72A needs, where each A takes one item.
std::vector<Value> characters(const std::string& s) {
    std::vector<Value> out;
    for (char c : s) {
        out.emplace_back(std::string(1, c));
    }
    return out;
}

// Fills with blanks up to n, but also cuts a longer text to n characters.
std::string padded(const std::string& s, std::size_t n) {
    std::string out = s;
    out.resize(n, ' ');
    return out;
}

// Each entry of expected is one record, and an empty string stands for a record without
// characters.
struct WriteCase {
    std::string format;
    std::vector<Value> items;
    Lines expected;
};

TEST(FormatWrite, ProducesTheLinesOfTheTable) {
    const std::string sp16(16, ' ');
    // The widths make the banner close: 4 + 38 + 4 stars and blanks equal the 46 stars of 23
    // fields A2. The name row reaches the same 46 with 4 + 16 + 8 + 14 + 4.
    const std::string sp38(38, ' ');
    // Output goes on until a descriptor finds no item, so literals before that point still appear:
    // one item for ' A=',I3,' B=',I3 ends after B=. For the same reason 72A,/ with one item stops
    // at the second A and never reaches the slash, while 72 items give an extra empty record. With
    // items left over, a new record begins at the last inner group, its count included, or at the
    // start if there is none: ' H',3I3 with five items repeats H, but I2,/,(2I3) repeats just 2I3.
    const std::vector<WriteCase> cases = {
        // messages and listing texts as the system uses them
        {"(' ERROR : ',A70)", {padded(" What happened ??? ", 70)},
         {" ERROR : " + padded(" What happened ??? ", 70)}},
        {"(/,1X,23A2,/,' ****',38X,'****',/,' ****',16X,A8,14X,'****',/,' ****',38X,'****',/,1X,23A2)",
         concat(concat(repeated("**", 23), {std::string("QZMAIN  ")}), repeated("**", 23)),
         {"", " " + rep("*", 46), " ****" + sp38 + "****",
          " ****" + sp16 + "QZMAIN  " + std::string(14, ' ') + "****", " ****" + sp38 + "****",
          " " + rep("*", 46)}},
        {"('0============ Execute program ', A8,          ' ============ for compound: ', A6  )",
         {std::string("QZMAIN  "), std::string("  AB  ")},
         {"0============ Execute program QZMAIN   ============ for compound:   AB  "}},
        {"(/,' Time report. Date: ',I3,1X,A4,I5,4X,'CPU time used by ',A8,':',F7.3,' s')",
         {17L, std::string("Dec."), 2026L, std::string("QZMAIN  "), 1.2346},
         {"", " Time report. Date:  17 Dec. 2026    CPU time used by QZMAIN  :  1.235 s"}},
        {"(' End of program ', A8 // '$FINISH')", {std::string("VERO    ")},
         {" End of program VERO    ", "", "$FINISH"}},
        {"('0', 64('='), 1X, A6)", {std::string("MONOS ")}, {"0" + rep("=", 64) + " MONOS "}},
        {"(' INPUT: ',72A,/)", characters(padded("REMARK test", 72)),
         {" INPUT: " + padded("REMARK test", 72), ""}},
        {"(' INPUT: ',72A,/)", {padded("REMARK test", 72)}, {" INPUT: " + padded("REMARK test", 72)}},
        {"(35A2)", repeated("**", 35), {rep("*", 70)}},
        // literals: doubled quotes, H literals, blanks inside descriptors
        {"('It''s',A2)", {std::string("ok")}, {"It'sok"}},
        {"(I5,7H  ABC =,3F7.2,8H  ISIG =,I5)", {3L, 1.0, 2.0, 3.0, 7L},
         {"    3  ABC =   1.00   2.00   3.00  ISIG =    7"}},
        {"(1H ,3A1)", {std::string("a"), std::string("b"), std::string("c")}, {" abc"}},
        {"(' X', F 6.3)", {1.5}, {" X 1.500"}},
        {"(T5,'x',T2,'y')", {}, {" y  x"}},
        {"(/,/,' Hello',/)", {}, {"", "", " Hello", ""}},
        // repeat counts, groups, end of items and reversion
        {"(2(I3,1X))", {1L, 2L}, {"  1   2 "}},
        {"(2(1X,2I1))", {1L, 2L, 3L, 4L}, {" 12 34"}},
        {"(' A=',I3,' B=',I3)", {5L}, {" A=  5 B="}},
        {"(' ERROR : ',A70)", {}, {" ERROR : "}},
        {"(I3)", {}, {""}},
        {"(' H',3I3)", {1L, 2L, 3L, 4L, 5L}, {" H  1  2  3", " H  4  5"}},
        {"(I2,/,(2I3))", {1L, 2L, 3L, 4L, 5L}, {" 1", "  2  3", "  4  5"}},
        {"(I2,2(I3))", {1L, 2L, 3L, 4L, 5L}, {" 1  2  3", "  4  5"}},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Format(c.format).write(c.items), c.expected) << c.format;
    }
}

// The rejection test uses this type too and leaves expected empty, since nothing is to be produced
// there.
struct FieldCase {
    std::string format;
    Value item;
    std::string expected;
};

TEST(FormatWrite, FieldsOfEachDescriptor) {
    // A value too wide for its field becomes stars: -100 needs four columns in I3. Before that,
    // the zero in front of the point is given up, so -0.5 is -.5 in F3.1 and stars in F2.1. A
    // value that rounds to zero loses its minus sign, as -0.001 in F5.2. A three-digit exponent
    // pushes out the letter E, giving 0.1000+121. G12.4 prints 12.5 with four significant digits
    // and four blanks behind, but turns to the E form for 0.01 and 1234567. An integer is accepted
    // by F.
    const std::vector<FieldCase> cases = {
        {"(I3)", 42L, " 42"},       {"(I3)", -99L, "-99"},        {"(I3)", -100L, "***"},
        {"(I3)", 1234L, "***"},     {"(I1)", 0L, "0"},
        {"(F7.3)", 1.2346, "  1.235"}, {"(F7.3)", -1.2346, " -1.235"},
        {"(F4.1)", 0.5, " 0.5"},    {"(F3.1)", 0.5, "0.5"},        {"(F2.1)", 0.5, ".5"},
        {"(F3.1)", -0.5, "-.5"},    {"(F2.1)", -0.5, "**"},        {"(F5.2)", -0.001, " 0.00"},
        {"(F6.0)", 12.0, "   12."}, {"(F4.0)", -0.4, "  0."},      {"(F5.1)", 1234.5, "*****"},
        {"(F6.1)", 1234.5, "1234.5"}, {"(F6.2)", 3L, "  3.00"},
        {"(E12.4)", 1234.6, "  0.1235E+04"}, {"(E10.3)", -0.00012345, "-0.123E-03"},
        {"(E9.3)", -0.00012345, "-.123E-03"}, {"(E12.4)", 0.0, "  0.0000E+00"},
        {"(E12.4)", 1.0e120, "  0.1000+121"}, {"(E6.4)", 1.0, "******"},
        {"(G12.4)", 12.5, "   12.50    "}, {"(G12.4)", 1234567.0, "  0.1235E+07"},
        {"(G12.4)", 0.01, "  0.1000E-01"}, {"(G12.4)", 0.0, "   0.000    "},
        {"(G12.4)", 0.25, "  0.2500    "},
        {"(A3)", std::string("ab"), "ab "}, {"(A3)", std::string("abcdef"), "abc"},
        {"(A)", std::string("whole text"), "whole text"},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(korx::fmt::line(c.format, {c.item}), c.expected) << c.format;
    }
}

TEST(FormatWrite, RejectsBadTextsAndItems) {
    // These fail on the text alone, before any item is seen. In (5H abc) the count of five takes
    // in the closing bracket as well, so the format has no end. Zero counts and widths, a repeat
    // on T and the P scale factor are refused too.
    const std::vector<std::string> bad_texts = {
        "(Q5)", "(I3", "I3", "(F6)", "(F6.)", "(E8.0)", "(' unterminated)", "(I3) x",
        "(0I3)", "(I0)", "(3T5)", "(5H abc)", "(2P,F6.2)",
    };
    for (const std::string& text : bad_texts) {
        // The braces are needed: Format(text); as a statement would declare a new variable called
        // text and not parse the string.
        EXPECT_THROW(Format{text}, FormatError) << text;
    }
    // The first three rows pair a descriptor with the wrong kind of value, since a real is not cut
    // to an integer for I. The last two have items left over but nothing that could take them, and
    // repeating such a text would never end.
    const std::vector<FieldCase> wrong_items = {
        {"(I3)", 1.5, ""}, {"(A3)", 5L, ""}, {"(F6.2)", std::string("x"), ""}, {"('x')", 1L, ""},
        {"(I3,('x'))", 1L, ""},
    };
    for (const FieldCase& c : wrong_items) {
        // The item is passed twice because (I3,('x')) uses up the first one properly; only the
        // second meets a group without any descriptor for it.
        EXPECT_THROW(Format(c.format).write({c.item, c.item}), FormatError) << c.format;
    }
    // line returns a single string, so a format that makes two records is an error there.
    EXPECT_THROW(korx::fmt::line("(I3,/,I3)", {1L, 2L}), FormatError);
}

struct ReadCase {
    std::string format;
    Lines lines;
    std::vector<Value> expected;
};

TEST(FormatRead, ReadsFixedColumns) {
    // Without a point in the field, the last d digits are decimals: 123456 under F9.2 is 1234.56,
    // and 15E1 under F6.2 is 0.15 times 10, or 1.5. A point in the field overrides this. An
    // exponent may lack its letter, so -1.5+2 is -150. Blanks inside a number are skipped, making
    // 12 of 1 2, and a blank field or one beyond the end of the line reads as zero. T moves back
    // as well: from 12345 the row with T2 takes 45 first and then 23.
    const std::vector<ReadCase> cases = {
        {"(F9.2)", {"   123456"}, {1234.56}},
        {"(F9.2)", {"     12.5"}, {12.5}},
        {"(F9.2)", {"         "}, {0.0}},
        {"(F9.2)", {""}, {0.0}},
        {"(F8.2)", {"  1.5E2 "}, {150.0}},
        {"(F6.2)", {"  15E1"}, {1.5}},
        {"(F6.1)", {"-1.5+2"}, {-150.0}},
        {"(3I4)", {"   1  -2   3"}, {1L, -2L, 3L}},
        {"(I4)", {" 1 2"}, {12L}},
        {"(2I3)", {"  7"}, {7L, 0L}},
        {"(A6,4X,3F10.5)", {"C1        0.12345       0.5    100000"},
         {std::string("C1    "), 0.12345, 0.5, 1.0}},
        {"(A80)", {"abc"}, {padded("abc", 80)}},
        {"(A3,A)", {"key rest of line"}, {std::string("key"), std::string(" rest of line")}},
        {"(2F5.1,/,I3)", {"  1.0  2.0", " 42"}, {1.0, 2.0, 42L}},
        {"(3X,I2,T2,I2)", {"12345"}, {45L, 23L}},
        {"(' ab',I2)", {"xxx12"}, {12L}},
    };
    for (const ReadCase& c : cases) {
        std::vector<Value> got = Format(c.format).read(c.lines);
        // Must be an ASSERT, because the loop below indexes expected by the positions of got.
        ASSERT_EQ(got.size(), c.expected.size()) << c.format;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Reals are compared with a small tolerance, integers and texts exactly. The type
            // counts as well: an integer 7 does not equal a real 7.0.
            if (const auto* d = std::get_if<double>(&c.expected[i])) {
                ASSERT_TRUE(std::holds_alternative<double>(got[i])) << c.format;
                EXPECT_DOUBLE_EQ(std::get<double>(got[i]), *d) << c.format << " item " << i;
            } else {
                EXPECT_EQ(got[i], c.expected[i]) << c.format << " item " << i;
            }
        }
    }
}

TEST(FormatRead, CountedReadStartsTheTextAgainOnTheNextLine) {
    Format f("(I2,/,(3I3))");
    // The first line gives 5 through I2, the slash moves on, and 3I3 takes 1, 2 and 3. One value
    // is still wanted, so reading resumes on the third line at the inner group, not at I2, which
    // would see only its two blank columns. The count of 5 ends the read after the 4.
    std::vector<Value> got = f.read(Lines{" 5", "  1  2  3", "  4"}, 5);
    EXPECT_EQ(got, (std::vector<Value>{5L, 1L, 2L, 3L, 4L}));
}

TEST(FormatRead, UnreadableFieldsThrow) {
    // A blank field is zero, but a sign without digits is an error, as is an E without an
    // exponent. The others are a second record that is not there and 25 digits, more than a 64-bit
    // integer can hold.
    const std::vector<ReadCase> cases = {
        {"(I3)", {"1.5"}, {}},        {"(I3)", {" x "}, {}},      {"(F5.2)", {"abc"}, {}},
        {"(F6.2)", {"1.2.3"}, {}},    {"(F6.2)", {"1.5E"}, {}},   {"(F6.2)", {"  -  "}, {}},
        {"(I3,/,I3)", {"  1"}, {}},   {"(I25)", {"9999999999999999999999999"}, {}},
    };
    for (const ReadCase& c : cases) {
        EXPECT_THROW(Format(c.format).read(c.lines), FormatError) << c.format << " " << c.lines[0];
    }
}

TEST(FormatRead, WrittenRecordReadsBack) {
    Format f("(A6,3F10.5,I5)");
    // The items are chosen to survive exactly: the reals are binary fractions with at most five
    // decimals, and the name already fills its six columns, because A6 reads back the padding
    // blanks too.
    std::vector<Value> items = {std::string("FE1   "), 0.125, -0.5, 0.03125, -12L};
    EXPECT_EQ(f.read(f.write(items)), items);
}

}  // namespace
