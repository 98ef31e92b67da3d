// Interpretation of the peaks of a map: dispatch by map type, the frame of the
// interpretation of a Fourier map, and the recycling decision with the new plan.
#include "four/interpretation.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "fft/fftda.hpp"
#include "four/atom_output.hpp"
#include "four/interpretation_services.hpp"
#include "four/patterson_peaks.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

namespace sw = searda;

constexpr int ATOMS_UNIT = 1;
constexpr int LOG_UNIT = 2;
// The cluster with this number gets no picture in interpret, whatever its size.
constexpr int NO_PICTURE_CLUSTER = 20;
// Shares its number with LOG_UNIT, so the job log must be closed before write_plan opens QZSYST;
// quobf_start and correct_scale both close it after use.
constexpr int QZSYST_UNIT = 2;
constexpr int CRYSDA_UNIT = 3;
constexpr int CONDA_UNIT = 4;
// output_list replaces DMAX only while it still has this value, so another DMAX is kept.
constexpr double DMAX_DEFAULT = 1.95;
// More Z**2 than the atoms of any list can use up (and within the range of a long).
constexpr double NNNR_MAX = 1e18;

// Positions past the parsed count give 0, so numbers left over from a longer entry are not picked
// up.
double num(const korx::Context& ctx, int i) { return i <= ctx.systa(korx::NNUM) ? ctx.systa.num(i) : 0.0; }

// Word n from the end of the parsed log entry (1 the last), blank when there is none.
std::string word_from_end(const korx::Context& ctx, int n) {
    // With three words, n = 1 gives word 3 and n = 2 gives word 2; with a single word, n = 2 gives
    // index 0 and so a blank.
    const int i = ctx.systa(korx::NLIT) + 1 - n;
    return i > 0 ? std::string(korx::rtrim(ctx.systb.lit(i))) : std::string();
}

int rounded(double v) { return static_cast<int>(std::lround(v)); }

// Codes for which plan_next_cycle puts a KELMOR step before VERO. Of the positive codes that
// filter_kprog leaves unchanged, only 9 gives false.
bool phase_extension_strategy(int kprog) {
    return kprog == 1 || kprog == 2 || kprog == 3 || kprog == 7 || kprog == 10;
}

// Call words of the job from the last CALL entry: a last FREE allows free renaming;
// only the closing pair NORECY NOFREE renames every input atom (a single map after NORECY
// alone keeps the input atoms as they are).
void call_words(korx::Context& ctx) {
    // quobf_start has cleared both flags, so a log without a CALL entry leaves them 0.
    if (korx::logrd(ctx, LOG_UNIT, "CALL") <= 0) return;
    const std::string word = word_from_end(ctx, 1);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TE Call?? LIT(NLIT):',1X,A6)", {word});
    if (word == "FREE") ctx.systa(sysw::FREE) = 1;
    if (word == "NOFREE" && word_from_end(ctx, 2) == "NORECY") ctx.systa(sysw::NOFREE) = 1;
}

// NKEEP and KPROG of the current run's NAT= entry.
void strategy(korx::Context& ctx, Vero& vero, Quobf& q) {
    // An entry of another run is refused, since its numbers describe other atoms: in run 5 an
    // entry marked 4 counts as absent. The fallback keeps all nat atoms and, if no usable code is
    // left, sets the Fourier-only one.
    Searda& s = vero.searda;
    const int nat = s(sw::PROJEC);
    bool present = false;
    if (korx::logrd(ctx, LOG_UNIT, "NAT=") > 0) {
        q.log_run = rounded(num(ctx, 2));
        present = q.log_run == ctx.systa(korx::IRUN);
        if (present) {
            // No more atoms can be kept than were put in.
            s(sw::NKEEP) = std::min(rounded(num(ctx, 3)), nat);
            ctx.systa(sysw::NKEEP_LOGGED) = s(sw::NKEEP);
            s(sw::KPROG) = rounded(num(ctx, 4));
        }
    }
    // Filtering comes before the test below, so a refused code does not count as a positive
    // strategy there.
    s(sw::KPROG) = filter_kprog(s(sw::KPROG));
    if (!present || (s(sw::KPROG) > 0 && s(sw::NKEEP) < 1)) {
        s(sw::NKEEP) = nat;
        if (s(sw::KPROG) < 1) s(sw::KPROG) = KPROG_FOURIER_ONLY;
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/' Old CONDA FILE USED ? No good.. '/)");
    }
}

