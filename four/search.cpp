// The search driver: input atoms and cell contents, the numbers of atoms and peaks,
// the peak search and the special positions of the peaks.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "fft/mapfile.hpp"
#include "fft/synthesis.hpp"
#include "four/interpretation.hpp"
#include "four/vero.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"

namespace four {

namespace {

namespace sw = searda;

constexpr int ATOMS_UNIT = 1;
// Used for a Patterson map when searda word PEAKS holds no positive number.
constexpr int PATTERSON_PEAKS = 60;

bool is_patterson(int imap) { return imap == fft::MAP_PATTERSON || imap == fft::MAP_PATTERSON_BLORM; }

// A negative value means that none was given. Zero counts as a given value and stays.
void set_default(Searda& s, int word, double value) {
    if (s.real(word) < 0.0) {
        s.real(word) = value;
    }
}

// The first record of the map holds TITLE_WORDS words of 4 bytes, then the map type and the IHALF
// value. The size test covers both integers, so neither is read past the end of a short record.
// Both go to systa, and search later hands IHALF to pksrch.
int read_map_type(korx::Context& ctx) {
    ctx.units.rewind(fft::UNIT_MAP);
    std::vector<std::byte> record;
    if (ctx.units.read_record(fft::UNIT_MAP, record) != korx::IO_OK || record.size() < 4 * (fft::TITLE_WORDS + 2)) {
        korx::kerror(ctx, "Error reading output Fourier map for search", 0, "SEARCH");
    }
    ctx.systa(fft::IMAP) = korx::get_i32(record, 4 * fft::TITLE_WORDS);
    ctx.systa(fft::IHALF) = korx::get_i32(record, 4 * fft::TITLE_WORDS + 4);
    const int imap = ctx.systa(fft::IMAP);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' OPTION IMAP = ', I2)", {long{imap}});
    if (imap < 1 || imap == fft::MAP_TRANSLATION || imap > fft::MAP_PATTERSON_BLORM) {
        korx::kerror(ctx, "Error reading output Fourier map for search", 0, "SEARCH");
    }
    return imap;
}

// Reads ATOMS and takes the scale of its header (SC=) unless BINFFT gives one.
void read_input_atoms(korx::Context& ctx, Vero& vero) {
    if (korx::filinq(ctx, ATOMS_UNIT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "No atoms file found", 0, "SEARCH");
    }
    vero.atoms = korx::AtomSet{};
    korx::atomin(ctx, ATOMS_UNIT, vero.atoms);
    ctx.units.rewind(ATOMS_UNIT);
    const int nnum = ctx.systa(korx::NNUM);
    const int nlit = ctx.systa(korx::NLIT);
    if (nlit > 0 && korx::rtrim(ctx.systb.lit(nlit)) == "SC=" && nnum > 0 && ctx.systa.num(nnum) > 0.0001) {
        vero.scale = ctx.systa.num(nnum);
    }
    // This test comes second so that the BINFFT scale replaces one taken from the header.
    if (vero.searda.real(sw::SCALE) > 0.0001) {
        vero.scale = vero.searda.real(sw::SCALE);
    }
}

// Drops earlier peaks (names Q...) and, from the first cycle on, hydrogen atoms.
void remove_peaks_and_hydrogens(korx::Context& ctx, Vero& vero) {
    int nh = 0;
    int nq = 0;
    // CYCLE still has the value of the previous cycle here, because next_cycle runs later. At 0
    // the hydrogen atoms stay.
    const bool drop_h = vero.searda(sw::CYCLE) != 0;
    std::erase_if(vero.atoms.atoms, [&](const korx::Atom& a) {
        if (a.name[0] == 'Q') {
            ++nq;
            return true;
        }
        // The letter alone is not enough: mercury also begins with H, but its atomic number of 80
        // keeps it in the list.
        if (drop_h && a.name[0] == 'H' && a.iz == 1) {
            ++nh;
            return true;
        }
        return false;
    });
    if (nh + nq == 0) {
        return;
    }
    const int lis2 = korx::lis2_slot(ctx);
    if (nh > 0) korx::write_fmt(ctx, lis2, "(' Nr of H atoms rejected:', I3)", {long{nh}});
    if (nq > 0) korx::write_fmt(ctx, lis2, "(' Nr of Q-atoms (= peaks) rejected:', I3)", {long{nq}});
    if (vero.atoms.atoms.empty()) {
        korx::kerror(ctx, "No atoms left!", 135, "SEARCH");
    }
    korx::write_line(ctx, lis2, "");
}

}  // namespace

