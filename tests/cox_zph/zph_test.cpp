// coxzph against R's cox.zph(fit, transform, terms = FALSE) on every stored
// case, on a hand-solved fixture, and on bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "hazkit/cox_zph.hpp"
#include "hazkit/hazkit_cox.h"
#include "models/cox_row_order.hpp"
#include "models/cox_zph.hpp"
#include "reference_case.hpp"
#include "support/guarded.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ZphCall {
    double n = 0, p = 0;
    std::vector<double> time, status, start{0}, strata{0}, weights{0}, offset{0}, x{0};
    double nstart = 0, nstrata = 0, nweights = 0, noffset = 0;
    std::vector<double> coef{0};
    std::vector<double> opts{1};
    double nopts = 1;
    double transform = HAZKIT_COX_ZPH_KM;
};

struct ZphResult {
    std::vector<double> chisq, df, pvalue;
    double status[3] = {0, 0, 0};
    bool faulted = false;
};

// The results against guard pages, p + 1 each.
ZphResult run(const ZphCall& c, size_t len) {
    hzt::GuardedArray chisq(len), df(len), pvalue(len);
    chisq.fill(-7);
    df.fill(-7);
    pvalue.fill(-7);
    ZphResult r;
    r.faulted = !hzt::runs_without_fault([&] {
        coxzph(&c.n, &c.p, c.time.data(), c.status.data(), c.start.data(), &c.nstart,
               c.strata.data(), &c.nstrata, c.weights.data(), &c.nweights, c.offset.data(),
               &c.noffset, c.x.data(), c.coef.data(), c.opts.data(), &c.nopts, &c.transform,
               chisq.data(), df.data(), pvalue.data(), r.status);
    });
    r.chisq = chisq.to_vector();
    r.df = df.to_vector();
    r.pvalue = pvalue.to_vector();
    return r;
}
ZphResult run(const ZphCall& c) { return run(c, static_cast<size_t>(c.p) + 1); }

constexpr double kAbs = 1e-10;

TEST(CoxZph, MatchesRCoxZphOnEveryStoredCase) {
    const auto ref = hzt::load_reference();
    int cases = 0;
    for (const auto& jc : ref["cases"]) {
        if (!jc.contains("zph") || jc["zph"].is_null()) continue;
        const hzt::ReferenceCase rc(jc);
        ++cases;
        ZphCall c;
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
        c.opts = {rc.ties};
        const std::pair<const char*, double> transforms[] = {
            {"km", HAZKIT_COX_ZPH_KM}, {"rank", HAZKIT_COX_ZPH_RANK},
            {"identity", HAZKIT_COX_ZPH_IDENTITY}};
        for (const auto& [name, code] : transforms) {
            SCOPED_TRACE(rc.name + " " + name);
            c.transform = code;
            const ZphResult r = run(c);
            ASSERT_FALSE(r.faulted);
            ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
            const auto& z = jc["zph"][name];
            const std::vector<double> chisq = hzt::doubles(z["chisq"]), df = hzt::doubles(z["df"]),
                                      pv = hzt::doubles(z["p"]);
            ASSERT_EQ(chisq.size(), r.chisq.size());
            for (size_t a = 0; a < chisq.size(); ++a) {
                EXPECT_NEAR(r.chisq[a], chisq[a], kAbs) << "chisq " << a;
                EXPECT_EQ(r.df[a], df[a]) << "df " << a;
                EXPECT_NEAR(r.pvalue[a], pv[a], kAbs) << "p " << a;
                // The tail in closed form at 1 and 2 degrees of freedom:
                // erfc(sqrt(x/2)) and exp(-x/2).
                if (r.df[a] == 1.0)
                    EXPECT_NEAR(r.pvalue[a], std::erfc(std::sqrt(r.chisq[a] / 2)),
                                1e-14 * r.pvalue[a]);
                if (r.df[a] == 2.0)
                    EXPECT_NEAR(r.pvalue[a], std::exp(-r.chisq[a] / 2), 1e-14 * r.pvalue[a]);
            }
        }
    }
    EXPECT_EQ(cases, 21);
}

