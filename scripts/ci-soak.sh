#!/usr/bin/env bash
# CI stage: the soak test over more audio than the default run (TESK_EQ_SOAK_SECONDS, 300 by
# default here; 3600 is the full hour), on the default build that scripts/test.sh made.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESK_EQ_SOAK_SECONDS="${TESK_EQ_SOAK_SECONDS:-300}"
cmake --build --preset default
ctest --preset default -L soak
