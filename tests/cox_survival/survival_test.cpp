// coxsurv against R's survfit(fit, newdata, conf.type = "log") on every
// stored case, on a hand-solved fixture, and on bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "hazkit/cox_survival.hpp"
#include "hazkit/hazkit_cox.h"
#include "reference_case.hpp"
#include "support/guarded.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every input of coxsurv, as vectors; the count and length cells as doubles.
struct SurvCall {
    double n = 0, p = 0;
    std::vector<double> time, status, start{0}, strata{0}, weights{0}, offset{0}, x{0};
    double nstart = 0, nstrata = 0, nweights = 0, noffset = 0;
    std::vector<double> coef{0}, var{0};
    std::vector<double> opts{1};
    double nopts = 1;
    double k = 1;
    std::vector<double> newx{0}, newoffset{0};
    double nnewoffset = 0;
    std::vector<double> curve_opts{0.95};
    double ncurve_opts = 0;
    double capacity = 0;
};

// The results, each array exactly as long as promised and against a guard
// page, so that any access beyond it faults.
struct SurvResult {
    double ntimes = 0;
    std::vector<double> time, stratum, n_risk, n_event, surv, std_err, cumhaz, std_chaz, lower,
        upper;
    double status[3] = {0, 0, 0};
    bool faulted = false;
};

SurvResult run(const SurvCall& c, size_t cap_len, size_t curve_len) {
    hzt::GuardedArray time(cap_len), stratum(cap_len), n_risk(cap_len), n_event(cap_len);
    hzt::GuardedArray surv(curve_len), std_err(curve_len), cumhaz(curve_len), std_chaz(curve_len),
        lower(curve_len), upper(curve_len);
    for (hzt::GuardedArray* a : {&time, &stratum, &n_risk, &n_event, &surv, &std_err, &cumhaz,
                                 &std_chaz, &lower, &upper})
        a->fill(-7.0);
    SurvResult r;
    r.faulted = !hzt::runs_without_fault([&] {
        coxsurv(&c.n, &c.p, c.time.data(), c.status.data(), c.start.data(), &c.nstart,
                c.strata.data(), &c.nstrata, c.weights.data(), &c.nweights, c.offset.data(),
                &c.noffset, c.x.data(), c.coef.data(), c.var.data(), c.opts.data(), &c.nopts, &c.k,
                c.newx.data(), c.newoffset.data(), &c.nnewoffset, c.curve_opts.data(),
                &c.ncurve_opts, &c.capacity, &r.ntimes, time.data(), stratum.data(), n_risk.data(),
                n_event.data(), surv.data(), std_err.data(), cumhaz.data(), std_chaz.data(),
                lower.data(), upper.data(), r.status);
    });
    r.time = time.to_vector();
    r.stratum = stratum.to_vector();
    r.n_risk = n_risk.to_vector();
    r.n_event = n_event.to_vector();
    r.surv = surv.to_vector();
    r.std_err = std_err.to_vector();
    r.cumhaz = cumhaz.to_vector();
    r.std_chaz = std_chaz.to_vector();
    r.lower = lower.to_vector();
    r.upper = upper.to_vector();
    return r;
}

SurvResult run(const SurvCall& c) {
    const auto cap = static_cast<size_t>(c.capacity);
    return run(c, cap, cap * static_cast<size_t>(c.k));
}

SurvCall from_case(const hzt::ReferenceCase& rc) {
    SurvCall c;
    c.n = rc.n;
    c.p = rc.p;
    c.time = rc.time;
    c.status = rc.status;
    c.start = rc.start;
    c.strata = rc.strata;
    c.weights = rc.weights;
    c.offset = rc.offset;
    c.x = rc.x;
    c.nstart = rc.nstart;
    c.nstrata = rc.nstrata;
    c.nweights = rc.nweights;
    c.noffset = rc.noffset;
    c.coef = rc.coef;
    c.var = rc.var;
    c.opts = {rc.ties};
    const auto& sf = rc.raw["survfit"];
    c.k = sf["k"].get<double>();
    c.newx = hzt::doubles(sf["newdata"]);
    c.newoffset = hzt::doubles(sf["newdata_offset"]);
    c.nnewoffset = static_cast<double>(c.newoffset.size());
    if (c.newoffset.empty()) c.newoffset = {0.0};
    c.capacity = rc.n;
    return c;
}

