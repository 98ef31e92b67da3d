// QZMAIN: the main routine and the option driver qzmini.
#include "qzmain/driver.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "qzmain/difference.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/model.hpp"
#include "qzmain/recycling.hpp"
#include "qzmain/refine2d.hpp"
#include "qzmain/rejection.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"

namespace qzmain {

using korx::fmt::Value;
namespace fa = korx::fcalca;
namespace dw = difdif;

namespace {

constexpr double SMALL = 0.0001;
// values_from_log may rerun the merging this many times; a further failed search of the log is
// reported as an error.
constexpr int MERGE_ATTEMPTS = 2;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }
int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
int nlit(const korx::Context& ctx) { return ctx.systa(korx::NLIT); }
double num(const korx::Context& ctx, int i) { return ctx.systa.num(i); }
bool recycling(const korx::Context& ctx) { return ctx.systa(korx::KRECY) != 0; }

// ---------------------------------------------------------------------------
// Step 1: start
// ---------------------------------------------------------------------------

// The second or third call word NORECY switches the recycling off for this job.
bool norecy_called(const korx::Context& ctx) {
    // The first word of the call line is read but not compared, so a program called NORECY would
    // not count. The comparison ignores case and looks at no more than WORD_CHARS characters.
    std::istringstream words(ctx.call_line);
    std::string word;
    for (int i = 1; i <= 3 && words >> word; ++i) {
        if (i >= 2 && korx::kerc2u(word.substr(0, korx::WORD_CHARS)) == "NORECY") return true;
    }
    return false;
}

void list_cell_contents(korx::Context& ctx, const korx::Crystal& crys) {
    const double z = crys.a.real(korx::crysa::Z);
    // The contents are listed per formula unit: 48 atoms with Z = 4 print as 12. Without a usable
    // Z the divisor is 1 and the full counts are printed.
    const double per = std::abs(z) > SMALL ? z : 1.0;
    std::vector<Value> items{long{korx::kerf2i(z)}};
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        items.emplace_back(std::string(crys.b.typsym(t)));
        items.emplace_back(crys.a.formul(t) / per);
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Z:',I3,/,' FORMUL:',6(2X,A2,F6.1),/,(8X,6(2X,A2,F6.1)))", items);
}

// Values that hold until a card, the log or a file header replaces them. NO_OPTION lets
// read_control_data detect a missing OPTION card, and the zero index and resolution limits mean
// that none has been chosen yet.
void initial_values(korx::Context& ctx, Qzmain& q) {
    q.dd(dw::OPTION) = NO_OPTION;
    q.run.bov = 2.0;
    q.fc.real(fa::BP) = 2.0;
    q.fc.real(fa::BR) = 2.0;
    q.fc.real(fa::SCALE) = 1.0;
    for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = 0.0;
    q.fc.real(fa::STLMAX) = 0.0;
    ctx.systa(korx::KEYWIL) = 0;
    q.dd.binfft.h(binfft::R2X) = 0.0f;
    q.dd.binfft.h(binfft::SCALE31) = 0.0f;
}

void start(korx::Context& ctx, Qzmain& q) {
    q.run.binfc_h.fill(0.0f);
    if (norecy_called(ctx)) ctx.systa(korx::NORECY) = 1;
    ctx.systa(ICYCL) = 0;
    korx::rdcrys(ctx, CRYSDA_SLOT, q.crys);
    list_cell_contents(ctx, q.crys);
    initial_values(ctx, q);
}

// ---------------------------------------------------------------------------
// Step 2: control data
// ---------------------------------------------------------------------------

void option_card(korx::Context& ctx, Qzmain& q) {
    if (nnum(ctx) < 1) korx::kerror(ctx, "No OPTION number given in CONDA file", 2, "QZMINI");
    const int option = korx::kerf2i(num(ctx, 1));
    if (option < 0 || option > 9) korx::kerror(ctx, "Wrong option given", 2, "QZMINI");
    // Numbers missing from the card count as 0, so a bare option number gives sub-option 0 and no
    // recycling.
    auto number = [&](int i) { return nnum(ctx) >= i ? korx::kerf2i(num(ctx, i)) : 0; };
    // The option is kept twice on purpose. switch_to_fourier later changes the difdif word to 3,
    // while run.option keeps the number from the card, and the main routine decides on that one.
    q.dd(dw::OPTION) = option;
    q.run.option = option;
    q.dd(dw::SUBOPT) = number(2);
    q.run.nrecy = number(3);
    q.run.natl = number(4);
    // OK as the third word of an option 1 card lets KELMOR run even where prepare_pass would
    // switch to a Fourier cycle because of a large PSQ.
    q.run.keyok = option == 1 && nlit(ctx) >= 3 && lit(ctx, 3) == "OK";
    if (option > 4) korx::write_fmt(ctx, lis1(ctx), "(' QZMAIN input OPTION :', I2)", {long{option}});
    if (q.run.nrecy < 1) return;
    ctx.systa(korx::KRECY) = 1;
    // The cycle number is the tens of the recycling number plus one: 1 to 9 give cycle 1, 25 gives
    // cycle 3. A cycle of at least 1 also keeps qzmini from merging the reflections again.
    ctx.systa(ICYCL) = q.run.nrecy / 10 + 1;
    // 4 is the value that WILSON NO sets: no Wilson plots.
    ctx.systa(korx::KEYWIL) = 4;
    if (option == 1 || option == 3) {
        korx::set_message_fmt(ctx, "(34X, ' prepare for KELMOR-/-Fourier cycle', I3)", {long{ctx.systa(ICYCL)}});
        korx::shout(ctx);
    } else {
        korx::shout(ctx, "");
    }
}

void expand_card(korx::Context& ctx) {
    ctx.systa(korx::EXPAND) = 1;
    ctx.systa(korx::KEYWIL) = 4;
    korx::write_fmt(ctx, lis2(ctx), "(' EXPAND data to P1 symmetry (or centered equivalent)')");
}

void scale_card(korx::Context& ctx, Qzmain& q) {
    if (nnum(ctx) != 1) korx::kerner(ctx, 6, "QZMINI");
    // A scale of practically zero is ignored without setting the flag, so the scale from the log
    // is used later.
    if (num(ctx, 1) < SMALL) return;
    q.fc.real(fa::SCALE) = num(ctx, 1);
    q.run.scale_by_card = true;
    korx::write_fmt(ctx, lis2(ctx), "(' Scale from CONDA file: Scale =',F9.5)", {num(ctx, 1)});
    ctx.systa(korx::KEYWIL) = 4;
}

void bbb_card(korx::Context& ctx, Qzmain& q) {
    if (nnum(ctx) < 1) korx::kerner(ctx, 7, "QZMINI");
    std::array<double, 3> b{};
    for (int i = 0; i < 3; ++i) b[i] = nnum(ctx) > i ? num(ctx, i + 1) : 0.0;
    // The first value sets all three factors and the next two then override their own, so the
    // order of these blocks matters. The values 3.0, 0 and 4.0 give Bov 3, Bp 3 and Br 4. The
    // flags keep take_merge_scale from replacing what the card supplied.
    if (b[0] > SMALL) {
        q.run.bov = q.fc.real(fa::BP) = q.fc.real(fa::BR) = b[0];
        q.run.bov_by_card = q.run.bp_by_card = q.run.br_by_card = true;
    }
    if (b[1] > SMALL) {
        q.fc.real(fa::BP) = b[1];
        q.run.bp_by_card = true;
    }
    if (b[2] > SMALL) {
        q.fc.real(fa::BR) = b[2];
        q.run.br_by_card = true;
    }
    ctx.systa(korx::KEYWIL) = 4;
    korx::write_fmt(ctx, lis1(ctx), "(' Temp. factors from CONDA: Bov=',F6.3,' Bp =',F6.3,' Br =',F6.3)",
                    {b[0], b[1], b[2]});
    korx::write_fmt(ctx, lis1(ctx), "(' Temp. factors used      : Bov=',F6.3,' Bp =',F6.3,' Br =',F6.3)",
                    {q.run.bov, q.fc.real(fa::BP), q.fc.real(fa::BR)});
}

void stlmax_card(korx::Context& ctx, Qzmain& q) {
    if (nnum(ctx) != 1) korx::kerner(ctx, 8, "QZMINI");
    q.fc.real(fa::STLMAX) = num(ctx, 1);
    write_both(ctx, "(' Skip reflections if  sin(th)/lambda  >',F8.4)", {num(ctx, 1)});
}

// WILSON, WILSON NO, WILSON PARTHA, WILSON FIX BP | BR | BP BR | BR BP.
void wilson_card(korx::Context& ctx) {
    const int n = nlit(ctx);
    // A bare WILSON card leaves KEYWIL as it stands.
    if (n == 1) return;
    // -99 stands for a card that was not understood and must differ from the valid modes -2, 1, 2,
    // 3 and 4.
    int mode = -99;
    if (n == 2 && lit(ctx, 2) == "NO") {
        mode = 4;
        korx::write_fmt(ctx, lis2(ctx), "(' No WILSON-PARTHASARATY plot nor WILSON-BpBr-plot')");
    } else if (n == 2 && lit(ctx, 2) == "PARTHA") {
        mode = -2;
        korx::write_fmt(ctx, lis2(ctx), "(' Only WILSON-PARTHASARATY plot, no WILSON-BpBr-plot')");
    } else if (n >= 3 && n <= 4 && lit(ctx, 2) == "FIX") {
        int fixed = 0;
        for (int i = 3; i <= n; ++i) {
            const std::string w = lit(ctx, i);
            // BP and BR are the bits 1 and 2, so BP BR and BR BP both give 3. An unknown or
            // repeated word makes the result -1, which leaves the mode unset and leads to the
            // error below.
            const int bit = w == "BP" ? 1 : w == "BR" ? 2 : 0;
            if (bit == 0 || (fixed & bit) != 0) {
                fixed = -1;
                break;
            }
            fixed |= bit;
        }
        if (fixed > 0) mode = fixed;
    }
    if (mode == -99) korx::kerner(ctx, 9, "QZMINI");
    ctx.systa(korx::KEYWIL) = mode;
}

void maxhkl_card(korx::Context& ctx, Qzmain& q) {
    if (nnum(ctx) != 3) korx::kerror(ctx, "MAXHKL input error", 10, "QZMINI");
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        // Negative limits become 0, and 0 means that the card does not restrict this index.
        // read_binfo_header applies the restriction again when it takes the limits from the file.
        q.run.mhkl[i] = std::max(korx::kerf2i(num(ctx, i + 1)), 0);
        any = any || q.run.mhkl[i] > 0;
    }
    if (!any) return;
    korx::write_fmt(ctx, lis1(ctx), "(' Skip reflections if indices exceed MAXHKL =',3I3)",
                    {long{q.run.mhkl[0]}, long{q.run.mhkl[1]}, long{q.run.mhkl[2]}});
    for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = q.run.mhkl[i];
}

