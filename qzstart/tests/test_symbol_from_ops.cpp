// Space-group symbols found from symmetry operators, and the operator text reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzstart/symbol_from_ops.hpp"

namespace {

using qzstart::parse_symop;
using qzstart::SymOp;

// Runs a case through the whole chain: texts to operators, operators closed into a group under the
// centring of latt, group to symbol. A positive latt also asks for the inversion. The two
// bracketed results keep a group that could not be built apart from one that has no symbol, so a
// failing case shows which step gave up.
std::string symbol_of(int latt, const std::vector<std::string>& symm) {
    std::vector<SymOp> ops;
    for (const auto& text : symm) {
        auto op = parse_symop(text);
        // ASSERT_TRUE would not compile here, as it needs a function returning void; so a bad text
        // is reported, left out, and the rest still runs.
        EXPECT_TRUE(op.has_value()) << text;
        if (op) ops.push_back(*op);
    }
    const auto group = qzstart::generate_group(ops, qzstart::shelx_centring(latt), latt > 0);
    if (!group) return "(no group)";
    return qzstart::symbol_of_group(*group).value_or("(no symbol)");
}

TEST(SymbolFromOperators, ParsesOperatorTexts) {
    const auto op = parse_symop("-X, 0.5+Y, 1/2-z");
    ASSERT_TRUE(op.has_value());
    // The matrix is stored row by row, one row for each of the three texts.
    EXPECT_EQ(op->r, (std::array<int, 9>{-1, 0, 0, 0, 1, 0, 0, 0, -1}));
    // Translations count in 24ths of the cell edge: 0.5 and 1/2 both give 12.
    EXPECT_EQ(op->t, (std::array<int, 3>{0, 12, 12}));
    const auto hex = parse_symop("x-y,-y,-z+0.3333");
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(hex->r, (std::array<int, 9>{1, -1, 0, 0, -1, 0, 0, 0, -1}));
    // 0.3333 * 24 = 7.9992 is taken as 8, whereas the 0.1 below would be 2.4 and is refused.
    EXPECT_EQ(hex->t, (std::array<int, 3>{0, 0, 8}));
    EXPECT_EQ(parse_symop("+X,+Y,+Z"), qzstart::identity_op());
    // Wrong number of parts, an unknown letter, a shift that is no 24th, a repeated axis (singular
    // matrix), an overflowing number and a zero divisor must all give no operator.
    for (const char* bad : {"X,Y", "X,Y,Z,X", "X,Y,W", "X,Y,Z+0.1", "X,X,Z", "",
                            "X+99999999999999999999,Y,Z", "X,Y,Z+1/0"}) {
        EXPECT_FALSE(parse_symop(bad).has_value()) << bad;
    }
}

TEST(SymbolFromOperators, TellingGroups) {
    struct Case {
        int latt;
        // Identity and inversion are not listed: with no operators at all, latt -1 gives P 1 and
        // latt 1 gives P -1.
        std::vector<std::string> symm;
        const char* symbol;
    };
    // Operators (or generators) of International Tables, standard settings unless noted.
    const Case cases[] = {
        {-1, {}, "P 1"},
        {1, {}, "P -1"},
        {-1, {"-X,0.5+Y,-Z"}, "P 21"},
        {1, {"-X,0.5+Y,0.5-Z"}, "P 21/C"},
        {1, {"0.5-X,0.5+Y,0.5-Z"}, "P 21/N"},  // the non-standard setting is kept
        {7, {"-X,Y,0.5-Z"}, "C 2/C"},
        {-1, {"0.5-X,-Y,0.5+Z", "-X,0.5+Y,0.5-Z", "0.5+X,0.5-Y,-Z"}, "P 21 21 21"},
        {1, {"0.5-X,-Y,0.5+Z", "-X,0.5+Y,-Z", "0.5+X,0.5-Y,0.5-Z"}, "P N M A"},
        {-2, {"-X,-Y,Z", "-X,Y,-Z"}, "I 2 2 2"},
        {-2, {"0.5-X,-Y,0.5+Z", "-X,0.5+Y,0.5-Z"}, "I 21 21 21"},
        {-1, {"0.5-Y,0.5+X,0.75+Z", "0.5-X,0.5+Y,0.75-Z"}, "P 43 21 2"},
        {-1, {"-Y,X-Y,Z", "-X+Y,-X,Z", "Y,X,1/2+Z", "X-Y,-Y,1/2+Z", "-X,-X+Y,1/2+Z"}, "P 3 1 C"},
        {3, {"-Y,X-Y,Z", "Y,X,0.5-Z"}, "R -3 C"},
        {1, {"Z,X,Y", "0.5-Y,0.5-X,0.5-Z"}, "R -3 C"},  // rhombohedral axes
        {1, {"-Y,X-Y,Z", "-X,-Y,0.5+Z", "Y,X,-Z"}, "P 63/M M C"},
        {4, {"-X,-Y,Z", "-X,Y,-Z", "Z,X,Y", "Y,X,-Z"}, "F M -3 M"},
        {-4, {"-X,0.5-Y,0.5+Z", "0.5-X,0.5+Y,-Z", "Z,X,Y", "0.75+Y,0.25+X,0.75-Z"}, "F 41 3 2"},
        // origin choice 2
        {4, {"0.75-X,0.25-Y,0.5+Z", "0.25-X,0.5+Y,0.75-Z", "Z,X,Y", "0.75+Y,0.25+X,0.5-Z"},
         "F D -3 M"},
        {2, {"0.5-X,-Y,0.5+Z", "0.25-Y,0.75+X,0.25+Z", "0.5-X,Y,0.5-Z"}, "I 41/A M D"},
    };
    for (const auto& c : cases) EXPECT_EQ(symbol_of(c.latt, c.symm), c.symbol) << c.symbol;
}

}  // namespace
