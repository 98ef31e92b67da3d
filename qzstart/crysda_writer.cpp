// Writing the crystal-data file CRYSDA.
#include "qzstart/crysda_writer.hpp"

#include <array>
#include <span>
#include <string>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/origin.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {

namespace {

using Items = std::vector<korx::fmt::Value>;
using Lines = std::vector<std::string>;

// Records with these keywords are not carried over from an old CRYSDA. CELCON, DIRECT, SIGDIR and
// NIGGLI stand here although crwrit writes none of them, so they are dropped at a rewrite. REMARK
// stands here so that the remark line crwrit puts before the carried records is not itself carried
// over next time.
constexpr std::array<std::string_view, CRYSDA_KEYS> kKnownKeys{
    "CRYSDA", "TITLE", "CELL", "CELLSD", "SPGR", "CELLCO", "RCELL", "VOLUM", "WAVE",
    "FORMUL", "MOLW", "Z", "NELEC", "F000", "MU", "DCALC", "ICENT", "ILATT", "ISYST",
    "ILAUE", "EQRHOM", "EQHEXA", "IMULT", "IUNIQ", "IPOLA", "NTYPE", "ELEM", "SFAC",
    "NSYMM", "SYMMAT", "NLATT", "CENVEC", "NSXYZ", "SYMIT", "FRAC2C", "CART2F", "RRMAT",
    "SSMAT", "ORIN", "REMARK", "CELCON", "DIRECT", "SIGDIR", "NIGGLI", "NORIG", "ORGVEC"};

// Indexed through name_of by the lattice code, counted from 1. The order of the names is therefore
// tied to the LATT_ codes.
constexpr std::array<std::string_view, 7> kLatticeNames{
    "Primitive", "A-centered", "B-centered", "C-centered", "I-centered", "F-centered",
    "R-centered"};
constexpr std::array<std::string_view, 8> kSystemNames{
    "Triclinic", "Monoclinic", "Orthorhombic", "Tetragonal", "Trigonal-Rho", "Trigonal-Hex",
    "Hexagonal", "Cubic"};
// Codes 6 and 8 both print as 3bar, so the text does not tell them apart. The number printed
// before it on the ILAUE record does.
constexpr std::array<std::string_view, 14> kLaueNames{
    "1bar", "2/m", "mmm", "4/m", "4/mmm", "3bar", "3barm", "3bar", "3barm1", "3bar1m",
    "6/m", "6/mmm", "m3bar", "m3barm"};
// Codes 1 to 7 are sums of 1 for x, 2 for y and 4 for z: 5 is "x z" and 6 is "y z". Code 8 stands
// outside this scheme, for the body diagonal 111.
constexpr std::array<std::string_view, 8> kPolarNames{"x", "y", "x y", "z", "x z", "y z",
                                                       "xyz", "111"};

// Translation texts by twelfths; no operator has 1, 5, 7 or 11 twelfths.
constexpr std::array<std::string_view, 12> kTranslationText{
    "   ", "ERR", "1/6", "1/4", "1/3", "ERR", "1/2", "ERR", "2/3", "3/4", "5/6", "ERR"};
// Coordinate texts by the index m = 2 r1 + 3 r2 + 4 r3 + 5 (raised by 6 when a
// translation stands before a positive coordinate).
constexpr std::array<std::string_view, 15> kCoordinateText{
    "-Z", "-Y", "-X", "X-Y", "ERR", "Y-X", "X", "Y", "Z", "+X-Y", "ERR", "+Y-X", "+X", "+Y", "+Z"};

constexpr double CROSS_SECTION_FACTOR = 1.66043;  // mu/rho x weight -> atomic cross-section
// Translations of 1/2, 1/3, 1/4 and 1/6 are whole numbers of twelfths, so they can be added and
// reduced modulo 12 in integers, with no rounding error to spoil the table lookup.
constexpr int TWELVE = 12;

// Codes count from 1. One outside the table gives an empty text, so its record is still written
// with the number and no name.
std::string name_of(std::span<const std::string_view> names, int code) {
    if (code < 1 || code > static_cast<int>(names.size())) return "";
    return std::string(names[static_cast<std::size_t>(code - 1)]);
}

// One format can give several lines, since a slash in it starts a new one. Each becomes its own
// element of `out`, which lets crwrit write and list the same lines one by one.
void add(Lines& out, std::string_view format, const Items& items = {}) {
    for (auto& line : korx::fmt::write(format, items)) out.push_back(std::move(line));
}

// The order is (1,1), (1,2), (1,3), (2,1) and so on. With the formats of add_matrices, three
// numbers to a line, each printed line is one row of the matrix.
Items matrix_rows(const MatrixBlock& matrix, int first) {
    Items items;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) items.emplace_back(matrix.real(matrix::at(first, i, j)));
    }
    return items;
}

