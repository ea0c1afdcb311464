#!/usr/bin/env bash
# Memory checks of the native code. Each stage builds the package from this checkout
# into a library of its own (never the one tools/test.sh installs into) and runs:
#
#   asan       the test suite (tools/run-tests.R, as tools/test.sh runs it),
#              tools/fuzz.R and a gctorture pass (tools/gctorture.R), with the
#              package built with AddressSanitizer and UndefinedBehaviorSanitizer
#              (R itself is not rebuilt: the sanitizer runtime is preloaded into the
#              R process). The fuzz run and the gctorture pass also have
#              LeakSanitizer on; the test suite has it off, since its tests start
#              other processes.
#   valgrind   the same three under valgrind's memcheck, with the package built
#              as users get it; a leak counts when the package's code is on its
#              allocation stack.
#   gctorture  the gctorture pass alone: every allocation runs the garbage
#              collector, so an object the code forgot to protect is reused at
#              once, and each result must equal the one of an ordinary run.
#
# Usage: bash tools/memcheck.sh [asan] [valgrind] [gctorture] [--long]
# With no stage named, all three run. --long fuzzes 20000 cases under the
# sanitizers and 3000 under valgrind instead of 1000 and 200. Work files go to
# $MEMCHECK_DIR (default: $TMPDIR/morvane-memcheck). Exits non-zero on any report.
# The sanitizer runtimes and valgrind come from tools/setup.sh, which installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
work="${MEMCHECK_DIR:-${TMPDIR:-/tmp}/morvane-memcheck}"

stages=()
long=no
for arg in "$@"; do
  case "$arg" in
    asan | valgrind | gctorture) stages+=("$arg") ;;
    --long) long=yes ;;
    *) sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 2 ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=(asan valgrind gctorture)

jobs="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$work"

# The package sources without build products, so that every object is rebuilt with
# the stage's flags.
copy_source() {
  local dest="$1"
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -C "$root" --exclude=./.git --exclude='*.o' --exclude='*.so' --exclude='*.dll' \
    -cf - . | tar -C "$dest" -xf -
}

# install_build NAME MAKEVARS: builds the package into $work/lib-NAME.
install_build() {
  local name="$1" makevars="$2"
  local src="$work/src-$name" lib="$work/lib-$name"
  copy_source "$src"
  rm -rf "$lib"
  mkdir -p "$lib"
  echo "== building the package ($name) into $lib"
  if ! R_MAKEVARS_USER="$makevars" MAKEFLAGS="-j$jobs" MORVANE_KEEP_DEBUG=true \
      R CMD INSTALL --preclean --no-test-load -l "$lib" "$src" >"$work/build-$name.log" 2>&1; then
    tail -40 "$work/build-$name.log"
    echo "memcheck: the $name build failed"
    exit 1
  fi
}

failures=()
plain_built=no

# The closing line of a fuzz run, and its findings or crash output if it has any.
show_fuzz() {
  if grep -q "^fuzz: .* 0 findings" "$1"; then
    grep "^fuzz: " "$1"
  else
    sed -n '/^Findings:/,$p' "$1" | head -60
    grep -q "^fuzz: " "$1" || tail -40 "$1"
  fi
}

build_plain() {
  if [ "$plain_built" = no ]; then
    : >"$work/empty.mk"
    install_build plain "$work/empty.mk"
    plain_built=yes
  fi
}

