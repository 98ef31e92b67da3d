#!/usr/bin/python3
"""Writes data/orbase, the model data base of search fragments for the orientation route.

Run by hand (not part of the build; plain Python 3, no packages needed):

    python3 tools/gen_orbase.py > data/orbase

Every model is built here from standard bond lengths and angles; no coordinates are
taken from any structure or program. Sources of the values:
  [A]  Allen, Kennard, Watson, Brammer, Orpen & Taylor, J. Chem. Soc. Perkin Trans. II
       (1987) S1-S19 (International Tables Vol. C, Table 9.5.1.1): mean bond lengths.
  [EH] Engh & Huber, Acta Cryst. A47 (1991) 392-400: the peptide unit.
  [C]  textbook ring geometry (regular polygons, chairs with the tetrahedral or
       the observed mean ring angle).
Models with rings of unequal bonds, or of fused rings, are relaxed to their bond
lengths and bond angles (as 1-3 distances) by a small least-squares fit, starting
from an idealised geometry; the fit leaves every bond within 0.01 A of its value.

A model is: header "ATMOD code number CART", REMARK lines, ATOM lines (Cartesian
Angstrom, about the centroid), END. Codes are at most six characters; numbers are
whole. To add a model, write a builder returning (code, number, remarks, atoms) and
list it in MODELS.
"""

import math

# ---------------------------------------------------------------------------
# Small vector algebra
# ---------------------------------------------------------------------------


def add(a, b):
    return [a[i] + b[i] for i in range(3)]


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def scale(a, s):
    return [x * s for x in a]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    return scale(a, 1.0 / norm(a))


def dist(a, b):
    return norm(sub(a, b))


def rad(deg):
    return math.radians(deg)


def third_side(a, b, angle):
    """The 1-3 distance across an angle (degrees) between bonds a and b."""
    return math.sqrt(a * a + b * b - 2 * a * b * math.cos(rad(angle)))


def polygon(n, bond, phase=0.0, z=0.0):
    """A regular n-gon of side `bond` in the xy plane."""
    r = bond / (2 * math.sin(math.pi / n))
    return [[r * math.cos(phase + 2 * math.pi * k / n), r * math.sin(phase + 2 * math.pi * k / n), z]
            for k in range(n)]


# ---------------------------------------------------------------------------
# Least-squares relaxation to distance targets (bonds and 1-3 distances)
# ---------------------------------------------------------------------------


BOND_WEIGHT = 100.0


def restraints(bonds, angles):
    """Bond targets weigh more than 1-3 (angle) targets: where the two cannot both be
    met (ring strain), the bond lengths are kept."""
    return [(i, j, d, BOND_WEIGHT) for i, j, d in bonds] + [(i, j, d, 1.0) for i, j, d in angles]


def relax(xyz, targets, planar=False, cycles=20000):
    """Moves the atoms so that each weighted (i, j, d, w) target distance is met;
    steepest descent with a step that grows while the sum of squares falls."""
    xyz = [list(p) for p in xyz]
    step = 0.05

    def residual(pos):
        return sum(w * (dist(pos[i], pos[j]) - d) ** 2 for i, j, d, w in targets)

    value = residual(xyz)
    for _ in range(cycles):
        grad = [[0.0, 0.0, 0.0] for _ in xyz]
        for i, j, d, w in targets:
            v = sub(xyz[i], xyz[j])
            r = norm(v)
            g = scale(v, 2 * w * (r - d) / r)
            grad[i] = add(grad[i], g)
            grad[j] = sub(grad[j], g)
        if planar:
            for g in grad:
                g[2] = 0.0
        trial = [sub(p, scale(g, step)) for p, g in zip(xyz, grad)]
        new = residual(trial)
        if new < value:
            xyz, value, step = trial, new, step * 1.2
        else:
            step *= 0.5
        if value < 1e-12 or step < 1e-12:
            break
    return xyz