// Symbol and value pairs of types first..last for the CELLCO and FORMUL records.
template <typename Value>
Items type_pairs(const CrystalPrep& p, int first, int last, Value value) {
    // `value` must return the kind its format field expects: a long for the I6 of CELLCO, a double
    // for the F9.2 of FORMUL.
    Items items;
    for (int t = first; t <= last; ++t) {
        items.emplace_back(std::string(p.crys.b.typsym(t)));
        items.emplace_back(value(t));
    }
    return items;
}

// A per-type record of at most five types on its first line and five on its second.
template <typename Value>
void add_type_record(Lines& out, const CrystalPrep& p, std::string_view one_line,
                     std::string_view first_line, std::string_view second_line, Value value) {
    const int ntype = p.atoms(formula::NTYPE);
    if (ntype <= 5) {
        add(out, one_line, type_pairs(p, 1, ntype, value));
        return;
    }
    // Seven types give types 1 to 5 here and 6 and 7 on the next line. Keyword and pairs fill 10 +
    // 5 x 12 = 70 columns in both records, so the continuation mark "=" falls in column 72.
    add(out, first_line, type_pairs(p, 1, 5, value));
    add(out, second_line, type_pairs(p, 6, ntype, value));
}

// Atoms per cell times the element number, summed over the types. A cell with 4 C and 8 H gives 4
// x 6 + 8 x 1 = 32. The atoms are counted as neutral.
int nelec(const FormulaBlock& atoms) {
    int electrons = 0;
    for (int t = 1; t <= atoms(formula::NTYPE); ++t) {
        electrons += atoms(formula::PERCELL + t - 1) * atoms(formula::ELEMENT + t - 1);
    }
    return electrons;
}

void add_header(korx::Context& ctx, Lines& out, const CrystalPrep& p) {
    const int option = ctx.systa(korx::KOPT2);
    const bool keep = option == OPTION_CRYSDA || option == OPTION_DODEVO;
    add(out,
        "('CRYSDA    ',A6,' Crystal data file, date: ',I4,2I3,' RUN ',I3,' ',A4)",
        {std::string(ctx.systb.get(korx::CCODE)), long{ctx.systa(korx::IDATE)},
         long{ctx.systa(korx::IDATE + 1)}, long{ctx.systa(korx::IDATE + 2)},
         long{ctx.systa(korx::IRUN)}, std::string(keep ? "KEEP" : "    ")});
    const std::string title(ctx.systb.get(korx::TITLE));
    // The first four characters decide: when they are blank, CRYSDA gets no TITLE record.
    if (title.substr(0, 4) != "    ") add(out, "('TITLE     ',A64)", {title});
    // The six fields follow each other with no blank between them, so they must be read by column.
    // F10.5 holds at most 9999.99999, the bound that check_cell_fields guards.
    add(out, "('CELL      ',6F10.5)", real_words(p.crys.a, korx::crysa::CELL, 6));
    add(out, "('CELLSD    ',6F10.5)", real_words(p.crys.a, korx::crysa::CELLSD, 6));
    add(out, "('SPGR      ',A16)", {std::string(p.crys.b.get(korx::crysb::SPGR))});
}

