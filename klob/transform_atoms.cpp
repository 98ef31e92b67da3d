// Shifts and inversion of the atom set of ATOMS.
#include "klob/transform_atoms.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "klob/slots.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/rotation.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

// Atom positions are shifted, inverted through a point, or built from a Cartesian model by an
// Eulerian rotation, and the result replaces ATOMS. Each operation loads the crystal data first,
// copies the existing ATOMS to ATOLD before overwriting it, and asks for its numbers at the
// terminal. Answers pass through the context: keterm reads them and three_numbers picks them up.
// The message set last before writing also travels in the context and documents the change in the
// new file.
constexpr int SLOT_ATOLD = 10;
constexpr int SLOT_ATMOD = 1;
constexpr int ATOMPR_ALL = 7;

constexpr std::array<std::string_view, 6> INVERT_HELP = {
    " Y: you will be prompted to supply another point,",
    "    for instance 0 0 0 for x= -x, y= -y, z= -z,",
    "        or 0.5 0.5 0.5 for x=1-x, y=1-y, z=1-z,",
    "    but... there is no check for symmetry-errors !!!",
    " Q: quit, stop, don.t do anything.",
    " N: use default (as printed above).",
};

std::vector<Value> items3(const korx::Vec3& v) { return {v[0], v[1], v[2]}; }

// Valid only after keterm has accepted an answer with three numbers.
korx::Vec3 three_numbers(const korx::Context& ctx) {
    return {ctx.systa.num(1), ctx.systa.num(2), ctx.systa.num(3)};
}

// Asks until the answer holds three numbers (and nlit words; negative: any).
korx::Vec3 ask_vector(korx::Context& ctx, std::string_view question, bool shouted, int nlit) {
    for (;;) {
        if (shouted) {
            korx::shout(ctx, question);
        } else {
            korx::write_line(ctx, SLOT_TERMINAL, question);
        }
        // Any other result repeats the question, so there is no way to quit from here; callers
        // that allow quitting must offer it beforehand.
        if (korx::keterm(ctx, 3, nlit) == korx::KEND_ACCEPTED) return three_numbers(ctx);
    }
}

// Reads ATOMS (missing: the error stop given) and appends it to ATOLD.
korx::AtomSet read_atoms(korx::Context& ctx, std::string_view missing, std::string_view module) {
    if (korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, missing, 0, module);
    }
    korx::AtomSet set;
    // The limit has to be set before atomin fills the set.
    set.maxat = TRANSFORM_MAXAT;
    korx::atomin(ctx, SLOT_ATOMS, set);
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    // The copy is made after the read has succeeded. ATOMS is then closed again, which leaves its
    // slot free for write_atoms to open it for output.
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    return set;
}

// ATOMS rewritten from its start; MESSAGE becomes its REMARK line.
void write_atoms(korx::Context& ctx, const korx::Crystal& crys, const korx::AtomSet& set) {
    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    korx::atomwr(ctx, SLOT_ATOMS, crys, set);
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
}

// Plain mean of the positions, without weights. An empty set gives 0 0 0 instead of a division by
// zero.
korx::Vec3 centroid(const korx::AtomSet& set) {
    korx::Vec3 zz{};
    for (const korx::Atom& a : set.atoms) {
        for (int j = 0; j < 3; ++j) zz[j] += a.w[j];
    }
    if (set.nat() > 0) {
        for (double& z : zz) z /= set.nat();
    }
    return zz;
}

// Below IPOLA_111 the bits 0, 1 and 2 stand for x, y and z: a value of 2 frees y alone. From
// IPOLA_111 upwards no single axis counts as free.
bool axis_free(int ipola, int j) { return ipola < IPOLA_111 && (ipola & (1 << j)) != 0; }

