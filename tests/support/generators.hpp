// Random inputs for the differential tests: time-index vectors with ties and
// empty slots, event indicators (0/1 or fractional), covariates and
// coefficients, and ill-conditioned weights in which one relative risk dwarfs
// the others so that a sum formed in another order changes the bits.
//
// The generator is SplitMix64 with hand-written conversions, so a seed gives
// the same inputs with every standard library.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hzt {

inline constexpr int kNcov = 22;

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Uniform integer in [0, n), n >= 1.
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
    int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return uniform() < p; }
    // Standard normal by Box-Muller (one of the pair).
    double normal() {
        double u = uniform();
        while (u == 0.0) u = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }

private:
    uint64_t s_;
};

// Non-decreasing whole time indices 1 .. m for n subjects: at each subject the
// index stays put with probability `tie`, otherwise it advances by 1, or by
// more (leaving empty slots) with probability `gap`.  The first subject may
// start above 1 (slot 0 empty) with probability `gap` too.  m = last element.
inline std::vector<double> sorted_idx(Rng& rng, int32_t n, double tie, double gap) {
    std::vector<double> idx(static_cast<size_t>(n));
    int32_t cur = rng.chance(gap) ? rng.between(2, 4) : 1;
    for (int32_t j = 0; j < n; ++j) {
        if (j > 0 && !rng.chance(tie)) cur += rng.chance(gap) ? rng.between(2, 5) : 1;
        idx[static_cast<size_t>(j)] = cur;
    }
    return idx;
}

// Fractional time indices that keep every subject in its slot: a whole index
// v becomes v + u with u in [0, 0.99), and an index 1 may become any value in
// (0, 2), all of which land in slot 0.  The last element stays whole (it is
// m).  Within a slot the values then need not be sorted.
inline void fractionalise_idx(Rng& rng, std::vector<double>& idx) {
    for (size_t j = 0; j + 1 < idx.size(); ++j) {
        if (!rng.chance(0.5)) continue;
        if (idx[j] == 1.0 && rng.chance(0.3))
            idx[j] = rng.uniform(0.01, 1.0);
        else
            idx[j] += rng.uniform(0.0, 0.99);
    }
}

// A count cell holding k, now and then with a fraction that truncation drops.
inline double count_cell(Rng& rng, int32_t k) {
    return static_cast<double>(k) + (rng.chance(0.3) ? rng.uniform(0.25, 0.99) : 0.0);
}

// Every subject at the one time: m = 1.
inline std::vector<double> single_time_idx(int32_t n) {
    return std::vector<double>(static_cast<size_t>(n), 1.0);
}

// Event indicators: 1 with probability p, else 0.
inline std::vector<double> status01(Rng& rng, int32_t n, double p = 0.6) {
    std::vector<double> s(static_cast<size_t>(n));
    for (auto& v : s) v = rng.chance(p) ? 1.0 : 0.0;
    return s;
}

// Event indicators with weights other than 0 and 1 (0.5, 0.25, 2, 1/3, 0.1,
// ..., and -0, which must add up to +0 in an otherwise empty slot).
inline std::vector<double> status_fractional(Rng& rng, int32_t n) {
    static const double values[] = {0.0, 1.0, 0.5, 0.25, 2.0, 1.0 / 3.0, 0.1, 0.7, 1.5, 3.0, -0.0};
    std::vector<double> s(static_cast<size_t>(n));
    for (auto& v : s) v = values[rng.below(11)];
    return s;
}

// Covariates: n rows of NCOV, mostly normal of spread `scale`, with some
// binary columns and the odd exact zero of either sign.
inline std::vector<double> covariates(Rng& rng, int32_t n, double scale = 1.0) {
    std::vector<double> x(static_cast<size_t>(n) * kNcov);
    for (int32_t j = 0; j < n; ++j)
        for (int c = 0; c < kNcov; ++c) {
            double v;
            if (c % 7 == 3)
                v = rng.chance(0.5) ? 1.0 : 0.0;
            else if (rng.chance(0.05))
                v = rng.chance(0.5) ? 0.0 : -0.0;
            else
                v = scale * rng.normal();
            x[static_cast<size_t>(j) * kNcov + static_cast<size_t>(c)] = v;
        }
    return x;
}

// Coefficients: normal of spread `scale`, a few exact zeros and one negative zero.
inline std::vector<double> coefficients(Rng& rng, double scale = 0.3) {
    std::vector<double> b(kNcov);
    for (auto& v : b) v = rng.chance(0.15) ? 0.0 : scale * rng.normal();
    b[static_cast<size_t>(rng.below(kNcov))] = -0.0;
    return b;
}

// Weights spanning many magnitudes: one huge weight (about 2^52 times the
// others) at a random subject among tiny ones of varied size, so that
// absorbing the small weights one by one into the huge one, or summing them
// first, gives different doubles.
inline std::vector<double> ill_conditioned_weights(Rng& rng, int32_t n) {
    std::vector<double> w(static_cast<size_t>(n));
    for (auto& v : w) v = rng.uniform(0.3, 1.7) * std::ldexp(1.0, rng.between(-3, 3));
    w[static_cast<size_t>(rng.below(n))] = std::ldexp(1.0, 52) * rng.uniform(1.0, 2.0);
    return w;
}