void add_contents(Lines& out, CrystalPrep& p) {
    // PERCELL counts the atoms in the cell, while COUNT, used for FORMUL below, counts those in
    // one formula unit. With Z 4, a count of 12 there goes with 48 here.
    const auto per_cell = [&p](int t) { return long{p.atoms(formula::PERCELL + t - 1)}; };
    add_type_record(out, p, "('CELLCO    ',5(A2,I6,4X))", "('CELLCO    ',5(A2,I6,4X),' =')",
                    "(10X,5(A2,I6,4X))", per_cell);
    // The reciprocal edges get seven decimals because they are small. A right-angled edge of 23 A
    // gives 0.0434783, of which five decimals would leave 0.04348.
    Items rcell = real_words(p.crys.a, korx::crysa::RCELL, 6);
    add(out, "('RCELL     ',3F10.7,3F10.5)", rcell);
    add(out, "('VOLUM     ',2F10.3,20X,'Volume, Sigma(Volume)')",
        {p.crys.a.real(korx::crysa::VOLUM), p.celtt.real(celtt::SIGVOL)});
    // The count must be stored before add_totals runs, because add_totals prints NELEC from the
    // crystal block and would otherwise show whatever stood there before.
    p.crys.a(korx::crysa::NELEC) = nelec(p.atoms);
    add(out, "('WAVE      ',A2,8X,4F10.6,' <A>,A1,A2,B')",
        {std::string(p.crys.b.get(korx::crysb::RADSYM)), p.wavett.real(wavett::KALPHA),
         p.wavett.real(wavett::KALPHA1), p.wavett.real(wavett::KALPHA2),
         p.wavett.real(wavett::KBETA)});
    const auto per_unit = [&p](int t) { return p.atoms.real(formula::COUNT + t - 1); };
    add_type_record(out, p, "('FORMUL    ',5(A2,F9.2,1X))", "('FORMUL    ',5(A2,F9.2,1X),' =')",
                    "('          ',5(A2,F9.2,1X))", per_unit);
}

void add_totals(korx::Context& ctx, Lines& out, const CrystalPrep& p) {
    add(out, "('MOLW      ',F10.3,10X,'Molecular weight')", {p.crys.a.real(korx::crysa::MOLW)});
    add(out, "('Z         ',I10,10X,'Number of formula units/cell')", {long{p.atoms(formula::Z)}});
    add(out, "('NELEC     ',I10,10X,'Total number of electrons')",
        {long{p.crys.a(korx::crysa::NELEC)}});
    add(out, "('F000      ',F10.2,10X,'F000 including anom.scatt.')", {p.atoms.real(formula::F000)});
    add(out, "('MU        ',F10.3,10X,'Linear abs. coeff. in cm**-1')", {p.atoms.real(formula::MU)});
    add(out, "('DCALC     ',F10.3,10X,'Calculated density')", {p.atoms.real(formula::DCALC)});
    // The density also goes to the LIS1 listing, which is why this step needs the context.
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/,' Calculated density:',F7.3)",
                    {p.atoms.real(formula::DCALC)});
}

