// Interactive atom entry: a name and three coordinates per atom, typed at the
// terminal, written as a new atom file.
#include "qzstart/atom_entry.hpp"

#include <string>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

constexpr std::string_view SCRATCH_NOTE = "This is a scratch file: not correct !!";

// Only the character directly after the element symbol is tested: in C12A the 1 is accepted and
// the trailing A is never examined.
bool follows_symbol(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '\'' || c == '(';
}

void say_not_acceptable(korx::Context& ctx) { put(ctx, TERMINAL, "(' Answer not acceptable'/)"); }

void prompt(korx::Context& ctx) {
    put(ctx, TERMINAL,
        "(' Supply : atom-name   x     y     z' /                         "
        "'  ( eg. :    C12     0.13  0.14  0.15 )'                    ,5X,' or type Q to quit')");
}

}  // namespace

bool valid_atom_name(std::string_view name) {
    // The empty test must come first because name[0] is read next. Names starting with Q are
    // refused in either case, which keeps them apart from the Q that ends the entry in atterm.
    if (name.empty() || name[0] == 'Q' || name[0] == 'q') return false;
    const korx::Element e = korx::atomiz(name);
    if (e.iz < 1) return false;
    const auto next = static_cast<std::size_t>(e.nlet);
    // A name that is just the symbol passes on the length test, which also keeps name[next] from
    // being read past the end.
    return next >= name.size() || follows_symbol(name[next]);
}

int atterm(korx::Context& ctx, int iunit, std::string_view name) {
    korx::filinq(ctx, iunit, name, korx::Form::Formatted, korx::Access::Output);
    const bool model = same_word(name, "ATMOD");
    ctx.systa(korx::KATMOD) = model ? 1 : 0;
    if (model) korx::set_message(ctx, SCRATCH_NOTE);
    else ctx.systb.blank(korx::MESSAGE);
    korx::atomwa(ctx, iunit);

    say(ctx, " Please give atom parameters as follows");
    // Number of the atom being asked for, so one more than the atoms already written; after three
    // accepted atoms it is 4 and the final decrement returns 3.
    int nat = 1;
    bool show_prompt = true;
    for (;;) {
        if (show_prompt) prompt(ctx);
        // The full instructions come back after any refused line; only an accepted atom suppresses
        // them for the next turn.
        show_prompt = true;
        put(ctx, TERMINAL, "(' Enter atom number',I4,' :')", {long{nat}});
        if (korx::keterm(ctx, -1, 1) < 0) {
            say_not_acceptable(ctx);
            continue;
        }
        const std::string word = lit(ctx, 1);
        if (nnum(ctx) == 3) {
            if (!valid_atom_name(word)) {
                put(ctx, TERMINAL,
                    "(' The atomic name is invalid. Please try again.',/,"
                    "' Valid names are eg. : C12  C12A  PT  CA2+ ',/)");
                continue;
            }
            put(ctx, iunit, "('ATOM  ',A6,1X,3F10.5)", {word, num(ctx, 1), num(ctx, 2), num(ctx, 3)});
            ++nat;
            show_prompt = false;
        } else if (nnum(ctx) == 0 && word == "Q") {
            // Q ends the loop only once an atom has been written, so the file holds at least one
            // ATOM line before END.
            if (nat > 1) break;
            put(ctx, TERMINAL, "(' * No atoms input so far; Q not acceptable * ',/)");
        } else {
            say_not_acceptable(ctx);
        }
    }
    --nat;
    put(ctx, iunit, "('END')");
    put(ctx, TERMINAL, "(' The ',A7,' file has been created')", {std::string(name)});
    ctx.units.rewind(iunit);
    return nat;
}

}  // namespace qzstart
