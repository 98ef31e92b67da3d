// Line ends of the text files the programs read. A record ends at an LF, at CR LF or at
// a carriage return alone, anywhere in a file, so that a file written on any system, or
// edited on two, reads alike and no record is ever joined to the next. The carriage
// returns directly before an LF belong to its line end: CR CR LF (a CR LF file whose line
// ends were converted once more) ends one record, not two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korx {

// A character that begins a line end.
constexpr bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Length in bytes of the line end that begins at rest[0] (an LF or a CR); `rest` holds at
// least the carriage returns that follow and the character after them, when there is one.
std::size_t line_end_length(std::string_view rest);

// The records of a text: the characters between line ends. A line end at the very end of
// the text ends the last record; no empty record follows it.
std::vector<std::string> text_records(std::string_view text);

}  // namespace korx
