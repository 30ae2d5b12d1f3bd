// hazkit_bench_cox: the Cox engine of hazkit_cox through its C interface,
// on generated data that R's coxph reads from the same files.
//
//   hazkit_bench_cox gen DIR N [rc|ss|all]
//       writes DIR/rc_N (right-censored, N rows) and DIR/ss_N ((start, stop]
//       data, 3 rows for each of N subjects) as raw little-endian doubles
//   hazkit_bench_cox fit DIR N REPS [VARIANT ...]
//       times coxfit end to end (checks, sort, iterations, variance) on
//       breslow, efron, strata (Breslow, 10 strata) and startstop (Efron);
//       one line per variant, and the coefficients in DIR/coef_VARIANT_N.f64
//   hazkit_bench_cox mem DIR N [VARIANT ...]
//       the peak resident memory of one fit, each in a child process
//   hazkit_bench_cox iter DIR N REPS
//       one likelihood step (coxstep over all times) beside a streaming read
//       of x, alternately, and one Newton-Raphson iteration inside coxfit
//   hazkit_bench_cox smoke DIR
//       all of the above once at n = 3000, failing on any bad status or a
//       fit that does not converge
// Option before the command: --lib=FILE loads that hazkit_cox instead of the
// one of this build tree (say, one built from another commit).
//
// Output lines start with the command's name and hold whitespace-separated
// fields, for bench/models/run_vs_r.sh.
//
// The data, from one seed: subject i has x[i] ~ N(0, 1)^22, a linear
// predictor eta = sum_c beta[c] x[i][c] with beta[c] = (c mod 5 - 2) / 10, a
// latent time T ~ Exp(exp(eta)) and an event with probability 0.7 (a
// censoring otherwise, at the same time).  The times are replaced by their
// rank group: with m = N / 10 groups of equal size, time = group + 1
// (1 .. m), so that there are m distinct times.  Rows are in subject order,
// unrelated to time.  Strata: 1 + (a uniform draw mod 10).  The (start, stop]
// data take time = group + 3 and cut each subject's (0, time] at two distinct
// whole numbers 0 < a < b < time into (0, a], (a, b], (b, time], the covariates
// the same on the three rows, the status on the last.
#include "hazkit/hazkit_cox.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench/read_bandwidth.hpp"

namespace {

constexpr int kP = 22;
constexpr double kEventProbability = 0.7;
constexpr int kStrata = 10;
constexpr uint64_t kSeed = 0x6a09e667f3bcc909u;

using CoxFit = decltype(&coxfit);
using CoxStep = decltype(&coxstep);
CoxFit g_fit = nullptr;
CoxStep g_step = nullptr;

[[noreturn]] void die(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "hazkit_bench_cox: %s %s\n", what, detail.c_str());
    std::exit(1);
}

void load(const char* file) {
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) die("cannot load", dlerror());
    g_fit = reinterpret_cast<CoxFit>(dlsym(h, "coxfit"));
    g_step = reinterpret_cast<CoxStep>(dlsym(h, "coxstep"));
    if (g_fit == nullptr || g_step == nullptr) die("no coxfit/coxstep in", file);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2.0;
}

// ------------------------------------------------------------------ data

struct SplitMix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }  // (0, 1)
};

// Box-Muller, both values of each pair.
struct Normal {
    SplitMix& u;
    bool have = false;
    double spare = 0.0;
    double next() {
        if (have) {
            have = false;
            return spare;
        }
        const double r = std::sqrt(-2.0 * std::log(u.uniform()));
        const double t = 6.283185307179586 * u.uniform();
        spare = r * std::sin(t);
        have = true;
        return r * std::cos(t);
    }
};

double true_beta(int c) { return static_cast<double>(c % 5 - 2) / 10.0; }

struct Subjects {
    int64_t n = 0;
    std::vector<double> x, group, status, strata;
};

