// Harrell's concordance and its infinitesimal-jackknife variance.
//
// Pairs, within a stratum, with w the case weights and eta the predictor:
//   an event row i at time t and a row j at risk at t that outlives it (for
//   right-censored data time_j > t, or time_j = t with j censored; for
//   (start, stop] data also start_j < t) form a comparable pair of weight
//   w_i w_j:  concordant when eta_i > eta_j, discordant when eta_i < eta_j,
//   tied.x when eta_i = eta_j;
//   two event rows at the same time form one pair of weight w_i w_j:
//   tied.xy when eta_i = eta_j, tied.y otherwise.
// With C, D, T the sums of the concordant, discordant and tied.x pairs over
// the strata, npair = (D + C) + T and somers = (D - C) / npair,
//   concordance = 1 - (somers + 1) / 2  =  (C + T/2) / npair.
// Each row's influence: m_j = (m_j^C, m_j^D, m_j^T), the sums of w_k over the
// partners k of j's pairs of each kind (j as the event row or as the one at
// risk), and
//   dfbeta_j = w_j ((m_j^D - m_j^C) / npair - (somers / npair) ((m_j^D + m_j^C) + m_j^T))
//   var = (sum over rows, in the caller's order, of dfbeta_j^2) / 4,
// or with clusters, the cluster sums of dfbeta (rows in the caller's order
// within a cluster) squared and added in ascending cluster order.
//
// The walk, per stratum: rows by time descending; at a time with events the
// rows whose start is at or above it leave the risk set first, its censored
// rows enter, each event row reads the risk set, the events' tied pairs are
// counted, and the event rows enter the set of past events and then the risk
// set.  Two Fenwick trees over the ranks of eta within the stratum hold the
// weights of the risk set and of the events seen so far; a row's share as the
// one at risk is the events' weight by rank when it leaves (or the walk ends)
// less that when it entered.  Every count of the stratum is added to in the
// order of the walk; the totals are the strata's counts added in stratum
// order.
#include "models/concordance.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "include/hazkit/hazkit_cox.h"
#include "models/large_block.hpp"
#include "models/radix_sort.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hazkit::cox {

