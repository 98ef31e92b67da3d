// The pass over BINFO: the quantities of each reflection, handed to the routine of the option.
#include "qzmain/difference.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "qzmain/coefficients.hpp"
#include "qzmain/difference_data.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

namespace fa = korx::fcalca;
namespace dw = difdif;

// Makes one pass over BINFO, derives the values of each reflection and hands them to didual, difft
// or dipatt according to the option. dicalc drives it: start calls, then one round per BINFO item
// with the matching BINFC item, then end calls. The results travel in the words of q.dd and q.fc,
// so they must be set before hand_on is called. The MODE word is reset for each reflection because
// difft can switch it. The word check of the difdif block and the removal of old work files are
// also here.
int Difdif::check(int word) {
    // Word numbers start at 1, so element 0 of both arrays stays unused and WORDS itself is a
    // valid index.
    if (word < 1 || word > difdif::WORDS) throw std::out_of_range("difdif word " + std::to_string(word));
    return word;
}

namespace {

constexpr int MODE_STANDARD = 3;
constexpr double WEAK_SIGMAS = 5.0;
constexpr double MIN_UNKNOWN_POWER = 0.001;
constexpr int BINFC2_PAIRS = 3;  // words before the first Fc, phase pair of a BINFC2 item


void announce(korx::Context& ctx, int option) {
    if (option == 1) korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Prepare input for program KELMOR')");
    if (option == 2 || option == 3) korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Prepare input for program VERO')");
}

void start_pass(korx::Context& ctx, Qzmain& q, int option, DifferencePass& d) {
    // Also started for the sub-options of option 3 above 3, although hand_on does not call didual
    // for them.
    if (option != 4) didual(ctx, q, -1, d);
    if (option == 2 || option == 3) difft(ctx, q, -1);
    if (option == 4) dipatt(ctx, q, -1);
}

// The BINFC (or BINFC2) item parallel to the BINFO item; false for a rejected reflection.
bool read_binfc(korx::Context& ctx, Qzmain& q) {
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 0, BINFC_SLOT, "BINFC", item, q.dd.binfc);
    // BINFC must have an item for each BINFO item, so its end inside the loop means a truncated
    // file.
    if (q.dd.binfc.ipos < 0) korx::kerror(ctx, "BINFC cut-off ?", 0, "DICALC");
    const int first = expanded(ctx) ? fa::BINFC2_ITEM : fa::BINFC_ITEM;
    // Limits the copy to the room left in the fcalca words after the first one.
    const int words = std::min(q.dd.binfc.nit, fa::WORDS - first + 1);
    for (int i = 0; i < words; ++i) {
        // The whole item is tested before any word is copied into q.fc.
        if (!std::isfinite(item[i])) korx::kerror(ctx, "Damaged file BINFC: a value of an item is not finite", 0, "DICALC");
    }
    for (int i = 0; i < words; ++i) q.fc.real(first + i) = item[i];
    return item[0] >= REJECTED_FC;
}

// Index into the tables of s; the tables end at their last point.
int grid_index(double stl) {
    // Rounds to the nearest point of a grid with step 0.0025, counted from 1: s = 0 gives 1 and s
    // = 0.25 gives 101. Values beyond the table use its last point.
    const int index = static_cast<int>(400.0 * stl + 1.5);
    return std::clamp(index, 1, korx::STL_POINTS);
}

