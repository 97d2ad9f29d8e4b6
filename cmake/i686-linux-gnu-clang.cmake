# Cross build for 32-bit x86 Linux with clang, on the sysroot of Debian's toolchain
# (g++-i686-linux-gnu). An x86-64 machine runs the test programs itself, in 32-bit mode, through
# the sysroot's loader (qemu-i386 stalls on the multi-thread test).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)

set(TESK_EQ_X86_SYSROOT /usr/i686-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESK_EQ_X86_SYSROOT}/lib/ld-linux.so.2
  --library-path ${TESK_EQ_X86_SYSROOT}/lib)

set(CMAKE_FIND_ROOT_PATH ${TESK_EQ_X86_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