// Relative tolerance of the curves, with an absolute floor for values that
// vanish (the standard errors before the first event).
constexpr double kRel = 1e-8;
constexpr double kFloor = 1e-14;

TEST(CoxSurvival, MatchesRSurvfitOnEveryStoredCase) {
    const auto ref = hzt::load_reference();
    int cases = 0;
    for (const auto& jc : ref["cases"]) {
        if (!jc.contains("survfit") || jc["survfit"].is_null()) continue;
        const hzt::ReferenceCase rc(jc);
        SCOPED_TRACE(rc.name);
        ++cases;
        const SurvCall c = from_case(rc);
        const SurvResult r = run(c);
        ASSERT_FALSE(r.faulted);
        ASSERT_EQ(r.status[0], HAZKIT_COX_OK) << "argument " << r.status[1];
        const auto& sf = jc["survfit"];
        const std::vector<double> time = hzt::doubles(sf["time"]);
        const size_t nt = time.size();
        const size_t k = static_cast<size_t>(c.k);
        ASSERT_EQ(r.ntimes, static_cast<double>(nt));
        const std::vector<double> strata = hzt::doubles(sf["strata"]);
        const std::vector<double> n_risk = hzt::doubles(sf["n_risk"]);
        const std::vector<double> n_event = hzt::doubles(sf["n_event"]);
        for (size_t t = 0; t < nt; ++t) {
            EXPECT_EQ(r.time[t], time[t]) << "t " << t;
            EXPECT_EQ(r.stratum[t], strata.empty() ? 1.0 : strata[t]) << "t " << t;
            EXPECT_TRUE(hzt::close_to(r.n_risk[t], n_risk[t], 1e-14, 0)) << "t " << t;
            EXPECT_TRUE(hzt::close_to(r.n_event[t], n_event[t], 1e-14, 0)) << "t " << t;
        }
        const std::pair<const char*, const std::vector<double>*> curves[] = {
            {"surv", &r.surv},     {"std_err", &r.std_err}, {"cumhaz", &r.cumhaz},
            {"std_chaz", &r.std_chaz}, {"lower", &r.lower},     {"upper", &r.upper}};
        for (const auto& [field, got] : curves) {
            const std::vector<double> want = hzt::doubles(sf[field]);
            ASSERT_EQ(want.size(), nt * k) << field;
            int bad = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (!hzt::close_to((*got)[i], want[i], kRel, kFloor) && bad++ < 3)
                    ADD_FAILURE() << field << "[" << i / k << "][" << i % k << "] = " << (*got)[i]
                                  << ", R " << want[i];
            EXPECT_EQ(bad, 0) << field;
        }
        // The rows past the last time are not written.
        for (size_t t = nt; t < static_cast<size_t>(c.capacity); ++t)
            ASSERT_TRUE(r.time[t] == -7.0 && r.surv[t * k] == -7.0 && r.upper[t * k + k - 1] == -7.0);
    }
    EXPECT_EQ(cases, 21);
}