// Adjusts the cell contents to the atoms present: for each type, the copies per cell of all atoms
// with its atomic number are added up, and a sum above the stated contents replaces them. Contents
// are only raised, so a partly found structure does not reduce them.
void raise_cell_contents(korx::Context& ctx, Vero& vero) {
    korx::Crysa& a = vero.crys.a;
    bool raised = false;
    for (int t = 1; t <= a.ntype(); ++t) {
        const int iz = korx::atomiz(vero.crys.b.typsym(t)).iz;
        double count = 0;
        for (const korx::Atom& atom : vero.atoms.atoms) {
            count += atom.iz == iz ? korx::cell_copies(vero.crys, atom) : 0.0;
        }
        // Elements beyond fluorine are raised at once, lighter ones only when CYCLE is above 6,
        // and hydrogen never. In cycle 3, for example, 8 sulphur atoms against a stated 4 give 8,
        // while 24 carbon atoms against 20 leave 20.
        if (count > a.formul(t) && (iz > 9 || (iz > 1 && vero.searda(sw::CYCLE) > 6))) {
            a.real(korx::crysa::FORMUL + t - 1) = count;
            raised = true;
        }
    }
    if (!raised) {
        return;
    }
    // FORMUL is stored per cell but listed per formula unit: 8 atoms in a cell with Z = 4 are
    // printed as 2.0.
    const double z = a.real(korx::crysa::Z);
    std::vector<korx::fmt::Value> items{std::lround(z)};
    for (int t = 1; t <= a.ntype(); ++t) {
        items.emplace_back(std::string(vero.crys.b.typsym(t)));
        items.emplace_back(a.formul(t) / z);
    }
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(/,' NOTE: Cell Contents reset [ output QZMAIN! ] :',/,' Z:',I3,/,' FORMUL:',6(2X,A2,F6.1),/,"
                    "(8X,6(2X,A2,F6.1)),/)",
                    items);
}

namespace {

struct Counts {
    int input = 0;   // input atoms
    int nattr = 0;   // atoms per cell
    int natr = 0;    // input atoms per cell
    int nheavy = 0;  // cell atoms heavier than Z = 40
};

// Compares the cell contents with the input atoms, both counted per cell. celzin receives the
// element list of celzat, so entry i of both results belongs to the same element.
Counts count_atoms(korx::Context& ctx, Vero& vero) {
    const korx::CellContents cell = korx::celzat(ctx, vero.crys);
    const std::array<int, 10> input = korx::celzin(ctx, vero.crys, vero.atoms.atoms, cell.iz);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' = symmetry included =')");
    Counts c;
    c.input = vero.atoms.nat();
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/,' NUMBER OF ATOMS INPUT FROM FILE IS',I6)", {long{c.input}});
    int hydrogen_cell = 0;
    int hydrogen_input = 0;
    for (std::size_t i = 0; i < cell.iz.size(); ++i) {
        if (cell.iz[i] > 1) {
            c.nattr += cell.ncnt[i];
            c.natr += input[i];
        } else if (cell.iz[i] == 1) {
            hydrogen_cell += cell.ncnt[i];
            hydrogen_input += input[i];
        }
        c.nheavy += cell.iz[i] > 40 ? cell.ncnt[i] : 0;
    }
    // Hydrogen enters both sums only if the input has some. With 80 C and 96 H in the cell and no
    // H input, nattr stays 80 and no peaks are sought for the hydrogen atoms.
    if (hydrogen_input > 0) {
        c.nattr += hydrogen_cell;
        c.natr += hydrogen_input;
    }
    // The atoms still missing per cell become a number of atoms on general positions. With nattr =
    // 80, natr = 32 and a multiplicity of 4, NFIND is 12. A surplus of input atoms gives 0.
    vero.searda(sw::NFIND) = std::max(0, (c.nattr - c.natr) / vero.crys.a.imult());
    return c;
}

