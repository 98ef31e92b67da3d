// Crystal blocks built in memory from operator texts, and a CRYSDA file written with
// the record layouts of the crystal-data writer, for the kernel tests.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/numerics.hpp"

namespace korx::testing {

// One coordinate of an operator text: "-x+1/2" gives the row (-1, 0, 0) and 1/2.
inline void parse_coordinate(std::string_view text, std::array<int, 3>& row, double& t) {
    row = {0, 0, 0};
    t = 0.0;
    // The sign holds until a letter or fraction uses it up, then returns to plus, so a leading
    // term without a sign counts as positive.
    int sign = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') sign = 1;
        if (c == '-') sign = -1;
        if (c == 'x' || c == 'y' || c == 'z') {
            // The letters x, y and z select columns 0, 1 and 2. Only lower case is recognised, and
            // a coefficient can be only -1, 0 or 1.
            row[c - 'x'] = sign;
            sign = 1;
        }
        if (c >= '1' && c <= '9') {
            // A translation must be one digit, a slash and one digit: in "1/2" the numerator is at
            // i and the denominator at i + 2. A text that ends too early makes at() throw.
            t += sign * (c - '0') / static_cast<double>(text.at(i + 2) - '0');
            // Moves to the denominator, which the loop's own step then passes; otherwise it would
            // be read as the numerator of another fraction.
            i += 2;
            sign = 1;
        }
    }
}

// Fills operator k (1-based) of the block from a text like "-x,y+1/2,-z+1/2".
inline void set_operator(Crysa& a, int k, std::string_view text) {
    for (int j = 1; j <= 3; ++j) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        // After the last comma the text becomes empty, so a coordinate missing from the operator
        // text yields a zero row and no translation.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        std::array<int, 3> row{};
        double t = 0.0;
        parse_coordinate(part, row, t);
        // The first index is the row, that is the resulting coordinate, and the second the column,
        // the order in which symop1 reads rot. Rotations go into integer words and translations
        // into real ones.
        for (int i = 1; i <= 3; ++i) a(crysa::symrot(j, i, k)) = row[i - 1];
        a.real(crysa::symtra(j, k)) = t;
    }
}

// Centring vectors by lattice code, in the order of the lattice names in crysda_lines: 2 is A, 3
// B, 4 C, 5 I, 6 F and 7 R. The zero vector always comes first and is counted, so a primitive
// lattice has one vector; any other code is treated as primitive.
inline std::vector<Vec3> lattice_vectors(int ilatt) {
    switch (ilatt) {
        case 2: return {{0, 0, 0}, {0, 0.5, 0.5}};
        case 3: return {{0, 0, 0}, {0.5, 0, 0.5}};
        case 4: return {{0, 0, 0}, {0.5, 0.5, 0}};
        case 5: return {{0, 0, 0}, {0.5, 0.5, 0.5}};
        case 6: return {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
        // The obverse setting of a rhombohedral lattice on hexagonal axes.
        case 7: return {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}};
        default: return {{0, 0, 0}};
    }
}

// The determinant is dropped here, so the argument has to be a matrix that can be inverted.
inline Mat3 inverse(const Mat3& m) {
    Mat3 inv{};
    double det = 0.0;
    matinv(m, inv, det);
    return inv;
}

// A block with the cell, its matrices, the operators, centre and lattice.
inline Crystal make_crystal(const Cell& cell, const std::vector<std::string>& ops, int icent, int ilatt = 1) {
    Crystal c;
    Crysa& a = c.a;
    for (int i = 0; i < 6; ++i) a.real(crysa::CELL + i) = cell[i];
    const ReciprocalCell r = rcellr(cell);
    for (int i = 0; i < 6; ++i) a.real(crysa::RCELL + i) = r.rcell[i];
    a.real(crysa::VOLUM) = r.volume;
    a(crysa::NSYMM) = static_cast<int>(ops.size());
    for (std::size_t k = 0; k < ops.size(); ++k) set_operator(a, static_cast<int>(k) + 1, ops[k]);
    a(crysa::ICENT) = icent;
    a(crysa::ILATT) = ilatt;
    const auto vectors = lattice_vectors(ilatt);
    a(crysa::NLATT) = static_cast<int>(vectors.size());
    for (std::size_t l = 0; l < vectors.size(); ++l) {
        for (int i = 1; i <= 3; ++i) a.real(crysa::cenvec(i, static_cast<int>(l) + 1)) = vectors[l][i - 1];
    }
    // Operators times lattice vectors times the centre factor: two operators, a primitive lattice
    // and icent 2 give 2 x 1 x 2 = 4.
    a(crysa::IMULT) = static_cast<int>(ops.size() * vectors.size()) * icent;
    a.set_matrix(crysa::FRAC2C, matf2c(cell));
    // Each inverse is computed from the same matrix that is stored beside it, so the pairs FRAC2C
    // and CART2F, RRMAT and SSMAT stay consistent for any cell.
    a.set_matrix(crysa::CART2F, inverse(matf2c(cell)));
    a.set_matrix(crysa::RRMAT, cellrr(cell));
    a.set_matrix(crysa::SSMAT, inverse(cellrr(cell)));
    return c;
}

