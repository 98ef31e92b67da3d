// The AT2X option: SHELXL instruction file, PLUTON and SCHAKAL coordinate files.
#include "klob/atom_export.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "klob/lis2_summary.hpp"
#include "klob/slots.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

using korx::fmt::Value;
using Lines = std::vector<std::string>;

// SHELX lattice numbers of P A B C I F R.
constexpr std::array<int, 7> LATT = {1, 5, 6, 7, 2, 4, 3};

// The comment and instruction block that follows UNIT; REM lines are 72-character records.
constexpr std::array<std::string_view, 18> FIXED_BLOCK = {
    "L.S.  3",
    "REM      use BOND for distances and angles:",
    "BOND",
    "REM      FMAP 3 = electr.dens.,    FMAP 2:  Fo-Fc Fourier",
    "FMAP  3",
    "REM      Plan  n: print n additional Fourier peaks",
    "REM      Plan -n: print includes connectivity",
    "PLAN  -10",
    "REM      TEMP nn = Temperature of data collect. in Celcius",
    "REM      TEMP 20",
    "REM      SIZE = crystal size in mm :",
    "REM      SIZE 0.5 0.5 0.5 ",
    "REM      crystal color and shape ?",
    "REM      Write atoms file in PDB format (with H) :",
    "WPDB  -1 ",
    "REM      Warning: check HKLF below !! ",
    "REM      ---------------------------- ",
    "REM      3=Fobs, 4=FobsSQ, > HKL file ",
};
constexpr std::size_t REM_RECORD_CHARS = 72;

constexpr std::array<std::string_view, 5> SPF_PLOT = {"LABELS OFF", "BOX OFF", "EXCL Q", "STRAW COL", "PLOT"};

// A format with a slash gives more than one line, so the whole result of the write is added, in
// order. Without items the format may hold literal text only.
void append(Lines& out, std::string_view format_text, const std::vector<Value>& items = {}) {
    for (auto& line : korx::fmt::write(format_text, items)) out.push_back(std::move(line));
}

// Six consecutive reals of the crystal record from index first on. The same loop serves the cell
// (CELL) and its standard deviations (CELLSD), so both blocks must keep the same order.
std::vector<Value> cell_items(const korx::Crystal& crys, int first) {
    std::vector<Value> items;
    for (int i = 0; i < 6; ++i) items.emplace_back(crys.a.real(first + i));
    return items;
}

std::string ccode_of(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CCODE)); }

void put(korx::Context& ctx, int slot, const Lines& lines) {
    for (const auto& line : lines) ctx.units.write_line(slot, line);
}

// Trailing blanks are cut so that the words can be compared with plain strings such as "SC=" and
// "KEEP".
std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }
// The counts and values of the last parsed card live in the shared context. The next card or log
// entry read replaces them, so they must be used before that.
int nlit(const korx::Context& ctx) { return ctx.systa(korx::NLIT); }
int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
int irun(const korx::Context& ctx) { return ctx.systa(korx::IRUN); }

bool in_strategy_range(int kprog) { return kprog >= KPROG_FIRST && kprog <= KPROG_LAST; }

}  // namespace

// Option 3 adds SPF, 4 adds SCHAKL and 5 adds both; any other value leaves XYZN alone.
// shout_output_set repeats this mapping in its texts and must be changed along with it.
bool writes_spf(int kat2x) { return kat2x == 3 || kat2x == 5; }
bool writes_schakal(int kat2x) { return kat2x == 4 || kat2x == 5; }

// The lattice code counts from 1 in the order P A B C I F R: code 4 (C) gives LATT[3] = 7, code 7
// (R) gives 3. A code outside 1-7 is treated as primitive.
int shelx_lattice(int ilatt) { return ilatt >= 1 && ilatt <= 7 ? LATT.at(ilatt - 1) : 1; }

// The result is the position on the SFAC card, counted from 1. With types {6, 1, 8}, atomic number
// 8 gives 3. If a number occurs twice the first wins, and 0 means the element is not in the list.
// This holds only while iztypa has the type order of the crystal data, which is also the order of
// the SFAC card.
int sfac_number(std::span<const int> iztypa, int iz) {
    for (std::size_t t = 0; t < iztypa.size(); ++t) {
        if (iztypa[t] == iz) return static_cast<int>(t) + 1;
    }
    return 0;
}