// Six subjects: times 1, 2, 2, 3, 4, 5, status 1, 1, 1, 0, 1, 0, x 0, 1, 0, 1,
// 1, 0 (the README's hand fixture).  x lies in {0, 1}: not centred.  At
// beta = log 2 each row's risk is 2^x; var = 1/4; the profile x2 = 1 has
// risk2 = 2.
//   t = 1  all six at risk:   S0 = 3 + 3*2 = 9, S1 = 3*2 = 6, D = 1
//   t = 2  rows 2..6:         S0 = 2 + 3*2 = 8, S1 = 6, D = 2 (x = 1 and 0:
//                             e0 = 2 + 1 = 3, e1 = 2)
//   t = 3  rows 4..6, no event;  t = 4  rows 5, 6: S0 = 3, S1 = 2, D = 1
// Breslow: dH = D/S0, dV = D/S0^2, dX = dH S1/S0:
//   t=1: 1/9, 1/81, 6/81;  t=2: 2/8, 2/64, (6/8)(2/8);  t=4: 1/3, 1/9, 2/9
// Efron at t = 2 (q0 = 8, q1 = 8 - 3/2 = 13/2):
//   dH = (2/2)(1/8 + 2/13), dV = (2/2)(1/64 + 4/169),
//   dX = (2/2)(6/64 + (6 - 1) 4/169)
// cumhaz = 2 H, std_err^2 = (V + (1/4)(H - X)^2) 4.
TEST(CoxSurvival, HandFixture) {
    SurvCall c;
    c.n = 6;
    c.p = 1;
    c.time = {1, 2, 2, 3, 4, 5};
    c.status = {1, 1, 1, 0, 1, 0};
    c.x = {0, 1, 0, 1, 1, 0};
    c.coef = {std::log(2.0)};
    c.var = {0.25};
    c.newx = {1.0};
    c.capacity = 6;
    struct Step { double dh, dv, dx; };
    const Step breslow[] = {{1.0 / 9, 1.0 / 81, 6.0 / 81}, {2.0 / 8, 2.0 / 64, (6.0 / 8) * (2.0 / 8)},
                            {0, 0, 0}, {1.0 / 3, 1.0 / 9, 2.0 / 9}, {0, 0, 0}};
    const Step efron2 = {1.0 / 8 + 2.0 / 13, 1.0 / 64 + 4.0 / 169, 6.0 / 64 + 5.0 * 4.0 / 169};
    const double n_risk[] = {6, 5, 3, 2, 1};
    const double n_event[] = {1, 2, 0, 1, 0};
    for (double ties : {0.0, 1.0}) {
        SCOPED_TRACE(ties == 1.0 ? "efron" : "breslow");
        c.opts = {ties};
        const SurvResult r = run(c);
        ASSERT_FALSE(r.faulted);
        ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
        ASSERT_EQ(r.ntimes, 5.0);
        double h = 0, v = 0, xb = 0;
        for (int t = 0; t < 5; ++t) {
            const Step s = ties == 1.0 && t == 1 ? efron2 : breslow[t];
            h += s.dh;
            v += s.dv;
            xb += s.dx;
            const double se = std::sqrt((v + 0.25 * (h - xb) * (h - xb)) * 4.0);
            EXPECT_EQ(r.time[t], t + 1.0);
            EXPECT_EQ(r.n_risk[t], n_risk[t]);
            EXPECT_EQ(r.n_event[t], n_event[t]);
            EXPECT_NEAR(r.cumhaz[t], 2 * h, 1e-15) << t;
            EXPECT_NEAR(r.surv[t], std::exp(-2 * h), 1e-15) << t;
            EXPECT_NEAR(r.std_err[t], se, 1e-15) << t;
            EXPECT_EQ(r.std_chaz[t], r.std_err[t]);
            const double z = 1.959963984540054;  // qnorm(0.975)
            EXPECT_NEAR(r.lower[t], std::exp(-2 * h - z * se), 1e-14) << t;
            EXPECT_NEAR(r.upper[t], std::fmin(1.0, std::exp(-2 * h + z * se)), 1e-14) << t;
        }
        EXPECT_EQ(r.time[5], -7.0);  // not written
    }
    // The hazard option overrides the ties: Breslow increments for an Efron fit.
    c.opts = {1.0};
    c.curve_opts = {0.95, 0.0};
    c.ncurve_opts = 2;
    const SurvResult forced = run(c);
    c.opts = {0.0};
    c.ncurve_opts = 0;
    const SurvResult plain = run(c);
    for (int t = 0; t < 5; ++t) EXPECT_EQ(forced.cumhaz[t], plain.cumhaz[t]);
    // A narrower band: level 0.5, z = qnorm(0.75).
    c.curve_opts = {0.5};
    c.ncurve_opts = 1;
    const SurvResult half = run(c);
    const double z50 = 0.67448975019608171;
    EXPECT_NEAR(half.lower[3], half.surv[3] * std::exp(-z50 * half.std_err[3]), 1e-15);
}

