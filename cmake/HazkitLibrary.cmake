# hazkit_add_library(<name> FULL <0|1> OWN_EXP <0|1> [SOURCES <files>] [OPTIONS <flags>] [LIBM])
#
# One helper, called once per library: the two builds of the routines compile
# the same source list (HAZKIT_SOURCES) and differ only in their definitions
# and their export list (exports/<name>.exports, one name per line, in ordinal
# order); the Cox engine names its own sources.  LIBM links the platform's
# maths library whatever the exponential.

set(HAZKIT_SOURCES
  frame/exponential.cpp
  frame/linear_predictor.cpp
  riskset/time_order.cpp
  riskset/event_counts.cpp
  riskset/risk_set_sums.cpp
  estimators/kaplan_meier.cpp
  estimators/nelson_aalen.cpp
  estimators/partial_likelihood.cpp
  estimators/breslow.cpp
  exports/entry_points.cpp)

# The Cox engine: the models, on the full build's own exponential.
set(HAZKIT_COX_SOURCES
  frame/exponential.cpp
  models/cox_data.cpp
  models/cox_likelihood.cpp
  models/cholesky.cpp
  models/cox_fit.cpp
  exports/cox_entry_points.cpp
  models/concordance.cpp
  exports/cox_concordance_entry.cpp
  models/cox_row_order.cpp
  models/cox_survival.cpp
  exports/cox_survival_entry.cpp
  models/cox_zph.cpp
  exports/cox_zph_entry.cpp
  models/cox_residuals.cpp
  exports/cox_residuals_entry.cpp)

# Reads an export list into <out_var>, checking that it is sorted and unique:
# the position of a name in the list is its ordinal.
function(hazkit_read_exports name out_var)
  file(STRINGS "${PROJECT_SOURCE_DIR}/exports/${name}.exports" names)
  # The .map and .def files are written here: configure again when the list changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/exports/${name}.exports")
  set(sorted ${names})
  list(SORT sorted)
  list(REMOVE_DUPLICATES sorted)
  if(NOT "${sorted}" STREQUAL "${names}")
    message(FATAL_ERROR "exports/${name}.exports must be sorted and free of duplicates")
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

function(hazkit_add_library name)
  cmake_parse_arguments(ARG "LIBM" "FULL;OWN_EXP" "SOURCES;OPTIONS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${HAZKIT_SOURCES})
  endif()
  hazkit_read_exports(${name} names)
  set(gen "${PROJECT_BINARY_DIR}/exports")

  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name}
    PRIVATE "${PROJECT_SOURCE_DIR}"
    PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>")
  target_compile_definitions(${name} PRIVATE
    HAZKIT_FULL=${ARG_FULL} HAZKIT_OWN_EXP=${ARG_OWN_EXP})
  target_compile_options(${name} PRIVATE ${HAZKIT_LIBRARY_FLAGS} ${ARG_OPTIONS})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linked by the C driver: the objects use nothing of libstdc++.
    LINKER_LANGUAGE C
    PREFIX "lib")

  if(WIN32)
    # Module-definition file: LIBRARY <file>, every name at its ordinal.
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    set(ordinal 1)
    foreach(n IN LISTS names)
      string(APPEND def "    ${n} @${ordinal}\n")
      math(EXPR ordinal "${ordinal} + 1")
    endforeach()
    file(WRITE "${gen}/${name}.def" "${def}")
    target_sources(${name} PRIVATE "${gen}/${name}.def"
      "${PROJECT_SOURCE_DIR}/exports/dllmain.cpp")
    set_target_properties(${name} PROPERTIES PREFIX "")
    # The compiler's helpers (64-bit division on i686) linked in, not imported.
    target_link_options(${name} PRIVATE "-static-libgcc")
  else()
    # ELF version script: the listed names global, everything else local.
    set(map "{\n  global:\n")
    foreach(n IN LISTS names)
      string(APPEND map "    ${n};\n")
    endforeach()
    string(APPEND map "  local:\n    *;\n};\n")
    file(WRITE "${gen}/${name}.map" "${map}")
    target_link_options(${name} PRIVATE
      "LINKER:--version-script=${gen}/${name}.map"
      "LINKER:--as-needed" "-static-libgcc")
    # Every symbol resolved at link time, except in sanitizer builds
    # (HAZKIT_SANITIZE, set by the asan, tsan and fuzz presets): there the
    # sanitizer runtime lives in the executable that loads the library, and
    # the library's references to it stay open until load.
    if(NOT HAZKIT_SANITIZE)
      target_link_options(${name} PRIVATE "LINKER:-z,defs")
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${gen}/${name}.map")
    set_target_properties(${name} PROPERTIES NO_SONAME OFF)
  endif()
  if((NOT ARG_OWN_EXP OR ARG_LIBM) AND NOT WIN32)
    target_link_libraries(${name} PRIVATE m)
  endif()
  set_property(GLOBAL APPEND PROPERTY HAZKIT_LIBRARIES ${name})
endfunction()
