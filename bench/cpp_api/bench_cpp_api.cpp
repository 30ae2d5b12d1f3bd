// The checked interface against the bare routine: the same inputs, the
// routine's outputs reused across iterations on the bare side and new vectors
// on the checked side (as a caller of hazkit.hpp gets them).  The difference
// is the checks of idx and the lengths, plus allocating and zeroing outputs.
#include <hazkit/hazkit.hpp>

#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

// Measures what the checked C++ interface adds to the bare routines by running both on identical
// inputs. Each benchmark builds its inputs before the loop over st, so only the loop body is
// timed. The bare versions allocate their outputs once up front, while the checked ones create and
// destroy a result object in every iteration. Two further benchmarks, for prepare and fit_cox,
// have no bare partner; the latter parses the CSV text declared here.
extern const char* const hazkit_bench_veteran_csv;

namespace {

struct data {
    std::vector<double> x, idx, status, beta, time;
    explicit data(std::size_t n) : x(n * hazkit::ncov), idx(n), status(n), beta(hazkit::ncov, 0.05), time(n) {
        std::mt19937_64 g(42);
        std::uniform_real_distribution<double> u(-1, 1);
        for (double& v : x) v = u(g);
        for (std::size_t j = 0; j < n; ++j) {
            // Dense ranks from 1 in row order, so idx.back() is the number of distinct times: 69
            // for n = 137 and 5000 for n = 10000. The benchmarks size their outputs from it.
            idx[j] = static_cast<double>(j / 2 + 1);  // pairs of ties
            // Rows 0, 3, 6 and so on are censored.
            status[j] = j % 3 ? 1 : 0;
            // 7919 is prime and divides neither 137 nor 10000, so the times are distinct there but
            // out of order: for n = 137, rows 0, 1 and 2 get 0, 110 and 83.
            time[j] = static_cast<double>((j * 7919) % n);  // a permutation-like order
        }
    }
};

void BM_hazc_bare(benchmark::State& st) {
    const data d(static_cast<std::size_t>(st.range(0)));
    const double n = static_cast<double>(d.idx.size());
    const std::size_t m = static_cast<std::size_t>(d.idx.back());
    // hazc is given no output length, so the buffers must already hold m entries, and m * ncov for
    // dhaz.
    std::vector<double> haz(m), dhaz(m * hazkit::ncov), hvar(m);
    for (auto _ : st) {
        hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), haz.data(), dhaz.data(),
             hvar.data());
        // Makes the result count as used, so the compiler cannot drop the work.
        benchmark::DoNotOptimize(haz.data());
    }
}

void BM_breslow_hazard_checked(benchmark::State& st) {
    const data d(static_cast<std::size_t>(st.range(0)));
    const hazkit::matrix_view x(d.x, d.idx.size(), hazkit::ncov);
    for (auto _ : st) {
        hazkit::breslow_hazard_result r = hazkit::breslow_hazard(x, d.idx, d.status, d.beta);
        benchmark::DoNotOptimize(r.haz.data());
    }
}

void BM_kaplan_bare(benchmark::State& st) {
    const data d(static_cast<std::size_t>(st.range(0)));
    // m is kept as a double because kaplan takes its counts by pointer to double; the same value
    // sizes both outputs.
    const double n = static_cast<double>(d.idx.size()), m = d.idx.back();
    std::vector<double> surv(static_cast<std::size_t>(m)), var(static_cast<std::size_t>(m));
    for (auto _ : st) {
        kaplan(d.idx.data(), &n, &m, d.status.data(), surv.data(), var.data());
        benchmark::DoNotOptimize(surv.data());
    }
}

void BM_kaplan_meier_checked(benchmark::State& st) {
    const data d(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        hazkit::survival_curve r = hazkit::kaplan_meier(d.idx, d.status);
        benchmark::DoNotOptimize(r.surv.data());
    }
}

// Starts from the unsorted time rather than idx, so the work of deriving idx is part of what is
// timed.
void BM_prepare(benchmark::State& st) {
    const data d(static_cast<std::size_t>(st.range(0)));
    const hazkit::matrix_view x(d.x, d.idx.size(), hazkit::ncov);
    for (auto _ : st) {
        hazkit::prepared p = hazkit::prepare(d.time, d.status, x);
        benchmark::DoNotOptimize(p.idx.data());
    }
}

void BM_fit_cox_veteran(benchmark::State& st) {
    std::vector<double> time, status, x;
    std::istringstream in(hazkit_bench_veteran_csv);
    std::string line;
    // Discards the header line, which stod could not convert.
    std::getline(in, line);
    std::size_t n = 0, p = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string cell;
        std::size_t c = 0;
        // The first cell goes to time, the second to status and the rest to x, which therefore
        // fills row by row.
        for (; std::getline(f, cell, ','); ++c)
            (c == 0 ? time : c == 1 ? status : x).push_back(std::stod(cell));
        // c ends as the number of cells in the line, so 8 cells mean 6 covariates. The value from
        // the last line is used, which relies on lines of equal width.
        p = c - 2;
        ++n;
    }
    // Preparing the data stays outside the loop; only the fit is timed.
    const hazkit::prepared d = hazkit::prepare(time, status, hazkit::matrix_view(x, n, p));
    for (auto _ : st) {
        hazkit::cox_fit fit = hazkit::fit_cox(d);
        benchmark::DoNotOptimize(fit.coef.data());
    }
}

// The bare and checked versions run at the same two sizes, so their times can be subtracted
// directly.
BENCHMARK(BM_hazc_bare)->Arg(137)->Arg(10000);
BENCHMARK(BM_breslow_hazard_checked)->Arg(137)->Arg(10000);
BENCHMARK(BM_kaplan_bare)->Arg(137)->Arg(10000);
BENCHMARK(BM_kaplan_meier_checked)->Arg(137)->Arg(10000);
BENCHMARK(BM_prepare)->Arg(137)->Arg(10000);
BENCHMARK(BM_fit_cox_veteran)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
