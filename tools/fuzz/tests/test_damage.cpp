// The damages of the fuzz driver land where they are addressed: a word of a binary
// record (counted from the record's data, past its byte count), an empty record at a
// record boundary, a numeric field of a text line in its own columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/fuzz/damage.hpp"

namespace fuzz {
namespace {

std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFFu);
    return s;
}

// Records of 2 and 3 words: words 11, 12 and 21, 22, 23.
std::string two_records() {
    return u32(8) + u32(11) + u32(12) + u32(8) + u32(12) + u32(21) + u32(22) + u32(23) + u32(12);
}

Damage at(Kind kind, long record, long word) {
    Damage d;
    d.kind = kind;
    d.record = record;
    d.word = word;
    return d;
}

TEST(Damage, BinaryWordsAreAddressedByRecordAndWord) {
    const std::string file = two_records();
    ASSERT_EQ(records_of(file)->size(), 2u);
    const auto zero = fuzz::apply(file, at(Kind::Zero, 2, 3));
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, u32(8) + u32(11) + u32(12) + u32(8) + u32(12) + u32(21) + u32(22) + u32(0) + u32(12));
    EXPECT_EQ(fuzz::apply(file, at(Kind::TwoTo31, 1, 1))->substr(4, 4), u32(0x80000000u));
    EXPECT_EQ(fuzz::apply(file, at(Kind::NaN, 1, 2))->substr(8, 4), u32(0x7FC00000u));
    EXPECT_EQ(fuzz::apply(file, at(Kind::Negative, 1, 1))->substr(4, 4), u32(static_cast<std::uint32_t>(-11)));
    Damage count = at(Kind::Zero, 1, 2);
    count.integer = 4;
    EXPECT_EQ(fuzz::apply(file, count)->substr(8, 4), u32(4));
    EXPECT_FALSE(fuzz::apply(file, at(Kind::Zero, 2, 4)));  // past the record's words
    EXPECT_FALSE(fuzz::apply(file, at(Kind::Zero, 3, 1)));
}

TEST(Damage, EmptyRecordGoesInAtARecordBoundary) {
    const std::string file = two_records();
    const auto damaged = fuzz::apply(file, at(Kind::EmptyRecord, 2, 1));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(*damaged, file.substr(0, 16) + std::string(8, '\0') + file.substr(16));
    EXPECT_EQ(records_of(*damaged)->size(), 3u);
    EXPECT_EQ((*records_of(*damaged))[1].length, 0u);
}

TEST(Damage, TextNumbersKeepTheirColumns) {
    const std::string file = "CELL   12.500  7.250\nSSMAT     0.00640000000  0.1\n";
    Damage d = at(Kind::Negative, 0, 1);
    d.key = "SSMAT";
    EXPECT_EQ(*fuzz::apply(file, d), "CELL   12.500  7.250\nSSMAT     -0.00640000000  0.1\n");
    EXPECT_EQ(*fuzz::apply(file, at(Kind::NaN, 1, 2)), "CELL   12.500    NaN\nSSMAT     0.00640000000  0.1\n");
    EXPECT_EQ(*fuzz::apply(file, at(Kind::Zero, 1, 1)), "CELL        0  7.250\nSSMAT     0.00640000000  0.1\n");
    EXPECT_EQ(*fuzz::apply(file, at(Kind::TwoTo31, 2, 2)), "CELL   12.500  7.250\nSSMAT     0.00640000000  2147483648\n");
    EXPECT_EQ(*fuzz::apply(file, at(Kind::EmptyRecord, 2, 1)), "CELL   12.500  7.250\n\nSSMAT     0.00640000000  0.1\n");
    EXPECT_FALSE(fuzz::apply(file, at(Kind::Zero, 1, 3)));
    // A text of the case's own: right-aligned in the field, or wider than it (over the
    // blanks before it, one kept).
    Damage far = at(Kind::Zero, 1, 2);
    far.text = "1.0";
    EXPECT_EQ(*fuzz::apply(file, far), "CELL   12.500    1.0\nSSMAT     0.00640000000  0.1\n");
    far.text = "10800.0";
    EXPECT_EQ(*fuzz::apply(file, far), "CELL   12.500 10800.0\nSSMAT     0.00640000000  0.1\n");
    EXPECT_EQ(far.describe(), "record/line 1 word/field 2 := '10800.0'");
}

// A text of the case's own in place of a number: right-aligned in the number's columns
// when it fits, else over the blanks before it, else the line grows.
TEST(Damage, TextInPlaceOfANumber) {
    const std::string file = "   1   7   2   12.32    1.00\nORGVEC     0.5000000 0.0000000\n";
    Damage d = at(Kind::Zero, 1, 2);
    d.text = "7.5";
    EXPECT_EQ(*fuzz::apply(file, d), "   1 7.5   2   12.32    1.00\nORGVEC     0.5000000 0.0000000\n");
    EXPECT_EQ(d.describe(), "record/line 1 word/field 2 := '7.5'");
    d.text = "1 2 3";
    d.word = 1;
    EXPECT_EQ(fuzz::apply(file, d)->substr(0, 10), "1 2 3   7 ");
    Damage f = at(Kind::Zero, 0, 2);
    f.key = "OPTION";
    f.text = "2147483640";
    EXPECT_EQ(*fuzz::apply("OPTION 4 PATT 0 VEZOR\n", f), "OPTION 4 PATT 2147483640 VEZOR\n");
    Damage e = at(Kind::Zero, 0, 1);
    e.key = "ORGVEC";
    e.text = "e5";
    EXPECT_EQ(fuzz::apply(file, e)->substr(29), "ORGVEC            e5 0.0000000\n");
}

TEST(Damage, CutAndRandomBytesStayWithinTheFile) {
    const std::string file = two_records();
    Damage cut;
    cut.kind = Kind::Cut;
    cut.offset = 5;
    EXPECT_EQ(*fuzz::apply(file, cut), file.substr(0, 5));
    Damage noise;
    noise.kind = Kind::RandomBytes;
    noise.offset = static_cast<long>(file.size()) - 2;
    noise.count = 16;
    noise.seed = 3;
    const auto damaged = fuzz::apply(file, noise);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->size(), file.size());
    EXPECT_EQ(damaged->substr(0, file.size() - 2), file.substr(0, file.size() - 2));
}

}  // namespace
}  // namespace fuzz