std::vector<std::string> xyzn_head(const korx::Crystal& crys, std::string_view ccode,
                                   std::span<const std::string> symm) {
    const korx::Crysa& a = crys.a;
    Lines out;
    append(out, "('TITL XYZN file: SHELXL INS file,',' from QUORAN output for ',A6)", {std::string(ccode)});
    // The wavelength goes in front of the six cell values because it takes the leading F8.5 field
    // of the CELL card.
    std::vector<Value> cell{a.real(korx::crysa::WAVE)};
    for (auto& v : cell_items(crys, korx::crysa::CELL)) cell.push_back(v);
    append(out, "('CELL  ',F8.5,2X,3F9.5,3F9.4)", cell);
    // ZERR has the same layout, with the number of formula units Z in the place of the wavelength.
    std::vector<Value> zerr{a.real(korx::crysa::Z)};
    for (auto& v : cell_items(crys, korx::crysa::CELLSD)) zerr.push_back(v);
    append(out, "('ZERR ',F9.3,2X,3F9.5,3F9.4)", zerr);
    // SHELX marks a structure without an inversion centre by a negative lattice number. With icent
    // 1 and a C lattice the card reads "LATT  -7"; a centrosymmetric one gets "+7".
    append(out, "('LATT  ',A1,I1)", {std::string(a.icent() == 1 ? "-" : "+"), long{shelx_lattice(a.ilatt())}});
    // The identity has no SYMM card, since SHELX implies it; the caller passes the operators from
    // the second on.
    for (const auto& text : symm) append(out, "('SYMM  ',A60)", {text});
    // Both lists are filled in one loop, so the n-th count on UNIT belongs to the n-th element on
    // SFAC, as SHELX expects.
    std::vector<Value> symbols, units;
    for (int t = 1; t <= a.ntype(); ++t) {
        symbols.emplace_back(std::string(crys.b.typsym(t)));
        units.emplace_back(static_cast<long>(korx::kerf2i(a.formul(t))));
    }
    append(out, "('SFAC      ',10(A2,3X))", symbols);
    append(out, "('UNIT  ',10I5)", units);
    for (std::string_view record : FIXED_BLOCK) {
        out.push_back(record.starts_with("REM") ? korx::padded(record, REM_RECORD_CHARS) : std::string(record));
    }
    return out;
}

// The first free variable of SHELXL is the overall scale factor. The card has to stand after the
// head and before the first atom.
std::string xyzn_fvar(double fvar) { return korx::fmt::line("('FVAR  ',F10.5)", {fvar}); }

// An anisotropic atom passes all its words, an isotropic one only those up to B. As in Fortran,
// output stops at the first numeric field left without a value, so a list of fewer than six words
// ends the card before the " =" and no continuation line follows. The name is cut to the four
// characters SHELX allows.
std::vector<std::string> xyzn_atom(const korx::Atom& atom, int isfac) {
    const bool aniso = atom.word(korx::atw::MARK) > ANISO_LIMIT;
    std::vector<Value> items{atom.name.substr(0, 4), long{isfac}};
    const int words = aniso ? korx::ATOM_WORDS : korx::atw::B;
    for (int w = 1; w <= words; ++w) items.emplace_back(atom.word(w));
    return korx::fmt::write("(A4,I5,6F10.5,' =',/,9X,4F10.5)", items);
}

// With format 4 the card is "HKLF    4". With 0 a REM line takes its place, and the user has to
// put in the real card before SHELXL can read reflections.
std::vector<std::string> xyzn_tail(int hklf) {
    Lines out;
    if (hklf > 0) {
        append(out, "('HKLF  ',I3)", {long{hklf}});
    } else {
        out.emplace_back("REM   HKLF   ??  ");
    }
    out.emplace_back("END       ");
    return out;
}