void add_codes(Lines& out, CrystalPrep& p) {
    const SpaceBlock& s = p.space;
    // The block's code is not copied. A 1 in SP_ICENT, meaning centrosymmetric, is written as 2,
    // and any other value as 1. Code that reads CRYSDA must not compare its ICENT with the block's
    // value.
    if (s(SP_ICENT) == 1) {
        add(out, "('ICENT     ',9X,'2',10X,'Centrosymmetric')");
    } else {
        add(out, "('ICENT     ',9X,'1',10X,'Noncentrosymmetric')");
    }
    const int ilatt = s(SP_ILATT), isyst = s(SP_ISYST), ilaue = s(SP_ILAUE);
    add(out, "('ILATT     ',I10,10X,A12)", {long{ilatt}, name_of(kLatticeNames, ilatt)});
    add(out, "('ISYST     ',I10,10X,A12)", {long{isyst}, name_of(kSystemNames, isyst)});
    add(out, "('ILAUE     ',I10,10X,A8)", {long{ilaue}, name_of(kLaueNames, ilaue)});
    // An R lattice described on hexagonal axes also gets its equivalent rhombohedral cell. The
    // test relies on the Laue codes from LAUE_3B to LAUE_3B1M being consecutive.
    if (ilaue >= LAUE_3B && ilaue <= LAUE_3B1M && ilatt == LATT_R) {
        add(out, "('EQRHOM    ',2F10.5,10X,'Rhombohedral A and Alpha')",
            {p.celtt.real(celtt::RHO_A), p.celtt.real(celtt::RHO_ALPHA)});
    }
    // The opposite case: a group on rhombohedral axes gets the equivalent hexagonal cell.
    if (ilaue == LAUE_3B_RHO || ilaue == LAUE_3BM_RHO) {
        add(out, "('EQHEXA    ',2F10.5,10X,'Hexagonal A and C')",
            {p.celtt.real(celtt::HEX_A), p.celtt.real(celtt::HEX_C)});
    }
    add(out, "('IMULT     ',I10,10X,'Multiplicity of genl. position')", {long{s(SP_IMULT)}});
}

void add_axes(Lines& out, CrystalPrep& p) {
    const int isyst = p.space(SP_ISYST);
    int iuniq = p.space(SP_IUNIQ);
    // In these systems the unique axis is c by convention, whatever the space block says. The
    // value is stored in the crystal block as well, so that block and file agree.
    if (isyst == SYST_TETRAGONAL || isyst == SYST_TRIGONAL_HEX || isyst == SYST_HEXAGONAL) iuniq = 3;
    p.crys.a(korx::crysa::IUNIQ) = iuniq;
    if (iuniq >= 1 && iuniq <= 3) {
        // The letter is counted on from 'A': 1 gives A, 2 gives B and 3 gives C. The range test
        // above keeps other codes from printing as stray characters.
        add(out, "('IUNIQ     ',I10,10X,A1,' axis unique')",
            {long{iuniq}, std::string(1, static_cast<char>('A' + iuniq - 1))});
    } else {
        add(out, "('IUNIQ     ',I10,10X,'No unique axis')", {long{iuniq}});
    }
    const int ipola = p.space(SP_IPOLA);
    if (ipola >= 1 && ipola <= 8) {
        add(out, "('IPOLA     ',I10,10X,'Polar along ',A4)", {long{ipola}, name_of(kPolarNames, ipola)});
    } else {
        add(out, "('IPOLA     ',I10,10X,'Not polar')", {long{ipola}});
    }
    add(out, "('NTYPE     ',I10,10X,'Number of atom types')", {long{p.atoms(formula::NTYPE)}});
}

// Each type gives an ELEM record and a two-line SFAC record, in type order. ELEM and the second
// SFAC line both carry RAD2, at different precision.
void add_elements(Lines& out, const CrystalPrep& p) {
    const FormulaBlock& a = p.atoms;
    for (int t = 1; t <= a(formula::NTYPE); ++t) {
        const std::string symbol(p.crys.b.typsym(t));
        const double weight = a.real(formula::WEIGHT + t - 1);
        const double mu_rho = a.real(formula::MURHO + t - 1);
        add(out, "('ELEM      ',A2,2X,I6,5F10.5)",
            {symbol, long{a(formula::ELEMENT + t - 1)}, weight, mu_rho,
             a.real(formula::RAD1 + t - 1), a.real(formula::RAD2 + t - 1),
             a.real(formula::RAD3 + t - 1)});
        // The nine scattering-factor coefficients are split six and three. The second line has
        // room left for the anomalous terms, the cross-section and a radius.
        Items first{symbol};
        for (int i = 1; i <= 6; ++i) first.emplace_back(a.real(formula::coeff(i, t)));
        add(out, "('SFAC  ',A2,2X,6F10.5,' =')", first);
        // The cross-section is worked out here and not stored. A mass absorption coefficient of
        // 4.5 and a weight of 12 give 4.5 x 12 x 1.66043 = 89.663.
        add(out, "('          ',3F10.5,2F7.3,F11.3,F5.2)",
            {a.real(formula::coeff(7, t)), a.real(formula::coeff(8, t)),
             a.real(formula::coeff(9, t)), a.real(formula::FPRIME + t - 1),
             a.real(formula::FDOUBLE + t - 1), mu_rho * weight * CROSS_SECTION_FACTOR,
             a.real(formula::RAD2 + t - 1)});
    }
}

