#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (preset "bench": Release, in build/bench) and
# runs them: every case of the library next to its literal model, then the results table, the
# heap bytes of one instance and, with --callgrind, the instructions per stereo frame of the
# steady-state block counted by callgrind.
#
# Usage: scripts/bench.sh [--callgrind] [--fma] [--aarch64] [--denormals] [--build-dir DIR]
#                        [-- benchmark options...]
#   --callgrind      also count instructions, per case and function (installs valgrind)
#   --fma            also time and count the SSE2 emulated fma against fmaf
#   --aarch64        also count AArch64 instructions under qemu (QEMU_INSN_PLUGIN: see
#                    scripts/bench-extra.sh)
#   --denormals      also time the blocks after loud audio into silence (scripts/bench-extra.sh)
#   --build-dir DIR  build there instead of build/bench (the preset's settings)
#   after --         passed to tesk_bench, e.g. --benchmark_filter=limiter
# Environment: REPETITIONS (default 3; the table shows medians), JOBS (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
command_line="scripts/bench.sh $*"

callgrind=0
fma=0
aarch64=0
denormals=0
build_dir=""
bench_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --callgrind) callgrind=1 ;;
    --fma) fma=1 ;;
    --aarch64) aarch64=1 ;;
    --denormals) denormals=1 ;;
    --build-dir) build_dir="$2"; shift ;;
    --) shift; bench_args=("$@"); break ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

extra_packages=()
[ "$callgrind" -eq 1 ] && extra_packages+=(valgrind)
bash scripts/setup.sh "${extra_packages[@]}"

# The preset's settings, in its own folder or in the one given.
build_dir="${build_dir:-build/bench}"
cmake --preset bench -B "$build_dir" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-4}" \
  --target tesk_bench steady_state_driver instance_memory >/dev/null

bin="$build_dir/bench"
log="$(mktemp)"
trap 'rm -f "$log" "$log".cg.*' EXIT

# Console output on stderr while it runs; the table lands in the log.
"$bin/tesk_bench" --benchmark_repetitions="${REPETITIONS:-3}" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  "${bench_args[@]}" | tee "$log" >&2

echo "## Results"
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores;" \
  "$(c++ --version | head -1)"
echo "Command: ${command_line% }"
echo
grep '^|' "$log"
echo
echo "### One instance"
echo
"$bin/instance_memory" --rate 48000 --frames 1200 --list | sed 's/^/    /'

if [ "$callgrind" -eq 1 ]; then
  echo
  bash scripts/bench-extra.sh callgrind "$build_dir"
fi
[ "$fma" -eq 0 ] || { echo; bash scripts/bench-extra.sh fma "$build_dir"; }
[ "$aarch64" -eq 0 ] || { echo; bash scripts/bench-extra.sh aarch64; }
[ "$denormals" -eq 0 ] || { echo; bash scripts/bench-extra.sh denormals "$build_dir"; }
