// Format engine: parsing of format texts and the edit descriptors for output and input.
#include "korx/format.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace korx::fmt {

namespace {

// Turns a Fortran-style format text into a tree of nodes and uses that tree to print values into
// lines or to read lines into values. Format parses once, in its constructor, and also keeps where
// repetition restarts and whether the tree has data descriptors. For each call, run and walk go
// through the tree and drive a Writer or a Reader, which alone holds the line, column and item
// position, so reading and writing leave the Format unchanged. The walk ends at the first data
// descriptor that finds no item left. Bad format texts, unsuitable items and unreadable fields
// throw FormatError.
enum class Kind { A, I, F, E, G, X, T, Slash, Literal, Group };

struct Node {
    Kind kind = Kind::Literal;
    // At least 1 after parsing, since a zero count is refused.
    int repeat = 1;
    int width = 0;         // 0 for A without a width; count for X; column for T
    // Used by F, E and G only. F may have 0, while E and G have at least 1.
    int decimals = 0;
    std::string text;      // literal text
    // Filled only for a Group. A vector of the still incomplete Node is allowed here since C++17.
    std::vector<Node> children;
};

// These are the kinds that use up an item. They must stay the same as those that reach the default
// branch of walk.
bool is_data(Kind kind) {
    return kind == Kind::A || kind == Kind::I || kind == Kind::F || kind == Kind::E ||
           kind == Kind::G;
}

// Looks into nested groups as well. run needs the answer to avoid starting a text again that could
// never use up an item.
bool has_data(const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        if (is_data(node.kind) || (node.kind == Kind::Group && has_data(node.children))) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- parsing

class Parser {
public:
    // Keeps only a view, so the text must outlive the parser; Format passes its own stored copy.
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<Node> parse_all() {
        skip_blanks();
        expect('(');
        std::vector<Node> nodes = parse_list();
        expect(')');
        skip_blanks();
        if (pos_ != text_.size()) {
            fail("text after the closing parenthesis");
        }
        return nodes;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        // pos_ counts from 0 and the reported column from 1, so position 4 is shown as column 5.
        throw FormatError("format " + std::string(text_) + ": " + why + " at column " +
                          std::to_string(pos_ + 1));
    }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }

    // Skipping blanks here makes them meaningless between all tokens. The end of the text shows as
    // a null character, which matches no descriptor. Literals read text_ directly and so keep
    // their blanks.
    char peek() {
        skip_blanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    void expect(char c) {
        if (peek() != c) {
            fail(std::string("expected '") + c + "'");
        }
        ++pos_;
    }

    // An unsigned number whose digits may be separated by blanks; nullopt when none.
    std::optional<int> number() {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) {
            return std::nullopt;
        }
        long value = 0;
        // Each digit goes through peek, so "1 2X" is read as 12X.
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            value = value * 10 + (text_[pos_++] - '0');
            // Checked after every digit, so value never passes 1000009 and cannot overflow however
            // many digits follow.
            if (value > 100000) {
                fail("number too large");
            }
        }
        return static_cast<int>(value);
    }

    int required_number(const char* what) {
        std::optional<int> n = number();
        // Zero is refused together with a missing number: a field needs a width, and a column of 0
        // would make the later column - 1 negative.
        if (!n || *n == 0) {
            fail(std::string("missing or zero ") + what);
        }
        return *n;
    }

    std::vector<Node> parse_list() {
        std::vector<Node> nodes;
        while (true) {
            char c = peek();
            // Commas are just passed over, so "(I3A4)" and "(I3,,A4)" mean the same as "(I3,A4)".
            if (c == ',') {
                ++pos_;
                continue;
            }
            // The parenthesis is left for the caller's expect. At the end of the text the list
            // also returns, and that expect then reports the missing parenthesis.
            if (c == ')' || c == '\0') {
                return nodes;
            }
            nodes.push_back(parse_item());
        }
    }