def angle_targets(bonds, xyz_names, angle_of):
    """1-3 targets for every pair of bonds sharing an atom; angle_of(i, centre, j)
    gives the angle in degrees (or None to leave it free)."""
    length = {}
    for i, j, d in bonds:
        length[(i, j)] = length[(j, i)] = d
    neighbours = {}
    for i, j, _ in bonds:
        neighbours.setdefault(i, []).append(j)
        neighbours.setdefault(j, []).append(i)
    out = []
    for c, ns in neighbours.items():
        for a in range(len(ns)):
            for b in range(a + 1, len(ns)):
                i, j = ns[a], ns[b]
                ang = angle_of(i, c, j)
                if ang is not None:
                    out.append((i, j, third_side(length[(i, c)], length[(c, j)], ang)))
    return out


def centred(xyz):
    c = scale([sum(p[i] for p in xyz) for i in range(3)], 1.0 / len(xyz))
    return [sub(p, c) for p in xyz]


# ---------------------------------------------------------------------------
# Standard values (Angstrom, degrees)
# ---------------------------------------------------------------------------
C_AR = 1.39        # C-C aromatic, phenyl [A] (1.384-1.397)
C_AR_NAPH = 1.40   # naphthalene, mean of its C-C bonds [A]
C_N_PY = 1.34      # C-N in pyridine [A] (1.337)
C_C_PY = 1.38      # C-C in pyridine [A]
C_CP = 1.42        # C-C in a metal-bound cyclopentadienyl ring [A]
FE_CP = 1.65       # iron to ring centroid in ferrocene [A]
C_SP3 = 1.53       # Csp3-Csp3 [A]
C_O_RING = 1.43    # C-O ether in a pyranose ring [A]
C_O_OH = 1.42      # C-OH [A]
C_AR_AR = 1.49     # C(aryl)-C(aryl) between rings (biphenyl, bipyridine) [A]
P_C = 1.83         # P-C(aryl) in triarylphosphines [A]
CPC = 103.0        # C-P-C in triphenylphosphine [A]
TETRA = 109.47


# ---------------------------------------------------------------------------
# Model builders: each returns (code, number, remarks, [(name, xyz), ...])
# ---------------------------------------------------------------------------


def phenyl():
    ring = polygon(6, C_AR)
    return ("PHENYL", 1, ["Phenyl ring (benzene) C6: regular hexagon, C-C 1.39 A [A]"],
            [(f"C{k + 1}", p) for k, p in enumerate(ring)])


def naphthalene():
    # Two regular hexagons sharing the bond C9-C10 along y.
    r = C_AR_NAPH
    h = r * math.sqrt(3) / 2
    pts = {
        "C9": [0, r / 2, 0], "C10": [0, -r / 2, 0],
        "C1": [h, r, 0], "C2": [2 * h, r / 2, 0], "C3": [2 * h, -r / 2, 0], "C4": [h, -r, 0],
        "C5": [-h, -r, 0], "C6": [-2 * h, -r / 2, 0], "C7": [-2 * h, r / 2, 0], "C8": [-h, r, 0],
    }
    order = ["C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10"]
    return ("NAPHTH", 2, ["Naphthalene C10: two regular hexagons, C-C 1.40 A (mean) [A]"],
            [(n, pts[n]) for n in order])


def relaxed_ring(names, lengths, angle, planar=True, start=None):
    n = len(names)
    xyz = start or polygon(n, sum(lengths) / n)
    bonds = [(k, (k + 1) % n, lengths[k]) for k in range(n)]
    targets = restraints(bonds, angle_targets(bonds, names, lambda i, c, j: angle))
    return relax(xyz, targets, planar=planar)


def pyridine():
    names = ["N1", "C2", "C3", "C4", "C5", "C6"]
    lengths = [C_N_PY, C_C_PY, C_C_PY, C_C_PY, C_C_PY, C_N_PY]
    xyz = relaxed_ring(names, lengths, 120.0)
    return ("PYRIDN", 3, ["Pyridine C5N: C-N 1.34, C-C 1.38 A [A], ring angles 120 deg",
                          "  (fitted)"],
            list(zip(names, xyz)))


