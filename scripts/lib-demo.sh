#!/usr/bin/env bash
# Shared by scripts/demo and scripts/demo-linux: one short line per stage,
# the build's own output in a file that is shown only when a stage fails,
# and while a stage builds, its progress on one line.
# shellcheck disable=SC2034  # the sourcing script reads salida_build

mkdir -p build
salida_build=$PWD/build/demo-preparar.log
: >"$salida_build"

# The build's progress as ninja prints it ("[123/456]"), from the output file.
_progreso() { { grep -o '^\[[0-9]*/[0-9]*\]' "$salida_build" 2>/dev/null || true; } | tail -n 1; }

paso() { # text, command...
  local texto=$1 pid rc=0 n=0 p
  shift
  echo "== $texto"
  "$@" >>"$salida_build" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    n=$((n + 1))
    p=$(_progreso)
    if [ -t 1 ]; then
      [ -n "$p" ] && printf '\r   building %s, %d s so far ' "$p" "$n"
    elif [ $((n % 60)) -eq 0 ]; then
      echo "   still working (${n} s${p:+, built $p})"
    fi
  done
  wait "$pid" || rc=$?
  [ -t 1 ] && printf '\r\033[K'
  if [ "$rc" -ne 0 ]; then
    echo "failed; the last lines of $salida_build:"
    tail -n 30 "$salida_build"
    exit 1
  fi
}