void control_card(korx::Context& ctx, Qzmain& q, int item) {
    // The item is the position of the card's keyword in lconda, so the K_ constants must follow
    // the order of that table. QUOP1 and EXPAND have the same effect.
    switch (item) {
        case K_OPTION: option_card(ctx, q); break;
        case K_QUOP1:
        case K_EXPAND: expand_card(ctx); break;
        case K_SCALE: scale_card(ctx, q); break;
        case K_BBB: bbb_card(ctx, q); break;
        case K_STLMAX: stlmax_card(ctx, q); break;
        case K_WILSON: wilson_card(ctx); break;
        case K_MAXHKL: maxhkl_card(ctx, q); break;
        default: break;  // the section's own card and PRINT
    }
}

// ---------------------------------------------------------------------------
// Steps 3 to 5: reflection data
// ---------------------------------------------------------------------------

bool file_exists(const korx::Context& ctx, std::string_view logical_name) {
    return ctx.units.exists(korx::filinx(ctx, logical_name));
}

void merge(korx::Context& ctx, Qzmain& q) {
    dodevo(ctx, q.crys, q.fc, q.tables, q.sym, q.wils, q.merge);
    korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
}

// The MERBSC entry: LIT(2) SCALE, NUM(2) the scale, NUM(3) the overall B.
bool merge_entry_found(korx::Context& ctx) {
    // logrd leaves the entry it found in the literals and numbers of the context, where the test
    // of the second word and take_merge_scale pick it up. Nothing else may read a card or a log
    // entry in between.
    return korx::logrd(ctx, QZLOG_SLOT, "MERBSC") > 0 && lit(ctx, 2) == "SCALE";
}

