#!/usr/bin/env bash
# CI stage: the library and the test suite cross-built with Debian's AArch64 toolchain (preset
# aarch64) and run under qemu-user, so that the AArch64 code paths and calling convention are
# exercised. GoogleTest is built for the target from Debian's googletest sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh g++-aarch64-linux-gnu qemu-user googletest
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64