// Covariates and coefficients whose relative risks are ill-conditioned in the
// same way: covariate 0 carries a linear predictor of about 36 (exp(36) is
// about 2^52) for one random subject and small ones for the rest; beta[0] = 1
// and the other coefficients are small.
inline void ill_conditioned_covariates(Rng& rng, int32_t n, std::vector<double>& x,
                                       std::vector<double>& beta) {
    x = covariates(rng, n, 0.5);
    beta = coefficients(rng, 0.05);
    beta[0] = 1.0;
    for (int32_t j = 0; j < n; ++j) x[static_cast<size_t>(j) * kNcov] = rng.uniform(-1.5, 1.5);
    x[static_cast<size_t>(rng.below(n)) * kNcov] = 36.0 + rng.uniform();
}

// Event indicators that are 0 and 1 but for the odd -0, 0.5 or 2 (about one
// subject in 150): most 256-subject chunks hold 0 and 1 only and a few do not,
// so that runs which go on from one chunk to the next start and end in both.
inline std::vector<double> status_mostly01(Rng& rng, int32_t n) {
    static const double odd[] = {-0.0, 0.5, 2.0};
    std::vector<double> s = status01(rng, n, 0.5);
    for (auto& v : s)
        if (rng.chance(1.0 / 150.0)) v = odd[rng.below(3)];
    return s;
}

// One random data set for the differential tests.
struct Dataset {
    std::string label;
    int32_t n = 0;
    std::vector<double> idx, status, x, beta, w;
    int32_t m() const { return static_cast<int32_t>(idx.back()); }
};

// Kind of data set; random_dataset() cycles through them by seed.
enum class Shape {
    Plain,
    Ties,
    Gaps,
    SingleTime,
    Fractional,  // event indicators other than 0 and 1
    IllWeights,
    IllCovariates,
    FractionalIdx,  // time indices with fractions that keep their slots
    LongRuns,       // tie runs longer than the 256-subject chunks, rare odd statuses
    Distinct,       // m = n but for the odd tie or gap
    Count
};

inline constexpr int kShapeCount = static_cast<int>(Shape::Count);

inline const char* shape_name(Shape s) {
    switch (s) {
        case Shape::Plain: return "plain";
        case Shape::Ties: return "ties";
        case Shape::Gaps: return "gaps";
        case Shape::SingleTime: return "single-time";
        case Shape::Fractional: return "fractional-status";
        case Shape::IllWeights: return "ill-conditioned-weights";
        case Shape::IllCovariates: return "ill-conditioned-covariates";
        case Shape::FractionalIdx: return "fractional-idx";
        case Shape::LongRuns: return "long-runs";
        case Shape::Distinct: return "distinct";
        default: return "?";
    }
}

// Sizes that straddle the library's block sizes (8-row predictor groups,
// 256-subject blocks) as well as small and single-subject cases.
inline int32_t pick_n(Rng& rng) {
    static const int32_t edges[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 255, 256, 257, 511, 512, 513, 700};
    if (rng.chance(0.4)) return edges[rng.below(16)];
    return rng.between(1, 120);
}

inline Dataset random_dataset(uint64_t seed, Shape shape) {
    Rng rng(seed * 0x2545f4914f6cdd1dull + static_cast<uint64_t>(shape));
    Dataset d;
    d.n = shape == Shape::LongRuns || shape == Shape::Distinct ? rng.between(300, 1600)
                                                               : pick_n(rng);
    d.label = std::string(shape_name(shape)) + " seed " + std::to_string(seed) + " n " +
              std::to_string(d.n);
    switch (shape) {
        case Shape::Ties: d.idx = sorted_idx(rng, d.n, 0.7, 0.05); break;
        case Shape::Gaps: d.idx = sorted_idx(rng, d.n, 0.3, 0.4); break;
        case Shape::SingleTime: d.idx = single_time_idx(d.n); break;
        case Shape::LongRuns: d.idx = sorted_idx(rng, d.n, 0.995, 0.3); break;
        case Shape::Distinct: d.idx = sorted_idx(rng, d.n, 0.002, 0.002); break;
        default: d.idx = sorted_idx(rng, d.n, 0.3, 0.1); break;
    }
    if (shape == Shape::FractionalIdx) fractionalise_idx(rng, d.idx);
    if (shape == Shape::Fractional)
        d.status = status_fractional(rng, d.n);
    else if (shape == Shape::LongRuns)
        d.status = status_mostly01(rng, d.n);
    else
        d.status = status01(rng, d.n);
    if (shape == Shape::IllCovariates) {
        ill_conditioned_covariates(rng, d.n, d.x, d.beta);
    } else {
        d.x = covariates(rng, d.n);
        d.beta = coefficients(rng);
    }
    if (shape == Shape::IllWeights) {
        d.w = ill_conditioned_weights(rng, d.n);
    } else {
        d.w.resize(static_cast<size_t>(d.n));
        // Caller weights are used as given: the odd -0 and negative weight too.
        for (auto& v : d.w) {
            v = rng.chance(0.05) ? -0.0 : std::exp(rng.normal());
            if (rng.chance(0.03)) v = -v;
        }
    }
    return d;
}

}  // namespace hzt