void take_merge_scale(korx::Context& ctx, Qzmain& q) {
    const double s = num(ctx, 2);
    const double b = num(ctx, 3);
    // Each value from the log is taken only where no card has supplied it, so a BBB card that
    // gives only Br still leaves Bov and Bp to the merging result.
    if (!q.run.scale_by_card) q.fc.real(fa::SCALE) = s;
    if (!q.run.bov_by_card) q.run.bov = b;
    if (!q.run.bp_by_card) q.fc.real(fa::BP) = b;
    if (!q.run.br_by_card) q.fc.real(fa::BR) = b;
    korx::write_fmt(ctx, lis2(ctx), "(' Data from QZLOG: Scale =',F9.5,' Bov:',F6.3)", {s, b});
}

void take_reflection_count(korx::Context& ctx, Qzmain& q) {
    // A count below 0.9 is treated like a missing entry, since the thresholds and listing steps of
    // the difference pass depend on a real number of reflections.
    if (korx::logrd(ctx, QZLOG_SLOT, "NREF") <= 0 || num(ctx, 2) < 0.9) {
        korx::shout(ctx, " Nr. of refl. not found on QZLOG file: what happened?");
        korx::kerror(ctx, "You cleared too much, probably!", 114, "QZMINI");
    }
    q.dd(dw::NREF) = korx::kerf2i(num(ctx, 2));
}

