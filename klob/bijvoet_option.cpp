// The BIJVOET option: files, listings and the three steps of the test.
#include "klob/bijvoet_option.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "klob/reflection_files.hpp"
#include "klob/slots.hpp"
#include "klob/x2at.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

// Tests the absolute structure by comparing measured and calculated Friedel differences. bijvoe
// settles which atom file to use, then runs merbib, fcalcb and bijvox in that order. merbib merges
// reflections into pairs and leaves them in the file BINFO. fcalcb reads that file back, adds
// calculated structure factors, ranks, scales and selects the pairs, and deletes the file. The
// selected pairs then pass in memory to bijvox, which lists the coefficients. Fatal conditions go
// through kerror, and the code after such calls relies on it not returning.
constexpr int SLOT_REFL = 11;
constexpr int SLOT_BIJ_BINFO = 12;
constexpr int SLOT_CRYS = 3;
// Words per pair in BINFO: key, F(h), its sigma, F(-h), its sigma. write_bijvoet_binfo fills them
// in this order and fcalcb reads them back by position, so both must change together.
constexpr int BIJ_NIT = 5;
// Header length; the highest header word set here is H_HMIN + 2 = 15, since H_HMAX takes words 10
// to 12 and H_HMIN words 13 to 15.
constexpr int BIJ_NH = 15;
constexpr int H_STLMAX = 6;
constexpr int H_HMAX = 10;
constexpr int H_HMIN = 13;
// Lower bound for the |dFc| cutoff in fcalcb, so that a structure with hardly any anomalous signal
// still loses its near-zero differences.
constexpr double DFCMIN_FLOOR = 0.005;
constexpr double SCSIG_WARNING = 3.0;

void both(korx::Context& ctx, const std::string& text) {
    korx::write_line(ctx, SLOT_LIS1, text);
    korx::write_line(ctx, SLOT_LIS2, text);
}

std::string fmt_line(std::string_view format_text, const std::vector<Value>& items) {
    return korx::fmt::line(format_text, items);
}

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A file that is found has been opened on the slot by the inquiry, so it is closed again with
// Keep; the step that really reads it can then open it afresh.
bool exists(korx::Context& ctx, int slot, std::string_view name, korx::Form form) {
    const bool found = korx::filinq(ctx, slot, name, form, korx::Access::Test) == korx::KSTAT_EXISTS;
    if (found) korx::filclo(ctx, slot, korx::CloseKey::Keep);
    return found;
}

// The FREFB list, or FREF; returns the name opened on SLOT_REFL.
std::string open_reflections(korx::Context& ctx) {
    // The order matters: when both files are present, FREFB wins and FREF is not looked at.
    for (const char* name : {"FREFB", "FREF"}) {
        if (korx::filinq(ctx, SLOT_REFL, name, korx::Form::Formatted, korx::Access::Input) == korx::KSTAT_EXISTS) {
            return name;
        }
        korx::filclo(ctx, SLOT_REFL, korx::CloseKey::Keep);
    }
    korx::kerror(ctx, "No FREF or FREFB file found", 0, "MERBIB");
}

// Here input counts the reflections read, less the systematically absent ones and those in beyond.
// It can exceed the size of items, because a reflection that yields no item is still counted.
struct MergeInput {
    std::vector<BijvoetItem> items;
    int input = 0;
    int beyond = 0;
};