// Four subjects, (time, status, x) = (1, 1, 0), (2, 1, 1), (3, 1, 1),
// (4, 0, 0), at beta = 0 (every risk 1), Breslow:
//   t = 1  all at risk, x = 0 1 1 0:  mean 1/2, c = 0 - 1/2, V = 1/2 - 1/4 = 1/4
//   t = 2  rows 2..4, x = 1 1 0:      mean 2/3, c = 1/3,     V = 2/3 - 4/9 = 2/9
//   t = 3  rows 3, 4, x = 1 0:        mean 1/2, c = 1/2,     V = 1/4
// identity: g = t - mean(1, 2, 3) = -1, 0, 1, so u = 1/2 + 1/2 = 1,
// I0 = 13/18, I1 = -1/4 + 1/4 = 0, I2 = 1/2: chisq = u^2 / (I2 - I1^2/I0) = 2.
// rank: the ranks 1, 2, 3 of the event times less their mean 2: the same g.
// km: KM just before 1, 2, 3 is 1, 3/4, 1/2, g = 0, 1/4, 1/2 less 1/4: g/4,
// so u = 1/4, I1 = 0, I2 = 1/32, and chisq = 2 again.
// p = erfc(1) for 1 degree of freedom.
// With x2 = 2x as a second, aliased column (NaN coefficient) the results
// are the same for x and NaN for x2.
TEST(CoxZph, HandFixture) {
    ZphCall c;
    c.n = 4;
    c.p = 1;
    c.time = {1, 2, 3, 4};
    c.status = {1, 1, 1, 0};
    c.x = {0, 1, 1, 0};
    c.coef = {0.0};
    c.opts = {0.0};
    const double erfc1 = 0.15729920705028513;
    for (double tr : {HAZKIT_COX_ZPH_KM, HAZKIT_COX_ZPH_RANK, HAZKIT_COX_ZPH_IDENTITY}) {
        SCOPED_TRACE(tr);
        c.transform = tr;
        const ZphResult r = run(c);
        ASSERT_FALSE(r.faulted);
        ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
        for (int a = 0; a < 2; ++a) {
            EXPECT_NEAR(r.chisq[a], 2.0, 4e-16);
            EXPECT_EQ(r.df[a], 1.0);
            EXPECT_NEAR(r.pvalue[a], erfc1, 4e-16);
        }
    }
    ZphCall al = c;
    al.p = 2;
    al.x = {0, 0, 1, 2, 1, 2, 0, 0};
    al.coef = {0.0, kNaN};
    al.transform = HAZKIT_COX_ZPH_IDENTITY;
    const ZphResult r = run(al);
    ASSERT_EQ(r.status[0], HAZKIT_COX_OK);
    EXPECT_NEAR(r.chisq[0], 2.0, 4e-16);
    EXPECT_TRUE(std::isnan(r.chisq[1]) && std::isnan(r.pvalue[1]));
    EXPECT_EQ(r.df[1], 0.0);
    EXPECT_NEAR(r.chisq[2], 2.0, 4e-16);
    EXPECT_EQ(r.df[2], 1.0);
    // No event: nothing to test, NaN with status 0.
    ZphCall none = c;
    none.status = {0, 0, 0, 0};
    const ZphResult rn = run(none);
    EXPECT_EQ(rn.status[0], HAZKIT_COX_OK);
    for (double v : rn.chisq) EXPECT_TRUE(std::isnan(v));
    // One event: g less its mean over the event rows is 0, so S = 0: no test
    // can be formed, not even the global one (whose generalised inverse
    // would give 0 with p = 1).
    ZphCall one;
    one.n = 10;
    one.p = 2;
    one.time = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    one.status = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    one.x = {0.3, 1, -1.2, 0, 0.8, 1, 1.5, 0, -0.4, 1, 0.1, 0, 2, 1, -0.9, 0, 0.6, 1, -1.6, 0};
    one.coef = {0.2, -0.1};
    for (double tr : {HAZKIT_COX_ZPH_KM, HAZKIT_COX_ZPH_RANK, HAZKIT_COX_ZPH_IDENTITY}) {
        SCOPED_TRACE(tr);
        one.transform = tr;
        const ZphResult r1 = run(one);
        ASSERT_EQ(r1.status[0], HAZKIT_COX_OK);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isnan(r1.chisq[a])) << a;
            EXPECT_TRUE(std::isnan(r1.pvalue[a])) << a;
        }
        EXPECT_EQ(r1.df[2], 2.0);
    }
}

