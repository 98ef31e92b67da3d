// The fragment editor RAVU: the command loop, the character picture of the model, the
// first view, and the commands S (save) and H (help).
#include "qzstart/fragment_editor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// Runs a terminal session in which the user edits the atoms of a model in place and sees them as
// letters on a character grid. cofred orients and saves the model, then loops: the picture is
// drawn into the line buffer of Ravu, printed, and typed lines go one by one through edit_command
// until a command asks for a redraw or for the end. Drawing (scfrag) and printing (xflush) are
// separate steps, so a changed model shows up after both have run. Line and column numbers are
// one-based. Flags that must outlive a session are kept in the Starter, not in Ravu.
constexpr std::string_view TITLE = " RAVU: simple FRagment EDitor";
constexpr std::string_view AL15 = " Commands: Del  Repl  Save  Undo  X Y Z  Add  Fuse  Meta  Geom  Exit=Quit Help";
constexpr std::string_view AL16 = " Enter first letter of one command and appropriate number of parameters";
constexpr std::string_view AL17 = "             Use ENTER or blank line to repaint fragment";
constexpr int DRAW_FIRST = 2, DRAW_LAST = 14;
constexpr int CENTRE_COLUMN = 37, CENTRE_LINE = 8;
constexpr int LAST_COLUMN = 73;
// One unit along x takes three times as many columns as a unit along y takes lines, because a
// character cell is much taller than it is wide.
constexpr double X_STRETCH = 0.75 * 3.0, Y_STRETCH = 0.75;
// These extents are the spans divided by the default scale: 37 / 3 = 12.33 and 13 / 3 = 4.33. At
// the switch in scfrag both formulas therefore give about 3, and the scale does not jump.
constexpr double X_RANGE = 12.333333, Y_RANGE = 4.3333335;
constexpr double X_SPAN = 37, Y_SPAN = 13;
constexpr double DEFAULT_SCALE = 3.0;

// The name written at a place of a picture line; colliding names become one "*".
void curpos(Ravu& r, int line, int column, const std::string& name) {
    std::string& text = r.pic[static_cast<std::size_t>(line - 1)];
    text.resize(PICTURE_WIDTH, ' ');
    const std::string trimmed(korx::rtrim(name));
    const auto start = static_cast<std::size_t>(column - 1);
    const std::size_t length = std::min(trimmed.size(), text.size() - start);
    // The name goes in unchanged if the cells it needs are blank. A "*" from an earlier collision
    // counts as occupied, so a third name at that place collides again.
    if (text.compare(start, length, std::string(length, ' ')) == 0) {
        text.replace(start, length, trimmed.substr(0, length));
        return;
    }
    // Both neighbours of the starting column are cleared outwards up to the next blank, so no
    // fragment of the old name stays behind. With "C12" in columns 10 to 12 and a new name at
    // column 11, the first loop clears column 10, the second 11 and 12, and the "*" lands in
    // column 11.
    for (std::size_t c = start; c > 0 && text[c - 1] != ' '; --c) text[c - 1] = ' ';
    for (std::size_t c = start; c < text.size() && text[c] != ' '; ++c) text[c] = ' ';
    text[start] = '*';
}

// Prints the hints straight to the terminal, past the picture buffer, after commands whose output
// has pushed them up the screen.
void summary_lines(Ravu& r) {
    r.say(AL15);
    r.say(AL16);
}

// Prepares the buffer without printing it; the caller follows with xflush.
void start_picture(Ravu& r) {
    r.set_line(15, AL15);
    r.set_line(16, AL16);
    r.set_line(17, AL17);
    r.set_line(18, "");
    r.set_line(19, "");
    bschem(r);
    scfrag(r);
}

// An empty line: repaint; the third blanks the title, from the fourth on the hint goes.
void empty_line(Ravu& r) {
    // The count belongs to the session and edit_command does not reset it when a real command
    // comes in between. The picture is printed again from the buffer without a new scfrag.
    ++r.leeg;
    if (r.leeg == 3) r.set_line(1, "");
    r.set_line(15, AL15);
    r.set_line(16, AL16);
    r.set_line(17, r.leeg < 4 ? AL17 : "");
    r.set_line(18, "");
    r.set_line(19, "");
    xflush(r);
}

