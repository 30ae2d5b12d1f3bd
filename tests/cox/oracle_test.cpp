// coxfit against R's survival coxph (tests/models/data/cox_reference.json,
// written by tests/models/r_cox_oracle.R: coxph with eps = 1e-12, iter.max =
// 100).  Every case is fitted with its ties, strata, weights, offset and
// start times as given and options {ties, 100, 1e-12}; a cluster term only
// changes R's variance, which is then taken from R's model-based matrix.
//
// Tolerances, relative to the reference:
//   coefficients         1e-8, floor: 1e-8 of the coefficient's standard error
//   standard errors      1e-8; each covariance 1e-8 of sqrt(var_aa var_bb)
//   log-likelihoods      1e-10 (both)
//   score, Wald, LR      1e-8, floor: 1e-10 absolute below 1e-2
//   means                1e-12 (the columns R centres: not all in {-1, 0, 1})
//   linear predictors    R centres them otherwise (and takes the offset's
//                        mean off): equal up to one constant, 1e-8 of 1 + |lp|
// and iterations, degrees of freedom and event counts equal; a near-collinear
// pair's variance to its conditioning (collinear_1e4 below).
//
// Where R gives no fit or an artefact, the engine must give what R gives on
// equivalent data:
//   zero_weights         R refuses zero weights: the fit of the rows with
//                        weight > 0 (zero_weights_dropped)
//   scale_1e-200         R stops (its Wald test overflows): scale_unit's fit,
//                        coefficients times 1e200 (the variance overflows)
//   scale_1e200          R's Wald test is 0 because its variance underflows:
//                        scale_unit's Wald test
//   separation           monotone likelihood: R stops somewhere after 23
//                        iterations; the engine must name the column
//                        (TENDS_TO_INFINITY, code INFINITE), start where R
//                        starts and reach R's final loglik to 1e-8.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cox_calls.hpp"

using namespace hzc;
using nlohmann::json;

