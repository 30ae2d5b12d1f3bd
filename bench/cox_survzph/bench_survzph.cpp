// Times coxsurv and coxzph on generated data and writes the data for R.
//
//   hazkit_bench_survzph <data-file> [n] [reps]
//
// Data (n rows, p = 22): x ~ N(0, 1), beta_c = 0.1 (-1)^c, event time
// -log(U) / exp(x beta), censoring time -log(U') / 0.7; the observed time is
// replaced by floor(rank / 10) + 1, so that there are n/10 distinct times of
// 10 rows each (ties, Efron).  The fit (coxfit, eps 1e-9) is not timed; each
// timed call is repeated `reps` times and the fastest is reported.  The data
// file holds n, p, then time, status and x (row-major) as doubles, for R.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "hazkit/hazkit_cox.h"

namespace {

// Generates tied survival data, saves it for R, fits it once and times coxsurv and coxzph on that
// fit. The data file is written before coxfit runs, so it exists even if the fit fails. The
// coefficients from coxfit feed both timed routines, and its variance feeds coxsurv as well; a
// failed fit therefore ends the run. Rng is seeded with a constant, so a given n yields the same
// rows on every run of a build. Output buffers are allocated outside the timed lambdas, and
// fastest reduces the repetitions to one number.
struct Rng {  // splitmix64
    uint64_t s;
    double uniform() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
    }
    double normal() {
        // Separate declarations fix the order of the two draws; inside a single expression the
        // compiler could evaluate them either way round.
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// Takes the minimum because interference from other work on the machine only adds time. The start
// value 1e300 gives way to the first measurement.
template <class F>
double fastest(int reps, F&& f) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <data-file> [n] [reps]\n", argv[0]);
        return 2;
    }
    const int64_t n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 3;
    const int p = 22, k = 10;
    Rng rng{20261226};
    std::vector<double> x(static_cast<size_t>(n) * p), t(n), time(n), status(n);
    for (int64_t j = 0; j < n; ++j) {
        double eta = 0;
        for (int c = 0; c < p; ++c) {
            const double v = rng.normal();
            x[j * p + c] = v;
            // The sign alternates with the column: 0.1 for even c, -0.1 for odd c.
            eta += (c % 2 ? -0.1 : 0.1) * v;
        }
        const double te = -std::log(rng.uniform()) / std::exp(eta);
        const double tc = -std::log(rng.uniform()) / 0.7;
        t[j] = std::min(te, tc);
        // The event indicator is settled here from the continuous times; the later change to ranks
        // touches only time.
        status[j] = te <= tc ? 1.0 : 0.0;
    }
    // ord lists row numbers by increasing t, which leaves status and x in their original row
    // order.
    std::vector<int64_t> ord(n);
    std::iota(ord.begin(), ord.end(), 0);
    std::sort(ord.begin(), ord.end(), [&](int64_t a, int64_t b) { return t[a] < t[b]; });
    // r is the rank from 0, so ranks 0 to 9 get time 1 and rank 25 gets time 3. If n is not a
    // multiple of 10, the last group is smaller.
    for (int64_t r = 0; r < n; ++r) time[ord[r]] = static_cast<double>(r / 10 + 1);

    if (FILE* f = std::fopen(argv[1], "wb")) {
        // With these two values the file has 2 + 24n doubles: n = 1000000 gives 192000016 bytes. A
        // reader needs n and p first to find where the arrays end.
        const double head[2] = {static_cast<double>(n), static_cast<double>(p)};
        std::fwrite(head, sizeof(double), 2, f);
        std::fwrite(time.data(), sizeof(double), n, f);
        std::fwrite(status.data(), sizeof(double), n, f);
        std::fwrite(x.data(), sizeof(double), x.size(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    const double nn = static_cast<double>(n), pp = p, zero = 0, none = 0;
    // Efron's ties, at most 30 iterations and the tolerance; the same three options go on to
    // coxsurv and coxzph.
    const double opts[3] = {1, 30, 1e-9}, nopts = 3;
    std::vector<double> coef(p), var(p * p), means(p), flags(p), lp(n), info(HAZKIT_COX_NINFO);
    double st[3];
    coxfit(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero, &none,
           &zero, x.data(), &none, &zero, opts, &nopts, coef.data(), var.data(), means.data(),
           flags.data(), lp.data(), info.data(), st);
    if (st[0] != 0) {
        std::fprintf(stderr, "coxfit failed: %g %g\n", st[0], st[1]);
        return 1;
    }

    // Ten profiles: row j has x_c = (j - 4.5)/3 (-1)^c.
    std::vector<double> newx(k * p);
    // The signs match those of the generating coefficients, so the products add up: a profile's
    // linear predictor under them is 2.2 (j - 4.5) / 3, evenly spaced from -3.3 for j = 0 to 3.3
    // for j = 9.
    for (int j = 0; j < k; ++j)
        for (int c = 0; c < p; ++c) newx[j * p + c] = (j - 4.5) / 3.0 * (c % 2 ? -1 : 1);
    // cap equals the size of ot, os, nr and ne, and each curve buffer has n * k places. That is
    // room for n distinct times, though the ties leave about n/10.
    const double kk = k, cap = nn, ncopts = 0;
    std::vector<double> ntimes(1), ot(n), os(n), nr(n), ne(n);
    // Filling the vectors with zeros touches their memory here, before the clock starts. At n =
    // 1000000 each one takes 80 MB.
    std::vector<std::vector<double>> curves(6, std::vector<double>(static_cast<size_t>(n) * k));
    const double surv_s = fastest(reps, [&] {
        coxsurv(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero,
                &none, &zero, x.data(), coef.data(), var.data(), opts, &nopts, &kk, newx.data(),
                &none, &zero, &none, &ncopts, &cap, ntimes.data(), ot.data(), os.data(), nr.data(),
                ne.data(), curves[0].data(), curves[1].data(), curves[2].data(), curves[3].data(),
                curves[4].data(), curves[5].data(), st);
    });
    if (st[0] != 0) std::fprintf(stderr, "coxsurv failed: %g %g\n", st[0], st[1]);
    // One entry per covariate and a last one, at index p, for the global test printed below.
    std::vector<double> chisq(p + 1), df(p + 1), pv(p + 1);
    const double km = HAZKIT_COX_ZPH_KM;
    const double zph_s = fastest(reps, [&] {
        coxzph(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero,
               &none, &zero, x.data(), coef.data(), opts, &nopts, &km, chisq.data(), df.data(),
               pv.data(), st);
    });
    if (st[0] != 0) std::fprintf(stderr, "coxzph failed: %g %g\n", st[0], st[1]);
    std::printf("n %lld p %d times %.0f events %.0f\n", static_cast<long long>(n), p, ntimes[0],
                info[HAZKIT_COX_INFO_EVENTS]);
    std::printf("coxsurv_10_profiles_s %.4f\n", surv_s);
    std::printf("coxzph_km_s %.4f\n", zph_s);
    std::printf("zph_global_chisq %.10g p %.6g\n", chisq[p], pv[p]);
    return 0;
}
