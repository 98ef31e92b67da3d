// Help-text menus: the line classifier chinli and the menu interpreter qzhelp, which
// runs a block of labelled QZHELP entries as a dialogue at the terminal.
#pragma once

#include <string>
#include <vector>

#include "korx/cards.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// Line kinds of a menu block.
inline constexpr int KIND_COMMENT = 1;
inline constexpr int KIND_TEXT = 2;
inline constexpr int KIND_LABEL = 3;
inline constexpr int KIND_ANSWERS = 4;  // "+A" answer table
inline constexpr int KIND_DATA = 6;     // "+D" data request

// Line ends (LEND): the position of the code word in the list "++", "+A", "+D", A, C, D, Q.
inline constexpr int LEND_PLAIN = 1;   // comment, "+A" or "+D" line
inline constexpr int LEND_NONE = 2;    // no code
inline constexpr int LEND_LABEL = 3;   // a label to continue at
inline constexpr int LEND_ANSWER = 4;  // A
inline constexpr int LEND_RETURN = 5;  // C
inline constexpr int LEND_DATA = 6;    // D
inline constexpr int LEND_QUIT = 7;    // Q

// Limits of a loaded block.
inline constexpr int MAX_BLOCK_LABELS = 96;
inline constexpr int MAX_BLOCK_LINES = 296;

// Result of chinli for the line in CARD.
struct LineClass {
    int ktype = KIND_COMMENT;
    int l1 = 0;              // first column of the printable text, 0 when none
    int l6 = 0;              // last column of the printable text
    int lend = LEND_PLAIN;
    double code_label = 0;   // the label of a number code (lend LEND_LABEL)
    double label = 0;        // the label of a label line (ktype KIND_LABEL)
};

// Classifies the line in CARD (columns 1-72). A malformed line stops the run
// (kerner -4, "CHINLI") after showing it. CARD and the parse words are changed.
LineClass chinli(korx::Context& ctx);

// Label key: the nearest integer to 1000 x label.
int label_key(double label);

// The menu interpreter with the state it keeps between calls within a run: the
// loaded block, the label of the last start, the question levels and the level
// to which a help text returns.
class HelpMenu {
public:
    // Runs the dialogue from label x1 in the block of labels x2 up to, not including,
    // x3. Returns 0 when no choice was made, or the position in list (1-based) of the
    // accepted answer word or of the keyword of a data request. LIT(1) holds the answer
    // word; after a data request the user's line is parsed in NUM and LIT.
    int qzhelp(korx::Context& ctx, double x1, double x2, double x3, korx::Keys list);

private:
    struct Table {           // one "+A" or "+D" line, parsed when loaded
        std::string text;    // the line as it stands, for messages
        std::vector<std::string> words;  // its words after "+A" / "+D"
        std::vector<double> numbers;
    };
    enum class Code { None, Label, Answer, Data, Return, Quit };
    struct Entry {
        int key = 0;
        std::vector<std::string> lines;  // printable text
        Code code = Code::None;
        int next_key = 0;                // successor, or the label of a number code
        std::vector<Table> answers;
        std::vector<Table> requests;
        std::string last_line;           // last line read for the entry, for messages
    };
    enum class Step { Continue, Return };

    void load(korx::Context& ctx, double x2, double x3);
    void load_line(korx::Context& ctx, const std::string& line);
    void set_code(korx::Context& ctx, Entry& entry, const LineClass& lc);
    const Entry& find(korx::Context& ctx, int key) const;
    void print(korx::Context& ctx, const Entry& entry) const;
    int enter_question(int key);
    void repeat_question(int level);
    bool quit();
    Step ask_answer(korx::Context& ctx, const Entry& entry, korx::Keys list, int& kend);
    Step ask_data(korx::Context& ctx, const Entry& entry, korx::Keys list, int& kend);
    [[noreturn]] void interpretation_error(korx::Context& ctx, const std::string& line) const;

    int keyb_ = -1;
    int keym_ = -1;
    std::vector<Entry> entries_;
    int stored_lines_ = 0;
    int last_start_ = -1;            // key of the label of the last fresh start
    std::vector<int> question_;      // question_[level - 1]: key of that level's question
    bool start_is_level1_ = false;   // level 1 holds the start label until a question is met
    int help_level_ = 0;             // level that offered the help being shown, 0 none
    int current_ = 0;                // key of the entry to run next
};

}  // namespace qzstart
