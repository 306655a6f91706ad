#!/usr/bin/env bash
# The example commands of the given pages (their sh blocks) must do what the pages say: every
# `ctest --preset default` line that selects tests (-R, -L) selects some, and every test program
# run by hand (build/default/bin/...) runs some tests and passes. The commands run against the
# build tree given, whatever its preset; a ctest line that selects by label is only listed (the
# soak label runs for minutes), the others run. Lines that set the environment, build or set up
# are left out.
#
#   doc_commands_test.sh BUILD_DIR PAGE...
set -euo pipefail
build=$1
shift
out=$(mktemp)
trap 'rm -f -- "$out"' EXIT

status=0 checked=0
fail() {
  echo "doc_commands_test: $page: $line: $1" >&2
  sed 's/^/  | /' "$out" | tail -20 >&2
  status=1
}
for page in "$@"; do
  while IFS= read -r line; do
    command=${line%%#*}
    read -r -a words <<<"$command"
    ((${#words[@]})) || continue
    if [ "${words[0]} ${words[1]:-} ${words[2]:-}" = "ctest --preset default" ]; then
      args=("${words[@]:3}")
      # Without -R or -L it is the whole suite: that is what is running this.
      [[ " ${args[*]} " == *" -R "* || " ${args[*]} " == *" -L "* ]] || continue
      list=()
      [[ " ${args[*]} " == *" -L "* ]] && list=(-N)
      # The quotes of the page are the shell's, not part of the argument.
      args=("${args[@]//\'/}")
      checked=$((checked + 1))
      if ! ctest --test-dir "$build" "${list[@]}" "${args[@]}" >"$out" 2>&1; then
        fail "failed"
      elif ((${#list[@]})); then
        grep -Eq '^Total Tests: [1-9]' "$out" || fail "selects no test"
      else
        grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$out" || fail "ran no test"
      fi
    elif [[ ${words[0]} == build/default/bin/* ]]; then
      program=$build/bin/${words[0]#build/default/bin/}
      args=("${words[@]:1}")
      args=("${args[@]//\'/}")
      checked=$((checked + 1))
      if ! "$program" "${args[@]}" >"$out" 2>&1; then
        fail "failed"
      else
        grep -Eq '^\[  PASSED  \] [1-9]' "$out" || fail "ran no test"
      fi
    fi
  done < <(awk '/^```sh/ { inside = 1; next } /^```/ { inside = 0 } inside' "$page")
done
if ((checked == 0)); then
  echo "doc_commands_test: no command found in $*" >&2
  status=1
fi
exit $status
