// coxresid and coxrobust against R's survival 3.5-3 on every stored case
// that has residuals (lung, aml, veteran, heart: Breslow and Efron, strata,
// weights, offsets, clusters, (start, stop] data), at R's coefficients and
// model-based variance so that differences of the fits do not enter; and the
// C++ interface on the engine's own fit.
//
// Tolerance: |got - want| <= 1e-8 max(|want|, 1e-6 m), m the largest |want|
// of the array's column: Schoenfeld residuals of a column such as veteran's
// karno come out of x - xbar with x near 60 and nearly cancel.
#include "common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/bits.hpp"

namespace resid_test {

namespace {

// A null array comes back empty, which the callers below pass on as an argument that is not given
// (count 0). A null element keeps its place as NaN, so positions in the vector still match rows
// and columns.
std::vector<double> numbers(const nlohmann::json& j) {
    std::vector<double> v;
    if (j.is_null()) return v;
    for (const auto& e : j) v.push_back(e.is_null() ? std::nan("") : e.get<double>());
    return v;
}

}  // namespace

// The list is a function-local static filled by the lambda on the first call. It is never changed
// afterwards, so references and pointers into it, such as the one AliasedColumnAsR holds, stay
// valid for the rest of the run.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::ifstream in(HAZKIT_COX_REFERENCE);
        const nlohmann::json doc = nlohmann::json::parse(in);
        std::vector<Case> out;
        for (const auto& j : doc.at("cases")) {
            // These entries are dropped before other fields are read, because at() throws on a
            // missing key.
            if (j.contains("error")) continue;
            Case c;
            c.name = j.at("name").get<std::string>();
            c.efron = j.at("ties").get<std::string>() == "efron";
            c.n = j.at("n").get<double>();
            c.p = j.at("p").get<double>();
            c.x = numbers(j.at("x"));
            c.time = numbers(j.at("time"));
            c.status = numbers(j.at("status"));
            c.start = numbers(j.at("start"));
            c.strata = numbers(j.at("strata"));
            c.weights = numbers(j.at("weights"));
            c.offset = numbers(j.at("offset"));
            c.cluster = numbers(j.at("cluster"));
            const auto& fit = j.at("fit");
            c.coef = numbers(fit.at("coef"));
            // A missing key and a stored null both end as a null value here, so one is_null test
            // covers both.
            const nlohmann::json robust = j.contains("robust") ? j.at("robust") : nlohmann::json();
            c.has_robust = !robust.is_null();
            // For a fit with robust variance, R's coxph puts the robust matrix in var and keeps
            // the model-based one apart as naive.var. The residual calls need the model-based
            // matrix, so it is taken from the robust block when there is one and from the fit
            // otherwise.
            c.naive_var = numbers(c.has_robust ? robust.at("naive_var") : fit.at("var"));
            if (c.has_robust) {
                c.robust_var = numbers(robust.at("var"));
                c.robust_score_test = robust.at("robust_score_test").get<double>();
            }
            const nlohmann::json res = j.contains("residuals") ? j.at("residuals") : nlohmann::json();
            c.has_residuals = !res.is_null();
            // The arrays are appended in the order of kResultNames, so that position o here and
            // out[o] of a call are the same result. The tests pair them by position and do not
            // look at the stored name.
            if (c.has_residuals)
                for (const char* name : kResultNames) c.residuals.emplace_back(name, numbers(res.at(name)));
            out.push_back(std::move(c));
        }
        return out;
    }();
    return all;
}

