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
// counted, and the event rows enter the set of past events and the risk set.
// The weights by rank of eta within the stratum (RankTrees below) of the risk
// set and of the events seen so far give each event row's counts; a row's
// share as the one at risk is the seen events' weight by rank when it leaves
// (or the walk ends) less that when it entered.  Every count of the stratum
// is added to in the order of the walk; the totals are the strata's counts
// added in stratum order.  O(n log n): two sorts of n keys and O(log n) per
// row in the walk.
#include "models/concordance.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "include/hazkit/hazkit_cox.h"
#include "models/large_block.hpp"
#include "models/radix_sort.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hazkit::cox {

namespace {

// Two sets of weights by rank 0 .. m-1, the risk set's (side 0) and those of
// the events seen so far (side 1): each rank's own weights, both sides side
// by side (at[2 r + side]: a row's operations on both fall on one cache line),
// and a Fenwick tree over blocks of kBlock ranks whose nodes hold both sides
// likewise (node x, 1-based, the sum of the blocks in (x - lowbit(x), x]),
// small enough to stay in cache.
//   add r:    at[2 r + side] += v; node += v along x = b+1, x + lowbit(x), ...
//             for r's block b
//   below r:  from +0, the nodes x = b, x - lowbit(x), ... in that order (the
//             blocks below b), then the ranks q = kBlock b .. r-1 in rank
//             order
//   split r:  below, r's own weight and above = total - (below + own).
struct Split {
    double below, at, above;
};

constexpr int kBlockBits = 4;
constexpr int64_t kBlock = int64_t{1} << kBlockBits;

// Blocks of m ranks.
inline int64_t blocks_of(int64_t m) noexcept { return (m + kBlock - 1) >> kBlockBits; }

struct RankTrees {
    double* node = nullptr;  // 2 blocks_of(m), both sides per node
    double* at = nullptr;    // 2m
    int64_t m = 0, blocks = 0;
    double total[2] = {0.0, 0.0};

    void clear(int64_t ranks) noexcept {
        m = ranks;
        blocks = blocks_of(ranks);
        total[0] = total[1] = 0.0;
        std::memset(node, 0, sizeof(double) * 2 * static_cast<size_t>(blocks));
        std::memset(at, 0, sizeof(double) * 2 * static_cast<size_t>(ranks));
    }
    void add(int side, int64_t r, double v) noexcept {
        for (int64_t x = (r >> kBlockBits) + 1; x <= blocks; x += x & -x) node[2 * (x - 1) + side] += v;
        at[2 * r + side] += v;
        total[side] += v;
    }
    // An event row enters both sides at once.
    void add_both(int64_t r, double v) noexcept {
        for (int64_t x = (r >> kBlockBits) + 1; x <= blocks; x += x & -x) {
            node[2 * (x - 1)] += v;
            node[2 * (x - 1) + 1] += v;
        }
        at[2 * r] += v;
        at[2 * r + 1] += v;
        total[0] += v;
        total[1] += v;
    }
    Split split(int side, int64_t r) const noexcept {
        double lo = 0.0;
        for (int64_t x = r >> kBlockBits; x > 0; x -= x & -x) lo += node[2 * (x - 1) + side];
        for (int64_t q = r & ~(kBlock - 1); q < r; ++q) lo += at[2 * q + side];
        const double eq = at[2 * r + side];
        return Split{lo, eq, total[side] - (lo + eq)};
    }
};
constexpr int kRisk = 0, kSeen = 1;

// The correctly rounded square root: the SSE2 instruction itself where there
// is one, so that hazkit_cox needs no libm (std::sqrt keeps a call for errno).
inline double square_root(double v) noexcept {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

// Stable sort of the pairs (key[i], val[i]) by key, least significant digit
// first in passes of kRadixBits, moving keys with values (each pass reads
// both in order).  One read pass counts every digit's buckets; a pass is
// skipped when all keys share its digit.  ktmp, vtmp: n scratch each; count:
// kDigits * kRadixBuckets.  The result ends in key, val.
constexpr int kDigits = (64 + kRadixBits - 1) / kRadixBits;

void sort_pairs(uint64_t* key, int64_t* val, uint64_t* ktmp, int64_t* vtmp, int64_t n,
                int64_t* count) noexcept {
    if (n < 2) return;
    std::memset(count, 0, sizeof(int64_t) * kDigits * kRadixBuckets);
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t k = key[i];
        for (int d = 0; d < kDigits; ++d)
            ++count[d * kRadixBuckets + ((k >> (d * kRadixBits)) & (kRadixBuckets - 1))];
    }
    uint64_t *kf = key, *kt = ktmp;
    int64_t *vf = val, *vt = vtmp;
    for (int d = 0; d < kDigits; ++d) {
        int64_t* c = count + d * kRadixBuckets;
        const int shift = d * kRadixBits;
        if (c[(kf[0] >> shift) & (kRadixBuckets - 1)] == n) continue;
        int64_t sum = 0;
        for (int b = 0; b < kRadixBuckets; ++b) {
            const int64_t m = c[b];
            c[b] = sum;
            sum += m;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t to = c[(kf[i] >> shift) & (kRadixBuckets - 1)]++;
            kt[to] = kf[i];
            vt[to] = vf[i];
        }
        std::swap(kf, kt);
        std::swap(vf, vt);
    }
    if (kf != key) {
        std::memcpy(key, kf, sizeof(uint64_t) * static_cast<size_t>(n));
        std::memcpy(val, vf, sizeof(int64_t) * static_cast<size_t>(n));
    }
}

// The rows in walk order: by stratum (ascending value), then time
// (descending), the caller's order within a time.
struct Rows {
    int64_t n = 0;
    int64_t strata = 0;          // K
    bool counting = false;       // (start, stop] data
    int64_t* order = nullptr;    // n: position -> caller row
    int64_t* stratum_end = nullptr;  // K: end position of each stratum
    int64_t* by_start = nullptr; // n (counting): positions by stratum, start descending
    double* time = nullptr;      // n
    double* status = nullptr;    // n
    double* weight = nullptr;    // n
    double* start = nullptr;     // n (counting)
};

// Scratch of the walk, in one block.
struct Work {
    double* eta;      // n, sorted order
    int64_t* rank;    // n, sorted order: rank of eta within the stratum
    int64_t* idx;     // n
    int64_t* count;   // kDigits * kRadixBuckets
    uint64_t* key;    // n, sort keys
    uint64_t* ktmp;   // n, sort scratch
    int64_t* tmp;     // n, sort scratch
    double* infl;     // 3n, sorted order: m^C, m^D, m^T per row
    double* tied;     // n, by rank: weight of the events of one time; then
                      // the seen weights below each rank
    RankTrees trees;
    double* strata;   // 5K: counts per stratum
};

// The stratum of position i: the first whose end lies above i.
inline int64_t stratum_of(const Rows& s, int64_t i) noexcept {
    int64_t lo = 0, hi = s.strata - 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (i < s.stratum_end[mid]) hi = mid; else lo = mid + 1;
    }
    return lo;
}

