#!/usr/bin/env bash
# CI: the tuning page in headless Chromium. Its AudioWorklet (the library compiled to WebAssembly)
# is compared bit for bit with the native library of the normal build on the same signals and
# command sequences, the page is driven as a user drives it, and its fit of the gains to a target
# is compared with tesk-eq's.
set -euo pipefail
cd "$(dirname "$0")/.."

extra=(chromium)
command -v npm >/dev/null || extra+=(nodejs npm)
bash scripts/setup.sh "${extra[@]}"

# The native side: libtesk_eq.so as the normal build makes it, the reference renderer, and
# tesk-eq, whose fit the page's is compared with.
cmake --preset default >/dev/null
cmake --build --preset default --target tesk_eq tesk-eq tesk-eq-library
cmake -S tuner -B build/tuner-native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tuner-native

# The browser side: the page with its WebAssembly module, and the test driver from the lock file.
bash scripts/tuner.sh --build-only
cd tuner
npm ci --ignore-scripts --no-audit --no-fund
node --test test/bits.test.mjs test/page.test.mjs test/edges.test.mjs test/fit.test.mjs
