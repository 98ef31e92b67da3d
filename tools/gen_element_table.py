#!/usr/bin/python3
"""Writes qzstart/element_table.cpp, the element data for Z = 1..100 plus D and T.

Run by hand (not part of the build):

    apt-get install -y python3-gemmi python3-xraylib python3-pymatgen
    /usr/bin/python3 tools/gen_element_table.py > qzstart/element_table.cpp

Sources (all Debian packages):
  gemmi     Cromer-Mann coefficients of International Tables Vol. C (1992), Table 6.1.1.4,
            for Z = 1..98; atomic weights; covalent radii (Cordero et al., 2008), except
            N 0.75 and O 0.73, the covalent radii this system has always carried.
  xraylib   f' (Fi) and f'' (-Fii) and the total mass attenuation coefficient
            (CS_Total, cm**2/g) at the mean K-alpha energy of each radiation.
  pymatgen  metallic radii (coordination 12) and Slater's empirical atomic radii
            (J. Chem. Phys. 41 (1964) 3199), read from its periodic-table data file.
Four rows (H, C, Fe, Mo) are kept exactly as the system has always carried them.
"""

import importlib.util
import json
import pathlib
import sys

import gemmi
import xraylib

SYMBOLS = ("H HE LI BE B C N O F NE NA MG AL SI P S CL AR K CA SC TI V CR MN FE CO NI CU "
           "ZN GA GE AS SE BR KR RB SR Y ZR NB MO TC RU RH PD AG CD IN SN SB TE I XE CS BA "
           "LA CE PR ND PM SM EU GD TB DY HO ER TM YB LU HF TA W RE OS IR PT AU HG TL PB BI "
           "PO AT RN FR RA AC TH PA U NP PU AM CM BK CF ES FM").split()
assert len(SYMBOLS) == 100

# Mean K-alpha wavelengths of Ag, Mo, Cu, Fe, Cr (Angstrom), the radiation table's order.
WAVELENGTHS = (0.560871, 0.710730, 1.541838, 1.937355, 2.291002)
HC_KEV_ANGSTROM = 12.398419843320026

NO_MU_RHO = 2000.0
# Elements whose absorption is taken from a neighbour: they carry no value of their own.
SUBSTITUTED = {84, 85, 87, 88, 89, 91, 93} | set(range(95, 101))

# Rows that must stay exactly as given: weight, radii, a1 b1 a2 b2 a3 b3 a4 b4 c,
# f' and f'' for Mo and Cu, mu/rho for Ag Mo Cu Fe Cr.
FIXED = {
    1: dict(weight=1.008, radius=(0.78, 0.32, 0.79),
            cm=(0.493, 10.5109, 0.3229, 26.1257, 0.1402, 3.1424, 0.0408, 57.7997, 0.003),
            mo=(0.0, 0.0), cu=(0.0, 0.0), mu=(0.37, 0.37, 0.39, 0.40, 0.41)),
    6: dict(weight=12.011, radius=(0.916, 0.77, 0.91),
            cm=(2.31, 20.8439, 1.02, 10.2075, 1.5886, 0.5687, 0.865, 51.6512, 0.2156),
            mo=(0.002, 0.002), cu=(0.017, 0.009), mu=(0.35, 0.53, 4.22, 8.55, 14.46)),
    26: dict(weight=55.847, radius=(1.274, 1.17, 1.72),
             cm=(11.7695, 4.7611, 7.3573, 0.3072, 3.5222, 15.3535, 2.3045, 76.8805, 1.0369),
             mo=(0.301, 0.845), cu=(-1.179, 3.204), mu=(19.31, 37.74, 304.4, 70.4, 113.1)),
    42: dict(weight=95.94, radius=(1.4, 1.3, 2.01),
             cm=(3.7025, 0.2772, 17.2356, 1.0958, 12.8876, 11.004, 3.7429, 61.6584, 4.3875),
             mo=(-1.825, 0.688), cu=(-0.191, 2.735), mu=(62.53, 18.44, 158.3, 292.6, 457.4)),
}
MO, CU = 1, 2  # columns of Mo and Cu

# Covalent radii (second radius) this system has always carried for N and O; they
# replace the values of the table for these two elements.
COVALENT = {7: 0.75, 8: 0.73}


def pymatgen_table():
    module = importlib.util.find_spec("pymatgen")
    if module is None or not module.submodule_search_locations:
        sys.exit("python3-pymatgen is needed for the radii")
    path = pathlib.Path(list(module.submodule_search_locations)[0]) / "core" / "periodic_table.json"
    data = json.loads(path.read_text())
    return {entry["Atomic no"]: entry for entry in data.values()}


def number_or_none(value):
    return value if isinstance(value, (int, float)) else None


def significant(value, digits):
    return float(f"{value:.{digits}g}")


def radii(z, pmg):
    covalent = COVALENT.get(z, round(gemmi.Element(z).covalent_r, 3))
    entry = pmg.get(z, {})
    metallic = number_or_none(entry.get("Metallic radius"))
    slater = number_or_none(entry.get("Atomic radius"))
    first = metallic if metallic is not None else covalent
    third = slater if slater is not None else first
    return (round(first, 3), covalent, round(third, 3))