void take_refined_scale(korx::Context& ctx, Qzmain& q) {
    // This entry is optional: without it the three values stay as they were and no error is
    // raised.
    if (korx::logrd(ctx, QZLOG_SLOT, "BP") <= 0) return;
    q.run.scalx = num(ctx, 2);
    q.run.bpx = num(ctx, 3);
    q.run.brx = num(ctx, 4);
}

// ---------------------------------------------------------------------------
// Steps 6 to 16: model, structure factors and the headers of the pass
// ---------------------------------------------------------------------------

void copy_header(const std::array<float, korx::BIN_RECORD_WORDS>& from, korx::BinaryFile& to, int first, int last) {
    // Header words count from 1 in h() and from 0 in the array, hence n - 1. Both ends of the
    // range are copied.
    for (int n = first; n <= last; ++n) to.h(n) = from.at(n - 1);
}

// Step 6: the Patterson run has one dummy atom of no weight for the scattering tables.
void patterson_model(korx::Context& ctx, Qzmain& q) {
    korx::Atom dummy;
    dummy.name = "H     ";
    dummy.iz = 1;
    q.model.atoms.assign(1, dummy);
    q.model.keyt = korx::KEYT_NO_B;
    q.dd(dw::KEYT) = korx::KEYT_NO_B;
    q.itype.assign(1, 0);
    korx::fcalci(ctx, 1, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    // Words 5 to 15 come from the BINFO header. Words 16 to 27, which the other options fill from
    // the structure factors, have no source in this run and are set to zero.
    copy_header(q.run.binfo_h, q.dd.binfft, 5, 15);
    for (int n = 16; n <= 27; ++n) q.dd.binfft.h(n) = 0.0f;
    q.dd.binfft.h(binfft::KEYFFT) = q.dd(dw::SUBOPT) == 1 ? IMAP_BLORM : IMAP_VEZOR;
}

// Step 8: KELMOR's files of the run before.
void open_kelmor_files(korx::Context& ctx, Qzmain& q) {
    // Option 2 calculates no structure factors of its own and depends on both files from an
    // earlier run.
    if (!file_exists(ctx, "BINDUA") || !file_exists(ctx, "BINDIF")) {
        korx::kerror(ctx, " No BINDUA or BINDIF file found", 0, "QZMAIN");
    }
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, BINDUA_SLOT, "BINDUA", item, q.dd.bindua);
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, q.dd.bindif);
    // Their items are read in step with BINFO, word by word as the writers lay them out.
    korx::checked_value(ctx, "BINDUA", "words per item NIT", q.dd.bindua.nit, BINDUA_NIT, BINDUA_NIT, "QZMAIN");
    korx::checked_value(ctx, "BINDIF", "words per item NIT", q.dd.bindif.nit, BINDIF_NIT, BINDIF_NIT, "QZMAIN");
    // Word 7 is where write_bindua_header stored R2X, which carries the value from the KELMOR run
    // into this one.
    q.run.r2x = q.dd.bindua.h(7);
    korx::write_fmt(ctx, lis2(ctx), "(' R2X =', F6.3)", {q.run.r2x});
    q.dd.binfft.h(binfft::R2X) = static_cast<float>(q.run.r2x);
}

// The scale step after the structure-factor pass, with the two-dimensional refinement
// of scale and temperature factors.
void scale_step(korx::Context& ctx, Qzmain& q) {
    const PassSums sums{q.dd.real(dw::SUM_EXPECTED), q.dd.real(dw::SUM_OBSERVED), q.dd(dw::NREF), q.dd(dw::KEYT),
                        q.dd.real(dw::BP_DRIVER)};
    // The refinement is passed as a callback that uses ctx and q by reference, so it must not
    // outlive this call. Its second argument is ignored.
    const Refine2d refine = [&ctx, &q](int nref, int) { wil2di(ctx, q.fc, q.wils, q.crys.a.icent(), nref); };
    scale7(ctx, q.fc, q.wils, sums, refine);
}

