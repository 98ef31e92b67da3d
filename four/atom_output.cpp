// The atom output: naming rules of the recycling loop, the ATOMS and SPF files, the
// atom history, the job-log entry and the table of atoms and peaks.
#include "four/atom_output.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "four/renaming.hpp"
#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"

namespace four {

namespace {

namespace sw = searda;

// Fortran-style unit numbers, so a file opened on one of them has to be closed before the unit
// serves another file. The log unit is used twice, in thermal and in log_kept, and both close it
// before they return.
constexpr int ATOMS_UNIT = 1;
constexpr int LOG_UNIT = 2;
constexpr int SPF_UNIT = 4;
constexpr int ATOLD_UNIT = 10;
constexpr int SC_FIELD_COLUMN = 59;  // columns 60-72 hold the SC= field
constexpr double ATOM_VOLUME = 17.0;

// Reads number i of the parsed log entry from the shared context. An index beyond the count found
// gives 0.0, so a short entry makes thermal fall back on the overall value instead of reading a
// stale number.
double num(const korx::Context& ctx, int i) { return i <= ctx.systa(korx::NNUM) ? ctx.systa.num(i) : 0.0; }

// The cast matters because isdigit is undefined for a negative char value.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Bp and Br of the job log (0 when not logged).
struct Thermal {
    // Given to kept atoms that have no usable B of their own.
    double bp = 0.0;
    // The same for new peaks, those numbered after the kept atoms.
    double br = 0.0;
};

// Lightest element of the cell contents other than hydrogen: symbol and Z.
struct Tail {
    std::string symbol = "C ";
    int iz = 6;
};

// Relies on cell_types ending with the lightest elements: it takes the last entry and steps back
// one if that is hydrogen. A cell of hydrogen alone therefore yields H, and an empty list the
// default carbon.
Tail tail_element(const korx::Crystal& crys) {
    const CellTypes types = cell_types(crys);
    Tail t;
    if (types.n == 0) return t;
    int last = types.n - 1;
    if (types.symbol[last] == "H " && last > 0) --last;
    t.symbol = types.symbol[last];
    t.iz = types.iz[last];
    return t;
}

// The file is opened and gets its head whatever the flag says; spf decides only whether it is
// announced here and whether atom_line adds atoms to it.
void write_spf_head(korx::Context& ctx, const Vero& vero, bool spf) {
    korx::filinq(ctx, SPF_UNIT, "SPF", korx::Form::Formatted, korx::Access::Output);
    korx::write_line(ctx, SPF_UNIT, "TITL  : QUORAN output for : " + std::string(ctx.systb.get(korx::CCODE)));
    const korx::Crysa& a = vero.crys.a;
    korx::write_fmt(ctx, SPF_UNIT, "('CELL  ',6F10.5)", {a.cell(1), a.cell(2), a.cell(3), a.cell(4), a.cell(5), a.cell(6)});
    korx::write_fmt(ctx, SPF_UNIT, "('SPGR  ',A16)", {std::string(vero.crys.b.get(korx::crysb::SPGR))});
    if (!spf) return;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/ ' Output atomic parameter file CCODE.SPF for PLUTON'/)");
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/' TEMP: ', ' Output atomic parameter file CCODE.SPF for PLUTON'/)");
}

