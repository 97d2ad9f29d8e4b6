#!/usr/bin/env bash
# CI stage: libtesk_eq_aidl.so, the effect behind the AIDL effect HAL, and its tests. The
# platform's host kit (at $TESK_EQ_AIDL_KIT, by default ../shared/aosp-aidl from the repository's
# root) is built once into build/aidl-kit; the library, the legacy library and the tests are
# built by clang-19 against libc++ (preset aidl) and run: the conformance-shaped tests through
# the factory's entry points and the real queues, the bit-exactness against the legacy library,
# and the export list. Then every file Android.bp builds into libtesk_eq_aidl (its front door,
# the engine and the host session) is compiled for each Android architecture against the kit's
# platform headers, with the flags its module gives it: the device build compiles them with
# clang for arm64 first.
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

# The kit's include paths and definitions, as the preset's build of the front door used them.
mapfile -t kit_flags < <(python3 - "$root/build/aidl/compile_commands.json" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("src/aidl/context.cpp"):
        args = shlex.split(entry["command"])
        for i, arg in enumerate(args):
            if arg == "-isystem":
                print(arg)
                print(args[i + 1])
            elif arg.startswith("-D") and not arg.endswith("_EXPORTS"):
                print(arg)
        break
PY
)
declare -A triple=([arm64]=aarch64-linux-gnu [arm]=arm-linux-gnueabihf
  [x86_64]=x86_64-linux-gnu [x86]=i686-linux-gnu)
declare -A arch_flags=([arm64]="" [arm]="-march=armv7-a -mfpu=neon -mthumb" [x86_64]="" [x86]="")
commands=$root/build/aidl/android-compiles
: >"$commands"
for arch in arm64 arm x86_64 x86; do
  count=0
  while read -r source flags; do
    # shellcheck disable=SC2086 # the flags are words
    printf '%q ' clang++-19 --target="${triple[$arch]}" ${arch_flags[$arch]} -std=gnu++20 \
      -stdlib=libc++ -O2 -fPIC -fno-exceptions -fno-rtti -Wall -Wextra -Werror \
      -Wno-missing-designated-field-initializers "${kit_flags[@]}" $flags -fsyntax-only \
      "$source" >>"$commands"
    echo >>"$commands"
    count=$((count + 1))
  done < <(python3 scripts/android-bp.py units "$arch" libtesk_eq_aidl)
  echo "ci-aidl: $arch: libtesk_eq_aidl's $count sources"
done
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
xargs -P "$jobs" -d '\n' -I{} bash -c '{}' <"$commands"
echo "ci-aidl: every Android architecture compiles libtesk_eq_aidl's sources"
