# Sourced by the Wine test scripts: a private, cached Wine prefix and a
# virtual display when none is set. Call wine_preparar first; it registers
# a trap that stops what it started.
# shellcheck shell=bash

RAIZ_REPO=${RAIZ_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
WINE=${WINE:-$(command -v wine64 || command -v wine)}
_xvfb_pid=""

wine_preparar() {
  # $1: name of the prefix under build/ (one per script, so scripts stay independent)
  export WINEPREFIX="$RAIZ_REPO/build/wine-${1:-comun}"
  if [ ! -f "$WINEPREFIX/.listo" ]; then
    rm -rf "$WINEPREFIX"
    timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
    touch "$WINEPREFIX/.listo"
  fi
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 91 120); do
      [ -e "/tmp/.X${n}-lock" ] && continue
      Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
      _xvfb_pid=$!
      export DISPLAY=":$n"
      local i
      for i in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      break
    done
  fi
  trap wine_terminar EXIT
}

wine_terminar() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  if [ -n "$_xvfb_pid" ]; then
    kill "$_xvfb_pid" 2>/dev/null || true
    wait "$_xvfb_pid" 2>/dev/null || true
    _xvfb_pid=""
  fi
}

# The Windows user's profile folder inside the prefix, as a Linux path.
wine_perfil() {
  echo "$WINEPREFIX/drive_c/users/$(whoami)"
}
