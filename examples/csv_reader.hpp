// The CSV reader of hazkit-demo: one subject per row, time, status (1 event,
// 0 censored), then up to 22 covariates, an optional first row of names.
// Its own file so that the fuzzer of fuzz/ calls it as the program does.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace demo {

// Bad input: reported with its place, exit status 2.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct dataset {
    std::vector<std::string> names;  // time, status, covariates...
    std::vector<double> time, status, x;
    std::size_t p = 0;  // covariates per row
    std::size_t n() const { return time.size(); }
};

// Reads time,status,covariates... with an optional header row: a first row
// none of whose fields is a number (a row with some numbers is data, and a
// typo in it an error).  A UTF-8 byte-order mark before the first row is
// skipped.  A header whose first name is empty, as R's write.csv writes the
// column of row names, drops that column from every row.  Every malformed row
// is an input_error naming the source, the line and the fault.
dataset read_csv(std::istream& in, const std::string& source);

}  // namespace demo
