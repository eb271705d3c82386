# Cross build for the 32-bit ARM hard-float target. The compiler may be overridden from outside
# (an image builder passes its own), so only defaults are set here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
endif()

set(VORNHOLD8_ARM_SYSROOT "/usr/arm-linux-gnueabihf" CACHE PATH "Target runtime root used by the emulator")
set(CMAKE_FIND_ROOT_PATH "${VORNHOLD8_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and examples run under user-mode emulation on a build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L "${VORNHOLD8_ARM_SYSROOT}")
