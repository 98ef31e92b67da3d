// The report of the symbol interpreter: translation conflicts and rejected symbols.
#include <array>
#include <string_view>

#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "qzstart/space_group.hpp"

namespace qzstart {

namespace {

// Turns the outcome of interpreting a symbol into report lines and writes them to a unit.
// sg_report puts the lines of the conflicts first, in the order they were recorded, and adds the
// lines of sgerrs at the end when the outcome carries an error code. The crspgr overload with a
// context runs the interpreter, has the whole report built and then writes it, so the report text
// itself does not depend on an output unit.
constexpr int LAST_CODE = 23;

// Message line of each error code (empty: the code has none).
constexpr std::array<std::string_view, LAST_CODE + 1> MESSAGES = {
    " Either a 5-axis anywhere of a 3-axis in field 4",         // 0
    "", "", "", "",                                             // 1-4
    " Lattice subroutine found an error",                       // 5
    "",                                                         // 6
    " I for computed GOTO out of range",                        // 7
    " An a-glide mirror normal to A",                           // 8
    " A b-glide mirror normal to B",                            // 9
    " A c-glide mirror normal to C",                            // 10
    " D-glide in a primitive lattice",                          // 11
    " A 4-axis not in the 2nd operator field",                  // 12
    " A 6-axis not in the 2nd operator field",                  // 13
    " More than 24 matrices needed to define the group",        // 14
    " More than 24 matrices needed to define the group",        // 15
    " Improper construction of a rotation operator",            // 16
    " No mirror following a /",                                 // 17
    " A translation conflict between operators",                // 18
    "",                                                         // 19
    " 3 fields are legal only in R-lattices and m3 cubic",      // 20
    " Syntax error. Expected I-43d at this point",              // 21
    " Error unknown",                                           // 22
    " A or B centered tetragonal?  Impossible!!!!",             // 23
};

// The values are matched to the format by position: 3F10.1 takes the two tkey values and the
// total, 3I5 the three integers, 2F10.1 the two rkey values. A change in the list needs the same
// change in the format.
std::vector<std::string> conflict_lines(const SgConflict& c) {
    using korx::fmt::Value;
    std::vector<std::string> lines = korx::fmt::write(
        "(3F10.1,3I5,2F10.1)",
        {Value(double(c.tkey_new)), Value(double(c.tkey_old)), Value(double(c.total)), Value(long(c.irx)),
         Value(long(c.iry)), Value(long(c.irz)), Value(double(c.rkey_new)), Value(double(c.rkey_old))});
    lines.push_back(korx::fmt::line(
        "(' Operator ',I2,' generates matrix',I3,' which has a',' translation conflict',2I3)",
        {Value(long(c.field)), Value(long(c.slot_new)), Value(long(c.slot_old))}));
    return lines;
}

}  // namespace

std::vector<std::string> sgerrs(std::string_view work_copy, int ier) {
    std::vector<std::string> lines{korx::fmt::line("(' Error no.',I3,' in processing space group symbol ',A30)",
                                                   {long(ier), std::string(work_copy)})};
    // Codes outside 0 to 23 borrow the message of entry 0, so the index stays inside the table,
    // while the heading above still shows the number as given.
    const int code = ier < 0 || ier > LAST_CODE ? 0 : ier;
    const std::string_view message = MESSAGES[static_cast<std::size_t>(code)];
    // For a code with an empty entry, such as 6 or 19, the heading is the whole result.
    if (!message.empty()) lines.emplace_back(message);
    return lines;
}

std::vector<std::string> sg_report(const SgOutcome& outcome) {
    std::vector<std::string> lines;
    for (const SgConflict& c : outcome.conflicts) {
        for (std::string& line : conflict_lines(c)) lines.push_back(std::move(line));
    }
    // Conflicts without an error code are reported without the heading of sgerrs.
    if (outcome.error) {
        for (std::string& line : sgerrs(outcome.work_copy, *outcome.error)) lines.push_back(std::move(line));
    }
    return lines;
}

void crspgr(korx::Context& ctx, SpaceBlock& space, std::string_view spgr, int iunit) {
    // Two arguments select the other overload, the interpreter itself, so this is no recursion.
    const SgOutcome outcome = crspgr(space, spgr);
    for (const std::string& line : sg_report(outcome)) korx::write_line(ctx, iunit, line);
}

}  // namespace qzstart