// One atom type of a CRYSDA file.
struct CrysdaType {
    std::string symbol;
    // Atoms in one formula unit; put_types multiplies this by the Z of the contents when a record
    // counts atoms per cell.
    double per_formula;
    int z;
    std::array<double, 13> sfac;  // a1 b1 a2 b2 a3 b3 a4 b4 c f' f'' sigma radius
};

// Cromer-Mann coefficients (International Tables for Crystallography, Vol. C,
// Table 6.1.1.4) with f' = f'' = 0 and a nominal cross-section and radius.
inline CrysdaType type_c(double n) {
    // At s = 0 the exponentials are 1, so the a values and c must add up to about the atomic
    // number: 2.31 + 1.02 + 1.5886 + 0.865 + 0.2156 = 5.9992.
    return {"C", n, 6, {2.31, 20.8439, 1.02, 10.2075, 1.5886, 0.5687, 0.865, 51.6512, 0.2156, 0, 0, 0.1, 0.77}};
}
inline CrysdaType type_n(double n) {
    // The large a1 is offset by the negative c, and the sum at s = 0 is 6.9946.
    return {"N", n, 7, {12.2126, 0.0057, 3.1322, 9.8933, 2.0125, 28.9975, 1.1663, 0.5826, -11.529, 0, 0, 0.2, 0.70}};
}
inline CrysdaType type_o(double n) {
    // The sum at s = 0 is 7.9994.
    return {"O", n, 8, {3.0485, 13.2771, 2.2868, 5.7011, 1.5463, 0.3239, 0.867, 32.9089, 0.2508, 0, 0, 0.3, 0.66}};
}

// The part of the file that the crystal block does not supply. Nothing checks it against the
// block, so a test that changes the cell contents or the group must keep spgr, z and symit in step
// with the operators itself.
struct CrysdaContents {
    std::string ccode = "MONOS";
    std::string title = "test compound";
    std::string spgr = "P 21/c";
    int z = 4;
    std::vector<CrysdaType> types;
    std::vector<std::string> symit;  // SYMIT texts, columns 11-37
};

// A format with slashes produces several lines from one call, and each becomes an entry of its own
// in the list.
inline void put(std::vector<std::string>& out, std::string_view format_text,
                const std::vector<fmt::Value>& items = {}) {
    for (auto& line : fmt::write(format_text, items)) out.push_back(std::move(line));
}

// Five types per line; a line followed by another ends with " =".
inline void put_types(std::vector<std::string>& out, const CrysdaContents& cc, std::string_view first,
                      std::string_view first_continued, std::string_view next, bool per_cell) {
    // Seven types give a first line with five in the first_continued layout and a second with two
    // in the next layout; up to five types use the plain first layout alone. An empty type list
    // writes no record.
    for (std::size_t start = 0; start < cc.types.size(); start += 5) {
        std::vector<fmt::Value> items;
        for (std::size_t t = start; t < std::min(start + 5, cc.types.size()); ++t) {
            items.emplace_back(cc.types[t].symbol);
            if (per_cell) {
                // The per-cell layout has an integer field, so the product is rounded: 6.0 per
                // formula unit with Z 4 gives 24.
                items.emplace_back(static_cast<long>(std::lround(cc.types[t].per_formula * cc.z)));
            } else {
                items.emplace_back(cc.types[t].per_formula);
            }
        }
        const bool more = start + 5 < cc.types.size();
        put(out, start > 0 ? next : (more ? first_continued : first), items);
    }
}

inline void put_matrix(std::vector<std::string>& out, std::string_view format_text, const Mat3& m) {
    // The elements are passed row by row through mat_index, so the printed order does not depend
    // on how Mat3 is stored. The formats used here put one row on each line.
    std::vector<fmt::Value> items;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) items.emplace_back(m[mat_index(i, j)]);
    }
    put(out, format_text, items);
}