// Sizes the ten output buffers from the case, passes each optional input as a pointer with its
// count, and returns the buffers cut to their true lengths. The status is left for the caller to
// check before it uses the values.
Results call_coxresid(const Case& c, const std::vector<double>& coef,
                      const std::vector<double>& var) {
    const auto n = static_cast<size_t>(c.n), p = static_cast<size_t>(c.p);
    // The Schoenfeld results have one row per event, and tied events each keep their own, so d
    // counts rows with status 1 and not distinct times.
    size_t d = 0;
    for (double s : c.status) d += s == 1.0;
    // Lengths in the order of kResultNames. With n = 6, p = 1 and status 1, 1, 1, 0, 1, 0, d is 4:
    // the first five arrays have 6 values and the last five have 4.
    const size_t lengths[kResults] = {n, n, n * p, n * p, n * p, d * p, d * p, d, d, d};
    Results r;
    double len[kResults];
    for (int o = 0; o < kResults; ++o) {
        r.out[o].assign(lengths[o] + 1, 0.0);  // never empty, so that data() is a pointer
        // The length told to coxresid leaves out the spare element.
        len[o] = static_cast<double>(lengths[o]);
    }
    const double none = 0.0;
    // An empty vector's data() may be null, so an absent input is passed as the address of none
    // together with a count of 0. The variable none has to outlive the call, since the lambda
    // hands out its address.
    auto opt = [&](const std::vector<double>& v) { return v.empty() ? &none : v.data(); };
    auto cnt = [](const std::vector<double>& v) { return static_cast<double>(v.size()); };
    const double nstart = cnt(c.start), nstrata = cnt(c.strata), nweights = cnt(c.weights),
                 noffset = cnt(c.offset), nvar = cnt(var);
    // The single option selects the handling of ties: 1 for Efron, 0 for Breslow.
    const double opts[1] = {c.efron ? 1.0 : 0.0}, nopts = 1.0;
    coxresid(&c.n, &c.p, c.time.data(), c.status.data(), opt(c.start), &nstart, opt(c.strata),
             &nstrata, opt(c.weights), &nweights, opt(c.offset), &noffset, opt(c.x), opt(coef),
             opt(var), &nvar, opts, &nopts, r.out[0].data(), &len[0], r.out[1].data(), &len[1],
             r.out[2].data(), &len[2], r.out[3].data(), &len[3], r.out[4].data(), &len[4],
             r.out[5].data(), &len[5], r.out[6].data(), &len[6], r.out[7].data(), &len[7],
             r.out[8].data(), &len[8], r.out[9].data(), &len[9], r.status);
    // Removes the spare element again, so that size() is the real length; expect_close and
    // same_bits both compare sizes.
    for (int o = 0; o < kResults; ++o) r.out[o].pop_back();
    return r;
}

// Inputs the case does not have stay empty vectors here, where the C interface gets a count of 0.
// The covariates are stored row by row, p values to a row.
hazkit::cox_data data_of(const Case& c) {
    hazkit::cox_data d{c.time, c.status,
                       hazkit::matrix_view(c.x, static_cast<size_t>(c.n), static_cast<size_t>(c.p))};
    d.start = c.start;
    d.strata = c.strata;
    d.weights = c.weights;
    d.offset = c.offset;
    return d;
}

namespace {

// Together these set an absolute floor of 1e-14 m. In a column whose largest value is 60, a
// residual of 1e-5 is below 1e-6 * 60 = 6e-5, so it is held to 6e-13 and not to 1e-13.
constexpr double kRel = 1e-8;
constexpr double kFloor = 1e-6;

// got against want (rows of `cols`), within kRel of max(|want|, kFloor m).
void expect_close(const std::vector<double>& got, const std::vector<double>& want, size_t cols,
                  const std::string& what) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next result.
    ASSERT_EQ(got.size(), want.size()) << what;
    if (want.empty()) return;
    std::vector<double> m(cols, 0.0);
    // The arrays are stored by row, so i % cols is the column and i / cols the row. Each column
    // gets its own scale, so that a column of large values does not loosen the check on a column
    // of small ones.
    for (size_t i = 0; i < want.size(); ++i) m[i % cols] = std::max(m[i % cols], std::fabs(want[i]));
    int reported = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double tol = kRel * std::max(std::fabs(want[i]), kFloor * m[i % cols]);
        // Written as a negated <= so that a NaN on either side counts as a miss; a plain > would
        // let it pass. Only the first five misses are printed, which is enough to fail the test
        // without flooding the log.
        if (!(std::fabs(got[i] - want[i]) <= tol) && reported++ < 5)
            ADD_FAILURE() << what << "[" << i / cols << ", " << i % cols << "]: " << got[i]
                          << " vs R " << want[i];
    }
}