// The menu's question about the point: false when the user quits.
bool choose_point(korx::Context& ctx, korx::Vec3& point) {
    // The point comes in as the default and is shown first. N keeps it and Y replaces it; after Q
    // the caller must not write anything.
    korx::set_message_fmt(ctx, "(' Inversion point: ',3F9.5)", items3(point));
    korx::shout(ctx);
    for (;;) {
        korx::write_line(ctx, SLOT_TERMINAL, " Do you wish to use another point? (Y,N,Q,H?)");
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Q) {
            korx::shout(ctx, " Terminal: Q=Quit: nothing done...");
            return false;
        }
        if (kend == korx::CODE_N) {
            // With KINTER at 0, invert skips this dialogue and asks for the coordinates directly,
            // as long as nothing sets it again.
            ctx.systa(korx::KINTER) = 0;
            return true;
        }
        if (kend == korx::CODE_Y) {
            point = ask_vector(ctx, " Give coordinates of inversion point:", true, 0);
            return true;
        }
        // H and unknown answers alike end here: the help is shown and the question returns.
        for (std::string_view line : INVERT_HELP) korx::write_line(ctx, SLOT_TERMINAL, line);
    }
}

}  // namespace

// Works with twice the point, since inversion maps x to 2p - x, and halves at the end. On a free
// axis the sum is centroid + 0.5, which puts the inverted centroid at 0.5: a centroid of 0.2 gives
// the sum 0.7, the point 0.35 and the image 0.5.
korx::Vec3 default_inversion_point(const korx::Vec3& zz, int ipola, int isyst) {
    korx::Vec3 aa{1.0, 1.0, 1.0}, bb{}, cc{};
    for (int j = 0; j < 3; ++j) {
        // An axis that is not free can take just three sums, giving a point at 0.25, 0.5 or 0.75
        // according to where the centroid lies.
        bb[j] = zz[j] < CENTROID_LOW ? 0.5 : (zz[j] > CENTROID_HIGH ? 1.5 : 1.0);
        cc[j] = zz[j] + 0.5;
    }
    // Above orthorhombic, axes that are not free keep the starting sum 1, thus the point 0.5.
    const bool low_system = isyst <= ISYST_ORTHORHOMBIC;
    if (ipola == IPOLA_ALL) aa = cc;
    for (int j = 0; j < 3; ++j) {
        if (axis_free(ipola, j)) aa[j] = cc[j];
    }
    if (ipola == 0 && low_system) aa[0] = bb[0];
    if (low_system) {
        for (int j = 0; j < 3; ++j) {
            // Free axes are left out so that the centroid-based sums set above are not
            // overwritten.
            if (!axis_free(ipola, j)) aa[j] = bb[j];
        }
    }
    return {aa[0] / 2.0, aa[1] / 2.0, aa[2] / 2.0};
}

void euler(korx::Context& ctx) { eulerc(ctx); }

