#!/usr/bin/env bash
# CI stage: libtesk_eq_aidl.so, the effect behind the AIDL effect HAL, and its tests. The
# platform's host kit (at $TESK_EQ_AIDL_KIT, by default ../shared/aosp-aidl from the repository's
# root) is built once into build/aidl-kit; the library, the legacy library and the tests are
# built by clang-19 against libc++ (preset aidl) and run: the conformance-shaped tests through
# the factory's entry points and the real queues, the bit-exactness against the legacy library,
# and the export list.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
kit=${TESK_EQ_AIDL_KIT:-../shared/aosp-aidl}
if [ ! -f "$kit/build.sh" ]; then
  echo "ci-aidl: no AIDL kit at $kit (set TESK_EQ_AIDL_KIT)" >&2
  exit 1
fi
bash scripts/setup.sh clang-19 libc++-19-dev libc++abi-19-dev googletest
bash "$kit/build.sh" "$root/build/aidl-kit"
cmake --preset aidl -DTESK_EQ_AIDL_KIT_OUT="$root/build/aidl-kit"
cmake --build --preset aidl -j 8
ctest --preset aidl
