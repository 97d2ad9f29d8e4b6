#!/usr/bin/env bash
# CI stage: eight effect instances on eight threads under ThreadSanitizer (preset tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
