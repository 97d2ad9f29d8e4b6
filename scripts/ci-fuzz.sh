#!/usr/bin/env bash
# CI stage: each libFuzzer target (preset fuzz, clang) runs for FUZZ_SECONDS (60 by default)
# from the committed seeds. A crash, a sanitizer report or a broken invariant fails the stage
# and leaves the input in build/fuzz/artifacts/; copy it to fuzz/regressions/<target>/ so that
# every build replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz
cmake --build --preset fuzz

seconds="${FUZZ_SECONDS:-60}"
status=0
for target in command process; do
  work="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $target for ${seconds}s"
  # New inputs go to the work folder; the committed seeds stay as they are.
  if ! "build/fuzz/${target}_fuzz" "$work" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" > "build/fuzz/$target.log" 2>&1; then
    status=1
    echo "fuzz: $target FAILED; its input is in $artifacts/" >&2
    grep -v -E '^#[0-9]+' "build/fuzz/$target.log" | tail -n 60 >&2
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "build/fuzz/$target.log" || true
done
exit "$status"