void stereochemistry(korx::Context& ctx, const Searda& s, int projections) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' STEREOCHEMICAL CRITERIA')");
    korx::write_fmt(ctx, lis2, "(' For molecular clusters:',8X,'MINIMUM BONDING DISTANCE  =',F6.2)", {s.real(sw::DMIN)});
    korx::write_fmt(ctx, lis2, "(' defaults, or',19X,'MAXIMUM BONDING DISTANCE  =',F6.2)", {s.real(sw::DMAX)});
    korx::write_fmt(ctx, lis2, "(' user-defined;',18X,'MINIMUM BOND ANGLE  =',F6.1)", {s.real(sw::AMIN)});
    korx::write_fmt(ctx, lis2, "(' may be modified later.',9X,'MAXIMUM BOND ANGLE  =',F6.1)", {s.real(sw::AMAX)});
    if (projections != 2) {
        korx::write_fmt(ctx, lis2, "(9X,'NUMBER OF PROJECTIONS OF EACH CLUSTER TO BE OUTPUT',' IS',I3)",
                        {long{projections}});
    }
}

// NRECY is 10 x cycle + stage, so adding 11 raises both parts by one, as from 11 to 22. CYCLE and
// STAGE must move with it.
void next_cycle(korx::Context& ctx, Vero& vero) {
    Searda& s = vero.searda;
    s(sw::NRECY) += 11;
    s(sw::CYCLE) += 1;
    s(sw::STAGE) += 1;
    for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_fmt(ctx, slot, "(56X,'Fourier cycle ',I2)", {long{s(sw::CYCLE)}});
    }
}

// Numbers of atoms to consider and of peaks to search for a Fourier map.
void atoms_and_peaks(korx::Context& ctx, Vero& vero, const Counts& c, int npc, int imap) {
    Searda& s = vero.searda;
    const int lis2 = korx::lis2_slot(ctx);
    // A number given by the user serves for both atoms and peaks, and the estimates below are
    // skipped.
    if (npc > 0) {
        s(sw::PEAKS) = npc;
        s(sw::NFIND) = npc;
        korx::write_fmt(ctx, lis2, "(' NUMBER OF ATOMS (PEAKS) TO BE CONSIDERED IS',I5)", {long{npc}});
        return;
    }
    // NFIND still means atoms to be found here. It is overwritten at the end with the number to be
    // considered.
    const int n = c.input + s(sw::NFIND);
    // Integer arithmetic adds a small margin. For 10 input atoms and 12 to find, n = 22 and a =
    // 445 / 19 + 2 = 25, as long as MAX_PEAKS_WANTED does not cut it.
    int a = std::min((20 * n + 5) / 19, MAX_PEAKS_WANTED) + 2;
    // The second term is a floor for small structures. In the same example with nattr = 80, p =
    // max(24 + 1, 20 + 3) = 25.
    int p = std::max(std::min((15 * n + 6) / 14, MAX_PEAKS_WANTED) + 1, std::min(c.nattr, 20) + 3);
    // Heavy atoms call for extra peaks, more so the larger their share of the cell. With 4 of them
    // among 80 atoms q is 20, and p grows by min(12, 7 x 35 / 20) = 12 to 37. The lower limit of 1
    // keeps the divisor from becoming zero.
    if (c.nheavy > 0) {
        const int q = std::max(1, c.nattr / c.nheavy);
        p += std::min(a / 2, 7 * (a + c.input) / q);
    }
    // The two numbers must differ: without heavy atoms the example has 25 for both, so p becomes
    // 26.
    if (p == a) {
        p = a + 1;
    }
    korx::write_fmt(ctx, lis2, "(' NUMBER OF ATOMS TO BE CONSIDERED IS',I5,/,' NUMBER OF PEAKS to be searched is ',I6)",
                    {long{a}, long{p}});
    // The limit for a P1 map is one and a half times the input atoms but at least 150: 60 input
    // atoms give 150, 120 give 180.
    const int m = std::max(3 * c.input / 2, 150);
    if (imap == fft::MAP_FOURIER_P1 && a > m) {
        korx::write_fmt(ctx, lis2, "(' because of QUOP1 this is reduced to:',I4)", {long{m}});
        a = m;
        p = m + 1;
    }
    s(sw::NFIND) = a;
    s(sw::PEAKS) = p;
}

