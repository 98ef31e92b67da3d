// Planning of the orientation route and the PARAMS dialogue.
#include "qzstart/orientation_plan.hpp"

#include <algorithm>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"
#include "qzstart/fcalc_fft.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// Writes the control cards for the orientation route to SLOT_CONDA, the QZMAIN cards first and
// those of ZARUVO after them. plan_orientation drives the work: it logs the model, calls qzfft,
// and then either writes a fixed set of ZARUVO cards or runs a menu. Menu answers pass through
// check_zaruvo, which stores accepted values in one ZaruvoControl. Once the menu has ended, that
// record is listed on LIS1 and turned into cards by zaruvo_cards.
constexpr std::array<std::string_view, 3> PRIMAP_WORDS = {"PATIN", "DEK", "MAPSIG"};
constexpr MenuBlock PARAMS_MENU{201.5, 201.5, 202.0};

// The card a format gives, without trailing blanks (as it stands in the file).
std::string line_of(std::string_view format, const std::vector<korx::fmt::Value>& items) {
    return std::string(korx::rtrim(korx::fmt::write(format, items).front()));
}

// One angle of a PARAMS answer (numbers first..first+2); whether it is acceptable.
bool angle_ok(double start, double increment, double count, bool c_angle) {
    if (increment < INCREMENT_MIN || increment > INCREMENT_MAX) return false;
    // A count of N angles spans N - 1 increments: 19 angles at 10 degrees cover 180, and a count
    // of 1 covers nothing.
    if (count < COUNT_MIN || (count - 1) * increment > SCAN_MAX) return false;
    // A card that ZARUVO reads back: the start within its field, a whole count of at
    // least one step that fits its field and ZARUVO's table of C values.
    if (start <= START_LOW || start >= START_HIGH) return false;
    // Rounded as check_params does when it stores the count, so the step limits apply to the
    // number that goes on the card.
    const int steps = nint(count);
    return steps >= 1 && steps <= (c_angle ? MAX_C_STEPS : MAX_STEPS);
}

Verdict check_params(korx::Context& ctx, ZaruvoControl& control) {
    if (nnum(ctx) != 9) return Verdict::Reject;
    // Tested only after the count of numbers, so a malformed answer is rejected even when the list
    // is full.
    if (control.params.size() >= MAX_PARAMS_SETS) {
        put(ctx, TERMINAL, "(' At most',I4,' PARAMS sets: this one is refused.')", {long{MAX_PARAMS_SETS}});
        return Verdict::Withdraw;
    }
    // Filled locally and appended only when all three angles pass; a rejected answer leaves the
    // earlier sets untouched.
    ParamsSet set;
    for (int a = 0; a < 3; ++a) {
        // Numbers count from 1, three per angle in the order A, B, C: B (a = 1) takes numbers 4, 5
        // and 6.
        const double start = num(ctx, 3 * a + 1), increment = num(ctx, 3 * a + 2), count = num(ctx, 3 * a + 3);
        if (!angle_ok(start, increment, count, a == 2)) return Verdict::Reject;
        set.start[a] = start;
        set.increment[a] = increment;
        set.count[a] = nint(count);
    }
    control.params.push_back(set);
    put(ctx, TERMINAL, "(' PARAMS set no.',I3,' accepted')", {static_cast<long>(control.params.size())});
    return Verdict::Accept;
}

Verdict check_primap(korx::Context& ctx, ZaruvoControl& control) {
    const int n = nlit(ctx);
    if (n < 1 || n > MAX_PRIMAP_WORDS || nnum(ctx) != 0) return Verdict::Reject;
    for (int i = 1; i <= n; ++i)
        if (find_word(PRIMAP_WORDS, lit(ctx, i)) == 0) return Verdict::Reject;
    // Runs over every slot, not just the n given, so a shorter second answer leaves no word of the
    // first behind. It comes after all words are checked, so a rejected answer changes nothing.
    for (int i = 1; i <= MAX_PRIMAP_WORDS; ++i) control.primap[i - 1] = i <= n ? lit(ctx, i) : "";
    return Verdict::Accept;
}

void log_model(Starter& s, int option, int nat) {
    korx::Context& ctx = s.ctx;
    korx::set_message_fmt(ctx, "('RUN ',I3,' ATMOD NAT= ',I4,' KPROG ',I3)",
                          {long{ctx.systa(korx::IRUN)}, long{nat}, long{option}});
    korx::logwr(ctx, SLOT_QZLOG);
    korx::filclo(ctx, SLOT_QZLOG, korx::CloseKey::Keep);
}