// Steps 2 and 3: weak flag, indices, s, the unknown scattering power, scaled Fo and sigma.
void reflection_values(Qzmain& q, const std::array<float, korx::BIN_RECORD_WORDS>& item, korx::Hkl& h) {
    const double code = item[0], fobs = item[1], sig = item[2];
    for (int i = 0; i < 3; ++i) q.fc.real(fa::BINFO_ITEM + i) = item[i];
    // Fobs 40 with sigma 10 is weak, as 50 > 40. Unscaled values serve, since both would get the
    // same factor.
    q.dd(dw::JC) = WEAK_SIGMAS * sig > fobs ? 2 : 1;
    h = korx::hklc1u(korx::Hcode(code));
    for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = h[i];
    const korx::Stl st = korx::hklstl(q.crys, h);
    q.fc.real(fa::STL) = st.stl;
    q.fc.real(fa::STL2) = st.stl2;
    const int index = grid_index(st.stl);
    q.fc(fa::ISGRID) = index;
    const double unknown = q.tables.sumnf2.at(index - 1) - q.tables.sumef2.at(index - 1);
    // The floor keeps the unknown power positive when the model accounts for all the scattering in
    // the table.
    q.dd.real(dw::SUM_DF2) = std::max(unknown, MIN_UNKNOWN_POWER);
    const double scale = q.fc.real(fa::SCALE);
    q.dd.real(dw::FO_SC) = fobs * scale;
    q.dd.real(dw::SIG_SC) = sig * scale;
}

void hand_on(korx::Context& ctx, Qzmain& q, DifferencePass& d) {
    const int option = q.dd(dw::OPTION);
    // The order matters for option 2. If difft finds a BINDUA item, MODE stays 2 and both lines
    // below are skipped. If not, MODE becomes 3, didual runs and difft is called again for the
    // standard coefficient.
    if (option == 2) difft(ctx, q, 0);
    if ((option != 3 || q.dd(dw::SUBOPT) <= 3) && q.dd(dw::MODE) != 2) didual(ctx, q, 0, d);
    if (q.dd(dw::MODE) == MODE_STANDARD) difft(ctx, q, 0);
}

// Fc of the model at the overall B now in use, when the atoms carry no B of their own.
void temperature_correction(Qzmain& q) {
    if (q.dd(dw::KEYT) != korx::KEYT_NO_B) return;
    // Fc calculated with B 3 and now wanted at B 4 gets the factor exp(-0.25) = 0.78 at STL2 0.25.
    const double shift = (q.dd.real(dw::BP_FC) - q.fc.real(fa::BP)) * q.fc.real(fa::STL2);
    q.dd.real(dw::FC) *= std::exp(shift);
}

void restriction_code(korx::Context& ctx, Qzmain& q, const korx::Hkl& h) {
    const int code = korx::iphfix(q.crys, h) - 1;
    // An iphfix result of 0 is let through as -1; only lower results are reported as impossible.
    if (code < -1) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Reflection ',3I3,' gives impossible phase restr.')",
                        {long{korx::kerf2i(h[0])}, long{korx::kerf2i(h[1])}, long{korx::kerf2i(h[2])}});
        korx::kerner(ctx, 220, "DICALC");
    }
    q.dd(dw::CODE) = code;
}

void unexpanded_reflection(korx::Context& ctx, Qzmain& q, const korx::Hkl& h, DifferencePass& d) {
    ++q.dd(dw::COUNTER);
    q.dd.real(dw::FC) = q.fc.real(fa::BINFC_ITEM);
    // Changes only the FC word; the BINFC item in q.fc keeps the value from the file.
    temperature_correction(q);
    restriction_code(ctx, q, h);
    hand_on(ctx, q, d);
}

