#!/usr/bin/env bash
# NLopt for the tuning page's WebAssembly build: Debian's source package of the release the
# tool links (apt-get source from the machine's own archive, which checks it against the
# archive's signed index), built static with Emscripten into build/nlopt-wasm. Does nothing when
# that is already there.
# Usage: scripts/nlopt-wasm.sh
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$PWD/build/nlopt-wasm
[ -f "$prefix/lib/libnlopt.a" ] && exit 0

bash scripts/setup.sh emscripten dpkg-dev libnlopt-dev
version=$(dpkg-query -W -f='${Version}' libnlopt-dev)
work=$PWD/build/nlopt-source
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/sources.list.d"
# The machine's own Debian archive, asked for source packages: its apt sources again with the
# source type, in a configuration of their own, so that the machine's is left as it is.
for list in /etc/apt/sources.list.d/*.sources; do
  if [ -f "$list" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$list" >"$work/sources.list.d/$(basename "$list")"
  fi
done
if [ -f /etc/apt/sources.list ]; then
  sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/sources.list"
else
  : >"$work/sources.list"
fi
apt=(apt-get -q -o "Dir::Etc::sourcelist=$work/sources.list"
     -o "Dir::Etc::sourceparts=$work/sources.list.d"
     -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null
(cd "$work" && "${apt[@]}" source "nlopt=$version" >/dev/null)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'nlopt-*' | head -n 1)

export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emcmake cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DNLOPT_CXX=OFF -DNLOPT_PYTHON=OFF -DNLOPT_OCTAVE=OFF \
  -DNLOPT_MATLAB=OFF -DNLOPT_GUILE=OFF -DNLOPT_SWIG=OFF -DNLOPT_TESTS=OFF \
  -DCMAKE_C_FLAGS="-ffp-contract=off" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" >/dev/null
echo "nlopt-wasm: NLopt $version built in $prefix"