def cyclopentadienyl():
    ring = polygon(5, C_CP)
    return ("CPENTA", 4, ["Cyclopentadienyl C5: regular pentagon, C-C 1.42 A [A]"],
            [(f"C{k + 1}", p) for k, p in enumerate(ring)])


def chair(bond, angle):
    """Six atoms of an ideal chair: alternately z = +h and -h on a circle of radius r,
    with r and h solved for the bond and the ring angle."""
    d13 = third_side(bond, bond, angle)
    # Atoms k and k+2 are 120 deg apart at equal z: d13 = r sqrt(3); atoms k, k+1 are
    # 60 deg apart with dz = 2h: bond**2 = r**2 + 4 h**2.
    r = d13 / math.sqrt(3)
    h = math.sqrt(bond * bond - r * r) / 2
    return [[r * math.cos(math.pi * k / 3), r * math.sin(math.pi * k / 3), h if k % 2 == 0 else -h]
            for k in range(6)]


def cyclohexane():
    xyz = chair(C_SP3, 111.0)
    return ("CYHEX", 5, ["Cyclohexane C6, chair: C-C 1.53 A [A], C-C-C 111.0 deg [C]"],
            [(f"C{k + 1}", p) for k, p in enumerate(xyz)])


def substituent(centre, a, b, bond, axial_up):
    """Position of a substituent on a ring atom with ring neighbours a and b: the
    equatorial (axial_up None) or axial direction of an ideal tetrahedral centre."""
    u = unit(add(unit(sub(centre, a)), unit(sub(centre, b))))
    n = unit(cross(sub(a, centre), sub(b, centre)))
    half = rad(TETRA / 2)
    d1 = add(scale(u, math.cos(half)), scale(n, math.sin(half)))
    d2 = sub(scale(u, math.cos(half)), scale(n, math.sin(half)))
    # The axial bond is the one closer to the ring's mean normal (z here).
    axial, equatorial = (d1, d2) if abs(d1[2]) > abs(d2[2]) else (d2, d1)
    return add(centre, scale(equatorial if axial_up is None else axial, bond))


def pyranose():
    # Ring O5 C1 C2 C3 C4 C5 as a chair, relaxed to C-O 1.43, C-C 1.52, ring angles
    # 110.5 (C-C-C), 110.0 (C-C-O) and 112.0 (C-O-C); then the exocyclic O1-O4 and C6
    # all equatorial, as in beta-D-glucopyranose.
    names = ["O5", "C1", "C2", "C3", "C4", "C5"]
    lengths = [C_O_RING, 1.52, 1.52, 1.52, 1.52, C_O_RING]
    n = 6
    bonds = [(k, (k + 1) % n, lengths[k]) for k in range(n)]

    def ring_angle(i, c, j):
        if names[c] == "O5":
            return 112.0
        return 110.0 if "O5" in (names[i], names[j]) else 110.5

    ring = relax(chair(1.50, 110.5), restraints(bonds, angle_targets(bonds, names, ring_angle)))
    atoms = list(zip(names, ring))
    for k, name in ((1, "O1"), (2, "O2"), (3, "O3"), (4, "O4")):
        atoms.append((name, substituent(ring[k], ring[k - 1], ring[k + 1], C_O_OH, None)))
    atoms.append(("C6", substituent(ring[5], ring[4], ring[0], C_SP3, None)))
    return ("PYRANO", 6, ["Pyranose ring C5O with O1-O4 and C6 equatorial (beta-D-gluco):",
                          "  C-O 1.43 (ring), 1.42 (OH), C-C 1.52-1.53 A [A]; chair fitted to",
                          "  ring angles 110-112 deg; substituents tetrahedral"], atoms)


