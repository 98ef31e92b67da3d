// The Bijvoet test of the absolute configuration: merge of Friedel mates into Bijvoet
// pairs, the structure factors of both mates with anomalous scattering, the ranking of
// the pairs by their Bijvoet signal, the Bijvoet coefficient B and the verdict.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"

namespace korx {
struct Crystal;
}

namespace klob {

// Merge.
inline constexpr int BIJ_HKL_LIMIT = 99;
inline constexpr double BIJ_HEX_CODE_LIMIT = 3920000.0;  // trigonal and hexagonal Laue classes
inline constexpr int BIJ_WINDOW = 6000;                   // rows of the merge table
inline constexpr int BIJ_SELECT_ITEMS = 499;              // above this many items dFo is screened
inline constexpr int BIJ_MAX_PAIRS = 500;                 // pairs ranked
inline constexpr int BIJ_SCSIG_PAIRS = 3000;
inline constexpr int BIJ_BATCH = 25;

// Why a reflection does not enter the merge.
enum class BijvoetDrop { None, Absent, BeyondIndex, BeyondCode, Centric };

// One item of the scratch file: signed pair key (+ for the mate h, - for -h), F**2
// and sigma(F**2).
struct BijvoetItem {
    double code = 0.0;
    double f2 = 0.0;
    double sig2 = 0.0;
};

// The item of one measured reflection (F, sigma, JC of the FREF record); nullopt with
// the reason when it is not used.
std::optional<BijvoetItem> bijvoet_item(const korx::Crystal& crys, korx::HklSymmetry& sym, const korx::Hkl& h,
                                        int jc, double f, double sig, BijvoetDrop& why);

// One merged pair: key, F and sigma of h and of -h.
struct BijvoetPair {
    double key = 0.0;
    double fh = 0.0, sigh = 0.0, fmh = 0.0, sigmh = 0.0;
};

struct BijvoetMerge {
    std::vector<BijvoetPair> pairs;  // ascending key, after the dFo screening
    int pairs_found = 0;             // pairs with both mates observed
    bool screened = false;           // more than BIJ_SELECT_ITEMS items
    double df1min = 0.0, df2min = 0.0;
    int below1 = 0, below2 = 0, below_both = 0;
};

// F and sigma(F) of one mate from n observations with sums of F**2 and sigma(F**2).
void bijvoet_mate(int n, double sum_f2, double sum_sig2, double& f, double& sig);

// Merges the items into pairs, window by window of box codes as the merge table holds them.
BijvoetMerge merge_bijvoet_pairs(std::span<const BijvoetItem> items);

// The model of the structure-factor sums: atoms (anisotropic terms in reciprocal-cell
// form), their types and the kind of the set.
struct BijvoetModel {
    std::span<const korx::Atom> atoms;
    std::span<const int> itype;
    int keyt = korx::KEYT_ISO;
};

struct FcPair {
    double fh = 0.0;
    double fmh = 0.0;
};

// Fc(h) and Fc(-h) with the anomalous terms f' and f'' of each type.
FcPair fcalb1(const korx::Crystal& crys, const korx::ScatteringTables& tables, korx::HklSymmetry& sym,
              const BijvoetModel& model, const korx::Hkl& h);

// The pair record: BT, key, dFc, dFo, sig2, <Fc**2>.
struct PairRecord {
    double bt = 0.0;
    double key = 0.0;
    double dfc = 0.0;
    double dfo = 0.0;
    double sig2 = 0.0;
    double fc2 = 0.0;
};

// Inserts rec into a table kept in descending order of BT (at most nmax records).
void sortp(const PairRecord& rec, std::vector<PairRecord>& table, std::size_t nmax);

// B, sig(B) and the probability of the sign of B from the sums P, Q, R.
struct BijvoetStat {
    double b = 0.0;
    double sig = 0.0;
    double prob = 0.0;
};
BijvoetStat bijvoet_stat(double p, double q, double r);

// Batch division of the second pass: sizes of the n batches for nsel pairs (at most
// 230 pairs used).
std::vector<int> bijvoet_batches(int nsel);

// Result of the coefficients: the pairs quoted, B, its sigma and probability, and the
// listing lines (LIS1 and LIS2).
struct BijvoetResult {
    int msel = 0;
    double bsel = 0.0, sigsel = 0.0, psel = 0.0;
    std::vector<std::string> lis1;
    std::vector<std::string> lis2;
};
// The two passes over the ranked, selected pairs (records rewritten in place) and the verdict.
BijvoetResult bijvoet_coefficients(std::vector<PairRecord>& pairs);

// The verdict lines for MSEL, BSEL, SIGSEL and PSEL.
std::vector<std::string> bijvoet_verdict(int msel, double bsel, double sigsel, double psel);

}  // namespace klob
