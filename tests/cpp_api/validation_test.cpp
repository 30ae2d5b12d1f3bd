// Every check of hazkit.hpp: each function given each fault of an argument it
// takes throws std::invalid_argument naming the function, the argument and the
// fault, and the same call on the unbroken inputs succeeds.
#include "common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hazkit::matrix_view;
using hazkit::ncov;

// Valid inputs: 4 subjects at distinct times 1, 1, 2, 3.
struct inputs {
    // Flat storage for 4 rows of ncov values. A fault that changes the shape must resize x and
    // change rows or cols together, because matrix_view itself rejects data whose size is not rows
    // * cols.
    std::vector<double> x = std::vector<double>(4 * ncov, 0.5);
    std::size_t rows = 4, cols = ncov;
    std::vector<double> idx = {1, 1, 2, 3};
    std::vector<double> status = {1, 0, 1, 1};
    std::vector<double> beta = std::vector<double>(ncov, 0.1);
    std::vector<double> w = {1.0, 2.0, 0.5, 1.5};
    // Builds the view from the current fields on each call, so a fault applied to x, rows or cols
    // reaches the function under test. If the three disagreed, the exception would name
    // matrix_view instead and the prefix check below would fail.
    matrix_view xv() const { return matrix_view(x, rows, cols); }
};

// One bit per argument, so that a call can combine the arguments it takes into a mask and a fault
// can be matched against it with a bitwise and.
enum arg : unsigned { X = 1, IDX = 2, STATUS = 4, BETA = 8, W = 16 };

// One function under test. The name must be spelled exactly as the function reports itself, since
// the expected start of the exception text is built from it; uses must list each argument whose
// faults the function has to reject.
struct call {
    const char* name;
    unsigned uses;
    std::function<void(const inputs&)> run;
};

const std::vector<call>& calls() {
    // Built once, on first use. The entries that take W stand inside the HAZKIT_TEST_FULL block,
    // so without it the fault of w matches no call and is skipped.
    static const std::vector<call> all = {
        {"risk_set_sums", X | IDX | BETA,
         [](const inputs& in) { hazkit::risk_set_sums(in.xv(), in.idx, in.beta); }},
        {"risk_set_sums_per_subject", X | IDX | BETA,
         [](const inputs& in) { hazkit::risk_set_sums_per_subject(in.xv(), in.idx, in.beta); }},
        {"risk_set_moments", X | IDX | BETA,
         [](const inputs& in) { hazkit::risk_set_moments(in.xv(), in.idx, in.beta); }},
        {"at_risk", IDX, [](const inputs& in) { hazkit::at_risk(in.idx); }},
        {"at_risk_on_grid", IDX, [](const inputs& in) { hazkit::at_risk_on_grid(in.idx, 3, 2); }},
        {"kaplan_meier", IDX | STATUS,
         [](const inputs& in) { hazkit::kaplan_meier(in.idx, in.status); }},
        {"nelson_aalen", IDX | STATUS,
         [](const inputs& in) { hazkit::nelson_aalen(in.idx, in.status); }},
        {"partial_likelihood_ratios", X | IDX | BETA,
         [](const inputs& in) { hazkit::partial_likelihood_ratios(in.xv(), in.idx, in.beta); }},
        {"covariate_residuals", X | IDX | BETA,
         [](const inputs& in) { hazkit::covariate_residuals(in.xv(), in.idx, in.beta); }},
        {"breslow_hazard", X | IDX | STATUS | BETA,
         [](const inputs& in) { hazkit::breslow_hazard(in.xv(), in.idx, in.status, in.beta); }},
#if HAZKIT_TEST_FULL
        {"weighted_risk_set_sums", IDX | W,
         [](const inputs& in) { hazkit::weighted_risk_set_sums(in.w, in.idx); }},
        {"events_per_time", IDX | STATUS,
         [](const inputs& in) { hazkit::events_per_time(in.idx, in.status); }},
        {"at_risk_and_events", IDX | STATUS,
         [](const inputs& in) { hazkit::at_risk_and_events(in.idx, in.status); }},
        {"kaplan_meier_survival", IDX | STATUS,
         [](const inputs& in) { hazkit::kaplan_meier_survival(in.idx, in.status); }},
        {"breslow_hazard_weighted", IDX | STATUS | W,
         [](const inputs& in) { hazkit::breslow_hazard_weighted(in.w, in.idx, in.status); }},
#endif
    };
    return all;
}