// The order matters: atoms are cleaned before they are counted, and the contents are raised before
// count_atoms derives NFIND from them. The CYCLE test sees the value before next_cycle raises it.
void prepare_fourier(korx::Context& ctx, Vero& vero, int npc, int imap, int projections) {
    Searda& s = vero.searda;
    read_input_atoms(ctx, vero);
    remove_peaks_and_hydrogens(ctx, vero);
    if (s(sw::CYCLE) > 1) {
        raise_cell_contents(ctx, vero);
    }
    const Counts c = count_atoms(ctx, vero);
    // From here on PROJEC holds the number of input atoms. search has already saved the projection
    // setting that it held before.
    s(sw::PROJEC) = c.input;
    if (s(sw::NRECY) > 0) {
        next_cycle(ctx, vero);
    }
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/,' NUMBER OF ATOMS INPUT FROM FILE IS',I6,/,' NUMBER OF NEW ATOMS TO BE FOUND IS',I6,' (if on "
                    "genl posn)')",
                    {long{c.input}, long{s(sw::NFIND)}});
    s.real(sw::DOUT) = std::max(s.real(sw::DOUT), s.real(sw::DMAX));
    // A largest distance below the smallest leaves no valid bond range, so the lower limit and the
    // angle limits are opened. DMAX = 0 with DMIN = 0.9, for instance, gives DMIN = 0 and angles
    // from 0 to 180.
    if (s.real(sw::DMAX) < s.real(sw::DMIN)) {
        s.real(sw::DMIN) = 0.0;
        s.real(sw::AMIN) = 0.0;
        s.real(sw::AMAX) = 180.0;
    }
    // This call replaces NFIND, so the listing above has to come first.
    atoms_and_peaks(ctx, vero, c, npc, imap);
    stereochemistry(ctx, s, projections);
}

// Peaks on special positions move onto them.
void lock_in(korx::Context& ctx, Vero& vero, int imap) {
    const double dlim = imap == fft::MAP_FOURIER ? 0.5 : 0.1;
    for (std::size_t i = 0; i < vero.peaks.size(); ++i) {
        fft::PeakRecord& peak = vero.peaks[i];
        const korx::Vec3 x{peak[0], peak[1], peak[2]};
        const korx::SpecialPosition sp = korx::lockin(ctx, vero.crys, x, dlim);
        if (sp.dist > 0.15) {
            korx::write_fmt(ctx, korx::lis1_slot(ctx),
                            "(' Atom ',I3,' locked in: peak shifted over',F6.2,' Angstrom',/,' Peak xyz:',3F9.5,'  "
                            "LOCKED xyz:',3F9.5)",
                            {static_cast<long>(i + 1), sp.dist, x[0], x[1], x[2], sp.xc[0], sp.xc[1], sp.xc[2]});
        }
        // A peak on a general position keeps its coordinates. The height in the fourth word is
        // left alone in either case.
        if (sp.npos > 1) {
            peak[0] = sp.xc[0];
            peak[1] = sp.xc[1];
            peak[2] = sp.xc[2];
        }
    }
}