Subjects make_subjects(int64_t n) {
    Subjects s;
    s.n = n;
    s.x.resize(static_cast<size_t>(n) * kP);
    s.status.resize(n);
    s.strata.resize(n);
    std::vector<double> latent(n);
    SplitMix u{kSeed ^ static_cast<uint64_t>(n)};
    Normal z{u};
    for (int64_t i = 0; i < n; ++i) {
        double eta = 0.0;
        for (int c = 0; c < kP; ++c) {
            const double v = z.next();
            s.x[i * kP + c] = v;
            eta += true_beta(c) * v;
        }
        latent[i] = -std::log(u.uniform()) / std::exp(eta);
        s.status[i] = u.uniform() < kEventProbability ? 1.0 : 0.0;
        s.strata[i] = static_cast<double>(1 + u.next() % kStrata);
    }
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return latent[a] < latent[b] || (latent[a] == latent[b] && a < b);
    });
    const int64_t m = std::max<int64_t>(1, n / 10);
    s.group.resize(n);
    for (int64_t r = 0; r < n; ++r)
        s.group[order[r]] = static_cast<double>((static_cast<__int128>(r) * m) / n);
    return s;
}

void write_file(const std::string& path, const double* v, size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) die("cannot write", path);
    if (std::fwrite(v, sizeof(double), count, f) != count) die("short write", path);
    std::fclose(f);
}

std::vector<double> read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) die("cannot read", path);
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<double> v(static_cast<size_t>(bytes) / sizeof(double));
    if (std::fread(v.data(), sizeof(double), v.size(), f) != v.size()) die("short read", path);
    std::fclose(f);
    return v;
}

std::string data_dir(const std::string& dir, const char* kind, int64_t n) {
    return dir + "/" + kind + "_" + std::to_string(n);
}

void make_dir(const std::string& d) {
    const std::string cmd = "mkdir -p '" + d + "'";
    if (std::system(cmd.c_str()) != 0) die("cannot create", d);
}

void generate(const std::string& dir, int64_t n, const std::string& kinds) {
    const Subjects s = make_subjects(n);
    if (kinds == "rc" || kinds == "all") {
        const std::string d = data_dir(dir, "rc", n);
        make_dir(d);
        std::vector<double> time(n);
        for (int64_t i = 0; i < n; ++i) time[i] = s.group[i] + 1.0;
        write_file(d + "/time.f64", time.data(), n);
        write_file(d + "/status.f64", s.status.data(), n);
        write_file(d + "/strata.f64", s.strata.data(), n);
        write_file(d + "/x.f64", s.x.data(), s.x.size());
        std::printf("gen rc %lld rows, %.4f events\n", static_cast<long long>(n),
                    std::accumulate(s.status.begin(), s.status.end(), 0.0) / static_cast<double>(n));
    }
    if (kinds == "ss" || kinds == "all") {
        const std::string d = data_dir(dir, "ss", n);
        make_dir(d);
        const int64_t rows = 3 * n;
        std::vector<double> start(rows), stop(rows), status(rows), x(static_cast<size_t>(rows) * kP);
        SplitMix u{kSeed ^ 0x5353u ^ static_cast<uint64_t>(n)};
        for (int64_t i = 0; i < n; ++i) {
            const double t = s.group[i] + 3.0;
            const uint64_t inner = static_cast<uint64_t>(t) - 1;  // the cut points 1 .. t-1
            uint64_t a = 1 + u.next() % inner, b = 1 + u.next() % (inner - 1);
            if (b >= a) ++b;  // distinct from a
            if (a > b) std::swap(a, b);
            const double cut[4] = {0.0, static_cast<double>(a), static_cast<double>(b), t};
            for (int k = 0; k < 3; ++k) {
                const int64_t r = 3 * i + k;
                start[r] = cut[k];
                stop[r] = cut[k + 1];
                status[r] = k == 2 ? s.status[i] : 0.0;
                std::memcpy(&x[r * kP], &s.x[i * kP], kP * sizeof(double));
            }
        }
        write_file(d + "/start.f64", start.data(), rows);
        write_file(d + "/time.f64", stop.data(), rows);
        write_file(d + "/status.f64", status.data(), rows);
        write_file(d + "/x.f64", x.data(), x.size());
        std::printf("gen ss %lld subjects, %lld rows\n", static_cast<long long>(n),
                    static_cast<long long>(rows));
    }
}

