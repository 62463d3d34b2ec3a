#!/bin/bash
# scripts/memcheck from a folder without a build: its own message and exit code 1,
# before anything else is run.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts" && cp "$SOURCE_DIR/scripts/memcheck" "$work/scripts/" || exit 1
bash "$work/scripts/memcheck" >"$work/out" 2>"$work/err"
rc=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ $rc -eq 1 ] || fail "exit code $rc, want 1"
[ "$(cat "$work/err")" = "memcheck: build first (scripts/check)" ] || fail "standard error: $(cat "$work/err")"
[ -s "$work/out" ] && fail "standard output: $(cat "$work/out")"
[ $failures -eq 0 ] || exit 1
echo "memcheck without a build: passed"