stage_asan() {
  local asan ubsan
  asan="$(gcc -print-file-name=libasan.so)"
  ubsan="$(gcc -print-file-name=libubsan.so)"
  if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
    echo "memcheck: gcc's sanitizer runtimes (libasan, libubsan) are not installed;" \
      "bash tools/setup.sh installs them"
    failures+=(asan)
    return
  fi
  # float-cast-overflow is not part of "undefined" in gcc; -D_GLIBCXX_ASSERTIONS adds
  # bounds checks to the standard containers as well.
  local sanitize="address,undefined,float-cast-overflow"
  local flags="-g -O1 -fno-omit-frame-pointer -fsanitize=$sanitize"
  flags="$flags -fno-sanitize-recover=undefined,float-cast-overflow -D_GLIBCXX_ASSERTIONS"
  cat >"$work/asan.mk" <<EOF
CXXFLAGS=$flags
CXX11FLAGS=$flags
CXX14FLAGS=$flags
CXX17FLAGS=$flags
CXX20FLAGS=$flags
LDFLAGS=-fsanitize=$sanitize
EOF
  install_build asan "$work/asan.mk"
  # R -d passes R's own arguments on only to a debugger that calls itself valgrind.
  cat >"$work/asan-run.sh" <<EOF
#!/bin/sh
if [ "\$1" = "--version" ]; then echo "valgrind-style launcher with the sanitizers preloaded"; exit 0; fi
LD_PRELOAD="$asan $ubsan\${LD_PRELOAD:+ \$LD_PRELOAD}" exec "\$@"
EOF
  chmod +x "$work/asan-run.sh"
  local logs="$work/logs-asan"
  rm -rf "$logs"
  mkdir -p "$logs"
  local lib="$work/lib-asan" cases=1000 status=0
  [ "$long" = yes ] && cases=20000
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"

  # allocator_may_return_null: an allocation larger than memory then fails as R's
  # own "cannot allocate" error, which the tests of oversized results expect,
  # instead of aborting the process.
  echo "== asan: test suite"
  NOT_CRAN=true ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$logs/asan" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$work/asan-run.sh" --vanilla --no-echo -f "$root/tools/run-tests.R" \
    --args "$work/src-asan/tests/testthat" ||
    { status=1; echo "asan: the test suite failed"; }

  echo "== asan: fuzz, $cases cases, leaks checked"
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:log_path=$logs/asan" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$work/asan-run.sh" --vanilla --no-echo -f "$root/tools/fuzz.R" \
    --args --inline --cases "$cases" --seed 1 --lib "$lib" >"$work/fuzz-asan.txt" 2>&1 ||
    { status=1; echo "asan: the fuzz run failed"; }
  show_fuzz "$work/fuzz-asan.txt"

  echo "== asan: gctorture, leaks checked"
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:log_path=$logs/asan" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$work/asan-run.sh" --vanilla --no-echo -f "$root/tools/gctorture.R" ||
    { status=1; echo "asan: the gctorture pass failed"; }
  unset UBSAN_OPTIONS

  if grep -l -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error" "$logs"/* >/dev/null 2>&1; then
    for f in $(grep -l -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error" "$logs"/*); do
      echo "-- $f"
      head -60 "$f"
    done
    status=1
  else
    echo "asan: no sanitizer reports"
  fi
  [ "$status" = 0 ] || failures+=(asan)
}

# Errors, and leaks with the package's code on their stack, in valgrind's logs of
# the R processes it watched.
valgrind_verdict() {
  local logs="$1" bad=0 f
  for f in "$logs"/*; do
    grep -q "ERROR SUMMARY" "$f" || continue  # a forked child that exec'd a shell
    if ! grep -q "ERROR SUMMARY: 0 errors" "$f"; then
      echo "-- $f"
      grep -B2 -A30 -E "Invalid|uninitialised|Mismatched|overlap" "$f" | head -80
      bad=1
    fi
    local leaks
    leaks="$(awk '/(definitely|indirectly) lost in loss record/ {rec=$0; keep=0; next}
                  rec != "" && /morvane/ {keep=1}
                  rec != "" && /^==[0-9]+== $/ {if (keep) print rec; rec=""}' "$f")"
    if [ -n "$leaks" ]; then
      echo "-- $f: leaks from the package"
      echo "$leaks"
      bad=1
    fi
    grep -E "definitely lost:|indirectly lost:" "$f" | sed "s|^|$(basename "$f"): |"
  done
  return $bad
}

stage_valgrind() {
  if ! command -v valgrind >/dev/null 2>&1; then
    echo "memcheck: valgrind is not installed; bash tools/setup.sh installs it"
    failures+=(valgrind)
    return
  fi
  build_plain
  local logs="$work/logs-valgrind" lib="$work/lib-plain" cases=200 status=0
  [ "$long" = yes ] && cases=3000
  rm -rf "$logs"
  mkdir -p "$logs"
  local vg="valgrind --tool=memcheck --leak-check=full --track-origins=yes --num-callers=30"

  echo "== valgrind: test suite"
  NOT_CRAN=true R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$vg --log-file=$logs/tests.%p" --vanilla --no-echo -f "$root/tools/run-tests.R" \
    --args "$work/src-plain/tests/testthat" ||
    { status=1; echo "valgrind: the test suite failed"; }

  echo "== valgrind: fuzz, $cases cases"
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$vg --log-file=$logs/fuzz.%p" --vanilla --no-echo -f "$root/tools/fuzz.R" \
    --args --inline --cases "$cases" --seed 1 --max-work 20000 --lib "$lib" \
    >"$work/fuzz-valgrind.txt" 2>&1 || { status=1; echo "valgrind: the fuzz run failed"; }
  show_fuzz "$work/fuzz-valgrind.txt"

  echo "== valgrind: gctorture"
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    R -d "$vg --log-file=$logs/gctorture.%p" --vanilla --no-echo -f "$root/tools/gctorture.R" ||
    { status=1; echo "valgrind: the gctorture pass failed"; }

  if valgrind_verdict "$logs"; then
    echo "valgrind: no errors, no leaks from the package"
  else
    status=1
  fi
  [ "$status" = 0 ] || failures+=(valgrind)
}

stage_gctorture() {
  build_plain
  echo "== gctorture"
  R_LIBS="$work/lib-plain${R_LIBS:+:$R_LIBS}" Rscript --vanilla "$root/tools/gctorture.R" ||
    failures+=(gctorture)
}

for s in "${stages[@]}"; do
  "stage_$s"
done

if [ ${#failures[@]} -gt 0 ]; then
  echo "memcheck: FAILED: ${failures[*]}"
  exit 1
fi
echo "memcheck: clean (${stages[*]})"