// The null model (p = 0) gives the Nelson-Aalen estimate (Breslow): at the
// times 1 .. 5 of the hand fixture with 6, 5, 3, 2, 1 at risk and 1, 2, 0, 1,
// 0 events, dH = 1/6, 2/5, 0, 1/2, 0 and dV = 1/36, 2/25, 0, 1/4, 0.
TEST(CoxSurvival, NullModel) {
    SurvCall c;
    c.n = 6;
    c.p = 0;
    c.time = {1, 2, 2, 3, 4, 5};
    c.status = {1, 1, 1, 0, 1, 0};
    c.opts = {0.0};
    c.capacity = 6;
    const SurvResult r = run(c);
    ASSERT_FALSE(r.faulted);
    ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
    ASSERT_EQ(r.ntimes, 5.0);
    const double dh[] = {1.0 / 6, 2.0 / 5, 0, 1.0 / 2, 0}, dv[] = {1.0 / 36, 2.0 / 25, 0, 1.0 / 4, 0};
    double h = 0, v = 0;
    for (int t = 0; t < 5; ++t) {
        h += dh[t];
        v += dv[t];
        EXPECT_NEAR(r.cumhaz[t], h, 1e-15) << t;
        EXPECT_NEAR(r.std_err[t], std::sqrt(v), 1e-15) << t;
    }
}

// A level of 1 - 2^-53, within (0, 1): 1 - (1 - level)/2 rounds to 1, and the
// bands were exp(-cumhaz -+ inf * se), NaN where se = 0 (no event) and 0 and 1
// elsewhere.  z is Phi^-1(1 - 2^-54) = 8.29236...: finite bands, lower < surv
// < upper where se > 0, lower = surv = upper = 1 where nothing has happened.
TEST(CoxSurvival, LevelNearOneGivesFiniteBands) {
    SurvCall c;
    c.n = 6;
    c.p = 0;
    c.time = {1, 2, 2, 3, 4, 5};
    c.status = {0, 1, 1, 0, 1, 0};
    c.opts = {0.0};
    c.capacity = 5;
    c.curve_opts = {1.0 - 0x1p-53};
    c.ncurve_opts = 1;
    const SurvResult r = run(c);
    ASSERT_FALSE(r.faulted);
    ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
    ASSERT_EQ(r.ntimes, 5.0);
    EXPECT_EQ(r.std_err[0], 0.0);
    EXPECT_EQ(r.lower[0], 1.0);
    EXPECT_EQ(r.upper[0], 1.0);
    for (int t = 1; t < 5; ++t) {
        EXPECT_GT(r.std_err[t], 0.0) << t;
        EXPECT_GT(r.lower[t], 0.0) << t;
        EXPECT_LT(r.lower[t], r.surv[t]) << t;
        EXPECT_LT(r.surv[t], r.upper[t]) << t;
        // z se = log(surv) - log(lower)
        EXPECT_NEAR((std::log(r.surv[t]) - std::log(r.lower[t])) / r.std_err[t], 8.29236, 1e-4) << t;
    }
}