// The chi-square upper tail against closed forms in long double:
//   even df = 2m:  Q = e^-y sum_{k<m} y^k/k!
//   odd df = 2m+1: Q = erfc(sqrt y) + e^-y sum_{k<m} y^(k+1/2)/Gamma(k+3/2)
// with y = x/2, over df 1 .. 40 and x from 1e-6 to 1400 (Q down to 1e-300).
TEST(CoxZph, ChiSquareTail) {
    double worst = 0.0;
    for (int df = 1; df <= 40; ++df) {
        for (double x = 1e-6; x < 1400; x *= 1.37) {
            const long double y = x / 2.0L;
            long double q = 0, term;
            if (df % 2 == 0) {
                term = 1;
                for (int k = 0; k < df / 2; ++k) {
                    q += term;
                    term *= y / (k + 1);
                }
                q *= std::exp(-y);
            } else {
                term = std::sqrt(y) / std::tgamma(1.5L);  // y^(1/2)/Gamma(3/2)
                long double sum = 0;
                for (int k = 0; k < df / 2; ++k) {
                    sum += term;
                    term *= y / (k + 1.5L);
                }
                q = std::erfc(std::sqrt(y)) + std::exp(-y) * sum;
            }
            if (q < 1e-300L) continue;
            const double got = hazkit::cox::chisq_upper(x, df);
            const double rel = static_cast<double>(std::fabs((got - q) / q));
            if (rel > worst) worst = rel;
            ASSERT_LT(rel, 1e-12) << "df " << df << " x " << x;
        }
    }
    EXPECT_LT(worst, 1e-12);
    const std::pair<double, double> edges[] = {{0.0, 1.0}, {-1.0, 1.0}, {INFINITY, 0.0}};
    for (const auto& [x, q] : edges) EXPECT_EQ(hazkit::cox::chisq_upper(x, 3), q);
    EXPECT_TRUE(std::isnan(hazkit::cox::chisq_upper(kNaN, 3)));
    EXPECT_TRUE(std::isnan(hazkit::cox::chisq_upper(1, 0)));
    // log Gamma at half-integers: log(sqrt(pi)), 0, log(sqrt(pi)/2), log(11!).
    EXPECT_NEAR(hazkit::cox::log_gamma(0.5), 0.57236494292470008707, 1e-15);
    EXPECT_NEAR(hazkit::cox::log_gamma(1.0), 0.0, 1e-15);
    EXPECT_NEAR(hazkit::cox::log_gamma(1.5), -0.12078223763524522234, 1e-15);
    EXPECT_NEAR(hazkit::cox::log_gamma(12.0), 17.502307845873885839, 4e-15);
    for (double a = 0.01; a < 200; a *= 1.11)
        EXPECT_NEAR(hazkit::cox::log_gamma(a), std::lgamma(a), 1e-14 * (1 + std::fabs(std::lgamma(a))))
            << a;
}

