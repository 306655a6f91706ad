#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each fuzz target for a bounded time from the corpus kept in the repository
# (fuzz/corpus/<target>/). Fails on any crash, sanitizer report, leak or timeout a target finds;
# the input that found it is left under build/fuzz/artifacts/<target>/.
#
#   scripts/ci-fuzz.sh [target...]      default: every target of fuzz/targets.txt
#   QX_FUZZ_SECONDS=N                   every target runs N seconds instead of its own time
#
# The targets, with each one's time and longest input, are listed once, in fuzz/targets.txt;
# fuzz/CMakeLists.txt builds every one of them. The times add up to at most about four minutes of
# fuzzing in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
while read -r name seconds max_len _; do
  case $name in '' | '#'*) continue ;; esac
  targets+=("$name:$seconds:$max_len")
done <fuzz/targets.txt

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  printf 'targets:'; for t in "${targets[@]}"; do printf ' %s' "${t%%:*}"; done; echo
}
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then usage; exit 0; fi

selected=()
if [ $# -gt 0 ]; then
  for want in "$@"; do
    found=""
    for t in "${targets[@]}"; do [ "${t%%:*}" = "$want" ] && found=$t; done
    if [ -z "$found" ]; then echo "ci-fuzz.sh: $want: no such fuzz target" >&2; usage >&2; exit 2; fi
    selected+=("$found")
  done
else
  selected=("${targets[@]}")
fi

build=build/fuzz
cmake --preset fuzz >/dev/null
executables=()
for t in "${selected[@]}"; do executables+=("${t%%:*}_fuzzer"); done
cmake --build --preset fuzz --target "${executables[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${selected[@]}"; do
  IFS=: read -r name own_seconds max_len <<<"$t"
  seconds=${QX_FUZZ_SECONDS:-$own_seconds}
  # New inputs go to a scratch folder in the build, never into the repository's corpus; each
  # target writes a registry file of its own there.
  scratch=$build/corpus/$name
  artifacts=$build/artifacts/$name
  mkdir -p "$scratch" "$artifacts" "$build/registry"
  rm -f "$build/registry/$name.db" "$build/registry/$name.db-wal" "$build/registry/$name.db-shm" \
        "$build/registry/$name.db-qxgen"
  echo "--- $name: ${seconds}s"
  if ! QX_REGISTRY="$PWD/$build/registry/$name.db" "$build/bin/${name}_fuzzer" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$scratch" "fuzz/corpus/$name"; then
    echo "ci-fuzz.sh: $name found a fault; the input is in $artifacts/" >&2
    status=1
  fi
done
exit $status
