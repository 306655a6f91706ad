#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each fuzz target for a bounded time from its corpus kept in the repository (about
# QX_FUZZ_SECONDS per target, 50 by default: three targets stay within about three minutes).
# Fails on any crash, sanitizer report, leak or timeout a fuzzer finds; the input that found it is
# left under build/fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QX_FUZZ_SECONDS:-50}
build=build/fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The type-library fuzzer's reader never looks outside the input, but keep any registry it might
# open away from the user's.
export QX_REGISTRY="$PWD/$build/fuzz-registry.db"

# target, corpus folder, longest input
targets=(
  "media_type_fuzzer media_type 4096"
  "typelib_fuzzer typelib 65536"
  "registration_script_fuzzer registration_script 8192"
)
names=()
for entry in "${targets[@]}"; do names+=("${entry%% *}"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${names[@]}"

status=0
for entry in "${targets[@]}"; do
  read -r target corpus max_len <<<"$entry"
  echo "=== $target (${seconds}s) ==="
  # New inputs go to a scratch folder in the build, never into the repository's corpus.
  scratch=$build/corpus/$corpus
  artifacts=$build/artifacts/$target
  mkdir -p "$scratch" "$artifacts"
  if ! "$build/bin/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$scratch" "fuzz/corpus/$corpus"; then
    echo "fuzzing failed: $target (inputs under $artifacts)"
    status=1
  fi
done
exit $status
