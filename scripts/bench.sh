#!/usr/bin/env bash
# Builds the benchmarks (preset default), runs every benchmark program under bench/ once with
# --benchmark_format=json (those comparing with sox run it themselves), and prints one table:
# each goal of the performance table in docs/performance.md with what was measured, the
# reference it is compared with, and whether the goal is met. A row whose benchmark is not
# built says so instead of a figure.
#
#   scripts/bench.sh [--no-build] [--write-doc] [--keep DIR]
#     --no-build   use what build/default holds
#     --write-doc  also put the table, with this machine's nproc and CPU model, into
#                  docs/performance.md (between its bench markers)
#     --keep DIR   keep the benchmarks' JSON output in DIR
#
# Exit status: 0 when every measured goal is met, 1 when one is not, 2 on a usage or build
# error. Rows not measured do not fail the run; they are listed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; }
build=1 write_doc=0 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --write-doc) write_doc=1 ;;
    --keep) shift; keep=${1:?--keep needs a folder} ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench.sh: $1: unknown option" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

# jq reads the benchmarks' JSON; sox and ffmpeg are the references the engine and host benchmarks
# run.
QX_EXTRA_PACKAGES="jq sox ffmpeg" scripts/setup.sh default >/dev/null
if [ "$build" = 1 ]; then
  echo "building the benchmarks (preset default)..." >&2
  cmake --build --preset default -j "${QX_BENCH_JOBS:-$(nproc)}" >/dev/null ||
    { echo "bench.sh: the build failed (cmake --build --preset default)" >&2; exit 2; }
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/qxapo-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
bin=build/default/bin

# Runs one benchmark program if the build has it; its JSON lands in $out/<name>.json.
declare -A have
run_bench() {
  local name=$1 exe
  exe=$(find "$bin" -maxdepth 2 -type f -name "$name" -perm -u+x 2>/dev/null | head -n1)
  if [ -z "$exe" ]; then have[$name]=0; return; fi
  echo "running $name..." >&2
  if "$exe" --benchmark_format=json >"$out/$name.json" 2>"$out/$name.log"; then
    have[$name]=1
  else
    echo "bench.sh: $name failed; see its output:" >&2; cat "$out/$name.log" >&2
    have[$name]=0
  fi
}
for b in bench_gfx bench_lfx bench_registry bench_engine bench_host_render bench_host_memory \
  bench_host_pacing; do
  run_bench "$b"
done