def steroid():
    # Gonane C17 (rings A, B, C chairs, trans fused; ring D a cyclopentane), the
    # skeleton of the steroids. Start: rings A-C on the diamond lattice (tetrahedral
    # angles); ring D placed roughly; all relaxed to C-C 1.53 A, 109.5 deg in the
    # six-rings and 104 deg in ring D.
    ringA = chair(C_SP3, TETRA)                     # C1 C2 C3 C4 C5 C10 in ring order
    pos = dict(zip(["C1", "C2", "C3", "C4", "C5", "C10"], ringA))

    # Inversion through the midpoint of a bond of a tetrahedral chair maps the chair
    # onto the trans-fused neighbour chair sharing that bond (diamond lattice).
    def inverted(centre_pair, mapping):
        m = scale(add(pos[centre_pair[0]], pos[centre_pair[1]]), 0.5)
        for old, new in mapping.items():
            pos[new] = sub(scale(m, 2), pos[old])

    # Ring B (C5 C6 C7 C8 C9 C10) shares C5-C10 with ring A: the inversion swaps C5 and
    # C10; C1 (bonded to C10) goes to C6 (bonded to C5), C4 (bonded to C5) to C9.
    inverted(("C5", "C10"), {"C1": "C6", "C2": "C7", "C3": "C8", "C4": "C9"})
    # Ring C (C8 C9 C11 C12 C13 C14) shares C8-C9 with ring B (C5 C6 C7 C8 C9 C10):
    # C7 (bonded to C8) -> C11 (bonded to C9); C10 (bonded to C9) -> C14 (bonded to C8);
    # C6 -> C12 (bonded to C11), C5 -> C13 (bonded to C14 and C12).
    inverted(("C8", "C9"), {"C7": "C11", "C6": "C12", "C5": "C13", "C10": "C14"})
    # Ring D: C13 C14 C15 C16 C17; start C15, C16, C17 from the positions ring C's
    # continuation would have, pulled in, then relax.
    c13, c14 = pos["C13"], pos["C14"]
    mid = scale(add(c13, c14), 0.5)
    out = unit(sub(mid, scale(add(pos["C12"], pos["C8"]), 0.5)))
    along = unit(sub(c13, c14))
    pos["C15"] = add(add(c14, scale(out, 1.2)), scale(along, -0.4))
    pos["C17"] = add(add(c13, scale(out, 1.2)), scale(along, 0.4))
    pos["C16"] = add(mid, scale(out, 2.2))

    names = [f"C{k}" for k in range(1, 18)]
    index = {n: k for k, n in enumerate(names)}
    ring_bonds = [("C1", "C2"), ("C2", "C3"), ("C3", "C4"), ("C4", "C5"), ("C5", "C10"),
                  ("C10", "C1"), ("C5", "C6"), ("C6", "C7"), ("C7", "C8"), ("C8", "C9"),
                  ("C9", "C10"), ("C9", "C11"), ("C11", "C12"), ("C12", "C13"),
                  ("C13", "C14"), ("C14", "C8"), ("C14", "C15"), ("C15", "C16"),
                  ("C16", "C17"), ("C17", "C13")]
    bonds = [(index[x], index[y], C_SP3) for x, y in ring_bonds]
    ring_d = {"C13", "C14", "C15", "C16", "C17"}

    def angle(i, c, j):
        trio = {names[i], names[c], names[j]}
        return 104.0 if trio <= ring_d else TETRA

    xyz = relax([pos[n] for n in names], restraints(bonds, angle_targets(bonds, names, angle)))
    return ("STEROI", 7, ["Steroid skeleton (gonane) C17: rings A-C chairs, trans fused;",
                          "  ring D cyclopentane; C-C 1.53 A [A], 109.5 deg in the six-rings,",
                          "  104 deg in ring D [C] (fitted)"],
            list(zip(names, xyz)))


