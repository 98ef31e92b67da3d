// The translation-vector check SELKAN: its run state, the driver and its input
// routines (control data, crystal data, constants, Patterson map, one model).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/numerics.hpp"
#include "selkan/image_seeking.hpp"
#include "selkan/profile.hpp"
#include "selkan/vector_sets.hpp"

namespace korx {
class Context;
}
namespace blorm {
struct MapStore;
}

namespace selkan {

// Unit slots.
inline constexpr int ATOMS_SLOT = 1;
inline constexpr int QZSYST_SLOT = 3;
inline constexpr int CRYSDA_SLOT = 3;
inline constexpr int CONDA_SLOT = 4;
inline constexpr int ATOLD_SLOT = 10;
inline constexpr int ATOMK_SLOT = 20;

inline constexpr int MAX_MODELS = 50;
inline constexpr int MIN_MODEL_ATOMS = 2;
inline constexpr int MAX_MODEL_ATOMS = 213;
inline constexpr int MODEL_CAPACITY = 993;       // atom table of one model read
inline constexpr int MAP_POINTS = 200000;        // Patterson store
inline constexpr double SCALOR = 0.2;
inline constexpr int SCALOR_WORD = 70;           // SYSTA
inline constexpr int PATTERSON_CODE_WORD = 50;   // SYSTA
inline constexpr double FOM_SCALE = 1000.0;      // the translation search's FOM= is 1000 x its figure
inline constexpr double CFOM_FACTOR = 10.0;
inline constexpr std::array<double, 3> ISF_FRACTIONS{0.2, 0.3, 0.5};

// The translation search's figures from a model's header.
struct HeaderFigures {
    int fom = 100;       // FOM=
    int contacts = 0;    // X=
    double r2 = 1.0;     // R2=
    bool has_fom = false;
};

// One evaluated model.
struct Evaluation {
    int model = 0;                    // TR, the set number in ATOMS
    double cfom = 0.0;                // VAMI(1) x VAMI(5) x 10
    int nvec = 0;
    int nsel = 0;
    int mall = 0;
    std::array<double, 5> vami{};     // ISF, its values over 20, 30, 50 % of the selection, FOM/1000
    HeaderFigures header;
};

// One model as read: names, Cartesian coordinates relative to the centroid (XC), the
// centroid shift CEN = -centroid, the atomic numbers.
struct Model {
    std::vector<std::string> names;
    std::vector<korx::Vec3> xc;
    korx::Vec3 cen{};
    std::vector<int> iz;
};

struct Selkan {
    Selkan();
    ~Selkan();

    korx::Crystal crys;
    int patterson_code = 1;
    Profix profix;
    double vmax = VMAX_START;
    double vmin = VMIN;
    double fraction = M_FRACTION;
    int m = M_START;
    OperatorSets sets;
    VectorStore store;
    SetLimits limits;
    Selection selection;
    std::vector<Evaluation> models;
    std::unique_ptr<blorm::MapStore> map;
};

// Patterson symmetry code of the check: as the map store's, with unique axis a as 1.
int selkan_patterson_code(int ilaue, int iuniq);
// The figures at the end of a parsed header card.
HeaderFigures header_figures(const korx::Context& ctx);

void pretra(korx::Context& ctx, Selkan& sk);
void contra(korx::Context& ctx, Selkan& sk);
// Loads FMAP; false when the program is to be bypassed.
bool tradek(korx::Context& ctx, Selkan& sk);
// Map value at a fractional vector: trilinear interpolation on the store.
double rdfun(const Selkan& sk, const korx::Vec3& x);
// Reads the next model from ATOMS (its header card is the next record); false when the
// model's size bypasses the program.
bool modsin(korx::Context& ctx, const korx::Crystal& crys, bool first, Model& model);
// Evaluates model number `number` and writes it to ATOMK; false when it bypasses the program.
bool refmod(korx::Context& ctx, Selkan& sk, int number, const Model& model, const HeaderFigures& header);

// The whole run after the start.
void selkan_main(korx::Context& ctx);

}  // namespace selkan