void add_origins(Lines& out, const std::vector<OriginVector>& orgvec) {
    // The count comes first, so a reader knows how many ORGVEC records follow. With no vectors it
    // is 0 and none follows.
    add(out, "('NORIG     ',I10,10X,'Nr. of origin translation vectors')",
        {static_cast<long>(orgvec.size())});
    for (const auto& v : orgvec) add(out, "('ORGVEC    ',3F10.7)", {v[0], v[1], v[2]});
}

void add_matrices(Lines& out, const CrystalPrep& p) {
    add(out, "('FRAC2C    ',3F15.6,/,10X,3F15.6,/,10X,3F15.6)", matrix_rows(p.matrix, matrix::FRAC2C));
    // Elements of reciprocal size have eleven decimals, because six would leave too few figures:
    // 0.01234567891 would become 0.012346.
    add(out, "('CART2F    ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)",
        matrix_rows(p.matrix, matrix::CART2F));
    add(out, "('RRMAT     ',3F15.6,/,10X,3F15.6,/,10X,3F15.6)", matrix_rows(p.matrix, matrix::RRMAT));
    add(out, "('SSMAT     ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)",
        matrix_rows(p.matrix, matrix::SSMAT));
    // The orientation matrix is optional, and KORIN tells whether the block holds one.
    if (p.matrix(matrix::KORIN) == 1) {
        add(out, "('ORIN      ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)",
            matrix_rows(p.matrix, matrix::ORIN));
    }
}

// Length of the first word of the parsed card.
int first_word_length(const korx::Context& ctx) {
    // A word is marked by a negative item type, whose size is the word's length as typed. The
    // stored word is cut to six letters, so this is where a longer one can be noticed. The result
    // is 0 when the card has no word.
    for (int j = 1; j <= korx::MAXITEMS; ++j) {
        const int kind = ctx.systa(korx::ITMTYP + j - 1);
        if (kind < 0) return -kind;
    }
    return 0;
}

// Reads the old CRYSDA to its end and returns the lines to carry over.
Lines unknown_records(korx::Context& ctx) {
    Lines kept;
    bool keeping = false;
    while (korx::keriff(ctx, SLOT_CRYSDA) == korx::LEND_DATA) {
        const std::string card(ctx.systb.get(korx::CARD));
        // A line that begins with a blank continues the record above it and shares its fate.
        // Blank-led lines before the first keyword are dropped, as `keeping` starts false.
        if (card[0] == ' ') {
            if (keeping) kept.push_back(card);
            continue;
        }
        // Cut to six letters, a longer word could pass for a known key, as CELLSDX would for
        // CELLSD, and its record would vanish silently. The job stops instead.
        if (first_word_length(ctx) > korx::WORD_CHARS) {
            korx::kerror(ctx, "Bad keyword (> 6 char) in old CRYSDA file", 190, "CRWRIT");
        }
        keeping = !is_known_crysda_key(korx::rtrim(ctx.systb.lit(1)));
        if (keeping) kept.push_back(card);
    }
    // crwrit writes the new file on this same slot, so it must stand at its start again.
    ctx.units.rewind(SLOT_CRYSDA);
    return kept;
}