// One way to break a valid set of inputs. The message is a fragment that must occur somewhere in
// the exception text, so it may stop early; apply edits a fresh copy and may touch several fields
// to keep the rest consistent.
struct fault {
    unsigned arg;
    const char* message;
    std::function<void(inputs&)> apply;
};

const std::vector<fault>& faults() {
    // The index faults aim at one rule at a time. Setting idx[0] to 0 gives 0, 1, 2, 3, which is
    // still ascending, so the lower bound has to be what is reported. The value 3e9 also lies
    // beyond the 4 subjects, yet the expected text is the one about the largest count, so that
    // check has to come first.
    static const std::vector<fault> all = {
        {IDX, "idx is empty: at least one subject is needed",
         [](inputs& in) {
             // No subjects at all: every per-subject argument is empty too.
             in.idx.clear();
             in.status.clear();
             in.w.clear();
             in.x.clear();
             // With x empty, 0 rows times 22 columns still equals the data size, so the view can
             // be built and the empty idx is what gets reported. beta keeps its length because it
             // does not depend on the number of subjects.
             in.rows = 0;
         }},
        {IDX, "idx[2] = 1.5 is not a whole number", [](inputs& in) { in.idx[2] = 1.5; }},
        {IDX, "idx[0] = 0 is below 1 (indices are 1-based)", [](inputs& in) { in.idx[0] = 0; }},
        {IDX, "idx[0] = -1 is below 1", [](inputs& in) { in.idx[0] = -1; }},
        {IDX, "idx[3] = 1 is below idx[2] = 2: subjects must be sorted by time",
         [](inputs& in) { in.idx[3] = 1; }},
        {IDX, "idx[1] = nan is not finite",
         [](inputs& in) { in.idx[1] = std::numeric_limits<double>::quiet_NaN(); }},
        {IDX, "idx[3] = inf is not finite",
         [](inputs& in) { in.idx[3] = std::numeric_limits<double>::infinity(); }},
        {IDX, "idx[3] = 3000000000 exceeds the largest count", [](inputs& in) { in.idx[3] = 3e9; }},
        {STATUS, "status has 3 elements, expected 4 (one per subject)",
         [](inputs& in) { in.status.pop_back(); }},
        {STATUS, "status has 5 elements, expected 4 (one per subject)",
         [](inputs& in) { in.status.push_back(0); }},
        {W, "w has 3 elements, expected 4 (one per subject)", [](inputs& in) { in.w.pop_back(); }},
        {X, "x has 3 rows, expected 4 (one per subject)",
         [](inputs& in) {
             // 3 * 22 = 66 elements fit 3 rows, so the view is valid and the only conflict left is
             // 3 rows against 4 entries in idx.
             in.x.resize(3 * ncov);
             in.rows = 3;
         }},
        {X, "x has 21 columns, expected 22",
         [](inputs& in) {
             // 4 * 21 = 84 elements form a valid view of 4 rows; only the column count differs
             // from ncov.
             in.x.resize(4 * 21);
             in.cols = 21;
         }},
        {BETA, "beta has 21 elements, expected 22 (one per covariate)",
         [](inputs& in) { in.beta.pop_back(); }},
        {BETA, "beta has 0 elements, expected 22", [](inputs& in) { in.beta.clear(); }},
    };
    return all;
}

// Crosses calls() with faults(), so a new function or a new fault needs just one table entry to be
// tested in all its combinations.
TEST(Validation, EveryFunctionRejectsEveryFaultOfItsArguments) {
    std::size_t checked = 0;
    for (const call& c : calls()) {
        // The unbroken inputs must pass first; otherwise a later exception would not show that the
        // fault caused it.
        const inputs good;
        EXPECT_NO_THROW(c.run(good)) << c.name << " on valid input";
        for (const fault& f : faults()) {
            // Skips faults of arguments the function does not take. For example, risk_set_sums has
            // the mask 1 + 2 + 8 = 11, so it gets the 8 faults of idx, 2 of x and 2 of beta, while
            // those of status (4) and w (16) give 0 here.
            if (!(c.uses & f.arg)) continue;
            // A new copy for each fault, so that faults do not add up.
            inputs bad;
            f.apply(bad);
            // The closing colon and space matter: without them a message from
            // risk_set_sums_per_subject would also pass as one from risk_set_sums.
            const std::string want = std::string("hazkit::") + c.name + ": ";
            try {
                c.run(bad);
                // Reached when nothing was thrown. The failure is not fatal, so the remaining
                // combinations still run.
                ADD_FAILURE() << c.name << " accepted: " << f.message;
            } catch (const std::invalid_argument& e) {
                const std::string what = e.what();
                // Searching backwards from position 0 can match only at the very start, which
                // makes this a prefix test.
                EXPECT_EQ(what.rfind(want, 0), 0u) << what;
                EXPECT_NE(what.find(f.message), std::string::npos)
                    << c.name << ": got '" << what << "', expected '" << f.message << "'";
            }
            ++checked;
        }
    }
    // Guards against a pass without any work, as would happen if no mask matched a fault.
    EXPECT_GT(checked, 0u);
}