// Strata, weights, an offset and (start, stop] rows on a small data set: the
// curves of a stratum do not depend on the rows of another, a profile's
// offset multiplies its hazard by exp(offset), and a row entering at its start
// counts only after it.
TEST(CoxSurvival, StrataOffsetsAndEntries) {
    SurvCall c;
    c.n = 6;
    c.p = 1;
    c.time = {1, 2, 2, 3, 4, 5};
    c.status = {1, 1, 1, 0, 1, 0};
    c.x = {0, 1, 0, 1, 1, 0};
    c.coef = {0.3};
    c.var = {0.1};
    c.k = 2;
    c.newx = {1.0, 1.0};
    c.newoffset = {0.0, 0.5};
    c.nnewoffset = 2;
    c.capacity = 6;
    const SurvResult r = run(c);
    ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
    for (int t = 0; t < 5; ++t) {
        EXPECT_NEAR(r.cumhaz[t * 2 + 1], r.cumhaz[t * 2] * std::exp(0.5), 1e-15);
        EXPECT_NEAR(r.std_err[t * 2 + 1], r.std_err[t * 2] * std::exp(0.5), 1e-15);
    }
    // Rows 1-3 and 4-6 as strata 7 and 3: stratum 3 ranks first.
    SurvCall s = c;
    s.strata = {7, 7, 7, 3, 3, 3};
    s.nstrata = 6;
    const SurvResult rs = run(s);
    ASSERT_EQ(rs.status[0], HAZKIT_COX_OK);
    ASSERT_EQ(rs.ntimes, 5.0);  // {3, 4, 5} and {1, 2}
    const double want_time[] = {3, 4, 5, 1, 2};
    const double want_stratum[] = {1, 1, 1, 2, 2};
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(rs.time[t], want_time[t]);
        EXPECT_EQ(rs.stratum[t], want_stratum[t]);
    }
    // Stratum 2 alone (rows 1-3) gives its curves.
    SurvCall alone = c;
    alone.n = 3;
    alone.time = {1, 2, 2};
    alone.status = {1, 1, 1};
    alone.x = {0, 1, 0};
    alone.capacity = 3;
    const SurvResult ra = run(alone);
    ASSERT_EQ(ra.status[0], HAZKIT_COX_OK);
    for (int t = 0; t < 2; ++t)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(rs.cumhaz[(3 + t) * 2 + j], ra.cumhaz[t * 2 + j], 1e-15);
    // (start, stop]: row 6 enters at 3.5, so at t = 1, 2, 3 it is not at risk.
    SurvCall e = c;
    e.start = {0, 0, 0, 0, 0, 3.5};
    e.nstart = 6;
    const SurvResult re = run(e);
    ASSERT_EQ(re.status[0], HAZKIT_COX_OK);
    const double want_risk[] = {5, 4, 2, 2, 1};
    for (int t = 0; t < 5; ++t) EXPECT_EQ(re.n_risk[t], want_risk[t]) << t;
    // Weights 2 on every row: the hazard is unchanged, n_risk doubles.
    SurvCall w = c;
    w.weights = std::vector<double>(6, 2.0);
    w.nweights = 6;
    const SurvResult rw = run(w);
    ASSERT_EQ(rw.status[0], HAZKIT_COX_OK);
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(rw.n_risk[t], 2 * r.n_risk[t]);
        EXPECT_NEAR(rw.cumhaz[t * 2], r.cumhaz[t * 2], 1e-15);
    }
}