void list_new_crysda(korx::Context& ctx, const Lines& lines) {
    const int lis1 = korx::lis1_slot(ctx);
    korx::write_line(ctx, lis1, " The CRYSDA file has been created");
    const int option = ctx.systa(korx::KOPT2);
    // From the third run on, the full print in LIS2 is left out, except under the two options that
    // also mark the file KEEP.
    if (ctx.systa(korx::IRUN) > 2 && option != OPTION_CRYSDA && option != OPTION_DODEVO) return;
    korx::write_line(ctx, lis1, "                                 : a print is given in LIS2");
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(/,' The following CRYSDA file has been created:',/)");
    for (const auto& line : lines) korx::write_fmt(ctx, lis2, "(1X,A80)", {line});
    korx::write_line(ctx, lis2, "");
}

}  // namespace

bool is_known_crysda_key(std::string_view word) {
    // The whole word is compared, so it must come without trailing blanks. CELL does not match
    // CELLSD.
    for (auto key : kKnownKeys) {
        if (key == word) return true;
    }
    return false;
}

std::string symit_coordinate(const korx::IVec3& row, int twelfths) {
    // The second modulo brings a negative remainder back into range: -3 gives 9.
    const int t = ((twelfths % TWELVE) + TWELVE) % TWELVE;
    // The weights give each allowed row its own index: (1,0,0) gives 7, "X", and (1,-1,0) gives 4,
    // "X-Y". A zero row gives 5, "ERR".
    int m = 2 * row[0] + 3 * row[1] + 4 * row[2] + 5;
    // Texts 1 to 3 begin with a minus and need no plus sign. Row (1,-1,0) with 4 twelfths moves
    // from 4 to 10 and reads "1/3+X-Y"; row (-1,0,0) with 6 twelfths stays at 3 and reads "1/2-X".
    if (t != 0 && m > 3) m += 6;
    const std::string_view text = (m >= 1 && m <= 15) ? kCoordinateText[m - 1] : "ERR";
    return std::string(kTranslationText[t]) + korx::padded(text, 4);
}

namespace {

// Lattice vectors in twelfths by lattice code; the first is always (0,0,0).
std::vector<korx::IVec3> lattice_twelfths(int ilatt) {
    // The number of vectors must agree with the block's NLATT, because crsymm announces NSXYZ from
    // NLATT but writes the SYMIT records from this table. The R vectors are those of the obverse
    // setting.
    switch (ilatt) {
        case LATT_A: return {{0, 0, 0}, {0, 6, 6}};
        case LATT_B: return {{0, 0, 0}, {6, 0, 6}};
        case LATT_C: return {{0, 0, 0}, {6, 6, 0}};
        case LATT_I: return {{0, 0, 0}, {6, 6, 6}};
        case LATT_F: return {{0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}};
        case LATT_R: return {{0, 0, 0}, {4, 8, 8}, {8, 4, 4}};
        default: return {{0, 0, 0}};
    }
}

korx::IVec3 rotation_row(const SpaceBlock& space, int k, int j, int sign) {
    return {sign * space.rot(k, j, 1), sign * space.rot(k, j, 2), sign * space.rot(k, j, 3)};
}

void add_symit(Lines& out, const SpaceBlock& space, int k, const korx::IVec3& c, int sign) {
    std::array<std::string, 3> text;
    for (int j = 1; j <= 3; ++j) {
        const int t = (space.trans(k, j) + c[j - 1]) % TWELVE;
        // Inversion changes the sign of the translation: 3 twelfths become 9. The modulo keeps 0
        // at 0 instead of 12, which has no text. The centering vector is negated too, which is
        // harmless because the negative of a lattice vector is again one; for R the two vectors
        // merely change places.
        const int shifted = sign > 0 ? t : (TWELVE - t) % TWELVE;
        text[j - 1] = symit_coordinate(rotation_row(space, k, j, sign), shifted);
    }
    add(out, "('SYMIT     ',2(A3,A4,' , '),A3,A4)",
        {text[0].substr(0, 3), text[0].substr(3), text[1].substr(0, 3), text[1].substr(3),
         text[2].substr(0, 3), text[2].substr(3)});
}

// Four twelfths become 0.3333333 in the F10.7 field. The values for which kTranslationText has ERR
// are written as 0.
double symmat_translation(int twelfths) {
    return (twelfths == 1 || twelfths == 5 || twelfths == 7 || twelfths == 11)
               ? 0.0
               : twelfths / static_cast<double>(TWELVE);
}

}  // namespace