def cromer_mann(z):
    if z > 98:
        return (0.0,) * 9
    c = gemmi.Element(z).it92.get_coefs()  # a1 a2 a3 a4 b1 b2 b3 b4 c
    return (c[0], c[4], c[1], c[5], c[2], c[6], c[3], c[7], c[8])


def energies():
    return [HC_KEV_ANGSTROM / w for w in WAVELENGTHS]


def dispersion(z):
    if z > 98:
        return [0.0] * 5, [0.0] * 5
    fp = [round(xraylib.Fi(z, e), 3) + 0.0 for e in energies()]
    fpp = [round(-xraylib.Fii(z, e), 3) + 0.0 for e in energies()]
    return fp, fpp


def absorption(z):
    if z in SUBSTITUTED:
        return [NO_MU_RHO] * 5
    return [significant(xraylib.CS_Total(z, e), 4) for e in energies()]


def row(z, pmg):
    weight = round(gemmi.Element(z).weight, 5)
    rad = radii(z, pmg)
    cm = cromer_mann(z)
    fp, fpp = dispersion(z)
    mu = absorption(z)
    fixed = FIXED.get(z)
    if fixed:
        weight, rad, cm, mu = fixed["weight"], fixed["radius"], fixed["cm"], list(fixed["mu"])
        fp[MO], fpp[MO] = fixed["mo"]
        fp[CU], fpp[CU] = fixed["cu"]
    return SYMBOLS[z - 1], weight, rad, cm, fp, fpp, mu


def numbers(values):
    return ", ".join(repr(float(v)) for v in values)


def emit(symbol, weight, rad, cm, fp, fpp, mu, comment):
    print(f'    {{"{symbol}", {float(weight)!r}, {{{numbers(rad)}}},  // {comment}')
    print(f"     {{{numbers(cm)}}},")
    print(f"     {{{numbers(fp)}}},")
    print(f"     {{{numbers(fpp)}}},")
    print(f"     {{{numbers(mu)}}}}},")


HEADER = """\
// Element data for Z = 1..100, then D and T: generated by tools/gen_element_table.py.
//
// Where the numbers come from (Debian packages gemmi {gemmi}, xraylib {xraylib}, pymatgen):
// - Cromer-Mann coefficients a1 b1 a2 b2 a3 b3 a4 b4 c: International Tables Vol. C (1992),
//   Table 6.1.1.4, as shipped with gemmi; for most elements the values of Vol. IV
//   (Cromer and Mann). Elements 99 and 100 have none: zero coefficients.
// - Atomic weights: gemmi (IUPAC standard weights; mass number for elements without one).
// - First radius: metallic radius for coordination 12 from pymatgen's periodic-table data;
//   the covalent radius where the element has no metallic radius.
// - Second radius: covalent radius (Cordero et al., Dalton Trans. 2008, 2832) from gemmi;
//   N and O keep the covalent radii 0.75 and 0.73 this system has always carried.
// - Third radius: Slater's empirical atomic radius (J. Chem. Phys. 41 (1964) 3199) from
//   pymatgen's periodic-table data; the first radius where Slater gives none.
// - f' and f'' (xraylib Fi and -Fii, Kissel's tables) and mu/rho (xraylib CS_Total,
//   cm**2/g) at the mean K-alpha energy 12.3984198/lambda keV of Ag, Mo, Cu, Fe and Cr
//   (lambda 0.560871, 0.710730, 1.541838, 1.937355, 2.291002 Angstrom); f' and f'' to three
//   decimals, mu/rho to four significant digits. Elements 99 and 100: zero f' and f''.
// - mu/rho is 2000.0 (no value) for 84, 85, 87-89, 91, 93 and 95-100: those elements take
//   the value of a neighbour (see cdabsc).
// - The rows of H, C, Fe and Mo (weight, radii, coefficients, f' and f'' for Mo and Cu,
//   mu/rho) are the values this system has always carried and are kept exactly.
// - D and T: weights 2.014 and 3.016, radii of H; they scatter and absorb as hydrogen.
// Do not edit by hand: change the generator and run it again.
#include "qzstart/elements.hpp"

namespace qzstart {{

namespace {{

// symbol, weight, radii 1-3; a1 b1 a2 b2 a3 b3 a4 b4 c; f' (Ag Mo Cu Fe Cr); f''; mu/rho
const std::array<ElementRow, ELEMENT_SYMBOLS> kRows{{{{"""

FOOTER = """\
}};

}  // namespace

const std::array<ElementRow, ELEMENT_SYMBOLS>& element_rows() { return kRows; }

}  // namespace qzstart"""


def main():
    pmg = pymatgen_table()
    print(HEADER.format(gemmi=gemmi.__version__, xraylib=xraylib.__version__))
    for z in range(1, 101):
        emit(*row(z, pmg), comment=str(z))
    hydrogen = FIXED[1]["radius"]
    zeros = (0.0,) * 9
    emit("D", 2.014, hydrogen, zeros, [0.0] * 5, [0.0] * 5, [0.0] * 5, comment="101 deuterium")
    emit("T", 3.016, hydrogen, zeros, [0.0] * 5, [0.0] * 5, [0.0] * 5, comment="102 tritium")
    print(FOOTER)


if __name__ == "__main__":
    main()
