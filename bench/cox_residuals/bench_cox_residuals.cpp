// Times coxresid, one kind of residual per call, and coxrobust on generated
// data of n rows and p = 22 covariates, and writes the data, the fit and the
// timings for residuals_time.R.
//   hazkit_bench_cox_residuals DIR [N] [REPS]
// Data: x ~ N(0, 1); event times exponential with hazard exp(b'x),
// b_c = (c mod 5 - 2) / 10, censored by an exponential of rate 0.5; times
// rounded to a grid of 1e-4 (about n/10 distinct times at n = 1e6); clusters
// of five consecutive rows (ids j/5 + 0.5).  Efron's ties.
// Prints: hz KIND N median_s min_s
#include <hazkit/hazkit_cox.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws one data set from a fixed seed, fits it once with coxfit and hands the same coef and var
// to the coxresid and coxrobust calls it times. The order in main matters: rows are generated and
// saved, the fit fills coef and var, and events are counted because some output lengths depend on
// them; only then does timing start. The lambda median_min wraps a call, using seconds_since, and
// prints its line. All library calls report through the shared st, so it is read before the next
// group of calls overwrites it.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The top 53 bits plus a half, scaled by 2^-53. A draw of 0 gives 2^-54, so the result is
    // never 0 and the logarithms taken of it stay finite.
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
    // Box-Muller keeping only the cosine value: a normal costs two uniform draws and nothing is
    // carried over between calls.
    double normal() {
        return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    }
};

