#!/usr/bin/env bash
# The measurements of scripts/bench.sh beyond its main table, printed as Markdown; bench.sh runs
# them with --callgrind, --aarch64, --fma and --denormals, and they run on their own as well.
#
# Usage: scripts/bench-extra.sh callgrind BUILD_DIR   x86-64 instructions per stereo frame of
#                                                     the whole effect per case (callgrind), and
#                                                     the functions that cost most in each
#        scripts/bench-extra.sh aarch64               the same cases on AArch64, cross-built and
#                                                     counted under qemu-user
#        scripts/bench-extra.sh fma BUILD_DIR         the SSE2 emulated fma against fmaf: time
#                                                     (fma_bench) and callgrind counts
#        scripts/bench-extra.sh denormals BUILD_DIR   time per block after loud audio, block by
#                                                     block into silence (denormal_bench)
# BUILD_DIR is a configured host build with the benchmarks (build/bench by default); the
# AArch64 build is the preset bench-aarch64 (build/bench-aarch64).
# Environment: QEMU_INSN_PLUGIN (aarch64 only), a qemu-user TCG plugin that counts the guest
# instructions a program executes and prints "insns: N" on stderr at its exit: the built plugin
# (.so), or its C source in one file, built here with cc. QEMU's source tree has one
# (tests/plugin/insn.c; `apt-get source qemu`, built against that tree's qemu-plugin.h);
# JOBS (default 4); REPETITIONS (fma timing, default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name | driver options | blocks measured | environment (x86-64 only; "-" for none)
cases=(
  "effect/48000/1200/float/loud/plus3|--level loud --gains plus3|400|-"
  "effect/48000/1200/float/loud|--level loud --gains bench|400|-"
  "effect/48000/1200/float/quiet|--level quiet --gains bench|400|-"
  "effect/48000/1200/s16/loud|--level loud --gains bench --format s16|400|-"
  "effect/48000/1200/float/hot/plus3|--level hot --gains plus3|400|-"
  "effect/48000/64/float/loud/plus3|--level loud --gains plus3 --frames 64|4000|-"
  "effect/48000/1200/float/loud/plus3 baseline|--level loud --gains plus3|100|TESK_EQ_ISA=baseline"
  "effect/48000/1200/float/loud/plus3 baseline, software fmaf|--level loud --gains plus3|40|TESK_EQ_ISA=baseline GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-FMA4"
)

machine() {
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
    "(family $(grep -m1 'cpu family' /proc/cpuinfo | awk '{print $NF}')," \
    "model $(grep -m1 '^model[[:space:]]' /proc/cpuinfo | awk '{print $NF}'));" \
    "$(c++ --version | head -1)"
}

per_frame() {  # instructions frames
  awk -v t="$1" -v f="$2" 'BEGIN {printf "%.1f", t / f}'
}

# The functions above 1 % of a callgrind profile, self cost per frame (the parts inlined from
# other files added in), names without their parameter lists.
breakdown() {  # name profile frames
  callgrind_annotate --threshold=100 "$2" 2>/dev/null |
    awk '
      /PROGRAM TOTALS/ { gsub(",", "", $1); print $1 "\t" "TOTAL"; next }
      /^ *[0-9,]+ +\([ 0-9.]+%\) +[^ ]*:/ {
        ir = $1; gsub(",", "", ir)
        f = $0
        sub(/^ *[0-9,]+ +\([ 0-9.]+%\) +/, "", f)
        sub(/ \[[^]]*\]$/, "", f)
        sub(/^[^:]*:/, "", f)
        gsub(/\(anonymous namespace\)/, "{anon}", f)
        sub(/\(.*$/, "", f)
        sum[f] += ir
      }
      END { for (f in sum) print sum[f] "\t" f }' |
    sort -t $'\t' -k1,1 -rn |
    awk -F '\t' -v name="$1" -v frames="$3" '
      $2 == "TOTAL" { total = $1 + 0; next }
      $1 + 0 >= total / 100 {
        printf "| %s | `%s` | %.1f | %.0f %% |\n", name, $2, $1 / frames, 100 * $1 / total
      }'
}

