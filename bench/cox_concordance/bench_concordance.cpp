// Times coxconc.  With a file argument, the rows R wrote (versus_r.sh): n,
// then time, status and lp, n doubles each, native byte order; otherwise
// generated rows for each n of 1e5, 1e6 and 4e6: 22 covariates N(0, 1) with
// coefficients 0.05 (lp their sum), exponential event times replaced by their
// ranks ten to a time (n/10 distinct times), a third of the rows censored.  Prints the median of
// `reps` calls in milliseconds, the concordance and its standard error.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hazkit/hazkit_cox.h"

namespace {

struct Rows {
    std::vector<double> time, status, lp;
};

Rows generate(size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> z;
    std::exponential_distribution<double> e;
    Rows d;
    std::vector<double> t(n);
    std::vector<size_t> by_time(n);
    for (size_t j = 0; j < n; ++j) {
        double eta = 0.0;
        for (int c = 0; c < 22; ++c) eta += 0.05 * z(g);
        t[j] = e(g) / std::exp(eta);
        d.status.push_back(g() % 3 != 0 ? 1.0 : 0.0);
        d.lp.push_back(eta);
        by_time[j] = j;
    }
    std::sort(by_time.begin(), by_time.end(), [&](size_t a, size_t b) { return t[a] < t[b]; });
    d.time.resize(n);
    for (size_t q = 0; q < n; ++q) d.time[by_time[q]] = static_cast<double>(q / 10 + 1);
    return d;
}

bool read_rows(const char* path, Rows& d) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    double n = 0;
    bool ok = std::fread(&n, sizeof n, 1, f) == 1 && n >= 1;
    if (ok) {
        const size_t m = static_cast<size_t>(n);
        for (auto* v : {&d.time, &d.status, &d.lp}) {
            v->resize(m);
            ok = ok && std::fread(v->data(), sizeof(double), m, f) == m;
        }
    }
    std::fclose(f);
    return ok;
}

void time_rows(const Rows& d, int reps) {
    const double n = static_cast<double>(d.time.size()), p = 0, zero = 0;
    double r[HAZKIT_COX_NCONC], st[3];
    std::vector<double> ms;
    for (int k = 0; k < reps; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        coxconc(&n, &p, d.time.data(), d.status.data(), &zero, &zero, &zero, &zero, &zero, &zero,
                &zero, &zero, d.lp.data(), &zero, &zero, r, nullptr, &zero, st);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("n %.0f  coxconc median %.1f ms (min %.1f)  concordance %.15f  std %.15f  status %g\n",
                n, ms[ms.size() / 2], ms[0], r[HAZKIT_COX_CONC_CONCORDANCE], r[HAZKIT_COX_CONC_STD],
                st[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = 7;
    if (argc > 1) {
        Rows d;
        if (!read_rows(argv[1], d)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        time_rows(d, reps);
        return 0;
    }
    for (size_t n : {size_t{100000}, size_t{1000000}, size_t{4000000}}) time_rows(generate(n, 1), reps);
    return 0;
}
