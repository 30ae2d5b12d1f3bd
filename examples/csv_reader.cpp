// The CSV reader of hazkit-demo (csv_reader.hpp).
#include "csv_reader.hpp"

#include <hazkit/layout.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace demo {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The fields of one CSV line.  A field may be quoted, as R's write.csv
// quotes names: "a ""b"", c" reads as a "b", c; blanks around a field go.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size(); ++i) {
                if (line[i] != '"') {
                    field += line[i];
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            while (i < line.size() && line[i] != ',') field += line[i++];
        } else {
            while (i < line.size() && line[i] != ',') field += line[i++];
        }
        out.push_back(trim(field));
        if (i >= line.size()) break;
        ++i;  // the comma
    }
    return out;
}

enum class number { ok, not_a_number, underflow };

// A finite double, subnormal ones included.  strtod flags a subnormal result
// with ERANGE as it flags an overflow; only a result of 0 from a non-zero
// text (below the smallest subnormal) is refused, as it would read as 0.
number parse_number(const std::string& s, double& v) {
    if (s.empty()) return number::not_a_number;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return number::not_a_number;
    if (errno == ERANGE && v == 0.0) return number::underflow;
    return number::ok;
}

bool is_number(const std::string& s) {
    double v;
    return parse_number(s, v) != number::not_a_number;
}

}  // namespace

// Reads time,status,covariates... with an optional header row: a first row
// none of whose fields is a number (a row with some numbers is data, and a
// typo in it an error).  A UTF-8 byte-order mark before the first row is
// skipped.  A header whose first name is empty, as R's write.csv writes the
// column of row names, drops that column from every row.  Every malformed row
// is an input_error naming the source, the line and the fault.
dataset read_csv(std::istream& in, const std::string& source) {
    dataset d;
    std::string line;
    std::size_t lineno = 0, fields = 0;
    bool row_names = false;
    auto where = [&] { return source + ":" + std::to_string(lineno) + ": "; };
    while (std::getline(in, line)) {
        ++lineno;
        if (lineno == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) continue;
        std::vector<std::string> f = split(line);
        if (fields == 0) {
            bool header = true;
            for (const std::string& s : f) header = header && !is_number(s);
            row_names = header && f.size() > 1 && f[0].empty();
            if (row_names) f.erase(f.begin());
            fields = f.size();
            if (fields < 2)
                throw input_error(where() + "expected at least 2 fields (time,status), found " +
                                  std::to_string(fields));
            if (fields - 2 > hazkit::ncov)
                throw input_error(where() + std::to_string(fields - 2) +
                                  " covariates; the library takes at most " +
                                  std::to_string(hazkit::ncov));
            d.p = fields - 2;
            if (header) {
                d.names = f;
                continue;
            }
            d.names = {"time", "status"};
            for (std::size_t c = 0; c < d.p; ++c) {
                // x1, x2, ... (appended in place: "x" + to_string trips a
                // false -Wrestrict of GCC 12 once inlined here)
                d.names.emplace_back("x");
                d.names.back() += std::to_string(c + 1);
            }
        } else if (row_names && !f.empty()) {
            f.erase(f.begin());
        }
        if (f.size() != fields)
            throw input_error(where() + "expected " + std::to_string(fields) +
                              " fields, found " + std::to_string(f.size()));
        double v[2 + hazkit::ncov];
        for (std::size_t c = 0; c < fields; ++c) {
            const number got = parse_number(f[c], v[c]);
            const std::string field =
                where() + "field " + std::to_string(c + 1) + " (" + d.names[c] + ") '" + f[c] + "'";
            if (got == number::not_a_number) throw input_error(field + " is not a finite number");
            if (got == number::underflow)
                throw input_error(field + " is below the smallest positive double and would "
                                          "read as 0");
        }
        if (v[0] < 0.0)
            throw input_error(where() + "time " + f[0] + " is negative");
        if (v[1] != 0.0 && v[1] != 1.0)
            throw input_error(where() + "status " + f[1] + " is neither 0 nor 1");
        d.time.push_back(v[0]);
        d.status.push_back(v[1]);
        for (std::size_t c = 0; c < d.p; ++c) d.x.push_back(v[2 + c]);
    }
    if (in.bad()) throw input_error(source + ": cannot read");
    if (d.time.empty()) throw input_error(source + ": no data rows");
    return d;
}

}  // namespace demo
