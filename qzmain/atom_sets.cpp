#include "qzmain/atom_sets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"

namespace qzmain {

namespace {

namespace fa = korx::fcalca;
using korx::atw::B;
using korx::atw::MARK;
using korx::atw::OCC;

constexpr int FIRST_OPTION_WITH_SET_LINE = 5;
constexpr int OPTION_R2CALC = 7;
constexpr double PSQ_WARNING = 1.1;
constexpr double PSQ_SHOUT = 1.2;
constexpr int ISMAX_SLACK = 2;

bool is_peak(const korx::Atom& a) { return a.name.front() == 'Q'; }
bool is_hydrogen(const korx::Atom& a) { return a.name.front() == 'H' && a.iz == 1; }
bool anisotropic(const korx::Atom& a) { return a.word(MARK) > 0.0; }

// Reads cards up to the header of the next set; false at the end of the file.
bool find_set_header(korx::Context& ctx, int iunit) {
    for (;;) {
        if (korx::kerina(ctx, iunit) == korx::LEND_EOF) return false;
        if (ctx.systb.lit(1) == "ATOMS ") return true;
    }
}

// Drops the Fourier peaks; notes their number and that of the hydrogen atoms kept.
void drop_peaks(korx::Context& ctx, korx::AtomSet& set) {
    const auto nh = std::count_if(set.atoms.begin(), set.atoms.end(), is_hydrogen);
    const auto before = set.atoms.size();
    std::erase_if(set.atoms, is_peak);
    const auto dropped = static_cast<long>(before - set.atoms.size());
    if (dropped > 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Nr of Q-atoms (= peaks) rejected:', I3)", {dropped});
    }
    if (nh > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Number of H atoms included:', I3)", {static_cast<long>(nh)});
    }
}

// Populations of the types in the cell from the model's occupancies per asymmetric unit.
void model_populations(Qzmain& q) {
    const int ntype = q.crys.a.ntype();
    for (int t = 1; t <= ntype; ++t) q.fc.real(fa::POPTYP + t - 1) = 0.0;
    q.itype.resize(q.model.atoms.size(), 0);
    const double rmult = q.fc.real(fa::RMULT);
    for (std::size_t i = 0; i < q.model.atoms.size(); ++i) {
        const korx::Atom& a = q.model.atoms[i];
        for (int t = 1; t <= ntype; ++t) {
            if (q.fc.iztyp(t) != a.iz) continue;
            q.itype[i] = t;
            q.fc.real(fa::POPTYP + t - 1) += a.word(OCC) * rmult;
        }
    }
}

// PSQ and P1SQ from the populations at s = 0.0025.
void scattering_fractions(Qzmain& q) {
    double model = 0.0, cell = 0.0;
    for (int t = 1; t <= q.crys.a.ntype(); ++t) {
        const double f = q.tables.f(2, t);
        model += q.fc.poptyp(t) * f * f;
        cell += q.crys.a.formul(t) * f * f;
    }
    const double psq = cell > 0.0 ? model / cell : 0.0;
    q.fc.real(fa::PSQ) = psq;
    q.fc.real(fa::P1SQ) = psq / (q.crys.a.icent() * q.crys.a.nsymm());
}

// Mean B of the known atoms weighted by Z**2 (0 without individual temperature factors).
// An anisotropic atom takes part with its equivalent isotropic B: word 5 of such an atom
// holds B11 in reciprocal-cell form, which is no B, so averaging it would mix a
// component of the tensor with the isotropic values of the other atoms.
double mean_known_b(const Qzmain& q) {
    if (q.dd(difdif::KEYT) <= korx::KEYT_NO_B) return 0.0;
    double num = 0.0, den = 0.0;
    for (const korx::Atom& a : q.model.atoms) {
        const double z2 = static_cast<double>(a.iz) * a.iz;
        num += z2 * (anisotropic(a) ? beq_of_beta(q.crys, a) : a.word(B));
        den += z2;
    }
    return den > 0.0 ? num / den : 0.0;
}

void warn_large_psq(korx::Context& ctx, Qzmain& q) {
    double& psq = q.fc.real(fa::PSQ);
    if (psq > PSQ_WARNING) {
        korx::set_message_fmt(ctx, "(' Warning: P**2:', F7.3)", {psq});
        if (psq < PSQ_SHOUT) {
            korx::shout2(ctx);
        } else {
            korx::shout(ctx);
        }
    }
    psq = std::min(psq, 1.0);
}

// The model's scattering power and the temperature-factor tables on the grid.
void model_tables(korx::Context& ctx, Qzmain& q, int nset, double bknown) {
    const int ismax = static_cast<int>(400.0 * q.fc.real(fa::STLMAX) + 0.0001) + ISMAX_SLACK;
    if (ismax > korx::STL_POINTS) korx::kerror(ctx, "STLMAX reset?", 270, "FCALII");
    const double br = q.fc.real(fa::BR);
    for (int is = 1; is <= ismax; ++is) {
        const double s = (is - 1) * korx::STL_STEP;
        double sum = 0.0;
        for (int t = 1; t <= q.crys.a.ntype(); ++t) sum += q.fc.poptyp(t) * q.tables.f(is, t) * q.tables.f(is, t);
        q.tables.sumef2[is - 1] = sum;
        if (nset == 0) q.tables.expb2[is - 1] = std::exp(-br * s * s);
        q.tables.expb1[is - 1] = std::exp(-bknown * s * s);
    }
}

}  // namespace

double beq_of_beta(const korx::Crystal& crys, const korx::Atom& atom) {
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    using korx::mat_index;
    namespace w = korx::atw;
    return (atom.word(w::B11) * g[mat_index(1, 1)] + atom.word(w::B22) * g[mat_index(2, 2)] +
            atom.word(w::B33) * g[mat_index(3, 3)] + atom.word(w::B23) * g[mat_index(2, 3)] +
            atom.word(w::B13) * g[mat_index(1, 3)] + atom.word(w::B12) * g[mat_index(1, 2)]) /
           3.0;
}

void atin7(korx::Context& ctx, Qzmain& q, int& nset) {
    const int iunit = ctx.systa(korx::LUN + ATOMS_SLOT - 1);
    if (!find_set_header(ctx, iunit)) {
        nset = -nset;
        return;
    }
    const std::string header(ctx.systb.get(korx::CARD));
    ctx.units.backspace(iunit);
    q.model.maxat = korx::MAXAT;
    korx::atomin(ctx, iunit, q.model);
    q.dd(difdif::KEYT) = q.model.keyt;
    ++nset;

    drop_peaks(ctx, q.model);
    if (q.model.atoms.empty()) korx::kerror(ctx, ".... No atoms left!", 0, "ATIN7");
    q.itype.assign(q.model.atoms.size(), 0);
    if (nset > 1) {
        korx::atompr(ctx, korx::lis2_slot(ctx), ATIN7_LIST_LENGTH, q.model);
        korx::atomoc(1, q.crys, q.model.atoms);
    }
    ctx.systb.set(korx::CARD, header);
    korx::kerinb(ctx);
}

void fcalii(korx::Context& ctx, Qzmain& q, int iset) {
    // The occupancies in memory are per asymmetric unit for every set (the set-up or
    // atin7 divided them by the site multiplicities, and the option driver keeps that
    // table across the rewrite of the atom file), so they are not divided again here,
    // not even for set 0.
    model_populations(q);
    scattering_fractions(q);

    const int option = q.dd(difdif::OPTION);
    if (option >= FIRST_OPTION_WITH_SET_LINE && option != OPTION_R2CALC) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "(' $$$ Atom set', I3, '  Nr of atoms:',          I3, ' Scatt.fr. p**2 ', F6.3)",
                        {long{iset}, long{q.model.nat()}, q.fc.real(fa::PSQ)});
    }
    const int keyt = q.dd(difdif::KEYT);
    const double bmean = mean_known_b(q);
    q.dd.real(difdif::BP_DRIVER) = bmean;
    if (keyt > korx::KEYT_NO_B && iset == 1) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' Averaged value of temp.factors for known atoms:',' Bp = ',F8.3)", {bmean});
    }
    warn_large_psq(ctx, q);
    if (iset == 1 && keyt == korx::KEYT_NO_B) return;

    if (keyt > korx::KEYT_NO_B) q.fc.real(fa::BP) = 0.0;
    const double bknown = iset > 0 && keyt > korx::KEYT_NO_B ? bmean : q.fc.real(fa::BP);
    model_tables(ctx, q, iset, bknown);
}

}  // namespace qzmain