// A data set as the fits take it.
struct Data {
    int64_t rows = 0;
    std::vector<double> time, status, start, strata, x;
};

Data load_data(const std::string& dir, const char* kind, int64_t n, bool with_strata) {
    const std::string d = data_dir(dir, kind, n);
    Data v;
    v.time = read_file(d + "/time.f64");
    v.status = read_file(d + "/status.f64");
    v.x = read_file(d + "/x.f64");
    v.rows = static_cast<int64_t>(v.time.size());
    if (std::strcmp(kind, "ss") == 0) v.start = read_file(d + "/start.f64");
    if (with_strata) v.strata = read_file(d + "/strata.f64");
    if (v.status.size() != v.time.size() || v.x.size() != v.time.size() * kP)
        die("inconsistent data in", d);
    return v;
}

// ------------------------------------------------------------------ fits

struct Variant {
    const char* name;
    const char* kind;
    bool strata;
    double ties;  // HAZKIT_COX_OPT_TIES
};

constexpr Variant kVariants[] = {
    {"breslow", "rc", false, 0.0},
    {"efron", "rc", false, 1.0},
    {"strata", "rc", true, 0.0},
    {"startstop", "ss", false, 1.0},
};

const Variant& variant(const std::string& name) {
    for (const Variant& v : kVariants)
        if (name == v.name) return v;
    die("no variant", name);
}

// Results of one fit, allocated and touched before any timing.
struct FitResult {
    std::vector<double> coef, var, means, flags, lp, info, status;
    explicit FitResult(int64_t rows)
        : coef(kP, 1.0), var(kP * kP, 1.0), means(kP, 1.0), flags(kP, 1.0), lp(rows, 1.0),
          info(HAZKIT_COX_NINFO, 1.0), status(3, 1.0) {}
};

void call_fit(const Data& d, double ties, double max_iter, double eps, FitResult& r) {
    const double n = static_cast<double>(d.rows), p = kP;
    const double nstart = d.start.empty() ? 0.0 : n, nstrata = d.strata.empty() ? 0.0 : n;
    const double zero = 0.0;
    const double opts[3] = {ties, max_iter, eps};
    const double nopts = 3;
    g_fit(&n, &p, d.time.data(), d.status.data(), d.start.empty() ? nullptr : d.start.data(), &nstart,
          d.strata.empty() ? nullptr : d.strata.data(), &nstrata, nullptr, &zero, nullptr, &zero,
          d.x.data(), nullptr, &zero, opts, &nopts, r.coef.data(), r.var.data(), r.means.data(),
          r.flags.data(), r.lp.data(), r.info.data(), r.status.data());
}

void check_status(const FitResult& r, const char* what) {
    if (r.status[0] != HAZKIT_COX_OK)
        die("bad status of", std::string(what) + ": code " + std::to_string(r.status[0]) + " arg " +
                                 std::to_string(r.status[1]) + " row " + std::to_string(r.status[2]));
}

void fit_command(const std::string& dir, int64_t n, int reps, const std::vector<std::string>& names,
                 bool must_converge = false) {
    for (const std::string& name : names) {
        const Variant& v = variant(name);
        const Data d = load_data(dir, v.kind, n, v.strata);
        FitResult r(d.rows);
        std::vector<double> times;
        for (int k = 0; k < reps; ++k) {
            const double t0 = now();
            call_fit(d, v.ties, 20, 1e-9, r);
            times.push_back(now() - t0);
            check_status(r, v.name);
            if (must_converge && r.info[HAZKIT_COX_INFO_CODE] != HAZKIT_COX_CONVERGED)
                die("no convergence of", v.name);
        }
        std::printf("fit %s %lld %.6f %.6f %d %d %.10g\n", v.name, static_cast<long long>(n),
                    median(times), *std::min_element(times.begin(), times.end()),
                    static_cast<int>(r.info[HAZKIT_COX_INFO_ITER]),
                    static_cast<int>(r.info[HAZKIT_COX_INFO_CODE]), r.info[HAZKIT_COX_INFO_LOGLIK]);
        std::fflush(stdout);
        write_file(dir + "/coef_" + v.name + "_" + std::to_string(n) + ".f64", r.coef.data(), kP);
    }
}

