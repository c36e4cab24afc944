#!/usr/bin/env bash
# Runs every test: the main build's (unit tests, fuzz runs, image checks, ARM
# test programs, QEMU boots, the installed tool, the scripts and the README's
# commands) and the unit tests again under AddressSanitizer and UBSan. Sets
# up and builds first (scripts/setup.sh), so it works on a fresh machine and
# right after an edit alike.
#
#   bash scripts/test.sh
#   bash scripts/test.sh --help
#
# Each tree's CTest output goes to ctest.log in that tree; the end is one
# summary for all of them, with the output of every test that failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
source "$top/scripts/script_help.sh"
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  "") ;;
  *) refuse_argument "$0" "$1" ;;
esac

bash "$top/scripts/setup.sh"

# The output CTest printed for each test that did not pass.
failed_outputs() {
  awk '/\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run/ { show = 1; print; next }
       /^ *[0-9]+\/[0-9]+ Test +#|^ *Start +[0-9]+:|tests passed, / { show = 0 }
       show' "$1"
}

passed=0 failed=0 lines=()
for dir in "$build" "$build/san"; do
  log=$dir/ctest.log
  echo "test: running the tests of ${dir#$top/}/ (log: ${log#$top/})"
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure >"$log" 2>&1 || true
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    lines+=("${dir#$top/}/: CTest gave no summary (see ${log#$top/})")
    failed=$((failed + 1))
    continue
  fi
  read -r tree_failed tree_total < <(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/')
  passed=$((passed + tree_total - tree_failed))
  failed=$((failed + tree_failed))
  lines+=("${dir#$top/}/: $((tree_total - tree_failed)) of $tree_total passed")
  if [ "$tree_failed" -gt 0 ]; then
    failed_outputs "$log"
    lines+=("  failed: $(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' |
                         sed -E 's/^\s+[0-9]+ - //' | tr '\n' ' ')")
  fi
done
printf 'test: %s\n' "${lines[@]}"
echo "test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
