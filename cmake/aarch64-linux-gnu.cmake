# Cross build for AArch64 Linux with Debian's toolchain (g++-aarch64-linux-gnu). Test programs
# run on the build machine through qemu-user, which finds the target's loader and libraries
# under the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TESK_EQ_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${TESK_EQ_AARCH64_SYSROOT})

# Libraries and packages come from the target's tree only, so that nothing built for the
# build machine (such as its GoogleTest) is linked by mistake; programs are the build
# machine's own.
set(CMAKE_FIND_ROOT_PATH ${TESK_EQ_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