def biphenyl():
    ring = polygon(6, C_AR)        # vertex 0 on +x
    r = norm(ring[0])
    shift = r + C_AR_AR / 2
    atoms = []
    for k, q in enumerate(ring):
        atoms.append((f"C{k + 1}", [q[0] + shift, q[1], 0.0]))
    for k, q in enumerate(ring):
        atoms.append((f"C{k + 7}", [-q[0] - shift, q[1], 0.0]))
    return ("BIPHEN", 8, ["Biphenyl C12, planar: C-C 1.39 A in the rings, 1.49 A between",
                          "  them [A]"], atoms)


def rotate_about(v, axis, angle):
    """Rodrigues rotation of v about a unit axis by angle (radians)."""
    c, s = math.cos(angle), math.sin(angle)
    return add(add(scale(v, c), scale(cross(axis, v), s)), scale(axis, dot(axis, v) * (1 - c)))


def triphenylphosphine():
    # P on the threefold axis z; P-C bonds at the angle t to -z with C-P-C = 103 deg;
    # each ring plane contains its P-C bond and is turned 40 deg from the plane through
    # the axis (the propeller).
    cos_cpc = math.cos(rad(CPC))
    # For three bonds at angle t from the axis: cos(CPC) = cos^2 t + sin^2 t cos 120.
    cos_t = math.sqrt((cos_cpc + 0.5) / 1.5)
    t = math.acos(cos_t)
    atoms = [("P1", [0.0, 0.0, 0.0])]
    ring = polygon(6, C_AR)        # vertex 0 on +x: the ipso atom
    r = norm(ring[0])
    for m in range(3):
        phi = 2 * math.pi * m / 3
        u = [math.sin(t) * math.cos(phi), math.sin(t) * math.sin(phi), -math.cos(t)]
        w0 = unit(cross([0, 0, 1], u))           # perpendicular to u and the axis plane
        w0 = unit(cross(u, w0))                  # in the plane of u and the axis
        w = rotate_about(w0, u, rad(40.0))
        centre = scale(u, P_C + r)
        for k, q in enumerate(ring):
            # ring vertex q (xy plane, vertex 0 at +x) mapped: x -> -u, y -> w
            pos = add(centre, add(scale(u, -q[0]), scale(w, q[1])))
            atoms.append((f"C{6 * m + k + 1}", pos))
    return ("PPH3", 9, ["Triphenylphosphine PC18: P-C 1.83 A, C-P-C 103 deg, C-C 1.39 A",
                        "  [A]; threefold propeller, rings turned 40 deg"], atoms)


def bipyridine():
    # 2,2'-bipyridine, planar, N atoms trans. Ring 1: N1 C2 C3 C4 C5 C6 fitted as for
    # pyridine, C2 on +x; ring 2 its inversion image through the midpoint of C2-C2'.
    names = ["C2", "C3", "C4", "C5", "C6", "N1"]
    lengths = [C_C_PY, C_C_PY, C_C_PY, C_C_PY, C_N_PY, C_N_PY]
    xyz = relaxed_ring(names, lengths, 120.0)
    # Put C2 on +x at the ring's outward direction, centroid of the ring on the x axis.
    cen = scale([sum(p[i] for p in xyz) for i in range(3)], 1 / 6)
    xyz = [sub(p, cen) for p in xyz]
    ang = math.atan2(xyz[0][1], xyz[0][0])
    xyz = [rotate_about(p, [0, 0, 1], -ang) for p in xyz]
    shift = xyz[0][0] + C_AR_AR / 2
    atoms = [(n, [p[0] - shift, p[1], 0.0]) for n, p in zip(names, xyz)]
    atoms += [(n + "'", [-p[0] + shift, -p[1], 0.0]) for n, p in zip(names, xyz)]
    return ("BIPY", 10, ["2,2'-Bipyridine C10N2, planar, N trans: C-N 1.34, C-C 1.38 A in",
                         "  the rings, C2-C2' 1.49 A [A]; ring angles 120 deg (fitted)"], atoms)