std::vector<std::string> crsymm(const SpaceBlock& space) {
    Lines out;
    const int nsymm = space(SP_NSYMM);
    add(out, "('NSYMM     ',I10,10X,'Number of symmetry matrices')", {long{nsymm}});
    for (int k = 1; k <= nsymm; ++k) {
        // SYMMAT lists the operators without centering and without inversion. Each matrix row is
        // followed directly by its translation.
        Items items;
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) items.emplace_back(long{space.rot(k, j, i)});
            items.emplace_back(symmat_translation(space.trans(k, j)));
        }
        add(out, "('SYMMAT    ',3(3I3,1X,F10.7))", items);
    }
    const int nlatt = space(SP_NLATT);
    add(out, "('NLATT     ',I10,10X,'Nr. of lattice centering vectors')", {long{nlatt}});
    for (int v = 1; v <= nlatt; ++v) {
        add(out, "('CENVEC    ',3F10.7)", {space.cenv(1, v), space.cenv(2, v), space.cenv(3, v)});
    }
    const bool centric = space(SP_ICENT) == 1;
    // A centrosymmetric group with two operators and two lattice vectors has 2 x 2 x 2 = 8 SYMIT
    // records.
    const int nsxyz = (centric ? 2 : 1) * nsymm * nlatt;
    add(out, "('NSXYZ     ',I10,10X,'Number of X,Y,Z symmetry cards')", {long{nsxyz}});
    // For each lattice vector the plain operators come first, then their inverses, so the records
    // of one centering stay together.
    for (const auto& c : lattice_twelfths(space(SP_ILATT))) {
        for (int k = 1; k <= nsymm; ++k) add_symit(out, space, k, c, 1);
        if (!centric) continue;
        for (int k = 1; k <= nsymm; ++k) add_symit(out, space, k, c, -1);
    }
    return out;
}

void crwrit(korx::Context& ctx, CrystalPrep& prep) {
    const int status =
        korx::filinq(ctx, SLOT_CRYSDA, "CRYSDA", korx::Form::Formatted, korx::Access::Output);
    // The old records must be collected before any writing, since the new file overwrites them on
    // the same slot.
    const Lines old = status == korx::KSTAT_EXISTS ? unknown_records(ctx) : Lines{};
    Lines out;
    // The steps run in the order of the records in the file. add_contents and add_axes also store
    // values in `prep`, so the order is more than layout.
    add_header(ctx, out, prep);
    add_contents(out, prep);
    add_totals(ctx, out, prep);
    add_codes(out, prep);
    add_axes(out, prep);
    add_elements(out, prep);
    for (auto& line : crsymm(prep.space)) out.push_back(std::move(line));
    add_origins(out, origin(prep.space));
    add_matrices(out, prep);
    if (!old.empty()) {
        add(out, "('REMARK    Copy of unknown (old) records:')");
        for (const auto& line : old) add(out, "(A80)", {line});
    }
    add(out, "('END       ')");
    // Writing starts when the last line has been built, and list_new_crysda later prints these
    // same lines without reading the file back.
    for (const auto& line : out) korx::write_line(ctx, SLOT_CRYSDA, line);
    korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
    list_new_crysda(ctx, out);
}

}  // namespace qzstart