// In the expanded mode every symmetry equivalent with a structure factor of its own.
void expanded_reflection(korx::Context& ctx, Qzmain& q, const korx::Hkl& h, DifferencePass& d) {
    const korx::HklEquivalents he = q.sym.hklex1(q.crys, h);
    for (int k = 1; k <= q.crys.a.nsymm(); ++k) {
        // The loop below overwrites the first triple with the current equivalent, which is why it
        // takes its indices from he and not from these words.
        for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + 3 * (k - 1) + i) = he[k - 1][i];
    }
    for (int k = 1; k <= q.crys.a.nsymm(); ++k) {
        // The Fc and phase pairs follow one another: operation 1 starts at word 3 of the item
        // counted from 0, operation 2 at word 5.
        const int pair = fa::BINFC2_ITEM + BINFC2_PAIRS + 2 * (k - 1);
        const double fc = q.fc.real(pair);
        // A negative Fc marks an equivalent to be passed over; it is not counted either.
        if (fc < 0.0) continue;
        const korx::Hkl& hk = he[k - 1];
        for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = hk[i];
        q.fc.real(fa::BINFO_ITEM) = korx::hklc1(hk).value();
        q.fc.real(fa::BINFC_ITEM) = fc;
        q.fc.real(fa::BINFC_ITEM + 1) = q.fc.real(pair + 1);
        ++q.dd(dw::COUNTER);
        q.dd.real(dw::FC) = fc;
        temperature_correction(q);
        // The previous equivalent may have left MODE at 3, and dicalc resets it only once per
        // BINFO item.
        q.dd(dw::MODE) = q.dd(dw::OPTION);
        hand_on(ctx, q, d);
    }
}

void end_pass(korx::Context& ctx, Qzmain& q, DifferencePass& d) {
    const int option = q.dd(dw::OPTION);
    if (option == 2 || option == 3) korx::filclo(ctx, BINFC_SLOT, korx::CloseKey::Delete);
    if (option == 2) {
        difft(ctx, q, 1);
    } else if (option == 4) {
        dipatt(ctx, q, 1);
    } else if (option == 3 && q.dd(dw::SUBOPT) > 3) {
        // These sub-options gave didual no reflections, so only difft is ended.
        difft(ctx, q, 1);
    } else {
        didual(ctx, q, 1, d);
        // Follows the end call of didual, so BINFFT is closed last.
        if (option == 3) difft(ctx, q, 1);
    }
}

}  // namespace

int dicalc(korx::Context& ctx, Qzmain& q) {
    const int option = q.dd(dw::OPTION);
    q.dd(dw::MODE) = option;
    q.dd(dw::PASS_KEY) = 0;
    announce(ctx, option);
    DifferencePass d;
    start_pass(ctx, q, option, d);
    // Only unexpanded_reflection sets CODE here, so the expanded mode starts from this 0.
    q.dd(dw::CODE) = 0;
    q.dd(dw::COUNTER) = 0;
    q.fc.real(fa::BINFC2_ITEM) = 1.0;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    for (;;) {
        korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", item, q.dd.binfo);
        if (q.dd.binfo.ipos < 0) break;
        korx::check_hcode(ctx, "BINFO", item[0], "DICALC");
        q.dd(dw::MODE) = option;
        // A rejected reflection is dropped only after both files have moved on, which keeps them
        // in step. It does not enter COUNTER. Option 4 works without BINFC.
        if (option != 4 && !read_binfc(ctx, q)) continue;
        korx::Hkl h{};
        reflection_values(q, item, h);
        if (option == 4) {
            ++q.dd(dw::COUNTER);
            dipatt(ctx, q, 0);
        } else if (expanded(ctx)) {
            expanded_reflection(ctx, q, h, d);
        } else {
            unexpanded_reflection(ctx, q, h, d);
        }
    }
    end_pass(ctx, q, d);
    // d is handed only to didual, so after option 4 this is still the initial value.
    return d.nr1;
}

// Deletes BINDUA, BINDIF and E100 where they exist, so that items of an earlier run are not merged
// into a new pass.
void wissen(korx::Context& ctx) {
    struct Scratch {
        int slot;
        const char* name;
        korx::Form form;
    };
    constexpr std::array<Scratch, 3> files{{{BINDUA_SLOT, "BINDUA", korx::Form::Unformatted},
                                            {BINDIF_SLOT, "BINDIF", korx::Form::Unformatted},
                                            {E100_SLOT, "E100", korx::Form::Formatted}}};
    for (const Scratch& f : files) {
        if (korx::filinq(ctx, f.slot, f.name, f.form, korx::Access::Input) == korx::KSTAT_EXISTS) {
            korx::filclo(ctx, f.slot, korx::CloseKey::Delete);
        }
    }
}

}  // namespace qzmain
