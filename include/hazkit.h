/* The C header at the include path of earlier releases: hazkit/hazkit.h. */
#include "hazkit/hazkit.h"