// Ranks of eta within each stratum (0 .. m_k - 1, equal values one rank);
// returns the ranks' counts in ranks_of[k].
void rank_within_strata(const Rows& s, Work& w, int64_t* ranks_of) noexcept {
    const int64_t n = s.n;
    for (int64_t i = 0; i < n; ++i) {
        w.idx[i] = i;
        w.key[i] = ascending_key(w.eta[i]);
    }
    sort_pairs(w.key, w.idx, w.ktmp, w.tmp, n, w.count);
    if (s.strata > 1) {
        // Stably by stratum.
        for (int64_t a = 0; a < n; ++a) w.key[a] = static_cast<uint64_t>(stratum_of(s, w.idx[a]));
        sort_pairs(w.key, w.idx, w.ktmp, w.tmp, n, w.count);
    }
    int64_t begin = 0;
    for (int64_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        int64_t r = -1;
        if (s.strata == 1) {
            // The keys are still those of eta, in order: equal keys, equal eta.
            for (int64_t a = begin; a < end; ++a) {
                if (a == begin || w.key[a] != w.key[a - 1]) ++r;
                w.rank[w.idx[a]] = r;
            }
        } else {
            for (int64_t a = begin; a < end; ++a) {
                const int64_t i = w.idx[a];
                if (a == begin || w.eta[i] != w.eta[w.idx[a - 1]]) ++r;
                w.rank[i] = r;
            }
        }
        ranks_of[k] = r + 1;
        begin = end;
    }
}