// The first record is taken as a header for both kinds of file, and reading then goes on to the E
// record. A file that stops without that record is treated as cut short and ends the run, so a
// partial data set is not merged.
MergeInput read_items(korx::Context& ctx, const korx::Crystal& crys, const std::string& name) {
    std::string line;
    // A failed read gives a blank header; for FREFB that leaves no words and so ends in the header
    // error below.
    if (ctx.units.read_line(SLOT_REFL, line) != korx::IO_OK) line.clear();
    const std::string header = korx::padded(line, FREF_HEADER_CHARS).substr(0, FREF_HEADER_CHARS);
    korx::write_line(ctx, SLOT_LIS1, " Input reflection file is:   " + header);
    // Only FREFB must name itself and carry the current compound code as its second word; a FREF
    // header is listed but not checked.
    if (name == "FREFB") {
        const std::vector<std::string> w = words_of(header);
        if (w.empty() || w[0] != "FREFB") korx::kerror(ctx, "Header of input file is not = FREFB =", 0, "MERBIB");
        if (w.size() < 2 || w[1] != korx::rtrim(ctx.systb.get(korx::CCODE))) {
            ctx.systb.set(korx::CARD, header);
            korx::kerror(ctx, "Input file has incorrect CCODE", -6, "MERBIB");
        }
    }
    MergeInput in;
    korx::HklSymmetry sym;
    for (;;) {
        if (ctx.units.read_line(SLOT_REFL, line) != korx::IO_OK) {
            korx::kerror(ctx, " Reflection file ends without its E record", 0, "MERBIB");
        }
        // This test has to precede read_fref_record, since a line that does not parse as a
        // reflection is fatal.
        if (!line.empty() && line[0] == 'E') break;
        const std::optional<FrefRecord> r = read_fref_record(line);
        if (!r) korx::kerror(ctx, " Unreadable record in reflection file: " + line, 0, "MERBIB");
        BijvoetDrop why = BijvoetDrop::None;
        const std::optional<BijvoetItem> item = bijvoet_item(crys, sym, r->h, r->jc, r->f, r->sig, why);
        // Absent reflections are left out of both counters, so they do not show up in the totals
        // listed by merbib.
        if (why == BijvoetDrop::Absent) continue;
        if (why == BijvoetDrop::BeyondIndex || why == BijvoetDrop::BeyondCode) {
            ++in.beyond;
            continue;
        }
        ++in.input;
        if (item) in.items.push_back(*item);
    }
    korx::filclo(ctx, SLOT_REFL, korx::CloseKey::Keep);
    return in;
}

// The pairs are walked twice: the index limits and the largest sin(theta)/lambda belong in the
// header, which is written before the first pair. An older BINFO is deleted first.
void write_bijvoet_binfo(korx::Context& ctx, const korx::Crystal& crys, const std::vector<BijvoetPair>& pairs) {
    if (korx::filinq(ctx, SLOT_BIJ_BINFO, "BINFO", korx::Form::Unformatted, korx::Access::Test) ==
        korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_BIJ_BINFO, korx::CloseKey::Delete);
        both(ctx, " The file BINFO is erased");
    }
    korx::BinaryFile out;
    // The limits start inverted so that the first pair replaces them: for h = 3, min(99, 3) and
    // max(-99, 3) both give 3.
    korx::Hkl hmin{99, 99, 99}, hmax{-99, -99, -99};
    double stlmax = 0.0;
    for (const BijvoetPair& p : pairs) {
        const korx::Hkl h = korx::hklc1u(korx::Hcode(p.key));
        for (int i = 0; i < 3; ++i) {
            hmin[i] = std::min(hmin[i], h[i]);
            hmax[i] = std::max(hmax[i], h[i]);
        }
        stlmax = std::max(stlmax, korx::hklstl(crys, h).stl);
    }
    out.h(5) = 0.0f;
    out.h(H_STLMAX) = static_cast<float>(stlmax);
    for (int i = 0; i < 3; ++i) {
        out.h(H_HMAX + i) = static_cast<float>(hmax[i]);
        out.h(H_HMIN + i) = static_cast<float>(hmin[i]);
    }
    // The second argument steers binoff: the header length for the opening call, 0 for each pair,
    // and -1 to finish. The same out object must serve the whole sequence.
    korx::binoff(ctx, BIJ_NH, SLOT_BIJ_BINFO, "BINFO", {}, BIJ_NIT, out);
    for (const BijvoetPair& p : pairs) {
        // The key is stored as a float, which holds every whole number exactly only up to
        // 16777216; a larger code might not decode to the same hkl in fcalcb.
        const std::array<float, BIJ_NIT> item = {static_cast<float>(p.key), static_cast<float>(p.fh),
                                                 static_cast<float>(p.sigh), static_cast<float>(p.fmh),
                                                 static_cast<float>(p.sigmh)};
        korx::binoff(ctx, 0, SLOT_BIJ_BINFO, "BINFO", item, BIJ_NIT, out);
    }
    korx::binoff(ctx, -1, SLOT_BIJ_BINFO, "BINFO", {}, BIJ_NIT, out);
    korx::filclo(ctx, SLOT_BIJ_BINFO, korx::CloseKey::Keep);
}