// Sizes are compared first, so that b is not read past its end. There is no tolerance: this is for
// two routes that must do the same arithmetic.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!hzt::bits_equal(a[i], b[i])) return false;
    return true;
}

// Results 2 to 6, score through scaledsch, have one column per covariate; the others are single
// columns. With p = 2, dfbeta (3) gives 2 and schoenfeld_time (7) gives 1.
size_t columns_of(int o, size_t p) { return o >= 2 && o <= 6 ? p : 1; }

TEST(CoxResidualsOracle, EveryStoredCaseMatchesR) {
    int checked = 0;
    for (const Case& c : cases()) {
        if (!c.has_residuals) continue;
        SCOPED_TRACE(c.name);
        const Results r = call_coxresid(c, c.coef, c.naive_var);
        ASSERT_EQ(r.status[0], 0.0) << "argument " << r.status[1] << " row " << r.status[2];
        for (int o = 0; o < kResults; ++o) {
            std::vector<double> want = c.residuals[static_cast<size_t>(o)].second;
            // The stored strata are empty when the data have a single stratum, while coxresid
            // numbers strata from 1, so the expected array is filled with ones.
            if (o == 8 && want.empty()) want.assign(r.out[8].size(), 1.0);  // one stratum
            expect_close(r.out[o], want, columns_of(o, static_cast<size_t>(c.p)),
                         c.name + "." + kResultNames[o]);
        }
        ++checked;
    }
    // The loop skips cases without residuals, so without this count a reference file that lost
    // them would still pass.
    EXPECT_EQ(checked, 21);  // every case of the four data sets but the null models
}

TEST(CoxResidualsOracle, RobustVarianceAndScoreTestMatchR) {
    int checked = 0;
    for (const Case& c : cases()) {
        if (!c.has_robust) continue;
        SCOPED_TRACE(c.name);
        const auto p = static_cast<size_t>(c.p);
        // Outputs start at -1, so a status that was never written cannot be taken for the 0 of
        // success.
        std::vector<double> rvar(p * p, -1.0);
        double test = -1.0, status[3] = {-1, -1, -1};
        const double none = 0.0;
        auto opt = [&](const std::vector<double>& v) { return v.empty() ? &none : v.data(); };
        auto cnt = [](const std::vector<double>& v) { return static_cast<double>(v.size()); };
        // A case without clusters passes a count of 0, and each row is then its own cluster.
        const double nstart = cnt(c.start), nstrata = cnt(c.strata), nweights = cnt(c.weights),
                     noffset = cnt(c.offset), ncluster = cnt(c.cluster);
        const double opts[1] = {c.efron ? 1.0 : 0.0}, nopts = 1.0;
        coxrobust(&c.n, &c.p, c.time.data(), c.status.data(), opt(c.start), &nstart,
                  opt(c.strata), &nstrata, opt(c.weights), &nweights, opt(c.offset), &noffset,
                  c.x.data(), c.coef.data(), c.naive_var.data(), opts, &nopts, opt(c.cluster),
                  &ncluster, rvar.data(), &test, status);
        ASSERT_EQ(status[0], 0.0) << "argument " << status[1] << " row " << status[2];
        // A matrix: the floor is relative to its largest element.
        expect_close(rvar, c.robust_var, 1, c.name + ".robust_var");
        // With a single value, m is |want| itself, so the floor has no effect and the check is
        // purely relative at 1e-8.
        expect_close({test}, {c.robust_score_test}, 1, c.name + ".robust_score_test");
        ++checked;
    }
    EXPECT_EQ(checked, 5);  // lung weights (each row its own cluster) and cluster, heart cluster
}