// The records of a CRYSDA file for the block and contents, in the order written.
inline std::vector<std::string> crysda_lines(const Crystal& c, const CrysdaContents& cc) {
    // Cell, volume, symmetry and matrices come from the block, names and atom types from the
    // contents. The other values are constants, so they do not follow a change of cell or
    // composition.
    const Crysa& a = c.a;
    std::vector<std::string> out;
    put(out, "('CRYSDA    ',A6,' Crystal data file, date: ',I4,2I3,' RUN ',I3,' ',A4)",
        {cc.ccode, 2026L, 12L, 17L, 1L, std::string("    ")});
    put(out, "('TITLE     ',A64)", {cc.title});
    std::vector<fmt::Value> cell, zeros, rcell;
    for (int i = 1; i <= 6; ++i) {
        cell.emplace_back(a.cell(i));
        zeros.emplace_back(0.001);
        rcell.emplace_back(a.rcell(i));
    }
    put(out, "('CELL      ',6F10.5)", cell);
    put(out, "('CELLSD    ',6F10.5)", zeros);
    put(out, "('SPGR      ',A16)", {cc.spgr});
    put_types(out, cc, "('CELLCO    ',5(A2,I6,4X))", "('CELLCO    ',5(A2,I6,4X),' =')", "(10X,5(A2,I6,4X))", true);
    put(out, "('RCELL     ',3F10.7,3F10.5)", rcell);
    put(out, "('VOLUM     ',2F10.3,20X,'Volume, Sigma(Volume)')", {a.real(crysa::VOLUM), 0.5});
    put(out, "('WAVE      ',A2,8X,4F10.6,' <A>,A1,A2,B')",
        {std::string("MO"), 0.710730, 0.709300, 0.713590, 0.632288});
    put_types(out, cc, "('FORMUL    ',5(A2,F9.2,1X))", "('FORMUL    ',5(A2,F9.2,1X),' =')",
              "('          ',5(A2,F9.2,1X))", false);
    // From MOLW to DCALC only Z is taken from the contents; the other numbers are fixed.
    put(out, "('MOLW      ',F10.3,10X,'Molecular weight')", {180.16});
    put(out, "('Z         ',I10,10X,'Number of formula units/cell')", {static_cast<long>(cc.z)});
    put(out, "('NELEC     ',I10,10X,'Total number of electrons')", {384L});
    put(out, "('F000      ',F10.2,10X,'F000 including anom.scatt.')", {384.0});
    put(out, "('MU        ',F10.3,10X,'Linear abs. coeff. in cm**-1')", {1.234});
    put(out, "('DCALC     ',F10.3,10X,'Calculated density')", {1.456});
    if (a.icent() == 2) {
        put(out, "('ICENT     ',9X,'2',10X,'Centrosymmetric')");
    } else {
        put(out, "('ICENT     ',9X,'1',10X,'Noncentrosymmetric')");
    }
    const std::array<std::string, 7> lattices = {"Primitive", "A-centered", "B-centered", "C-centered",
                                                 "I-centered", "F-centered", "R-centered"};
    // Here a lattice code outside 1 to 7 throws, although lattice_vectors accepts it as primitive.
    put(out, "('ILATT     ',I10,10X,A12)", {static_cast<long>(a.ilatt()), lattices.at(a.ilatt() - 1)});
    // The crystal system, Laue group and unique axis are fixed as monoclinic with b unique,
    // whatever cell and operators the block holds.
    put(out, "('ISYST     ',I10,10X,A12)", {2L, std::string("Monoclinic")});
    put(out, "('ILAUE     ',I10,10X,A8)", {2L, std::string("2/m")});
    put(out, "('IMULT     ',I10,10X,'Multiplicity of genl. position')", {static_cast<long>(a.imult())});
    put(out, "('IUNIQ     ',I10,10X,A1,' axis unique')", {2L, std::string("B")});
    put(out, "('IPOLA     ',I10,10X,'Not polar')", {0L});
    put(out, "('NTYPE     ',I10,10X,'Number of atom types')", {static_cast<long>(cc.types.size())});
    // Each type takes three lines: ELEM, then SFAC with six coefficients and a continuation mark,
    // then the remaining seven. The five real numbers of ELEM are the same for every type.
    for (const CrysdaType& t : cc.types) {
        put(out, "('ELEM      ',A2,2X,I6,5F10.5)", {t.symbol, static_cast<long>(t.z), 12.011, 0.8, 0.77, 1.7, 0.9});
        put(out, "('SFAC  ',A2,2X,6F10.5,' =')", {t.symbol, t.sfac[0], t.sfac[1], t.sfac[2], t.sfac[3], t.sfac[4], t.sfac[5]});
        put(out, "('          ',3F10.5,2F7.3,F11.3,F5.2)",
            {t.sfac[6], t.sfac[7], t.sfac[8], t.sfac[9], t.sfac[10], t.sfac[11], t.sfac[12]});
    }
    put(out, "('NSYMM     ',I10,10X,'Number of symmetry matrices')", {static_cast<long>(a.nsymm())});
    // One line per operator, made of three groups of a matrix row and its translation. For
    // "-x,y+1/2,-z+1/2" they are -1 0 0 0.0, then 0 1 0 0.5, then 0 0 -1 0.5.
    for (int k = 1; k <= a.nsymm(); ++k) {
        std::vector<fmt::Value> items;
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) items.emplace_back(static_cast<long>(a.rot(j, i, k)));
            items.emplace_back(a.tra(j, k));
        }
        put(out, "('SYMMAT    ',3(3I3,1X,F10.7))", items);
    }
    put(out, "('NLATT     ',I10,10X,'Nr. of lattice centering vectors')", {static_cast<long>(a.nlatt())});
    for (int l = 1; l <= a.nlatt(); ++l) put(out, "('CENVEC    ',3F10.7)", {a.cenvec(1, l), a.cenvec(2, l), a.cenvec(3, l)});
    // This count follows the SYMIT texts and not NSYMM: the monoclinic compound has four texts but
    // two operators.
    put(out, "('NSXYZ     ',I10,10X,'Number of X,Y,Z symmetry cards')", {static_cast<long>(cc.symit.size())});
    for (const auto& s : cc.symit) out.push_back("SYMIT     " + s);
    put(out, "('NORIG     ',I10,10X,'Nr. of origin translation vectors')", {1L});
    put(out, "('ORGVEC    ',3F10.7)", {0.0, 0.0, 0.0});
    put_matrix(out, "('FRAC2C    ',3F15.6,/,10X,3F15.6,/,10X,3F15.6)", a.matrix(crysa::FRAC2C));
    // The inverse matrices hold small numbers and so get 11 decimals instead of 6. For the
    // monoclinic cell the first element of RRMAT is 56.25, while that of SSMAT is about 0.0191.
    put_matrix(out, "('CART2F    ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)", a.matrix(crysa::CART2F));
    put_matrix(out, "('RRMAT     ',3F15.6,/,10X,3F15.6,/,10X,3F15.6)", a.matrix(crysa::RRMAT));
    put_matrix(out, "('SSMAT     ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)", a.matrix(crysa::SSMAT));
    put(out, "('END       ')");
    return out;
}

