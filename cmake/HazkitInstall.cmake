# Install rules and package configuration for the three libraries.
#
#   <libdir>/libhazkit.so, libhazkit_tarn.so, libhazkit_cox.so  (bin/ for DLLs)
#   <includedir>/hazkit.h, hazkit.hpp, hazkit/hazkit_cox.h, hazkit/cox.hpp
#   <libdir>/cmake/hazkit/   find_package(hazkit CONFIG): hazkit::hazkit,
#                            hazkit::hazkit_tarn, hazkit::hazkit_cox
#   <libdir>/pkgconfig/      hazkit.pc, hazkit_tarn.pc, hazkit_cox.pc
#
# The C++ header is installed for consumers only; the libraries never include it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(hazkit_libraries GLOBAL PROPERTY HAZKIT_LIBRARIES)

# The same names in the build tree as in an installed tree.
foreach(lib IN LISTS hazkit_libraries)
  add_library(hazkit::${lib} ALIAS ${lib})
endforeach()

install(TARGETS ${hazkit_libraries}
  EXPORT hazkitTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES
  "${PROJECT_SOURCE_DIR}/exports/hazkit.h"
  "${PROJECT_SOURCE_DIR}/exports/hazkit.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES
  "${PROJECT_SOURCE_DIR}/include/hazkit/hazkit_cox.h"
  "${PROJECT_SOURCE_DIR}/include/hazkit/cox.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/hazkit")
# The residuals and the robust variance of a Cox fit.
install(FILES "${PROJECT_SOURCE_DIR}/include/hazkit/cox_residuals.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/hazkit")

set(hazkit_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/hazkit")
install(EXPORT hazkitTargets
  NAMESPACE hazkit::
  FILE hazkitTargets.cmake
  DESTINATION "${hazkit_cmake_dir}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/hazkitConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/hazkitConfig.cmake"
  INSTALL_DESTINATION "${hazkit_cmake_dir}")
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/hazkitConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/hazkitConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/hazkitConfigVersion.cmake"
  DESTINATION "${hazkit_cmake_dir}")

# pkg-config files carry the prefix given at install time (cmake --install
# --prefix ...), not the one configured; DESTDIR staging still applies.
# HazkitPkgConfig.cmake fills the template when the install step runs.
set(hazkit_pc_description_hazkit_tarn
  "Survival analysis under the proportional-hazards model (full build, 17 routines)")
set(hazkit_pc_description_hazkit
  "Survival analysis under the proportional-hazards model (reduced build, 12 routines)")
set(hazkit_pc_description_hazkit_cox
  "The Cox proportional-hazards model by maximum partial likelihood")
foreach(lib IN LISTS hazkit_libraries)
  set(generated "${PROJECT_BINARY_DIR}/package/${lib}.pc")
  install(CODE "
    set(HAZKIT_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/hazkit.pc.in\")
    set(HAZKIT_PC_OUTPUT \"${generated}\")
    set(HAZKIT_PC_NAME \"${lib}\")
    set(HAZKIT_PC_DESCRIPTION \"${hazkit_pc_description_${lib}}\")
    set(HAZKIT_PC_VERSION \"${PROJECT_VERSION}\")
    set(HAZKIT_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(HAZKIT_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/HazkitPkgConfig.cmake\")")
  install(FILES "${generated}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()
