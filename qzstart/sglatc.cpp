// Laue class, unique axis and the translation offsets of a Hermann-Mauguin symbol:
// the offsets place the generators so that the symmetry elements of the symbol meet
// at the conventional origin (the inversion centre in a centrosymmetric group).
#include "qzstart/hm_fields.hpp"

#include "qzstart/space_block.hpp"

namespace qzstart::hm {

int char_code(char c) {
    const auto p = CHR.find(c);
    return p == std::string_view::npos ? NONE : static_cast<int>(p) + 1;
}

namespace {

// Code of the letter naming axis 1, 2, 3 (a, b, c).
constexpr int axis_letter(int axis) { return axis == 1 ? A : axis == 2 ? B : C; }

bool begins_either(const Fields& l, int f, int c1, int c2) { return l.begins(f, c1) || l.begins(f, c2); }

// A 2 without the screw digit 1.
bool plain_2(const Fields& l, int f) { return l.begins_digit(f, 2) && l.second(f) != DIG1; }

// Monoclinic: the field f describes the unique axis u.
void monoclinic_offsets(const Fields& l, int f, int u, Offsets& d) {
    const int p = u == 1 ? 2 : 1;
    const int q = u == 3 ? 2 : 3;
    if (l.second(f) == DIG1) d(u, u) = HALF;
    for (int pos = 3; pos <= 4; ++pos) {
        const int c = l.at(f, pos);
        if (c == axis_letter(p) || c == N) d(p, u) = HALF;
        if (c == axis_letter(q) || c == N) d(q, u) = HALF;
    }
}

void set_monoclinic(const Fields& l, int f, int u, LaueResult& r) {
    r.ilaue = LAUE_2M;
    r.iuniq = u;
    monoclinic_offsets(l, f, u, r.d);
}

// Counters of the orthorhombic symbol.
struct OrthoCount {
    int ir = 0;   // mirror or glide positions
    int im = 0;   // M positions weighted 4, 2, 1
    int ia = 0, ib = 0, ic = 0;
    int i21 = 0;  // 2-1 fields weighted 4, 2, 1
};

// Field f (2, 3, 4 for the axes a, b, c): a 2-1 screw or a mirror/glide letter.
void ortho_field(const Fields& l, int f, LaueResult& r, OrthoCount& n) {
    const int axis = f - 1;
    const int weight = 1 << (4 - f);
    const int o1 = axis == 1 ? 2 : 1;  // the other two axes
    const int o2 = axis == 3 ? 2 : 3;
    if (l.is_21(f)) {
        r.d(axis, o1) = HALF;
        r.d(axis, o2) = HALF;
        n.i21 += weight;
        return;
    }
    const int c = l.first(f);
    if (!is_letter(c)) return;
    ++n.ir;
    if (c == M) n.im += weight;
    if (c == A && axis != 1) ++n.ia;
    if (c == B && axis != 2) ++n.ib;
    if (c == C && axis != 3) ++n.ic;
    if (c == D) ++r.id;
    // A glide along this axis in another position puts the element off the origin.
    const int own = axis_letter(axis);
    r.d(axis, axis) = (begins_either(l, o1 + 1, own, N) ? HALF : 0) + (begins_either(l, o2 + 1, own, N) ? HALF : 0);
}

void orthorhombic_offsets(const Fields& l, int ilatt, LaueResult& r) {
    r.ilaue = LAUE_MMM;
    OrthoCount n;
    for (int f = 2; f <= 4; ++f) ortho_field(l, f, r, n);
    Offsets& d = r.d;
    if (n.ir == 3) {
        if (ilatt == LATT_A && n.ic + n.ib == 1 && n.ia != 2) { d(2, 2) += HALF; d(3, 3) += HALF; }
        if (ilatt == LATT_B && n.ic + n.ia == 1 && n.ib != 2) { d(1, 1) += HALF; d(3, 3) += HALF; }
        if (ilatt == LATT_C && n.ib + n.ia == 1 && n.ic != 2) { d(1, 1) += HALF; d(2, 2) += HALF; }
        if (ilatt == LATT_I && n.ia + n.ib + n.ic == 1) { d(1, 1) += HALF; d(2, 2) += HALF; d(3, 3) += HALF; }
        return;
    }
    const int s = n.i21;
    if (s == 4 || s == 5 || s == 7) d(1, 2) = 0;
    if (s == 6 || s == 7) d(1, 3) = 0;
    if (s == 3) d(2, 1) = 0;
    if (s == 2 || s == 6 || s == 7) d(2, 3) = 0;
    if (s == 1 || s == 3 || s == 7) d(3, 1) = 0;
    if (s == 5) d(3, 2) = 0;
    if (d(3, 3) != 0 && n.im == 1 && (s == 4 || s == 2)) { d(3, 3) = 0; d(3, 2) += HALF; }
    if (d(2, 2) != 0 && n.im == 2 && (s == 4 || s == 1)) { d(2, 2) = 0; d(2, 1) += HALF; }
    if (d(1, 1) != 0 && n.im == 4 && (s == 1 || s == 2)) { d(1, 1) = 0; d(1, 3) += HALF; }
}

// Tetragonal I and F lattices.
void if_rules(const Fields& l, int ilatt, Offsets& d) {
    if (l.begins(4, C)) d(2, 1) += HALF;
    const int fourth = l.at(2, 4);
    if (fourth == A || fourth == D) {
        d(1, 3) = QUARTER;
        if (ilatt == LATT_I) d(2, 3) = 3 * QUARTER;
    } else if (l.screw(2) == 1) {
        if (ilatt == LATT_F) {
            d(1, 3) = QUARTER;
            d(2, 3) = 3 * QUARTER;
        } else {
            d(2, 3) = HALF;
            d(1, 2) = HALF;
            d(3, 2) = 3 * QUARTER;
        }
    }
}

// Tetragonal C lattice (three fields).
void c_rules(const Fields& l, Offsets& d) {
    if (l.third_or_fourth(2, A)) {
        d(1, 3) = QUARTER;
        d(2, 3) = QUARTER;
        if (begins_either(l, 4, B, N)) d(1, 1) = HALF;
        return;
    }
    if (d(1, 1) == 0) d(1, 1) = 2 * d(2, 2);
    if (l.is_21(4)) {
        d(1, 3) = HALF;
    } else if (l.begins(4, N) && l.second(2) != NONE) {
        d(1, 1) -= 2 * d(2, 2);
        d(1, 3) = HALF;
    }
}

// 4/m: one operator field beginning with 4.
void offsets_4m(const Fields& l, int ilatt, Offsets& d) {
    const int third = l.at(2, 3);
    const int fourth = l.at(2, 4);
    switch (ilatt) {
    case LATT_C:
        if (third == A || fourth == A) {
            d(1, 3) = QUARTER;
            d(2, 3) = fourth == A ? 3 * QUARTER : QUARTER;
        }
        break;
    case LATT_I:
    case LATT_F:
        if (fourth == A || fourth == D) {
            d(1, 3) = 3 * QUARTER;
            if (ilatt == LATT_I) d(2, 3) = QUARTER;
        } else {
            if_rules(l, ilatt, d);
        }
        break;
    default:  // P, A, B
        if (third == N) d(1, 3) = HALF;
        else if (fourth == N) d(2, 3) = HALF;
        break;
    }
}

// -4 in field 2 of a 4/mmm symbol.
void offsets_bar4(const Fields& l, int ilatt, Offsets& d) {
    if (ilatt == LATT_F && l.begins(3, D)) d(3, 1) = QUARTER;
    if (l.is_21(4)) d(1, 1) = HALF;
    if (begins_either(l, 4, C, N)) d(3, 2) = HALF;
    if (begins_either(l, 4, B, N)) d(1, 2) = HALF;
    if (l.begins(4, D)) {
        d(3, 2) = 3 * QUARTER;
        if (ilatt == LATT_I) d(1, 2) = HALF;
    }
}

// 4/mmm: three fields, field 2 beginning with 4.
int offsets_4mmm(const Fields& l, int ilatt, Offsets& d) {
    if (l.third_or_fourth(2, N)) d(1, 1) = HALF;
    if (l.third_or_fourth(2, A)) d(2, 2) = QUARTER;
    if (l.is_21(3)) d(1, 2) = HALF;
    if (begins_either(l, 3, B, N)) d(1, 1) += HALF;
    if (begins_either(l, 4, B, N)) d(2, 2) += QUARTER;
    const int n = l.screw(2);
    if (n >= 1 && n <= 3) {
        if (l.second(3) != DIG1) d(3, 1) = -n * QUARTER;
        else if (!plain_2(l, 4)) d(3, 1) = n * QUARTER;
        if (!plain_2(l, 3)) d(3, 2) = n * QUARTER;
    }
    if (ilatt == LATT_F) {
        if (l.at(2, 3) + l.first(3) == 11) d(2, 1) = 3 * QUARTER;
        if (l.begins(4, C)) d(1, 1) = HALF;
    }
    if (l.is_bar(2)) {
        offsets_bar4(l, ilatt, d);
        return -1;
    }
    switch (ilatt) {
    case LATT_P:
        // A 4-2 screw with an n-glide normal to a lies off the origin (P 42 N M,
        // P 42/M N M); a 4/m does not (P 4/M N C keeps 4/m at the origin).
        if (l.third_or_fourth(2, N)) {
            d(1, 3) = HALF;
        } else if (l.is_21(3) || (l.begins(3, N) && l.screw(2) != 0)) {
            d(1, 3) = HALF;
            d(2, 3) = HALF;
        }
        return -1;
    case LATT_I:
    case LATT_F:
        if_rules(l, ilatt, d);
        return -1;
    case LATT_C:
        c_rules(l, d);
        return -1;
    default:
        return 23;  // A or B centred tetragonal
    }
}

// m-3m: field 3 begins with 3.
int offsets_cubic3(const Fields& l, int ilatt, Offsets& d) {
    if (begins_either(l, 2, A, B)) d(3, 3) = HALF;
    if (!l.begins_digit(2, 4)) return -1;
    auto set3 = [&d](int x, int y, int z) { d(1, 3) = x; d(2, 3) = y; d(3, 3) = z; };
    if (l.is_bar(2)) {
        if (l.begins(4, D)) {
            if (ilatt != LATT_I) return 21;
            set3(3 * QUARTER, QUARTER, 3 * QUARTER);
        } else if (!l.begins(4, M)) {
            set3(HALF, HALF, HALF);
        }
        return -1;
    }
    const int n = l.screw(2);
    if (n == 1 || n == 3) {
        if (ilatt == LATT_F) { d(1, 3) = QUARTER; d(2, 3) = QUARTER; }
        else if (n == 1) { d(1, 3) = QUARTER; d(2, 3) = -QUARTER; }
        else { d(1, 3) = 3 * QUARTER; d(2, 3) = QUARTER; }
    } else if (n == 2) {
        d(1, 3) = HALF;
        d(2, 3) = HALF;
    }
    return -1;
}

void one_field(const Fields& l, int ilatt, LaueResult& r) {
    if (l.begins_digit(2, 6)) r.ilaue = LAUE_6M;
    else if (l.begins_digit(2, 3)) r.ilaue = LAUE_3B;
    else if (l.begins_digit(2, 1)) r.ilaue = LAUE_1B;
    else if (l.begins_digit(2, 4)) { r.ilaue = LAUE_4M; offsets_4m(l, ilatt, r.d); }
    else set_monoclinic(l, 2, 2, r);
}

void two_fields(const Fields& l, LaueResult& r) {
    if (!l.begins_digit(3, 3)) {
        r.ier = 20;
        return;
    }
    r.ilaue = LAUE_M3B;
    r.cubic = true;
    if (l.is_21(2)) r.d(2, 1) = HALF;
    if (begins_either(l, 2, A, B)) r.d(3, 3) = HALF;
}

void three_fields(const Fields& l, int ilatt, LaueResult& r) {
    const bool one3 = l.begins_digit(3, 1);
    const bool one4 = l.begins_digit(4, 1);
    if (l.begins_digit(3, 3)) {
        r.ilaue = LAUE_M3BM;
        r.cubic = true;
        r.ier = offsets_cubic3(l, ilatt, r.d);
    } else if (l.begins_digit(2, 6)) {
        r.ilaue = one3 && one4 ? LAUE_6M : LAUE_6MMM;
    } else if (l.begins_digit(2, 3)) {
        if (one3) r.ilaue = one4 ? LAUE_3B : LAUE_3B1M;
        else r.ilaue = one4 ? LAUE_3BM1 : LAUE_6MMM;
    } else if (l.begins_digit(2, 4)) {
        r.ilaue = LAUE_4MMM;
        r.ier = offsets_4mmm(l, ilatt, r.d);
    } else if (l.begins_digit(2, 1)) {
        if (one3 && one4) r.ilaue = LAUE_1B;
        else if (one3) set_monoclinic(l, 4, 3, r);
        else if (one4) set_monoclinic(l, 3, 2, r);
        else orthorhombic_offsets(l, ilatt, r);
    } else if (one3 && one4) {
        set_monoclinic(l, 2, 1, r);
    } else {
        orthorhombic_offsets(l, ilatt, r);
    }
}

}  // namespace

LaueResult sglatc(const Fields& l, int ilatt) {
    LaueResult r;
    switch (l.operator_fields()) {
    case 1: one_field(l, ilatt, r); break;
    case 2: two_fields(l, r); break;
    default: three_fields(l, ilatt, r); break;
    }
    return r;
}

}  // namespace qzstart::hm
