# 32-bit ARM hard-float Linux (the board), with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Programs built here run on the build machine
# under qemu-arm (qemu-user), which CTest, test discovery and build-time
# custom commands use through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_TARGET_TRIPLE}-g++)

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
