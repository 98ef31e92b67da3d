// The Hermann-Mauguin symbol interpreter: fields of the symbol, one generator per
// symbol position, closure of the generators into the group, and the SPACE block.
// Translations are held exactly, in twelfths of a cell edge.
#include "qzstart/space_group.hpp"

#include <array>
#include <cstdlib>

#include "qzstart/hm_fields.hpp"

namespace qzstart {

namespace {

using namespace hm;

constexpr int NO_ERROR = -1;
constexpr int WORK_SLOTS = MAXSYM + 1;  // operator work list: 24 stored and one in hand

// One operator of the work list: rotation, translation in twelfths (0-11), keys.
struct Op {
    std::array<std::array<int, 3>, 3> r{};  // r[i][j] = R(i+1, j+1)
    std::array<int, 3> t{};
    int rkey = 0;
    int tkey = 0;
};

int mod12(int v) { return ((v % 12) + 12) % 12; }

void set_keys(Op& op) {
    int key = 0;
    for (const auto& row : op.r) key = 9 * key + 2 * row[0] + 3 * row[1] + 4 * row[2];
    op.rkey = key;
    op.tkey = 144 * op.t[0] + 12 * op.t[1] + op.t[2];
}

// sgrmat: an operator with the rotation given row by row, translation 0.
Op sgrmat(int r11, int r12, int r13, int r21, int r22, int r23, int r31, int r32, int r33) {
    Op op;
    op.r = {{{r11, r12, r13}, {r21, r22, r23}, {r31, r32, r33}}};
    set_keys(op);
    return op;
}

Op with_translation(Op op, int tx, int ty, int tz) {
    op.t = {mod12(tx), mod12(ty), mod12(tz)};
    set_keys(op);
    return op;
}

// sgmtml: the product b x a (apply a first).
Op sgmtml(const Op& a, const Op& b) {
    Op c;
    for (int i = 0; i < 3; ++i) {
        int t = b.t[i];
        for (int j = 0; j < 3; ++j) {
            t += b.r[i][j] * a.t[j];
            for (int k = 0; k < 3; ++k) c.r[i][j] += b.r[i][k] * a.r[k][j];
        }
        c.t[i] = mod12(t);
    }
    set_keys(c);
    return c;
}

Op identity() { return sgrmat(1, 0, 0, 0, 1, 0, 0, 0, 1); }

// The two 3-fold operators along [111], (y, z, x) and (z, x, y).
Op threefold_yzx() { return sgrmat(0, 1, 0, 0, 0, 1, 1, 0, 0); }
Op threefold_zxy() { return sgrmat(0, 0, 1, 1, 0, 0, 0, 1, 0); }

// Lattice vectors in twelfths tried by the conflict test, per lattice type.
constexpr std::array<std::array<int, 3>, 5> CONFLICT_VECTORS = {{
    {0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}, {6, 6, 6}}};

std::vector<int> conflict_vectors(int ilatt) {
    switch (ilatt) {
    case LATT_A: return {0, 1};
    case LATT_B: return {0, 2};
    case LATT_C: return {0, 3};
    case LATT_I: return {0, 4};
    case LATT_F: return {0, 1, 2, 3};
    default: return {0};  // P and R
    }
}

// Lattice vectors written into SPACE (from entry start, count of them).
constexpr std::array<std::array<double, 3>, 6> CENTRING = {{
    {0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0}, {0.5, 0.5, 0.5},
    {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}, {2.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}}};
constexpr std::array<int, 7> NLATT_OF = {1, 2, 2, 2, 2, 4, 3};
constexpr std::array<int, 14> ISYST_OF = {1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8};
// Lattice type of each lattice letter code C B A P F I R.
constexpr std::array<int, 7> ILATT_OF_LETTER = {LATT_C, LATT_B, LATT_A, LATT_P, LATT_F, LATT_I, LATT_R};

constexpr int half_if(bool b) { return b ? HALF : 0; }

class Interpreter {
public:
    SgOutcome run(SpaceBlock& space, std::string_view spgr);

private:
    void tokenise();
    bool check_fields();
    bool settle_lattice();
    bool field_generators(int m);
    bool generator(int m, int code);
    bool letter(int m, int kind, Op& op);
    bool d_glide(int m, Op& op);
    bool digit(int m, int n, Op& op, bool& none);
    Op diagonal(int kind, int ilaue) const;
    bool add_generator(int m, const Op& op);
    bool closure();
    bool known_rotation(const Op& op);
    void sgtrcf(int m, const Op& n, int slot_n, const Op& m2, int slot_m2);
    void output(SpaceBlock& space) const;
    bool fail(int code) {
        ier_ = code;
        return false;
    }