std::vector<std::string> spf_head(const korx::Crystal& crys, std::string_view ccode) {
    Lines out;
    append(out, "('TITL  : QUORAN output for : ',A6)", {std::string(ccode)});
    append(out, "('CELL  ',6F10.5)", cell_items(crys, korx::crysa::CELL));
    append(out, "('SPGR  ',A16)", {std::string(crys.b.get(korx::crysb::SPGR))});
    return out;
}

// Unlike the XYZN card this keeps up to six characters of the name and takes the coordinates only,
// no occupancy or displacement values.
std::string spf_atom(const korx::Atom& atom) {
    return korx::fmt::line("(A6,2X,3F10.5)", {atom.name, atom.word(1), atom.word(2), atom.word(3)});
}

std::vector<std::string> spf_tail() { return {SPF_PLOT.begin(), SPF_PLOT.end()}; }

std::vector<std::string> schakal_head(const korx::Crystal& crys, std::string_view ccode) {
    Lines out;
    append(out, "('TITL  : QUORAN output for : ',A6)", {std::string(ccode)});
    append(out, "('CELL  ',6F10.5)", cell_items(crys, korx::crysa::CELL));
    return out;
}

std::string schakal_atom(const korx::Atom& atom) {
    return korx::fmt::line("('ATOM ',A6,2X,3F10.5)", {atom.name, atom.word(1), atom.word(2), atom.word(3)});
}

// ---------------------------------------------------------------------------
// The option
// ---------------------------------------------------------------------------