// The first two counts apply each threshold by itself and the third needs both to fail, so one
// pair can appear in all three lines and the counts must not be added up.
void selection_table(korx::Context& ctx, const BijvoetMerge& m) {
    const int l2 = SLOT_LIS2;
    korx::write_line(ctx, l2, "");
    korx::write_line(ctx, l2, " Selection of Bijvoet pairs on dFo = Fo(h) - Fo(-h)");
    korx::write_line(ctx, l2, "    with sig(dFo) = sqrt(sig(Fo(h))**2 + sig(Fo(-h))**2)");
    korx::write_line(ctx, l2, std::string(29, ' ') + "rejection criterion" + std::string(9, ' ') + "number of pairs");
    korx::write_fmt(ctx, l2, "('    abs(dFo)/(0.5*(Fo(h)+Fo(-h))         <',F6.3,18X,I6)", {m.df1min, long{m.below1}});
    korx::write_fmt(ctx, l2, "('    abs(dFo)/sig(dFo)',20X,'<',F6.3,18X,I6)", {m.df2min, long{m.below2}});
    korx::write_fmt(ctx, l2, "('    abs(dFo)/(0.5*((Fo(h)+Fo(-h)))       <',F6.3,' and')", {m.df1min});
    korx::write_fmt(ctx, l2, "('    abs(dFo)/sig(dFo)',20X,'<',F6.3,18X,I6)", {m.df2min, long{m.below_both}});
    const long selected = static_cast<long>(m.pairs.size());
    korx::write_fmt(ctx, l2, "(' Number of Bijvoet pairs selected on dFo',26X,I6)", {selected});
    // This only announces the limit. The pairs in BINFO are not shortened; fcalcb applies
    // BIJ_MAX_PAIRS when it ranks them.
    if (selected > BIJ_MAX_PAIRS) {
        korx::write_fmt(ctx, l2, "(' Number of pairs used is limited to',31X,I6)", {long{BIJ_MAX_PAIRS}});
    }
}

// Running totals over all pairs read from BINFO, including those that later drop out of the
// ranking. The early (dFc, dFo) values are kept one by one because SCSIG needs the scale factor,
// which is known only after the last pair.
struct PairSums {
    double abs_dfc = 0.0, fc = 0.0, fo = 0.0, dfc2 = 0.0, fc2 = 0.0;
    double scsig_num_dfc = 0.0, scsig_sig = 0.0;
    std::vector<std::pair<double, double>> first;  // (dFc, dFo) of the first pairs
};

