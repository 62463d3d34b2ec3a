#!/usr/bin/env bash
# Frame threads give what one thread gives: `corvina-decode --standard --md5
# --threads N` for N = 2, 3 and 8 against N = 1 on CABAC and CAVLC B-picture
# streams with several references (tests/streams/main, tests/streams/high,
# tests/data/mainhigh), Baseline streams of several slices a picture
# (tests/data/conformance), damaged streams (tests/data/mainhostile,
# tests/data/damaged, tests/data/hostile) and streams that change size, start
# without an IDR picture or reorder (tests/data/size-change, start,
# output-order): the same pictures, the same exit code and the same
# standard error, line for line (messages in decoding order). A damaged
# stream cut short by --frames gives the messages of the pictures one thread
# had read by then, no more.
# Slice threads (--low-delay) give what one thread gives too, on the streams
# of several slices a picture: Baseline conformance (lost slices too),
# tests/data/slices (x264's CABAC and CAVLC B pictures of 3, 4 and of
# --slice-max-size slices; slices out of order; a slice that runs into the
# next), damaged and hostile streams; and tests/data/slices matches ffmpeg's
# MD5s (<name>.md5) with one thread and with slice threads.
# THREADS_QUICK=1 takes the streams below 100 kB only (not the huge pictures'
# allocation streams), and cuts three streams short: for the ThreadSanitizer
# run of scripts/check, and any build under a sanitizer (ten times slower).
set -uo pipefail
: "${CORVINA_DECODE:?}" "${SOURCE_DIR:?}"
if grep -qaE '__asan_init|__tsan_init' "$CORVINA_DECODE"; then THREADS_QUICK=1; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
streams=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME OUT-PREFIX THREADS [ARGS...]: output, standard error and exit code.
run() {
  local file=$1 out=$2 threads=$3
  shift 3
  timeout 600 "$CORVINA_DECODE" --standard --md5 --threads "$threads" "$@" "$file" >"$out.out" 2>"$out.err"
  echo $? >"$out.rc"
}

# same FILE [ARGS...]: every thread count as one thread.
same() {
  local file=$1
  shift
  run "$file" "$tmp/t1" 1 "$@"
  local t
  for t in 2 3 8; do
    run "$file" "$tmp/t$t" "$t" "$@"
    if grep -qE 'ThreadSanitizer|AddressSanitizer|runtime error' "$tmp/t$t.err"; then
      fail "$(basename "$file") $* with $t threads: sanitizer report"
      sed -n 1,30p "$tmp/t$t.err" >&2
    fi
    local what
    for what in rc out err; do
      if ! cmp -s "$tmp/t1.$what" "$tmp/t$t.$what"; then
        fail "$(basename "$file") $* with $t threads: $what differs from one thread's"
        diff "$tmp/t1.$what" "$tmp/t$t.$what" | head -5 >&2
      fi
    done
  done
  streams=$((streams + 1))
}

for dir in tests/streams/main tests/streams/high tests/data/mainhigh tests/data/conformance tests/data/slices \
  tests/data/mainhostile tests/data/damaged tests/data/hostile tests/data/size-change tests/data/start \
  tests/data/output-order; do
  for f in "$SOURCE_DIR/$dir"/*; do
    case $f in *.264 | *.jsv | *.h264 | *.26l) ;; *) continue ;; esac
    if [ "${THREADS_QUICK:-0}" = 1 ]; then
      [ "$(stat -c %s "$f")" -gt 100000 ] && continue
      # Pictures of 8192x4352, allocated again and again: minutes each under
      # a sanitizer, and nothing of them runs on a worker.
      case $(basename "$f") in slow-* | mem-*) continue ;; esac
    fi
    same "$f"
  done
done

# Slice threads.
for dir in tests/data/conformance tests/data/slices tests/data/mainhostile tests/data/damaged tests/data/hostile; do
  for f in "$SOURCE_DIR/$dir"/*; do
    case $f in *.264 | *.jsv | *.h264 | *.26l) ;; *) continue ;; esac
    if [ "${THREADS_QUICK:-0}" = 1 ]; then
      [ "$(stat -c %s "$f")" -gt 100000 ] && continue
      case $(basename "$f") in slow-* | mem-*) continue ;; esac
    fi
    same "$f" --low-delay
  done
done
for f in "$SOURCE_DIR"/tests/data/slices/*.264; do
  [ -f "${f%.264}.md5" ] || continue
  for t in 1 3; do
    run "$f" "$tmp/ref" "$t" --low-delay
    cmp -s "$tmp/ref.out" "${f%.264}.md5" || fail "$(basename "$f") with $t threads, low delay: not ffmpeg's MD5s"
  done
done

# Cut short: the messages stop where one thread's reading stopped.
cut=("$SOURCE_DIR"/tests/data/mainhostile/*.264 "$SOURCE_DIR"/tests/data/conformance/BA_MW_D_P_LOST.264)
[ "${THREADS_QUICK:-0}" = 1 ] && cut=("${cut[@]:0:3}")
for f in "${cut[@]}"; do
  for n in 1 3; do same "$f" --frames "$n"; done
done
same "$SOURCE_DIR"/tests/data/conformance/BA_MW_D_P_LOST.264 --frames 3 --low-delay

# The library's other forms of the count: 0 is one per core; out of range
# is refused as a bad command line.
one=$SOURCE_DIR/tests/streams/main/cif-b3-pyramid-normal.264
run "$one" "$tmp/a" 1
run "$one" "$tmp/b" 0
cmp -s "$tmp/a.out" "$tmp/b.out" || fail "--threads 0 gives other pictures"
for bad in -1 x 1025; do
  timeout 60 "$CORVINA_DECODE" --standard --md5 --threads "$bad" "$one" >/dev/null 2>"$tmp/err"
  [ $? = 2 ] || fail "--threads $bad: not refused with exit code 2"
done

echo "$streams runs compared"
[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
