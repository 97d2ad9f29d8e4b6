#!/usr/bin/env bash
# The tuning page: installs what it needs, builds the library for WebAssembly with the page, and
# serves it on this machine. Usage: scripts/tuner.sh [--port N] [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."

port=8000
serve=1
while [ $# -gt 0 ]; do
  case $1 in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --build-only) serve=0; shift ;;
    -h|--help) sed -n '2,3p' "$0" | sed 's/^# //'; exit 0 ;;
    *) echo "tuner: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
case $port in
  ''|*[!0-9]*) echo "tuner: --port needs a number, not '$port'" >&2; exit 2 ;;
esac

bash scripts/setup.sh emscripten python3

# Emscripten's JavaScript tools take their parser from Debian's node packages, which a Node.js
# from elsewhere does not search by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

bash scripts/nlopt-wasm.sh
build=build/tuner-wasm
site=build/tuner-site
emcmake cmake -S tuner -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNLopt_DIR="$PWD/build/nlopt-wasm/lib/cmake/nlopt" >/dev/null
cmake --build "$build"

rm -rf "$site"
mkdir -p "$site"
cp tuner/web/* "$build/tuner_wasm.mjs" "$build/tuner_wasm.wasm" "$site/"
echo "tuner: page built in $site"

[ "$serve" -eq 1 ] || exit 0
echo "tuner: open the address below in a browser; Ctrl-C stops the server"
exec python3 tuner/serve.py --root "$site" --port "$port"