// Prints a line after each full batch, with averages over all pairs so far on the left and over
// that batch alone on the right. With batches of 25, 60 pairs give lines at 25 and 50, and the
// last 10 get none; a set of only 10 gets one line at 10.
void batch_statistics(korx::Context& ctx, const std::vector<PairRecord>& sel) {
    const int l2 = SLOT_LIS2;
    korx::write_line(ctx, l2, "");
    korx::write_fmt(ctx, l2, "(' Statistics for ',I6,' pairs ','in batches of 25 ')", {static_cast<long>(sel.size())});
    for (const char* text : {"    (a)    average |Fc(h) - Fc(-h)|", "    (b)    average |Fo(h) - Fo(-h)|",
                             "    (d)    average |Fo(h) - Fo(-h)| /sig(dFo)",
                             "    (e)    percentage of positive values dFc",
                             "    (f)    percentage of positive values dFo",
                             "    (g)    SQRT (sum dFc**2 / sum Fc**2) "}) {
        korx::write_line(ctx, l2, text);
    }
    korx::write_fmt(ctx, l2,
                    "( /, 1X, '     ----------cumulative----------------', '  -----individual badges------', /, "
                    "'        a     b     d   e   f     g    a/b ', '   a     b     d     g    a/b ')",
                    {});
    struct S {
        double a = 0, b = 0, d = 0, g2 = 0, fc2 = 0;
    } batch, cum;
    int pos_dfc = 0, pos_dfo = 0;
    const int n = static_cast<int>(sel.size());
    // A zero denominator gives 0, so sets without calculated or observed differences still print a
    // number.
    auto ratio = [](double x, double y) { return y != 0.0 ? x / y : 0.0; };
    for (int i = 1; i <= n; ++i) {
        const PairRecord& r = sel[i - 1];
        // Dividing by sqrt(sig2) needs a positive variance in each record passed in.
        const S add{std::abs(r.dfc), std::abs(r.dfo), std::abs(r.dfo) / std::sqrt(r.sig2), r.dfc * r.dfc, r.fc2};
        for (S* s : {&batch, &cum}) {
            s->a += add.a;
            s->b += add.b;
            s->d += add.d;
            s->g2 += add.g2;
            s->fc2 += add.fc2;
        }
        pos_dfc += r.dfc > 0.0 ? 1 : 0;
        pos_dfo += r.dfo > 0.0 ? 1 : 0;
        const bool full = i % BIJ_BATCH == 0;
        const bool short_set = n < BIJ_BATCH && i == n;
        if (!full && !short_set) continue;
        // The batch divisor is the batch size for a full batch, or the whole count when the set is
        // smaller than one batch.
        const double nb = full ? BIJ_BATCH : n;
        korx::write_fmt(ctx, l2, "(I4,3F6.2,2F4.0,F6.3,F6.3,3F6.2,F6.3,F6.3)",
                        {long{i}, cum.a / i, cum.b / i, cum.d / i, 100.0 * pos_dfc / i, 100.0 * pos_dfo / i,
                         std::sqrt(ratio(cum.g2, cum.fc2)), ratio(cum.a, cum.b), batch.a / nb, batch.b / nb,
                         batch.d / nb, std::sqrt(ratio(batch.g2, batch.fc2)), ratio(batch.a, batch.b)});
        // Only the batch sums restart; cum and the two counts of positive signs run on to the end.
        batch = S{};
    }
}

}  // namespace

// Stops early for a centrosymmetric space group, where Friedel mates have equal amplitudes and
// there is no difference to measure. The selection table appears only when the merge has actually
// screened the pairs.
void merbib(korx::Context& ctx) {
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYS, crys);
    const std::string code = fmt_line("(66X,A6)", {std::string(ctx.systb.get(korx::CCODE))});
    both(ctx, code);
    korx::write_line(ctx, SLOT_LIS2, " MERBIB: merge of the Bijvoet pairs");
    if (crys.a.icent() == 2) korx::kerror(ctx, " Space group is centrosymmetric, no further calculations", 0, "MERBIB");
    both(ctx, fmt_line("(' Wavelength of radiation',41X,F7.5)", {crys.a.real(korx::crysa::WAVE)}));

    const std::string name = open_reflections(ctx);
    const MergeInput in = read_items(ctx, crys, name);
    both(ctx, fmt_line("(' Number of reflections from input file ',27X,I6)", {long{in.input}}));
    if (in.beyond > 0) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' Number of relections with hkl exceeding 99:  ',I7)", {long{in.beyond}});
        korx::write_line(ctx, SLOT_LIS1, " WARNING: these reflections are not used in BIJVOET!");
        korx::write_line(ctx, SLOT_LIS1, "");
    }
    const BijvoetMerge m = merge_bijvoet_pairs(in.items);
    write_bijvoet_binfo(ctx, crys, m.pairs);
    if (m.pairs.empty()) korx::kerror(ctx, " No Bijvoet pairs found, no further calculations", 0, "MERBIB");
    both(ctx, fmt_line("(' Number of Bijvoet pairs ',41X,I6)", {long{m.pairs_found}}));
    if (m.screened) selection_table(ctx, m);
}