namespace {

constexpr double kCoefTol = 1e-8;
constexpr double kLoglikTol = 1e-10;
constexpr double kTestTol = 1e-8;
constexpr double kTestFloor = 1e-2;
constexpr double kMeanTol = 1e-12;

// Numbers of a JSON array, null as NaN; an absent array (null) as empty.
std::vector<double> nums(const json& j) {
    std::vector<double> v;
    if (j.is_null()) return v;
    for (const auto& e : j) v.push_back(e.is_null() ? kNaN : e.get<double>());
    return v;
}

double num(const json& j) { return j.is_null() ? kNaN : j.get<double>(); }

bool load(json& out) {
    std::ifstream in(HAZKIT_COX_REFERENCE);
    if (!in) return false;
    out = json::parse(in);
    return true;
}

CoxData case_data(const json& c) {
    CoxData d;
    d.n = c["n"].get<int64_t>();
    d.p = c["p"].get<int32_t>();
    d.time = nums(c["time"]);
    d.status = nums(c["status"]);
    d.start = nums(c["start"]);
    d.strata = nums(c["strata"]);
    d.weights = nums(c["weights"]);
    d.offset = nums(c["offset"]);
    d.x = nums(c["x"]);
    return d;
}

// What a case is compared with, where that is not R's fit of it.
struct Reference {
    std::string name;            // the case whose R fit is the reference
    double coef_factor = 1.0;    // coefficients = factor * the reference's
    bool var = true;             // compare the variance
    bool iter = true;            // compare the iterations
    std::string wald_from;       // the case whose Wald test is the reference
    bool separation = false;
    bool events = true;          // compare the event count (rows with status 1)
    double var_tol = kCoefTol;
};

Reference reference_for(const std::string& name) {
    Reference r;
    r.name = name;
    if (name == "zero_weights_efron") {
        r.name = "zero_weights_dropped_efron";
        r.events = false;  // the zero-weight rows still count as events (status 1)
    } else if (name == "collinear_1e4_efron") {
        // x2 = x1 + 1e-4 N(0, 1): the information's condition number is
        // 3.3e8, so its inverse is known to about 3.3e8 eps = 7e-8 (both
        // R's and ours).
        r.var_tol = 1e-7;
    } else if (name == "scale_1e-200_efron") {
        r.name = "scale_unit_efron";
        r.coef_factor = 1e200;
        r.var = false;
    } else if (name == "scale_1e200_efron") {
        r.wald_from = "scale_unit_efron";
    } else if (name == "separation_efron") {
        r.var = false;
        r.iter = false;
        r.separation = true;
    }
    return r;
}

void check_case(const json& c, const std::map<std::string, const json*>& by_name) {
    const std::string name = c["name"];
    const Reference ref = reference_for(name);
    ASSERT_TRUE(by_name.count(ref.name)) << ref.name;
    const json& rc = *by_name.at(ref.name);
    const json& rf = rc["fit"];
    ASSERT_FALSE(rc.contains("error")) << name << ": no reference fit; R said " << rc["error"];

    const CoxData d = case_data(c);
    const bool efron = c["ties"] == "efron";
    const Fit f = fit(d, options(efron));
    ASSERT_TRUE(f.no_fault);
    ASSERT_EQ(HAZKIT_COX_OK, f.status[0]) << "argument " << f.status[1] << " row " << f.status[2];
    const size_t p = static_cast<size_t>(d.p);

    // R's model-based variance: fit.var, or robust.naive_var when fit.var is
    // the sandwich estimate.
    const bool robust = rf.value("var_type", "model") == "robust";
    const std::vector<double> rvar = nums(robust ? rc["robust"]["naive_var"] : rf["var"]);
    const std::vector<double> rcoef = nums(rf["coef"]);
    ASSERT_EQ(p, rcoef.size());

    if (ref.separation) {
        EXPECT_EQ(HAZKIT_COX_INFINITE, f.code());
        ASSERT_EQ(1u, p);
        EXPECT_EQ(HAZKIT_COX_TENDS_TO_INFINITY, f.flags[0]);
        EXPECT_GT(f.coef[0], 10.0);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), num(rf["loglik"][0])), kLoglikTol);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK), num(rf["loglik"][1])), 1e-8);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_SCORE), num(rf["score_test"]), kTestFloor), kTestTol);
        return;
    }

    EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
    int df = 0;
    for (size_t a = 0; a < p; ++a) {
        SCOPED_TRACE(testing::Message() << "coefficient " << a);
        if (std::isnan(rcoef[a])) {
            EXPECT_TRUE(std::isnan(f.coef[a])) << f.coef[a];
            EXPECT_EQ(HAZKIT_COX_ALIASED, f.flags[a]);
            for (size_t b = 0; b < p; ++b) {
                EXPECT_EQ(0.0, f.var[a * p + b]);
                EXPECT_EQ(0.0, f.var[b * p + a]);
            }
            continue;
        }
        ++df;
        EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[a]);
        const double want = ref.coef_factor * rcoef[a];
        const double se = std::sqrt(rvar[a * p + a]) * ref.coef_factor;
        EXPECT_LE(rel_diff(f.coef[a], want, se), kCoefTol) << f.coef[a] << " vs " << want;
        if (!ref.var) continue;
        EXPECT_LE(rel_diff(std::sqrt(f.var[a * p + a]), std::sqrt(rvar[a * p + a])), ref.var_tol)
            << "se " << std::sqrt(f.var[a * p + a]) << " vs " << std::sqrt(rvar[a * p + a]);
        for (size_t b = 0; b < p; ++b) {
            if (std::isnan(rcoef[b])) continue;
            const double scale = std::sqrt(rvar[a * p + a] * rvar[b * p + b]);
            EXPECT_LE(rel_diff(f.var[a * p + b], rvar[a * p + b], scale), ref.var_tol)
                << "var[" << a << "," << b << "]";
        }
    }
    if (!ref.var) {  // scale_1e-200: the variance is the reference's times 1e400
        for (size_t a = 0; a < p; ++a) EXPECT_TRUE(std::isinf(f.var[a * p + a])) << f.var[a * p + a];
    }

    EXPECT_EQ(df, f.at(HAZKIT_COX_INFO_DF));
    EXPECT_EQ(num(rf["df"]), f.at(HAZKIT_COX_INFO_DF));
    if (ref.events) {
        EXPECT_EQ(num(rf["nevent"]), f.at(HAZKIT_COX_INFO_EVENTS));
    }
    EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), num(rf["loglik"][0])), kLoglikTol);
    EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK), num(rf["loglik"][1])), kLoglikTol);
    if (ref.iter && !rf["iter"].is_null()) {
        EXPECT_EQ(num(rf["iter"]), f.iter());
    }
    if (p == 0) return;  // the null model: R gives no tests

    EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_SCORE), num(rf["score_test"]), kTestFloor), kTestTol)
        << f.at(HAZKIT_COX_INFO_SCORE) << " vs " << num(rf["score_test"]);
    EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LR), num(rf["lr_test"]), kTestFloor), kTestTol)
        << f.at(HAZKIT_COX_INFO_LR) << " vs " << num(rf["lr_test"]);
    // R's Wald test uses fit.var, the sandwich one where robust.
    const json& wf = ref.wald_from.empty() ? rf : (*by_name.at(ref.wald_from))["fit"];
    if (!robust) {
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_WALD), num(wf["wald_test"]), kTestFloor), kTestTol)
            << f.at(HAZKIT_COX_INFO_WALD) << " vs " << num(wf["wald_test"]);
    }

    if (ref.name != name) return;  // means and lp belong to other data
    const std::vector<double> rmeans = nums(rf["means"]);
    for (size_t a = 0; a < p; ++a) {
        bool unit = true;
        for (size_t j = 0; j < static_cast<size_t>(d.n); ++j) {
            const double v = d.x[j * p + a];
            unit = unit && (v == 0.0 || v == 1.0 || v == -1.0);
        }
        if (!unit) {
            EXPECT_LE(rel_diff(f.means[a], rmeans[a]), kMeanTol) << "mean " << a;
        }
    }
    const std::vector<double> rlp = nums(rf["linear_predictors"]);
    ASSERT_EQ(static_cast<size_t>(d.n), rlp.size());
    const double shift = f.lp[0] - rlp[0];
    for (size_t j = 0; j < rlp.size(); ++j)
        EXPECT_LE(std::fabs(f.lp[j] - rlp[j] - shift), kCoefTol * (1 + std::fabs(rlp[j])))
            << "lp[" << j << "] " << f.lp[j] << " vs " << rlp[j] << " + " << shift;
}

TEST(CoxOracle, EveryCaseAsR) {
    json ref;
    if (!load(ref))
        GTEST_SKIP() << "no reference values at " HAZKIT_COX_REFERENCE
                        " (made by tests/models/r_cox_oracle.R)";
    ASSERT_TRUE(ref.contains("cases"));
    std::map<std::string, const json*> by_name;
    for (const auto& c : ref["cases"]) by_name[c["name"]] = &c;
    int checked = 0;
    for (const auto& c : ref["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        check_case(c, by_name);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