void list_peaks(korx::Context& ctx, const Vero& vero) {
    const int lis1 = korx::lis1_slot(ctx);
    korx::write_fmt(ctx, lis1, "(/,' Peak list:',I5,' peaks',/,'   Nr       x        y        z      height')",
                    {static_cast<long>(vero.peaks.size())});
    for (std::size_t i = 0; i < vero.peaks.size(); ++i) {
        const fft::PeakRecord& p = vero.peaks[i];
        korx::write_fmt(ctx, lis1, "(I5,3F9.5,F12.3)", {static_cast<long>(i + 1), p[0], p[1], p[2], p[3]});
    }
}

}  // namespace

// Runs the search from the parameters in searda to a final peak list in vero. PROJEC and PEAKS are
// input first and results later, so both are read before anything overwrites them.
void search(korx::Context& ctx, Vero& vero) {
    Searda& s = vero.searda;
    s(sw::PRUNIT) = korx::lis1_slot(ctx);
    const int projec = s(sw::PROJEC);
    // Values other than 1 and 3 mean 2 projections.
    const int projections = projec == 1 || projec == 3 ? projec : 2;
    vero.projections = projections;
    s(sw::PROJEC) = 0;
    const int npc = std::min(s(sw::PEAKS), MAX_PEAKS_WANTED);
    set_default(s, sw::DMAX, 1.95);
    set_default(s, sw::AMIN, 80.0);
    set_default(s, sw::AMAX, 145.0);
    set_default(s, sw::DMIN, 0.9);
    set_default(s, sw::DOUT, 2.4);
    // The default of 1.95 does not set the flag; only a larger given value does.
    if (s.real(sw::DMAX) > 1.95) {
        ctx.systa(korx::KINTER) = 1;
    }
    s.real(sw::MERGE) = 0.85;
    const int imap = read_map_type(ctx);
    // A Patterson map needs no input atoms: ATOMS is not read, PROJEC stays 0 and the same number
    // is used for peaks and atoms.
    if (is_patterson(imap)) {
        if (imap == fft::MAP_PATTERSON_BLORM) {
            korx::filinq(ctx, ATOMS_UNIT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
        }
        s(sw::PEAKS) = npc > 0 ? npc : PATTERSON_PEAKS;
        s(sw::NFIND) = s(sw::PEAKS);
    } else {
        prepare_fourier(ctx, vero, npc, imap, projections);
    }
    s.real(sw::RADIAN) = std::numbers::pi / 180.0;
    pksrch(ctx, vero, ctx.systa(fft::IHALF), fft::UNIT_MAP);
    // Locking in precedes the listing, so the table shows the shifted coordinates.
    lock_in(ctx, vero, imap);
    // The map is closed only after pksrch is done with it. A Patterson map is kept, a Fourier map
    // deleted.
    korx::filclo(ctx, fft::UNIT_MAP, is_patterson(imap) ? korx::CloseKey::Keep : korx::CloseKey::Delete);
    list_peaks(ctx, vero);
}

// One Vero object carries the data through all steps. search begins by reading the map unit, so it
// has to follow the synthesis, and interpret works on the atoms and peaks that search leaves
// behind.
void vero_main(korx::Context& ctx) {
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Last VERO update:  7 Apr. 1999')");
    if (ctx.systa(korx::IRUN) > 1) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(66X, 'RUN', I3)", {long{ctx.systa(korx::IRUN)}});
    }
    Vero vero;
    fftin(ctx, vero, SECTION_BUDGET);
    fft::pp1(ctx, vero.crys, vero.fftda);
    search(ctx, vero);
    interpret(ctx, vero);
    korx::keprox(ctx);
}

}  // namespace four