void write_atoms_head(korx::Context& ctx, const Vero& vero, double scale) {
    const Searda& s = vero.searda;
    korx::filinq(ctx, ATOMS_UNIT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    const double r2 = header_r2(s.real(sw::R2X));
    std::string head = korx::fmt::line(
        "('ATOMS ',A6,' < VERO date',I7,' RUN',I4,' CY=',I3,' R2X=',F6.3,'  SC=',F10.6)",
        {std::string(ctx.systb.get(korx::CCODE)), long{std::max(0, korx::date_number(ctx))},
         long{ctx.systa(korx::IRUN)}, long{s(sw::CYCLE)}, r2, scale});
    // Keeps columns 1-59, so a scale of 0.01 or less leaves a header without any SC= field rather
    // than one with a meaningless value.
    if (scale <= 0.01) head = head.substr(0, SC_FIELD_COLUMN);
    korx::write_line(ctx, ATOMS_UNIT, head);
    korx::write_fmt(ctx, ATOMS_UNIT, "('REMARK OUTPUT FOURIER CYCLE',I3,' [ R2X = R2(input) ]')", {long{s(sw::CYCLE)}});
}

// Must run after write_atoms_head, since it adds a REMARK to the open ATOMS file. A Bp or Br below
// 0.001, whether logged so or absent, is replaced by the overall factor.
Thermal thermal(korx::Context& ctx, const Vero& vero) {
    Thermal t;
    const int lis2 = korx::lis2_slot(ctx);
    if (korx::logrd(ctx, LOG_UNIT, "BP") > 0) {
        t.bp = num(ctx, 3);
        t.br = num(ctx, 4);
        korx::write_fmt(ctx, lis2, "(' Temp.factors from QZLOG: ',' Bp =',F6.3,' Br =',F6.3)", {t.bp, t.br});
    }
    korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
    const double bov = vero.searda.real(sw::BKNOWN);
    korx::write_fmt(ctx, lis2, "(' Overall temperat. factor ',' Bov:',F6.3)", {bov});
    korx::write_fmt(ctx, ATOMS_UNIT, "('REMARK Overall (Wilson) temp. factor, BOV=',F6.3)", {bov});
    if (t.bp < 0.001) t.bp = bov;
    if (t.br < 0.001) t.br = bov;
    return t;
}

// One atom per 17 cubic Angstrom at most; reported, no atom is removed.
void volume_check(korx::Context& ctx, Vero& vero, int natom) {
    const korx::Crysa& a = vero.crys.a;
    const double volume = a.real(korx::crysa::VOLUM);
    // Truncated after adding one: a volume of 1700 gives a limit of 101 atoms.
    const int limit = static_cast<int>(volume / ATOM_VOLUME + 1.0);
    const std::vector<int> mult =
        korx::atomoc(0, vero.crys, std::span<korx::Atom>(vero.atoms.atoms.data(), static_cast<std::size_t>(natom)));
    int c = 0;
    for (int i = 0; i < natom; ++i) {
        // Number of symmetry copies in the cell, with the multiplicity held at 1 or more to avoid
        // a division by zero.
        const int f = a.nsymm() * a.nlatt() / std::max(1, mult[i]);
        // The running sum is cut to an integer at each atom, so fractions of partly occupied sites
        // do not add up: two atoms with f = 1 and occupancy 0.5 count as 0.
        c = static_cast<int>(f * vero.atoms.atoms[i].word(korx::atw::OCC) + c);
        // Passing the limit on the very last atom is not reported; the volume per atom is printed
        // then instead.
        if (c > limit && i < natom - 1) {
            korx::write_line(ctx, korx::lis2_slot(ctx), " Limit NAT because at.vol. = 17 Ang");
            return;
        }
    }
    const double per_atom = c > 0 ? volume / c : 0.0;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TE NAT, Volume/atom:',I4,F5.1)", {long{natom}, per_atom});
}

// Running state of the atom loop.
struct Loop {
    // Atoms 1 to kept are input atoms and the later ones are new peaks; the rules of the atom loop
    // depend on this order.
    int kept = 0;
    int kept_written = 0;  // kept (primary) atoms written with an atom name
    int ii = 0;       // atoms without a Q name written
    int nq = 0;       // weak atoms made Q minus tail peaks accepted
    int marks = 0;
    bool recycling = false;
    bool spf = false;
    Thermal b;
    Tail tail;
};

// Gives the symmetry reduction factor as a mark that is four characters wide in each case, to fit
// the A4 field of the table. With a general multiplicity of 8 and a site value of 4 the mark is '
// 2:R'. The lower bound of 1 guards against site values that round to zero.
std::string special_mark(korx::Context& ctx, const Vero& vero, const korx::Atom& a, int& marks) {
    const double site = a.word(aiw::NEQUIV);
    if (site < 0.0001) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' occ. factor = 0: ', A6)", {a.name});
        return "    ";
    }
    const long r = vero.crys.a.imult() / std::max(1L, std::lround(site));
    if (r <= 1) return "    ";
    ++marks;
    return korx::fmt::line("(I2,':R')", {r});
}