// Step 9: the structure-factor pass; options 0, 5 and 7 end the program after it.
void structure_factor_pass(korx::Context& ctx, Qzmain& q) {
    prepare_model(ctx, q);
    const int option = q.dd(dw::OPTION);
    // option_card accepts these numbers, but no branch below handles them, so they are refused
    // here.
    if (option == 6 || option == 8 || option == 9) korx::kerror(ctx, "?", 200, "QZMINI");
    if (option > 4) ctx.systa(korx::KEYWIL) = 4;
    // autofr is used only for a model of more than one atom without anisotropic factors, in the
    // unexpanded mode and under options other than 0 and 5. The remaining cases go to the plain
    // structure-factor pass.
    if (option == 0 || option == 5 || expanded(ctx) || q.model.nat() == 1) {
        fcalc(ctx, q, 1);
    } else if (q.model.keyt != korx::KEYT_ANISO) {
        autofr(ctx, q, q.run.nats, q.run.natl, q.run.nrecy, 1);
    } else {
        korx::shout2(ctx, " AUTOFR is suppressed when using Anisotr.t.f. !");
        fcalc(ctx, q, 1);
    }
    if (option == 0 || option > 4) {
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
        if (option == 0) korx::filclo(ctx, BINFC_SLOT, korx::CloseKey::Keep);
        korx::keprox(ctx);
    }
}

// Step 10: options 1 and 3 after the structure-factor pass.
void after_pass(korx::Context& ctx, Qzmain& q) {
    // With keyt above KEYT_NO_B the atoms bring their own temperature factors, and the overall Bp
    // is set to 0 so that it does not act on top of them.
    if (q.model.keyt > korx::KEYT_NO_B) q.fc.real(fa::BP) = 0.0;
    ctx.systa(NAT_FOR_FT) = q.model.nat();
    ctx.systa(NATL_FOR_FT) = q.run.natl;
    // The scale step is left out for expanded data and in recycling runs.
    if (!expanded(ctx) && !recycling(ctx)) scale_step(ctx, q);
    // The rewrite of ATOMS turns the table back to the occupancies of the file; the
    // difference data count the atoms per asymmetric unit, as the pass did, so that an
    // atom on a special position is not counted again by the site multiplicity.
    const std::vector<korx::Atom> per_unit = q.model.atoms;
    after_structure_factors(ctx, q);
    q.model.atoms = per_unit;
    // Cycle 6 is reached from a recycling number of 50 onwards, since 50 / 10 + 1 = 6.
    if (ctx.systa(ICYCL) >= 6) getr2x(ctx, q);
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
}

double psqx(const korx::Context& ctx, const Qzmain& q) {
    return expanded(ctx) ? q.fc.real(fa::P1SQ) : q.fc.real(fa::PSQ);
}

// Step 11: the header of the structure factors.
void read_binfc_header(korx::Context& ctx, Qzmain& q) {
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, BINFC_SLOT, expanded(ctx) ? "BINFC2" : "BINFC", item, q.dd.binfc);
    auto& h = q.run.binfc_h;
    // The copy counts from 0 while the file words count from 1: h[25] is word 26 and h[26] is word
    // 27.
    h = q.dd.binfc.buf;
    for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = h[6 + i];
    q.fc.real(fa::P1SQ) = h[25];
    q.fc.real(fa::PSQ) = h[26];
    // Bp and Br of the structure factors must be saved here, because prepare_pass later overwrites
    // the same two header words with the current factors.
    q.dd.real(dw::BP_FC) = h[18];
    q.dd.real(dw::BR_FC) = h[19];
    q.fc.real(fa::STLMAX) = h[20];
    h[15] = static_cast<float>(q.fc.real(fa::SCALE));
    h[16] = static_cast<float>(q.run.bov);
    // Option 2 skipped the structure-factor pass, so the scattering tables for its model are set
    // up at this point.
    if (q.dd(dw::OPTION) == 2) korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
}