// Tests the number of atoms before the command starts, not the number it is going to add. A
// refusal keeps the session going.
bool additions_allowed(Ravu& r) {
    if (r.nat() < ADD_LIMIT) return true;
    r.say("Limitation of nr of atoms reached: no more additions !");
    summary_lines(r);
    return false;
}

// Copies the parsed line into Ravu, so the commands can use its fields while the parse results in
// the context are shared and replaced by the next parse. Words and numbers are kept apart: "R C1
// N2 1.4" gives three words, the arguments C1 and N2, an empty third argument and one number.
void parse_command(Ravu& r, const std::string& text) {
    korx::parse_card(r.ctx, text);
    r.line = korx::padded(text, korx::CARD_CHARS);
    r.nwords = nlit(r.ctx);
    // Three characters are kept so that DEL stays distinct from D. A spelled-out command such as
    // HELP becomes "HEL", matches nothing in command and is reported as illegal.
    r.frcmd = r.nwords > 0 ? word6(lit(r.ctx, 1)).substr(0, 3) : "   ";
    for (int i = 0; i < 3; ++i) r.frarg[static_cast<std::size_t>(i)] = r.nwords >= i + 2 ? lit(r.ctx, i + 2) : "";
    r.numbers.clear();
    for (int i = 1; i <= nnum(r.ctx); ++i) r.numbers.push_back(num(r.ctx, i));
}

using Step = EditStep;

// Tells the session loop how to go on: Next reads another line, Redraw rebuilds the picture from
// the atoms, End leaves the editor. Apart from the exit command, each branch yields Next, even
// after an error.
Step command(Ravu& r) {
    const std::string c = r.frcmd;
    if (c == "H  ") {
        cfhelp(r);
        summary_lines(r);
    } else if (c == "D  " || c == "DEL") {
        cfdele(r);
    } else if (c == "R  ") {
        cfrepl(r);
    } else if (c == "S  ") {
        cfsave(r, false);
    } else if (c == "U  ") {
        cfundo(r);
        xflush(r);
    } else if (c == "X  " || c == "Y  " || c == "Z  ") {
        // A rotation that cfrota reports as not done leaves the screen alone.
        if (cfrota(r)) xflush(r);
    } else if (c == "A  ") {
        if (additions_allowed(r)) cfadd(r);
    } else if (c == "F  ") {
        if (additions_allowed(r)) cffuse(r);
    } else if (c == "M  ") {
        r.say("This option is for future expansion; not yet programmed...");
    } else if (c == "G  ") {
        cfgeom(r);
    } else if (c == "E  " || c == "Q  ") {
        // Key 0 ends the session and 1 starts a fresh picture; with another key the user stays in
        // the editor and gets the hints again.
        const int key = cfexit(r);
        if (key == 0) return Step::End;
        if (key == 1) return Step::Redraw;
        summary_lines(r);
    } else {
        r.say(" Illegal EDIT option entered: " + lit(r.ctx, 1));
        summary_lines(r);
    }
    return Step::Next;
}

}  // namespace

// ---------------------------------------------------------------------------
// Editor state helpers
// ---------------------------------------------------------------------------

Ravu::Ravu(Starter& starter, std::vector<korx::Atom>& model) : s(starter), ctx(starter.ctx), atoms(model) {
    // The atoms are the caller's own vector: cofred copies nothing back at the end, so each edit
    // acts on the model at once.
    for (auto& text : pic) text.assign(PICTURE_WIDTH, ' ');
}

// Gives a zero-based index, or -1 when no atom has the name. Both sides pass through word6, so
// they are compared in the same form; with duplicate names the first atom wins.
int Ravu::find(std::string_view wanted) const {
    const std::string key = word6(wanted);
    for (int i = 0; i < nat(); ++i)
        if (word6(atoms[i].name) == key) return i;
    return -1;
}

std::string Ravu::name(int i) const { return std::string(korx::rtrim(atoms[static_cast<std::size_t>(i)].name)); }

// Text beyond 79 characters is cut, not wrapped, so one call stays one terminal line.
void Ravu::say(std::string_view text) const { korx::write_line(ctx, TERMINAL, text.substr(0, std::min<std::size_t>(text.size(), 79))); }