// ------------------------------------------------------------------ memory

// kB of a field of /proc/self/status (VmRSS, VmHWM).
long proc_status_kb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') kb = std::atol(line + len + 1);
    std::fclose(f);
    return kb;
}

// The peak of the resident set during one fit, above the resident set before
// it, in a child process, so that what one fit leaves in the allocator does
// not hide the next one's peak.  The data and the results are resident
// before the fork.
double fit_peak_bytes(const Data& d, const Variant& v, FitResult& r) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        close(fds[0]);
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");  // 5: reset the peak
        if (clear != nullptr) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = proc_status_kb("VmRSS");
        call_fit(d, v.ties, 20, 1e-9, r);
        const long peak = proc_status_kb("VmHWM");
        double bytes = r.status[0] == HAZKIT_COX_OK && before >= 0 && peak >= 0
                           ? static_cast<double>(peak - before) * 1024.0
                           : -1.0;
        if (write(fds[1], &bytes, sizeof bytes) != sizeof bytes) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double bytes = -1.0;
    if (read(fds[0], &bytes, sizeof bytes) != sizeof bytes) bytes = -1.0;
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (bytes < 0) die("no peak memory for", v.name);
    return bytes;
}

void mem_command(const std::string& dir, int64_t n, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const Variant& v = variant(name);
        const Data d = load_data(dir, v.kind, n, v.strata);
        FitResult r(d.rows);
        const double peak = fit_peak_bytes(d, v, r);
        const double xbytes = static_cast<double>(d.x.size()) * sizeof(double);
        // peak, peak / bytes(x), and the doubles per row beyond one copy of x
        std::printf("mem %s %lld %.0f %.3f %.2f\n", v.name, static_cast<long long>(n), peak,
                    peak / xbytes, (peak - xbytes) / (8.0 * static_cast<double>(d.rows)));
        std::fflush(stdout);
    }
}

// ------------------------------------------------------------------ one iteration

// A streaming read of count doubles; the seconds it took.
volatile double g_sink;
double time_read(const double* p, int64_t count) {
    const double t0 = now();
    g_sink = hazkit_bench::streaming_sum(p, count);
    return now() - t0;
}