// Checks that belong to one function only.
TEST(Validation, SingleFunctionChecks) {
    const inputs in;
    // Each case carries its own inputs and the full text including the function name, so no mask
    // or prefix is needed. The step of 2147483648 is just one above the largest count, and the
    // last index 4 for 3 subjects is likewise the smallest excess.
    static const struct {
        const char* message;
        std::function<void()> run;
    } cases[] = {
        {"hazkit::matrix_view: data has 5 elements, rows * cols = 6",
         [] { matrix_view(std::vector<double>(5), 2, 3); }},
        {"hazkit::matrix_view: rows * cols overflows",
         [] { matrix_view({}, std::numeric_limits<std::size_t>::max() / 2, 3); }},
        {"hazkit::linear_predictor: x has 21 columns, expected 22",
         [] {
             // 2 * 21 = 42 elements make a valid view, so the complaint has to come from
             // linear_predictor and not from matrix_view.
             std::vector<double> x(2 * 21);
             hazkit::linear_predictor(matrix_view(x, 2, 21), std::vector<double>(ncov));
         }},
        {"hazkit::linear_predictor: beta has 23 elements, expected 22",
         [&] { hazkit::linear_predictor(in.xv(), std::vector<double>(23)); }},
        {"hazkit::at_risk_on_grid: len = 3000000000 exceeds the largest count, 2147483647",
         [&] { hazkit::at_risk_on_grid(in.idx, 3000000000u, 1); }},
        {"hazkit::at_risk_on_grid: step = 2147483648 exceeds the largest count",
         [&] { hazkit::at_risk_on_grid(in.idx, 2, 2147483648u); }},
        // The per-time results are sized from the last index: one far beyond
        // n is refused before anything is allocated.
        {"hazkit::kaplan_meier: idx.back() = 2147483647 exceeds the number of subjects, 2",
         [] { hazkit::kaplan_meier(std::vector<double>{1, 2147483647}, std::vector<double>{1, 1}); }},
        {"hazkit::nelson_aalen: idx.back() = 4 exceeds the number of subjects, 3",
         [] { hazkit::nelson_aalen(std::vector<double>{1, 2, 4}, std::vector<double>{1, 0, 1}); }},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "got '" << e.what() << "', expected '" << c.message << "'";
        }
    }
}

// Counts at the edge of what a count cell carries.
TEST(Validation, EmptyVectorsAreValidWhereNoSubjectIsNeeded) {
    EXPECT_TRUE(hazkit::relative_risk({}).empty());
    // 0 rows times ncov columns matches the empty data, while beta must still have ncov elements.
    EXPECT_TRUE(hazkit::linear_predictor(matrix_view({}, 0, ncov), std::vector<double>(ncov)).empty());
    const inputs in;
    // The result has one element per grid point, so len = 0 gives an empty one; idx itself must
    // still be valid and not empty.
    EXPECT_TRUE(hazkit::at_risk_on_grid(in.idx, 0, 1).empty());
}

