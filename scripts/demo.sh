#!/usr/bin/env bash
# The effect at work in one command: builds tesk-eq (default preset), generates the example
# signal, runs it through the effect with a bass and treble lift, and plots the response of the
# gains used. Everything is written to ./out/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Bass and treble up, the middle slightly down: 31 Hz ... 16 kHz, in dB.
gains="6,5,3,0,-1,-1,0,2,4,5"
out=out
tool=build/default/tools/tesk-eq

# Installs only what is missing.
bash scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default --target tesk-eq tesk-eq-library
mkdir -p "$out"

echo
"$tool" generate "$out/example.wav" --force
echo
"$tool" process "$out/example.wav" "$out/example-eq.wav" --gains "$gains" --force
echo
"$tool" response --gains "$gains" -o "$out/example-eq-response.png" --force

cat <<DONE

demo: done. Listen to the two files and look at the plot:
  original   $out/example.wav           (the project's example signal, public domain)
  processed  $out/example-eq.wav        (gains $gains dB, headphone)
  response   $out/example-eq-response.png
DONE