# The first non-aggregate benchmark whose name matches: its real time in ns, or a counter.
time_ns() {
  jq -r --arg re "$2" '
    [.benchmarks[] | select((.run_type // "iteration") == "iteration") | select(.name | test($re))
     | .real_time * ({"ns":1,"us":1e3,"ms":1e6,"s":1e9}[.time_unit // "ns"])] | first // empty' \
    "$out/$1.json"
}
counter() {
  jq -r --arg re "$2" --arg c "$3" '
    [.benchmarks[] | select((.run_type // "iteration") == "iteration") | select(.name | test($re))
     | .[$c] | select(. != null)] | first // empty' "$out/$1.json"
}

rows=()
unmet=0
# row <figure> <reference> <value text> <goal text> <met: yes|no|->
row() {
  rows+=("| $1 | $2 | $3 | $4 | $5 |")
  if [ "$5" = "no" ]; then unmet=1; fi
}
missing() { row "$1" "$2" "$3" "$4" "-"; }
# compare <value> <op> <goal>: yes or no
compare() { awk -v v="$1" -v g="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? (v <= g) : (v >= g); print ok ? "yes" : "no" }'; }
fmt() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }

# GFX APOProcess against memcpy of the same bytes, out of place.
for entry in "2:1.25" "8:1.10"; do
  ch=${entry%%:*} goal=${entry##*:}
  fig="GFX APOProcess, no-op engine, 480 frames, $ch ch"
  if [ "${have[bench_gfx]}" = 1 ]; then
    # Preferred: both timed in alternating batches between the same buffers, which holds under
    # load; else the two separate benchmarks.
    gfx=$(counter bench_gfx "^SeparateAgainstMemcpy/$ch\$" apo_ns)
    ref=$(counter bench_gfx "^SeparateAgainstMemcpy/$ch\$" memcpy_ns)
    if [ -z "$gfx" ] || [ -z "$ref" ]; then
      gfx=$(time_ns bench_gfx "^Separate/$ch\$") ref=$(time_ns bench_gfx "^Memcpy/$ch\$")
    fi
    if [ -n "$gfx" ] && [ -n "$ref" ]; then
      r=$(awk -v a="$gfx" -v b="$ref" 'BEGIN { print a / b }')
      row "$fig" "memcpy of the same bytes ($(fmt "$ref" 0) ns)" "$(fmt "$r" 3)× ($(fmt "$gfx" 0) ns)" "≤ ${goal}×" "$(compare "$r" "<=" "$goal")"
    else missing "$fig" "memcpy" "no Separate/$ch or Memcpy/$ch in bench_gfx" "≤ ${goal}×"; fi
  else missing "$fig" "memcpy" "bench_gfx not built (not on main yet)" "≤ ${goal}×"; fi
done

# The LFX mixer against memcpy of the destination's bytes.
for mix in "1:2" "2:6" "6:2" "8:2"; do
  in=${mix%%:*} o=${mix##*:}
  fig="LFX mixer $in→$o, 480 frames"
  if [ "${have[bench_lfx]}" = 1 ]; then
    r=$(counter bench_lfx "^BM_Mix/in:$in/out:$o\$" vs_memcpy)
    if [ -n "$r" ]; then
      row "$fig" "memcpy of the destination's bytes" "$(fmt "$(awk -v r="$r" 'BEGIN{print 100*r}')" 1)% of its bandwidth" "≥ 50%" "$(compare "$r" ">=" 0.5)"
    else missing "$fig" "memcpy" "no BM_Mix/in:$in/out:$o in bench_lfx" "≥ 50%"; fi
  else missing "$fig" "memcpy" "bench_lfx not built (not on main yet)" "≥ 50%"; fi
done

# The feed's common round while endpoints write meters.
for n in 1 4 16; do
  fig="feed, ParamTime unchanged, $n endpoint(s) writing meters"
  if [ "${have[bench_registry]}" = 1 ]; then
    t=$(time_ns bench_registry "^BM_BlockFeedWithMeterWrites/endpoints:$n\$") note=""
    # The cost grows with the writers: a larger case bounds a missing one from above.
    if [ -z "$t" ] && [ "$n" = 16 ]; then
      t=$(time_ns bench_registry "^BM_BlockFeedWithMeterWrites/endpoints:20\$")
      [ -n "$t" ] && note=" (measured with 20: an upper bound)"
    fi
    if [ -n "$t" ]; then
      us=$(awk -v t="$t" 'BEGIN { print t / 1000 }')
      met=$(compare "$us" "<=" 10)
      # A bound above the goal says nothing about the case itself.
      if [ -n "$note" ] && [ "$met" = no ]; then met="-"; fi
      row "$fig" "—" "$(fmt "$us" 1) µs$note" "≤ 10 µs" "$met"
    else missing "$fig" "—" "no endpoints:$n case in bench_registry" "≤ 10 µs"; fi
  else missing "$fig" "—" "bench_registry not built" "≤ 10 µs"; fi
done

# A registry write reaching the GFX's SetBlock, before and while audio flows.
for entry in "0:before streaming:12:10 ms" "1:while streaming:52:50 ms"; do
  IFS=: read -r arg when goal period <<<"$entry"
  fig="registry write → GFX SetBlock, $when (p99)"
  if [ "${have[bench_gfx]}" = 1 ]; then
    p=$(counter bench_gfx "^RegistryToSetBlock/$arg(/|\$)" p99_ms)
    if [ -n "$p" ]; then
      row "$fig" "the worker's period ($period)" "$(fmt "$p" 1) ms" "≤ $goal ms" "$(compare "$p" "<=" "$goal")"
    else missing "$fig" "$period" "no RegistryToSetBlock/$arg with p99_ms in bench_gfx" "≤ $goal ms"; fi
  else missing "$fig" "$period" "bench_gfx not built (not on main yet)" "≤ $goal ms"; fi
done
fig="registry write → each LFX's SetBlock after its GFX's (p99)"
p=""
for b in bench_lfx bench_gfx bench_engine; do
  if [ "${have[$b]}" = 1 ] && [ -z "$p" ]; then p=$(counter "$b" "." lfx_after_gfx_p99_ms); fi
done
if [ -n "$p" ]; then
  row "$fig" "its GFX's SetBlock" "$(fmt "$p" 2) ms" "≤ 2 ms" "$(compare "$p" "<=" 2)"
else missing "$fig" "its GFX's SetBlock" "no benchmark reports lfx_after_gfx_p99_ms yet" "≤ 2 ms"; fi

fig="engine 10-band EQ, stereo 48 kHz"
if [ "${have[bench_engine]}" = 1 ]; then
  # Both in the same program: the engine's ten bands and sox's, each as seconds per band and
  # channel-sample (sox's without its file handling).
  eng=$(counter bench_engine "^Eq10/Stereo" per_biquad_sample)
  soxb=$(counter bench_engine "^Sox/Equalizer10" per_biquad_sample)
  if [ -n "$eng" ] && [ -n "$soxb" ]; then
    r=$(awk -v a="$soxb" -v b="$eng" 'BEGIN { print a / b }')
    row "$fig" "sox's equalizer chain ($(fmt "$(awk -v x="$soxb" 'BEGIN{print x*1e9}')" 2) ns per band and sample)" "$(fmt "$r" 1)× its speed ($(fmt "$(awk -v x="$eng" 'BEGIN{print x*1e9}')" 2) ns)" "≥ 3×" "$(compare "$r" ">=" 3)"
  else missing "$fig" "sox" "no Eq10/Stereo and Sox/Equalizer10 in bench_engine (sox missing at configure time?)" "≥ 3×"; fi
else missing "$fig" "sox" "bench_engine not built" "≥ 3×"; fi

# The benchmark renders the same file with the host and with sox's chain, file to file, both
# pinned to one core, and compares their CPU times: without a report and with one.
for variant in "0|no report|3" "1|with \`--report\`|1.5"; do
  IFS='|' read -r arg what goal <<<"$variant"
  fig="qxapo-host render, 10 min stereo, 10-band EQ, $what"
  if [ "${have[bench_host_render]}" = 1 ]; then
    r=$(counter bench_host_render "Render.*report:$arg" sox_over_host)
    hs=$(counter bench_host_render "Render.*report:$arg" host_s) ss=$(counter bench_host_render "Render.*report:$arg" sox_s)
    if [ -n "$r" ]; then
      row "$fig" "sox, same chain, file to file ($(fmt "$ss" 2) s CPU, one core)" "$(fmt "$r" 1)× its speed ($(fmt "$hs" 2) s)" "≥ ${goal}×" "$(compare "$r" ">=" "$goal")"
    else missing "$fig" "sox" "no Render/report:$arg benchmark with sox_over_host in bench_host_render" "≥ ${goal}×"; fi
  else missing "$fig" "sox" "bench_host_render not built" "≥ ${goal}×"; fi
done

fig="16 endpoints × 8 streams, resident"
if [ "${have[bench_host_memory]}" = 1 ]; then
  mb=$(counter bench_host_memory "." rss_mb)
  if [ -n "$mb" ]; then
    row "$fig" "—" "$(fmt "$mb" 1) MB" "≤ 64 MB" "$(compare "$mb" "<=" 64)"
  else missing "$fig" "—" "no benchmark reports rss_mb in bench_host_memory" "≤ 64 MB"; fi
else missing "$fig" "—" "bench_host_memory not built" "≤ 64 MB"; fi

fig="100 scenario changes (volume and preamp) in a 3 s render"
if [ "${have[bench_host_pacing]}" = 1 ]; then
  # The same render without a scenario, in the same run, is what the changes add to.
  added=$(counter bench_host_pacing "both2:2" added_s)
  plain=$(counter bench_host_pacing "both2:2" plain_s)
  if [ -n "$added" ]; then
    row "$fig" "the render without them ($(fmt "$plain" 2) s)" "$(fmt "$added" 2) s added" "under 1 s" "$(compare "$added" "<=" 1)"
  else missing "$fig" "the render without them" "no benchmark reports added_s in bench_host_pacing" "under 1 s"; fi
else missing "$fig" "the render without them" "bench_host_pacing not built" "under 1 s"; fi

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
machine="$(nproc) CPUs, ${cpu:-unknown CPU}, $(date -u +%Y-%m-%d)"
table=$(
  echo "Measured on: $machine"
  echo
  echo "| figure | reference | measured | goal | met |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)
echo "$table"

if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$out"/*.json "$keep"/ 2>/dev/null || true; fi
if [ "$write_doc" = 1 ]; then
  doc=docs/performance.md
  if ! grep -q '<!-- bench:begin -->' "$doc" || ! grep -q '<!-- bench:end -->' "$doc"; then
    echo "bench.sh: $doc has no bench markers" >&2; exit 2
  fi
  # Replace what lies between the markers, through a temporary file renamed over the doc.
  tmp=$(mktemp "$doc.XXXXXX")
  TABLE="$table" awk '
    /<!-- bench:begin -->/ { print; print ENVIRON["TABLE"]; skip = 1; next }
    /<!-- bench:end -->/ { skip = 0 }
    !skip { print }' "$doc" >"$tmp"
  mv "$tmp" "$doc"
  echo "wrote the table into $doc" >&2
fi
exit $unmet
