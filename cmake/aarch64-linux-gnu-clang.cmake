# Cross build for AArch64 Linux with clang, the platform's compiler, on the sysroot and GCC
# runtime of Debian's AArch64 toolchain (g++-aarch64-linux-gnu); otherwise as
# aarch64-linux-gnu.cmake, tests under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