// Step 16: the header of the difference data for KELMOR.
void write_bindua_header(korx::Context& ctx, Qzmain& q) {
    korx::BinaryFile& f = q.dd.bindua;
    // The header has to be on the file before the difference pass adds its items. Word 5 describes
    // the atoms not yet in the model, word 6 the scattering power that the model explains, and
    // word 7 is read back by open_kelmor_files.
    f.h(5) = static_cast<float>(e000r(q.crys, q.fc));
    f.h(6) = static_cast<float>(psqx(ctx, q));
    f.h(7) = static_cast<float>(q.run.r2x);
    korx::binoff(ctx, BINDUA_NH, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
}

// Steps 11 to 14 for options 1, 2 and 3. Returns true when the BINFFT header follows.
bool prepare_pass(korx::Context& ctx, Qzmain& q) {
    // Must come first: the test for switching away from KELMOR uses PSQ or P1SQ from this header.
    read_binfc_header(ctx, q);
    if (q.dd(dw::OPTION) == 1) {
        if (kelmor_switch_due(psqx(ctx, q), q.model.nat())) {
            if (q.run.keyok) {
                korx::write_line(ctx, lis1(ctx), " Warning: KELMOR requested with rather large PSQ");
            } else {
                switch_to_fourier(ctx, q, true);
            }
        }
    }
    // Repeated here because option 2 does not pass through after_pass.
    if (q.model.keyt > korx::KEYT_NO_B) q.fc.real(fa::BP) = 0.0;
    // Read only now, since switch_to_fourier may have changed option 1 to option 3 with sub-option
    // 0 a few lines above.
    const int option = q.dd(dw::OPTION);
    const int subopt = q.dd(dw::SUBOPT);
    if (!(option == 2 || (option == 3 && subopt >= 3))) {
        if (!expanded(ctx)) fcalii(ctx, q, 0);
        if (option == 1) {
            write_bindua_header(ctx, q);
            // A run that stays with KELMOR writes BINDUA and needs no BINFFT header.
            return false;
        }
    }
    // Only option 3 with sub-option 5 gets the negative sign, and the same word selects the map
    // type of the header below.
    q.dd(dw::SIGN39) = option == 3 && subopt == 5 ? -1 : 1;
    auto& h = q.run.binfc_h;
    h[17] = static_cast<float>(q.fc.real(fa::SCALE));
    h[18] = static_cast<float>(q.fc.real(fa::BP));
    h[19] = static_cast<float>(q.fc.real(fa::BR));
    copy_header(h, q.dd.binfft, 5, 27);
    q.dd.binfft.h(binfft::KEYFFT) = q.dd(dw::SIGN39) == -1 ? IMAP_DELF : IMAP_FOURIER;
    // Under option 2 the word has already been set by open_kelmor_files.
    if (option == 3) q.dd.binfft.h(binfft::R2X) = static_cast<float>(q.run.r2x);
    return true;
}

void model_option(korx::Context& ctx, Qzmain& q) {
    read_model(ctx, q);
    q.dd(dw::KEYT) = q.model.keyt;
    if (q.dd(dw::OPTION) != 2) {
        structure_factor_pass(ctx, q);
        const int option = q.dd(dw::OPTION);
        if (option == 1 || option == 3) after_pass(ctx, q);
    } else {
        open_kelmor_files(ctx, q);
    }
    if (prepare_pass(ctx, q)) write_binfft_header(ctx, q);
}

}  // namespace

void read_control_data(korx::Context& ctx, Qzmain& q) {
    int item = korx::rdcond(ctx, CONDA_SLOT, lconda);
    // The first call has to find the section; the loop then takes cards until a code outside the
    // keyword table ends it. If the section is missing, no option is set and the test below
    // reports it.
    if (item == korx::ITEM_SECTION_FOUND) {
        while ((item = korx::rdcond(ctx, CONDA_SLOT, lconda)) >= 1 && item <= static_cast<int>(lconda.size())) {
            control_card(ctx, q, item);
        }
    }
    if (q.dd(dw::OPTION) == NO_OPTION) korx::kerror(ctx, "No option given or wrong data", 120, "QZMINI");
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
}

void values_from_log(korx::Context& ctx, Qzmain& q) {
    // At most two merging runs are made: after the second one a third failed search ends in the
    // error.
    for (int attempt = 1; !merge_entry_found(ctx); ++attempt) {
        korx::shout(ctx, " DODEVO SCALE not found on QZLOG file: rerun DODEVO");
        if (attempt > MERGE_ATTEMPTS) korx::kerror(ctx, "No merge scale on QZLOG after DODEVO", 114, "QZMINI");
        merge(ctx, q);
    }
    // The merge values must be taken before the next search, because each logrd call replaces the
    // numbers in the context.
    take_merge_scale(ctx, q);
    take_reflection_count(ctx, q);
    take_refined_scale(ctx, q);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
}