// prepare, fit_cox and breslow_at_means check the raw data and the prepared
// structure (whose fields a caller may have changed).
TEST(Validation, PrepareAndFitChecks) {
    const std::vector<double> t = {3, 1, 2}, s = {1, 0, 1}, z = {0.5, 1.5, -1};
    const matrix_view zv(z, 3, 1);
    // Sorting by time takes the input rows in the order 1, 2, 0, so good holds idx 1, 2, 3, times
    // 1, 2, 3 and status 0, 1, 1, with p = 1. The cases below change copies of it.
    const hazkit::prepared good = hazkit::prepare(t, s, zv);
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double inf = std::numeric_limits<double>::infinity();

    struct bad_case {
        const char* message;
        std::function<void()> run;
    };
    // The lambdas refer to the locals above by reference, so those must be declared before this
    // vector and outlive it.
    const std::vector<bad_case> cases = {
        {"hazkit::prepare: time is empty", [] { hazkit::prepare({}, {}); }},
        {"hazkit::prepare: status has 2 elements, expected 3 (one per subject)",
         [&] { hazkit::prepare(t, std::vector<double>{1, 0}, zv); }},
        {"hazkit::prepare: covariates has 2 rows, expected 3 (one per subject)",
         [&] { hazkit::prepare(t, s, matrix_view(std::vector<double>{1, 2}, 2, 1)); }},
        {"hazkit::prepare: covariates has 23 columns, at most 22 are possible",
         [&] {
             std::vector<double> wide(3 * 23);
             hazkit::prepare(t, s, matrix_view(wide, 3, 23));
         }},
        {"hazkit::prepare: time[1] = nan is not finite",
         [&] { hazkit::prepare(std::vector<double>{1, nan, 2}, s, zv); }},
        {"hazkit::prepare: time[0] = -inf is not finite",
         [&] { hazkit::prepare(std::vector<double>{-inf, 1, 2}, s, zv); }},
        {"hazkit::prepare: status[2] = 0.5 is neither 0 nor 1",
         [&] { hazkit::prepare(t, std::vector<double>{1, 0, 0.5}, zv); }},
        {"hazkit::prepare: covariates(1, 0) = inf is not finite",
         [&] { hazkit::prepare(t, s, matrix_view(std::vector<double>{1, inf, 2}, 3, 1)); }},
        {"hazkit::fit_cox: data.status[0] = 2 is neither 0 nor 1",
         [&] {
             hazkit::prepared d = good;
             d.status[0] = 2;
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: idx[0] = 0 is below 1",
         [&] {
             hazkit::prepared d = good;
             d.idx[0] = 0;
             // idx becomes 0, 0, 3: still ascending and still ending at 3, in line with times, so
             // only the lower bound is broken.
             d.idx[1] = 0;
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: data.times has 2 elements, expected idx.back() = 3",
         [&] {
             hazkit::prepared d = good;
             // Leaves 2 distinct times while the last index still points at the third.
             d.times.pop_back();
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: data.x(2, 5) = 1 is not 0, but column 5 is beyond data.p",
         [&] {
             hazkit::prepared d = good;
             // x is stored row by row with ncov columns, so element 2 * 22 + 5 = 49 is row 2,
             // column 5. With p = 1, columns 1 to 21 are padding and must stay 0.
             d.x[2 * ncov + 5] = 1;
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: data.x(0, 0) = nan is not finite",
         [&] {
             hazkit::prepared d = good;
             d.x[0] = nan;
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: data.x has 65 elements, expected 66",
         [&] {
             hazkit::prepared d = good;
             // 3 subjects times 22 columns make 66 elements; one is now missing.
             d.x.pop_back();
             hazkit::fit_cox(d);
         }},
        {"hazkit::fit_cox: data.p = 23 exceeds ncov = 22",
         [&] {
             hazkit::prepared d = good;
             d.p = 23;
             hazkit::fit_cox(d);
         }},
        {"hazkit::breslow_at_means: fit.coef has 2 elements, expected 1",
         [&] {
             hazkit::cox_fit f = hazkit::fit_cox(good);
             // The fit is made from good and then altered, so it no longer agrees with the single
             // covariate of the data.
             f.coef.push_back(0);
             hazkit::breslow_at_means(good, f);
         }},
        {"hazkit::breslow_at_means: fit.cov has 0 elements, expected 1",
         [&] {
             hazkit::cox_fit f = hazkit::fit_cox(good);
             f.cov.clear();
             hazkit::breslow_at_means(good, f);
         }},
    };
    for (const bad_case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "got '" << e.what() << "', expected '" << c.message << "'";
        }
    }
    // The same calls on unaltered data must succeed, which ties the rejections above to the
    // changes made there.
    EXPECT_NO_THROW(hazkit::breslow_at_means(good, hazkit::fit_cox(good)));
    // The null model, a data set without events and a constant column are fits,
    // not faults: loglik alone, no coefficient, and a column without one.
    EXPECT_NO_THROW(hazkit::fit_cox(hazkit::prepare(t, s)));
    EXPECT_NO_THROW(hazkit::fit_cox(hazkit::prepare(t, std::vector<double>{0, 0, 0}, zv)));
    // Read row by row as 3 x 2, column 0 is 1, 2, 3 and column 1 is 7 throughout. The constant
    // column is reported in aliased by its 0-based number, 1.
    const std::vector<double> two = {1, 7, 2, 7, 3, 7};
    EXPECT_EQ(hazkit::fit_cox(hazkit::prepare(t, s, matrix_view(two, 3, 2))).aliased,
              std::vector<std::size_t>{1});
}

}  // namespace
