#!/usr/bin/env bash
# CI stage: the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset asan). Any report stops its test program, and so fails the stage. A program that
# cannot be built is reported by ctest as <name>_NOT_BUILT after the others have run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset asan
build_status=0
cmake --build --preset asan -- -k 0 || build_status=$?
ctest --preset asan
exit "$build_status"
