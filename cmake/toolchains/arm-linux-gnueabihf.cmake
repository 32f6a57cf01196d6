# 32-bit ARM hard-float Linux (the board), with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Programs built here run on the build machine
# under qemu-arm (qemu-user), which CTest, test discovery and build-time
# custom commands use through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QEL_TARGET_TRIPLE arm-linux-gnueabihf)
# The board's architecture in Debian's names (its multiarch packages).
set(QEL_DEBIAN_ARCH armhf)
set(CMAKE_C_COMPILER ${QEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_TARGET_TRIPLE}-g++)
find_program(QEL_CROSS_COMPILER ${CMAKE_CXX_COMPILER})
if(NOT QEL_CROSS_COMPILER)
  include(${CMAKE_CURRENT_LIST_DIR}/../DebianPackages.cmake)
  qel_missing("The cross compiler ${CMAKE_CXX_COMPILER}" g++-${QEL_TARGET_TRIPLE})
endif()

# Debian's multiarch cross packages keep the target's C library and
# libstdc++ here; the emulator loads the dynamic linker and libraries from it.
set(QEL_TARGET_SYSROOT /usr/${QEL_TARGET_TRIPLE} CACHE PATH
    "Root of the target's run-time libraries, for the emulator")
set(CMAKE_FIND_ROOT_PATH ${QEL_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With armhf libraries installed through multiarch (for libraries the cross
# packages lack), the target's loader cache lists a multiarch C library of
# another build than the cross loader's, and mixing the two crashes every
# threaded program. The sysroot's own libraries go first; the rest still come
# from multiarch.
find_program(QEL_QEMU_ARM qemu-arm)
if(QEL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_QEMU_ARM} -L ${QEL_TARGET_SYSROOT}
      -E LD_LIBRARY_PATH=${QEL_TARGET_SYSROOT}/lib)
endif()

# pkg-config reads the board's multiarch packages only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QEL_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