void eulerc(korx::Context& ctx) {
    korx::write_line(ctx, SLOT_TERMINAL, " Preliminary version");
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    if (korx::filinq(ctx, SLOT_ATMOD, "ATMOD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "No ATMOD file", 0, "EULER");
    }
    korx::AtomSet model;
    model.maxat = EULER_MAXAT;
    korx::atomin(ctx, SLOT_ATMOD, model);
    // Taken right after the model is read, before the question for the angles brings new input.
    // The rotation below needs Cartesian positions, hence the stop for other kinds.
    const std::string kind(korx::rtrim(ctx.systb.lit(2)));
    if (kind != "CART" && kind != "CARTX") korx::kerror(ctx, "No CART or CARTX on ATMOD header", 0, "EULER");
    // ATOMS is touched only after the model has passed its checks, so a bad ATMOD leaves it as it
    // was.
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    korx::atompr(ctx, SLOT_LIS1, ATOMPR_ALL, model);
    const korx::Vec3 abc = ask_vector(ctx, " Please, supply three Eulerian angles", false, 0);
    korx::write_fmt(ctx, SLOT_LIS1, "(' Euler angles: ',3F7.2)", items3(abc));
    const korx::Mat3 r = zaruvo::matabc(abc[0], abc[1], abc[2]);
    const korx::Mat3 cart2f = crys.a.matrix(korx::crysa::CART2F);

    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    korx::set_message_fmt(ctx, "(' ABC = ',3F7.2)", items3(abc));
    korx::atomwa(ctx, SLOT_ATOMS);
    for (const korx::Atom& a : model.atoms) {
        // The rotation comes first, in Cartesian space; cart2f then turns the result into
        // fractional coordinates for ATOMS.
        const korx::Vec3 y = korx::matxv3(r, a.position());
        const korx::Vec3 f = korx::mat6xv(cart2f, y);
        // The order must follow the format below: name, model position, occupancy, rotated
        // position, fractional position.
        std::vector<Value> lis2{a.name, a.w[0], a.w[1], a.w[2], a.word(korx::atw::OCC)};
        for (double v : y) lis2.emplace_back(v);
        for (double v : f) lis2.emplace_back(v);
        korx::write_fmt(ctx, SLOT_LIS2, "(3X,A6,2X,3F8.4,F5.0,2(2X,3F8.4))", lis2);
        korx::write_fmt(ctx, SLOT_LIS1, "(3X,A6,2X,3F8.4)", {a.name, f[0], f[1], f[2]});
        // Name and position are all that is passed on for an atom; the occupancy appears in LIS2
        // but not here.
        korx::write_fmt(ctx, SLOT_ATOMS, "('ATOM', 3X, A6, 2X,3F8.4)", {a.name, f[0], f[1], f[2]});
    }
    korx::write_line(ctx, SLOT_ATOMS, "END");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    korx::filclo(ctx, SLOT_ATMOD, korx::CloseKey::Keep);
}

void shat(korx::Context& ctx) {
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    korx::AtomSet set = read_atoms(ctx, " No ATOMS file found", "SHAT");
    korx::atompr(ctx, SLOT_LIS1, ATOMPR_ALL, set);
    // The -1 lets the answer carry any number of words beside the three numbers.
    const korx::Vec3 t = ask_vector(ctx, " Enter the shift vector (tx ty tz)", false, -1);
    for (int slot : {SLOT_LIS1, SLOT_LIS2}) korx::write_fmt(ctx, slot, "(' Shift vector applied: ',3F8.4)", items3(t));
    for (korx::Atom& a : set.atoms) {
        // Positions are not brought back into the cell: 0.9 shifted by 0.5 becomes 1.4.
        for (int j = 0; j < 3; ++j) a.w[j] += t[j];
    }
    korx::atompr(ctx, SLOT_LIS1, ATOMPR_ALL, set);
    // The remark has two decimals against four in the listings, so a shift of 0.0625 can be read
    // exactly from LIS1 or LIS2 but not from ATOMS.
    korx::set_message_fmt(ctx, "('REMARK Shift vector: ',3F8.2)", items3(t));
    write_atoms(ctx, crys, set);
}

void invert(korx::Context& ctx) {
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    korx::AtomSet set = read_atoms(ctx, "ATOMS file not found", "INVERT");
    korx::Vec3 point = default_inversion_point(centroid(set), crys.a(korx::crysa::IPOLA), crys.a(korx::crysa::ISYST));
    // With KINTER set, the default is offered for approval; otherwise it is not used and the user
    // must type a point.
    if (ctx.systa(korx::KINTER) != 0) {
        // Quitting leaves ATOMS as it was, though read_atoms has already added a copy to ATOLD.
        if (!choose_point(ctx, point)) return;
    } else {
        point = ask_vector(ctx, " Give coordinates of inversion point:", true, 0);
    }
    for (korx::Atom& a : set.atoms) {
        // With the point 0.5, x = 0.2 goes to 0.8; inverting again through the same point restores
        // it.
        for (int j = 0; j < 3; ++j) a.w[j] = 2.0 * point[j] - a.w[j];
    }
    korx::write_fmt(ctx, SLOT_TERMINAL, "(' Number of atoms inverted',I5)", {long{set.nat()}});
    korx::set_message_fmt(ctx, "(' Inversion point: ',3F9.5)", items3(point));
    korx::shout(ctx);
    // Set a second time because shout comes in between, and write_atoms needs the message for the
    // remark in ATOMS.
    korx::set_message_fmt(ctx, "(' Inversion point: ',3F9.5)", items3(point));
    write_atoms(ctx, crys, set);
}

}  // namespace klob