run_callgrind() {
  local build_dir="$1"
  bash scripts/setup.sh valgrind
  cmake --build "$build_dir" --parallel "${JOBS:-4}" --target steady_state_driver >/dev/null
  local table="" details=""
  for spec in "${cases[@]}"; do
    IFS='|' read -r name options blocks environment <<<"$spec"
    [ "$environment" = "-" ] && environment=""
    local out="$work/profile"
    # shellcheck disable=SC2086  # options and environment are word lists
    frames=$(env $environment valgrind --tool=callgrind --collect-atstart=no \
      --callgrind-out-file="$out" "$build_dir/bench/steady_state_driver" $options \
      --blocks "$blocks" 2>/dev/null | awk '/^frames/ {print $2}')
    total=$(awk '/^totals:/ {print $2}' "$out")
    table+="| $name | $(per_frame "$total" "$frames") |"$'\n'
    details+="$(breakdown "$name" "$out" "$frames")"$'\n'
  done
  machine
  echo
  echo "### Instructions per stereo frame, x86-64 (callgrind, after 5 s of warm-up)"
  echo
  echo "| case | instructions per stereo frame |"
  echo "|---|---:|"
  printf '%s' "$table"
  echo
  echo "### Where they go (callgrind, self cost of the functions above 1 % of each case)"
  echo
  echo "| case | function | per stereo frame | share |"
  echo "|---|---|---:|---:|"
  printf '%s' "$details"
}

run_aarch64() {
  bash scripts/setup.sh g++-aarch64-linux-gnu qemu-user googletest
  local plugin="${QEMU_INSN_PLUGIN:-}"
  if [ ! -f "$plugin" ]; then
    echo "bench-extra: set QEMU_INSN_PLUGIN to a qemu-user plugin that counts instructions" \
      "and prints \"insns: N\" at exit (a .so, or its C source in one file)" >&2
    exit 2
  fi
  cmake --preset bench-aarch64 >/dev/null
  cmake --build --preset bench-aarch64 --parallel "${JOBS:-4}" >/dev/null
  local build_dir=build/bench-aarch64
  case "$plugin" in
    *.so) cp "$plugin" "$build_dir/insn_count.so" ;;
    *) cc -O2 -shared -fPIC -o "$build_dir/insn_count.so" "$plugin" ;;
  esac
  count() {  # options blocks signal_blocks
    # shellcheck disable=SC2086
    qemu-aarch64 -plugin "$build_dir/insn_count.so" -L /usr/aarch64-linux-gnu \
      "$build_dir/bench/steady_state_driver" $1 --blocks "$2" --signal-blocks "$3" 2>&1 >/dev/null |
      awk '/^insns:/ {print $2}'
  }
  echo "Machine: qemu-aarch64 $(qemu-aarch64 --version | head -1 | awk '{print $3}')," \
    "$(aarch64-linux-gnu-g++ --version | head -1)"
  echo
  echo "### Instructions per stereo frame, AArch64 (qemu-user: a run with the blocks less one without)"
  echo
  echo "| case | instructions per stereo frame |"
  echo "|---|---:|"
  for spec in "${cases[@]}"; do
    IFS='|' read -r name options blocks environment <<<"$spec"
    [ "$environment" = "-" ] || continue  # x86-64 dispatch and glibc cases
    local frames
    frames=$(sed -n 's/.*--frames \([0-9]*\).*/\1/p' <<<"$options")
    frames=${frames:-1200}
    a=$(count "$options" 0 "$blocks")
    b=$(count "$options" "$blocks" "$blocks")
    echo "| $name | $(per_frame $((b - a)) $((blocks * frames))) |"
  done
}