// Each argument wrong in turn: the status names it, every result of known
// length is NaN, nothing beyond the promised lengths is touched.
TEST(CoxSurvival, BadInput) {
    SurvCall base;
    base.n = 4;
    base.p = 2;
    base.time = {1, 2, 3, 4};
    base.status = {1, 0, 1, 1};
    base.x = {0, 1, 1, 0, 2, 1, 3, 0};
    base.coef = {0.1, -0.2};
    base.var = {0.1, 0.01, 0.01, 0.2};
    base.k = 2;
    base.newx = {0, 0, 1, 1};
    base.capacity = 4;
    {
        const SurvResult ok = run(base);
        ASSERT_FALSE(ok.faulted);
        ASSERT_EQ(ok.status[0], HAZKIT_COX_OK);
    }
    struct Case {
        const char* what;
        std::function<void(SurvCall&)> spoil;
        int code, arg;
        double row;
    };
    const Case cases[] = {
        {"n = 0", [](SurvCall& c) { c.n = 0; }, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"p = 1.5", [](SurvCall& c) { c.p = 1.5; }, HAZKIT_COX_BAD_COUNT, 2, 0},
        {"time NaN", [](SurvCall& c) { c.time[2] = kNaN; }, HAZKIT_COX_NOT_FINITE, 3, 3},
        {"status 2", [](SurvCall& c) { c.status[1] = 2; }, HAZKIT_COX_BAD_VALUE, 4, 2},
        {"start >= time", [](SurvCall& c) { c.start = {0, 2, 0, 0}; c.nstart = 4; },
         HAZKIT_COX_BAD_VALUE, 5, 2},
        {"start length", [](SurvCall& c) { c.nstart = 3; }, HAZKIT_COX_BAD_LENGTH, 6, 0},
        {"strata inf", [](SurvCall& c) { c.strata = {1, 1, INFINITY, 1}; c.nstrata = 4; },
         HAZKIT_COX_NOT_FINITE, 7, 3},
        {"strata length", [](SurvCall& c) { c.nstrata = 2; }, HAZKIT_COX_BAD_LENGTH, 8, 0},
        {"weight < 0", [](SurvCall& c) { c.weights = {1, 1, 1, -1}; c.nweights = 4; },
         HAZKIT_COX_BAD_VALUE, 9, 4},
        {"weights length", [](SurvCall& c) { c.nweights = 5; }, HAZKIT_COX_BAD_LENGTH, 10, 0},
        {"offset NaN", [](SurvCall& c) { c.offset = {kNaN, 0, 0, 0}; c.noffset = 4; },
         HAZKIT_COX_NOT_FINITE, 11, 1},
        {"offset length", [](SurvCall& c) { c.noffset = 1; }, HAZKIT_COX_BAD_LENGTH, 12, 0},
        {"x inf", [](SurvCall& c) { c.x[5] = -INFINITY; }, HAZKIT_COX_NOT_FINITE, 13, 3},
        {"coef inf", [](SurvCall& c) { c.coef[1] = INFINITY; }, HAZKIT_COX_NOT_FINITE, 14, 2},
        {"var NaN", [](SurvCall& c) { c.var[2] = kNaN; }, HAZKIT_COX_NOT_FINITE, 15, 3},
        {"ties 2", [](SurvCall& c) { c.opts = {2}; }, HAZKIT_COX_BAD_VALUE, 16, 1},
        {"nopts 6", [](SurvCall& c) { c.nopts = 6; }, HAZKIT_COX_BAD_LENGTH, 17, 0},
        {"k = 0", [](SurvCall& c) { c.k = 0; }, HAZKIT_COX_BAD_COUNT, 18, 0},
        {"newx NaN", [](SurvCall& c) { c.newx[3] = kNaN; }, HAZKIT_COX_NOT_FINITE, 19, 2},
        {"newoffset inf", [](SurvCall& c) { c.newoffset = {0, INFINITY}; c.nnewoffset = 2; },
         HAZKIT_COX_NOT_FINITE, 20, 2},
        {"newoffset length", [](SurvCall& c) { c.nnewoffset = 1; }, HAZKIT_COX_BAD_LENGTH, 21, 0},
        {"level 1", [](SurvCall& c) { c.curve_opts = {1.0}; c.ncurve_opts = 1; },
         HAZKIT_COX_BAD_VALUE, 22, 1},
        {"hazard 3", [](SurvCall& c) { c.curve_opts = {0.9, 3}; c.ncurve_opts = 2; },
         HAZKIT_COX_BAD_VALUE, 22, 2},
        {"ncurve_opts 3", [](SurvCall& c) { c.ncurve_opts = 3; }, HAZKIT_COX_BAD_LENGTH, 23, 0},
        {"capacity -1", [](SurvCall& c) { c.capacity = -1; }, HAZKIT_COX_BAD_COUNT, 24, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        SurvCall c = base;
        cs.spoil(c);
        // The results as long as the base call promises (k = 2, capacity 4),
        // unless the spoiled cell can be read as another valid length.
        const size_t cap = c.capacity >= 0 ? static_cast<size_t>(c.capacity) : 0;
        const SurvResult r = run(c, cap, cap * (c.k >= 1 ? static_cast<size_t>(c.k) : 0));
        ASSERT_FALSE(r.faulted);
        EXPECT_EQ(r.status[0], cs.code);
        EXPECT_EQ(r.status[1], cs.arg);
        EXPECT_EQ(r.status[2], cs.row);
        EXPECT_TRUE(std::isnan(r.ntimes));
        for (const std::vector<double>* v : {&r.time, &r.stratum, &r.n_risk, &r.n_event, &r.surv,
                                            &r.std_err, &r.cumhaz, &r.std_chaz, &r.lower, &r.upper})
            for (double e : *v) EXPECT_TRUE(std::isnan(e));
    }
    // Capacity below the number of times (4): the count comes back, the
    // results are NaN.
    for (double cap : {0.0, 3.0}) {
        SurvCall c = base;
        c.capacity = cap;
        const SurvResult r = run(c);
        ASSERT_FALSE(r.faulted);
        EXPECT_EQ(r.status[0], HAZKIT_COX_BAD_LENGTH);
        EXPECT_EQ(r.status[1], 24);
        EXPECT_EQ(r.ntimes, 4.0);
        for (double e : r.surv) EXPECT_TRUE(std::isnan(e));
    }
}

// The inputs against guard pages too: a valid call reads nothing beyond
// them, before or after.
TEST(CoxSurvival, ReadsNoFurtherThanPromised) {
    for (hzt::Guard where : {hzt::Guard::After, hzt::Guard::Before}) {
        const std::vector<double> time = {1, 2, 2, 3, 4}, status = {1, 1, 0, 1, 0},
                                  x = {0, 1, 1, 0, 2, 1, 3, 0, 1, 1}, start = {0, 0, 1, 0, 2},
                                  strata = {1, 2, 1, 2, 1}, w = {1, 2, 1, 1, 1},
                                  off = {0, 0.1, 0, 0, 0}, coef = {0.1, -0.2},
                                  var = {0.1, 0.01, 0.01, 0.2}, newx = {0, 0, 1, 1},
                                  newoff = {0, 1}, opts = {1}, copts = {0.9, 0};
        auto g = [&](const std::vector<double>& v) {
            auto* a = new hzt::GuardedArray(v.size(), where);
            a->assign(v);
            return a;
        };
        hzt::GuardedArray *gt = g(time), *gs = g(status), *gx = g(x), *gst = g(start),
                          *gstr = g(strata), *gw = g(w), *go = g(off), *gc = g(coef), *gv = g(var),
                          *gnx = g(newx), *gno = g(newoff), *gop = g(opts), *gco = g(copts);
        const double n = 5, p = 2, len = 5, k = 2, nk = 2, nopts = 1, ncopts = 2, cap = 5;
        std::vector<hzt::GuardedArray*> outs;
        for (int i = 0; i < 4; ++i) outs.push_back(new hzt::GuardedArray(5, where));
        for (int i = 0; i < 6; ++i) outs.push_back(new hzt::GuardedArray(10, where));
        hzt::GuardedArray ntimes(1, where), st(3, where);
        const bool ok = hzt::runs_without_fault([&] {
            coxsurv(&n, &p, gt->data(), gs->data(), gst->data(), &len, gstr->data(), &len,
                    gw->data(), &len, go->data(), &len, gx->data(), gc->data(), gv->data(),
                    gop->data(), &nopts, &k, gnx->data(), gno->data(), &nk, gco->data(), &ncopts,
                    &cap, ntimes.data(), outs[0]->data(), outs[1]->data(), outs[2]->data(),
                    outs[3]->data(), outs[4]->data(), outs[5]->data(), outs[6]->data(),
                    outs[7]->data(), outs[8]->data(), outs[9]->data(), st.data());
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(st[0], HAZKIT_COX_OK);
        EXPECT_EQ(ntimes[0], 5.0);  // stratum 1: 1, 2, 4; stratum 2: 2, 3
        for (auto* a : {gt, gs, gx, gst, gstr, gw, go, gc, gv, gnx, gno, gop, gco}) delete a;
        for (auto* a : outs) delete a;
    }
}

// The C++ wrapper gives the C routine's bits and names a wrong argument.
TEST(CoxSurvival, CppWrapper) {
    const std::vector<double> time = {1, 2, 2, 3, 4, 5}, status = {1, 1, 1, 0, 1, 0},
                              x = {0, 1, 0, 1, 1, 0}, coef = {0.4}, var = {0.3},
                              profiles = {0.0, 1.0};
    hazkit::cox_data d{time, status, hazkit::matrix_view(x, 6, 1)};
    const hazkit::cox_curves cv = hazkit::cox_survival(d, coef, var,
                                                        hazkit::matrix_view(profiles, 2, 1));
    ASSERT_EQ(cv.times, 5u);
    ASSERT_EQ(cv.surv.size(), 10u);
    SurvCall c;
    c.n = 6;
    c.p = 1;
    c.time = time;
    c.status = status;
    c.x = x;
    c.coef = coef;
    c.var = var;
    c.k = 2;
    c.newx = profiles;
    c.capacity = 5;
    const SurvResult r = run(c);
    EXPECT_EQ(cv.time, r.time);
    EXPECT_EQ(cv.surv, r.surv);
    EXPECT_EQ(cv.std_err, r.std_err);
    EXPECT_EQ(cv.lower, r.lower);
    const std::vector<double> bad_var = {0.3, 0.0};
    try {
        hazkit::cox_survival(d, coef, bad_var, hazkit::matrix_view(profiles, 2, 1));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("var"), std::string::npos) << e.what();
    }
    hazkit::cox_curve_options o;
    o.level = 1.5;
    EXPECT_THROW(hazkit::cox_survival(d, coef, var, hazkit::matrix_view(profiles, 2, 1), {}, o),
                 std::invalid_argument);
}

}  // namespace
