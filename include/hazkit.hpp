// The C++ header at the include path of earlier releases: hazkit/hazkit.hpp.
#include "hazkit/hazkit.hpp"
