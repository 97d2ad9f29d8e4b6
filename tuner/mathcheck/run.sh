#!/usr/bin/env bash
# Finds every input at which the WebAssembly build's maths functions and glibc's give different
# bits, over the inputs the library can reach (see mathcheck.cpp), and says how many. Takes a few
# minutes; needs emscripten and node (scripts/tuner.sh installs them).
# Usage: tuner/mathcheck/run.sh          results in build/mathcheck/
set -euo pipefail
cd "$(dirname "$0")/../.."
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

out=build/mathcheck
mkdir -p "$out"
flags=(-std=c++20 -O2 -ffp-contract=off -fno-fast-math -Isrc tuner/mathcheck/mathcheck.cpp)
c++ "${flags[@]}" -o "$out/mathcheck-native" -lm
em++ "${flags[@]}" -include tuner/wasm/compat.h -sENVIRONMENT=node -sNODERAWFS=1 \
  -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -o "$out/mathcheck.js"

# Which chunks differ at all, over every input of each function.
"$out/mathcheck-native" hashes >"$out/hashes-native.txt" &
node "$out/mathcheck.js" hashes >"$out/hashes-wasm.txt"
wait
echo "chunks of 2^24 inputs whose results differ:"
{ diff "$out/hashes-native.txt" "$out/hashes-wasm.txt" || true; } | awk '/^</ {n[$2]++} END {for (f in n) print "  " f ": " n[f]}'

# Every differing input where the library can meet it.
: >"$out/differences.txt"
compare() {  # FUNCTION FIRST COUNT
  local file="$out/reference.bin"
  "$out/mathcheck-native" write "$1" "$2" "$3" "$file"
  node "$out/mathcheck.js" compare "$1" "$2" "$3" "$file" >>"$out/differences.txt"
  rm -f "$file"
}
compare tan 0 519010
compare sincos.sin 0 519010
compare sincos.cos 0 519010
# log10f of the smoothed block RMS, which the library keeps within [1e-6, 20].
for ((first = 0x358637bd; first <= 0x41a00000; first += 1 << 24)); do
  last=$((first + (1 << 24) - 1 < 0x41a00000 ? first + (1 << 24) - 1 : 0x41a00000))
  compare log10f "$first" $((last - first + 1))
done
# expf's two differing chunks: results near overflow and in the subnormal range.
compare expf $((66 << 24)) $((1 << 24))
compare expf $((194 << 24)) $((1 << 24))
awk '/^summary/ {c[$2] += $4; d[$2] += $6; if ($8 > w[$2]) w[$2] = $8}
     END {for (f in c) printf "  %s: %d of %d inputs differ, by at most %d ulp\n", f, d[f], c[f], w[f]}' \
  "$out/differences.txt"
echo "each differing input with both results: $out/differences.txt"