// Needs the KPROG that strategy has settled. A nonzero code asks for recycling, which NORECY or a
// KFOUR of 31 to 39 overrules.
void start_recycling(korx::Context& ctx, Vero& vero) {
    Searda& s = vero.searda;
    const int kfour = ctx.systa(fft::KFOUR);
    ctx.systa(korx::KRECY) = s(sw::KPROG) != 0 ? 1 : 0;
    if (ctx.systa(korx::NORECY) != 0 || (kfour >= 31 && kfour <= 39)) ctx.systa(korx::KRECY) = 0;
    // Only the first cycle arrives with NRECY 0. It is set to 11, cycle 1 and stage 1, and the
    // three words are changed together because later code reads them separately.
    if (ctx.systa(korx::KRECY) == 1 && s(sw::NRECY) == 0) {
        s(sw::NRECY) = 11;
        s(sw::CYCLE) = 1;
        s(sw::STAGE) = 1;
        for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
            korx::write_fmt(ctx, slot, "(/,25X,'KELMOR or Fourier recycling procedure: cycle  1')");
        }
    }
}

// Runs after strategy and start_recycling, because it overrides the NKEEP of the one and tests the
// STAGE settled by the other. An NKEEP of 0 means that no input atom keeps its name.
void renaming_mode(korx::Context& ctx, Vero& vero) {
    Searda& s = vero.searda;
    ctx.systa(sysw::FREE_RENAMING) = 0;
    if (ctx.systa(sysw::FREE) != 0 && s(sw::STAGE) > 6) {
        ctx.systa(sysw::FREE_RENAMING) = 1;
        s(sw::NKEEP) = 0;
        // Stage 7 is the first with free renaming, so later stages do not repeat the message.
        if (s(sw::STAGE) == 7) {
            korx::shout(ctx, " From now on all input atoms may be renamed!");
            korx::shout(ctx, " -------------------------------------------");
        }
    }
    if (ctx.systa(sysw::NOFREE) != 0) {
        korx::shout(ctx, " All input atoms are renamed following CRYSIN data!");
        s(sw::NKEEP) = 0;
    }
}

// Input B values scaled to the overall B when every input atom may change its element.
void scale_input_b(korx::Context& ctx, Vero& vero) {
    // Takes the mean B weighted by Z squared and multiplies each B so that this mean becomes the
    // overall B. Carbon with B 2 and oxygen with B 4 give (36 x 2 + 64 x 4) / 100 = 3.28; an
    // overall B of 4.1 then scales them by 1.25 to 2.5 and 5.0.
    double sum = 0.0;
    double weight = 0.0;
    const int nat = std::min(vero.searda(sw::PROJEC), vero.atoms.nat());
    for (int i = 0; i < nat; ++i) {
        const korx::Atom& a = vero.atoms.atoms[i];
        sum += double(a.iz) * a.iz * a.word(korx::atw::B);
        weight += double(a.iz) * a.iz;
    }
    const double bov = vero.searda.real(sw::BKNOWN);
    double bav = weight > 0.0 ? sum / weight : 0.0;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TEMP NRECY, BOV, BAV = ',I4,2F6.3)",
                    {long{vero.searda(sw::NRECY)}, bov, bav});
    // A mean near zero would blow up the factor; setting it to the overall B makes the factor 1
    // and leaves the B values alone.
    if (bav < 0.1) bav = bov;
    for (int i = 0; i < nat; ++i) vero.atoms.atoms[i].word(korx::atw::B) *= bov / bav;
}

}  // namespace

// Settles the state that the rest of quobf works from. The flags and KPROG are cleared first
// because the log entries that set them may be absent, and each step below reads what the one
// before it has stored.
void quobf_start(korx::Context& ctx, Vero& vero, Quobf& q) {
    Searda& s = vero.searda;
    int nt = vero.crys.a.ntype();
    while (nt > 0 && korx::rtrim(vero.crys.b.typsym(nt)).empty()) --nt;
    q.ntypez = nt;
    ctx.systa(sysw::NOFREE) = 0;
    ctx.systa(sysw::FREE) = 0;
    s(sw::KPROG) = 0;
    call_words(ctx);
    strategy(ctx, vero, q);
    start_recycling(ctx, vero);
    // Recorded after a first cycle has become 11 and before decide moves the stage, so output_list
    // can print the old and new values side by side.
    q.nrecyo = s(sw::NRECY);
    renaming_mode(ctx, vero);
    if (ctx.systa(korx::KRECY) == 0) {
        s(sw::PRUNIT) = korx::lis1_slot(ctx);
    } else {
        // While recycling goes on, only NRECY values below 12 get a print unit, the second
        // listing; later ones get 0. Without recycling the first listing is used.
        s(sw::PRUNIT) = s(sw::NRECY) < 12 ? korx::lis2_slot(ctx) : 0;
    }
    // Copied after renaming_mode, which may have set NKEEP to 0.
    s(sw::NKEPT) = s(sw::NKEEP);
    s.real(sw::BKNOWN) = korx::logrd(ctx, LOG_UNIT, "BOV") > 0 ? num(ctx, 3) : 3.0;
    korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
    // Has to wait for BKNOWN, the overall B the input values are scaled to.
    if (ctx.systa(sysw::FREE_RENAMING) != 0) scale_input_b(ctx, vero);
}

