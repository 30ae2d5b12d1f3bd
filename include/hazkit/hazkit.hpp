// hazkit/hazkit.hpp: a checked C++20 interface over the C routines of
// hazkit/hazkit.h, in five headers by subject:
//   hazkit/layout.hpp    ncov, matrix_view and the argument checks
//   hazkit/routines.hpp  the checked wrappers of the routines
//   hazkit/prepare.hpp   prepare(): raw data to the layout of the routines
//   hazkit/cox.hpp       fit_cox() and breslow_at_means()
//   hazkit/cox_residuals.hpp  residuals_cox() and robust_cox() of a fit
//
// Header-only; nothing of it is compiled into the libraries.  Link against
// either build (hazkit::hazkit or hazkit::hazkit_tarn).  The functions marked
// "full build" call routines that only libhazkit_tarn exports; they are inline
// and reference their routine only when a program uses them.
//
// Every function checks lengths, counts and time indices before it calls the
// C routine and throws std::invalid_argument naming the function, the argument
// and the fault; on valid input its results are the C routine's, bit for bit.
// The C routines themselves validate nothing they cannot report.
//
// Layout: subjects sorted by time; idx[j] is the 1-based index of subject j's
// distinct time, a whole number, non-decreasing, and m = idx.back().  The
// covariate matrix of the routines is n rows of ncov = 22 doubles, row-major.
// prepare() builds all of this from raw data in any order.
#ifndef HAZKIT_HPP
#define HAZKIT_HPP

#include "hazkit/cox.hpp"
#include "hazkit/cox_residuals.hpp"
#include "hazkit/layout.hpp"
#include "hazkit/prepare.hpp"
#include "hazkit/routines.hpp"

#endif  // HAZKIT_HPP