void iter_command(const std::string& dir, int64_t n, int reps) {
    const Data d = load_data(dir, "rc", n, false);
    const int64_t count = static_cast<int64_t>(d.x.size());
    const double xbytes = static_cast<double>(count) * sizeof(double);

    // coxstep at beta = the generating coefficients, centred at the column means.
    std::vector<double> coef(kP), centre(kP, 0.0);
    for (int c = 0; c < kP; ++c) coef[c] = true_beta(c);
    for (int64_t i = 0; i < d.rows; ++i)
        for (int c = 0; c < kP; ++c) centre[c] += d.x[i * kP + c];
    for (int c = 0; c < kP; ++c) centre[c] /= static_cast<double>(d.rows);
    const int64_t block = 2 + kP + kP * (kP + 1) / 2;
    std::vector<double> carry(block, 0.0), carry_out(block, 1.0), score(kP, 1.0),
        imat(kP * kP, 1.0), status(3, 1.0);
    double loglik = 1.0;
    const double nn = static_cast<double>(d.rows), p = kP, zero = 0.0, ncentre = kP,
                 ncarry = static_cast<double>(block), nopts = 1;
    const double range[2] = {-INFINITY, INFINITY};

    for (double ties : {0.0, 1.0}) {
        const double opts[1] = {ties};
        std::vector<double> step_s, read_s;
        for (int k = 0; k < reps; ++k) {
            read_s.push_back(time_read(d.x.data(), count));
            const double t0 = now();
            g_step(&nn, &p, d.time.data(), d.status.data(), nullptr, &zero, nullptr, &zero, nullptr,
                   &zero, nullptr, &zero, d.x.data(), coef.data(), centre.data(), &ncentre, range,
                   opts, &nopts, carry.data(), &ncarry, &loglik, score.data(), imat.data(),
                   carry_out.data(), status.data());
            step_s.push_back(now() - t0);
            if (status[0] != HAZKIT_COX_OK) die("bad status of coxstep");
        }
        const double bw = xbytes / median(read_s);
        const double floor = xbytes / bw;
        // n, ties, step s, read bandwidth GB/s, floor s, step / floor
        std::printf("step %lld %s %.6f %.3f %.6f %.2f\n", static_cast<long long>(n),
                    ties == 0.0 ? "breslow" : "efron", median(step_s), bw / 1e9, floor,
                    median(step_s) / floor);
        std::fflush(stdout);
    }

    // One Newton-Raphson iteration inside a fit: (fit of 6 iterations - fit of
    // 1) / 5, eps so small that neither stops early; a read of x beside each.
    // From the medians and, since a neighbour's interference only ever adds
    // time, from the minima as well.
    constexpr int kLong = 6;
    FitResult r(d.rows);
    std::vector<double> one, many, read_s;
    for (int k = 0; k < reps; ++k) {
        read_s.push_back(time_read(d.x.data(), count));
        double t0 = now();
        call_fit(d, 1.0, 1, 1e-300, r);
        one.push_back(now() - t0);
        check_status(r, "coxfit, 1 iteration");
        t0 = now();
        call_fit(d, 1.0, kLong, 1e-300, r);
        many.push_back(now() - t0);
        check_status(r, "coxfit, 6 iterations");
        if (r.info[HAZKIT_COX_INFO_ITER] != kLong) die("the fit of 6 iterations stopped early");
    }
    const double it = (median(many) - median(one)) / (kLong - 1);
    const double it_min = (*std::min_element(many.begin(), many.end()) -
                           *std::min_element(one.begin(), one.end())) / (kLong - 1);
    const double floor = median(read_s);
    // n, fit(1) s, fit(6) s, iteration s, floor s, iteration / floor, the
    // same two from the minima
    std::printf("iteration %lld efron %.6f %.6f %.6f %.6f %.2f %.6f %.2f\n", static_cast<long long>(n),
                median(one), median(many), it, floor, it / floor, it_min, it_min / floor);
    std::fflush(stdout);
}

// ------------------------------------------------------------------ main

std::vector<std::string> variant_names(int argc, char** argv, int from) {
    std::vector<std::string> v;
    for (int i = from; i < argc; ++i) v.push_back(argv[i]);
    if (v.empty())
        for (const Variant& x : kVariants) v.push_back(x.name);
    return v;
}

int64_t parse_n(const char* s) {
    const double v = std::strtod(s, nullptr);  // 1e6 as well as 1000000
    if (!(v >= 30 && v < 1e12)) die("bad n", s);
    return static_cast<int64_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    const char* lib = HAZKIT_COX_FILE;
    int a = 1;
    if (a < argc && std::strncmp(argv[a], "--lib=", 6) == 0) lib = argv[a++] + 6;
    if (a + 1 >= argc) die("usage: [--lib=FILE] gen|fit|mem|iter|smoke DIR ...");
    const std::string cmd = argv[a], dir = argv[a + 1];
    const int rest = a + 2;
    if (cmd == "gen" && rest < argc) {
        generate(dir, parse_n(argv[rest]), rest + 1 < argc ? argv[rest + 1] : "all");
        return 0;
    }
    load(lib);
    if (cmd == "fit" && rest + 1 < argc) {
        fit_command(dir, parse_n(argv[rest]), std::atoi(argv[rest + 1]), variant_names(argc, argv, rest + 2));
    } else if (cmd == "mem" && rest < argc) {
        mem_command(dir, parse_n(argv[rest]), variant_names(argc, argv, rest + 1));
    } else if (cmd == "iter" && rest + 1 < argc) {
        iter_command(dir, parse_n(argv[rest]), std::atoi(argv[rest + 1]));
    } else if (cmd == "smoke") {
        generate(dir, 3000, "all");
        const std::vector<std::string> all = variant_names(0, argv, 0);
        fit_command(dir, 3000, 1, all, true);
        mem_command(dir, 3000, all);
        iter_command(dir, 3000, 1);
    } else {
        die("bad command line");
    }
    return 0;
}