// Sorts the caller's rows into s (whose arrays are allocated) with the
// scratch of w: by time descending, then stably by stratum value ascending,
// each a pairs radix sort; then the rows' values gathered in that order, and
// for (start, stop] data the positions by start descending, stably by
// stratum.
void sort_rows(const Input& in, Work& w, Rows& s) noexcept {
    const int64_t n = in.n;
    for (int64_t j = 0; j < n; ++j) {
        s.order[j] = j;
        w.key[j] = descending_key(in.time[j]);
    }
    sort_pairs(w.key, s.order, w.ktmp, w.tmp, n, w.count);
    if (in.strata != nullptr) {
        for (int64_t a = 0; a < n; ++a) w.key[a] = ascending_key(in.strata[s.order[a]]);
        sort_pairs(w.key, s.order, w.ktmp, w.tmp, n, w.count);
    }
    // Strata by value: a new one where the key changes (equal keys, equal
    // values: -0 and +0 alike).
    int64_t k = 0;
    for (int64_t a = 1; a < n; ++a)
        if (in.strata != nullptr && w.key[a] != w.key[a - 1]) s.stratum_end[k++] = a;
    s.stratum_end[k] = n;
    s.strata = k + 1;
    s.n = n;
    s.counting = in.start != nullptr;
    for (int64_t a = 0; a < n; ++a) {
        const int64_t j = s.order[a];
        s.time[a] = in.time[j];
        s.status[a] = in.status[j];
        s.weight[a] = in.weights != nullptr ? in.weights[j] : 1.0;
    }
    if (!s.counting) return;
    for (int64_t a = 0; a < n; ++a) s.start[a] = in.start[s.order[a]];
    for (int64_t a = 0; a < n; ++a) {
        s.by_start[a] = a;
        w.key[a] = descending_key(s.start[a]);
    }
    sort_pairs(w.key, s.by_start, w.ktmp, w.tmp, n, w.count);
    if (s.strata > 1) {
        // Each position's stratum, found from the ends.
        for (int64_t a = 0; a < n; ++a) w.key[a] = static_cast<uint64_t>(stratum_of(s, s.by_start[a]));
        sort_pairs(w.key, s.by_start, w.ktmp, w.tmp, n, w.count);
    }
}

// Row i's share as the one at risk: minus the seen events' weights by rank
// when it enters the risk set, plus them when it leaves (or the walk ends).
inline void add_seen(Work& w, int64_t i, const Split& e, double sign) noexcept {
    double* m = w.infl + 3 * i;
    m[0] += sign * e.above;  // events of larger eta: concordant
    m[1] += sign * e.below;
    m[2] += sign * e.at;
}
inline void enter(const Rows& s, Work& w, int64_t i) noexcept {
    const int64_t r = w.rank[i];
    w.trees.add(kRisk, r, s.weight[i]);
    add_seen(w, i, w.trees.split(kSeen, r), -1.0);
}

// One stratum, positions [begin, end); c: its five counts.
//   at a time t with events, in this order: rows with start >= t leave the
//   risk set; the censored rows of t enter it; each event row reads it
//   (below: concordant, above: discordant, at: tied.x); the events' tied
//   pairs are counted, each event against the earlier ones of t in position
//   order; the event rows enter the seen events and the risk set, then take
//   their entry shares.  At a time without events its rows enter.
//   At the end the rows still at risk close against the seen weights by rank,
//   `below` then summed in rank order rather than by the tree.
void walk_stratum(const Rows& s, Work& w, int64_t begin, int64_t end, double* c) noexcept {
    RankTrees& tr = w.trees;
    int64_t leave = begin;  // next position of by_start to leave
    int64_t i = begin;
    while (i < end) {
        const double t = s.time[i];
        int64_t g = i, events = 0;
        while (g < end && s.time[g] == t) {
            events += s.status[g] != 0.0 ? 1 : 0;
            ++g;
        }
        if (events == 0) {
            for (int64_t a = i; a < g; ++a) enter(s, w, a);
            i = g;
            continue;
        }
        if (s.counting) {
            // Rows with start >= t are not at risk at t.
            while (leave < end && s.start[s.by_start[leave]] >= t) {
                const int64_t j = s.by_start[leave++];
                add_seen(w, j, tr.split(kSeen, w.rank[j]), 1.0);
                tr.add(kRisk, w.rank[j], -s.weight[j]);
            }
        }
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] == 0.0) enter(s, w, a);
        // Each event row against the risk set.
        for (int64_t a = i; a < g; ++a) {
            if (s.status[a] == 0.0) continue;
            const double wi = s.weight[a];
            const Split r = tr.split(kRisk, w.rank[a]);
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
        for (int64_t a = i; a < g && events > 1; ++a) {
            if (s.status[a] == 0.0) continue;
            const double wi = s.weight[a];
            const double same = w.tied[w.rank[a]];
            c[3] += wi * (before - same);
            c[4] += wi * same;
            w.tied[w.rank[a]] = same + wi;
            before += wi;
        }
        for (int64_t a = i; a < g && events > 1; ++a)
            if (s.status[a] != 0.0) w.tied[w.rank[a]] = 0.0;
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] != 0.0) tr.add_both(w.rank[a], s.weight[a]);
        for (int64_t a = i; a < g; ++a)
            if (s.status[a] != 0.0) add_seen(w, a, tr.split(kSeen, w.rank[a]), -1.0);
        i = g;
    }
    // Rows still at risk: the seen weights below each rank, in rank order,
    // in `tied` (all 0 between times), cleared again after.
    double below = 0.0;
    for (int64_t r = 0; r < tr.m; ++r) {
        w.tied[r] = below;
        below += tr.at[2 * r + kSeen];
    }
    auto close_at_end = [&](int64_t j) {
        const int64_t r = w.rank[j];
        const double lo = w.tied[r], eq = tr.at[2 * r + kSeen];
        add_seen(w, j, Split{lo, eq, tr.total[kSeen] - (lo + eq)}, 1.0);
    };
    if (s.counting) {
        while (leave < end) close_at_end(s.by_start[leave++]);
    } else {
        for (int64_t a = begin; a < end; ++a) close_at_end(a);
    }
    std::memset(w.tied, 0, sizeof(double) * static_cast<size_t>(tr.m));
}

}  // namespace

