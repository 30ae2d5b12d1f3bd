// The DLL against the Linux build of the same library, on the inputs and
// results that the Linux side wrote (linux_vectors).
//
// The full build carries its own exponential, so every result must be the
// same double on both platforms.  The reduced build uses the platform's exp:
// there the routines that involve no exponential must still agree bit for
// bit, expo within 1 ulp, and the results formed from relative risks within
// a small multiple of the rounding of their largest element.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "windows/dll.hpp"
#include "windows/options.hpp"
#include "windows/routines.hpp"

namespace {

using hzw::options;

// One case block of the vectors file. The arrays in out keep the order of the file's lines, and
// the tests pair them with the DLL's outputs by position; their names serve for messages and for
// the tolerance check.
struct Expected {
    hzw::Case call;
    hzw::Arrays out;
};

// Reads what follows the kind on a line: a name, a count and that many 16-digit hex tokens. Fewer
// tokens than the count, or a token that is not 16 lowercase hex digits, fail the line; a count of
// 0 succeeds with an empty array.
bool read_array(std::istringstream& line, std::string& name, std::vector<double>& v) {
    size_t count = 0;
    if (!(line >> name >> count)) return false;
    v.resize(count);
    std::string hex;
    for (size_t i = 0; i < count; ++i)
        if (!(line >> hex) || !hzw::double_of(hex, v[i])) return false;
    return true;
}

// Reads the vectors file; returns an error message, empty on success.
std::string read_vectors(const std::string& path, std::string& build, std::vector<Expected>& all) {
    std::ifstream in(path);
    if (!in) return "cannot open " + path;
    std::string text;
    int version = 0;
    // The header must read like "hazkit-vectors 1 hazkit_tarn"; its third word goes back to the
    // caller in build.
    if (!(in >> text >> version >> build) || text != "hazkit-vectors" || version != 1)
        return "not a vectors file: " + path;
    std::string raw;
    // The extractions above stop right after the build name, so this takes the rest of the header
    // line and the loop starts on a line of its own.
    std::getline(in, raw);
    Expected cur;
    while (std::getline(in, raw)) {
        std::istringstream line(raw);
        std::string kind;
        line >> kind;
        if (kind == "case") {
            // Starting afresh keeps the arrays of the previous case from piling up in this one.
            cur = Expected{};
            line >> cur.call.routine >> cur.call.label;
        } else if (kind == "in" || kind == "out") {
            std::string name;
            std::vector<double> v;
            if (!read_array(line, name, v)) return "bad line in " + path + ": " + raw.substr(0, 60);
            (kind == "in" ? cur.call.in : cur.out).emplace_back(name, std::move(v));
        } else if (kind == "end") {
            // A case joins the list only here, once its end line has been read.
            all.push_back(cur);
        } else if (!kind.empty()) {
            return "unknown line in " + path + ": " + raw.substr(0, 60);
        }
    }
    return {};
}

TEST(LinuxIdentity, ResultsMatchTheLinuxBuild) {
    std::string build;
    std::vector<Expected> all;
    const std::string err = read_vectors(options().vectors, build, all);
    ASSERT_EQ(err, "");
    // The build name decides below whether differences are tolerated, so it has to belong to the
    // DLL that is loaded.
    ASSERT_EQ(build, hzw::stem_of(options().dll)) << "vectors of another build";
    const bool own_exp = build == "hazkit_tarn";

    hzw::Dll dll(options().dll);
    ASSERT_TRUE(dll.ok()) << "LoadLibrary(" << options().dll << ") failed";
    const hzw::Routines r = dll.routines();
    const std::vector<std::string> names = hzw::read_export_list(options().exports);
    std::vector<int> seen(names.size(), 0);

    int exact = 0, within = 0;
    for (const Expected& e : all) {
        const hzw::Arrays got = hzw::run(r, e.call);
        // run() gives an empty result when the DLL lacks the routine or the case has no n.
        ASSERT_FALSE(got.empty()) << e.call.routine << " is in the Linux vectors, not in the DLL";
        ASSERT_EQ(got.size(), e.out.size()) << e.call.routine;
        for (size_t i = 0; i < names.size(); ++i) seen[i] += names[i] == e.call.routine;
        // For hazkit, soms0 gets the tolerance and kaplan must still match exactly; for
        // hazkit_tarn both must match exactly.
        const bool tolerant = !own_exp && hzw::uses_exp(e.call.routine);
        bool identical = true;
        for (size_t a = 0; a < got.size(); ++a) {
            const auto& want = e.out[a].second;
            const auto& have = got[a].second;
            // Equal lengths have to be established first, because the memcmp below reads
            // want.size() doubles from both arrays.
            ASSERT_EQ(want.size(), have.size()) << e.call.routine << " " << e.out[a].first;
            // Comparing bytes instead of using == lets NaNs of the same pattern agree, including
            // the prefill of elements a routine leaves unwritten, and tells +0 from -0.
            if (std::memcmp(want.data(), have.data(), want.size() * sizeof(double)) == 0) continue;
            identical = false;
            if (tolerant) {
                EXPECT_EQ(hzw::outside_platform_exp_tolerance(e.call.routine, e.out[a].first, want, have), "")
                    << e.call.routine << " on " << e.call.label;
            } else {
                // Looks for the first differing element and reports that one alone, so a wholly
                // different array gives one failure.
                for (size_t k = 0; k < want.size(); ++k)
                    if (std::memcmp(&want[k], &have[k], 8) != 0) {
                        ADD_FAILURE() << e.call.routine << " on " << e.call.label << ": "
                                      << e.out[a].first << "[" << k << "] Linux "
                                      << hzw::hex_of(want[k]) << ", Windows " << hzw::hex_of(have[k]);
                        break;
                    }
            }
        }
        (identical ? exact : within) += 1;
    }
    // A routine without cases would otherwise pass unnoticed, since the loop above visits only
    // what the file contains.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_GT(seen[i], 0) << names[i] << " has no Linux vectors";
    std::printf("%s: %zu cases: %d bit-identical, %d differing in the last bits%s\n", build.c_str(),
                all.size(), exact, within, own_exp ? "" : " (platform exp)");
}

// hazkit_cox.dll against the Linux build on the fits of the R oracle's cases
// (tests/windows/cox_vectors.py): the engine forms its exponentials and
// logarithms itself, so every result must be the same double.
using CoxFit = void (*)(const double*, const double*, const double*, const double*, const double*,
                        const double*, const double*, const double*, const double*, const double*,
                        const double*, const double*, const double*, const double*, const double*,
                        const double*, const double*, double*, double*, double*, double*, double*,
                        double*, double*);

TEST(CoxLinuxIdentity, FitsHoldTheLinuxBits) {
    std::string build;
    std::vector<Expected> all;
    ASSERT_EQ(read_vectors(options().vectors, build, all), "");
    ASSERT_EQ(build, "hazkit_cox");
    hzw::Dll dll(options().dll);
    ASSERT_TRUE(dll.ok()) << "LoadLibrary(" << options().dll << ") failed";
    // The cast checks nothing: CoxFit's 17 inputs and 7 outputs must match the exported function.
    const auto fit = reinterpret_cast<CoxFit>(dll.by_name("coxfit"));
    ASSERT_NE(fit, nullptr);
    int exact = 0;
    for (const Expected& e : all) {
        ASSERT_EQ(e.call.routine, "coxfit");
        // Both counts are settled before the fixed indices in[0..16] and got[0..6] are used.
        ASSERT_EQ(e.call.in.size(), 17u) << e.call.label;
        ASSERT_EQ(e.out.size(), 7u) << e.call.label;
        const double* in[17];
        // Inputs are passed in file order, not looked up by name. The pointers borrow the storage
        // of all, which outlives the call.
        for (size_t i = 0; i < 17; ++i) in[i] = e.call.in[i].second.data();
        std::vector<std::vector<double>> got;
        // An expected length of 3 gives a buffer of 4 zeros, and a length of 0 still gives a valid
        // pointer. The spare element is not compared, as the loop below runs to want.size().
        for (const auto& o : e.out) got.emplace_back(o.second.size() + 1, 0.0);  // never empty
        fit(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10], in[11],
            in[12], in[13], in[14], in[15], in[16], got[0].data(), got[1].data(), got[2].data(),
            got[3].data(), got[4].data(), got[5].data(), got[6].data());
        bool identical = true;
        for (size_t a = 0; a < got.size(); ++a) {
            const auto& want = e.out[a].second;
            for (size_t k = 0; k < want.size(); ++k)
                if (std::memcmp(&want[k], &got[a][k], 8) != 0) {
                    ADD_FAILURE() << "coxfit on " << e.call.label << ": " << e.out[a].first << "[" << k
                                  << "] Linux " << hzw::hex_of(want[k]) << ", Windows "
                                  << hzw::hex_of(got[a][k]);
                    identical = false;
                    // Leaves only this array; the remaining outputs of the fit are still checked.
                    break;
                }
        }
        exact += identical;
    }
    std::printf("hazkit_cox: %zu cases: %d bit-identical\n", all.size(), exact);
    // A file holding just its header parses without error, and the loop would then have compared
    // nothing.
    EXPECT_GT(all.size(), 0u);
}

}  // namespace
