// Every routine of the full build as a function pointer, bound by name through
// whatever finds an exported name (dlsym, GetProcAddress, a table of the
// plain versions).  Names a library does not export stay null.
//
//   hzt::Api api = hzt::bind_routines([&](const char* name) { return dlsym(h, name); });
#pragma once

#include "hazkit.h"

namespace hzt {

struct Api {
    decltype(&::clin) clin = nullptr;
    decltype(&::expo) expo = nullptr;
    decltype(&::soms0) soms0 = nullptr;
    decltype(&::soms0b) soms0b = nullptr;
    decltype(&::soms0c) soms0c = nullptr;
    decltype(&::soms1) soms1 = nullptr;
    decltype(&::ds) ds = nullptr;
    decltype(&::somdsom) somdsom = nullptr;
    decltype(&::nbriskb) nbriskb = nullptr;
    decltype(&::nbrisk) nbrisk = nullptr;
    decltype(&::kaplan) kaplan = nullptr;
    decltype(&::akaplan) akaplan = nullptr;
    decltype(&::nelson) nelson = nullptr;
    decltype(&::comlik) comlik = nullptr;
    decltype(&::comlik1) comlik1 = nullptr;
    decltype(&::hazc) hazc = nullptr;
    decltype(&::ahazc) ahazc = nullptr;
};

// resolve(name) returns the address of an exported name, or null.
template <class Resolve>
Api bind_routines(Resolve&& resolve) {
    Api a;
#define HZT_BIND(name) a.name = reinterpret_cast<decltype(a.name)>(resolve(#name))
    HZT_BIND(clin);
    HZT_BIND(expo);
    HZT_BIND(soms0);
    HZT_BIND(soms0b);
    HZT_BIND(soms0c);
    HZT_BIND(soms1);
    HZT_BIND(ds);
    HZT_BIND(somdsom);
    HZT_BIND(nbriskb);
    HZT_BIND(nbrisk);
    HZT_BIND(kaplan);
    HZT_BIND(akaplan);
    HZT_BIND(nelson);
    HZT_BIND(comlik);
    HZT_BIND(comlik1);
    HZT_BIND(hazc);
    HZT_BIND(ahazc);
#undef HZT_BIND
    return a;
}

}  // namespace hzt
