// End-to-end tests of hazkit-demo: the printed table against R, the Cox model
// against R, hand-solved values for a user's CSV file, the errors for
// malformed rows, and an SVG plot that parses and renders.
//
// The reference rows were computed once with R 4.x and survival 3.5.3:
//
//   library(survival)
//   d <- read.csv("examples/data/veteran.csv")
//   fit <- coxph(Surv(time, status) ~ trt + karno + diagtime + age + prior +
//                  smallcell + adeno + large, data = d, ties = "breslow",
//                control = coxph.control(eps = 1e-14, toler.inf = 1e-10, iter.max = 50))
//   km <- survfit(Surv(time, status) ~ 1, data = d, conf.type = "plain")
//   r <- km$n.risk; e <- km$n.event
//   na <- cumsum(e / r); na.se <- sqrt(cumsum((r - e) * e / r^3))
//   sf <- survfit(fit, newdata = as.data.frame(t(colMeans(d[, 3:10]))))
//   # rows of (km$time, r, e, km$surv, km$lower, km$upper, na, na.se,
//   #          sf$cumhaz, sf$std.err) at the times below, printed with %.9f
//
// The Nelson-Aalen standard error is that of the routine, sqrt of the sum of
// (r - d) d / r^3, formed in R from survfit's counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hazkit-demo-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    run_result run(const std::string& args) const {
        // A run that does not end is a failure (status 124), not a hung suite.
        const std::string cmd = std::string("timeout 60 '") + HAZKIT_DEMO_EXE + "' " + args + " >'" +
                                path("out.txt") + "' 2>'" + path("err.txt") + "'";
        run_result r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(path("out.txt"));
        r.err = slurp(path("err.txt"));
        return r;
    }

    std::string dir_;
};

// Table rows keyed by their time: the numbers after the time, "-" as NaN.
std::map<double, std::vector<double>> table_rows(const std::string& out) {
    std::map<double, std::vector<double>> rows;
    std::istringstream in(out);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.find("time  at risk") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (line.empty()) break;
        std::istringstream fields(line);
        std::string f;
        std::vector<double> v;
        // strtod: std::stod throws on a subnormal value.
        while (fields >> f) v.push_back(f == "-" ? std::nan("") : std::strtod(f.c_str(), nullptr));
        if (v.empty()) break;
        rows[v[0]] = std::vector<double>(v.begin() + 1, v.end());
    }
    return rows;
}

// Printed with 6 decimals: half a unit of the last digit, and R's rounding.
constexpr double kPrinted = 5.1e-7;

void expect_cell(double got, double want, double tol, const std::string& what) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got << ", expected not defined";
    else
        EXPECT_NEAR(got, want, tol) << what;
}

