\name{hz_load}
\alias{hz_load}
\alias{hz_unload}
\alias{hz_library}
\title{Load a build of the library}
\description{
Chooses the library file whose routines every other function calls.
}
\usage{
hz_load(path = .hz_default_path())
hz_unload()
hz_library()
}
\arguments{
\item{path}{the library file: \file{libhazkit_tarn.so} (full build) or
\file{libhazkit.so} (reduced build).}
}
\details{
Without an argument the file comes from the option \code{hazkit.library}, else
the environment variable \code{HAZKIT_LIBRARY}, else the full build that
\command{R CMD INSTALL} built from the source tree into the package's
\file{libs} folder (the reduced build \file{libhazkit.so} lies beside it);
every function loads it on first use. No choice, a missing file, a directory,
a file that is not a shared library or does not export the hazkit routines
(\code{clin} and the others) is an error, and the library loaded before stays
loaded and in use.
The five routines of the full build only (\code{ahazc}, \code{akaplan},
\code{ds}, \code{somdsom}, \code{soms0c}) called on the reduced build give an
error that names the build.
}
\value{
\code{hz_library()} and (invisibly) \code{hz_load()}: a list with the
\code{path}, the \code{build} (\code{"full"} or \code{"reduced"}) and the
\code{routines} it exports.
}