// Logs the command line as parse_command stored it, and so needs a parsed command. That is why
// cfsave skips it for the automatic first save.
void Ravu::audit() const { korx::write_line(ctx, LIS1, " $$$ RAVU: " + line); }

// The line is cut or blank-filled to the full width, so nothing of its former contents shows
// through.
void Ravu::set_line(int n, std::string_view text) {
    std::string& target = pic[static_cast<std::size_t>(n - 1)];
    target = std::string(text.substr(0, std::min<std::size_t>(text.size(), PICTURE_WIDTH)));
    target.resize(PICTURE_WIDTH, ' ');
}

// Builds a line with a name and a text at given one-based columns. For columns 3 and 12 it starts
// with max(8, 11) = 11 blanks, adds the text from column 12 on and then lays up to six characters
// of the name over columns 3 to 8. If the text starts left of the name, it must reach at least to
// the column before the name, or the second replace throws.
std::string named(std::string_view name, int column, std::string_view text, int text_column) {
    std::string out(static_cast<std::size_t>(std::max(column + 5, text_column - 1)), ' ');
    out.replace(static_cast<std::size_t>(text_column - 1), std::string::npos, text);
    const std::string n(korx::rtrim(name));
    out.replace(static_cast<std::size_t>(column - 1), std::min<std::size_t>(n.size(), 6), n.substr(0, 6));
    return out;
}

std::string read_line(Ravu& r) {
    auto text = r.ctx.platform().read_terminal_line();
    // No value means the end of input, while an empty string is a valid line that asks for a
    // repaint. The dereference below relies on kerror not returning.
    if (!text) {
        // The model on disk is untouched (ATMOD as it was, or its copy in ATOLD).
        korx::kerror(r.ctx, " End of terminal input in the fragment editor RAVU", 0, "COFRED");
    }
    return *text;
}

// ---------------------------------------------------------------------------
// Picture
// ---------------------------------------------------------------------------

void scfrag(Ravu& r) {
    // Clearing comes first, so an empty model gives an empty drawing; in that case the scale and
    // its flag stay as they were.
    for (int l = DRAW_FIRST; l <= DRAW_LAST; ++l) r.set_line(l, "");
    if (r.atoms.empty()) return;
    double xmin = r.atoms[0].w[0], xmax = xmin, ymin = r.atoms[0].w[1], ymax = ymin;
    for (const korx::Atom& a : r.atoms) {
        xmin = std::min(xmin, a.w[0]);
        xmax = std::max(xmax, a.w[0]);
        ymin = std::min(ymin, a.w[1]);
        ymax = std::max(ymax, a.w[1]);
    }
    const double xmid = (xmin + xmax) / 2, ymid = (ymin + ymax) / 2;
    // An x extent of 18.5 gives 37 / 18.5 = 2, a y extent of 6.5 gives 13 / 6.5 = 2, and smaller
    // models get 3. The lower limit of each range also keeps a flat or single-atom model from
    // dividing by zero.
    const double xscale = std::abs(xmax - xmin) >= X_RANGE ? X_SPAN / std::abs(xmax - xmin) : DEFAULT_SCALE;
    const double yscale = std::abs(ymax - ymin) >= Y_RANGE ? Y_SPAN / std::abs(ymax - ymin) : DEFAULT_SCALE;
    // The scale is worked out while kscale is 0 and then held, so a model does not change size
    // between drawings. Resetting kscale to 0 asks for a new fit.
    if (r.kscale == 0) r.scale = std::min(xscale, yscale);
    for (const korx::Atom& a : r.atoms) {
        const double p = X_STRETCH * (a.w[0] - xmid), q = Y_STRETCH * (a.w[1] - ymid);
        // At scale 3, an atom one unit right of the middle gives 2.25 * 3 = 6.75, rounded to 7,
        // hence column 44. The clamp puts atoms that fall outside the held scale on the edge.
        const int column = std::clamp(nint(p * r.scale) + CENTRE_COLUMN, 1, LAST_COLUMN);
        const int line = std::clamp(CENTRE_LINE - nint(q * r.scale), DRAW_FIRST, DRAW_LAST);
        curpos(r, line, column, a.name);
    }
    r.kscale = 1;
}