// Reads one ELEM record per crystal type but stores the radius under the index of cell_types,
// which is sorted and merged; the atomic number links the two orders.
void type_radii(korx::Context& ctx, Vero& vero, Quobf& q) {
    const CellTypes types = cell_types(vero.crys);
    korx::filinq(ctx, CRYSDA_UNIT, "CRYSDA", korx::Form::Formatted, korx::Access::Input);
    for (int n = 1; n <= vero.crys.a.ntype(); ++n) {
        if (korx::rdcryb(ctx, CRYSDA_UNIT, "ELEM") != korx::KEND_FOUND) {
            korx::kerror(ctx, korx::fmt::line("(' CRYSDA file: ELEM for atom No ',I2,' not found')", {long{n}}), 142,
                         "QUOBF");
        }
        korx::kerinb(ctx);
        const int iz = rounded(num(ctx, 1));
        const int m = types.find(iz);
        if (m < 0) korx::kerror(ctx, "Atom-type conflict", 153, "QUOBF");
        // Takes the smallest of numbers 4 to 6. A smallest value of 1.30 becomes 1.65 for iron (Z
        // 26), while elements below Z 10 end at 0.01 whatever was read.
        double d = std::min({num(ctx, 4), num(ctx, 5), num(ctx, 6)});
        if (iz > 18) d += 0.35;
        if (iz < 10) d = 0.01;
        q.rcelty[m] = d;
    }
    korx::filclo(ctx, CRYSDA_UNIT, korx::CloseKey::Keep);
}

namespace {

// Scale of the coefficient file lowered when the strong peaks are higher than expected.
void correct_scale(korx::Context& ctx, Vero& vero, Quobf& q, const Services& sv) {
    // Its expeak call reads the job log and fills tables that later expeak calls in the run use,
    // so it comes before quobfm. The result is 1000 times the mean ratio, or 0 when there is none,
    // and 0 also leaves the scale unchanged.
    Searda& s = vero.searda;
    q.qppqq = sv.expeak(ctx, vero, EXPEAK_RATIO, 0, 0) / 1000.0;
    if (q.qppqq <= 1.0 || s.real(sw::SCALE) <= 0.0001) return;
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' $TE scale /QPPQQ , old SCALE',2F9.4)", {q.qppqq, s.real(sw::SCALE)});
    // One cycle lowers the scale by no more than 1.05: a ratio of 1.12 turns a scale of 2.1 into
    // 2.0, not 1.875.
    q.qppqq = std::min(q.qppqq, 1.05);
    s.real(sw::SCALE) /= q.qppqq;
    korx::write_fmt(ctx, lis2, "(' $TE scale /QPPQQ: new SCALE=',2F9.4)", {q.qppqq, s.real(sw::SCALE)});
    korx::set_message_fmt(ctx, "('RUN ',I3, ' CY', I3,                        ' SCALEX ', F10.5)",
                          {long{q.log_run}, long{s(sw::CYCLE)}, s.real(sw::SCALE)});
    korx::logwr(ctx, LOG_UNIT);
    korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
}

// Fixes the stage, then whether another cycle follows, then how many atoms it gets. When no cycle
// follows it returns early and NNEXT is left as it was.
void decide(korx::Context& ctx, Vero& vero, Quobf& q, const Services& sv) {
    Searda& s = vero.searda;
    const int irecys = std::accumulate(q.irecy.begin(), q.irecy.end(), 0);
    int stage = s(sw::STAGE);
    if (!hold_stage(s(sw::CYCLE), stage, irecys)) {
        ctx.systa(korx::KRECY) = 0;
        s(sw::PRUNIT) = korx::lis1_slot(ctx);
    }
    s(sw::STAGE) = stage;
    s(sw::NRECY) = 10 * s(sw::CYCLE) + s(sw::STAGE);
    if (ctx.systa(sysw::FREE_RENAMING) == 0 && ctx.systa(sysw::NOFREE) == 0) {
        sv.expeak(ctx, vero, EXPEAK_STATISTICS, 0, 0);
    }
    // plan looks at NORECY and not at KRECY, so the end of recycling has to be passed on here.
    if (ctx.systa(korx::KRECY) == 0) ctx.systa(korx::NORECY) = 1;
    if (ctx.systa(korx::NORECY) != 0) return;
    q.psqn = psqn_of(s.real(sw::PSQ));
    q.natpsq = natpsq_walk(vero, q.psqn);
    const int nat = s(sw::PROJEC);
    q.natdif = natdif_of(s(sw::NFIND), nat, q.natpsq);
    const int n = atoms_for_next_cycle(s(sw::NATOM), q.natpsq, q.natnoh, q.natdif, nat);
    s(sw::NNEXT) = n;
    // May still raise the stage, since only now is the number of atoms known; NRECY is therefore
    // packed again, for example from 34 to 35.
    s(sw::STAGE) = late_stage(s(sw::CYCLE), s(sw::STAGE), n, q.natnoh, nat, s.real(sw::R2X));
    s(sw::NRECY) = 10 * s(sw::CYCLE) + s(sw::STAGE);
}

