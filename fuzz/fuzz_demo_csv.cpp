// Fuzzer for the CSV reader of hazkit-demo (examples/csv_reader.hpp): any
// bytes as a file.  The reader must return, in bounded time, either a table
// or an input_error that names the place of the fault, "<source>:<line>: "
// with a line of the input (1 .. the number of lines), or "<source>: " for
// the whole file (no data rows).  A table holds n >= 1 rows of time, status
// and p <= 22 covariates, each a finite number, time >= 0, status 0 or 1,
// and p + 2 column names.  Any other exception, or a table that breaks these,
// is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "csv_reader.hpp"

namespace {

constexpr const char* kSource = "input.csv";

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\nread_csv: %s\n", what.c_str());
    std::abort();
}

// The number of lines getline sees in `text`.
std::size_t lines_of(const std::string& text) {
    std::size_t k = 0;
    for (char c : text) k += c == '\n';
    return k + (!text.empty() && text.back() != '\n');
}

void check_error(const std::string& msg, std::size_t lines) {
    const std::string head = std::string(kSource) + ":";
    if (msg.compare(0, head.size(), head) != 0) finding("error without the source: " + msg);
    std::size_t i = head.size();
    if (i < msg.size() && msg[i] == ' ') {
        if (msg != head + " no data rows") finding("error of the whole file: " + msg);
        return;
    }
    std::size_t line = 0, digits = 0;
    while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9' && digits < 20) {
        line = line * 10 + static_cast<std::size_t>(msg[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i + 1 >= msg.size() || msg[i] != ':' || msg[i + 1] != ' ')
        finding("error without a line: " + msg);
    if (line < 1 || line > lines) finding("error at a line the input lacks: " + msg);
}

void check_table(const demo::dataset& d) {
    const std::size_t n = d.n();
    if (n < 1) finding("a table without rows");
    if (d.p > 22) finding("more than 22 covariates");
    if (d.status.size() != n || d.x.size() != n * d.p) finding("columns of different lengths");
    if (d.names.size() != d.p + 2) finding("names do not match the columns");
    for (std::size_t j = 0; j < n; ++j) {
        if (!(std::isfinite(d.time[j]) && d.time[j] >= 0.0)) finding("time not a finite number >= 0");
        if (d.status[j] != 0.0 && d.status[j] != 1.0) finding("status neither 0 nor 1");
    }
    for (double v : d.x)
        if (!std::isfinite(v)) finding("a covariate not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::istringstream in(text);
    try {
        check_table(demo::read_csv(in, kSource));
    } catch (const demo::input_error& e) {
        check_error(e.what(), lines_of(text));
    } catch (const std::exception& e) {
        finding(std::string("exception other than input_error: ") + e.what());
    }
    return 0;
}