void xflush(Ravu& r) {
    // The flag lives in the Starter, so the advice appears once per run even if the editor is
    // entered again.
    if (!r.s.ravu_once.flushed) {
        r.s.ravu_once.flushed = true;
        r.say(" If your terminal does not scroll, then ....");
        r.say(" clear your screen before entering an edit command.");
    }
    const auto blank = [&](int n) { return korx::rtrim(r.pic[static_cast<std::size_t>(n - 1)]).empty(); };
    r.say(korx::rtrim(r.pic[0]));
    int first = 13;
    for (int n = 2; n <= 12; ++n) {
        if (!blank(n)) {
            first = n;
            break;
        }
    }
    for (int n = first; n <= 13; ++n) r.say(korx::rtrim(r.pic[static_cast<std::size_t>(n - 1)]));
    for (int n = 14; n <= PICTURE_LINES; ++n)
        if (!blank(n)) r.say(korx::rtrim(r.pic[static_cast<std::size_t>(n - 1)]));
}

void bestvw(Ravu& r) {
    if (r.nat() < 2) return;
    int bi = 0, bj = 1;
    // Starting below zero lets a pair at distance 0 count, so coinciding atoms still give a valid
    // pair. On a tie the earlier pair stays. The search visits each pair, which is why cofred
    // limits it to small models.
    double best = -1;
    for (int i = 0; i < r.nat(); ++i)
        for (int j = i + 1; j < r.nat(); ++j) {
            const double d = cardis(r.atoms[i].position(), r.atoms[j].position());
            if (d > best) {
                best = d;
                bi = i;
                bj = j;
            }
        }
    // The copy is needed because the loop also changes the atom the origin was taken from.
    const korx::Vec3 origin = r.atoms[bi].position();
    for (korx::Atom& a : r.atoms)
        for (int k = 0; k < 3; ++k) a.w[k] -= origin[k];
    // The two turns bring the far atom of the pair onto the x axis, the widest direction of the
    // picture. The order matters: the second angle is read from coordinates the first turn has
    // already changed. The pi / 2 makes that angle zero for an atom already on the axis.
    rotate('Z', detang(r.atoms[bj].w[1], r.atoms[bj].w[0]), r.atoms);
    rotate('Y', detang(r.atoms[bj].w[0], r.atoms[bj].w[2]) - std::numbers::pi / 2, r.atoms);
    double sy = 0, sz = 0;
    for (const korx::Atom& a : r.atoms) {
        // The weight is the distance from the x axis to the power 0.4, so far atoms count more,
        // but less than in proportion. Atoms practically on the axis have no direction to offer
        // and would divide by zero.
        const double w = std::pow(a.w[1] * a.w[1] + a.w[2] * a.w[2], 0.2);
        if (w < 0.001) continue;
        // Atoms with negative y are mirrored through the axis so that opposite sides add up: (1,
        // 0) and (-1, 0) give sy = 2 where a plain sum would cancel to 0.
        const double sign = a.w[1] < 0 ? -1.0 : 1.0;
        sy += sign * a.w[1] / w;
        sz += sign * a.w[2] / w;
    }
    for (korx::Atom& a : r.atoms) {
        a.w[1] -= sy;
        a.w[2] -= sz;
    }
    rotate('X', detang(sz, sy), r.atoms);
}

// ---------------------------------------------------------------------------
// Commands S and H
// ---------------------------------------------------------------------------

void cfsave(Ravu& r, bool first) {
    // The check precedes the copy, so a mistyped S leaves the earlier saved model intact. The
    // automatic first save has no command line behind it and skips the check.
    if (!first && (r.nwords > 1 || !r.numbers.empty())) {
        r.say(" Not saved: option S does not take any parameters");
        return;
    }
    if (!first) r.audit();
    // There is a single saved copy, so each save replaces the one before.
    r.saved = r.atoms;
    if (!r.s.ravu_once.saved) {
        r.s.ravu_once.saved = true;
        r.say(" Input fragment saved (it can be retrieved by command U)");
        return;
    }
    put(r.ctx, TERMINAL, "(' Current fragment saved:',I3,' atoms.',' Previously saved model overwritten')", {long{r.nat()}});
}

