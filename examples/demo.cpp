// hazkit-demo: survival analysis of a clinical trial with the hazkit routines.
//
//   hazkit-demo [--data FILE.csv] [--arm COLUMN] [--plot FILE.svg]
//
// Without --data it analyses the bundled Veterans' Administration lung cancer
// trial.  A CSV file holds one subject per row: time, status (1 event,
// 0 censored), then up to 22 covariates; an optional first row names the
// columns.  It prints the Cox model (Breslow ties), a table per distinct time
// (at risk, events, Kaplan-Meier with a 95% band from Greenwood's variance,
// Nelson-Aalen, and, when the fit converged, the Breslow cumulative hazard at
// the fitted coefficients) and
// writes the Kaplan-Meier curves of each arm with their bands as SVG.
//
// The program links the full build, libhazkit_tarn (its at-risk and event
// counts come from somdsom, which only the full build exports); the loader
// binds the routines by name at start-up, as a host that loads the library
// would.  It reaches the library only through hazkit.hpp.
#include <hazkit/hazkit.hpp>

#include "csv_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The bundled dataset (bundled_data.cpp, generated from data/veteran.csv).
const char* hazkit_demo_bundled_csv();

namespace {

// Used raw as the report heading and the plot title. The '&' must stay unescaped here, because
// write_svg passes the title through xml_escape.
const char* const kBundledTitle =
    "Veterans' Administration lung cancer trial (Kalbfleisch & Prentice 1980)";

// Two-sided 95% normal quantile.
constexpr double kZ95 = 1.959963984540054;

using demo::dataset;
using demo::input_error;
using demo::read_csv;

// ---------------------------------------------------------------------------

struct arm_curve {
    // Raw text for the legend; write_svg escapes it.
    std::string label;
    // times, surv, lower and upper run in parallel, one entry per distinct time of the arm, and
    // write_svg relies on times ascending. censored differs: it has one entry per censored
    // subject, so a time can repeat, and each entry is copied from times so that it can be looked
    // up there.
    std::vector<double> times, surv, lower, upper, censored;
    std::size_t subjects = 0;
    double events = 0.0;
};

// Kaplan-Meier with the plain 95% band S +- z sqrt(Greenwood), clipped to
// [0, 1]; NaN where the variance is not defined (after S reaches 0).
void km_band(const hazkit::survival_curve& km, std::vector<double>& lo,
             std::vector<double>& hi) {
    lo.resize(km.surv.size());
    hi.resize(km.surv.size());
    for (std::size_t k = 0; k < km.surv.size(); ++k) {
        // With S = 0.95 and variance 0.01, half is 0.196, so the band is 0.754 to 1.146, and the
        // upper end is clipped to 1.
        const double half = kZ95 * std::sqrt(km.var[k]);
        lo[k] = std::max(0.0, km.surv[k] - half);
        hi[k] = std::min(1.0, km.surv[k] + half);
        // This test has to be explicit: std::max(0.0, NaN) gives 0 and std::min(1.0, NaN) gives 1,
        // so an undefined band would otherwise come out as the full range from 0 to 1.
        if (std::isnan(half)) lo[k] = hi[k] = std::nan("");
    }
}

std::string format_value(double v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so an arm value of 2.0 reads "2".
    // The longest result, such as -1.79769e+308, fits easily in the buffer.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::vector<arm_curve> curves_by_arm(const dataset& d, long arm_col) {
    // The map orders the arms by ascending value, which fixes their order in the legend and their
    // colours. Its keys must not be NaN, which would break the ordering; read_csv accepts finite
    // numbers only.
    std::map<double, std::vector<std::size_t>> groups;
    // d.x is stored row by row: with p = 3, covariate 1 of subject 2 is x[2 * 3 + 1] = x[7]. A
    // negative arm_col puts every subject under the single key 0.
    for (std::size_t j = 0; j < d.n(); ++j)
        groups[arm_col < 0 ? 0.0 : d.x[j * d.p + static_cast<std::size_t>(arm_col)]].push_back(j);
    std::vector<arm_curve> out;
    // A group exists only once a subject has been pushed into it, so no arm is empty.
    for (const auto& [value, rows] : groups) {
        std::vector<double> t, s;
        for (std::size_t j : rows) {
            t.push_back(d.time[j]);
            s.push_back(d.status[j]);
        }
        // Each arm is prepared from its own subjects, so its slots number only the distinct times
        // found in that arm and do not match the slots of the full sample.
        const hazkit::prepared g = hazkit::prepare(t, s);
        const hazkit::survival_curve km = hazkit::kaplan_meier(g.idx, g.status);
        arm_curve c;
        c.label = arm_col < 0 ? "all subjects"
                              : d.names[2 + static_cast<std::size_t>(arm_col)] + " = " +
                                    format_value(value);
        c.times = g.times;
        c.surv = km.surv;
        km_band(km, c.lower, c.upper);
        c.subjects = rows.size();
        for (std::size_t j = 0; j < g.n(); ++j) {
            c.events += g.status[j];
            // idx holds slot numbers from 1, stored as doubles: 3.0 means times[2]. The time is
            // read through g.idx[j], which pairs with g.status[j], and it is then exactly a value
            // of c.times, as the lookup in write_svg needs.
            if (g.status[j] == 0.0) c.censored.push_back(g.times[static_cast<std::size_t>(g.idx[j]) - 1]);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// ---------------------------------------------------------------------------
// SVG: one step curve per arm over its band, censoring marks, axes, legend.

std::string xml_escape(const std::string& s) {
    // One pass over the input, so the '&' of an inserted entity is not escaped again: a<b&c
    // becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and pass through
    // unchanged.
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

// The time axis: `intervals` steps of `step`, 1, 2 or 5 times a power of ten,
// about `want` of them, covering 0 to range.  The axis end intervals * step
// may exceed the largest double (range near 1.8e308): positions are formed as
// (t / step) / intervals, and the ticks are counted, never accumulated.  Where
// range / want underflows (subnormal times) the axis is one step of range.
struct time_axis {
    double step = 1.0;
    int intervals = 1;
};

time_axis nice_axis(double range, int want) {
    // For range 999 and want 8, raw is 124.875 and mag is 100. Since 1 * 100 is too small, the
    // step is 200, and ceil(4.995) = 5 intervals end the axis at 1000.
    const double raw = range / want;
    time_axis a{range, 1};
    // Written as a negated comparison so that a NaN also returns here. A raw of 0 would otherwise
    // give a log10 of minus infinity, a step of 0 and a division by it.
    if (!(raw >= std::numeric_limits<double>::min())) return a;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    // The fallback when raw lies above 5 * mag: for raw = 60, mag is 10 and 50 is still too small,
    // so the step is 100.
    a.step = 10.0 * mag;
    for (double m : {1.0, 2.0, 5.0})
        if (m * mag >= raw) {
            a.step = m * mag;
            break;
        }
    // Rounding up makes the axis reach range; the floor of 1 keeps intervals usable as a divisor.
    a.intervals = std::max(1, static_cast<int>(std::ceil(range / a.step)));
    return a;
}

void write_svg(const std::string& path, const std::vector<arm_curve>& arms,
               const std::string& title) {
    const double W = 760, H = 480, left = 70, right = 24, top = 48, bottom = 60;
    const double pw = W - left - right, ph = H - top - bottom;
    double tmax = 0.0;
    for (const arm_curve& a : arms)
        if (!a.times.empty()) tmax = std::max(tmax, a.times.back());
    // When all times are 0 the axis still needs a positive length.
    if (!(tmax > 0.0)) tmax = 1.0;
    const time_axis axis = nice_axis(tmax, 8);
    // With step 200 and 5 intervals, t = 500 is 2.5 steps, half of the 666 wide plot area, so X is
    // 70 + 333 = 403.
    auto X = [&](double t) { return left + pw * (t / axis.step) / axis.intervals; };
    // Places a tick by its number, so no tick position needs i * step, which can overflow.
    auto XI = [&](int i) { return left + pw * i / axis.intervals; };
    // SVG's y grows downwards, hence 1 - s: survival 1 lies at y = 48 and survival 0 at y = 420.
    auto Y = [&](double s) { return top + ph * (1.0 - s); };
    static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                          "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

    std::ostringstream o;
    // Coordinates get two fixed decimals. Tick labels and event counts go through format_value
    // instead, so they are not padded to that form.
    o.setf(std::ios::fixed);
    o.precision(2);
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << ' ' << H << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<title>" << xml_escape(title) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << W / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">"
      << xml_escape(title) << "</text>\n";
    // Grid and axes.
    o << "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (int i = 0; i <= axis.intervals; ++i)
        o << "<line x1=\"" << XI(i) << "\" y1=\"" << Y(0) << "\" x2=\"" << XI(i) << "\" y2=\""
          << Y(1) << "\"/>\n";
    for (int i = 0; i <= 5; ++i)
        o << "<line x1=\"" << XI(0) << "\" y1=\"" << Y(i / 5.0) << "\" x2=\""
          << XI(axis.intervals) << "\" y2=\"" << Y(i / 5.0) << "\"/>\n";
    o << "</g>\n<g fill=\"#333333\">\n";
    // A tick whose time is beyond the largest double has no label.
    for (int i = 0; i <= axis.intervals; ++i)
        if (std::isfinite(i * axis.step))
            o << "<text x=\"" << XI(i) << "\" y=\"" << Y(0) + 18
              << "\" text-anchor=\"middle\">" << format_value(i * axis.step) << "</text>\n";
    for (int i = 0; i <= 5; ++i)
        o << "<text x=\"" << X(0) - 8 << "\" y=\"" << Y(i / 5.0) + 4
          << "\" text-anchor=\"end\">" << format_value(i / 5.0) << "</text>\n";
    o << "<text x=\"" << left + pw / 2 << "\" y=\"" << H - 16
      << "\" text-anchor=\"middle\">time</text>\n"
      << "<text x=\"18\" y=\"" << top + ph / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
      << top + ph / 2 << ")\">survival probability (Kaplan-Meier, 95% band)</text>\n"
      << "</g>\n"
      << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << pw << "\" height=\"" << ph
      << "\" fill=\"none\" stroke=\"#333333\"/>\n";

    for (std::size_t a = 0; a < arms.size(); ++a) {
        const arm_curve& c = arms[a];
        // The palette repeats: the ninth arm takes the first colour again.
        const char* colour = colours[a % 8];
        // Band: upper steps forward, lower steps back, while it is defined.
        std::size_t end = 0;
        while (end < c.times.size() && !std::isnan(c.lower[end])) ++end;
        o << "<path fill=\"" << colour << "\" fill-opacity=\"0.18\" stroke=\"none\" d=\"M"
          << X(0) << ',' << Y(1);
        double prev = 1.0;
        // Each slot runs level at the old height up to its time, then moves vertically to the new
        // upper limit. Uppers 1 and 0.9 at times 5 and 8 give (5,1) (5,1) (8,1) (8,0.9).
        for (std::size_t k = 0; k < end; ++k) {
            o << " L" << X(c.times[k]) << ',' << Y(prev) << " L" << X(c.times[k]) << ','
              << Y(c.upper[k]);
            prev = c.upper[k];
        }
        // The last limits hold until the first slot without a band, or to the last time if all
        // slots have one. back() needs at least one time, which holds because each arm has a
        // subject.
        const double stop = end < c.times.size() ? c.times[end] : c.times.back();
        o << " L" << X(stop) << ',' << Y(prev);
        // With no defined slot at all, both edges stay at 1 and the band collapses to a line.
        prev = end > 0 ? c.lower[end - 1] : 1.0;
        o << " L" << X(stop) << ',' << Y(prev);
        // The test k-- > 0 walks the unsigned index from end - 1 down to 0 and skips the loop when
        // end is 0. Going backwards, each step returns to the limit of the slot before it, which
        // is 1 before the first slot.
        for (std::size_t k = end; k-- > 0;) {
            const double below = k > 0 ? c.lower[k - 1] : 1.0;
            o << " L" << X(c.times[k]) << ',' << Y(c.lower[k]) << " L" << X(c.times[k]) << ','
              << Y(below);
        }
        o << " Z\"/>\n";
        // Curve.
        o << "<path fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" d=\"M" << X(0)
          << ',' << Y(1);
        // H moves level to the event or censoring time and V then moves to S there, so the value
        // after a time applies from that time on. Unlike the band, the curve continues where the
        // variance is undefined.
        for (std::size_t k = 0; k < c.times.size(); ++k)
            o << " H" << X(c.times[k]) << " V" << Y(c.surv[k]);
        o << "\"/>\n";
        // Censoring marks on the curve.
        o << "<g stroke=\"" << colour << "\" stroke-width=\"1.5\">\n";
        for (double t : c.censored) {
            // t was copied from c.times, so lower_bound lands on its exact slot. The mark takes S
            // after that slot's step: a subject censored at a time with events is marked at the
            // lower level.
            const auto it = std::lower_bound(c.times.begin(), c.times.end(), t);
            const double s = c.surv[static_cast<std::size_t>(it - c.times.begin())];
            o << "<line x1=\"" << X(t) << "\" y1=\"" << Y(s) - 5 << "\" x2=\"" << X(t)
              << "\" y2=\"" << Y(s) + 5 << "\"/>\n";
        }
        o << "</g>\n";
        // Legend entry.
        const double ly = top + 18 + 20.0 * static_cast<double>(a);
        // Entries are 20 units apart, at y = 66, 86 and so on; the sample line is raised by 4 to
        // sit at mid-height of the text.
        o << "<line x1=\"" << W - right - 250 << "\" y1=\"" << ly - 4 << "\" x2=\""
          << W - right - 226 << "\" y2=\"" << ly - 4 << "\" stroke=\"" << colour
          << "\" stroke-width=\"2\"/>\n"
          << "<text x=\"" << W - right - 220 << "\" y=\"" << ly << "\">" << xml_escape(c.label)
          << " (" << c.subjects << " subjects, " << format_value(c.events) << " events)</text>\n";
    }
    o << "</svg>\n";

    // Binary mode keeps the line ends as written on every platform.
    std::ofstream out(path, std::ios::binary);
    out << o.str();
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is still reported.
    out.close();
    if (!out) throw std::runtime_error("cannot write the plot to " + path);
}

// ---------------------------------------------------------------------------

std::string cell(double v, int width, int decimals) {
    char buf[64];
    // Handled apart because printf would print a NaN as text such as nan or -nan; the dash keeps
    // the column width.
    if (std::isnan(v))
        std::snprintf(buf, sizeof buf, "%*s", width, "-");
    else
        std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

void print_cox(const dataset& d, const hazkit::cox_fit& fit) {
    std::printf("Cox proportional-hazards model, Breslow ties: %s after %d iterations\n",
                fit.converged ? "converged" : "NOT CONVERGED", fit.iterations);
    if (!fit.converged) std::printf("  warning: %s\n", fit.message.c_str());
    std::printf("  %-12s %12s %12s %12s %9s %10s\n", "covariate", "coef", "exp(coef)",
                "se(coef)", "z", "p");
    for (std::size_t c = 0; c < d.p; ++c) {
        // A NaN coefficient marks a covariate left out of the fit; it has no z or p to compute.
        if (std::isnan(fit.coef[c])) {
            std::printf("  %-12s %12s   (constant, or aliased by the covariates before it)\n",
                        d.names[2 + c].c_str(), "-");
            continue;
        }
        const double z = fit.coef[c] / fit.se[c];
        // Two-sided normal p-value: |z| = 1.96 gives about 0.05. erfc keeps tiny values that 1 -
        // erf would round to 0.
        const double pval = std::erfc(std::fabs(z) / std::sqrt(2.0));
        std::printf("  %-12s %12.6f %12.6f %12.6f %9.3f %10.3g\n", d.names[2 + c].c_str(),
                    fit.coef[c], std::exp(fit.coef[c]), fit.se[c], z, pval);
    }
    std::printf("  log partial likelihood: null %.6f, fitted %.6f; likelihood ratio %.4f on %zu df\n\n",
                fit.loglik_null, fit.loglik, fit.lr_test, fit.df);
}

int usage(const char* prog, int status) {
    // Requested help goes to stdout; after a bad argument the text goes to stderr. The status is
    // handed back so that run can return it directly.
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--data FILE.csv] [--arm COLUMN] [--plot FILE.svg]\n"
                 "  --data  CSV of time,status,covariates... (one subject per row, optional\n"
                 "          header row: a first row with no number in it, quoted or not);\n"
                 "          default: the bundled lung cancer trial\n"
                 "  --arm   the covariate column (name or number from 1) whose values make\n"
                 "          the arms of the plot; default: trt, arm or group if present\n"
                 "  --plot  where to write the SVG plot; default: hazkit-km.svg\n",
                 prog);
    return status;
}

int run(int argc, char** argv) {
    std::string data_path, arm_name, plot_path = "hazkit-km.svg";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return usage(argv[0], 0);
        // An option given last, without a value, fails the i + 1 test and is reported as
        // incomplete. The next argument is taken as the value whatever it looks like, and a
        // repeated option replaces the earlier value.
        if ((a == "--data" || a == "--arm" || a == "--plot") && i + 1 < argc) {
            const std::string v = argv[++i];
            (a == "--data" ? data_path : a == "--arm" ? arm_name : plot_path) = v;
        } else {
            std::fprintf(stderr, "%s: unknown or incomplete argument '%s'\n", argv[0], a.c_str());
            return usage(argv[0], 2);
        }
    }

    dataset d;
    std::string title;
    if (data_path.empty()) {
        std::istringstream in(hazkit_demo_bundled_csv());
        d = read_csv(in, "veteran.csv");
        title = kBundledTitle;
    } else {
        std::error_code ec;
        // The error_code form does not throw: a missing path yields false and is reported by the
        // open below. The check comes first because some platforms let an ifstream open a
        // directory and fail only on reading.
        if (std::filesystem::is_directory(data_path, ec))
            throw input_error(data_path + ": is a directory, not a CSV file");
        std::ifstream in(data_path);
        if (!in) throw input_error(data_path + ": cannot open");
        d = read_csv(in, data_path);
        title = data_path;
    }

    // Index among the covariates, from 0; -1 means one curve for all subjects.
    long arm_col = -1;
    if (!arm_name.empty()) {
        // A column matches by name or by its number from 1. The loop does not stop at a match, so
        // if one column is named like another's number, the later column wins.
        for (std::size_t c = 0; c < d.p; ++c)
            if (d.names[2 + c] == arm_name || std::to_string(c + 1) == arm_name)
                arm_col = static_cast<long>(c);
        if (arm_col < 0) throw input_error("--arm " + arm_name + ": no such covariate column");
    } else {
        // The order of the names decides, not that of the columns: trt is taken even if a column
        // called arm stands before it.
        for (const char* guess : {"trt", "arm", "group"})
            for (std::size_t c = 0; c < d.p && arm_col < 0; ++c)
                if (d.names[2 + c] == guess) arm_col = static_cast<long>(c);
    }

    double events = 0.0;
    for (double s : d.status) events += s;
    std::printf("hazkit demo: %s\n%zu subjects, %g events, %zu covariates\n\n", title.c_str(),
                d.n(), events, d.p);

    const hazkit::prepared prep =
        hazkit::prepare(d.time, d.status, hazkit::matrix_view(d.x, d.n(), d.p));

    // Cox model and the Breslow hazard at its coefficients.
    bool have_cox = false;
    // Filled only when the fit converged; have_cox guards each later read.
    hazkit::baseline_hazard base;
    if (d.p > 0) {
        // An invalid_argument, including the one thrown below for df == 0, costs only the Cox
        // part, and the tables and plot still follow. Other exceptions leave run and end the
        // program in main.
        try {
            hazkit::cox_options breslow;
            breslow.ties = hazkit::cox_ties::breslow;
            const hazkit::cox_fit fit = hazkit::fit_cox(prep, breslow);
            if (fit.df == 0)
                throw std::invalid_argument("every covariate is constant or aliased by the others");
            print_cox(d, fit);
            // A fit that stopped short has no coefficients to take a
            // baseline hazard at.
            if (fit.converged) {
                base = hazkit::breslow_at_means(prep, fit);
                have_cox = true;
            } else {
                std::printf("Breslow hazard not shown: the Cox fit did not converge\n\n");
            }
        } catch (const std::invalid_argument& e) {
            std::printf("Cox model not fitted: %s\n\n", e.what());
        }
    }

    // The calls here share prep.idx and prep.status, so index k means the same distinct time,
    // prep.times[k], in each result. The table loop below depends on that.
    const hazkit::risk_counts counts = hazkit::at_risk_and_events(prep.idx, prep.status);
    const hazkit::survival_curve km = hazkit::kaplan_meier(prep.idx, prep.status);
    const hazkit::cumulative_hazard na = hazkit::nelson_aalen(prep.idx, prep.status);
    std::vector<double> lo, hi;
    km_band(km, lo, hi);

    std::printf("All subjects, per distinct time.  KM: Kaplan-Meier survival, 95%% band\n"
                "S +- 1.96 sqrt(Greenwood's variance) clipped to [0, 1]; NA: Nelson-Aalen\n"
                "cumulative hazard and its standard error%s.\n",
                have_cox ? ";\nBreslow: cumulative hazard at the fitted coefficients for a subject at the\n"
                           "covariate means, with its standard error sqrt(hvar + dhaz' V dhaz)"
                         : "");
    // These widths have to match those in the row loop below, or the columns drift apart.
    std::printf("%10s %8s %7s %10s %10s %10s %10s %10s", "time", "at risk", "events", "KM",
                "lower", "upper", "NA", "NA se");
    if (have_cox) std::printf(" %10s %10s", "Breslow", "se");
    std::printf("\n");
    for (std::size_t k = 0; k < prep.m(); ++k) {
        std::printf("%10s %8.0f %7.0f %s %s %s %s %s", format_value(prep.times[k]).c_str(),
                    counts.nrisk[k], counts.nevent[k], cell(km.surv[k], 10, 6).c_str(),
                    cell(lo[k], 10, 6).c_str(), cell(hi[k], 10, 6).c_str(),
                    cell(na.cumhaz[k], 10, 6).c_str(), cell(std::sqrt(na.var[k]), 10, 6).c_str());
        if (have_cox)
            std::printf(" %s %s", cell(base.haz[k], 10, 6).c_str(),
                        cell(std::sqrt(base.var[k]), 10, 6).c_str());
        std::printf("\n");
    }

    // Built from the raw dataset, not from prep, because each arm needs slots of its own.
    const std::vector<arm_curve> arms = curves_by_arm(d, arm_col);
    // Runs after the tables are printed, so a plot that cannot be written still leaves the full
    // report on stdout.
    write_svg(plot_path, arms, title);
    std::printf("\nKaplan-Meier curves of %zu arm%s written to %s\n", arms.size(),
                arms.size() == 1 ? "" : "s", plot_path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // input_error derives from std::exception through runtime_error, so its handler has to come
    // first; otherwise bad input would exit with 1 instead of 2.
    try {
        return run(argc, argv);
    } catch (const input_error& e) {
        std::fprintf(stderr, "hazkit-demo: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hazkit-demo: %s\n", e.what());
        return 1;
    }
}