def porphyrin():
    # Porphine core C20N4, planar, fourfold. Bonds [A]: N-Ca 1.38, Ca-Cb 1.44,
    # Cb-Cb 1.35, Ca-Cm 1.39. Angles: 108 in the pyrrole ring (106 at N), 125 at Cm,
    # the Ca angles outside the pyrrole 126 (N-Ca-Cm) and 124 (Cb-Ca-Cm).
    names, xyz = [], []
    for q in range(4):
        phi = math.pi / 2 * q
        def place(rr, dphi):
            return [rr * math.cos(phi + dphi), rr * math.sin(phi + dphi), 0.0]
        names += [f"N{q + 1}", f"C{5 * q + 1}", f"C{5 * q + 2}", f"C{5 * q + 3}",
                  f"C{5 * q + 4}", f"C{5 * q + 5}"]
        # N, Ca, Cb, Cb, Ca on a pyrrole about the direction phi; Cm at phi + 45 deg.
        xyz += [place(2.05, 0), place(2.9, -0.38), place(4.2, -0.24), place(4.2, 0.24),
                place(2.9, 0.38), place(3.4, math.pi / 4)]
    index = {n: k for k, n in enumerate(names)}
    bonds = []
    for q in range(4):
        n_, a1, b1, b2, a2, m = (f"N{q + 1}", f"C{5 * q + 1}", f"C{5 * q + 2}", f"C{5 * q + 3}",
                                 f"C{5 * q + 4}", f"C{5 * q + 5}")
        a1_next = f"C{5 * ((q + 1) % 4) + 1}"
        for x, y, d in ((n_, a1, 1.38), (a1, b1, 1.44), (b1, b2, 1.35), (b2, a2, 1.44),
                        (a2, n_, 1.38), (a2, m, 1.39), (m, a1_next, 1.39)):
            bonds.append((index[x], index[y], d))

    def kind(name):
        if name.startswith("N"):
            return "N"
        k = (int(name[1:]) - 1) % 5
        return {0: "Ca", 1: "Cb", 2: "Cb", 3: "Ca", 4: "Cm"}[k]

    def angle(i, c, j):
        kc, ki, kj = kind(names[c]), kind(names[i]), kind(names[j])
        if kc == "N":
            return 106.0
        if kc == "Cm":
            return 125.0
        if kc == "Cb":
            return 107.0
        other = {ki, kj}
        if other == {"N", "Cb"}:
            return 110.0
        return 126.0 if other == {"N", "Cm"} else 124.0

    xyz = relax(xyz, restraints(bonds, angle_targets(bonds, names, angle)), planar=True)
    return ("PORPHN", 11, ["Porphine core C20N4, planar: N-Ca 1.38, Ca-Cb 1.44, Cb-Cb 1.35,",
                           "  Ca-Cm 1.39 A [A]; angles 106-110 in the pyrroles, 124-126",
                           "  outside [C] (fitted)"], list(zip(names, xyz)))


def peptide():
    # trans peptide unit C1(alpha)-C2(=O1)-N1-C3(alpha), planar [EH]:
    # C-O 1.231, C-N 1.329, N-CA 1.458, CA-C 1.525; CA-C-N 116.2, CA-C-O 120.8,
    # C-N-CA 121.7.
    c2 = [0.0, 0.0, 0.0]
    n1 = [1.329, 0.0, 0.0]
    def polar(origin, length, deg):
        return [origin[0] + length * math.cos(rad(deg)), origin[1] + length * math.sin(rad(deg)), 0.0]
    c1 = polar(c2, 1.525, 116.2)                # angle CA-C-N measured from the C->N bond
    o1 = polar(c2, 1.231, -123.0)               # O-C-N 123.0 on the other side
    c3 = polar(n1, 1.458, 180.0 + 121.7)        # C-N-CA 121.7, trans to C1
    atoms = [("C1", c1), ("C2", c2), ("O1", o1), ("N1", n1), ("C3", c3)]
    return ("PEPTID", 12, ["trans peptide unit Calpha-C(=O)-N-Calpha, planar [EH]:",
                           "  C-O 1.231, C-N 1.329, N-C 1.458, C-C 1.525 A"], atoms)