// A failed open or a short write prints the system's error with the path and ends the process with
// 1, so callers have nothing to check.
void write(const std::string& path, const std::vector<double>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [N] [REPS]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int64_t n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const int reps = argc > 3 ? std::atoi(argv[3]) : 5;
    const int p = 22;
    Rng rng{20261226};
    std::vector<double> x(static_cast<size_t>(n * p)), time(n), status(n), cluster(n);
    for (int64_t j = 0; j < n; ++j) {
        double lp = 0.0;
        for (int c = 0; c < p; ++c) {
            const double v = rng.normal();
            // Row-major: covariate c of row j is at j * p + c. The index is 64-bit because j is.
            x[j * p + c] = v;
            lp += (c % 5 - 2) / 10.0 * v;
        }
        // Inverse transform: -log(U) is a unit exponential, and dividing it by a rate gives an
        // exponential with that rate.
        const double t = -std::log(rng.uniform()) / std::exp(lp);
        const double cens = -std::log(rng.uniform()) / 0.5;
        // Rounding up keeps a tiny time above zero: 0.00003 becomes 0.0001, where rounding to
        // nearest would give 0.
        time[j] = std::ceil(std::min(t, cens) * 1e4) / 1e4;
        // Compares the unrounded times, so the grid cannot turn a censoring into an event.
        status[j] = t <= cens ? 1.0 : 0.0;
        // Integer division: rows 0 to 4 get 0.5, rows 5 to 9 get 1.5.
        cluster[j] = static_cast<double>(j / 5) + 0.5;
    }
    write(dir + "/x.f64", x);
    write(dir + "/time.f64", time);
    write(dir + "/status.f64", status);
    write(dir + "/cluster.f64", cluster);

    // An optional input that is not used is passed as the address of none with a length of zero.
    const double nn = static_cast<double>(n), pp = p, zero = 0.0, none = 0.0;
    // Tie method (1 is Efron), iteration limit and convergence tolerance; nfit_opts gives their
    // number.
    const double fit_opts[3] = {1.0, 100.0, 1e-12}, nfit_opts = 3.0;
    std::vector<double> coef(p), var(p * p), means(p), flags(p), lp(n), info(HAZKIT_COX_NINFO);
    double st[3];
    coxfit(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero, &none,
           &zero, x.data(), &none, &zero, fit_opts, &nfit_opts, coef.data(), var.data(),
           means.data(), flags.data(), lp.data(), info.data(), st);
    if (st[0] != 0) {
        std::fprintf(stderr, "coxfit failed: %g %g %g\n", st[0], st[1], st[2]);
        return 1;
    }
    write(dir + "/coef.f64", coef);
    write(dir + "/var.f64", var);
    int64_t d = 0;
    for (double s : status) d += s == 1.0;
    // Sorts a copy, since time must stay in step with the rows of status and x.
    std::vector<double> sorted_times(time);
    std::sort(sorted_times.begin(), sorted_times.end());
    const auto distinct = std::unique(sorted_times.begin(), sorted_times.end()) - sorted_times.begin();
    std::fprintf(stderr, "n %lld, p %d, events %lld, distinct times %lld\n",
                 static_cast<long long>(n), p, static_cast<long long>(d),
                 static_cast<long long>(distinct));

    const char* const kinds[] = {"martingale", "deviance", "score", "dfbeta", "dfbetas",
                                 "schoenfeld", "scaledsch"};
    // Same order as kinds and as the output arguments of coxresid. The last two kinds have a row
    // per event, not per data row.
    const int64_t lengths[7] = {n, n, n * p, n * p, n * p, d * p, d * p};
    const double opts = 1.0, nopts = 1.0, nvar = static_cast<double>(p * p);
    // n * p is the largest of the lengths, as d cannot exceed n, so one buffer serves all seven
    // kinds.
    std::vector<double> out(static_cast<size_t>(n * p)), evt(d), evs(d), evr(d);
    std::vector<double> results;  // what the last call of each kind gave, for R's comparison
    auto median_min = [&](auto&& call, const char* kind) {
        std::vector<double> t(reps);
        for (int r = 0; r < reps; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            call();
            t[r] = seconds_since(t0);
        }
        std::sort(t.begin(), t.end());
        // With 5 repetitions the median is t[2]; an even count takes the upper middle value, so 4
        // also gives t[2].
        std::printf("hz %s %lld %.4f %.4f\n", kind, static_cast<long long>(n), t[reps / 2], t[0]);
        std::fflush(stdout);
    };
    for (int k = 0; k < 7; ++k) {
        // Only the requested kind gets a nonzero length, which is why the seven outputs can all
        // point at out. For k = 5, len[5] is d * 22, len[7] to len[9] are d and the rest stay 0.
        double len[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        len[k] = static_cast<double>(lengths[k]);
        if (k >= 5) len[7] = len[8] = len[9] = static_cast<double>(d);
        median_min([&] {
            coxresid(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero,
                     &none, &zero, x.data(), coef.data(), var.data(), &nvar, &opts, &nopts,
                     out.data(), &len[0], out.data(), &len[1], out.data(), &len[2], out.data(),
                     &len[3], out.data(), &len[4], out.data(), &len[5], out.data(), &len[6],
                     evt.data(), &len[7], evs.data(), &len[8], evr.data(), &len[9], st);
        }, kinds[k]);
        if (st[0] != 0) return 1;
        // Saves only the part this kind filled; beyond lengths[k] out may still hold values of an
        // earlier, longer kind.
        write(dir + "/hz_" + kinds[k] + ".f64", std::vector<double>(out.begin(), out.begin() + lengths[k]));
    }
    std::vector<double> rvar(p * p);
    double test = 0.0;
    for (bool clustered : {false, true}) {
        // The cluster pointer is passed both times; a length of 0 is what selects the variant by
        // rows.
        const double ncl = clustered ? nn : 0.0;
        median_min([&] {
            coxrobust(&nn, &pp, time.data(), status.data(), &none, &zero, &none, &zero, &none, &zero,
                      &none, &zero, x.data(), coef.data(), var.data(), &opts, &nopts,
                      cluster.data(), &ncl, rvar.data(), &test, st);
        }, clustered ? "robust_cluster" : "robust_rows");
        if (st[0] != 0) return 1;
        // The file holds the 22 * 22 matrix followed by the test value, 485 doubles.
        std::vector<double> r(rvar);
        r.push_back(test);
        write(dir + "/hz_" + (clustered ? "robust_cluster" : "robust_rows") + ".f64", r);
    }
    return 0;
}