int concordance(const Input& in, const double* lp, const double* cluster,
                const ConcordanceOut& out) noexcept {
    const uint64_t n = static_cast<uint64_t>(in.n);
    const uint64_t c = in.start != nullptr ? 1 : 0;
    // Up to n strata: the arrays sized by K are reserved for n + 1 and only
    // the first K elements are ever touched.
    const uint64_t words = (3 + c) * n              // order, rank, idx, by_start
                           + kDigits * kRadixBuckets + 2 * (n + 1)  // count, stratum ends, ranks per stratum
                           + (3 + c) * n            // time, status, weight, start
                           + n + 3 * n + n          // eta (then dfbeta), infl, tied
                           + 2 * n + 2 * static_cast<uint64_t>(blocks_of(in.n))  // the trees
                           + kPairKinds * (n + 1);  // counts per stratum
    if (n > (uint64_t{1} << 56) / 32) return HAZKIT_COX_NO_MEMORY;
    void* block = large_block(static_cast<size_t>(8 * words));
    if (block == nullptr) return HAZKIT_COX_NO_MEMORY;
    Work w;
    Rows s;
    auto* ip = static_cast<int64_t*>(block);
    s.order = ip;
    w.rank = ip + n;
    w.idx = ip + 2 * n;
    s.by_start = ip + 3 * n;  // counting only
    w.count = ip + (3 + c) * n;
    s.stratum_end = w.count + kDigits * kRadixBuckets;
    int64_t* ranks_of = s.stratum_end + (n + 1);
    auto* dp = reinterpret_cast<double*>(ranks_of + (n + 1));
    s.time = dp;
    s.status = s.time + n;
    s.weight = s.status + n;
    s.start = s.weight + n;  // counting only
    w.eta = s.weight + (1 + c) * n;
    w.infl = w.eta + n;
    // The sorts' keys and scratch live where infl will be (before the walk)
    // or was (after dfbeta).
    w.key = reinterpret_cast<uint64_t*>(w.infl);
    w.ktmp = w.key + n;
    w.tmp = reinterpret_cast<int64_t*>(w.ktmp + n);
    w.tied = w.infl + 3 * n;
    w.trees.at = w.tied + n;
    w.trees.node = w.trees.at + 2 * n;
    w.strata = w.trees.node + 2 * blocks_of(in.n);
    double* dfbeta = w.eta;  // caller's row order, once the ranks are known

    sort_rows(in, w, s);
    const uint64_t k = static_cast<uint64_t>(s.strata);
    if (out.per_length != 0 && static_cast<uint64_t>(out.per_length) != kPairKinds * k) {
        std::free(block);
        return HAZKIT_COX_BAD_LENGTH;
    }
    for (uint64_t i = 0; i < n; ++i) w.eta[i] = lp[s.order[i]];
    rank_within_strata(s, w, ranks_of);
    std::memset(w.infl, 0, sizeof(double) * 3 * n);
    std::memset(w.tied, 0, sizeof(double) * n);
    std::memset(w.strata, 0, sizeof(double) * kPairKinds * k);

    int64_t begin = 0;
    for (uint64_t q = 0; q < k; ++q) {
        const int64_t end = s.stratum_end[q];
        w.trees.clear(ranks_of[q]);
        walk_stratum(s, w, begin, end, w.strata + kPairKinds * q);
        // For (start, stop] data a count is a difference of running sums
        // (the seen events' weights when a row leaves less those when it
        // entered): where it is 0 rounding may leave a residue of either
        // sign.  A negative one is set to 0, so that every count is >= 0 and
        // the concordance lies in [0, 1].
        for (int a = 0; a < kPairKinds; ++a)
            if (w.strata[kPairKinds * q + a] < 0.0) w.strata[kPairKinds * q + a] = 0.0;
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
        sort_pairs(w.key, w.idx, w.ktmp, w.tmp, s.n, w.count);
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
    if (out.per_length != 0)
        for (uint64_t q = 0; q < kPairKinds * k; ++q) out.per_stratum[q] = w.strata[q];
    std::free(block);
    return HAZKIT_COX_OK;
}

}  // namespace hazkit::cox