    SgOutcome out_;
    Fields l_;
    Offsets d_;
    int ilatt_ = 0;
    int ilaue_ = 0;
    int iuniq_ = 0;
    int icent_ = 0;
    int id_ = 0;
    int ier_ = NO_ERROR;
    bool ierx_ = false;
    std::vector<Op> ops_;
    int first_of_field_ = -1;  // index of the first operator stored for the field being read
};

// Fields: a blank closes a field; a letter closes it at once; a digit, minus, slash, H
// or full stop keeps it open while it holds at most three codes.
void Interpreter::tokenise() {
    bool open = false;
    int n = 0;
    for (char ch : out_.work_copy) {
        const int code = char_code(ch);
        if (code == NONE) continue;
        if (code == BLANK) {
            if (open) {
                open = false;
                if (l_.count == MAXFIELD) return;
            }
            continue;
        }
        if (!open) {
            ++l_.count;
            n = 0;
            open = true;
        }
        l_.set(l_.count, ++n, code);
        if (code < DIG1 || n >= FIELD_CODES) {
            open = false;
            if (l_.count == MAXFIELD) return;
        }
    }
}

// sglpak: a bar field -n becomes (n, BAR).
int sglpak(Fields& l, int f) {
    if (digit_of(l.second(f)) == 0) return 4;
    l.set(f, 1, l.second(f));
    l.set(f, 2, BAR);
    return NO_ERROR;
}

bool Interpreter::check_fields() {
    if (l_.count < 2) return fail(1);
    if (l_.first(1) < C || l_.first(1) > R) return fail(2);
    for (int f = 2; f <= l_.count; ++f) {
        if (l_.first(f) != MINUS) continue;
        const int e = sglpak(l_, f);
        if (e != NO_ERROR) return fail(e);
    }
    return true;
}

// Lattice type, Laue class, unique axis and offsets; the [111] 3-folds where needed.
bool Interpreter::settle_lattice() {
    const int letter = l_.first(1) - C;
    if (letter < 0 || letter >= static_cast<int>(ILATT_OF_LETTER.size())) return fail(2);
    ilatt_ = ILATT_OF_LETTER[static_cast<std::size_t>(letter)];
    if (ilatt_ == LATT_R) {
        if (!l_.begins_digit(2, 3)) return fail(3);
        if (l_.begins(l_.count, R)) {  // rhombohedral axes
            ilatt_ = LATT_P;
            ilaue_ = l_.count + 3;
            --l_.count;
            ops_.push_back(threefold_yzx());
            ops_.push_back(threefold_zxy());
        } else {  // hexagonal axes
            if (l_.begins(l_.count, H)) --l_.count;
            ilaue_ = l_.count + 6;
        }
        return true;
    }
    const LaueResult lr = sglatc(l_, ilatt_);
    if (lr.ier != NO_ERROR) return fail(lr.ier);
    ilaue_ = lr.ilaue;
    iuniq_ = lr.iuniq;
    d_ = lr.d;
    id_ = lr.id;
    if (lr.cubic) {
        ops_.push_back(threefold_yzx());
        ops_.push_back(threefold_zxy());
    }
    return true;
}

// The generator of the field's first character and, after a slash, its second one.
bool Interpreter::field_generators(int m) {
    const int c = l_.first(m);
    if (c == NONE) return fail(6);
    first_of_field_ = -1;
    if (!generator(m, c)) return false;
    if (digit_of(c) == 0 || l_.is_bar(m)) return true;
    for (int pos = 2; pos <= 3; ++pos) {
        const int code = l_.at(m, pos);
        if (code == NONE) break;
        if (code == SLASH) {
            const int next = l_.at(m, pos + 1);
            if (next == NONE) return fail(17);
            return generator(m, next);
        }
        if (is_letter(code)) return fail(16);
    }
    return true;
}

// Kind |code - 5|: 1-5 the letters A B C M N, 6 D, 7-12 the digits 1-6, 13-15 minus,
// slash, H (no generator); F, I and R thus act as A, B and C.
bool Interpreter::generator(int m, int code) {
    const int kind = std::abs(code - 5);
    Op op;
    if (kind >= 1 && kind <= 5) {
        if (!letter(m, kind, op)) return false;
    } else if (kind == 6) {
        if (!d_glide(m, op)) return false;
    } else if (kind >= 7 && kind <= 12) {
        bool none = false;
        if (!digit(m, kind - 6, op, none)) return false;
        if (none) return true;
    } else if (kind >= 13 && kind <= 15) {
        return true;
    } else {
        return fail(7);
    }
    return add_generator(m, op);
}

enum LetterKind : int { KA = 1, KB = 2, KC = 3, KM = 4, KN = 5 };

// Mirror along the face diagonal, (y, x, z).
Op Interpreter::diagonal(int kind, int ilaue) const {
    const bool a = kind == KA, b = kind == KB, c = kind == KC, n = kind == KN;
    int tx = d_(2, 2);
    int ty = -d_(2, 2);
    if (a || b || n || (c && ilaue == LAUE_3BM_RHO)) {
        const int add = ilatt_ == LATT_F || ilatt_ == LATT_C ? QUARTER : HALF;
        tx += add;
        ty += add;
    }
    return with_translation(sgrmat(0, 1, 0, 1, 0, 0, 0, 0, 1), tx, ty, half_if(c || n));
}

bool Interpreter::letter(int m, int kind, Op& op) {
    const bool a = kind == KA, b = kind == KB, c = kind == KC, n = kind == KN;
    const int nop = l_.operator_fields();
    // Mirror normal to b (one operator field), to a (three), to c (higher classes).
    auto normal_b = [&]() {
        if (b) return fail(9);
        op = with_translation(sgrmat(1, 0, 0, 0, -1, 0, 0, 0, 1), half_if(a || n), d_(2, 2), half_if(c || n));
        return true;
    };
    auto normal_a = [&]() {
        if (a) return fail(8);
        op = with_translation(sgrmat(-1, 0, 0, 0, 1, 0, 0, 0, 1), d_(1, 1), half_if(b || n), half_if(c || n));
        return true;
    };
    auto normal_c = [&](int tz) {
        if (c) return fail(10);
        op = with_translation(sgrmat(1, 0, 0, 0, 1, 0, 0, 0, -1), half_if(a || n), half_if(b || n), tz);
        return true;
    };
    if (m == 2) {
        if (ilaue_ <= LAUE_MMM) return nop == 3 ? normal_a() : normal_b();
        const bool screw63 = l_.begins_digit(2, 6) && l_.second(2) == DIG3;
        return normal_c(screw63 ? HALF : d_(3, 3));
    }
    if (m == 3) {
        if (l_.begins_digit(2, 3) || l_.begins_digit(2, 6)) {
            if (ilaue_ == LAUE_3BM_RHO) op = diagonal(kind, ilaue_);
            else op = with_translation(sgrmat(-1, 1, 0, 0, 1, 0, 0, 0, 1), 0, 0, half_if(c));
            return true;
        }
        return l_.begins_digit(2, 4) ? normal_a() : normal_b();
    }
    if (l_.begins_digit(3, 3) || l_.begins_digit(2, 3) || l_.begins_digit(2, 4) || l_.begins_digit(2, 6)) {
        op = diagonal(kind, ilaue_);
        return true;
    }
    return normal_c(d_(3, 3));
}

bool Interpreter::d_glide(int m, Op& op) {
    if (ilatt_ == LATT_P) return fail(11);
    const int two = id_ == 2 ? QUARTER : 0;
    const int nop = l_.operator_fields();
    if (m == 4 && (l_.begins_digit(2, 4) || l_.begins_digit(3, 3))) {
        const Op mirror = sgrmat(0, 1, 0, 1, 0, 0, 0, 0, 1);
        op = l_.begins_digit(3, 2) ? with_translation(mirror, 0, HALF, QUARTER)
                                   : with_translation(mirror, QUARTER, QUARTER, QUARTER);
    } else if (m == 3 || (m == 2 && ilaue_ <= LAUE_MMM && nop != 3)) {
        const int ty = ilaue_ == LAUE_4MMM ? d_(2, 1) : two;
        op = with_translation(sgrmat(1, 0, 0, 0, -1, 0, 0, 0, 1), QUARTER, ty, QUARTER);
    } else if (m == 2 && ilaue_ <= LAUE_MMM) {
        op = with_translation(sgrmat(-1, 0, 0, 0, 1, 0, 0, 0, 1), two, QUARTER, QUARTER);
    } else {  // normal to c: field 2 in the higher classes, field 4 otherwise
        op = with_translation(sgrmat(1, 0, 0, 0, 1, 0, 0, 0, -1), QUARTER, QUARTER, two);
    }
    return true;
}

// Rotation and rotoinversion axes. none: the character adds no generator.
bool Interpreter::digit(int m, int n, Op& op, bool& none) {
    const bool bar = l_.is_bar(m);
    const int s = l_.screw(m);
    const int nop = l_.operator_fields();
    none = false;
    switch (n) {
    case 1:
        if (bar) icent_ = 1;
        none = true;
        return true;
    case 2: {
        if (bar) return fail(19);
        const int sh = half_if(s == 1);
        auto two_b = [&]() {
            op = with_translation(sgrmat(-1, 0, 0, 0, 1, 0, 0, 0, -1), d_(1, 2), sh, d_(3, 2));
        };
        auto two_110 = [&]() {
            op = with_translation(sgrmat(0, 1, 0, 1, 0, 0, 0, 0, -1), d_(2, 1) + sh, -d_(2, 1), d_(3, 1));
        };
        if (m == 2) {
            if (nop >= 2) op = with_translation(sgrmat(1, 0, 0, 0, -1, 0, 0, 0, -1), sh, d_(2, 1), d_(3, 1));
            else two_b();
        } else if (m == 3) {
            const bool f2_3 = l_.begins_digit(2, 3);
            const bool f2_6 = l_.begins_digit(2, 6);
            if (f2_3 || (f2_6 && l_.begins_digit(4, 1))) {
                if (ilaue_ != LAUE_3BM_RHO) two_110();
                else op = sgrmat(0, -1, 0, -1, 0, 0, 0, 0, -1);
            } else if (f2_6) {
                op = sgrmat(1, -1, 0, 0, -1, 0, 0, 0, -1);
            } else {
                two_b();
            }
        } else {
            const int c2 = l_.first(2);
            if ((is_letter(c2) || c2 == DIG1 || c2 == DIG2) && !l_.begins_digit(3, 3)) {
                op = with_translation(sgrmat(-1, 0, 0, 0, -1, 0, 0, 0, 1), d_(1, 3), d_(2, 3), sh);
            } else if (l_.begins_digit(2, 4)) {
                two_110();
            } else {
                op = sgrmat(1, 0, 0, 1, -1, 0, 0, 0, -1);
            }
        }
        return true;
    }
    case 3:
        if (m == 4) return fail(0);
        if (bar) icent_ = 1;
        if (m == 2 && ilaue_ >= LAUE_3B) {
            op = with_translation(sgrmat(0, -1, 0, 1, -1, 0, 0, 0, 1), 0, 0, 4 * (s == 1 || s == 2 ? s : 0));
        } else {
            none = true;
        }
        return true;
    case 4:
        if (m != 2) return fail(12);
        if (bar) op = with_translation(sgrmat(0, 1, 0, -1, 0, 0, 0, 0, -1), d_(1, 3), d_(2, 3), d_(3, 3));
        else op = with_translation(sgrmat(0, -1, 0, 1, 0, 0, 0, 0, 1), d_(1, 3), d_(2, 3), s <= 3 ? s * QUARTER : 0);
        return true;
    case 6:
        if (m != 2) return fail(13);
        if (bar) {
            const bool c = l_.begins(3, C) || l_.begins(4, C);
            op = with_translation(sgrmat(-1, 1, 0, -1, 0, 0, 0, 0, -1), 0, 0, half_if(c));
        } else {
            op = with_translation(sgrmat(1, -1, 0, 1, 0, 0, 0, 0, 1), 0, 0, 2 * s);
        }
        return true;
    default:  // 5
        return fail(0);
    }
}

// Same rotation, or the inverted rotation (the group is then centrosymmetric).
bool Interpreter::known_rotation(const Op& op) {
    for (const Op& k : ops_) {
        if (k.rkey == op.rkey) return true;
        if (k.rkey == -op.rkey) {
            icent_ = 1;
            return true;
        }
    }
    return false;
}

bool Interpreter::add_generator(int m, const Op& op) {
    const int slot_new = static_cast<int>(ops_.size()) + 1;
    for (std::size_t k = 0; k < ops_.size(); ++k) {
        const Op& old = ops_[k];
        if (old.rkey != op.rkey && old.rkey != -op.rkey) continue;
        if (old.rkey == -op.rkey) icent_ = 1;
        if (old.tkey != op.tkey) sgtrcf(m, op, slot_new, old, static_cast<int>(k) + 1);
        return true;
    }
    if (static_cast<int>(ops_.size()) == MAXSYM) return fail(14);
    ops_.push_back(op);
    if (first_of_field_ < 0) first_of_field_ = static_cast<int>(ops_.size()) - 1;
    return closure();
}

// Products of the new operators with the stored ones (from operator 2 on), pass by
// pass, until a pass adds nothing; products are compared by rotation only.
bool Interpreter::closure() {
    std::size_t pass_first = static_cast<std::size_t>(first_of_field_);
    std::size_t pass_last = ops_.size() - 1;
    for (;;) {
        const std::size_t before = ops_.size();
        for (std::size_t nx = pass_first; nx <= pass_last; ++nx) {
            for (std::size_t m1 = 1; m1 <= nx; ++m1) {
                const Op p = sgmtml(ops_[m1], ops_[nx]);
                if (known_rotation(p)) continue;
                if (static_cast<int>(ops_.size()) == MAXSYM) return fail(15);
                ops_.push_back(p);
            }
            if (nx == pass_first && ops_.size() == before) return true;
        }
        if (ops_.size() == before) return true;
        pass_first = pass_last + 1;
        pass_last = ops_.size() - 1;
    }
}

// Translation test of a generator against the operator of the same (or inverted)
// rotation: only the components that the symmetry element cannot absorb by an origin
// shift are compared, modulo the lattice vectors.
void Interpreter::sgtrcf(int m, const Op& n, int slot_n, const Op& m2, int slot_m2) {
    const int irn = n.tkey;
    const int irm = m2.tkey;
    SgConflict cf;
    cf.irx = (irn / 144 + irm / 144) % 12;
    cf.iry = (irn / 12 + irm / 12) % 12;
    cf.irz = (irn + irm) % 12;
    const Op cmp = n.rkey + m2.rkey == 0 ? identity() : m2;
    for (int v : conflict_vectors(ilatt_)) {
        int x = (cf.irx + CONFLICT_VECTORS[v][0]) % 12;
        int y = (cf.iry + CONFLICT_VECTORS[v][1]) % 12;
        int z = (cf.irz + CONFLICT_VECTORS[v][2]) % 12;
        if (n.r[2][2] + cmp.r[2][2] <= 0) z = 0;
        if (ilaue_ >= LAUE_4M && m == 4) {
            x = (x + y) % 12;
            y = 0;
        } else {
            if (n.r[0][0] + cmp.r[0][0] <= 0) x = 0;
            if (n.r[1][1] + cmp.r[1][1] <= 0) y = 0;
        }
        cf.total = 144 * x + 12 * y + z;
        if (cf.total == 0) return;
    }
    cf.tkey_new = irn;
    cf.tkey_old = irm;
    cf.rkey_new = n.rkey;
    cf.rkey_old = m2.rkey;
    cf.field = m;
    cf.slot_new = slot_n;
    cf.slot_old = slot_m2;
    out_.conflicts.push_back(cf);
    ierx_ = true;
}

// sgprnt and the operator slots.
void Interpreter::output(SpaceBlock& space) const {
    const int nsymm = static_cast<int>(ops_.size());
    space(SP_ILAUE) = ilaue_;
    space(SP_IUNIQ) = iuniq_;
    space(SP_ICENT) = icent_;
    space(SP_ILATT) = ilatt_;
    space(SP_NSYMM) = nsymm;
    int pola_x = 1, pola_y = 2, pola_z = 4;
    bool r13_positive = false, r13_negative = false;
    for (int k = 1; k <= nsymm; ++k) {
        const Op& op = ops_[static_cast<std::size_t>(k - 1)];
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) space.rot(k, i, j) = op.r[i - 1][j - 1];
            space.trans(k, i) = op.t[i - 1];
        }
        if (op.r[0][0] <= 0) pola_x = 0;
        if (op.r[1][1] <= 0) pola_y = 0;
        if (op.r[2][2] <= 0) pola_z = 0;
        if (op.r[0][2] > 0) r13_positive = true;
        if (op.r[0][2] < 0) r13_negative = true;
    }
    const int nlatt = NLATT_OF[static_cast<std::size_t>(ilatt_ - 1)];
    for (int i = 1; i <= 3; ++i) space.cenv(i, 1) = 0.0;
    const int start = ilatt_ == LATT_F ? 1 : ilatt_ == LATT_R ? 5 : ilatt_ - 1;
    for (int v = 2; v <= nlatt; ++v) {
        for (int i = 1; i <= 3; ++i) space.cenv(i, v) = CENTRING[static_cast<std::size_t>(start + v - 3)][static_cast<std::size_t>(i - 1)];
    }
    space(SP_NLATT) = nlatt;
    const int isyst = ISYST_OF[static_cast<std::size_t>(ilaue_ - 1)];
    const int imult = nlatt * nsymm * (icent_ + 1);
    const int ipola = (pola_x + pola_y + pola_z + (r13_positive && !r13_negative ? 8 : 0)) * (1 - icent_);
    space(SP_IPOLA) = pack_word6(ipola, isyst, imult);
}

SgOutcome Interpreter::run(SpaceBlock& space, std::string_view spgr) {
    out_.work_copy = std::string(spgr.substr(0, SYMBOL_CHARS));
    out_.work_copy.resize(WORK_CHARS, ' ');
    for (int w = SP_ILAUE; w <= SP_ICENT; ++w) space(w) = 0;
    tokenise();
    bool ok = check_fields();
    if (ok) {
        ops_.reserve(WORK_SLOTS);
        ops_.push_back(identity());
        ok = settle_lattice();
    }
    for (int m = 2; ok && m <= l_.count; ++m) ok = field_generators(m);
    if (ok) {
        output(space);
        if (ierx_) ier_ = SGERR_TRANSLATION_CONFLICT;
    }
    if (ier_ != NO_ERROR) {
        out_.error = ier_;
        space(SP_IUNIQ) = IUNIQ_REJECTED;
    }
    return out_;
}

}  // namespace

SgOutcome crspgr(SpaceBlock& space, std::string_view spgr) {
    Interpreter interpreter;
    return interpreter.run(space, spgr);
}

}  // namespace qzstart