namespace {

// Whether the crystal data hold an ELEM record for each of their types (the records
// are taken in type order, up to the END record).
bool every_type_has_elem(korx::Context& ctx, const korx::Crystal& crys) {
    // The rewinds at start and end let the scan cover the file from its first record and leave it
    // at the start for the next reader. Records are counted, not matched by name, so two ELEM
    // records for one element would count as two types.
    ctx.units.rewind(SLOT_CRYS);
    int found = 0;
    std::string line;
    while (found < crys.a.ntype() && ctx.units.read_line(SLOT_CRYS, line) == korx::IO_OK) {
        // Padding to the full word length lets a short line such as END compare equal to the
        // blank-filled keyword.
        const std::string key = korx::padded(line, korx::WORD_CHARS).substr(0, korx::WORD_CHARS);
        if (key == "END   ") break;
        if (key == "ELEM  ") ++found;
    }
    ctx.units.rewind(SLOT_CRYS);
    return found >= crys.a.ntype();
}

}  // namespace

// Needs the BINFO left by merbib and an ATOMS file with temperature factors. Ranking comes first,
// on unscaled data, because the scale and the dFc cutoff depend on sums over all pairs; a second
// pass over the ranked pairs then applies both.
std::vector<PairRecord> fcalcb(korx::Context& ctx) {
    for (const char* text : {"", " FCALCB: structure factors of the Bijvoet pairs", ""}) {
        korx::write_line(ctx, SLOT_LIS2, text);
    }
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYS, crys);
    if (korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
        korx::kerror(ctx, "No ATOMS file found", 0, "FCALCB");
    }
    korx::AtomSet set;
    korx::atomin(ctx, SLOT_ATOMS, set);
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    korx::atompr(ctx, SLOT_LIS2, 7, set);
    korx::write_fmt(ctx, SLOT_LIS1, "(' Number of atoms from input file',I40)", {long{set.nat()}});
    if (set.keyt == korx::KEYT_NO_B) korx::kerror(ctx, "No temp.factors given: no further calculations", 0, "FCALCB");
    both(ctx, set.keyt == korx::KEYT_ANISO ? "    Atoms have mixed/anisotropic temperature factors"
                                           : "    Atoms have individual isotropic temperature factors");
    if (!every_type_has_elem(ctx, crys)) korx::kerror(ctx, "Error in CRYSDA file", 0, "FCALCB");

    korx::BinaryFile in;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    // The call with 1 reads the header, which supplies STLMAX below; the calls with 0 in the loop
    // then deliver one pair each.
    korx::biniff(ctx, 1, SLOT_BIJ_BINFO, "BINFO", item, in);
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    std::vector<int> itype(set.atoms.size(), 0);
    // Set before fcalci, which receives fc, so that the preparation covers the resolution range of
    // the pairs in BINFO.
    fc.real(korx::fcalca::STLMAX) = in.h(H_STLMAX);
    korx::fcalci(ctx, set.keyt, crys, fc, tables, set.atoms, itype);

    // Both sums weight each atom type by its number in the formula. The table sfac counts types
    // from 0, while iztyp and formul count from 1, hence the t - 1.
    double sum_fpp = 0.0, sum_z = 0.0;
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        const double fpp = tables.sfac.at(static_cast<std::size_t>(t - 1)).at(10);
        const double z = fc.iztyp(t);
        sum_fpp += fpp * fpp * crys.a.formul(t);
        sum_z += z * z * crys.a.formul(t);
    }
    korx::write_line(ctx, SLOT_LIS2, "");
    korx::write_line(ctx, SLOT_LIS2, " Anomalous scattering fraction of the structure ");
    korx::write_fmt(ctx, SLOT_LIS2, "(3X,' sqrt(sum(Df\"**2) / sum(Z**2)) =',29X,F8.5)",
                    {sum_z > 0.0 ? std::sqrt(sum_fpp / sum_z) : 0.0});

    const BijvoetModel model{set.atoms, itype, set.keyt};
    korx::HklSymmetry sym;
    std::vector<PairRecord> ranked;
    PairSums sums;
    int npairs = 0;
    for (;;) {
        korx::biniff(ctx, 0, SLOT_BIJ_BINFO, "BINFO", item, in);
        // A negative ipos marks the end of the pairs; the item is not used in that case.
        if (in.ipos < 0) break;
        ++npairs;
        const double key = item[0];
        const double dfo = double{item[1]} - double{item[3]};
        // The variance of a difference is the sum of the two variances: sigmas of 0.3 and 0.4 give
        // 0.09 + 0.16 = 0.25.
        const double sig2 = double{item[2]} * item[2] + double{item[4]} * item[4];
        const FcPair f = fcalb1(crys, tables, sym, model, korx::hklc1u(korx::Hcode(key)));
        const double dfc = f.fh - f.fmh;
        const double fc2 = 0.5 * (f.fh * f.fh + f.fmh * f.fmh);
        // The rank value ignores sign, so pairs speaking for and against the present configuration
        // compete equally. With dFc = 2, dFo = 3 and sig2 = 0.5 it is 12.
        sortp({std::abs(dfc * dfo / sig2), key, dfc, dfo, sig2, fc2}, ranked, BIJ_MAX_PAIRS);
        sums.abs_dfc += std::abs(dfc);
        sums.fc += f.fh + f.fmh;
        sums.fo += double{item[1]} + item[3];
        sums.dfc2 += dfc * dfc;
        sums.fc2 += fc2;
        // These are the first pairs in file order, not the best ranked ones.
        if (npairs <= BIJ_SCSIG_PAIRS) {
            sums.first.emplace_back(dfc, dfo);
            sums.scsig_sig += std::sqrt(sig2);
        }
    }
    // The pair file is used up here, so fcalcb cannot be repeated without running merbib again.
    korx::filclo(ctx, SLOT_BIJ_BINFO, korx::CloseKey::Delete);

    // The cutoff is half the mean |dFc|: a mean of 0.3 gives 0.15, while a mean of 0.004 would
    // give 0.002 and is raised to 0.005. Taking at least 1 as the count avoids dividing by zero
    // when there are no pairs.
    const double dfcmin = std::max(0.5 * sums.abs_dfc / std::max(npairs, 1), DFCMIN_FLOOR);
    // Brings the observed amplitudes to the calculated scale; without any observed sum the scale
    // stays 1.
    const double sc = sums.fo > 0.0 ? sums.fc / sums.fo : 1.0;
    double scsig_num = 0.0;
    for (const auto& [dfc, dfo] : sums.first) scsig_num += std::abs(std::abs(dfc) - std::abs(sc * dfo));
    // The sigmas are multiplied by the scale too, so that the numerator and denominator are on the
    // same footing.
    const double scsig = sums.scsig_sig > 0.0 ? scsig_num / (sc * sums.scsig_sig) : 0.0;
    const int l2 = SLOT_LIS2;
    korx::write_line(ctx, l2, "");
    korx::write_line(ctx, l2, " Anomalous scattering fraction for the selected Bijvoet pairs");
    korx::write_fmt(ctx, l2, "(3X,' sqrt(sum(dFc**2) / sum(Fc)**2) =',28X,F8.5)",
                    {sums.fc2 > 0.0 ? std::sqrt(sums.dfc2 / sums.fc2) : 0.0});
    korx::write_fmt(ctx, l2, "(' Scale factor',4X,'SC = sumFc / sumFo = ',39X,F8.4)", {sc});
    korx::write_fmt(ctx, l2, "(4X,'SCSIG = sum||dFc|-|dFo||/sum sig(dFo) =',19X,F10.4)", {scsig});
    if (scsig > SCSIG_WARNING) korx::write_line(ctx, SLOT_LIS1, " Warning: your SIG(Fobs) are probably underestimated!");
    korx::write_line(ctx, l2, "");
    korx::write_line(ctx, l2, " Sorting Bijvoet pairs on |BT|=|dFc*dFo/sig(dFo)**2|");

    // The cutoff needs no scaling since dFc is already on the calculated scale. dFo takes the
    // factor sc and its variance sc squared, so the rank value is divided by sc and the order of
    // the pairs is kept. With dFc = 2, dFo = 3, sig2 = 0.5 and sc = 2, dFo becomes 6, sig2 becomes
    // 2 and the value falls from 12 to 6. It is now signed: negative when dFc and dFo disagree in
    // sign.
    std::vector<PairRecord> selected;
    for (const PairRecord& r : ranked) {
        if (std::abs(r.dfc) < dfcmin) continue;
        const double dfo = sc * r.dfo;
        const double sig2 = sc * sc * r.sig2;
        selected.push_back({r.dfc * dfo / sig2, r.key, r.dfc, dfo, sig2, r.fc2});
    }
    const long nsel = static_cast<long>(selected.size());
    korx::write_line(ctx, l2, "");
    korx::write_line(ctx, l2, " Selection of Bijvoet pairs on dFc = Fc(h) - Fc(-h)");
    korx::write_fmt(ctx, l2, "(' Number of Bijvoet pairs with abs(dFc) <',F6.3,20X,I6)",
                    {dfcmin, static_cast<long>(ranked.size()) - nsel});
    korx::write_fmt(ctx, l2, "(' Number of Bijvoet pairs selected on dFc and dFo',18X,I6)", {nsel});
    if (nsel < npairs) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' Number of Bijvoet pairs ','selected for the calculation of B',I14)", {nsel});
    }
    batch_statistics(ctx, selected);
    return selected;
}