// The pass built for the CPU's widest vector unit against its portable
// build: the same bits, on data whose p (7, 9) is no multiple of any vector
// width, with ties, strata, (start, stop] rows, weights, an offset and one
// huge relative risk among small ones.
TEST(CoxZph, VectorBuildsGiveThePortableBits) {
    uint64_t state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
    };
    for (int p : {7, 9}) {
        const int64_t n = 3000;
        std::vector<double> time(n), status(n), start(n), strata(n), w(n), off(n), x(n * p),
            coef(p), mean(p);
        for (int64_t j = 0; j < n; ++j) {
            time[j] = 1.0 + std::floor(uniform() * 300.0);
            status[j] = uniform() < 0.6 ? 1.0 : 0.0;
            start[j] = uniform() < 0.3 ? time[j] - 0.5 - std::floor(uniform() * 5.0) : -1.0;
            strata[j] = std::floor(uniform() * 3.0);
            w[j] = 0.5 + uniform();
            off[j] = 0.1 * (uniform() - 0.5);
            for (int c = 0; c < p; ++c) x[j * p + c] = uniform() * 4.0 - 2.0 + c;
        }
        x[17 * p] = 40.0;  // one huge relative risk
        for (int c = 0; c < p; ++c) coef[c] = 0.3 * (uniform() - 0.5);
        for (bool counting : {false, true})
            for (bool stratified : {false, true})
                for (bool efron : {false, true})
                    for (auto tr : {hazkit::cox::TimeTransform::km, hazkit::cox::TimeTransform::rank,
                                    hazkit::cox::TimeTransform::identity}) {
                        hazkit::cox::Input in;
                        in.n = n;
                        in.p = p;
                        in.time = time.data();
                        in.status = status.data();
                        in.start = counting ? start.data() : nullptr;
                        in.strata = stratified ? strata.data() : nullptr;
                        in.weights = w.data();
                        in.offset = off.data();
                        in.x = x.data();
                        double om = 0;
                        hazkit::cox::r_centre(in, mean.data(), om);
                        hazkit::cox::RowOrder s;
                        ASSERT_TRUE(hazkit::cox::build_row_order(in, s));
                        std::vector<double> c1(p + 1), d1(p + 1), p1(p + 1), c2(p + 1), d2(p + 1),
                            p2(p + 1);
                        ASSERT_TRUE(hazkit::cox::zph_test(in, s, mean.data(), coef.data(), efron, tr,
                                                          0x1p-39, {c1.data(), d1.data(), p1.data()},
                                                          false));
                        ASSERT_TRUE(hazkit::cox::zph_test(in, s, mean.data(), coef.data(), efron, tr,
                                                          0x1p-39, {c2.data(), d2.data(), p2.data()},
                                                          true));
                        for (int a = 0; a <= p; ++a) {
                            ASSERT_TRUE(std::isfinite(c1[a]));
                            EXPECT_EQ(hzt::bits_of(c1[a]), hzt::bits_of(c2[a])) << a;
                            EXPECT_EQ(hzt::bits_of(p1[a]), hzt::bits_of(p2[a])) << a;
                        }
                    }
    }
}