void plan(korx::Context& ctx, const Vero& vero) {
    PlanInput in;
    in.ccode = std::string(ctx.systb.get(korx::CCODE));
    in.title = std::string(ctx.systb.get(korx::TITLE));
    in.recycle = ctx.systa(korx::NORECY) == 0;
    in.kprog = vero.searda(sw::KPROG);
    in.cycle = vero.searda(sw::CYCLE);
    in.nrecy = vero.searda(sw::NRECY);
    in.nat = vero.searda(sw::PROJEC);
    write_plan(ctx, plan_next_cycle(in));
}

// Peak slots take the positions and heights of the interpreted atoms.
void copy_to_peaks(Vero& vero, Quobf& q) {
    // Overwrites the map peaks, so quobf takes the first peak height for zscal before this runs.
    // The largest radius among the types present is gathered on the way for output_list.
    const int natom = vero.searda(sw::NATOM);
    if (static_cast<int>(vero.peaks.size()) < natom) vero.peaks.resize(natom);
    for (int i = 0; i < natom; ++i) {
        korx::Atom& a = vero.atoms.atoms[i];
        fft::PeakRecord& p = vero.peaks[i];
        p = {a.word(1), a.word(2), a.word(3), a.word(aiw::HEIGHT)};
        const double integr = a.word(aiw::INTEGR);
        // A value at or below 0 is a mark and not a height: -1 is copied as it is, while -2 on an
        // atom of height 350 is stored as -350.
        if (integr <= 0.0) p[3] = integr > -1.1 ? integr : -a.word(aiw::HEIGHT);
        const int n = rounded(a.word(aiw::TYPE));
        if (n >= 1 && n <= MAXTYPES) {
            q.rtymax = std::max(q.rtymax, q.rcelty[n - 1]);
            a.word(aiw::PEAK) = q.rcelty[n - 1];
        }
    }
}

// Atoms beyond a quarter more scattering than the cell holds become dummy peaks.
void dummies_beyond_contents(Vero& vero, const CellTypes& types, int nlim) {
    // Works in Z squared per cell, without hydrogen. Sixteen carbon atoms make 576 and a limit of
    // 720; with four equivalents each atom uses 144, so five fit and the sixth becomes a dummy.
    // The sum does not fall again, so the atoms after it, hydrogen included, become dummies too.
    long nnnn = 0;
    for (int t = 0; t < types.n; ++t) {
        if (types.iz[t] > 1) nnnn += long(types.iz[t]) * types.iz[t] * types.count[t];
    }
    long sum = 0;
    for (int i = 0; i < nlim; ++i) {
        korx::Atom& a = vero.atoms.atoms[i];
        const bool hydrogen = a.iz <= 1;
        if (!hydrogen) sum += long(a.iz) * a.iz * std::lround(a.word(aiw::NEQUIV));
        if ((hydrogen || sum > nnnn) && sum > nnnn * 125 / 100) {
            a.name = dummy_name(a.name);
            // With Z set to 1 the dummy has little weight in the mean of reset_b_shift.
            a.iz = 1;
        }
    }
}

// Returns the position of the last atom that reaches the limit, not a count, so weaker atoms
// before it stay in. In cycle 1 the values 120, 30, 45 and 20 give 3. The result is 1 even when no
// atom reaches the limit.
int last_strong_atom(const Vero& vero, int nlim) {
    const int cycle = vero.searda(sw::CYCLE);
    const int limit = cycle == 1 ? 40 : (cycle == 2 ? 60 : 100);
    int ilast = 1;
    for (int i = 1; i <= nlim; ++i) {
        if (static_cast<int>(vero.atoms.atoms[i - 1].word(aiw::INTEGR)) >= limit) ilast = i;
    }
    return ilast;
}