namespace {

// A Fenwick tree over ranks 0 .. m-1: node x (1-based) holds the sum of the
// ranks in (x - lowbit(x), x].
//   add:   node += v along x = r+1, x + lowbit(x), ...
//   below: the sum of ranks < r, from +0, nodes x = r, x - lowbit(x), ... in
//          that order.
inline void tree_add(double* tree, int64_t m, int64_t r, double v) noexcept {
    for (int64_t x = r + 1; x <= m; x += x & -x) tree[x - 1] += v;
}
inline double tree_below(const double* tree, int64_t r) noexcept {
    double s = 0.0;
    for (int64_t x = r; x > 0; x -= x & -x) s += tree[x - 1];
    return s;
}

// The correctly rounded square root: the SSE2 instruction itself where there
// is one, so that hazkit_cox needs no libm (std::sqrt keeps a call for errno).
inline double square_root(double v) noexcept {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

// The weights of a tree by rank relative to r: below, at and above r.
struct Split {
    double below, at, above;
};

// The risk set or the events seen so far: the tree, the weight at each rank
// and the total.
struct RankedWeights {
    double* tree = nullptr;
    double* at = nullptr;
    int64_t m = 0;
    double total = 0.0;

    void clear(int64_t ranks) noexcept {
        m = ranks;
        total = 0.0;
        std::memset(tree, 0, sizeof(double) * static_cast<size_t>(ranks));
        std::memset(at, 0, sizeof(double) * static_cast<size_t>(ranks));
    }
    void add(int64_t r, double w) noexcept {
        tree_add(tree, m, r, w);
        at[r] += w;
        total += w;
    }
    Split split(int64_t r) const noexcept {
        const double lo = tree_below(tree, r);
        const double eq = at[r];
        return Split{lo, eq, total - (lo + eq)};
    }
};

// Scratch of the walk, in one block.
struct Work {
    double* eta;      // n, sorted order
    int64_t* rank;    // n, sorted order: rank of eta within the stratum
    int64_t* idx;     // n
    int64_t* tmp;     // n
    int64_t* count;   // kRadixBuckets
    uint64_t* key;    // n
    double* infl;     // 3n, sorted order: m^C, m^D, m^T per row
    double* tied;     // n, by rank: weight of the events of one time
    RankedWeights risk, seen;
    double* strata;   // 5K: counts per stratum
};

// Ranks of eta within each stratum (0 .. m_k - 1, equal values one rank);
// returns the ranks' counts in ranks_of[k].
void rank_within_strata(const Sorted& s, Work& w, int64_t* ranks_of) noexcept {
    const int64_t n = s.n;
    for (int64_t i = 0; i < n; ++i) {
        w.idx[i] = i;
        w.key[i] = ascending_key(w.eta[i]);
    }
    radix_sort(w.key, w.idx, w.tmp, n, w.count);
    if (s.strata > 1) {
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            while (i >= s.stratum_end[k]) ++k;
            w.key[i] = static_cast<uint64_t>(k);
        }
        radix_sort(w.key, w.idx, w.tmp, n, w.count);
    }
    int64_t begin = 0;
    for (int32_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        int64_t r = -1;
        for (int64_t a = begin; a < end; ++a) {
            const int64_t i = w.idx[a];
            if (a == begin || w.eta[i] != w.eta[w.idx[a - 1]]) ++r;
            w.rank[i] = r;
        }
        ranks_of[k] = r + 1;
        begin = end;
    }
}

// Row i enters the risk set: its share as the one at risk starts at minus
// the events' weights by rank so far.
inline void enter(const Sorted& s, Work& w, int64_t i) noexcept {
    const int64_t r = w.rank[i];
    w.risk.add(r, s.weight[i]);
    const Split e = w.seen.split(r);
    double* m = w.infl + 3 * i;
    m[0] -= e.above;  // later events of larger eta: concordant
    m[1] -= e.below;
    m[2] -= e.at;
}

// Row i's share as the one at risk closes at the events' weights by rank now.
inline void close(Work& w, int64_t i) noexcept {
    const Split e = w.seen.split(w.rank[i]);
    double* m = w.infl + 3 * i;
    m[0] += e.above;
    m[1] += e.below;
    m[2] += e.at;
}

// One stratum, positions [begin, end); c: its five counts.
void walk_stratum(const Sorted& s, Work& w, int64_t begin, int64_t end, double* c) noexcept {
    int64_t leave = begin;  // next position of by_start to leave
    int64_t i = begin;
    while (i < end) {
        const double t = s.time[i];
        int64_t g = i;
        bool events = false;
        while (g < end && s.time[g] == t) {
            events = events || s.status[g] != 0.0;
            ++g;
        }
        if (!events) {
            for (int64_t a = i; a < g; ++a) enter(s, w, a);
            i = g;
            continue;
        }
        if (s.counting) {
            // Rows with start >= t are not at risk at t.
            while (leave < end && s.start[s.by_start[leave]] >= t) {
                const int64_t j = s.by_start[leave++];
                close(w, j);
                w.risk.add(w.rank[j], -s.weight[j]);
            }
        }
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] == 0.0) enter(s, w, a);
        // Each event row against the risk set.
        for (int64_t a = i; a < g; ++a) {
            if (s.status[a] == 0.0) continue;
            const double wi = s.weight[a];
            const Split r = w.risk.split(w.rank[a]);
            c[0] += wi * r.below;
            c[1] += wi * r.above;
            c[2] += wi * r.at;
            double* m = w.infl + 3 * a;
            m[0] += r.below;
            m[1] += r.above;
            m[2] += r.at;
        }
        // Tied event times: each event row against the earlier ones of t.
        double before = 0.0;
        for (int64_t a = i; a < g; ++a) {
            if (s.status[a] == 0.0) continue;
            const double wi = s.weight[a];
            const double same = w.tied[w.rank[a]];
            c[3] += wi * (before - same);
            c[4] += wi * same;
            w.tied[w.rank[a]] = same + wi;
            before += wi;
        }
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] != 0.0) w.tied[w.rank[a]] = 0.0;
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] != 0.0) w.seen.add(w.rank[a], s.weight[a]);
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] != 0.0) enter(s, w, a);
        i = g;
    }
    // Rows still at risk when the walk ends.
    if (s.counting) {
        while (leave < end) close(w, s.by_start[leave++]);
    } else {
        for (int64_t a = begin; a < end; ++a) close(w, a);
    }
}

}  // namespace