void read_binfo_header(korx::Context& ctx, Qzmain& q) {
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
    // After the header has been read, the position is minus the number of header words. The clamp
    // keeps the copy within the array, and words beyond a short header remain zero.
    const int nh = -q.dd.binfo.ipos;
    q.run.binfo_h.fill(0.0f);
    std::copy_n(q.dd.binfo.buf.begin(), std::clamp(nh, 0, korx::BIN_RECORD_WORDS), q.run.binfo_h.begin());
    const auto& h = q.run.binfo_h;
    // The header limits size the scattering tables and the index boxes.
    korx::checked_value(ctx, "BINFO", "sin(theta)/lambda max x 1000 (header)", 1000.0 * h[binfo::STLMAX - 1], 0,
                        static_cast<int>(1000.0 * (korx::STL_POINTS - 2) / 400.0), "QZMINI");
    for (int i = 0; i < 3; ++i) {
        korx::checked_value(ctx, "BINFO", "index limit (header)", h[binfo::HKLMAX - 1 + i], 0, korx::HKL_LIMIT, "QZMINI");
    }
    const double stlmax = h[binfo::STLMAX - 1];
    // A limit from the card survives only if it lies between 0.0001 and the limit of the file, so
    // the card can narrow the data but not widen them.
    if (q.fc.real(fa::STLMAX) < SMALL || q.fc.real(fa::STLMAX) > stlmax) q.fc.real(fa::STLMAX) = stlmax;
    for (int i = 0; i < 3; ++i) {
        double& limit = q.fc.real(fa::MAXHKL + i);
        limit = h[binfo::HKLMAX - 1 + i];
        // With a file limit of 15, a card value of 10 gives 10, while 20 or 0 leaves 15.
        if (q.run.mhkl[i] > 0 && q.run.mhkl[i] < limit) limit = q.run.mhkl[i];
    }
    std::copy(h.begin() + 4, h.end(), q.run.binfc_h.begin() + 4);
}

void write_binfft_header(korx::Context& ctx, Qzmain& q) {
    korx::BinaryFile& f = q.dd.binfft;
    // Expanded data have a map type of their own, which replaces the one prepare_pass chose.
    if (expanded(ctx)) f.h(binfft::KEYFFT) = IMAP_P1;
    // In REAL: a sub-option of the card may be any integer, and 10 x option + sub-option
    // must not overflow.
    f.h(binfft::KFOUR) = static_cast<float>(10.0 * q.dd(dw::OPTION) + q.dd(dw::SUBOPT));
    korx::write_fmt(ctx, lis2(ctx), "(' $TEMP R2 = ', F6.3)", {double{f.h(binfft::R2X)}});
    // The cap comes after the listing line, so the listing shows the uncapped value and the file
    // the capped one.
    f.h(binfft::R2X) = std::min(f.h(binfft::R2X), static_cast<float>(binfft::R2X_MAX));
    korx::binoff(ctx, BINFFT_NH, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, f);
}

double e000r(const korx::Crystal& crys, const korx::Fcalca& fc) {
    double sum2 = 0.0, sum3 = 0.0;
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        // Only atoms missing from the model count: the cell contents less those already placed.
        // For 100 missing atoms of atomic number 6 the sums are 3600 and 21600, and 3600 to the
        // power 1.5 divided by 21600 is 10; with nlatt 2 the result is 7.07.
        const double n = crys.a.formul(t) - fc.poptyp(t);
        const double z = fc.iztyp(t);
        sum2 += n * z * z;
        sum3 += n * z * z * z;
    }
    // With nothing left to find, or more placed than the formula holds, the sums may be zero or
    // negative; 0 is returned instead of an undefined power or quotient.
    if (sum2 <= 0.0 || sum3 <= 0.0) return 0.0;
    return std::pow(sum2, 1.5) / sum3 / std::sqrt(static_cast<double>(crys.a.nlatt()));
}

// The limit in percent falls as the model grows: 97 for 1 atom, 81 for 6, 78 for 10, and 75 from
// 24 atoms on.
int kelmor_switch_limit(int nat) { return std::max(100 - 3 * nat, 79) - std::min(nat / 6, 4); }

bool kelmor_switch_due(double psqx, int nat) {
    // The percentage in single precision, as the header holds it: 0.78 gives 78.
    const int percent = static_cast<int>(100.0f * static_cast<float>(psqx));
    return percent >= kelmor_switch_limit(nat);
}