run_fma() {
  local build_dir="$1"
  bash scripts/setup.sh valgrind
  cmake --build "$build_dir" --parallel "${JOBS:-4}" --target fma_bench fma_driver >/dev/null
  local bin="$build_dir/bench" software="GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-FMA4"
  "$bin/fma_bench" --benchmark_repetitions="${REPETITIONS:-3}" --benchmark_min_time=0.2 \
    --benchmark_report_aggregates_only=true | tee "$work/time" >&2
  env "$software" "$bin/fma_bench" --benchmark_repetitions="${REPETITIONS:-3}" \
    --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
    --benchmark_filter=fmaf | sed 's|/fmaf|/fmaf-software|' | tee -a "$work/time" >&2
  machine
  echo
  echo "### One fused multiply-add (ns: median of the repetitions; instructions: callgrind)"
  echo
  echo "| kernel | arrays ns per fma | chain ns per step | arrays instructions per fma | chain instructions per step |"
  echo "|---|---:|---:|---:|---:|"
  for kind in sse2-emulated-x4 sse2-emulated-scalar fmaf fmaf-software; do
    local program_kind="$kind" environment=""
    [ "$kind" = fmaf-software ] && program_kind=fmaf environment="$software"
    local row="| $kind"
    for shape in arrays chain; do
      row+=" | $(awk -v n="fma/$shape/${kind}_median" '$1 == n {
          v = $NF; sub(/^per_[a-z]*=/, "", v); unit = v; sub(/^[0-9.]+/, "", unit)
          printf "%.2f %s", v + 0, unit }' "$work/time")"
    done
    for shape in arrays chain; do
      # shellcheck disable=SC2086
      fmas=$(env $environment valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$work/profile" "$bin/fma_driver" "$program_kind" "$shape" \
        --count 1048576 2>/dev/null | awk '/^fmas/ {print $2}')
      steps=$fmas
      [ "$shape" = chain ] && [ "$kind" = sse2-emulated-x4 ] && steps=$((fmas / 4))
      row+=" | $(per_frame "$(awk '/^totals:/ {print $2}' "$work/profile")" "$steps")"
    done
    echo "$row |"
  done
}

run_denormals() {
  local build_dir="$1"
  cmake --build "$build_dir" --parallel "${JOBS:-4}" --target denormal_bench >/dev/null
  ANDROID_LOG_TAGS='*:s' "$build_dir/bench/denormal_bench" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true | tee "$work/denormals" >&2
  machine
  echo
  echo "### After loud audio, block by block into silence, or one channel silent (48 kHz, 1200 frames; least of five means)"
  echo
  echo "| gain set | path | block | us | vs. music | output subnormal | band memory subnormal |"
  echo "|---|---|---|---:|---:|---:|---:|"
  # Rows in the order gain set, path, block (music first), each against its music block.
  awk '$1 ~ /_min$/ {
      split($1, part, "/")
      set = part[2]; path = part[3]; block = part[4]
      us = $2; if ($3 == "ns") us /= 1000; if ($3 == "ms") us *= 1000
      out = "-"; memory = "-"
      for (i = 4; i <= NF; ++i) {
        if ($i ~ /^out_subnormal=/) { out = $i; sub(/.*=/, "", out); out = sprintf("%.0f %%", 100 * out) }
        if ($i ~ /^memory_subnormal=/) { memory = $i; sub(/.*=/, "", memory); memory = sprintf("%.0f %%", 100 * memory) }
      }
      is_reference = block == "quiet-music" || block == "music"
      order = is_reference ? 0 : substr(block, 8) + 0
      if (is_reference) reference[set "/" path] = us
      n++; key[n] = set "\t" path "\t" order; time[n] = us; ratio_of[n] = set "/" path
      row[n] = "| " set " | " path " | " block " | " sprintf("%.1f", us)
      tail[n] = " | " out " | " memory " |"
    }
    END {
      for (i = 1; i <= n; ++i) {
        r = reference[ratio_of[i]]
        print key[i] "\t" row[i] " | " (r ? sprintf("%.1fx", time[i] / r) : "-") tail[i]
      }
    }' "$work/denormals" | sort -t $'\t' -k1,1 -k2,2 -k3,3n | cut -f4
}

case "${1:-}" in
  callgrind) run_callgrind "${2:-build/bench}" ;;
  aarch64) run_aarch64 ;;
  fma) run_fma "${2:-build/bench}" ;;
  denormals) run_denormals "${2:-build/bench}" ;;
  *) sed -n '2,20p' "$0"; exit 2 ;;
esac
