#!/usr/bin/env bash
# CI stage: the library as the platform's build makes it, checked without an Android tree.
#  1. Android.bp's file sets, expanded per architecture, equal src/sources.txt (which the CMake
#     builds follow).
#  2. For arm64, arm, x86_64 and x86: clang compiles exactly the files Android.bp gives that
#     architecture, with the flags its modules give them (warnings as errors), against the
#     platform's stand-in headers and Debian's cross sysroots; links them with the version script
#     made by Android.bp's own genrule; the dynamic symbols must equal src/exports.txt. 32-bit
#     arm code must hold no Advanced SIMD float arithmetic (it flushes subnormals to zero).
#  3. The whole test suite built by clang for AArch64 (preset aarch64-clang) and run under
#     qemu-user: the same bits as the GCC build of the aarch64 stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang lld-14 llvm-14 python3 qemu-user googletest \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu

echo "android-abis: $(clang --version | head -n 1)"
python3 scripts/android-bp.py check

out=build/android-abis
rm -rf "$out"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

# Android's own flags for every module (optimisation, position-independent code, no exceptions
# or RTTI), and for 32-bit arm its default instruction set: ARMv7-A with NEON, Thumb-2.
common=(-O2 -g0 -fPIC -fno-exceptions -fno-rtti -Iplatform/include)
declare -A triple=([arm64]=aarch64-linux-gnu [arm]=arm-linux-gnueabihf
  [x86_64]=x86_64-linux-gnu [x86]=i686-linux-gnu)
declare -A arch_flags=([arm64]="" [arm]="-march=armv7-a -mfpu=neon -mthumb" [x86_64]="" [x86]="")

# compile <output> <source> <flag>...: one object, its command printed where it fails.
compile() {
  local object=$1 source=$2
  shift 2
  if ! clang++ "$@" -c "$source" -o "$object" 2>"$object.log"; then
    echo "android-abis: failed: clang++ $* -c $source" >&2
    cat "$object.log" >&2
    return 1
  fi
}
export -f compile

status=0
for arch in arm64 arm x86_64 x86; do
  t=${triple[$arch]}
  dir=$out/$arch
  mkdir -p "$dir"
  read -r -a extra <<<"${arch_flags[$arch]}"
  target=(--target="$t" "${extra[@]}" "${common[@]}")

  # Each source with its module's flags, as Android.bp gives them; then the platform's
  # services (liblog, libcutils, libaudioutils), whose stand-ins the device build never takes.
  : >"$dir/jobs"
  while read -r source flags; do
    object=$dir/$(echo "$source" | tr / _).o
    echo "$object $source ${target[*]} $flags" >>"$dir/jobs"
  done < <(python3 scripts/android-bp.py units "$arch")
  for source in platform/src/*.cpp; do
    object=$dir/platform_$(basename "$source").o
    echo "$object $source ${target[*]} -std=c++20 -Wall -Wextra -Werror -fvisibility=hidden" \
      "-Iplatform/host" >>"$dir/jobs"
  done
  if ! xargs -P "$jobs" -L 1 bash -c 'compile "$@"' compile <"$dir/jobs"; then
    echo "android-abis: $arch: FAILED to compile" >&2
    status=1
    continue
  fi

  python3 scripts/android-bp.py version-script "$arch" "$dir/libtesk_eq.map"
  if ! clang++ --target="$t" "${extra[@]}" -shared -fuse-ld=lld --ld-path="$(command -v ld.lld-14)" \
    -o "$dir/libtesk_eq.so" "$dir"/*.o -Wl,--version-script="$dir/libtesk_eq.map" \
    -Wl,--no-undefined -lm; then
    echo "android-abis: $arch: FAILED to link" >&2
    status=1
    continue
  fi

  grep -v '^#' src/exports.txt | sort >"$dir/expected"
  llvm-nm-14 -D --defined-only "$dir/libtesk_eq.so" | awk '{ print $NF }' | sort >"$dir/actual"
  if ! diff -u "$dir/expected" "$dir/actual" >"$dir/exports.diff"; then
    echo "android-abis: $arch: exports differ from src/exports.txt (- missing, + stray):" >&2
    cat "$dir/exports.diff" >&2
    status=1
    continue
  fi

  if [ "$arch" = arm ]; then
    # A float operation on d or q registers with f32 lanes is Advanced SIMD.
    if llvm-objdump-14 -d --no-show-raw-insn "$dir"/src_*.o |
      grep -E '\sv[a-z]+\.([a-z0-9]+\.)?f32(\.[a-z0-9]+)?\s+[dq][0-9]+,\s*[dq]' >"$dir/neon-float"; then
      echo "android-abis: arm: Advanced SIMD float arithmetic in the library:" >&2
      head -n 20 "$dir/neon-float" >&2
      status=1
      continue
    fi
  fi
  echo "android-abis: $arch: $(wc -l <"$dir/jobs") sources, $(wc -l <"$dir/actual") exports," \
    "as listed"
done
[ "$status" -eq 0 ] || exit 1

# The whole suite, built by clang for AArch64, under qemu-user.
cmake --preset aarch64-clang
cmake --build --preset aarch64-clang
ctest --preset aarch64-clang
