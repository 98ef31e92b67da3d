// Matching of the input atoms with the peaks of a Fourier map and the element
// assignment of the remaining peaks.
#include "four/atom_matching.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"

namespace four {

namespace {

namespace sw = searda;

// Square of 0.48, compared with the squared distance so that no root is needed for images that
// turn out to be too far away.
constexpr double MATE_RADIUS_SQ = 0.2304;
// A peak is free while its height word exceeds this. Claimed and deleted peaks keep their height
// with a minus sign, so the same test skips them.
constexpr double FREE_PEAK = 0.1;
constexpr double NO_MATE = -0.0001;
constexpr double FAR_MATE = 0.23;
constexpr int KEEP_CHARS = 6;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string padded(const std::string& name) { return (name + "      ").substr(0, KEEP_CHARS); }

// Mate numbers of the input atoms.
constexpr int MATE_NONE = -1;
// Negative codes below MATE_NONE tell why an atom has no usable peak number. renumber drops every
// negative code except MATE_ONLY_ATOM, and secondary_report reads any negative code as accounted
// for.
constexpr int MATE_LOW = -2;
constexpr int MATE_NEW_ATOM = -3;
constexpr int MATE_ONLY_ATOM = -4;

// Interpretation counters (1-based as the recycling decision names them).
constexpr int C_RENAMED = 1;
constexpr int C_SATELLITE = 2;
constexpr int C_NO_MATE = 3;
constexpr int C_LOW_PEAK = 4;
constexpr int C_NEW_RENAMED = 5;
constexpr int C_WEAK_LIGHT = 6;
constexpr int C_MOVED = 7;
constexpr int C_STRONG_TAIL = 8;

// A peak deleted near a heavy atom, with its distance and the 1-based atom and peak numbers, kept
// for the listing.
struct Satellite {
    double dist = 0.0;
    int atom = 0;
    int peak = 0;
};

// A secondary input atom as it was before the new atoms took its slot.
struct Secondary {
    int number = 0;
    int mate = 0;
    double integr = 0.0;
};

// The work of one matching: per input atom, per peak and the counts.
class Matching {
public:
    Matching(korx::Context& ctx, Vero& vero, Quobf& q, double& zscal, const ExpeakCall& expeak);
    void run();

private:
    // Atoms and peaks are numbered from 1 here while the vectors count from 0. A reference
    // obtained this way does not survive a resize of the atom list.
    korx::Atom& atom(int i) { return vero_.atoms.atoms.at(i - 1); }
    fft::PeakRecord& peak(int j) { return vero_.peaks.at(j - 1); }
    // The first nkeep_ atoms are the original input; those after them were added tentatively by an
    // earlier cycle.
    bool primary(int i) const { return i <= nkeep_; }
    bool free_or_nofree() const { return free_ || nofree_; }
    int lis1() const { return korx::lis1_slot(ctx_); }
    int lis2() const { return korx::lis2_slot(ctx_); }
    void count(int counter) { ++q_.irecy.at(counter - 1); }
    int input_type(const korx::Atom& a);
    void check_type_to_place();

    void match_atom(int i);
    void take_mate(int i, int j, const korx::Difference& diff);
    bool satellite(int i, int j, double dsq, double dpar);
    void no_mate(int i);
    void list_satellites();
    void reject_low_peaks();
    void renumber();
    void merge_secondary();
    void listings();
    void rescale();
    void kept_table();
    void kept_line(int i);
    void place_counts();
    void new_atoms();
    void assign(int i);
    bool assign_one(int i);
    void secondary_report();
    void final_counters();