TEST_F(DemoTest, BundledTableMatchesR) {
    const run_result r = run("--plot '" + path("km.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("137 subjects, 128 events, 8 covariates"), std::string::npos);
    const auto rows = table_rows(r.out);
    EXPECT_EQ(rows.size(), 101u);  // the distinct times of the trial

    static const struct {
        double time, nrisk, nevent, surv, lower, upper, na, na_se, h0, h0_se;
    } want[] = {
        {1, 137, 2, 0.985401460, 0.965317510, 1.000000000, 0.014598540, 0.010247101, 0.010248536, 0.007307356},
        {8, 129, 4, 0.912408759, 0.865070436, 0.959747082, 0.090722456, 0.025923536, 0.065888558, 0.019881392},
        {25, 103, 3, 0.729927007, 0.655579211, 0.804274804, 0.311734720, 0.050950082, 0.252219179, 0.046001678},
        {100, 55, 1, 0.417994507, 0.334741829, 0.501247185, 0.863316122, 0.099481990, 0.938965661, 0.121745820},
        {250, 18, 1, 0.153076681, 0.089242313, 0.216911050, 1.848614614, 0.205073120, 2.530451921, 0.329681812},
        {587, 3, 1, 0.018009021, 0.000000000, 0.042627148, 3.788167137, 0.551757325, 6.413589312, 1.358180465},
        // S reaches 0: Greenwood's variance is (0 * inf) * 0, the band is not defined.
        {999, 1, 1, 0.000000000, NAN, NAN, 5.288167137, 0.655313776, 11.850921833, 4.796157961},
    };
    for (const auto& w : want) {
        const std::string at = "time " + std::to_string(w.time);
        const auto it = rows.find(w.time);
        ASSERT_NE(it, rows.end()) << at;
        const std::vector<double>& v = it->second;
        ASSERT_EQ(v.size(), 9u) << at;
        EXPECT_EQ(v[0], w.nrisk) << at;
        EXPECT_EQ(v[1], w.nevent) << at;
        expect_cell(v[2], w.surv, kPrinted, at + " KM");
        expect_cell(v[3], w.lower, kPrinted, at + " lower");
        expect_cell(v[4], w.upper, kPrinted, at + " upper");
        expect_cell(v[5], w.na, kPrinted, at + " NA");
        expect_cell(v[6], w.na_se, kPrinted, at + " NA se");
        expect_cell(v[7], w.h0, kPrinted, at + " Breslow");
        expect_cell(v[8], w.h0_se, kPrinted, at + " Breslow se");
    }
}

TEST_F(DemoTest, BundledCoxModelMatchesR) {
    const run_result r = run("--plot '" + path("km.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Breslow ties: converged"), std::string::npos) << r.out;
    // summary(fit): coef and se(coef), to the printed 6 decimals.
    static const struct {
        const char* name;
        double coef, se;
    } want[] = {
        {"trt", 0.28993587878648724, 0.2072101369448533},
        {"karno", -0.03262171851931938, 0.005505240231955995},
        {"diagtime", -9.2001720921373273e-05, 0.0091251051892112956},
        {"age", -0.0085494236068777516, 0.0093041577745979643},
        {"prior", 0.0072326536766271383, 0.023213250871545753},
        {"smallcell", 0.85648665361404464, 0.27519035104217288},
        {"adeno", 1.1882993132581594, 0.30076255580357103},
        {"large", 0.39962777880778855, 0.2826625500750431},
    };
    for (const auto& w : want) {
        const std::string key = std::string("\n  ") + w.name + " ";
        const auto at = r.out.find(key);
        ASSERT_NE(at, std::string::npos) << w.name;
        std::istringstream line(r.out.substr(at + key.size()));
        double coef = 0, hr = 0, se = 0;
        line >> coef >> hr >> se;
        EXPECT_NEAR(coef, w.coef, kPrinted) << w.name;
        EXPECT_NEAR(hr, std::exp(w.coef), kPrinted) << w.name;
        EXPECT_NEAR(se, w.se, kPrinted) << w.name;
    }
    // fit$loglik: -505.88395628311599 -475.17939884819657.
    EXPECT_NE(r.out.find("null -505.883956, fitted -475.179399"), std::string::npos) << r.out;
}

// The fixture solved by hand: times (10, 10, 20, 40, 40), status (1, 0, 1, 0, 1),
// at risk (5, 3, 2), events (1, 1, 1) at the distinct times 10, 20, 40:
//   KM = 4/5, 8/15, 4/15;  NA = 1/5, 1/5 + 1/3, 1/5 + 1/3 + 1/2.
// Rows in another order, CRLF line ends and a blank line must not matter.
TEST_F(DemoTest, UserCsvHandSolved) {
    const std::string csv = write("five.csv",
                                  "t,event,group,score\r\n"
                                  "40,1,2,0.5\r\n"
                                  "10,1,1,1.5\r\n"
                                  "\r\n"
                                  "20,1,2,-1\r\n"
                                  "40,0,1,2\r\n"
                                  "10,0,2,0\r\n");
    const run_result r = run("--data '" + csv + "' --arm group --plot '" + path("p.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = table_rows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    const double km[] = {4.0 / 5, 8.0 / 15, 4.0 / 15};
    const double na[] = {1.0 / 5, 1.0 / 5 + 1.0 / 3, 1.0 / 5 + 1.0 / 3 + 1.0 / 2};
    const double nrisk[] = {5, 3, 2}, nevent[] = {1, 1, 1}, times[] = {10, 20, 40};
    for (int k = 0; k < 3; ++k) {
        const std::vector<double>& v = rows.at(times[k]);
        EXPECT_EQ(v[0], nrisk[k]);
        EXPECT_EQ(v[1], nevent[k]);
        EXPECT_NEAR(v[2], km[k], kPrinted);
        EXPECT_NEAR(v[5], na[k], kPrinted);
    }
    EXPECT_NE(r.out.find("2 arms written"), std::string::npos) << r.out;
    const std::string svg = slurp(path("p.svg"));
    EXPECT_NE(svg.find("group = 1 (2 subjects, 1 events)"), std::string::npos);
    EXPECT_NE(svg.find("group = 2 (3 subjects, 2 events)"), std::string::npos);
}

// Without a header row the covariates are named x1, x2, ...; --arm also takes
// the covariate's number.
TEST_F(DemoTest, HeaderlessCsvAndArmByNumber) {
    const std::string csv = write("plain.csv", "3,1,0,1.5\n1,1,1,0.5\n2,0,0,-1\n4,1,1,2\n5,1,0,0\n");
    const run_result r = run("--data '" + csv + "' --arm 1 --plot '" + path("p.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("5 subjects, 4 events, 2 covariates"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  x1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  x2 "), std::string::npos) << r.out;
    EXPECT_EQ(table_rows(r.out).size(), 5u);
    const std::string svg = slurp(path("p.svg"));
    EXPECT_NE(svg.find("x1 = 0 (3 subjects, 2 events)"), std::string::npos);
    EXPECT_NE(svg.find("x1 = 1 (2 subjects, 2 events)"), std::string::npos);
}

TEST_F(DemoTest, ConstantCovariateSkipsTheCoxModelOnly) {
    const std::string csv = write("const.csv", "time,status,z\n1,1,3\n2,0,3\n3,1,3\n");
    const run_result r = run("--data '" + csv + "' --plot '" + path("p.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Cox model not fitted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("constant"), std::string::npos) << r.out;
    EXPECT_EQ(table_rows(r.out).size(), 3u);
}

TEST_F(DemoTest, MalformedInputIsReportedWithItsLine) {
    static const struct {
        const char* csv;
        const char* message;
    } cases[] = {
        {"time,status,x\n1,1,0\n2,1\n", "bad.csv:3: expected 3 fields, found 2"},
        {"time,status,x\n1,1,0\n2,1,0,7\n", "bad.csv:3: expected 3 fields, found 4"},
        {"time,status,x\n1,1,abc\n", "bad.csv:2: field 3 (x) 'abc' is not a finite number"},
        {"time,status,x\n1,1,nan\n", "bad.csv:2: field 3 (x) 'nan' is not a finite number"},
        {"time,status,x\n1,1,\n", "bad.csv:2: field 3 (x) '' is not a finite number"},
        {"time,status\n1e999,1\n", "bad.csv:2: field 1 (time) '1e999' is not a finite number"},
        {"time,status\n1e-400,1\n",
         "bad.csv:2: field 1 (time) '1e-400' is below the smallest positive double"},
        // A first row with numbers in it is data, a typo in it an error: it
        // is not taken for a header (and its subject lost).
        {"l,1,0\n2,1,0\n", "bad.csv:1: field 1 (time) 'l' is not a finite number"},
        {"1,1,O\n2,1,0\n", "bad.csv:1: field 3 (x1) 'O' is not a finite number"},
        {"1,1,0\n-3,1,0\n", "bad.csv:2: time -3 is negative"},
        {"time,status\n4,2\n", "bad.csv:2: status 2 is neither 0 nor 1"},
        {"time\n1\n", "bad.csv:1: expected at least 2 fields (time,status), found 1"},
        {"time,status\n", "bad.csv: no data rows"},
        {"", "bad.csv: no data rows"},
        {"t,s,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23\n",
         "bad.csv:1: 23 covariates; the library takes at most 22"},
    };
    for (const auto& c : cases) {
        const std::string csv = write("bad.csv", c.csv);
        const run_result r = run("--data '" + csv + "' --plot '" + path("p.svg") + "'");
        EXPECT_EQ(r.status, 2) << c.csv;
        EXPECT_NE(r.err.find(c.message), std::string::npos)
            << "input:\n" << c.csv << "stderr: " << r.err;
        EXPECT_EQ(r.out, "") << c.csv;
    }
}

// What must read as data: subnormal times, a UTF-8 byte-order mark before a
// first row without a header, names quoted by R's write.csv with its column
// of row names.
TEST_F(DemoTest, CsvForms) {
    static const struct {
        const char* csv;
        const char* summary;  // the subjects line
        std::size_t rows;     // distinct times
        const char* arm;      // an --arm that must exist, or ""
    } cases[] = {
        {"time,status\n4.9e-324,1\n1e-310,1\n2.5e-320,0\n", "3 subjects, 2 events, 0 covariates", 3, ""},
        {"\xEF\xBB\xBF" "3,1\n1,0\n2,1\n", "3 subjects, 2 events, 0 covariates", 3, ""},
        {"\xEF\xBB\xBF" "time,status,trt\n3,1,0\n1,0,1\n2,1,1\n", "3 subjects, 2 events, 1 covariates", 3,
         "trt"},
        {"\"\",\"time\",\"status\",\"trt\"\n\"1\",3,1,0\n\"2\",1,1,1\n\"3\",2,0,0\n\"4\",7,1,1\n",
         "4 subjects, 3 events, 1 covariates", 4, "trt"},
        {"\"time\",\"status\",\"a \"\"b\"\", c\"\n3,1,0\n1,0,1\n", "2 subjects, 1 events, 1 covariates", 2,
         "a \"b\", c"},
    };
    for (const auto& c : cases) {
        const std::string csv = write("in.csv", c.csv);
        const std::string arm = *c.arm ? " --arm '" + std::string(c.arm) + "'" : "";
        const run_result r = run("--data '" + csv + "'" + arm + " --plot '" + path("p.svg") + "'");
        ASSERT_EQ(r.status, 0) << c.csv << r.err;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.csv << r.out;
        EXPECT_EQ(table_rows(r.out).size(), c.rows) << c.csv << r.out;
        if (*c.arm)
            EXPECT_NE(slurp(path("p.svg")).find(std::string(c.arm) == "trt" ? "trt = 1" : "c = 0"),
                      std::string::npos) << c.csv;
    }
}

// Times up to the largest double: the plot's axis ends beyond it, and its
// ticks must still be finite in number (the run once never ended).
TEST_F(DemoTest, TimesNearTheLargestDouble) {
    const std::string csv = write("huge.csv", "time,status\n1.7e308,1\n1.6e308,1\n1.797e308,0\n5,1\n");
    const std::string svg = path("p.svg");
    const run_result r = run("--data '" + csv + "' --plot '" + svg + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(table_rows(r.out).size(), 4u) << r.out;
    EXPECT_LT(slurp(svg).size(), 20000u);
    EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0) << "not well-formed";
    EXPECT_EQ(slurp(svg).find("nan"), std::string::npos);
    EXPECT_EQ(slurp(svg).find("inf"), std::string::npos);
}

// A Cox fit that stops short (the likelihood keeps rising: each event has the
// largest covariate of its risk set) prints no Breslow columns.
TEST_F(DemoTest, NoBreslowFromAFitThatDidNotConverge) {
    const std::string csv = write("mono.csv", "time,status,z\n1,1,4\n2,1,3\n3,1,2\n4,1,1\n");
    const run_result r = run("--data '" + csv + "' --plot '" + path("p.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("NOT CONVERGED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Breslow hazard not shown: the Cox fit did not converge"),
              std::string::npos) << r.out;
    const auto rows = table_rows(r.out);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& [t, v] : rows) EXPECT_EQ(v.size(), 7u) << "time " << t;
}

TEST_F(DemoTest, ADirectoryIsNotADataFile) {
    const run_result r = run("--data '" + dir_ + "' --plot '" + path("p.svg") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir_ + ": is a directory, not a CSV file"), std::string::npos) << r.err;
}

// 22 covariates, the library's number, are accepted (23 are not, above).
TEST_F(DemoTest, TwentyTwoCovariatesAreAccepted) {
    std::string csv = "time,status";
    for (int c = 0; c < 22; ++c) csv += ",x" + std::to_string(c);
    csv += "\n";
    for (int j = 0; j < 4; ++j) {
        csv += std::to_string(j + 1) + "," + std::to_string(j % 2);
        for (int c = 0; c < 22; ++c) csv += "," + std::to_string((j * 7 + c * 3) % 5);
        csv += "\n";
    }
    const run_result r = run("--data '" + write("wide.csv", csv) + "' --plot '" + path("p.svg") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 subjects, 2 events, 22 covariates"), std::string::npos) << r.out;
}

TEST_F(DemoTest, BadArgumentsAreRejected) {
    EXPECT_EQ(run("--arm nosuch").status, 2);
    EXPECT_NE(run("--arm nosuch").err.find("--arm nosuch: no such covariate column"),
              std::string::npos);
    EXPECT_EQ(run("--bogus").status, 2);
    EXPECT_EQ(run("--data").status, 2);
    const run_result missing = run("--data '" + path("absent.csv") + "'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// The plot parses as XML and renders: librsvg draws it to a PNG of the
// declared size with something on it (a blank 760 x 480 PNG is under 3 KB).
TEST_F(DemoTest, PlotIsWellFormedAndRenders) {
    const std::string svg = path("km.svg"), png = path("km.png");
    ASSERT_EQ(run("--plot '" + svg + "'").status, 0);
    const std::string text = slurp(svg);
    // One curve per arm and one band per arm.
    std::size_t curves = 0, bands = 0;
    for (std::size_t at = 0; (at = text.find("stroke-width=\"2\" d=\"M", at)) != std::string::npos; ++at)
        ++curves;
    for (std::size_t at = 0; (at = text.find("fill-opacity=", at)) != std::string::npos; ++at)
        ++bands;
    EXPECT_EQ(curves, 2u);
    EXPECT_EQ(bands, 2u);

    ASSERT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0) << "not well-formed";
    ASSERT_EQ(std::system(("rsvg-convert -f png -o '" + png + "' '" + svg + "'").c_str()), 0)
        << "does not render";
    const std::string bytes = slurp(png);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 760u);  // IHDR width
    EXPECT_EQ(be32(20), 480u);  // IHDR height
    EXPECT_GT(bytes.size(), 10000u);
}

}  // namespace