void cfhelp(Ravu& r) {
    if (r.nwords > 1 || !r.numbers.empty()) {
        r.say(" Error? Option H does not take any parameters");
        return;
    }
    static const std::vector<std::vector<std::string_view>> PAGES = {
        {" RAVU  simple  FRagment EDitor  ------------ Commands:", "       Parameters between brackets () are optional",
         "       Leave out the brackets when supplying values!", "", " D At : Delete At (At = an end-of-chain atom)",
         "       Use command DEL to delete any atom (be careful!)", "       Note: at the end all hydrogens will be deleted !",
         " R At1 At2 (dist) : Replace At1 (atom) by At2 (new atom)", "       Only if At1 is an end-of-chain atom (i.e.",
         "       with one bond only) the distance to the nearest atom", "       will be adapted to the correct single-bond distance,",
         "       i.e. the position of At2 may be shifted.", "       If the user supplies a new distance (dist) as a third",
         "       parameter (e.g. double-bond distance), this distance", "       will be used. Otherwise the user will be warned for a",
         "       possibly inaccurate bond distance.", " ........ Hit any key to continue this help message......"},
        {" A At1 At2 (Hy) (dist) : Add one or more atoms to atom At1,", "       possibly in non-default hybridization.",
         "       AT2 : atom or element to be added (at given distant);", "       Hy: can be -T or -P or -L (specify literally) for",
         "           tetrahedral (sp3), planar (sp2) or linear (sp)", "           hybridization (when different from default).",
         "       New atoms will be numbered automatically.", " A At1 Gr : Add one specific group to (carbon) atom At1,",
         "       Gr : can be =O or -NO2 or -CN (specify literally);", " F At1 At2 n : Fuse 5- (n=5) or 6-membered aromatic ring (n=6)",
         "       to At1-At2 bond. At1 and At2 must belong to aromatic", "       part of molecule; new ring will be in that same plane.",
         "       Other coinciding atoms will be detected. All new atoms", "       will be carbon. Automatic numbering.",
         " Hit any key to continue this help message ......."},
        {"", " G At: Show bond distances and angles involving atom At :", "       bonds to atoms 1,2,3,..; angles with 12, 13,.. 23, 24,..",
         " S   : Save the current fragment temporarily", " U   : Undo changes since last Save instruction",
         " X d : Rotate the model d degrees around the X-axis (hor).", " Y d : Rotate the model d degrees around the Y-axis (vert).",
         " Z d : Rotate the model d degrees around the Z-axis (perp).", " E   : (Exit = quit) finished, delete all hydrogens.",
         " Q   : (exit = Quit) finished, delete all hydrogens.", " ----> You may reject the final result, if you wish!",
         " Note: enter blank for a repaint of the fragment !"}};
    for (std::size_t page = 0; page < PAGES.size(); ++page) {
        for (std::string_view text : PAGES[page]) r.say(text);
        // The line typed here just turns the page and is discarded; at the end of input read_line
        // ends the run.
        if (page + 1 < PAGES.size()) read_line(r);
    }
}

// ---------------------------------------------------------------------------
// The editing session
// ---------------------------------------------------------------------------

EditStep edit_command(Ravu& r, const std::string& text) {
    // The decision rests on the number of words, so a line holding nothing but numbers also counts
    // as a repaint.
    parse_command(r, text);
    if (r.nwords == 0) {
        empty_line(r);
        return EditStep::Next;
    }
    // Messages of the previous command are removed before the new one runs, so a later repaint
    // does not show them again.
    r.set_line(18, "");
    r.set_line(19, "");
    return command(r);
}

EditOutcome cofred(Starter& s, std::vector<korx::Atom>& model) {
    Ravu r(s, model);
    korx::shout2(s.ctx, " Fragment Editor commands applied:");
    // Orientation comes before the first save, so an undo back to that save returns the model in
    // the turned view.
    if (r.nat() <= BEST_VIEW_MAX) bestvw(r);
    r.kscale = 0;
    r.kring = 0;
    // The save before the loop gives U something to go back to from the first command on.
    cfsave(r, true);
    r.set_line(1, TITLE);
    // The outer loop rebuilds the picture after Redraw; the inner one carries on with the present
    // picture through each Next.
    for (;;) {
        start_picture(r);
        xflush(r);
        Step step = Step::Next;
        while (step == Step::Next) step = edit_command(r, read_line(r));
        if (step == Step::End) break;
    }
    return r.outcome;
}

}  // namespace qzstart