def tert_butyl():
    # C1 at the centre, three methyl carbons tetrahedral, the fourth bond (to the
    # molecule) along -z.
    atoms = [("C1", [0.0, 0.0, 0.0])]
    cos_t = math.cos(rad(180.0 - TETRA))
    sin_t = math.sqrt(1 - cos_t * cos_t)
    for m in range(3):
        phi = 2 * math.pi * m / 3
        atoms.append((f"C{m + 2}", scale([sin_t * math.cos(phi), sin_t * math.sin(phi), cos_t], C_SP3)))
    return ("TBUTYL", 13, ["tert-Butyl group C4: C-C 1.53 A [A], tetrahedral angles"], atoms)


def carboxylate():
    # C2 carboxyl carbon, O1 O2 at 1.25 A with O-C-O 125 deg, C1 at 1.52 A [A].
    half = rad(125.0 / 2)
    atoms = [("C1", [0.0, -1.52, 0.0]), ("C2", [0.0, 0.0, 0.0]),
             ("O1", [1.25 * math.sin(half), 1.25 * math.cos(half), 0.0]),
             ("O2", [-1.25 * math.sin(half), 1.25 * math.cos(half), 0.0])]
    return ("CARBOX", 14, ["Carboxylate C-CO2: C-O 1.25 A, O-C-O 125 deg, C-C 1.52 A [A]"], atoms)


def ferrocene():
    atoms = [("FE1", [0.0, 0.0, 0.0])]
    for k, q in enumerate(polygon(5, C_CP, z=FE_CP)):
        atoms.append((f"C{k + 1}", q))
    for k, q in enumerate(polygon(5, C_CP, z=-FE_CP)):
        atoms.append((f"C{k + 6}", q))
    return ("FERROC", 15, ["Ferrocene unit FeC10, eclipsed: C-C 1.42 A, Fe to ring centroid",
                           "  1.65 A (Fe-C 2.05 A) [A]"], atoms)


MODELS = [phenyl, naphthalene, pyridine, cyclopentadienyl, cyclohexane, pyranose, steroid,
          biphenyl, triphenylphosphine, bipyridine, porphyrin, peptide, tert_butyl,
          carboxylate, ferrocene]

HEADING = """\
QUORAN model data base ORBASE: search fragments for the orientation route.
Written by tools/gen_orbase.py from standard bond lengths and angles; do not edit
by hand (change the generator and run it again). Your own models go into a file
oruser in the job directory, in the same layout; it is searched first.
Each model: a header "ATMOD code number CART", REMARK lines, ATOM lines
(name and Cartesian x y z in Angstrom), END. Sources: [A] Allen et al., J. Chem.
Soc. Perkin Trans. II (1987) S1-S19; [EH] Engh & Huber, Acta Cryst. A47 (1991)
392-400; [C] textbook ring geometry.
"""


def main():
    print(HEADING, end="")
    for build in MODELS:
        code, number, remarks, atoms = build()
        assert len(code) <= 6 and all(len(name) <= 6 for name, _ in atoms)
        xyz = centred([p for _, p in atoms])
        print(f"ATMOD  {code:<6} {number:8.3f} CART")
        for line in remarks:
            print(f"REMARK {line}"[:72])
        for (name, _), p in zip(atoms, xyz):
            x, y, z = (round(v, 5) + 0.0 for v in p)  # no "-0.00000"
            print(f"ATOM  {name:<6} {x:10.5f}{y:10.5f}{z:10.5f}")
        print("END")


if __name__ == "__main__":
    main()