// An aliased column (aliased_efron: x3 = x1 + x2, R's coefficient NA) as R
// reports it: dfbeta and the scaled Schoenfeld residuals 0 there (its row and
// column of the variance are 0), dfbetas NaN (0 over a standard error of 0);
// and every other result what the model without the column gives.
TEST(CoxResidualsOracle, AliasedColumnAsR) {
    const Case* found = nullptr;
    for (const Case& c : cases())
        if (c.name == "aliased_efron") found = &c;
    ASSERT_NE(found, nullptr);
    const Case& c = *found;
    // The strides and indices below are written out for three columns.
    ASSERT_EQ(c.p, 3.0);
    ASSERT_TRUE(std::isnan(c.coef[2]));
    const Results all = call_coxresid(c, c.coef, c.naive_var);
    ASSERT_EQ(all.status[0], 0.0);
    Case two = c;  // x1, x2 only
    two.p = 2;
    two.x.clear();
    // Copies the half-open range from 3j to 3j + 2, the first two values of row j. For j = 1 that
    // keeps elements 3 and 4 and drops 5, which is x3.
    for (size_t j = 0; j < static_cast<size_t>(c.n); ++j) two.x.insert(two.x.end(), &c.x[3 * j], &c.x[3 * j + 2]);
    // The upper left 2 by 2 block of the 3 by 3 matrix: elements 0 and 1 of its first row, 3 and 4
    // of its second.
    const std::vector<double> var2 = {c.naive_var[0], c.naive_var[1], c.naive_var[3], c.naive_var[4]};
    const Results sub = call_coxresid(two, {c.coef[0], c.coef[1]}, var2);
    ASSERT_EQ(sub.status[0], 0.0);
    // Absolute for values up to 1 in size, relative above that; a NaN on either side gives false.
    auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-13 * std::max(1.0, std::fabs(b)); };
    for (int o = 0; o < kResults; ++o) {
        SCOPED_TRACE(kResultNames[o]);
        const bool by_column = o >= 2 && o <= 6;
        const size_t rows = by_column ? all.out[o].size() / 3 : all.out[o].size();
        for (size_t i = 0; i < rows; ++i) {
            if (!by_column) {
                EXPECT_TRUE(near(all.out[o][i], sub.out[o][i])) << i;
                continue;
            }
            for (size_t k = 0; k < 2; ++k)
                EXPECT_TRUE(near(all.out[o][3 * i + k], sub.out[o][2 * i + k])) << i << ", " << k;
            const double v = all.out[o][3 * i + 2];
            if (o == 3 || o == 6) {
                EXPECT_EQ(v, 0.0) << i;
            } else if (o == 4) {
                EXPECT_TRUE(std::isnan(v)) << i;
            } else {
                // Left here are score (2) and schoenfeld (5), which need no variance, so the
                // aliased column still has ordinary finite values.
                EXPECT_TRUE(std::isfinite(v)) << i;
            }
        }
    }
}

// Each result asked for alone (every other length cell 0, the variance only
// where needed) is what the call that asks for all of them gives, bit for bit.
TEST(CoxResidualsOracle, EachResultAloneAsAllTogether) {
    for (const Case& c : cases()) {
        if (c.name != "lung_strata_efron" && c.name != "heart_cluster_efron" &&
            c.name != "veteran_breslow")
            continue;
        SCOPED_TRACE(c.name);
        const Results all = call_coxresid(c, c.coef, c.naive_var);
        ASSERT_EQ(all.status[0], 0.0);
        const auto n = static_cast<size_t>(c.n), p = static_cast<size_t>(c.p);
        const size_t d = all.out[7].size();
        const size_t lengths[kResults] = {n, n, n * p, n * p, n * p, d * p, d * p, d, d, d};
        for (int o = 0; o < kResults; ++o) {
            SCOPED_TRACE(kResultNames[o]);
            // Only dfbeta, dfbetas and scaledsch use the variance. For the others it is passed
            // with count 0, which also checks that coxresid does not demand it.
            const bool needs_var = o == 3 || o == 4 || o == 6;
            std::vector<double> got(lengths[o] + 1, -1.0);
            double len[kResults] = {};
            len[o] = static_cast<double>(lengths[o]);
            double dummy = -1.0, st[3] = {-1, -1, -1};
            double* outs[kResults];
            // The nine results not asked for share one cell with length 0. It must still hold -1
            // after the call, which shows that nothing was written through those pointers.
            for (int k = 0; k < kResults; ++k) outs[k] = k == o ? got.data() : &dummy;
            const double none = 0.0;
            auto opt = [&](const std::vector<double>& v) { return v.empty() ? &none : v.data(); };
            auto cnt = [](const std::vector<double>& v) { return static_cast<double>(v.size()); };
            const double nstart = cnt(c.start), nstrata = cnt(c.strata),
                         nweights = cnt(c.weights), noffset = cnt(c.offset),
                         nvar = needs_var ? cnt(c.naive_var) : 0.0;
            const double opts[1] = {c.efron ? 1.0 : 0.0}, nopts = 1.0;
            coxresid(&c.n, &c.p, c.time.data(), c.status.data(), opt(c.start), &nstart,
                     opt(c.strata), &nstrata, opt(c.weights), &nweights, opt(c.offset), &noffset,
                     c.x.data(), c.coef.data(), needs_var ? c.naive_var.data() : &none, &nvar,
                     opts, &nopts, outs[0], &len[0], outs[1], &len[1], outs[2], &len[2], outs[3],
                     &len[3], outs[4], &len[4], outs[5], &len[5], outs[6], &len[6], outs[7],
                     &len[7], outs[8], &len[8], outs[9], &len[9], st);
            ASSERT_EQ(st[0], 0.0);
            EXPECT_EQ(dummy, -1.0);
            got.pop_back();
            EXPECT_TRUE(same_bits(got, all.out[o]));
        }
    }
}