namespace {

// State handed from step to step of one run. It refers to the context and does not own it. The
// iztypa list runs parallel to the atom types of crys, while fvar and tf keep their defaults
// unless choose_fvar finds better values.
struct At2xRun {
    korx::Context& ctx;
    korx::Crystal crys;
    std::vector<int> iztypa;
    korx::AtomSet set;
    bool spf = false;
    bool schakal = false;
    double fvar = 1.0;
    double tf = DEFAULT_UISO;
};

// BINFO made in this job (H(5) = -IRUN) is deleted; an older one stays.
void drop_binfo_of_this_job(korx::Context& ctx) {
    if (korx::filinq(ctx, SLOT_BINFO, "BINFO", korx::Form::Unformatted, korx::Access::Test) != korx::KSTAT_EXISTS) {
        return;
    }
    // The inquiry served only to see whether the file exists. The slot is released before biniff
    // takes the same one for the binary header.
    korx::filclo(ctx, SLOT_BINFO, korx::CloseKey::Keep);
    korx::BinaryFile file;
    std::array<float, 3> item{};
    korx::biniff(ctx, 1, SLOT_BINFO, "BINFO", item, file);
    // Header words are real numbers, so the value is rounded before it is compared. In run 12 a
    // file of this job carries -12; any other value means the file is older and is kept.
    if (std::lround(file.h(5)) == -irun(ctx)) {
        korx::filclo(ctx, SLOT_BINFO, korx::CloseKey::Delete);
        return;
    }
    korx::filclo(ctx, SLOT_BINFO, korx::CloseKey::Keep);
    korx::write_line(ctx, SLOT_LIS1, "");
    korx::write_line(ctx, SLOT_LIS1, " Note: old BINFO file retained !!");
}

void read_crystal(At2xRun& r) {
    korx::rdcrys(r.ctx, SLOT_CRYSDA, r.crys);
    // One atomic number per type in the order of the crystal data, the same order in which
    // xyzn_head writes the SFAC card; sfac_number depends on that.
    for (int t = 1; t <= r.crys.a.ntype(); ++t) r.iztypa.push_back(korx::atomiz(r.crys.b.typsym(t)).iz);
}

// Columns 11-70 of the SYMIT records of operators 2..NSYMM.
Lines symm_texts(At2xRun& r) {
    Lines texts;
    const int nsymm = r.crys.a.nsymm();
    // With the identity as the only operator there is nothing to list, and the SYMIT section is
    // not looked for.
    if (nsymm <= 1) return texts;
    if (korx::rdcryb(r.ctx, SLOT_CRYSDA, "SYMIT") != korx::KEND_FOUND) {
        korx::crysda_contents_stop(r.ctx, "SYMIT", "AT2X");
    }
    for (int k = 2; k <= nsymm; ++k) {
        std::string line;
        if (r.ctx.units.read_line(SLOT_CRYSDA, line) != korx::IO_OK) korx::crysda_contents_stop(r.ctx, "SYMIT", "AT2X");
        // The size is tested first because substr(10) throws on a record of fewer than 10
        // characters; such a record gives 60 blanks.
        texts.push_back(korx::padded(line.size() > 10 ? line.substr(10) : std::string(), 60));
    }
    return texts;
}

// Each output file gets its head as soon as it is opened, and the atoms are added later. The
// crystal data must have been read, and CRYSDA must still be open for the symmetry records.
void open_outputs(At2xRun& r) {
    korx::Context& ctx = r.ctx;
    const std::string ccode = ccode_of(ctx);
    if (r.schakal) {
        korx::filinq(ctx, SLOT_SCHAKL, "SCHAKL", korx::Form::Formatted, korx::Access::Output);
        put(ctx, SLOT_SCHAKL, schakal_head(r.crys, ccode));
        korx::write_line(ctx, SLOT_LIS1, " Output SCHAKAL file is denoted  SCHAKL  or  ccode.sch");
    }
    korx::write_line(ctx, SLOT_LIS1, " Output SHELX-INS file is denoted  XYZN  or ccode.xyzn");
    korx::filinq(ctx, SLOT_XYZN, "XYZN", korx::Form::Formatted, korx::Access::Output);
    const Lines symm = symm_texts(r);
    put(ctx, SLOT_XYZN, xyzn_head(r.crys, ccode, symm));
    if (r.spf) {
        korx::write_line(ctx, SLOT_LIS1, " Output file for PLUTON is denoted  SPF  or  ccode.spf");
        korx::write_line(ctx, SLOT_LIS1, "");
        korx::filinq(ctx, SLOT_SPF, "SPF", korx::Form::Formatted, korx::Access::Output);
        put(ctx, SLOT_SPF, spf_head(r.crys, ccode));
    }
}

void read_atoms(At2xRun& r) {
    if (korx::filinq(r.ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(r.ctx, " No ATOMS file found", 225, "AT2X");
    }
    // The limit on the number of atoms is set before the read that fills the set.
    r.set.maxat = AT2X_MAXAT;
    korx::atomin(r.ctx, SLOT_ATOMS, r.set);
}

void shout_output_set(korx::Context& ctx, int kat2x) {
    korx::shout(ctx, " Transform ATOMS parameter file format to:");
    switch (kat2x) {
        case 3: korx::shout(ctx, "      SPF and XYZN (INS) files"); break;
        case 4: korx::shout(ctx, "      SCHAKAL and XYZN (INS) files"); break;
        case 5: korx::shout(ctx, "      SPF, SCHAKAL and XYZN (INS) files"); break;
        default: korx::shout(ctx, "      XYZN (INS) file"); break;
    }
}

// FVAR from the scale on the ATOMS head card (still parsed), else from the merge scale
// in the job log; the logged overall B also gives the U(iso) of atoms without one.
void choose_fvar(At2xRun& r) {
    korx::Context& ctx = r.ctx;
    bool found = false;
    // The scale is the last number on the card and counts only if the last word is "SC=". A scale
    // of 0.5 gives FVAR 2.0. The limit also keeps a zero scale out of the division.
    if (nnum(ctx) >= 1 && nlit(ctx) >= 1 && lit(ctx, nlit(ctx)) == "SC=" && ctx.systa.num(nnum(ctx)) > SCALE_LIMIT) {
        r.fvar = 1.0 / ctx.systa.num(nnum(ctx));
        found = true;
        korx::shout(ctx, "      FVAR = 1 / SCALE from the ATOMS file");
    }
    // Reading the log replaces the parsed ATOMS head card, so this must come after the test above.
    if (korx::logrd(ctx, SLOT_QZLOG, "MERBSC") > 0 && lit(ctx, 2) == "SCALE") {
        const double scale = ctx.systa.num(2);
        // A scale from the ATOMS file wins over the logged one.
        if (!found && scale > 0.0) {
            r.fvar = 1.0 / scale;
            korx::shout(ctx, "      FVAR = 1 / DODEVO scale (from the QZLOG file)");
        }
        // U = B / (8 pi^2), so a B of 3.95 gives about 0.05. This is taken over even when FVAR
        // came from the ATOMS file.
        r.tf = ctx.systa.num(3) / korx::EIGHT_PI_SQ;
        korx::shout(ctx, "      DODEVO U(iso) (from the QZLOG file)");
    }
    // Written here because the head is already in the file and the atoms come next. Without any
    // scale the card holds the default 1.0.
    ctx.units.write_line(SLOT_XYZN, xyzn_fvar(r.fvar));
}

void note_missing_type(korx::Context& ctx, const korx::Atom& atom) {
    // Names beginning with Q are Fourier peaks, which have no element type. The name must not be
    // empty, as front() needs a character.
    const bool peak = atom.name.front() == 'Q';
    korx::set_message_fmt(ctx, peak ? "(' Atom ',A6,' is a peak (disorder?)')" : "(' Atom ',A6,' not found in CRYSDA file')",
                          {atom.name});
    korx::shout(ctx);
    korx::shout(ctx, " ISFAC=0 was assigned");
}

void write_atoms(At2xRun& r) {
    korx::atomst(1, r.set.atoms);
    // The loop works on a copy, so the changes to B and occupancy below reach the output but not
    // the atom set.
    for (korx::Atom atom : r.set.atoms) {
        const int isfac = sfac_number(r.iztypa, atom.iz);
        // The atom is still written, with scattering factor number 0; the message tells the user
        // to look at it.
        if (isfac == 0) note_missing_type(r.ctx, atom);
        if (atom.word(korx::atw::B) <= UISO_LIMIT) atom.word(korx::atw::B) = r.tf;
        // Each atom gets the same constant, so the occupancy read from ATOMS does not appear in
        // XYZN.
        atom.word(korx::atw::OCC) = FIXED_OCCUPANCY;
        put(r.ctx, SLOT_XYZN, xyzn_atom(atom, isfac));
        if (r.spf) r.ctx.units.write_line(SLOT_SPF, spf_atom(atom));
        if (r.schakal) r.ctx.units.write_line(SLOT_SCHAKL, schakal_atom(atom));
    }
}

// The SHELX reflection-file format from the HKLF card of CRYSIN; 0 when there is none.
int hklf_number(korx::Context& ctx) {
    int hklf = 0;
    if (korx::filinq(ctx, SLOT_CRYSIN, "CRYSIN", korx::Form::Formatted, korx::Access::Input) == korx::KSTAT_EXISTS) {
        std::string line;
        while (ctx.units.read_line(SLOT_CRYSIN, line) == korx::IO_OK) {
            // compare clips at the end of the line, so records shorter than four characters simply
            // do not match.
            if (line.compare(0, 4, "HKLF") != 0) continue;
            korx::parse_card(ctx, line);
            // The sign is dropped: "HKLF -4" gives 4. A card without a number leaves 0, the same
            // as no card, and only the first HKLF card is looked at.
            if (nnum(ctx) >= 1) hklf = std::abs(korx::kerf2i(ctx.systa.num(1)));
            break;
        }
    }
    korx::filclo(ctx, SLOT_CRYSIN, korx::CloseKey::Keep);
    return hklf;
}

void finish_outputs(At2xRun& r) {
    // The HKLF number is fetched first, as HKLF and END must close the file after the last atom.
    put(r.ctx, SLOT_XYZN, xyzn_tail(hklf_number(r.ctx)));
    korx::filclo(r.ctx, SLOT_XYZN, korx::CloseKey::Keep);
    if (r.spf) put(r.ctx, SLOT_SPF, spf_tail());
    korx::filclo(r.ctx, SLOT_SPF, korx::CloseKey::Keep);
    korx::filclo(r.ctx, SLOT_SCHAKL, korx::CloseKey::Keep);
}

// The strategy KPROG of the "NAT=" log entry of this run; 0 when the job logged none.
struct JobStrategy {
    // Kept apart from kprog so that settle_crysda can tell an entry of this run with a strategy
    // outside the range from no entry of this run at all.
    bool this_run = false;
    int kprog = 0;
};

JobStrategy job_strategy(korx::Context& ctx) {
    JobStrategy s;
    // Number 2 of the entry is the run and number 4 the strategy. An entry left by another run is
    // ignored and the defaults stand.
    if (korx::logrd(ctx, SLOT_QZLOG, "NAT=") > 0 && korx::kerf2i(ctx.systa.num(2)) == irun(ctx)) {
        s.this_run = true;
        s.kprog = korx::kerf2i(ctx.systa.num(4));
    }
    return s;
}

void list_atoms_head(korx::Context& ctx) {
    korx::write_line(ctx, SLOT_LIS1, "");
    korx::write_line(ctx, SLOT_LIS1, " First 7 records of ATOMS file:");
    // The file was read to get the atoms, so it must be rewound, and it must still be open. A file
    // with fewer records ends the loop early.
    ctx.units.rewind(SLOT_ATOMS);
    std::string line;
    for (int i = 0; i < ATOMS_HEAD_RECORDS && ctx.units.read_line(SLOT_ATOMS, line) == korx::IO_OK; ++i) {
        korx::write_fmt(ctx, SLOT_LIS1, "(1X,A80)", {line});
    }
    korx::write_line(ctx, SLOT_LIS1, "");
}

// CRYSDA made for this job (not KEEP, logged strategy of this run) is deleted.
void settle_crysda(korx::Context& ctx, const JobStrategy& s) {
    ctx.units.rewind(SLOT_CRYSDA);
    std::string first;
    // An unreadable or empty file counts as a blank first record, which holds no KEEP.
    if (ctx.units.read_line(SLOT_CRYSDA, first) != korx::IO_OK) first.clear();
    korx::parse_card(ctx, first);
    // KEEP counts only as the last word of the first record.
    const bool keep = nlit(ctx) >= 1 && lit(ctx, nlit(ctx)) == "KEEP";
    if (keep || !s.this_run) {
        korx::write_line(ctx, SLOT_LIS1, " Existing (old) CRYSDA file retained");
    } else if (in_strategy_range(s.kprog)) {
        korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Delete);
    }
}

void close_job(At2xRun& r) {
    korx::Context& ctx = r.ctx;
    // Taken before settle_crysda parses a card, which replaces the numbers of the log entry in the
    // context.
    const JobStrategy s = job_strategy(ctx);
    if (!in_strategy_range(s.kprog)) list_atoms_head(ctx);
    settle_crysda(ctx, s);
    // Closing comes last because the listing above rereads ATOMS and settle_crysda rereads CRYSDA.
    for (int slot : {SLOT_QZLOG, SLOT_ATOMS, SLOT_CRYSDA}) korx::filclo(ctx, slot, korx::CloseKey::Keep);
    korx::write_line(ctx, SLOT_TERMINAL, " Note: XYZN = control data + atomic parameters for SHELXL !!");
    korx::write_line(ctx, SLOT_TERMINAL, " For use in SHELXL:  rename file CCODE.XYZN  to  CCODE.INS .");
}

}  // namespace

// The order of the steps matters. The crystal data supply the heads and the type list, read_atoms
// leaves its head card parsed for choose_fvar, and that writes FVAR ahead of the atoms. No step
// between read_atoms and choose_fvar may parse another card.
void at2x(korx::Context& ctx) {
    At2xRun r{ctx, {}, {}, {}, false, false, 1.0, DEFAULT_UISO};
    const int kat2x = ctx.systa(korx::KAT2X);
    r.spf = writes_spf(kat2x);
    r.schakal = writes_schakal(kat2x);
    drop_binfo_of_this_job(ctx);
    read_crystal(r);
    open_outputs(r);
    read_atoms(r);
    shout_output_set(ctx, kat2x);
    choose_fvar(r);
    write_atoms(r);
    finish_outputs(r);
    close_job(r);
    wrlis2(ctx);
}

}  // namespace klob
