# Run by the install step: writes HAZKIT_PC_OUTPUT from HAZKIT_PC_TEMPLATE with
# the prefix of this install (CMAKE_INSTALL_PREFIX as the install step sees it).
# Relative library and include directories are written under ${prefix}.
set(HAZKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${HAZKIT_PC_${dir}}")
    set(HAZKIT_PC_${dir} "\${prefix}/${HAZKIT_PC_${dir}}")
  endif()
endforeach()
configure_file("${HAZKIT_PC_TEMPLATE}" "${HAZKIT_PC_OUTPUT}" @ONLY)
