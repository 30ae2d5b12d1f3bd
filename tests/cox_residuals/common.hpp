// Shared by the residual tests: the stored cases of R's survival
// (tests/models/data/cox_reference.json, schema in tests/models/README.md)
// and one call of coxresid with every result asked for.
#pragma once

#include <hazkit/cox_residuals.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace resid_test {

// A case's data and R's fit, nulls (R's NA) read as NaN.
struct Case {
    std::string name;
    bool efron = true;
    double n = 0, p = 0;
    std::vector<double> x, time, status, start, strata, weights, offset, cluster;
    std::vector<double> coef;       // R's, NaN where aliased
    std::vector<double> naive_var;  // R's model-based variance
    bool has_residuals = false, has_robust = false;
    // R's residuals, by field name, and the robust results
    std::vector<std::pair<std::string, std::vector<double>>> residuals;
    std::vector<double> robust_var;
    double robust_score_test = 0.0;
};

// Every stored case, read once.
const std::vector<Case>& cases();

// The results of one call, in coxresid's order.
inline constexpr int kResults = 10;
inline const char* const kResultNames[kResults] = {
    "martingale", "deviance", "score", "dfbeta", "dfbetas", "schoenfeld", "scaledsch",
    "schoenfeld_time", "schoenfeld_strata", "schoenfeld_row"};
struct Results {
    std::vector<double> out[kResults];
    double status[3] = {-1, -1, -1};
};

// coxresid on a case's data at coefficients coef with variance var, every
// result asked for.
Results call_coxresid(const Case& c, const std::vector<double>& coef,
                      const std::vector<double>& var);

// The data as the C++ interface takes it.
hazkit::cox_data data_of(const Case& c);

}  // namespace resid_test