// Averages the squared shifts weighted by Z, each with its own sign, and takes the signed root.
// Shifts of 0.5 at Z 8 and -0.3 at Z 6 give (2.0 - 0.54) / 14 = 0.104, so 0.32 is subtracted from
// every B. By now NATOM is the shortened count from output_list.
void reset_b_shift(korx::Context& ctx, Vero& vero, const Services& sv) {
    const int natom = vero.searda(sw::NATOM);
    double s = 0.0;
    double zsum = 0.0;
    for (int i = 1; i <= natom; ++i) {
        const int ib100 = sv.expeak(ctx, vero, EXPEAK_B_SHIFT, i, 0);
        const double d = ib100 / 100.0;
        const int z = vero.atoms.atoms[i - 1].iz;
        s += z * d * d * (ib100 < 0 ? -1.0 : 1.0);
        zsum += z;
    }
    if (zsum > 0.0) s /= zsum;
    const double shift = std::copysign(std::sqrt(std::abs(s)), s);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TE AVERAGE B SHIFT IS:',F7.3,' reset !')", {shift});
    for (int i = 0; i < natom; ++i) vero.atoms.atoms[i].word(korx::atw::B) -= shift;
}

void output_list(korx::Context& ctx, Vero& vero, Quobf& q, const Services& sv) {
    Searda& s = vero.searda;
    copy_to_peaks(vero, q);
    // Leaves a margin over natnoh of 2 plus one in thirty: 60 allows 64.
    const int nlim = std::min(s(sw::NATOM), q.natnoh + 2 + q.natnoh / 30);
    // Twice the largest radius is the distance between two such atoms in contact, so DMAX has to
    // reach at least that far.
    q.rtymax *= 2.0;
    if (std::abs(s.real(sw::DMAX) - DMAX_DEFAULT) < 0.001 && s.real(sw::DMAX) < q.rtymax) {
        s.real(sw::DMAX) = q.rtymax;
        s.real(sw::DOUT) = std::max(s.real(sw::DOUT), q.rtymax);
    }
    dummies_beyond_contents(vero, cell_types(vero.crys), nlim);
    q.ilast = last_strong_atom(vero, nlim);
    // The two counts part here: PEAKS covers the whole list up to nlim, NATOM only the part up to
    // the last strong atom.
    s(sw::PEAKS) = nlim;
    s(sw::NATOM) = q.ilast;
    std::vector<korx::fmt::Value> items{long{q.nrecyo}};
    for (int c : q.irecy) items.emplace_back(long{c});
    items.emplace_back(long{q.irecyd});
    items.emplace_back(long{s(sw::NRECY)});
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/,' $TEMP NRECYO IRECY -D NRECY  ',I4,1X,8I3,I5,I4)", items);
    if (s(sw::STAGE) > 6) {
        reset_b_shift(ctx, vero, sv);
        if (ctx.systa(korx::NORECY) == 0 && s(sw::STAGE) > 7) {
            korx::write_line(ctx, korx::lis2_slot(ctx), " $TEMPPP last line QUOBF ");
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Cell types and names
// ---------------------------------------------------------------------------

int CellTypes::find(int atomic_number) const {
    for (int t = 0; t < n; ++t) {
        if (iz[t] == atomic_number) return t;
    }
    return -1;
}

// Merges types of the same element, adds up their counts and sorts by falling atomic number: C,
// Br, C becomes Br, C. Index 0 is therefore the heaviest element, which quobf relies on for zscal,
// and the order can differ from that of the crystal block.
CellTypes cell_types(const korx::Crystal& crys) {
    CellTypes types;
    for (int t = 1; t <= crys.a.ntype() && t <= MAXTYPES; ++t) {
        const std::string symbol(crys.b.typsym(t));
        const int iz = korx::atomiz(symbol).iz;
        // A symbol without an atomic number gets no entry, so n can be smaller than ntype.
        if (iz < 1) continue;
        const int m = types.find(iz);
        if (m >= 0) {
            types.count[m] += crys.a.formul(t);
            continue;
        }
        types.symbol[types.n] = (symbol + "  ").substr(0, 2);
        types.iz[types.n] = iz;
        types.count[types.n] = crys.a.formul(t);
        ++types.n;
    }
    std::array<int, MAXTYPES> order{};
    std::iota(order.begin(), order.begin() + types.n, 0);
    std::stable_sort(order.begin(), order.begin() + types.n, [&](int l, int r) { return types.iz[l] > types.iz[r]; });
    CellTypes sorted;
    sorted.n = types.n;
    for (int t = 0; t < types.n; ++t) {
        sorted.symbol[t] = types.symbol[order[t]];
        sorted.iz[t] = types.iz[order[t]];
        sorted.count[t] = types.count[order[t]];
    }
    return sorted;
}

std::string dummy_name(const std::string& name) {
    // Keeps the number of the atom and the fixed width: C12 becomes Q12, and Br3 becomes Q3, with
    // the second letter dropped and a blank added at the end.
    std::string out = (name + "      ").substr(0, korx::NAME_CHARS);
    out[0] = 'Q';
    if (!std::isdigit(static_cast<unsigned char>(out[1]))) out = out.substr(0, 1) + out.substr(2) + " ";
    return out;
}

// ---------------------------------------------------------------------------
// The recycling decision
// ---------------------------------------------------------------------------

int filter_kprog(int kprog) {
    if (kprog == 4 || kprog == 5 || kprog == 6 || kprog == 8 || kprog > 10) return KPROG_NONE;
    return kprog;
}

// Changes the stage in place and returns whether recycling may go on. In cycle 4 with a nonzero
// count, stage 6 falls back to 5; from cycle 9 on it is left at 6. Cycle 13 forces stage 9 and so
// ends the procedure.
bool hold_stage(int cycle, int& stage, int irecys) {
    if (irecys > 0 && cycle < 9 && stage == 6) stage = 5;
    if (cycle > 12) stage = 9;
    return stage <= 8;
}

// Turns PSQ into the share of the scattering that natpsq_walk may use: 0.05 gives 0.2, 0.1 gives
// 0.3, 0.25 is held at 0.7, and from 0.3 on the whole content is allowed.
double psqn_of(double psq) {
    if (psq < 0.07) return 0.2;
    if (psq < 0.3) return std::min(3.0 * psq, 0.7);
    return 1.0;
}

// Adds three quarters of the surplus peaks, at most 50, to nat. With 100 found and 40 input atoms
// this is 45, hence 85. A surplus below 42 gives 30 or less, and natpsq is returned, which has no
// effect on the minimum in atoms_for_next_cycle.
int natdif_of(int nfind, int nat, int natpsq) {
    const int ndiff = std::min(std::max(2, nfind - nat) * 30 / 40, 50);
    return ndiff > 30 ? nat + ndiff : natpsq;
}

int atoms_for_next_cycle(int natom, int natpsq, int natnoh, int natdif, int nat) {
    int n = std::min({natom, natpsq, natnoh, natdif});
    // When natnoh is only slightly above the minimum, all of them are taken: a minimum of 90
    // allows up to 100. The input atoms remain the lower bound.
    if (natnoh <= n * 20 / 18) n = natnoh;
    return std::max(n, nat);
}

// Can raise the stage to 5 but not lower it, as each condition asks for a stage of 4 or less. In
// cycle 3 every such stage is raised; in later cycles it depends on the atom count or on a low R2.
int late_stage(int cycle, int stage, int n, int natnoh, int nat, double r2x) {
    if (cycle <= 2) return stage;
    const bool raise = (cycle == 3 && stage <= 4) || (n == natnoh && stage <= 3) || (n <= nat && stage <= 4) ||
                       (r2x < 0.2 && stage <= 3);
    return raise ? 5 : stage;
}

// Counts the atoms from the top of the list that fit into a share of the cell's Z squared, and
// stops at the first that does not fit, has no type or is hydrogen. With 16 carbon atoms and a
// share of 0.3 the budget is 172; one atom with four equivalents uses 144, the second overdraws
// it, and the result is 1.
int natpsq_walk(const Vero& vero, double psqn) {
    const CellTypes types = cell_types(vero.crys);
    double nnnn = 0.0;
    for (int t = 0; t < types.n; ++t) nnnn += double(types.iz[t]) * types.iz[t] * types.count[t];
    // The budget of Z**2 the atoms use up; beyond every list's reach it is taken as all.
    const double budget = nnnn * psqn * 1.00001;
    // Converting a double beyond the range of long is undefined, hence the cap before the cast.
    long nnnr = budget < NNNR_MAX ? static_cast<long>(budget) : static_cast<long>(NNNR_MAX);
    const int natom = std::min(vero.searda(sw::NATOM), vero.atoms.nat());
    for (int i = 0; i < natom; ++i) {
        const korx::Atom& a = vero.atoms.atoms[i];
        const int type = rounded(a.word(aiw::TYPE));
        if (type == 0 || a.iz <= 1) return i;
        nnnr -= long(a.iz) * a.iz * std::lround(a.word(aiw::NEQUIV));
        if (nnnr < 0) return i;
    }
    return natom;
}

// Builds two lists that must name the same programs in the same order: the control cards for CONDA
// and the bare names, closed by STOP, for QZSYST. Without recycling only KLOB remains.
Plan plan_next_cycle(const PlanInput& in) {
    Plan p;
    p.conda.push_back(korx::fmt::line("('CONDA  ', A6, ' generated by VERO' )", {in.ccode}));
    if (!korx::rtrim(in.title).empty()) p.conda.push_back(korx::fmt::line("('TITLE ', A64 )", {in.title}));
    if (!in.recycle) {
        p.conda.insert(p.conda.end(), {"PROGRAM KLOB AT2X", "FINISH"});
        p.qzsyst = {"KLOB", "STOP"};
        return p;
    }
    p.conda.push_back("PROGRAM QZMAIN          ");
    p.qzsyst.push_back("QZMAIN");
    const long n = in.nrecy;
    const long m = in.nat;
    // The KELMOR step is left out from cycle 4 on, whatever the strategy code.
    if (phase_extension_strategy(in.kprog) && in.cycle <= 3) {
        p.conda.push_back(korx::fmt::line("('OPTION 1 KELMOR 0 NRECY',I4,' NATL=',I5)", {n, m}));
        p.conda.insert(p.conda.end(), {"PROGRAM  KELMOR  ", "PROGRAM  QZMAIN  "});
        p.conda.push_back(korx::fmt::line("('OPTION 2 VERO.PH 0 NRECY',I4)", {n}));
        p.qzsyst.insert(p.qzsyst.end(), {"KELMOR", "QZMAIN"});
    } else {
        p.conda.push_back(korx::fmt::line("('OPTION 3 VERO 0 NRECY',I4,' NATL=',I5)", {n, m}));
    }
    // read_control_data finds this card in the next cycle: its third word must be NRECY and its
    // first number the packed cycle and stage.
    p.conda.push_back(korx::fmt::line("('PROGRAM  VERO  NRECY ', I3)", {n}));
    p.conda.insert(p.conda.end(), {"PROGRAM  KLOB AT2X", "FINISH"});
    p.qzsyst.insert(p.qzsyst.end(), {"VERO", "KLOB", "STOP"});
    return p;
}

void write_plan(korx::Context& ctx, const Plan& plan) {
    korx::filinq(ctx, QZSYST_UNIT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    for (const std::string& line : plan.qzsyst) korx::write_line(ctx, QZSYST_UNIT, line);
    korx::filclo(ctx, QZSYST_UNIT, korx::CloseKey::Keep);
    korx::filinq(ctx, CONDA_UNIT, "CONDA", korx::Form::Formatted, korx::Access::Output);
    for (const std::string& line : plan.conda) korx::write_line(ctx, CONDA_UNIT, line);
    korx::filclo(ctx, CONDA_UNIT, korx::CloseKey::Keep);
}

// ---------------------------------------------------------------------------
// The interpretation
// ---------------------------------------------------------------------------

void quobf(korx::Context& ctx, Vero& vero, double& zscal, const Services& sv) {
    // Runs set-up, scale correction, naming, decision, plan and output in that order. decide must
    // come before plan, which writes its NRECY and NORECY to the control files, and output_list
    // comes last because it shortens NATOM and overwrites the peaks.
    Quobf q;
    quobf_start(ctx, vero, q);
    type_radii(ctx, vero, q);
    const CellTypes types = cell_types(vero.crys);
    const double h1 = vero.peaks.empty() ? 0.0 : vero.peaks.front()[3];
    // Chosen so that the squared height of the first peak maps to 100 times the atomic number of
    // the heaviest element: Z 35 and a height of 50 give 3500 / 2500 = 1.4. Without a positive
    // height or a known element it is 0.
    zscal = h1 > 0.0 && types.n > 0 ? 100.0 * types.iz[0] / (h1 * h1) : 0.0;
    correct_scale(ctx, vero, q, sv);
    sv.quobfm(ctx, vero, q, zscal, sv.expeak);
    decide(ctx, vero, q, sv);
    plan(ctx, vero);
    output_list(ctx, vero, q, sv);
}

// A map without bonds is not interpreted: its peaks go to ATOMS as carbon atoms and
// the run stops, so that the next program does not take them for a structure.
[[noreturn]] void no_bonds(korx::Context& ctx, const Vero& vero) {
    const int natom = std::min(vero.searda(sw::NATOM), static_cast<int>(vero.peaks.size()));
    for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_line(ctx, slot, " NO BONDS FOUND");
        korx::write_line(ctx, slot, " ATOMIC POSITIONS");
        for (int i = 0; i < natom; ++i) {
            const fft::PeakRecord& p = vero.peaks[i];
            korx::write_fmt(ctx, slot, "(41X,3F10.4,F8.0)", {p[0], p[1], p[2], p[3]});
        }
    }
    korx::filinq(ctx, ATOMS_UNIT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    // A scale of 0.01 or less is passed on as 0.
    ctx.systa.real(korx::NUM + korx::MAXITEMS - 1) = vero.scale > 0.01 ? vero.scale : 0.0;
    korx::set_message(ctx, " Uninterpreted peaks, denoted C-atoms");
    korx::atomwa(ctx, ATOMS_UNIT);
    for (int i = 0; i < natom; ++i) {
        const fft::PeakRecord& p = vero.peaks[i];
        korx::write_fmt(ctx, ATOMS_UNIT, "('ATOM   C',I3,2X,3F8.5)", {long{i + 1}, p[0], p[1], p[2]});
    }
    korx::write_fmt(ctx, ATOMS_UNIT, "('END')");
    korx::filclo(ctx, ATOMS_UNIT, korx::CloseKey::Keep);
    korx::shout(ctx, " Warning: No atoms interpretation; No recycling: check file!");
    // Comes last because it does not return: the ATOMS file has to be complete and closed by then.
    korx::kerror(ctx, "Savety stop: peaks output to ATOMS file.", 0, "SEARCH");
}

void interpret(korx::Context& ctx, Vero& vero) { interpret(ctx, vero, Services{}); }

// Names the peaks, groups them into clusters, draws the larger ones and writes the atoms. The bond
// count is tested after clstrs has run, and without bonds no_bonds ends the run before anything is
// drawn.
void interpret(korx::Context& ctx, Vero& vero, const Services& sv) {
    double zscal = 0.0;
    quobon(ctx, vero, ctx.systa(fft::IMAP), zscal, sv);
    // Before cycle 3 the scale in vero.scale is kept.
    if (vero.searda(sw::CYCLE) >= 3 && vero.searda.real(sw::SCALE) > 0.0001) vero.scale = vero.searda.real(sw::SCALE);
    const ClusterInfo clusters = sv.clstrs(ctx, vero, korx::lis2_slot(ctx));
    if (vero.searda(sw::NBOND) == 0) no_bonds(ctx, vero);
    int nclusters = 0;
    // Cluster numbers may be negative, so sizes and the highest number are taken from their
    // absolute values.
    for (int c : clusters.number) nclusters = std::max(nclusters, std::abs(c));
    for (int n = 1; n <= nclusters; ++n) {
        const auto size = std::count_if(clusters.number.begin(), clusters.number.end(),
                                        [n](int c) { return std::abs(c) == n; });
        // Only clusters of four or more atoms are drawn.
        if (size > 3 && n != NO_PICTURE_CLUSTER) sv.pictur(ctx, vero, n);
    }
    schout(ctx, vero, clusters, vero.atoms.keyt, vero.scale, zscal, sv);
    closing_lines(ctx, vero);
}

void closing_lines(korx::Context& ctx, const Vero& vero) {
    const int cycle = vero.searda(sw::CYCLE);
    if (cycle <= 0) return;
    korx::set_message_fmt(ctx, "(' Cycle',I2,' is finished')", {long{cycle}});
    korx::shout2(ctx);
    // A nonzero KRECY means that another cycle follows, so the closing messages wait for the last
    // one.
    if (ctx.systa(korx::KRECY) != 0) return;
    korx::shout2(ctx, " Fourier recycling procedure completed");
    if (cycle >= 2) korx::shout2(ctx, " ATOMS from the each cycle are appended to the ATOLD file.");
    korx::shout(ctx, " Final atomic parameters written to the ATOMS file,");
    korx::shout(ctx, " and appended also to the ATOLD (= back-up) file.");
}

// Only the default branch sets zscal; for the other map types it keeps the 0 from interpret. Where
// quobb is called, it comes after the step that handles the peaks.
void quobon(korx::Context& ctx, Vero& vero, int imap, double& zscal, const Services& sv) {
    switch (imap) {
        case fft::MAP_PATTERSON:
        case fft::MAP_PATTERSON_BLORM: quobp(ctx, vero); return;
        case fft::MAP_DIFFERENCE:
            quobd(ctx);
            sv.quobb(ctx, vero);
            return;
        case fft::MAP_TRANSLATION: return;
        default:
            quobf(ctx, vero, zscal, sv);
            sv.quobb(ctx, vero);
    }
}

}  // namespace four