    korx::Context& ctx_;
    Vero& vero_;
    Quobf& q_;
    double& zscal_;
    const ExpeakCall& expeak_;
    CellTypes types_;
    int nat_ = 0;
    int npeak_ = 0;
    int nkeep_ = 0;
    int cycle_ = 0;
    bool free_ = false;
    bool nofree_ = false;
    // mate_ and newno_ are indexed by the input number, even after renumbering. mate_ holds a peak
    // number, 0 or a negative code; newno_ is 0 for a dropped atom. pkown_ is indexed by peak: 0
    // unowned, positive the owning atom, negative the heavy atom whose satellite it is.
    std::vector<int> mate_, newno_, pkown_;
    // Shift and distance belong to input atoms; xbtemp_ belongs to peaks and carries the B word of
    // a secondary atom over to the new atom made from its peak.
    std::vector<double> shftat_, distat_, xbtemp_;
    std::vector<std::string> atnamx_;
    std::vector<Satellite> satld_;
    std::vector<Secondary> secondary_;
    std::array<double, MAXTYPES> wcelty_{};
    std::array<double, MAXTYPES> lcelty_{};
    std::array<int, MAXTYPES> input_count_{};
    int nnomat_ = 0, nnomas_ = 0, nnomax_ = 0, nnomaw_ = 0;
    int msgt_ = 0, msgs_ = 0, nqqq_ = 0, natxx_ = 0;
    int ltype_ = 1, lh_ = 0;
    double zscala_ = 0.0, zscalx_ = 0.0, zscal1_ = 0.0;
};

Matching::Matching(korx::Context& ctx, Vero& vero, Quobf& q, double& zscal, const ExpeakCall& expeak)
    : ctx_(ctx), vero_(vero), q_(q), zscal_(zscal), expeak_(expeak), types_(cell_types(vero.crys)) {
    const Searda& s = vero.searda;
    // The counts in searda may exceed the lists, so each is cut to what is present. The arrays get
    // one element more because index 0 stays unused.
    nat_ = std::min(s(sw::PROJEC), vero.atoms.nat());
    npeak_ = std::min(s(sw::PEAKS), static_cast<int>(vero.peaks.size()));
    nkeep_ = std::min(s(sw::NKEEP), nat_);
    cycle_ = s(sw::CYCLE);
    free_ = ctx.systa(sysw::FREE_RENAMING) != 0;
    nofree_ = ctx.systa(sysw::NOFREE) != 0;
    mate_.assign(nat_ + 1, 0);
    newno_.assign(nat_ + 1, 0);
    shftat_.assign(nat_ + 1, 0.0);
    distat_.assign(nat_ + 1, 0.0);
    atnamx_.assign(nat_ + 1, std::string(KEEP_CHARS, ' '));
    pkown_.assign(npeak_ + 1, 0);
    xbtemp_.assign(npeak_ + 1, 0.0);
}

// ---------------------------------------------------------------------------
// 1. Mates of the input atoms
// ---------------------------------------------------------------------------

void Matching::match_atom(int i) {
    // Tries every symmetry image of each free peak against atom i. The first peak in list order
    // within the mate radius is taken, not the nearest one; a light atom stops there, while a
    // heavy atom goes on through the list to judge its satellites.
    korx::Atom& a = atom(i);
    // Saved before the element check can rename the atom, since the listings show this name.
    atnamx_[i] = a.name;
    for (int w = aiw::HEIGHT; w <= aiw::INTEGR; ++w) a.word(w) = 0.0;
    // atomoc works on a copy, so the atom itself stays as it is. The quotient becomes the number
    // of equivalent positions, for example 8 / 2 = 4, and the lower bound of 1 prevents a division
    // by zero.
    korx::Atom copy = a;
    const int mult = korx::atomoc(0, vero_.crys, std::span<korx::Atom>(&copy, 1)).front();
    a.word(aiw::NEQUIV) = static_cast<double>(vero_.crys.a.imult()) / std::max(1, mult);
    // find counts from 0 and the stored TYPE from 1, so an element outside the cell contents shows
    // up as n below 1.
    const int n = types_.find(a.iz) + 1;
    if (n < 1) korx::kerror(ctx_, " Impossible...", 310, "QUOBF");
    a.word(aiw::TYPE) = n;
    const double dpar = q_.rcelty[n - 1];
    // One distance serves both the mate and the satellite test, so its limit is the larger of the
    // two radii.
    const double dtest = std::max(dpar, MATE_RADIUS);
    const korx::Crysa& c = vero_.crys.a;
    bool found = false;
    for (int j = 1; j <= npeak_; ++j) {
        bool judged = false;  // a satellite verdict is given once per peak
        for (int k = 1; k <= c.nsymm() && !judged; ++k) {
            const korx::Vec3 y = korx::symop1(vero_.crys, k, {peak(j)[0], peak(j)[1], peak(j)[2]});
            for (int sign = 1; sign <= c.icent() && !judged; ++sign) {
                // The height is tested again for each image because taking or deleting the peak
                // turns it negative. This also keeps atom i away from peaks claimed by atoms with
                // lower numbers.
                for (int l = 1; l <= c.nlatt() && !judged && peak(j)[3] > FREE_PEAK; ++l) {
                    const korx::Vec3 image = korx::symop2(vero_.crys, sign, l, y);
                    const korx::Difference diff = korx::distsq(vero_.crys, a.position(), image, dtest);
                    if (diff.dsq <= MATE_RADIUS_SQ) {
                        take_mate(i, j, diff);
                        found = true;
                        judged = true;
                    } else {
                        judged = satellite(i, j, diff.dsq, dpar);
                    }
                }
            }
        }
        // Read after the mate was taken, because the element check inside take_mate can change the
        // element and with it the need to look for satellites.
        const int iz = a.iz;
        const bool heavy = iz > 18 || (iz > 10 && (primary(i) || free_));
        if (found && !heavy) break;
    }
    if (!found) no_mate(i);
}

// Moves atom i towards peak j by the fraction 1 / wav of their difference, gives it the peak's
// height and marks the peak as claimed. The distance and height also feed the recycling count and
// the new scale.
void Matching::take_mate(int i, int j, const korx::Difference& diff) {
    korx::Atom& a = atom(i);
    double d = std::sqrt(diff.dsq);
    const double wav = mate_divisor(d, j, nat_);
    a.set_position({a.word(1) + diff.d[0] / wav, a.word(2) + diff.d[1] / wav, a.word(3) + diff.d[2] / wav});
    const double shift = d / wav;
    // Distances within 0.0002 of 0.23 are set just below it, so that rounding does not decide
    // about the far-mate warning: 0.2301 becomes 0.2298 and gives none.
    if (d > 0.2298 && d < 0.2302) d = 0.2298;
    distat_[i] = d;
    shftat_[i] = shift;
    // Counts atoms that still lie far from their peak. From cycle 7 on the limit rises from 0.05
    // to 0.1.
    if ((d > 0.05 && cycle_ <= 6) || d > 0.1) ++q_.irecyd;
    const double h = std::abs(peak(j)[3]);
    a.word(aiw::HEIGHT) = h;
    // This uses the scale of before this matching; kept_line converts the value once rescale has
    // found the new one.
    a.word(aiw::INTEGR) = h * h * zscal_;
    // The minus sign takes the peak out of the free ones without losing its height.
    peak(j)[3] = -h;
    mate_[i] = j;
    if (pkown_[j] < 0) {
        korx::write_fmt(ctx_, lis1(), "(' Warning: suspect input atom ',A6,' (number',I3,') : check bonds')",
                        {a.name, long{i}});
    }
    pkown_[j] = i;
    // msgt_ counts far mates of all atoms and msgs_ those of primary atoms; secondary_report needs
    // the difference.
    if (d > FAR_MATE) {
        ++msgt_;
        if (primary(i)) ++msgs_;
    }
    if (expeak_(ctx_, vero_, 1, i, vero_.searda(sw::NKEPT)) != 0) {
        atnamx_[i] = a.name;
        count(C_RENAMED);
    }
    // Summed after the element check, so the scale rests on the atomic number the atom ends up
    // with.
    zscala_ += a.iz;
    zscalx_ += h * h;
}

// A free peak near a heavy atom, farther than a mate: a ripple of its density. The
// skip distance dpar is that of the atom's element as it was typed.
// Returns true when the peak was judged (deleted or retained).
bool Matching::satellite(int i, int j, double dsq, double dpar) {
    const korx::Atom& a = atom(i);
    // Above atomic number 18 any atom can have satellites; from 11 to 18 only a primary atom, or
    // any atom under free renaming.
    if (!(a.iz > 10 && (a.iz > 18 || primary(i) || free_) && dsq <= dpar * dpar)) return false;
    const double h = std::abs(peak(j)[3]);
    // HEIGHT is still 0 until the atom has its mate, so a nearby peak that comes earlier in the
    // list counts as strong and is retained. With a mate of height 10, a peak of 2 is deleted
    // silently, 3 is deleted with a warning and 6 is retained.
    const double mate_height = a.word(aiw::HEIGHT);
    if (h > 0.25 * mate_height) {
        count(C_SATELLITE);
        const bool retained = h > 0.5 * mate_height;
        const std::string format = retained
            ? "(' WARNING: strong peak',I3,'  close to heavy atom',' (nr',I3,' = ',A6,')  retained')"
            : "(' WARNING: strong peak',I3,'  close to heavy atom',' (nr',I3,' = ',A6,')  deleted')";
        korx::write_fmt(ctx_, lis1(), format, {long{j}, long{i}, a.name});
        if (retained) return true;
    }
    const Satellite sat{std::sqrt(dsq), i, j};
    // The list has a fixed limit; once it is full, the last entry is replaced by the newest
    // satellite.
    if (static_cast<int>(satld_.size()) < MAX_SATELLITES) {
        satld_.push_back(sat);
    } else {
        satld_.back() = sat;
    }
    peak(j)[3] = -h;
    // The negative owner separates a deleted satellite from a claimed peak, so merge_secondary
    // does not give it back.
    pkown_[j] = -i;
    return true;
}

void Matching::no_mate(int i) {
    korx::Atom& a = atom(i);
    a.word(aiw::INTEGR) = NO_MATE;
    ++nnomat_;
    count(C_NO_MATE);
    if (primary(i)) {
        ++nnomas_;
        // In cycle 1 mate_ stays 0 for a primary atom without a mate, and renumber therefore keeps
        // it. Rejection starts with cycle 2, and a single primary atom is exempt so that the
        // structure does not lose its only starting atom.
        if (cycle_ >= 2) {
            if (nkeep_ < 2) {
                mate_[i] = MATE_ONLY_ATOM;
                a.word(aiw::INTEGR) = -NO_MATE;
            } else {
                mate_[i] = MATE_NONE;
                ++nnomax_;
            }
        }
    }
    // Copied last because the exempt atom has just had its sign reversed.
    a.word(aiw::HEIGHT) = a.word(aiw::INTEGR);
}

// ---------------------------------------------------------------------------
// 2.-5. Satellites, low peaks, renumbering, secondary atoms
// ---------------------------------------------------------------------------

void Matching::list_satellites() {
    if (satld_.empty()) return;
    const int l2 = lis2();
    if (nkeep_ < nat_ && !free_) korx::write_fmt(ctx_, l2, "(/,' (May be based on the tentative chemical assignement:)')");
    korx::write_fmt(ctx_, l2,
                    "(' We have removed ',I4,' peaks from the Fourier-peaklist,',/,'    because they are too close to "
                    "the input heavy atom.  ','   They are:',/,'  No. peakhght     x       y       z     close to atom: "
                    " No.')",
                    {long{static_cast<long>(satld_.size())}});
    for (const Satellite& s : satld_) {
        const fft::PeakRecord& p = peak(s.peak);
        // Squaring removes the minus sign of the deleted peak. The heights are on the old scale,
        // as rescale runs later.
        korx::write_fmt(ctx_, l2, "(I5,F8.0,3F8.4,'  close to ',A6,I5,'   Dist=',F5.2)",
                        {long{s.peak}, p[3] * p[3] * zscal_, p[0], p[1], p[2], atom(s.atom).name, long{s.atom}, s.dist});
    }
    korx::write_fmt(ctx_, lis1(),
                    "(' We have removed ',I4,' peaks from the peaklist,',/,'    because they are too close to the heavy "
                    "atom: see LIS2')",
                    {long{static_cast<long>(satld_.size())}});
}

// Type index (0-based) of an input atom; its element may have been changed since it was
// typed, but never to one outside the cell contents.
int Matching::input_type(const korx::Atom& a) {
    const int n = static_cast<int>(std::lround(a.word(aiw::TYPE)));
    if (n < 1 || n > types_.n) korx::kerror(ctx_, "Kanniet", 410, "QUOBF");
    return n - 1;
}

// Averages INTEGR per atom type over all input atoms with a mate, then rejects primary atoms below
// 30 percent of the average of their type. Secondary atoms contribute to the average but are not
// rejected here.
void Matching::reject_low_peaks() {
    std::array<double, MAXTYPES> tcelty{};
    wcelty_.fill(0.0);
    // Starting at 0.01 avoids dividing by zero for a type without atoms and lowers the others
    // slightly: one atom of 300 gives 300 / 1.01, about 297, hence a limit near 89.
    tcelty.fill(0.01);
    for (int i = 1; i <= nat_; ++i) {
        const double w8 = atom(i).word(aiw::INTEGR);
        if (w8 <= 0.1) continue;
        const int n = input_type(atom(i));
        // After nine atoms the count stays at 9.01 and the sum fades instead. With nine atoms of
        // 500 the sum is 4500; a tenth gives (4500 + 500) * 0.9 = 4500, so the level holds while
        // later atoms weigh more.
        if (tcelty[n] > 8.5) {
            wcelty_[n] = (wcelty_[n] + w8) * 0.9;
        } else {
            wcelty_[n] += w8;
            tcelty[n] += 1.0;
        }
    }
    for (int n = 0; n < MAXTYPES; ++n) wcelty_[n] /= tcelty[n];
    for (int i = 1; i <= nkeep_; ++i) {
        korx::Atom& a = atom(i);
        const double w8 = a.word(aiw::INTEGR);
        if (w8 < 0.1) continue;
        // In cycle 3 a weak atom of atomic number 5 to 9 only raises the flag for another cycle;
        // it is rejected only if it also fails the next test.
        if (cycle_ == 3 && a.iz > 4 && a.iz < 10 && w8 < 200.0) nqqq_ = 1;
        if (w8 >= 0.3 * wcelty_[input_type(a)]) continue;
        a.word(aiw::HEIGHT) = -std::abs(a.word(aiw::HEIGHT));
        a.word(aiw::INTEGR) = -w8;
        mate_[i] = MATE_LOW;
        ++nnomaw_;
    }
    nqqq_ += nnomaw_ + nnomax_;
}

// Closes the gaps left by rejected primary atoms and sets NKEPT. If atom 2 of three is rejected,
// newno_ becomes 1, 0, 2 and atom 3 moves to slot 2.
void Matching::renumber() {
    Searda& s = vero_.searda;
    // A lone primary atom in a short list is kept whatever its mate code says.
    if (nkeep_ == 1 && nat_ < 11) {
        newno_[1] = 1;
        s(sw::NKEPT) = 1;
        return;
    }
    int ii = 0;
    for (int i = 1; i <= nkeep_; ++i) {
        if (mate_[i] < 0 && mate_[i] != MATE_ONLY_ATOM) continue;
        newno_[i] = ++ii;
        // The target slot is never above the source, so no atom is overwritten before it has been
        // read, and the slots of the secondary atoms stay untouched.
        if (ii < i) {
            atom(ii) = atom(i);
            // The peak must follow its atom to the new number; mate_ itself keeps the old index.
            if (mate_[i] > 0) pkown_[mate_[i]] = ii;
        }
    }
    s(sw::NKEPT) = ii;
    if (ii != nkeep_ - nnomax_ - nnomaw_) korx::write_fmt(ctx_, lis1(), "(/' Error in count of messages.. '/)");
}

// Atoms added tentatively by the previous cycle give their mates back to the peak
// list, to be interpreted again together with the new peaks.
void Matching::merge_secondary() {
    for (int i = nkeep_ + 1; i <= nat_; ++i) {
        const korx::Atom& a = atom(i);
        // Recorded now because new_atoms may overwrite this slot.
        secondary_.push_back({i, mate_[i], a.word(aiw::INTEGR)});
        const int j = mate_[i];
        if (j <= 0 || pkown_[j] < 0) continue;
        // The positive height makes the peak free again, now at the averaged position. The height
        // is the one the peak had, so the order of the list by height does not change.
        peak(j) = {a.word(1), a.word(2), a.word(3), std::abs(a.word(aiw::HEIGHT))};
        xbtemp_[j] = a.word(korx::atw::B);
    }
}

// ---------------------------------------------------------------------------
// 6.-8. Listings, the new height scale, the table of kept input atoms
// ---------------------------------------------------------------------------

std::vector<korx::fmt::Value> type_values(const CellTypes& t, const std::array<double, MAXTYPES>& v) {
    std::vector<korx::fmt::Value> out;
    for (int n = 0; n < t.n; ++n) out.emplace_back(v[n]);
    return out;
}

void Matching::listings() {
    const int l2 = lis2();
    const int kept = vero_.searda(sw::NKEPT);
    // The counts stay zero under free renaming or NOFREE; otherwise celzin fills them, and
    // place_counts and assign_one depend on them later.
    input_count_.fill(0);
    if (!free_or_nofree()) {
        std::vector<korx::fmt::Value> symbols;
        for (int n = 0; n < types_.n; ++n) symbols.emplace_back(types_.symbol[n]);
        korx::write_fmt(ctx_, l2, "(/,' Cell contents:  atoms:  ',10(3X,A2))", symbols);
        korx::write_line(ctx_, l2, " Count  original input,");
        const std::vector<korx::Atom> kept_atoms(vero_.atoms.atoms.begin(), vero_.atoms.atoms.begin() + kept);
        input_count_ = korx::celzin(ctx_, vero_.crys, kept_atoms, std::span<const int>(types_.iz.data(), types_.n));
        korx::write_line(ctx_, l2, " = symmetry included =");
    }
    // Printed before the loop below replaces the skip distances in rcelty by atomic radii.
    // Matching needs the skip distances, so it has to be finished by now.
    if (types_.n > 0 && types_.iz[0] > 9) {
        korx::write_fmt(ctx_, l2, "(' Satellite skip-distance ',10F5.2)", type_values(types_, q_.rcelty));
    }
    for (int n = 0; n < types_.n; ++n) {
        const int z = types_.iz[n];
        // Atomic numbers up to 9 get 0.85, 10 to 12 get 1.55, 13 to 18 get 1.25 and higher ones
        // 1.6.
        q_.rcelty[n] = z > 18 ? 1.6 : (z < 10 ? 0.85 : (z < 13 ? 1.55 : 1.25));
    }
    korx::write_fmt(ctx_, l2, "(' Approx. atomic radius:  ',10F5.2)", type_values(types_, q_.rcelty));
    if (nnomaw_ > 0) korx::write_fmt(ctx_, l2, "(' Averaged low peak level:',10F5.0)", type_values(types_, wcelty_));
    korx::write_line(ctx_, l2, " ");
    if (nnomat_ == 0) {
        korx::shout2(ctx_, " Results: all input atoms recognized.");
    } else {
        korx::set_message_fmt(ctx_, "(' Nr of input atoms',                         ' rejected because no mate was found:',I4)",
                              {long{nnomat_}});
        korx::shout(ctx_);
        if (nnomas_ > 0 && nnomas_ < nnomat_) {
            korx::set_message_fmt(ctx_, "(I6, ' of these belong to the',                   ' original list of input atoms')",
                                  {long{nnomas_}});
            korx::shout(ctx_);
        }
    }
    if (nnomaw_ > 0) {
        korx::set_message_fmt(ctx_, "(' Nr of original input atoms rejected: ','too low Peakheight:',I3)", {long{nnomaw_}});
        korx::shout(ctx_);
        count(C_LOW_PEAK);
    }
    if (nnomaw_ + nnomax_ > 0) {
        for (int slot : {lis1(), l2}) {
            korx::write_fmt(ctx_, slot,
                            "(' Because',I3,' of the original input atoms will be rejected,',/,' the original input "
                            "atoms have been renumbered.',/,' The atom-names are not changed  ',/,'    except when the "
                            "atom type is changed !  .')",
                            {long{nnomaw_ + nnomax_}});
        }
    }
}

// The height scale from the mates of the input atoms; without any mate the scale of
// the strongest peak stays.
void Matching::rescale() {
    zscal1_ = zscal_;
    // Chosen so that the mates have on average an INTEGR of 100 times their atomic number. One
    // carbon with height 2 gives 100 * 6 / 4 = 150, and 2 * 2 * 150 = 600. new_atoms needs this
    // scale for its level test.
    if (zscalx_ > 0.0) zscal_ = 100.0 * zscala_ / zscalx_;
    korx::write_fmt(ctx_, lis2(), "(/,' $TEMP :   old and new ZSCAL =',2F15.7)", {zscal1_, zscal_});
}

// Prints one primary atom and, for a kept one, also brings its INTEGR to the new scale. The atom
// is read from its new slot ii, but its mate, distance and old name from the input number i.
void Matching::kept_line(int i) {
    const int ii = newno_[i];
    if (ii == 0) {
        if (mate_[i] == MATE_LOW) {
            for (int slot : {lis1(), lis2()}) {
                korx::write_fmt(ctx_, slot, "(4X,'0',1X,A6,F6.0,' : peak height is too low for input atom',I3)",
                                {atnamx_[i], -1.0, long{i}});
            }
        } else {
            for (int slot : {lis2(), lis1()}) {
                korx::write_fmt(ctx_, slot,
                                "(I5,1X,A6,'  WARNING: no mate found for input atom',I4,/,' ---> ',A6,'  will be "
                                "removed from',' the list of original input atoms')",
                                {0L, atnamx_[i], long{i}, atnamx_[i]});
            }
        }
        return;
    }
    korx::Atom& a = atom(ii);
    // The limit of 1.0 leaves the tiny value of an atom without a mate alone.
    if (std::abs(a.word(aiw::INTEGR)) > 1.0 && zscal1_ > 0.0) a.word(aiw::INTEGR) *= zscal_ / zscal1_;
    std::vector<korx::fmt::Value> items{long{ii}, a.name, long{mate_[i]}, std::abs(a.word(aiw::INTEGR)), a.word(1),
                                        a.word(2), a.word(3), distat_[i], shftat_[i]};
    // The old number and name are added only for an atom that has moved to a lower slot.
    if (ii < i) {
        items.emplace_back(long{i});
        items.emplace_back(atnamx_[i]);
    }
    korx::write_fmt(ctx_, lis2(), "(I5,1X,A6,I4,F7.0,1X,3F9.5,2F5.2,1X,I4,1X,A6)", items);
    if (distat_[i] > FAR_MATE) {
        korx::write_fmt(ctx_, lis2(), "(53X,'----',8X,'WARNING')");
        korx::write_fmt(ctx_, lis1(), "(I5,1X,A6,I5,F7.0,' MATE FOR INPUT ATOM No.',I4,' found at DIST = ',F4.2)",
                        {long{ii}, a.name, long{mate_[i]}, std::abs(a.word(aiw::INTEGR)), long{i}, distat_[i]});
    }
    if (mate_[i] == MATE_ONLY_ATOM) korx::shout2(ctx_, "            This only input atom is not rejected");
}

void Matching::kept_table() {
    korx::write_fmt(ctx_, lis2(),
                    "(/,' INPUT ATOMS AND THEIR AVERAGED MATES',/,/,'   ATOM        PEAK        modified coordinates   "
                    "',' mate atom-  (input:)',/,'  No. NAME    No. Integr.   x        y        z   ','-DIST SHIFT  No. "
                    "NAME')");
    if (msgs_ > 0 || nnomaw_ + nnomas_ > 0) korx::write_fmt(ctx_, lis1(), "(/,'  No. ATOM    No. PEAK')");
    if (!free_or_nofree()) {
        for (int i = 1; i <= nkeep_; ++i) kept_line(i);
    }
    if (cycle_ == 1) {
        for (int slot : {lis1(), lis2()}) {
            korx::write_fmt(ctx_, slot,
                            "(/,' The input atoms are appended by the remaining ','(unidentified) peaks,',/,' the "
                            "tentative chemical ',' assignment is based on the CRYSDA file',/,' and the peak height, not "
                            "on any chemical argument.',/)");
        }
    } else if (cycle_ == 2) {
        for (int slot : {lis1(), lis2()}) {
            korx::write_fmt(ctx_, slot,
                            "(/,' Note: the secondary input atoms, tentatively',' assigned and added to',/,' the "
                            "original list in',' the foregoing cycle(s), are now merged with the ',/,' new "
                            "(unidentified) peaks, sorted',' to peakheight, and reinterpreted.',/)");
        }
    }
}

// ---------------------------------------------------------------------------
// 9.-11. New atoms from the free peaks and their elements
// ---------------------------------------------------------------------------

void Matching::place_counts() {
    // Works out how many atoms of each type are still to be placed: the cell contents less the
    // input atoms. The last type gets 9999 extra so that it can take all remaining peaks.
    const int last = types_.n;
    for (int n = 0; n < last; ++n) {
        const double input = free_or_nofree() ? 0.0 : input_count_[n];
        lcelty_[n] = types_.count[n] - input;
    }
    if (last > 0) lcelty_[last - 1] += 9999.0;
    for (int n = 0; n + 1 < last; ++n) {
        // An excess of one type is charged to the next. With contents 10, 2, 3 and 12 atoms of the
        // first type in the input, the rest becomes 0, 0 and 10002.
        if (lcelty_[n] < 0.0) {
            lcelty_[n + 1] += lcelty_[n];
            lcelty_[n] = 0.0;
        }
    }
    ltype_ = last;
    // Running downwards leaves the first type that still has atoms to place.
    for (int n = last; n >= 1; --n) {
        if (lcelty_[n - 1] > 0.0) ltype_ = n;
    }
    // Allows three strong peaks to be named after the type before hydrogen when hydrogen comes
    // last.
    lh_ = last > 0 && types_.symbol[last - 1] == "H " ? 3 : 0;
    const Searda& s = vero_.searda;
    const int npc = s(sw::PEAKS) - s(sw::NFIND);
    // Number of trailing light atoms after which the list ends. With NFIND 40 and 5 primary atoms
    // it is 35 / 7 + 3 = 8.
    natxx_ = npc == 0 ? 99 : std::max(5, (s(sw::NFIND) - nkeep_) / 7 + 3);
}

// Appends an atom after the kept ones for each free peak, in list order, until a peak falls below
// NEW_ATOM_LEVEL or the atom limit is reached. Elements and names follow in assign.
void Matching::new_atoms() {
    Searda& s = vero_.searda;
    int n = s(sw::NKEPT);
    for (int j = 1; j <= npeak_ && n < korx::MAXAT; ++j) {
        const double h = peak(j)[3];
        if (h <= FREE_PEAK) continue;
        const double peaki = h * h * zscal_;
        // Ending the loop here relies on peaks in order of falling height; a skipped claimed peak
        // does not end it.
        if (peaki < NEW_ATOM_LEVEL) break;
        ++n;
        // The resize may move the atoms, so the reference is taken afterwards.
        if (static_cast<int>(vero_.atoms.atoms.size()) < n) vero_.atoms.atoms.resize(n);
        korx::Atom& a = atom(n);
        // The slot may still hold a secondary atom of the previous cycle, whose words must not
        // leak into the new one.
        a = korx::Atom{};
        a.set_position({peak(j)[0], peak(j)[1], peak(j)[2]});
        a.word(korx::atw::OCC) = 1.0;
        a.word(korx::atw::B) = xbtemp_[j];
        a.word(aiw::HEIGHT) = h;
        a.word(aiw::INTEGR) = peaki;
        // Lends the word to the peak number until assign_one has read it and set it back to zero.
        a.word(aiw::PEAK) = j;
    }
    s(sw::NATOM) = std::min(n, s(sw::NFIND));
}

// A new atom needs a type of the cell contents to take its element from.
void Matching::check_type_to_place() {
    if (ltype_ < 1 || ltype_ > types_.n) korx::kerror(ctx_, "kanniet", 545, "QUOBF");
}

// Element of new atom i; returns true when the list ends with it.
bool Matching::assign_one(int i) {
    check_type_to_place();
    korx::Atom& a = atom(i);
    const int last = types_.n;
    korx::Atom copy = a;
    const int mult = korx::atomoc(0, vero_.crys, std::span<korx::Atom>(&copy, 1)).front();
    int lll = ltype_;
    if (ltype_ == last && lh_ > 0 && a.word(aiw::INTEGR) > 200.0 && last > 1) {
        lll = ltype_ - 1;
        --lh_;
    }
    // Names of all atoms before this one, so that atn4cn can avoid a duplicate.
    std::vector<std::string> names;
    for (int k = 1; k < i; ++k) names.push_back(atom(k).name);
    a.name = atn4cn(types_.symbol[lll - 1], i, names);
    const int j = static_cast<int>(std::lround(a.word(aiw::PEAK)));
    a.word(aiw::PEAK) = 0.0;
    // A positive owner here is a secondary input atom whose peak was given back, since peaks of
    // primary atoms keep their negative height and yield no new atom.
    const int owner = j >= 1 && j <= npeak_ ? pkown_[j] : 0;
    // Tells the element check where the atom comes from: 4 under free renaming, 2 for a reused
    // secondary atom, 3 for a new peak.
    const int key = free_ ? 4 : (owner >= 1 ? 2 : 3);
    a.iz = types_.iz[ltype_ - 1];
    a.word(aiw::TYPE) = ltype_;
    if (expeak_(ctx_, vero_, key, i, i - 1) != 0 && cycle_ <= 4) count(C_NEW_RENAMED);
    std::vector<korx::fmt::Value> items{long{i}, a.name, long{j}, a.word(aiw::INTEGR)};
    if (owner >= 1 && owner <= nat_) {
        const fft::PeakRecord& p = peak(j);
        items.insert(items.end(), {p[0], p[1], p[2], distat_[owner], shftat_[owner], long{owner}, atnamx_[owner]});
        // Marks the old atom as used again, so secondary_report does not list it as left out.
        mate_[owner] = MATE_NEW_ATOM;
    }
    korx::write_fmt(ctx_, lis2(), "(I5,1X,A6,I4,F7.0,1X,3F9.5,2F5.2,1X,I4,1X,A6)", items);
    a.word(aiw::NEQUIV) = static_cast<double>(vero_.crys.a.imult()) / std::max(1, mult);
    lcelty_[ltype_ - 1] -= a.word(aiw::NEQUIV);
    if (a.iz != 1) ++q_.natnoh;
    // A type with less than one atom to place is finished, and its remainder, which may be
    // negative, passes to the next. With 2 left and an atom of 4 equivalents, -2 is charged to the
    // following type.
    while (ltype_ < last && lcelty_[ltype_ - 1] < 1.0) {
        lcelty_[ltype_] += lcelty_[ltype_ - 1];
        ++ltype_;
    }
    // A rest above 9999 means the contents of the last type are not used up yet. If the input
    // already had atoms of that type, the list may not end before they are.
    const bool input_had = input_count_[ltype_ - 1] > 0 && lcelty_[ltype_ - 1] > 9999.0;
    // The order matters: natxx_ is lowered only for an atom that meets all the other conditions.
    return ltype_ >= last && !input_had && a.iz <= 1 && --natxx_ <= 0;
}

void Matching::assign(int first) {
    Searda& s = vero_.searda;
    // Starts from all kept atoms; assign_one then adds each new atom that is not hydrogen.
    q_.natnoh = s(sw::NKEPT);
    for (int i = first; i <= s(sw::NATOM); ++i) {
        if (assign_one(i)) {
            s(sw::NATOM) = i;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// 12.-13. Secondary atoms left out, counters for the recycling decision
// ---------------------------------------------------------------------------

void Matching::secondary_report() {
    if (msgt_ - msgs_ > 0) {
        korx::write_fmt(ctx_, lis1(),
                        "(' Of the atoms tentatively added in the forgoing cycle',/,I5,' were found at distances larger "
                        "than 0.23 Angstrom.')",
                        {long{msgt_ - msgs_}});
    }
    std::vector<const Secondary*> left;
    for (const Secondary& sec : secondary_) {
        // Neither reused nor rejected: 0 means no mate was found, a positive number that its peak
        // gave no new atom.
        if (mate_[sec.number] >= 0) left.push_back(&sec);
    }
    if (left.empty()) return;
    korx::write_fmt(ctx_, lis1(),
                    "(' Of the atoms tentatively added in the forgoing cycle',/,I5,' is(are) left out: no mate found "
                    "or too weak to use.')",
                    {long{static_cast<long>(left.size())}});
    korx::write_line(ctx_, lis2(), " Old No.  Old name   PEAK   HEIGHT");
    for (const Secondary* sec : left) {
        std::vector<korx::fmt::Value> items{long{sec->number}, atnamx_[sec->number]};
        if (sec->mate > 0) {
            items.insert(items.end(), {long{sec->mate}, sec->integr, std::abs(peak(sec->mate)[3])});
        }
        korx::write_fmt(ctx_, lis2(), "(I8,4X,A6,I7,4X,F6.0,F9.5)", items);
    }
}

void Matching::final_counters() {
    const int natom = vero_.searda(sw::NATOM);
    if (nqqq_ > 0 && cycle_ <= 4) count(C_WEAK_LIGHT);
    // Weighs the number of far shifts against the size of the structure, in whole numbers: 4
    // shifts among 60 atoms give 120 / 60 = 2, among 100 atoms 80 / 100 = 0.
    int k = q_.irecyd * 30;
    if (natom > 120) {
        k = q_.irecyd * 10;
    } else if (natom > 80) {
        k = q_.irecyd * 20;
    }
    const int m = natom > 0 ? std::min(19, k / natom) : 0;
    // Up to cycle 6 a value of 1 is enough to report movement, up to cycle 10 it takes 2, and
    // later none is reported.
    if ((m > 0 && cycle_ <= 6) || (m > 1 && cycle_ <= 10)) q_.irecy.at(C_MOVED - 1) = m;
    if (natom > 0) {
        // The last atom comes from the weakest peak used, so a high value there hints at further
        // peaks worth placing.
        const double w8 = atom(natom).word(aiw::INTEGR);
        if ((w8 > 150.0 && cycle_ <= 6) || w8 > 250.0) count(C_STRONG_TAIL);
    }
}

void Matching::run() {
    for (int j = 1; j <= npeak_; ++j) pkown_[j] = 0;
    // Ascending order gives the primary atoms first choice of the peaks.
    for (int i = 1; i <= nat_; ++i) match_atom(i);
    list_satellites();
    const bool rejecting = cycle_ >= 2 && !free_or_nofree();
    if (rejecting) reject_low_peaks();
    // In cycle 1 nothing has been rejected, so renumbering keeps every primary atom. In later
    // cycles under free renaming or NOFREE no atom counts as kept, and new atoms fill the list
    // from slot 1.
    if (cycle_ <= 1 || rejecting) {
        renumber();
    } else {
        vero_.searda(sw::NKEPT) = 0;
    }
    // Has to come before new_atoms, which needs the returned peaks and overwrites the old slots.
    if (nkeep_ < nat_) merge_secondary();
    listings();
    rescale();
    kept_table();
    place_counts();
    const int first = vero_.searda(sw::NKEPT) + 1;
    new_atoms();
    assign(first);
    // Removes atoms beyond NATOM, which assign may have lowered, and secondary atoms that were not
    // replaced.
    vero_.atoms.atoms.resize(std::max(vero_.searda(sw::NATOM), 0));
    secondary_report();
    final_counters();
}

}  // namespace

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

std::string atn4cn(const std::string& symbol, int n, std::span<const std::string> names) {
    // Builds a name from symbol and number and, while it is taken, raises the number. The symbol
    // gets exactly two characters, so a blank second one marks a one-letter element with room for
    // five digits instead of four.
    const std::string sym = (symbol + "  ").substr(0, 2);
    const bool one_letter = sym[1] == ' ';
    const int largest = one_letter ? 99999 : 9999;
    for (;;) {
        const std::string digits = korx::keri2c(n, 6);
        std::string name = one_letter ? sym.substr(0, 1) + digits.substr(0, 5) : sym + digits.substr(0, 4);
        name = padded(name);
        if (std::find(names.begin(), names.end(), name) == names.end()) return name;
        // Adds the smallest of 100, 200 and 300 that brings the number to at least 300, so
        // replacements stand apart from low numbers: 50 becomes 350, 150 becomes 350 and 350
        // becomes 450.
        if (n + 100 >= 300) {
            n += 100;
        } else if (n + 200 >= 300) {
            n += 200;
        } else {
            n += 300;
        }
        // Beyond this the digits would be cut to fit the six characters and names could repeat, so
        // the search stops with an error.
        if (n > largest) throw korx::ErrorStop{" No unique atom name left for " + sym, 0, "ATN4CN"};
    }
}

SplitName atn2cn(const std::string& name) {
    const std::string nm = padded(name);
    SplitName out;
    out.symbol = nm.substr(0, 2);
    // In C12 the second character belongs to the number, so the symbol becomes C and a blank.
    if (is_digit(out.symbol[1])) out.symbol[1] = ' ';
    if (nm[1] == ' ') return out;
    bool any = false;
    int n = 0;
    for (std::size_t c = out.symbol[1] == ' ' ? 1 : 2; c < nm.size() && nm[c] != ' '; ++c) {
        if (!is_digit(nm[c])) {
            // A negative number reports a trailing non-digit: C12A gives -12, while CLA, with no
            // digit before the letter, gives -999.
            out.number = any ? -n : -999;
            return out;
        }
        n = 10 * n + (nm[c] - '0');
        any = true;
    }
    out.number = n;
    return out;
}

std::string atn24x(const std::string& name, std::span<const std::string> names) {
    const std::string nm = padded(name);
    if (std::find(names.begin(), names.end(), nm) == names.end()) return nm;
    const SplitName split = atn2cn(nm);
    // The sign only marked a suffix, so it is dropped: a taken C12A is tried as C12, a taken CLA
    // as CL999.
    return atn4cn(split.symbol, std::abs(split.number), names);
}

// Divisor of the shift of an atom towards its mate at distance d. Up to 0.05 the atom goes
// halfway, between 0.1 and 0.2 all the way, and 0.1 / d joins the two without a jump: 0.08 gives
// 1.25 and a shift of 0.064.
double mate_divisor(double d, int j, int nat) {
    if (d <= 0.05) return 2.0;
    if (d < 0.1) return 0.1 / d;
    if (d <= 0.2) return 1.0;
    // Peaks that rank below the number of input atoms are trusted less, by a weight of at most 6.
    const double wred = std::min(6.0, (j - nat - 1) * 0.5);
    // Beyond 0.2 the shift is held at 0.2. For low-ranking peaks it shrinks further, but d / 0.08
    // keeps it from falling below 0.08: with d 0.4, j 30 and nat 20 the weight is 4.5, 5.5 is cut
    // to 5 and the shift is 0.08.
    double wav = 5.0 * d;
    if (wred > 1.0) wav = std::min(wred * (5.0 * d - 1.0) + 1.0, d / 0.08);
    return wav;
}

// Runs one matching. The object holds references to all arguments, so atoms, peaks, counters and
// zscal are changed in place for the caller.
void quobfm(korx::Context& ctx, Vero& vero, Quobf& q, double& zscal, const ExpeakCall& expeak) {
    Matching m(ctx, vero, q, zscal, expeak);
    m.run();
}

}  // namespace four
