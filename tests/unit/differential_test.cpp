#include "unit_common.hpp"