// Two exclusive rules, both from cycle 3 on: when recycling, a weak kept atom with Z 5 to 9
// becomes Q, and a strong Q peak at the tail of the list becomes the tail element. Kept atoms come
// first in the loop, so nq already holds their count when the tail is reached.
void name_rules(korx::Context& ctx, Vero& vero, korx::Atom& a, int i, int k, Loop& l) {
    const Searda& s = vero.searda;
    const int prunit = s(sw::PRUNIT);
    const int cycle = s(sw::CYCLE);
    if (l.recycling && i <= l.kept && cycle > 2 && a.iz > 4 && a.iz <= 9 && k <= 199) {
        if (prunit != 0) {
            korx::write_fmt(ctx, prunit, "(' Following weak atom ', A6, ' denoted Q !!!')", {a.name});
        } else {
            korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Initial weak atom ', A6, ' rejected, i.e. denoted Q !!!')",
                            {a.name});
        }
        a.name = weak_atom_name(a.name);
        a.iz = 1;
        ++l.nq;
    }
    // The integer quotient selects about the last 5 percent: with NATOM = 100, atom 94 gives 98
    // and fails, atom 95 gives 100 and passes. Starting from nq = 0 three peaks can be accepted
    // (at 0, -1 and -2), and one more for each kept atom made Q.
    if (i > l.kept && cycle > 2 && 100 * i / 95 >= s(sw::NATOM) && a.name[0] == 'Q' && k > 111 && l.nq >= -2) {
        if (prunit != 0) korx::write_fmt(ctx, prunit, "(' Following tail (Q) atom accepted  !!!')");
        a.name[0] = l.tail.symbol[0];
        // A two-letter symbol takes the place of the Q alone, so the digits move one place right:
        // Q12 becomes Cl12.
        if (l.tail.symbol[1] != ' ') a.name = l.tail.symbol + a.name.substr(1, 4);
        a.iz = l.tail.iz;
        --l.nq;
    }
}

// Handles atom i (1-based) together with the peak of the same index. The order counts: name_rules
// may change the Q status that later tests look at, and the table line is printed before the
// decision on output, so it also shows atoms that reach no file.
void atom_line(korx::Context& ctx, Vero& vero, const ClusterInfo& clusters, int i, double zscal, Loop& l) {
    Searda& s = vero.searda;
    korx::Atom& a = vero.atoms.atoms[i - 1];
    const fft::PeakRecord& p = vero.peaks.at(i - 1);
    const int cluster = i <= static_cast<int>(clusters.number.size()) ? std::abs(clusters.number[i - 1]) : 0;
    const std::string column = cluster_column(cluster);
    const std::string mark = special_mark(ctx, vero, a, l.marks);
    const int k = pk_integrated(p[3], zscal);
    const int kk = pk_height(p[3]);
    name_rules(ctx, vero, a, i, k, l);
    double& b = a.word(korx::atw::B);
    // This is a reference into the atom, so the replaced value stays in vero after the listing.
    if (vero.atoms.keyt <= korx::KEYT_NO_B || b < 0.0001) b = i <= l.kept ? l.b.bp : l.b.br;
    // Once NNEXT named atoms are written, the rest get dummy names. New Q peaks of 98 or less are
    // left alone.
    if (k > 0 && l.ii >= s(sw::NNEXT) && (i <= l.kept || a.name[0] != 'Q' || k > 98)) {
        a.name = dummy_name(a.name);
        a.iz = 1;
    }
    const int prunit = s(sw::PRUNIT);
    if (prunit != 0) {
        korx::write_fmt(ctx, prunit, "(I4,1X,A6,2I6,A4,3F9.5,F5.2,1X,A12)",
                        {long{i}, a.name, long{k}, long{kk}, mark, p[0], p[1], p[2], b, column});
        if (i > l.kept && k <= 100) korx::write_fmt(ctx, prunit, "(8X, A6, ' <---- not output ----')", {a.name});
    }
    // A kept atom needs only a positive integrated height, a new peak more than 100.
    if (k <= 0 || (i > l.kept && k <= 100)) return;
    if (ctx.systa(fft::IMAP) == fft::MAP_FOURIER_P1 || ctx.systa(sysw::NOFREE) != 0) b = 0.0;
    korx::write_fmt(ctx, ATOMS_UNIT, "('ATOM   ',A6,5F9.5,3X,I6,'$',A6)",
                    {a.name, p[0], p[1], p[2], a.word(korx::atw::OCC), b, long{k}, std::to_string(cluster)});
    // SPF takes the coordinates stored with the atom, whereas the ATOMS line above takes those of
    // the peak.
    if (l.spf) korx::write_fmt(ctx, SPF_UNIT, "(A6,2X,3F10.5)", {a.name, a.word(1), a.word(2), a.word(3)});
    // Q atoms are in the files by now but are not counted, so they use up none of the NNEXT
    // places.
    if (a.name[0] == 'Q') return;
    if (i <= l.kept) ++l.kept_written;
    ++l.ii;
    if (prunit != 0 && l.recycling && l.ii == s(sw::NNEXT)) {
        korx::write_fmt(ctx, prunit, "(' Following peaks not output for recycling')");
    }
}