void list_params(korx::Context& ctx, const ZaruvoControl& control) {
    if (control.params.empty()) return;
    put(ctx, LIS1, "(/' PARAMS for ABC scan in ZARUVO:'/10X,' Abeg  Ainc Nr.     Bbeg  Binc Nr.     Cbeg  Cinc Nr.')");
    long m = 0;
    for (const ParamsSet& p : control.params) {
        // The set number and then three values per angle, ten items in the order the format below
        // takes them.
        std::vector<korx::fmt::Value> items{++m};
        for (int a = 0; a < 3; ++a) {
            items.emplace_back(p.start[a]);
            items.emplace_back(p.increment[a]);
            items.emplace_back(long{p.count[a]});
        }
        put(ctx, LIS1, "(' Set',I2,2X,3(2F8.1,I3))", items);
    }
}

}  // namespace

// Repeated PARAMS answers add up, while a new VMAX, MIN or PRIMAP answer replaces the one before.
// Items without a value of their own are accepted with nothing stored here; zaruvo_cards finds
// them through idhel.
Verdict check_zaruvo(korx::Context& ctx, int k, ZaruvoControl& control) {
    switch (k) {
    case Z_PARAMS: return check_params(ctx, control);
    case Z_VMAX: control.vmax = num(ctx, 1); return Verdict::Accept;
    case Z_MIN: {
        const int n = nnum(ctx);
        if (n < 1 || n > MAX_MIN_VALUES) return Verdict::Reject;
        control.minf.clear();
        for (int i = 1; i <= n; ++i) control.minf.push_back(nint(num(ctx, i)));
        return Verdict::Accept;
    }
    case Z_PRIMAP: return check_primap(ctx, control);
    default: return Verdict::Accept;
    }
}

std::vector<std::string> zaruvo_cards(const ZaruvoControl& control) {
    std::vector<std::string> cards{"PROGRAM ZARUVO"};
    for (const ParamsSet& p : control.params) {
        cards.push_back(line_of("('PARAMS A:',F6.1,' I',F5.1,' N',I3,' B:',F6.1,' I',F5.1,' N',I3,"
                                "' C:',F7.1,' I',F5.1,' N',I3)",
                                {p.start[0], p.increment[0], long{p.count[0]}, p.start[1], p.increment[1],
                                 long{p.count[1]}, p.start[2], p.increment[2], long{p.count[2]}}));
    }
    // Menu items count from 1 and idhel from 0, so item k is element k - 1.
    const auto given = [&](int k) { return control.idhel[static_cast<std::size_t>(k - 1)] != 0; };
    if (given(Z_VMAX)) cards.push_back(line_of("('VMAX  ',F7.2)", {control.vmax}));
    if (given(Z_MIN)) {
        std::string card = "MIN  ";
        // Three columns per value, right-justified, so the trimming in line_of keeps the columns:
        // 5 and 12 add "  5" and " 12".
        for (int m : control.minf) card += line_of("(I3)", {long{m}});
        cards.push_back(card);
    }
    if (given(Z_PRINT)) cards.emplace_back("PRINT");
    if (given(Z_PRIMAP)) {
        cards.push_back(line_of("('PRIMAP ',3(1X,A6))", {control.primap[0], control.primap[1], control.primap[2]}));
    }
    return cards;
}

void plan_orientation(Starter& s, int option, int nat) {
    korx::Context& ctx = s.ctx;
    const bool defaults = ctx.systa(korx::PRINT) != 0;
    log_model(s, option, nat);
    put(ctx, SLOT_CONDA, "('PROGRAM QZMAIN'/'OPTION 4 PATT 0 VEZOR')");
    if (!defaults) put(ctx, TERMINAL, "(' You may now supply',' control data for the Patterson function')");
    qzfft(s, option);
    ZaruvoControl control;
    // With the PRINT switch nonzero there is no dialogue, and the ZARUVO cards are fixed.
    if (defaults) {
        put(ctx, SLOT_CONDA, "('PROGRAM ZARUVO'/'XBIG'/'VMAX  0  1')");
        return;
    }
    // The lambda fills control by reference while idhel records the items, so the cards can be
    // built only after the menu returns.
    run_data_menu(s, PARAMS_MENU, LITPAR, control.idhel, [&](int k) { return check_zaruvo(ctx, k, control); });
    list_params(ctx, control);
    for (const std::string& card : zaruvo_cards(control)) korx::write_line(ctx, SLOT_CONDA, card);
}

}  // namespace qzstart