// The C++ interface on the engine's own fit (eps 1e-12, as R's): the same
// values as R's within the tolerance, and bit for bit what coxresid and
// coxrobust give at the same coefficients.
TEST(CoxResidualsOracle, CppInterfaceOnTheEnginesFit) {
    for (const Case& c : cases()) {
        if (!c.has_residuals) continue;
        SCOPED_TRACE(c.name);
        hazkit::cox_options o;
        o.ties = c.efron ? hazkit::cox_ties::efron : hazkit::cox_ties::breslow;
        // A tight stopping rule, so that the engine's coefficients lie close enough to R's for the
        // residuals to meet the 1e-8 tolerance.
        o.tolerance = 1e-12;
        o.max_iterations = 100;
        const hazkit::cox_data data = data_of(c);
        const hazkit::cox_fit fit = hazkit::fit_cox(data, o);
        ASSERT_TRUE(fit.converged) << fit.message;
        const hazkit::cox_residuals r = hazkit::residuals_cox(data, fit, o);
        // Uses the engine's own coefficients and covariance, not R's, because the bitwise
        // comparison below needs equal inputs on both sides.
        const Results plain = call_coxresid(c, fit.coef, fit.cov);
        // Only the first eight slots are filled and the last two stay null, so the loop must stop
        // at 8.
        const std::vector<double>* mine[kResults] = {&r.martingale, &r.deviance, &r.score,
                                                     &r.dfbeta, &r.dfbetas, &r.schoenfeld,
                                                     &r.scaled_schoenfeld, &r.event_time};
        for (int k = 0; k < 8; ++k) {
            EXPECT_TRUE(same_bits(*mine[k], plain.out[k])) << kResultNames[k];
            expect_close(*mine[k], c.residuals[static_cast<size_t>(k)].second, columns_of(k, fit.coef.size()),
                         c.name + "." + kResultNames[k] + " (engine's fit)");
        }
        for (size_t e = 0; e < r.event_row.size(); ++e) {
            // The C++ interface counts rows and strata from 0 and coxresid from 1, so these two
            // are shifted by one and compared on their own.
            EXPECT_EQ(static_cast<double>(r.event_row[e] + 1), plain.out[9][e]);
            EXPECT_EQ(static_cast<double>(r.event_stratum[e] + 1), plain.out[8][e]);
        }
        if (!c.has_robust) continue;
        const hazkit::cox_robust_variance rv = hazkit::robust_cox(data, fit, c.cluster, o);
        expect_close(rv.cov, c.robust_var, 1, c.name + ".robust_var (engine's fit)");
        expect_close({rv.score_test}, {c.robust_score_test}, 1, c.name + ".robust_score_test");
    }
}

}  // namespace

}  // namespace resid_test