// Each argument wrong in turn: the status names it, the results (p + 1) are
// NaN, nothing beyond them is touched.
TEST(CoxZph, BadInput) {
    ZphCall base;
    base.n = 4;
    base.p = 2;
    base.time = {1, 2, 3, 4};
    base.status = {1, 0, 1, 1};
    base.x = {0, 1, 1, 0, 2, 1, 3, 0};
    base.coef = {0.1, -0.2};
    {
        const ZphResult ok = run(base);
        ASSERT_FALSE(ok.faulted);
        ASSERT_EQ(ok.status[0], HAZKIT_COX_OK);
    }
    struct Case {
        const char* what;
        std::function<void(ZphCall&)> spoil;
        int code, arg;
        double row;
    };
    const Case cases[] = {
        {"n = 0", [](ZphCall& c) { c.n = 0; }, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"time inf", [](ZphCall& c) { c.time[3] = INFINITY; }, HAZKIT_COX_NOT_FINITE, 3, 4},
        {"status -1", [](ZphCall& c) { c.status[0] = -1; }, HAZKIT_COX_BAD_VALUE, 4, 1},
        {"start length", [](ZphCall& c) { c.nstart = 2; }, HAZKIT_COX_BAD_LENGTH, 6, 0},
        {"strata NaN", [](ZphCall& c) { c.strata = {1, kNaN, 1, 1}; c.nstrata = 4; },
         HAZKIT_COX_NOT_FINITE, 7, 2},
        {"weights NaN", [](ZphCall& c) { c.weights = {1, 1, kNaN, 1}; c.nweights = 4; },
         HAZKIT_COX_NOT_FINITE, 9, 3},
        {"offset length", [](ZphCall& c) { c.noffset = 3; }, HAZKIT_COX_BAD_LENGTH, 12, 0},
        {"x NaN", [](ZphCall& c) { c.x[0] = kNaN; }, HAZKIT_COX_NOT_FINITE, 13, 1},
        {"coef -inf", [](ZphCall& c) { c.coef[0] = -INFINITY; }, HAZKIT_COX_NOT_FINITE, 14, 1},
        {"ties 0.5", [](ZphCall& c) { c.opts = {0.5}; }, HAZKIT_COX_BAD_VALUE, 15, 1},
        {"nopts -1", [](ZphCall& c) { c.nopts = -1; }, HAZKIT_COX_BAD_LENGTH, 16, 0},
        {"transform 3", [](ZphCall& c) { c.transform = 3; }, HAZKIT_COX_BAD_VALUE, 17, 0},
        {"transform NaN", [](ZphCall& c) { c.transform = kNaN; }, HAZKIT_COX_NOT_FINITE, 17, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        ZphCall c = base;
        cs.spoil(c);
        const ZphResult r = run(c, 3);
        ASSERT_FALSE(r.faulted);
        EXPECT_EQ(r.status[0], cs.code);
        EXPECT_EQ(r.status[1], cs.arg);
        EXPECT_EQ(r.status[2], cs.row);
        for (const auto* v : {&r.chisq, &r.df, &r.pvalue})
            for (double e : *v) EXPECT_TRUE(std::isnan(e));
    }
    // p unreadable: nothing is written.
    ZphCall c = base;
    c.p = -1;
    const ZphResult r = run(c, 0);
    EXPECT_FALSE(r.faulted);
    EXPECT_EQ(r.status[0], HAZKIT_COX_BAD_COUNT);
    EXPECT_EQ(r.status[1], 2);
}

// The inputs against guard pages, after and before: a valid call with every
// optional array reads nothing beyond them.
TEST(CoxZph, ReadsNoFurtherThanPromised) {
    for (hzt::Guard where : {hzt::Guard::After, hzt::Guard::Before}) {
        const std::vector<double> time = {1, 2, 2, 3, 4}, status = {1, 1, 0, 1, 1},
                                  x = {0, 1, 1, 0, 2, 1, 3, 0, 1, 1}, start = {0, 0, 1, 0, 2},
                                  strata = {1, 2, 1, 2, 1}, w = {1, 2, 1, 1, 1},
                                  off = {0, 0.1, 0, 0, 0}, coef = {0.1, -0.2}, opts = {1};
        std::vector<hzt::GuardedArray*> in;
        auto g = [&](const std::vector<double>& v) {
            in.push_back(new hzt::GuardedArray(v.size(), where));
            in.back()->assign(v);
            return in.back()->data();
        };
        const double *gt = g(time), *gs = g(status), *gx = g(x), *gst = g(start),
                     *gstr = g(strata), *gw = g(w), *go = g(off), *gc = g(coef), *gop = g(opts);
        const double n = 5, p = 2, len = 5, nopts = 1;
        for (double tr : {HAZKIT_COX_ZPH_KM, HAZKIT_COX_ZPH_RANK, HAZKIT_COX_ZPH_IDENTITY}) {
            hzt::GuardedArray chisq(3, where), df(3, where), pv(3, where), st(3, where),
                trc(1, where);
            trc[0] = tr;
            const bool ok = hzt::runs_without_fault([&] {
                coxzph(&n, &p, gt, gs, gst, &len, gstr, &len, gw, &len, go, &len, gx, gc, gop,
                       &nopts, trc.data(), chisq.data(), df.data(), pv.data(), st.data());
            });
            EXPECT_TRUE(ok);
            EXPECT_EQ(st[0], HAZKIT_COX_OK);
            EXPECT_EQ(df[2], 2.0);
        }
        for (auto* a : in) delete a;
    }
}

// The C++ wrapper gives the C routine's bits and names a wrong argument.
TEST(CoxZph, CppWrapper) {
    const std::vector<double> time = {1, 2, 3, 4, 5, 6}, status = {1, 1, 1, 0, 1, 1},
                              x = {0, 1, 1, 0, 1, 0}, coef = {0.3};
    hazkit::cox_data d{time, status, hazkit::matrix_view(x, 6, 1)};
    const hazkit::cox_zph_test t = hazkit::cox_zph(d, coef, hazkit::zph_transform::rank,
                                                   hazkit::cox_ties::breslow);
    ZphCall c;
    c.n = 6;
    c.p = 1;
    c.time = time;
    c.status = status;
    c.x = x;
    c.coef = coef;
    c.opts = {0.0};
    c.transform = HAZKIT_COX_ZPH_RANK;
    const ZphResult r = run(c);
    EXPECT_EQ(t.chisq, r.chisq);
    EXPECT_EQ(t.df, r.df);
    EXPECT_EQ(t.p, r.pvalue);
    const std::vector<double> two = {0.3, 0.1};
    try {
        hazkit::cox_zph(d, two);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("coef"), std::string::npos) << e.what();
    }
}

}  // namespace