// bijvoet_coefficients returns finished text lines for both listings, so the numbers and the
// wording of the verdict are settled there and this step only writes them.
void bijvox(korx::Context& ctx, std::vector<PairRecord>& pairs) {
    const BijvoetResult r = bijvoet_coefficients(pairs);
    for (const std::string& text : r.lis2) korx::write_line(ctx, SLOT_LIS2, text);
    for (const std::string& text : r.lis1) korx::write_line(ctx, SLOT_LIS1, text);
}

void bijvoe(korx::Context& ctx) {
    const bool atoms = exists(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted);
    const bool xyzn = exists(ctx, SLOT_XYZN, "XYZN", korx::Form::Formatted);
    if (!atoms && !xyzn) korx::kerror(ctx, " No ATOMS or XYZN file present ", 0, "BIJVOE");
    // With just one of the files present there is no question to ask: XYZN alone is converted,
    // ATOMS alone is used as it is.
    bool convert = !atoms;
    if (atoms && xyzn) {
        // Repeats until the answer starts with A or X; an answer that keterm does not accept also
        // brings the question back.
        for (;;) {
            korx::write_line(ctx, SLOT_TERMINAL, " Select one of the atomic input files: XYZN or ATOMS (X/A)");
            if (korx::keterm(ctx, 0, 1) != korx::KEND_ACCEPTED) continue;
            // A blank answer is mapped to a space first, so that the first character is not taken
            // from an empty field.
            const char c = korx::rtrim(ctx.systb.lit(1)).empty() ? ' ' : ctx.systb.lit(1)[0];
            if (c == 'A' || c == 'X') {
                convert = c == 'X';
                break;
            }
        }
    }
    // The conversion must come before fcalcb, which reads its atoms from ATOMS only.
    if (convert) x2at(ctx);
    merbib(ctx);
    std::vector<PairRecord> pairs = fcalcb(ctx);
    bijvox(ctx, pairs);
}

}  // namespace klob
