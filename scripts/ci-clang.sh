#!/usr/bin/env bash
# CI stage: the whole suite built by clang with warnings as errors (preset clang), since the
# platform builds the library with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang
cmake --preset clang
cmake --build --preset clang
ctest --preset clang