// The codes are taken by value because they are sorted here, which orders the pairs by p and then
// q within a cluster.
void self_joins(korx::Context& ctx, const Searda& s, std::vector<long> codes) {
    const int prunit = s(sw::PRUNIT);
    if (codes.empty() || prunit == 0) return;
    std::sort(codes.begin(), codes.end());
    std::map<long, std::vector<std::pair<long, long>>> by_cluster;
    for (long c : codes) {
        const SelfJoin j = self_join_of(c);
        by_cluster[j.cluster].emplace_back(j.p, j.q);
    }
    for (const auto& [cluster, pairs] : by_cluster) {
        korx::write_fmt(ctx, prunit, "(/,' Cluster',I3,'  joins to itself through the peak','pairs)')", {cluster});
        std::vector<korx::fmt::Value> line;
        long previous_q = -1;
        for (const auto& [p, q] : pairs) {
            // Drops a pair that repeats the q just printed: after 3,9 the pair 5,9 is skipped. The
            // first pair of a line is printed regardless.
            if (!line.empty() && q == previous_q) continue;
            line.emplace_back(p);
            line.emplace_back(q);
            previous_q = q;
            // Six pairs fill the format, so the line is flushed and restarted.
            if (line.size() == 12) {
                korx::write_fmt(ctx, prunit, "(1X,6(I7,',',I3))", line);
                line.clear();
            }
        }
        if (!line.empty()) korx::write_fmt(ctx, prunit, "(1X,6(I7,',',I3))", line);
    }
}

}  // namespace

// Zero, negative and too large values all become NO_R2.
double header_r2(double r2x) { return r2x > 0.0 && r2x < NO_R2 ? r2x : NO_R2; }

// Decodes correctly only if q is below SELF_JOIN_ATOM and the p and q part together stays below
// SELF_JOIN_CLUSTER, none of them negative. Sorting the codes then sorts by cluster, p and q.
long self_join_code(long cluster, long p, long q) { return cluster * SELF_JOIN_CLUSTER + p * SELF_JOIN_ATOM + q; }

SelfJoin self_join_of(long code) {
    return {code / SELF_JOIN_CLUSTER, code % SELF_JOIN_CLUSTER / SELF_JOIN_ATOM, code % SELF_JOIN_ATOM};
}

// Truncates towards zero: height 2.5 with zscal 16 gives 100, which just fails the test for new
// peaks in atom_line.
int pk_integrated(double height, double zscal) { return static_cast<int>(height * height * zscal); }

// Uses only the fraction of the value, in ten-thousandths: 3.0625 gives m = 625, and 625 squared
// over 4000 gives 97.
int pk_height(double height) {
    const long m = static_cast<long>(10000.0 * height) - 10000L * static_cast<long>(height);
    return static_cast<int>(m * m / 4000);
}

// Each cluster up to 10 starts one column further right, so clusters stand apart in the table: 3
// is put in column 4. Higher numbers share column 11 and show their first two digits. The number
// must not be negative, hence the absolute value taken in atom_line.
std::string cluster_column(int cluster) {
    std::string column(12, ' ');
    const std::string digits = (std::to_string(cluster) + " ").substr(0, 2);
    const int position = std::min(cluster + 1, 11);
    column.replace(position - 1, 2, digits);
    return column;
}

// Padding first makes the second character exist even for a one-letter name. C12 becomes Q12, and
// Cl5 becomes Q05 because the second letter gives way to a zero.
std::string weak_atom_name(const std::string& name) {
    std::string out = (name + "      ").substr(0, korx::NAME_CHARS);
    out[0] = 'Q';
    if (!is_digit(out[1])) out[1] = '0';
    return out;
}

