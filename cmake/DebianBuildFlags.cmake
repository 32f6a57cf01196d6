# Debian's hardening flags for the builds that become packages (the release
# presets; no other build needs dpkg-dev): fortify,
# stack protector, format checks, relro and bindnow, as dpkg-buildflags gives
# them for the package's architecture, and position-independent executables.
# The build type keeps its own optimisation and debug information.
option(QEL_DEBIAN_BUILDFLAGS "Compile and link with the hardening flags of dpkg-buildflags" OFF)
if(NOT QEL_DEBIAN_BUILDFLAGS)
  return()
endif()

find_program(QEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QEL_DPKG_BUILDFLAGS)
  qel_missing("dpkg-buildflags (Debian's hardening flags, which the package builds use)" dpkg-dev)
endif()
set(buildflags_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  list(APPEND buildflags_env DEB_HOST_ARCH=armhf)
endif()

set(debian_compile_flags)
set(debian_link_flags)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${buildflags_env} ${QEL_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
  if(kind STREQUAL "LDFLAGS")
    list(APPEND debian_link_flags ${flags})
  else()
    list(APPEND debian_compile_flags ${flags})
  endif()
endforeach()
message(STATUS "dpkg-buildflags: compile ${debian_compile_flags}; link ${debian_link_flags}")
add_compile_options(${debian_compile_flags})
add_link_options(${debian_link_flags})

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
