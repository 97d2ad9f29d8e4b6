#!/usr/bin/env bash
# Checks that every C and C++ file is in the committed format (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-format
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
echo "format: every file matches .clang-format"