namespace {

// END is written and ATOMS closed before the copy, so that ATOLD receives the complete list.
void close_files(korx::Context& ctx, const Searda& s, const Loop& l) {
    korx::write_fmt(ctx, ATOMS_UNIT, "('END')");
    korx::filclo(ctx, ATOMS_UNIT, korx::CloseKey::Keep);
    korx::copy80(ctx, ATOMS_UNIT, "ATOMS", ATOLD_UNIT, "ATOLD");
    korx::filclo(ctx, ATOMS_UNIT, korx::CloseKey::Keep);
    korx::filclo(ctx, ATOLD_UNIT, korx::CloseKey::Keep);
    korx::filclo(ctx, SPF_UNIT, korx::CloseKey::Keep);
    if (l.marks > 0 && s(sw::PRUNIT) != 0) {
        korx::write_fmt(ctx, s(sw::PRUNIT),
                        "(/,' :R =',' symmetry reduction factor for',I3,' atoms at special positions ')",
                        {long{l.marks}});
    }
}

// The NAT= entry when the kept count changed or was not logged for this run. It counts
// the kept atoms actually written as atoms: one without a peak, or renamed Q, is not
// among the primary atoms of the next cycle, and counting it would make the strongest
// new peak a primary atom there.
void log_kept(korx::Context& ctx, const Searda& s, const Loop& l) {
    // With 20 kept, 2 rejected and 19 written the entry is 18; with 15 written it is 15.
    const int kept = std::min(l.kept - ctx.systa(sysw::NREJECTED), l.kept_written);
    if (s(sw::NKEEP) == kept && ctx.systa(sysw::NKEEP_LOGGED) != 0) return;
    korx::set_message_fmt(ctx, "('RUN ',I3,' NEW   NAT= ',I4,' KPROG ',I3)",
                          {long{ctx.systa(korx::IRUN)}, long{kept}, long{s(sw::KPROG)}});
    korx::logwr(ctx, LOG_UNIT);
    korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
}

void table_header(korx::Context& ctx, const Searda& s) {
    if (s(sw::PRUNIT) == 0) return;
    korx::write_fmt(ctx, s(sw::PRUNIT),
                    "(/,' COORDINATES of atoms and (interpreted) peaks',15X,'cluster',/,' N# name PKintegr PKheight  "
                    "  x',8X,'y',8X,'z',6X,'B',4X,'number',/,13X,'x100  x100',/)");
}

}  // namespace

// Drives the whole output: heads first, then temperature factors, the volume check and the atom
// loop, and last the closing of the files and the log entry. qzrecy comes before the counts are
// read, so that any change it makes to them takes effect here.
void schout(korx::Context& ctx, Vero& vero, const ClusterInfo& clusters, int keyt, double scale, double zscal,
            const Services& sv) {
    Searda& s = vero.searda;
    vero.atoms.keyt = keyt;
    Loop l;
    l.spf = ctx.systa(korx::KAT2X) == 3 || ctx.systa(korx::KAT2X) == 5;
    l.recycling = ctx.systa(korx::KRECY) != 0;
    if (s(sw::PRUNIT) != 0) korx::write_fmt(ctx, s(sw::PRUNIT), "(/,1X,71('-'),/)");
    if (l.recycling) qzrecy(ctx, vero, sv);
    write_spf_head(ctx, vero, l.spf);
    write_atoms_head(ctx, vero, scale);
    l.b = thermal(ctx, vero);
    // The smallest of the three counts keeps both the atom and the peak index in range.
    const int natom = std::min({s(sw::NATOM), vero.atoms.nat(), static_cast<int>(vero.peaks.size())});
    // Zero stands for no limit; left as it is, it would turn the first atom with a peak into a
    // dummy.
    if (s(sw::NNEXT) == 0) s(sw::NNEXT) = s(sw::NATOM);
    l.tail = tail_element(vero.crys);
    sv.geofob(ctx, vero, -1, 0, zscal);
    table_header(ctx, s);
    volume_check(ctx, vero, natom);
    l.kept = s(sw::NKEPT);
    for (int i = 1; i <= natom; ++i) atom_line(ctx, vero, clusters, i, zscal, l);
    close_files(ctx, s, l);
    log_kept(ctx, s, l);
    if (l.recycling) {
        // Replaces the limit by the number of named atoms actually written, which is only final
        // after the loop.
        s(sw::NNEXT) = l.ii;
        korx::set_message_fmt(ctx, "(' Number of atoms output for Fourier recycling:',I4)", {long{l.ii}});
        korx::shout(ctx);
    }
    self_joins(ctx, s, clusters.self_joins);
}

}  // namespace four
