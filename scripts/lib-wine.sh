# Sourced by the Wine test scripts: a private, cached Wine prefix and a
# virtual display when none is set, the checks and waits every scenario
# uses, and whole sessions of Tovix.exe. Call wine_preparar (or
# sesion_preparar) first: it sets the one exit trap, which runs what was
# given to al_salir (last first), stops Wine and removes $trabajo.
# shellcheck shell=bash
# The variables it sets are for the scripts that source it.
# shellcheck disable=SC2034

RAIZ_REPO=${RAIZ_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
WINE=${WINE:-$(command -v wine64 || command -v wine)}
_xvfb_pid=""
_al_salir=()

# A command (one word list) to run at exit, before Wine is stopped.
al_salir() { _al_salir+=("$*"); }
_salir() {
  local i
  for ((i = ${#_al_salir[@]} - 1; i >= 0; i--)); do eval "${_al_salir[i]}" || true; done
  wine_terminar
  if [ -n "${trabajo:-}" ]; then rm -rf "$trabajo"; fi
}

# A prefix that wineboot left whole: the programs the scripts run are
# there and start (a cut-short wineboot leaves a prefix where starting
# them fails, Wine's exit code 53).
_prefijo_entero() {
  local f
  for f in system32/reg.exe system32/kernel32.dll regedit.exe; do
    [ -f "$WINEPREFIX/drive_c/windows/$f" ] || return 1
  done
  [ -e "$WINEPREFIX/dosdevices/z:" ] || return 1
  timeout 120 "$WINE" reg query 'HKEY_CURRENT_USER\Software' >/dev/null 2>&1
}

wine_preparar() {
  # $1: name of the prefix under build/ (one per script, so scripts stay independent)
  export WINEPREFIX="$RAIZ_REPO/build/wine-${1:-comun}"
  if [ ! -f "$WINEPREFIX/.listo" ]; then
    local intento
    for intento in 1 2; do
      rm -rf "$WINEPREFIX"
      timeout 600 "$WINE" wineboot -i >/dev/null 2>&1 || true
      timeout 120 wineserver -w || true
      local entero=0
      _prefijo_entero && entero=1
      # Nothing of the check may outlive it: the desktop process it started
      # has no display, and the windows of later runs would land there.
      timeout 120 wineserver -w || true
      if ((entero)); then
        touch "$WINEPREFIX/.listo"
        break
      fi
      echo "the Wine prefix $WINEPREFIX is not whole after wineboot (try $intento of 2)" >&2
      timeout 20 wineserver -k >/dev/null 2>&1 || true
    done
    [ -f "$WINEPREFIX/.listo" ] || { echo "could not make the Wine prefix $WINEPREFIX" >&2; exit 1; }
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
  trap _salir EXIT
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

# --- Checks ---------------------------------------------------------------
# Each check prints "ok: ..." or "FAILED: ..."; $fallas counts the failed.
fallas=0
comprobar() { # description, command...
  local que=$1; shift
  if "$@"; then echo "ok: $que"; else echo "FAILED: $que"; fallas=$((fallas + 1)); _log_al_fallar; fi
}
# After a failed check, the program's log since the mark (its last lines), so
# that a failure far away (CI) says what the program was doing.
_log_al_fallar() {
  [ -n "${log:-}" ] && [ -f "$log" ] || return 0
  echo "  the program's log since the mark (last 25 lines):"
  tail -n +"$((${marca:-0} + 1))" "$log" 2>/dev/null | tail -n 25 | sed 's/^/  | /'
}
igual() { [ "$1" == "$2" ] || { echo "  got '$1', expected '$2'"; return 1; }; }
existe() { [ -e "$1" ]; }
falta() { [ ! -e "$1" ]; }
esperar() { # tenths of a second, command...: polls until the command succeeds
  local n=$1 i; shift
  for ((i = 0; i < n; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Wine takes the user's language from the process locale: build the two the
# scenarios use without touching the system's list.
locales_preparar() {
  export LOCPATH=$RAIZ_REPO/build/locales
  mkdir -p "$LOCPATH"
  local l
  for l in en_US es_ES; do
    [ -d "$LOCPATH/$l.UTF-8" ] || localedef -i "$l" -f UTF-8 "$LOCPATH/$l.UTF-8" 2>/dev/null || [ -d "$LOCPATH/$l.UTF-8" ]
  done
}

# programas_preparar [windows build] [linux build]: EXE DRIVER CF SERVICIO
# (the service built when missing) and BUILD NATIVO; ends the script when
# the program, the driver or the service is missing.
programas_preparar() {
  BUILD=$(realpath "${1:-build/windows}")
  NATIVO=$(realpath "${2:-build/linux}")
  EXE=$BUILD/Tovix.exe
  DRIVER=$BUILD/tovix-driver.exe
  CF=$BUILD/pruebas/tovix-cf.exe
  SERVICIO=$NATIVO/servicio/tovix-servicio
  [ -x "$SERVICIO" ] || cmake --build "$NATIVO" --target tovix-servicio >/dev/null
  local f
  for f in "$EXE" "$DRIVER" "$SERVICIO"; do
    [ -f "$f" ] || { echo "missing $f"; exit 1; }
  done
}

# trabajo_preparar NAME, after wine_preparar: $trabajo (a scratch folder,
# removed at exit), the Windows user's $datos $sync $log, SYNC_W (the sync
# folder for Windows), ESPERA, CORREO CLAVE (the demo account); the
# processes that tpid, spid and rpid name are stopped at exit.
trabajo_preparar() {
  trabajo=$(mktemp -d "$RAIZ_REPO/build/$1-prueba.XXXXXX")
  spid="" rpid="" tpid=""
  al_salir sesion_terminar
  usuario=$(whoami)
  datos="$(wine_perfil)/AppData/Local/Tovix"
  sync="$(wine_perfil)/Tovix"
  log="$datos/tovix.log"
  SYNC_W="C:\\users\\$usuario\\Tovix"
  ESPERA=30000  # ms, for every wait of the driver
  CORREO=ana@ejemplo.test CLAVE=demo-2026
  marca=0
}

# --- Whole sessions of Tovix.exe with the Cloud Files stand-in ----------
# sesion_preparar NAME [windows build] [linux build]: a Spanish user, the
# prefix build/wine-NAME with the stand-in installed, and these variables:
# EXE DRIVER CF SERVICIO, $trabajo (scratch folder, removed at the end),
# $datos $sync $log (Linux paths), SYNC_W (the sync folder for Windows),
# CORREO CLAVE, and $fallas (count of failed checks). Stops what it starts.
sesion_preparar() {
  programas_preparar "${2:-}" "${3:-}"
  local dll=$BUILD/pruebas/cldapi.dll f
  for f in "$CF" "$dll"; do
    [ -f "$f" ] || { echo "missing $f"; exit 1; }
  done
  locales_preparar
  export LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8  # a Spanish user
  wine_preparar "$1"
  "$RAIZ_REPO/scripts/instalar-cldapi-wine" "$WINEPREFIX" "$dll" >/dev/null
  trabajo_preparar "$1"
  # The tray menu's numbers (MSG_ICONO, MENU_*) are set at the end of this file.
}

sesion_terminar() {
  local p
  for p in $tpid $rpid $spid; do kill "$p" 2>/dev/null || true; done
  for p in $tpid $rpid $spid; do wait "$p" 2>/dev/null || true; done
}


# A Wine command whose output is kept aside and, when it fails, shown with
# its exit code (which it returns).
# These commands (reg, regedit) are idempotent, so a failure is tried once
# more: Wine's loader now and then dies at a process's exit ("Inconsistency
# detected by ld.so: dl-fini.c", exit code 127) after the work was done.
wine_o_decir() { # program, arguments...
  local err c intento
  err=$(mktemp)
  for intento in 1 2; do
    c=0
    WINEDEBUG=-all timeout 60 "$WINE" "$@" >/dev/null 2>"$err" || c=$?
    ((c)) || break
    echo "wine $1 failed in $WINEPREFIX (exit code $c, try $intento of 2):" >&2
    cat "$err" >&2
  done
  rm -f "$err"
  return "$c"
}

# A Wine program's output, read from a file (never through a pipe, which the
# processes it starts could keep open), without carriage returns.
wine_salida() { # seconds, program, arguments...; keeps the exit code
  local limite=$1 c=0; shift
  timeout "$limite" "$WINE" "$@" >"$trabajo/salida" 2>>"$trabajo/wine.err" </dev/null || c=$?
  tr -d '\r' <"$trabajo/salida"
  return $c
}
d() { local r; r=$(wine_salida 60 "$DRIVER" "$@") || return 1; printf '%s' "$r"; } # the driver
cf() { local r c=0; r=$(wine_salida 120 "$CF" "$@") || c=$?; printf '%s' "$r"; return $c; } # tovix-cf as Explorer
w() { local r=${1//\//\\}; printf '%s\\%s' "$SYNC_W" "$r"; } # a relative path in the sync folder, for Windows
campo() { cf info "$(w "$1")" | sed -n "s/^$2: //p"; } # one line of `tovix-cf info`

# The log lines written since the mark, without their time stamps.
marcar() { if [ -f "$log" ]; then marca=$(wc -l <"$log"); else marca=0; fi; }
nuevas() { tail -n +"$((marca + 1))" "$log" 2>/dev/null | cut -d' ' -f2-; }
# All take fixed text, except hay_patron. (grep reads all its input: with
# -q it could stop early, and under pipefail the writer's broken pipe would
# fail a check that matched.)
hay() { nuevas | grep -xF -- "$1" >/dev/null; }               # a new line is exactly this
hay_texto() { nuevas | grep -F -- "$1" >/dev/null; }          # a new line holds this
no_hay() { ! nuevas | grep -F -- "$1" >/dev/null; }           # no new line holds this
cuantas_inicio() { nuevas | T=$1 awk 'index($0, ENVIRON["T"]) == 1 { n++ } END { print n + 0 }'; }
hay_inicio() { [ "$(cuantas_inicio "$1")" != 0 ]; }           # a new line starts with this
no_hay_inicio() { [ "$(cuantas_inicio "$1")" == 0 ]; }        # no new line starts with this
hay_patron() { nuevas | grep -xE -- "$1" >/dev/null; }        # a new line matches this whole (ERE)

servicio() { # extra arguments...: the development service, its address in BASE
  # Emptied first: the background start may open the file only after the
  # wait below has read the previous service's address.
  : >"$trabajo/servicio.out"
  "$SERVICIO" "$@" >"$trabajo/servicio.out" 2>&1 &
  spid=$!
  esperar 300 grep -qs '^TOVIX_API=' "$trabajo/servicio.out" || { echo "the service did not start"; exit 1; }
  BASE=$(sed -n 's|^TOVIX_API=||p' "$trabajo/servicio.out")
}
relevo() { # [listening port: a stopped relay comes back at the same address]
  : >"$trabajo/relevo.out"
  python3 "$RAIZ_REPO/tests/wine/relevo.py" "${BASE##*:}" "$trabajo/trafico" ${1:+"$1"} >"$trabajo/relevo.out" 2>&1 &
  rpid=$!
  esperar 100 grep -qs '^puerto ' "$trabajo/relevo.out" || { echo "the relay did not start"; exit 1; }
  RELEVO_PUERTO=$(sed -n 's/^puerto //p' "$trabajo/relevo.out")
}
parar_relevo() { kill "$rpid" 2>/dev/null || true; wait "$rpid" 2>/dev/null || true; rpid=""; }
pedidos() { grep -caF -- "$1" "$trabajo/trafico" 2>/dev/null || true; } # API requests seen so far
# shellcheck disable=SC2120 # the arguments are optional
arbol() { python3 "$RAIZ_REPO/tests/wine/arbol_servicio.py" "$BASE" "$CORREO" "$CLAVE" "$@"; }
en_servicio() { arbol | cut -f2 | grep -xF -- "$1" >/dev/null; }
no_en_servicio() { ! en_servicio "$1"; }
id_en_servicio() { arbol | awk -F'\t' -v r="$1" '$2 == r { print $3 }'; }

arrancar() { # [arguments...]: Tovix.exe in the background
  "$WINE" "$EXE" "$@" >>"$trabajo/tovix.out" 2>&1 </dev/null &
  tpid=$!
}
fin_de_tovix() { # bounded; the exit code goes to $codigo_tovix
  local i
  for i in $(seq 600); do kill -0 "$tpid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$tpid" 2>/dev/null; then kill "$tpid"; fi
  codigo_tovix=0
  wait "$tpid" || codigo_tovix=$?
  tpid=""
}
entrar() { # signs in through the window
  d esperar TovixEntrar "$ESPERA" >/dev/null || return 1
  d poner TovixEntrar 101 "$CORREO" >/dev/null
  d poner TovixEntrar 102 "$CLAVE" >/dev/null
  d clic TovixEntrar 1 >/dev/null
  d esperar-fin TovixEntrar "$ESPERA" >/dev/null
}
hay_bandeja() { d esperar TovixBandeja "$ESPERA" >/dev/null; } # the tray window exists (waits for it)
ventana_entrar() { d esperar TovixEntrar "$ESPERA" >/dev/null; } # the sign-in window exists (waits for it)
menu() { d menu TovixBandeja "$MSG_ICONO" "$1" "$ESPERA" >/dev/null; } # a right click on the icon, then the item
# Sign out from the tray, answering Yes to its confirmation (a message box,
# dialog class #32770, whose text is its control 65535).
cerrar_sesion() {
  menu "$MENU_CERRAR_SESION" || return 1
  d esperar '#32770' "$ESPERA" >/dev/null || return 1
  confirmacion_cerrar_sesion=$(d texto '#32770' 65535)
  d clic '#32770' 6 >/dev/null # IDYES
}
# Sync now, then wait (bounded) until the pass that it started saved the state.
pasada() {
  local antes
  antes=$(firma_estado)
  menu "$MENU_SINCRONIZAR_YA" || return 1
  esperar 600 estado_reemplazado "$antes"
}
# estado.json is replaced by a rename: a new inode and time stamp. "0": none.
firma_estado() { stat -c '%i %.9Y' "$datos/estado.json" 2>/dev/null || echo 0; }
estado_reemplazado() { [ "$(firma_estado)" != "$1" ]; } # since that signature was taken
cambiar_servicio() { python3 "$RAIZ_REPO/tests/wine/cambiar_servicio.py" "$BASE" "$CORREO" "$CLAVE" "$@" >/dev/null; }
parar_servicio() { # stops what `servicio` started
  kill "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true; spid=""; }
# The tray: its icon's callback message, and its menu's items counted from
# the top without separators (what the driver's "menu" command takes). While
# paused, one "Resume" item (MENU_REANUDAR) stands for the three pause items
# and the items below it move up by two: see menu_en_pausa.
MSG_ICONO=0x8001
MENU_ESTADO=1 MENU_ABRIR_CARPETA=2 MENU_ABRIR_WEB=3 MENU_SINCRONIZAR_YA=4
MENU_PAUSAR_HORA=5 MENU_PAUSAR_MANANA=6 MENU_PAUSAR=7 MENU_REANUDAR=5
MENU_ARRANQUE=8 MENU_REGISTRO=9 MENU_CERRAR_SESION=10 MENU_SALIR=11
menu_en_pausa() { # item number while not paused -> its number while paused
  if (($1 > MENU_PAUSAR)); then echo $(($1 - 2)); else echo "$1"; fi
}