void switch_to_fourier(korx::Context& ctx, Qzmain& q, bool scattering_power) {
    if (!file_exists(ctx, "QZSYST")) korx::kerror(ctx, "No QZSYST file found", 0, "QZMAIN");
    korx::filinq(ctx, QZSYST_SLOT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    bool vero = false;
    std::string line;
    while (ctx.units.read_line(QZSYST_SLOT, line) == korx::IO_OK) {
        // Short lines are padded to six characters so that they can match. The search ends at
        // STOP, so a VERO after it has no effect.
        const std::string word = korx::padded(line.substr(0, std::min<std::size_t>(line.size(), 6)), 6);
        if (word == "VERO  ") vero = true;
        if (word == "STOP  ") break;
    }
    // The file is rewritten from its start. VERO and KLOB are kept as the following programs only
    // if VERO was already scheduled; otherwise the list consists of STOP alone.
    ctx.units.rewind(QZSYST_SLOT);
    if (vero) {
        if (scattering_power && !recycling(ctx)) {
            write_both(ctx,
                       "(/,' The scattering power is too large',' therefore program KELMOR is not',/,' applied and "
                       "program VERO follows.',/)");
        }
        ctx.units.write_line(QZSYST_SLOT, "VERO");
        ctx.units.write_line(QZSYST_SLOT, "KLOB");
    }
    ctx.units.write_line(QZSYST_SLOT, "STOP");
    ctx.units.rewind(QZSYST_SLOT);
    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);
    // From here on the run is a Fourier run, and callers that read the option before this call
    // must read it again.
    q.dd(dw::OPTION) = 3;
    q.dd(dw::SUBOPT) = 0;
}

int qzmini(korx::Context& ctx, Qzmain& q) {
    start(ctx, q);
    read_control_data(ctx, q);
    const int option = q.run.option;
    // Merging is needed if BINFO does not exist or was requested as the only task. A recycling run
    // skips it and works with the BINFO it finds.
    if (ctx.systa(ICYCL) < 1 && (!file_exists(ctx, "BINFO") || option == OPTION_MERGE_ONLY)) {
        merge(ctx, q);
        if (option == OPTION_MERGE_ONLY) return option;
    }
    // The log comes before the headers and the headers before the model: the scale, the number of
    // reflections and the index limits must be known when the structure factors are calculated.
    values_from_log(ctx, q);
    read_binfo_header(ctx, q);
    if (option == OPTION_PATTERSON) {
        patterson_model(ctx, q);
        write_binfft_header(ctx, q);
    } else {
        model_option(ctx, q);
    }
    return option;
}

bool fourier_instead_of_kelmor(korx::Context& ctx, Qzmain& q, int accepted) {
    // The difdif word is tested, not the option of the card, so a run that prepare_pass has
    // already switched does not come here a second time.
    if (q.dd(dw::OPTION) != 1 || accepted >= MIN_KELMOR_REFLECTIONS) return false;
    write_both(ctx,
               "(/,' Only',I5,' reflections for KELMOR (it needs',I3,'): this cycle goes on',"
               "' as a Fourier cycle',/)",
               {long{accepted}, long{MIN_KELMOR_REFLECTIONS}});
    switch_to_fourier(ctx, q, false);
    // The pass again, now for the Fourier coefficients: BINFO and BINFC from their start.
    korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
    korx::filclo(ctx, BINFC_SLOT, korx::CloseKey::Keep);
    read_binfo_header(ctx, q);
    // The option is now 3, so prepare_pass takes the Fourier branch and asks for the BINFFT
    // header.
    if (prepare_pass(ctx, q)) write_binfft_header(ctx, q);
    return true;
}

void qzmain_main(korx::Context& ctx) {
    korx::write_fmt(ctx, lis2(ctx), "(' Last QZMAIN update:  8 June 1999')");
    ctx.systa(CONVERGENCE_RULE) = 4;
    auto q = std::make_unique<Qzmain>();
    const int option = qzmini(ctx, *q);
    if (option != OPTION_MERGE_ONLY) {
        const int accepted = dicalc(ctx, *q);
        // The second pass runs only after a KELMOR run has been turned into a Fourier cycle, and
        // its count is not needed.
        if (fourier_instead_of_kelmor(ctx, *q, accepted)) dicalc(ctx, *q);
        // The option here is the one from the card. A run that began as option 1 and was switched
        // to Fourier therefore skips this clean-up.
        if (option == 2 || option == 3) wissen(ctx);
    }
    korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

}  // namespace qzmain