    Node quoted_literal(char quote) {
        Node node;
        ++pos_;
        while (true) {
            if (pos_ >= text_.size()) {
                fail("unterminated literal");
            }
            char c = text_[pos_++];
            if (c == quote) {
                // A doubled quote stands for one quote inside the literal: 'don''t' gives don't.
                // The other kind of quote needs no doubling.
                if (pos_ < text_.size() && text_[pos_] == quote) {
                    node.text += quote;
                    ++pos_;
                    continue;
                }
                return node;
            }
            node.text += c;
        }
    }

    Node hollerith(int count) {
        ++pos_;  // the H
        // The characters after H are counted, not interpreted: 5HA B,C gives "A B,C", with its
        // blank and comma. Without this check a count that is too large would silently give a
        // shorter literal.
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) {
            fail("H literal runs past the end");
        }
        Node node;
        node.text = std::string(text_.substr(pos_, static_cast<std::size_t>(count)));
        pos_ += static_cast<std::size_t>(count);
        return node;
    }

    Node parse_item() {
        char c = peek();
        if (c == '\'' || c == '"') {
            return quoted_literal(c);
        }
        // The number is read before its meaning is known: it may be a repeat count, the length of
        // an H literal or the blanks of an X.
        std::optional<int> count = number();
        if (count && *count == 0) {
            fail("zero repeat count");
        }
        // Descriptor letters are accepted in either case.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
        if (c == 'H') {
            if (!count) {
                fail("H literal without a count");
            }
            return hollerith(*count);
        }
        Node node;
        node.repeat = count.value_or(1);
        if (c == '(') {
            ++pos_;
            node.kind = Kind::Group;
            // Nested groups come about through parse_list calling parse_item again, so the tree is
            // as deep as the parentheses.
            node.children = parse_list();
            expect(')');
            return node;
        }
        ++pos_;
        switch (c) {
        case '/': node.kind = Kind::Slash; return node;
        case 'X':
            node.kind = Kind::X;
            // The count moves into the width, so 5X is one step of five blanks instead of five
            // steps; a bare X gives one blank.
            node.width = node.repeat;
            node.repeat = 1;
            return node;
        case 'T':
            if (count) {
                fail("repeat count on T");
            }
            node.kind = Kind::T;
            node.width = required_number("column");
            return node;
        case 'A':
            node.kind = Kind::A;
            node.width = number().value_or(0);  // 0: the item's own length
            return node;
        case 'I':
            node.kind = Kind::I;
            node.width = required_number("width");
            return node;
        case 'F': case 'E': case 'G':
            node.kind = c == 'F' ? Kind::F : c == 'E' ? Kind::E : Kind::G;
            node.width = required_number("width");
            expect('.');
            // The -1 marks absent decimals, which differ from a written 0: F5.0 is valid, F5. is
            // not. E and G need at least one digit because their formatting asks printf for
            // decimals - 1 places.
            node.decimals = number().value_or(-1);
            if (node.decimals < 0 || (node.kind != Kind::F && node.decimals == 0)) {
                fail("missing decimals");
            }
            return node;
        default:
            // Steps back so that the message shows the offending character and its column.
            --pos_;
            fail(std::string("unknown edit descriptor '") + text_[pos_] + "'");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Top-level index where a text starts again when items remain: its last group.
std::size_t reversion_point(const std::vector<Node>& top) {
    // Searched from the end. In "(I3,2(F6.2),A4)" the group has index 1, so further items go
    // through 2(F6.2) and A4 again but not I3. Without a group the whole text is repeated.
    for (std::size_t i = top.size(); i > 0; --i) {
        if (top[i - 1].kind == Kind::Group) {
            return i - 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the walk
//
// One walk serves output and input. The visitor says whether an item is left
// (more_items), handles a data descriptor (data), a literal, a slash, X and T, and
// starts a new record when the text starts again.

template <class Visitor>
bool walk(std::span<const Node> nodes, Visitor& visitor) {
    // A false result means that the items have run out, and it ends the walk at every level; true
    // means that the text was gone through completely.
    for (const Node& node : nodes) {
        for (int r = 0; r < node.repeat; ++r) {
            switch (node.kind) {
            case Kind::Group:
                if (!walk(std::span<const Node>(node.children), visitor)) {
                    return false;
                }
                break;
            case Kind::Literal: visitor.literal(node.text); break;
            case Kind::Slash: visitor.slash(); break;
            case Kind::X: visitor.skip(node.width); break;
            case Kind::T: visitor.tab(node.width); break;
            default:
                // Asked only at a data descriptor, so literals behind the last item still appear:
                // "(I3,' mm',I3)" with the single item 5 gives "  5 mm".
                if (!visitor.more_items()) {
                    return false;
                }
                visitor.data(node);
            }
        }
    }
    return true;
}

template <class Visitor>
void run(std::span<const Node> top, std::size_t reversion, bool data_present,
         Visitor& visitor) {
    if (!walk(top, visitor)) {
        return;
    }
    // Reached only when the text has been used up. If the items ended with it, the loop does not
    // start and no empty line is added.
    while (visitor.more_items()) {
        if (!data_present) {
            throw FormatError("format without data descriptors given items");
        }
        // The repeated part may lack data descriptors even when the whole text has one:
        // "(I3,('x'))" with two items would print x for ever. A pass that uses up no item
        // therefore throws.
        std::size_t before = visitor.items_done();
        // Each repetition begins on a new line.
        visitor.slash();
        if (!walk(top.subspan(reversion), visitor)) {
            return;
        }
        if (visitor.items_done() == before) {
            throw FormatError("format repeats a part without data descriptors");
        }
    }
}

// ---------------------------------------------------------------- output fields

std::string stars(int width) { return std::string(static_cast<std::size_t>(width), '*'); }

std::string right_justify(const std::string& s, int width) {
    // A number that does not fit is never cut, as that would show a wrong value: 1234 in width 3
    // becomes ***.
    if (static_cast<int>(s.size()) > width) {
        return stars(width);
    }
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

std::optional<std::string> non_finite(double value, int width) {
    if (std::isfinite(value)) {
        return std::nullopt;
    }
    // NaN is printed without a sign. In too narrow a field these words become stars like any
    // number.
    std::string s = std::isnan(value) ? "NaN" : value < 0 ? "-Inf" : "Inf";
    return right_justify(s, width);
}

// Tells whether a value has been rounded to zero, in which case its minus sign is dropped. Points
// are ignored.
bool all_zero_digits(const std::string& s) {
    for (char c : s) {
        if (c >= '1' && c <= '9') {
            return false;
        }
    }
    return true;
}

// Sign and digits fitted to the width; an optional leading "0" before the point is
// dropped when the field is one too narrow.
std::string fit_number(bool negative, const std::string& digits, int width) {
    std::string s = (negative ? "-" : "") + digits;
    // For example 0.50 in width 3 becomes .50, and -0.50 in width 4 becomes -.50. A field that is
    // still too narrow gets stars.
    if (static_cast<int>(s.size()) > width && digits.size() > 1 && digits[0] == '0' &&
        digits[1] == '.') {
        s = (negative ? "-" : "") + digits.substr(1);
    }
    return right_justify(s, width);
}

std::string format_integer(long value, int width) {
    return right_justify(std::to_string(value), width);
}

std::string format_fixed(double value, int width, int decimals) {
    if (auto special = non_finite(value, width)) {
        return *special;
    }
    // format_general passes its width less 4, so 0 can arrive here.
    if (width <= 0) {
        return stars(std::max(width, 0));
    }
    // The largest double has 309 digits before the point; 330 leaves room for these, the point and
    // the closing null besides the decimals.
    std::vector<char> buffer(static_cast<std::size_t>(decimals) + 330);
    // The absolute value is printed and the sign decided afterwards from the rounded digits, so
    // -0.001 with F5.2 gives " 0.00" and not "-0.00".
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, std::fabs(value));
    std::string digits = buffer.data();
    if (decimals == 0) {
        // printf leaves out the point when there are no decimals, but an F field shows it: 3
        // becomes "3.".
        digits += '.';
    }
    bool negative = std::signbit(value) && !all_zero_digits(digits);
    return fit_number(negative, digits, width);
}

// Ew.d: [-]0.ddddE+xx, the exponent without E when it needs three digits.
std::string format_exponent(double value, int width, int decimals) {
    if (auto special = non_finite(value, width)) {
        return *special;
    }
    // Zero skips the conversion below and keeps these digits with exponent 0, for example
    // 0.00E+00.
    std::string mantissa(static_cast<std::size_t>(decimals), '0');
    int exponent = 0;
    if (value != 0.0) {
        std::vector<char> buffer(static_cast<std::size_t>(decimals) + 32);
        // printf puts one digit before the point, this notation none. For 123.4 with 3 decimals it
        // gives 1.23e+02; the digits join to 123 and the exponent goes up by one, giving
        // 0.123E+03.
        std::snprintf(buffer.data(), buffer.size(), "%.*e", decimals - 1, std::fabs(value));
        std::string s = buffer.data();
        std::size_t e = s.find('e');
        // With a single decimal printf writes no point, so there is nothing to take after the
        // first digit.
        mantissa = s.substr(0, 1) + (decimals > 1 ? s.substr(2, e - 2) : "");
        exponent = std::atoi(s.c_str() + e + 1) + 1;
    }
    int magnitude = std::abs(exponent);
    if (magnitude > 999) {
        return stars(width);
    }
    char exp_text[8];
    if (magnitude <= 99) {
        std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
    } else {
        // Giving up the E keeps the exponent part at four characters: 1e100 with two decimals
        // becomes 0.10+101.
        std::snprintf(exp_text, sizeof exp_text, "%c%03d", exponent < 0 ? '-' : '+', magnitude);
    }
    bool negative = std::signbit(value) && !all_zero_digits(mantissa);
    return fit_number(negative, "0." + mantissa + exp_text, width);
}

// Gw.d: fixed notation with d significant digits and four trailing blanks when the
// value lies in 0.1 .. 10**d, else Ew.d.
std::string format_general(double value, int width, int decimals) {
    if (!std::isfinite(value)) {
        return format_exponent(value, width, decimals);
    }
    int digits_before = 0;
    if (value != 0.0) {
        std::vector<char> buffer(static_cast<std::size_t>(decimals) + 32);
        std::snprintf(buffer.data(), buffer.size(), "%.*e", decimals - 1, std::fabs(value));
        // Taken from the rounded number so that rounding up counts: 99.96 with 3 digits becomes
        // 1.00e+02, hence 3 digits before the point, and is printed as "100.".
        digits_before = std::atoi(std::strchr(buffer.data(), 'e') + 1) + 1;
    } else {
        digits_before = 1;
    }
    // A value such as 0.05 gives -1 here and goes to exponent notation, while 0.5 gives 0 and
    // stays fixed.
    if (digits_before < 0 || digits_before > decimals) {
        return format_exponent(value, width, decimals);
    }
    if (width < 4) {
        return stars(width);
    }
    // The four blanks stand where an exponent would be, so both notations line up. 12.34 with
    // G10.3 has 2 digits before the point and becomes F6.1, "  12.3", followed by the blanks.
    return format_fixed(value, width - 4, decimals - digits_before) + "    ";
}

// A string item stands for a character variable of the field's length: a shorter
// one is blank-padded on the right, a longer one gives its leftmost w characters.
std::string format_text(const std::string& s, int width) {
    if (width == 0) {
        return s;
    }
    auto w = static_cast<std::size_t>(width);
    return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' ');
}

const char* descriptor_name(Kind kind) {
    switch (kind) {
    case Kind::A: return "A";
    case Kind::I: return "I";
    case Kind::F: return "F";
    case Kind::E: return "E";
    default: return "G";
    }
}

[[noreturn]] void wrong_item(const Node& node) {
    throw FormatError(std::string("item of the wrong kind for the edit descriptor ") +
                      descriptor_name(node.kind) + std::to_string(node.width));
}

std::string format_item(const Node& node, const Value& item) {
    if (node.kind == Kind::A) {
        const auto* s = std::get_if<std::string>(&item);
        if (!s) {
            wrong_item(node);
        }
        return format_text(*s, node.width);
    }
    if (node.kind == Kind::I) {
        const auto* n = std::get_if<long>(&item);
        if (!n) {
            wrong_item(node);
        }
        return format_integer(*n, node.width);
    }
    double x = 0.0;
    if (const auto* d = std::get_if<double>(&item)) {
        x = *d;
    } else if (const auto* n = std::get_if<long>(&item)) {
        x = static_cast<double>(*n);
    } else {
        wrong_item(node);
    }
    if (node.kind == Kind::F) {
        return format_fixed(x, node.width, node.decimals);
    }
    if (node.kind == Kind::E) {
        return format_exponent(x, node.width, node.decimals);
    }
    return format_general(x, node.width, node.decimals);
}

class Writer {
public:
    // Holds a reference, so the items must stay alive until finish has been called.
    explicit Writer(const std::vector<Value>& items) : items_(items) {}

    bool more_items() const { return next_ < items_.size(); }
    std::size_t items_done() const { return next_; }
    // The only place where an item is used up. There is no range check, because walk calls
    // more_items first.
    void data(const Node& node) { put(format_item(node, items_[next_++])); }
    void literal(const std::string& text) { put(text); }
    void slash() {
        lines_.push_back(std::move(line_));
        // A moved-from string has no defined content, so it is cleared before the next line is
        // built.
        line_.clear();
        column_ = 0;
    }
    // Blanks are really written, so after a T to the left they wipe out what stood there:
    // 'ABC',T1,1X gives " BC".
    void skip(int n) { put(std::string(static_cast<std::size_t>(n), ' ')); }
    void tab(int column) {
        // Columns count from 1 in the format and from 0 here. Moving left is allowed, and later
        // text then overwrites the line.
        column_ = static_cast<std::size_t>(column - 1);
        if (line_.size() < column_) {
            line_.resize(column_, ' ');
        }
    }

    std::vector<std::string> finish() {
        // The line being built is stored too, so there is always at least one line. The lines are
        // moved out, which leaves the Writer used up.
        slash();
        return std::move(lines_);
    }

private:
    void put(const std::string& s) {
        // The line is lengthened first, so that replace covers exactly the characters of s and
        // whatever lies behind them stays.
        if (line_.size() < column_ + s.size()) {
            line_.resize(column_ + s.size(), ' ');
        }
        line_.replace(column_, s.size(), s);
        column_ += s.size();
    }

    const std::vector<Value>& items_;
    std::size_t next_ = 0;
    std::vector<std::string> lines_;
    std::string line_;
    std::size_t column_ = 0;
};

// ---------------------------------------------------------------- input fields

[[noreturn]] void unreadable(const Node& node, const std::string& field) {
    throw FormatError(std::string("cannot read '") + field + "' with " +
                      descriptor_name(node.kind) + std::to_string(node.width));
}

// Removes blanks inside the field as well as around it, so "1 2" is read as 12. Trailing blanks do
// not count as zeros: "5  " is 5.
std::string without_blanks(const std::string& field) {
    std::string s;
    for (char c : field) {
        if (c != ' ' && c != '\t') {
            s += c;
        }
    }
    return s;
}

// A position at or beyond the end gives 0, so callers need not check it first.
std::size_t digits_at(const std::string& s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) {
        ++end;
    }
    return end - pos;
}

long read_integer(const Node& node, const std::string& field) {
    std::string s = without_blanks(field);
    // A blank field is zero, not an error; read_real does the same.
    if (s.empty()) {
        return 0;
    }
    std::size_t sign = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // Everything after the sign must be digits, so "12.0" or a lone sign is refused instead of
    // being read in part.
    if (digits_at(s, sign) == 0 || sign + digits_at(s, sign) != s.size()) {
        unreadable(node, field);
    }
    // strtol sets errno only on failure, so an older value has to be cleared to recognise a number
    // out of range.
    errno = 0;
    long value = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        unreadable(node, field);
    }
    return value;
}

// [sign] digits [. digits] [exponent], exponent E/D [sign] digits or sign digits;
// without a point the last `decimals` digits are the fraction.
double read_real(const Node& node, const std::string& field) {
    std::string s = without_blanks(field);
    if (s.empty()) {
        return 0.0;
    }
    std::size_t p = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    std::size_t whole = digits_at(s, p);
    p += whole;
    bool point = p < s.size() && s[p] == '.';
    std::size_t fraction = 0;
    if (point) {
        fraction = digits_at(s, p + 1);
        p += 1 + fraction;
    }
    // At least one digit is needed on either side of the point, which refuses a lone ".", a lone
    // sign and "E5".
    if (whole + fraction == 0) {
        unreadable(node, field);
    }
    std::string mantissa = s.substr(0, p);
    long exponent = 0;
    if (p < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
        std::size_t q = (c == 'E' || c == 'D') ? p + 1 : p;
        std::size_t sign = (q < s.size() && (s[q] == '+' || s[q] == '-')) ? 1 : 0;
        std::size_t n = digits_at(s, q + sign);
        // The exponent must use up the rest of the field. With at most six digits, neither strtol
        // nor the subtraction below can overflow. Without a letter the sign is required: "1.5-3"
        // means 0.0015.
        if (n == 0 || n > 6 || q + sign + n != s.size() || (q == p && sign == 0)) {
            unreadable(node, field);
        }
        exponent = std::strtol(s.c_str() + q, nullptr, 10);
    }
    if (!point) {
        // With F6.2, "1234" becomes 1234e-2 = 12.34, and "1234E1" becomes 1234e-1 = 123.4. A
        // written point overrides the decimals of the descriptor.
        exponent -= node.decimals;
    }
    std::string text = mantissa + "e" + std::to_string(exponent);
    double value = std::strtod(text.c_str(), nullptr);
    // A number too large for a double becomes infinite and is refused; one too small passes as
    // zero or nearly zero.
    if (!std::isfinite(value)) {
        unreadable(node, field);
    }
    return value;
}

class Reader {
public:
    Reader(const std::vector<std::string>& lines, std::size_t count)
        : lines_(lines), count_(count) {}

    bool more_items() const { return values_.size() < count_; }
    std::size_t items_done() const { return values_.size(); }
    void data(const Node& node) {
        // Checked only when a field is really wanted, so a slash may go past the last line without
        // an error.
        if (line_ >= lines_.size()) {
            throw FormatError("format reads past the last line given");
        }
        const std::string& text = lines_[line_];
        // An A without width takes the rest of the line, or an empty string when the column is
        // already at or beyond its end.
        if (node.kind == Kind::A && node.width == 0) {
            values_.emplace_back(column_ < text.size() ? text.substr(column_) : std::string());
            column_ = std::max(column_, text.size());
            return;
        }
        std::string field = take(text, static_cast<std::size_t>(node.width));
        if (node.kind == Kind::A) {
            values_.emplace_back(std::move(field));
        } else if (node.kind == Kind::I) {
            values_.emplace_back(read_integer(node, field));
        } else {
            values_.emplace_back(read_real(node, field));
        }
    }
    // The input is not compared with the literal; its columns are only passed over.
    void literal(const std::string& text) { column_ += text.size(); }
    void slash() {
        ++line_;
        column_ = 0;
    }
    void skip(int n) { column_ += static_cast<std::size_t>(n); }
    // Moving back lets a later descriptor read the same columns again.
    void tab(int column) { column_ = static_cast<std::size_t>(column - 1); }

    std::vector<Value> finish() { return std::move(values_); }

private:
    // The next `width` columns, blank-padded beyond the end of the line.
    std::string take(const std::string& text, std::size_t width) {
        // The guard is needed because substr throws when it starts beyond the end. A short line
        // reads as if followed by blanks: "12" with I5 gives 12.
        std::string field = column_ < text.size() ? text.substr(column_, width) : std::string();
        field.resize(width, ' ');
        column_ += width;
        return field;
    }

    const std::vector<std::string>& lines_;
    std::size_t count_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    std::vector<Value> values_;
};

}  // namespace

// ---------------------------------------------------------------- Format

struct Format::Impl {
    std::string text;
    std::vector<Node> top;
    std::size_t reversion = 0;
    bool data_present = false;
};

Format::Format(std::string_view text) : impl_(std::make_unique<Impl>()) {
    // The copy is made first because the parser keeps a view of it. The other members are worked
    // out from the finished tree, so this order matters, and a bad text throws before any Format
    // exists.
    impl_->text = std::string(text);
    impl_->top = Parser(impl_->text).parse_all();
    impl_->reversion = reversion_point(impl_->top);
    impl_->data_present = has_data(impl_->top);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Format::~Format() = default;

// Copies the whole tree, so the two objects share nothing.
Format::Format(const Format& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}

Format& Format::operator=(const Format& other) {
    if (this != &other) {
        // The copy is complete before the old content is released; if copying throws, the object
        // keeps its former format.
        impl_ = std::make_unique<Impl>(*other.impl_);
    }
    return *this;
}

std::vector<std::string> Format::write(const std::vector<Value>& items) const {
    Writer writer(items);
    // Even without items the text up to the first data descriptor is written.
    run(std::span<const Node>(impl_->top), impl_->reversion, impl_->data_present, writer);
    return writer.finish();
}

std::vector<Value> Format::read(const std::vector<std::string>& lines) const {
    // Every data descriptor once, no reversion.
    Reader reader(lines, std::numeric_limits<std::size_t>::max());
    // With this limit more_items is always true, so run would keep starting the text again until
    // the lines ran out. walk goes through it just once.
    walk(std::span<const Node>(impl_->top), reader);
    return reader.finish();
}

std::vector<Value> Format::read(const std::vector<std::string>& lines, std::size_t count) const {
    Reader reader(lines, count);
    // When count exceeds one pass, reading goes on with the next line: "(2I3)" with count 5 takes
    // 2, 2 and 1 values from three lines.
    run(std::span<const Node>(impl_->top), impl_->reversion, impl_->data_present, reader);
    return reader.finish();
}

// The view points into this object and is valid only until it is destroyed or assigned to.
std::string_view Format::text() const { return impl_->text; }

std::vector<std::string> write(std::string_view format_text, const std::vector<Value>& items) {
    // Parses the text on every call; for a format used often, a Format kept by the caller avoids
    // that.
    return Format(format_text).write(items);
}

std::string line(std::string_view format_text, const std::vector<Value>& items) {
    std::vector<std::string> lines = write(format_text, items);
    // A slash in the text, or more items than one pass takes, gives further lines. They are
    // refused instead of being dropped unnoticed.
    if (lines.size() != 1) {
        throw FormatError("format " + std::string(format_text) + " gives " +
                          std::to_string(lines.size()) + " lines where one is expected");
    }
    return lines.front();
}

}  // namespace korx::fmt