bool concordance(const Sorted& s, const double* lp, const double* cluster,
                 const ConcordanceOut& out) noexcept {
    const uint64_t n = static_cast<uint64_t>(s.n);
    const uint64_t k = static_cast<uint64_t>(s.strata);
    const uint64_t words = n              // eta
                           + 4 * n        // rank, idx, tmp, key
                           + kRadixBuckets + k  // count, ranks per stratum
                           + 3 * n        // infl
                           + n            // tied
                           + 4 * n        // two trees and their weights by rank
                           + kPairKinds * k + n;  // counts per stratum, dfbeta
    void* block = large_block(static_cast<size_t>(8 * words));
    if (block == nullptr) return false;
    Work w;
    auto* ip = static_cast<int64_t*>(block);
    w.rank = ip;
    w.idx = ip + n;
    w.tmp = ip + 2 * n;
    w.key = reinterpret_cast<uint64_t*>(ip + 3 * n);
    w.count = ip + 4 * n;
    int64_t* ranks_of = w.count + kRadixBuckets;
    auto* dp = reinterpret_cast<double*>(ranks_of + k);
    w.eta = dp;
    w.infl = w.eta + n;
    w.tied = w.infl + 3 * n;
    w.risk.tree = w.tied + n;
    w.risk.at = w.risk.tree + n;
    w.seen.tree = w.risk.at + n;
    w.seen.at = w.seen.tree + n;
    w.strata = w.seen.at + n;
    double* dfbeta = w.strata + kPairKinds * k;  // caller's row order

    for (uint64_t i = 0; i < n; ++i) w.eta[i] = lp[s.order[i]];
    rank_within_strata(s, w, ranks_of);
    std::memset(w.infl, 0, sizeof(double) * 3 * n);
    std::memset(w.tied, 0, sizeof(double) * n);
    std::memset(w.strata, 0, sizeof(double) * kPairKinds * k);

    int64_t begin = 0;
    for (uint64_t q = 0; q < k; ++q) {
        const int64_t end = s.stratum_end[q];
        w.risk.clear(ranks_of[q]);
        w.seen.clear(ranks_of[q]);
        walk_stratum(s, w, begin, end, w.strata + kPairKinds * q);
        begin = end;
    }

    double total[kPairKinds] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (uint64_t q = 0; q < k; ++q)
        for (int a = 0; a < kPairKinds; ++a) total[a] += w.strata[kPairKinds * q + a];
    const double conc = total[0], disc = total[1], tied_x = total[2];
    const double npair = (disc + conc) + tied_x;
    const double somers = (disc - conc) / npair;
    const double scale = somers / npair;
    for (uint64_t i = 0; i < n; ++i) {
        const double* m = w.infl + 3 * i;
        dfbeta[s.order[i]] = s.weight[i] * ((m[1] - m[0]) / npair - scale * ((m[1] + m[0]) + m[2]));
    }
    double sum = 0.0;
    if (cluster == nullptr) {
        for (uint64_t j = 0; j < n; ++j) sum += dfbeta[j] * dfbeta[j];
    } else {
        // Caller's rows by cluster value, stably; each cluster's sum in row order.
        for (uint64_t j = 0; j < n; ++j) {
            w.idx[j] = static_cast<int64_t>(j);
            w.key[j] = ascending_key(cluster[j]);
        }
        radix_sort(w.key, w.idx, w.tmp, s.n, w.count);
        uint64_t a = 0;
        while (a < n) {
            const double id = cluster[w.idx[a]];
            double g = 0.0;
            for (; a < n && cluster[w.idx[a]] == id; ++a) g += dfbeta[w.idx[a]];
            sum += g * g;
        }
    }
    const double var = npair > 0.0 ? sum / 4.0 : __builtin_nan("");
    double* r = out.result;
    r[HAZKIT_COX_CONC_CONCORDANCE] = npair > 0.0 ? 1.0 - (somers + 1.0) / 2.0 : __builtin_nan("");
    r[HAZKIT_COX_CONC_STD] = square_root(var);
    r[HAZKIT_COX_CONC_VAR] = var;
    for (int a = 0; a < kPairKinds; ++a) r[HAZKIT_COX_CONC_CONCORDANT + a] = total[a];
    if (out.per_stratum != nullptr)
        for (uint64_t q = 0; q < kPairKinds * k; ++q) out.per_stratum[q] = w.strata[q];
    std::free(block);
    return true;
}

}  // namespace hazkit::cox