// The monoclinic test compound: P 21/c, Z 4, C6 O6 per formula unit.
inline Crystal monoclinic_crystal() {
    // The two operators together with icent 2 make up the four general positions of the group.
    return make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
}

inline CrysdaContents monoclinic_contents() {
    CrysdaContents cc;
    cc.types = {type_c(6.0), type_o(6.0)};
    // Each coordinate is a three-character translation and a four-character signed letter. With
    // two separators of three characters the text is 7 + 3 + 7 + 3 + 7 = 27 long and fills columns
    // 11 to 37 after the ten-character record name.
    auto symit = [](const char* t1, const char* c1, const char* t2, const char* c2, const char* t3, const char* c3) {
        return fmt::line("(2(A3,A4,' , '),A3,A4)", {std::string(t1), std::string(c1), std::string(t2),
                                                   std::string(c2), std::string(t3), std::string(c3)});
    };
    // The inversion images are written out here, unlike in the operator list. The fourth text is
    // the inverse of the second, (x, -y-1/2, z-1/2), moved by whole cells to (x, 1/2-y, 1/2+z).
    cc.symit = {symit("   ", "X   ", "   ", "Y   ", "   ", "Z   "), symit("   ", "-X  ", "1/2", "+Y  ", "1/2", "-Z  "),
                symit("   ", "-X  ", "   ", "-Y  ", "   ", "-Z  "), symit("   ", "X   ", "1/2", "-Y  ", "1/2", "+Z  ")};
    return cc;
}

inline void write_crysda_file(const std::filesystem::path& name, const std::vector<std::string>& lines) {
    // An existing file of this name is overwritten. The stream closes on return, so a test can
    // open the file for reading straight afterwards.
    std::ofstream out(name);
    for (const auto& line : lines) out << line << '\n';
}

}  // namespace korx::testing
