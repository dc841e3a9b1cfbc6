#!/usr/bin/env bash
# The crash sweep: a run stopped dead at every change it makes to the disk,
# and the next start must leave the product exactly as before or exactly as
# after, with no run folder left and a further run that completes.
#
#   bash scripts/crash_sweep.sh [SCENARIO] [--sample] [--kinds abcdx] [--only "k ..."]
#                               [--in-harness BUILD]
#
# SCENARIO  update (a small signed update, the default), undo (the undo of
#           that update, once it has completed), incremental (an update
#           assembled from a release's contents and patches), repair (the
#           repair of that release's altered and missing files) or
#           undoundo (the undo of that
#           undo, once both have completed: the update installed again). A
#           scenario is four functions below: scenario_<name>_fixtures (the
#           product before and after, what the server serves, the program's
#           arguments), scenario_<name>_record (whether the last-installed
#           record that the run without a stop leaves is the right one),
#           scenario_<name>_settled (how a start that puts the product in
#           order may end without going on into a run) and
#           scenario_<name>_further (the further run after a case).
# --sample  the fixed sample CI runs: every step boundary of each kind and
#           about 20 interior points per kind, named by step and position
#           within the step, so changes to the run elsewhere do not move them
#           (the undo's smaller: kind b at the journal lines only, the
#           recovery stopped at its first and last change, three cuts a line).
# --kinds   which kinds to run (default all):
#    a  stop at change k of the run (k = 1..M); start again (unattended,
#       answering yes): old or new, no run folder, a further run completes
#    b  the same, the journal noting the end of the session before the stop
#    c  for every k, the recovery itself stopped at its own jth change (the
#       first, the last, the middle and the quarters), then a third start;
#       same check
#    d  at each journal line of the run, that line cut at every length:
#       here "support" (nothing changed, the folder kept, the operator told,
#       exit 2) is also acceptable
#    x  the stand-in archiver stopping itself (and the program) after each
#       file it writes, in every archiver run of the run and of a recovery
# --only    kinds a, b and c at these changes alone (to look into a case)
# --in-harness BUILD  run inside an already started harness (CTest): no
#           build, no Wine session, display or prefix of its own.
#
# Old and new include the last-installed record (sorvane-ultimo-aggiornamento.txt,
# hidden, in the product folder): it must be the one the run leaves when it
# ends by itself with that outcome, as before the run when the product is old,
# as the run without a stop left it when new (in kind d's support, either),
# and as after once the further run has ended. Its temporary stays out. So
# does the run counter (sorvane-sequenza.txt): as before when old, as the run
# without a stop left it when new.
#
# Prints one row per case (kind, k, the journal's last step, outcome
# old/new/support/BROKEN) and the totals per kind; exits 1 when any case is
# BROKEN. It runs sorvane-demokey-crashtest.exe (the demo root: the package
# is indexed, so the last-installed record's write is counted too).
set -uo pipefail

SCENARIO=update
SAMPLE=0
KINDS=abcdx
IN_HARNESS=""
ONLY=""
while [ $# -gt 0 ]; do
  case $1 in
    --sample) SAMPLE=1 ;;
    --kinds) KINDS=$2; shift ;;
    --in-harness) IN_HARNESS=$2; shift ;;
    --only) ONLY=$2; shift ;;
    -h|--help) sed -n '2,54p' "$0"; exit 0 ;;
    -*) echo "crash_sweep: unknown option $1" >&2; exit 3 ;;
    *) SCENARIO=$1 ;;
  esac
  shift
done

if [ -n "$IN_HARNESS" ]; then
  export SORVANE_BUILD_DIR=$IN_HARNESS
fi
source "$(dirname "$0")/harness.sh"
started=$(date +%s)
if [ -z "$IN_HARNESS" ]; then
  bash "$ROOT/scripts/install-deps.sh" >/dev/null
  harness_build_quietly crash_sweep
  trap harness_stop EXIT
  harness_start
else
  # The harness that started CTest made the build, the prefix, the display
  # and the Wine session; the FTP port is the one compiled in.
  export SORVANE_TEST_FTP_PORT=${SORVANE_TEST_FTP_PORT:-$(cat "$BUILD/ftp-port")}
fi

W=$BUILD/crash-sweep-$SCENARIO
APP=$W/app
Q=$BUILD/qdrive
LOGS=$W/logs
STATES=$W/states
winpath() { echo "Z:${1//\//\\}"; }
APP_TEMP_WIN="$(winpath "$APP")\\~Temp"

# ---- the product as files ---------------------------------------------------------

# One line per folder and file below the product (type, path) and a
# checksum per file; the program's own entries at its top aside, by the
# program's own list of them (run/reserved-names.txt): archives, lists, logs,
# the lock, the records (the last-installed record and the run counter are
# compared apart, by record_of and sequence_of) and their temporaries, and
# run folders, which are checked apart.
RESERVED=()
while read -r pattern; do
  case $pattern in ''|'#'*) continue ;; esac
  [ ${#RESERVED[@]} -gt 0 ] && RESERVED+=(-o)
  RESERVED+=(-ipath "./$pattern")
done < "$ROOT/run/reserved-names.txt"
snapshot() {
  (cd "$1" && find . -mindepth 1 \( "${RESERVED[@]}" \) -prune -o -printf '%y %p\n' | LC_ALL=C sort
   cd "$1" && find . -mindepth 1 \( "${RESERVED[@]}" \) -prune -o -type f -print0 |
     xargs -0 -r md5sum | LC_ALL=C sort -k2)
}

RECORD=sorvane-ultimo-aggiornamento.txt

# The last-installed record of the product in $1, on one line: "no record",
# or whether it is hidden (Wine keeps the attribute in user.DOSATTRIB) and
# its bytes.
record_of() {
  "$PY" -c '
import os, sys
path = sys.argv[1]
if not os.path.isfile(path):
    print("no record")
    sys.exit()
try:
    hidden = int(os.getxattr(path, "user.DOSATTRIB").rstrip(b"\0").decode(), 16) & 2
except (OSError, ValueError):
    hidden = 0
with open(path, "rb") as f:
    print(("hidden " if hidden else "not hidden ") + repr(f.read())[1:])
' "$1/$RECORD"
}

# The product's run counter in $1, on one line: "no counter" or its bytes.
sequence_of() {
  local path=$1/sorvane-sequenza.txt
  if [ -f "$path" ]; then od -An -c "$path" | tr -s ' \n' ' '; else echo "no counter"; fi
}

run_folders() {
  find "$Q" -mindepth 1 -maxdepth 1 -type d -name 'Morva_????-??-??_??-??-??' -printf '%f\n'
}

wipe() { find "$1" -mindepth 1 -maxdepth 1 -exec rm -rf {} +; }

# The product and the program's scratch folders from a saved state: the
# working folder and the one where downloads wait ("~Ricezione"), whose
# folders a run makes when they are not there, so each case starts with the
# changes the run counted.
load_state() {
  wipe "$Q"
  cp -a "$STATES/$1/q/." "$Q/"
  rm -rf "$APP/~Temp" "$APP/~Ricezione"
  [ -d "$STATES/$1/temp" ] && cp -a "$STATES/$1/temp" "$APP/~Temp"
  [ -d "$STATES/$1/ricezione" ] && cp -a "$STATES/$1/ricezione" "$APP/~Ricezione"
  rm -f "$APP"/*.log
}

save_state() {
  rm -rf "${STATES:?}/$1"
  mkdir -p "$STATES/$1/q"
  cp -a "$Q/." "$STATES/$1/q/"
  [ -d "$APP/~Temp" ] && cp -a "$APP/~Temp" "$STATES/$1/temp"
  [ -d "$APP/~Ricezione" ] && cp -a "$APP/~Ricezione" "$STATES/$1/ricezione"
  return 0
}

# Runs the program unattended with the scenario's arguments; extra
# environment switches as arguments (NAME=value). RC is its exit code (99:
# stopped by a crash point).
# Every exit of the program but a crash point's writes its log: a start that
# left none and was not stopped never ran (Wine failed to start it, seen
# once in some thousand starts on a loaded machine), and is made again.
RC=0
WINE_RETRIES=0
prog() {
  local log=$1 try
  shift
  for try in 1 2 3; do
    rm -f "$LOGS/$log"
    (cd "$APP" && env "$@" wine sorvane.exe "${SCENARIO_ARGS[@]}" "/log:$(winpath "$LOGS/$log")") \
      </dev/null >/dev/null 2>&1
    RC=$?
    # A program stopped from outside (by the archiver) is not always
    # reported with its exit code by Wine; its log, which every other exit
    # ends with the exit code, tells.
    if [ -f "$LOGS/$log" ] && ! grep -q "codice di uscita" "$LOGS/$log"; then RC=99; fi
    if [ "$RC" = 99 ] || [ -f "$LOGS/$log" ]; then return; fi
    WINE_RETRIES=$((WINE_RETRIES + 1))
  done
}

# ---- the scenarios ----------------------------------------------------------------

# A small update: 9 product files in 3 folders (two read-only), a package of
# 12 files that replaces 6 of them (one read-only in the product, one
# read-only in the package), adds 6, among them a new folder with a
# subfolder (inside "Morva2000": a package's top holds only what the
# product's does).
scenario_update_fixtures() {
  local before=$W/fixture/before package=$W/fixture/package
  rm -rf "$W/fixture" && mkdir -p "$before" "$package"
  (cd "$before" && mkdir -p Morva2000/Moduli Archivi Stampe &&
    printf 'programma 1.0\n' > Morva2000/Contab.exe &&
    printf 'modulo fatture 1.0\n' > Morva2000/Moduli/Fatture.dll &&
    printf 'modulo registri 1.0\n' > Morva2000/Moduli/Registri.dll &&
    printf 'impostazioni 1.0\n' > Morva2000/Morva.ini &&
    printf 'clienti\n' > Archivi/Clienti.dbf &&
    printf 'indice 1.0\n' > Archivi/Clienti.ntx &&
    printf 'fattura 1.0\n' > Stampe/Fattura.rpt &&
    printf 'bolla 1.0\n' > Stampe/Bolla.rpt &&
    printf 'leggimi 1.0\n' > Leggimi.txt &&
    chmod 444 Morva2000/Moduli/Registri.dll Stampe/Bolla.rpt)
  (cd "$package" && mkdir -p Morva2000/Moduli Morva2000/Nuova/Sotto Archivi Stampe &&
    printf 'programma 2.0 più lungo\n' > Morva2000/Contab.exe &&
    printf 'modulo registri 2.0\n' > Morva2000/Moduli/Registri.dll &&
    printf 'modulo magazzino 2.0\n' > Morva2000/Moduli/Magazzino.dll &&
    printf 'indice 2.0\n' > Archivi/Clienti.ntx &&
    printf 'fattura 2.0\n' > Stampe/Fattura.rpt &&
    printf 'ordine 2.0\n' > Stampe/Ordine.rpt &&
    printf 'leggimi 2.0\n' > Leggimi.txt &&
    printf 'novità 2.0\n' > Morva2000/Novita.txt &&
    printf 'uno\n' > Morva2000/Nuova/Uno.txt &&
    printf 'due\n' > Morva2000/Nuova/Due.txt &&
    printf 'tre\n' > Morva2000/Nuova/Sotto/Tre.txt &&
    printf 'costanti 2.0\n' > Morva2000/Costanti.dat &&
    chmod 444 Morva2000/Costanti.dat)
  # The package made by the stand-in itself (it keeps the read-only
  # attribute), indexed with the demo index key, served from a folder of its own.
  mkdir -p "$W/ftp" && rm -f "$W/ftp"/*
  (cd "$package" && wine "$APP/WinRAR.exe" a -r "$(winpath "$W/ftp/AGGIORNA.zip")" \
     "$(winpath "$package")" >/dev/null 2>&1)
  wine "$BUILD/bin/sorvane-sign.exe" index-sign "$(winpath "$ROOT/demo/keys/demo-index-private.key")" \
    "$(winpath "$ROOT/demo/keys/demo-root-1.txt")" "$(winpath "$W/ftp/sorvane-index.txt")" 14 \
    --package stabile "$(winpath "$W/ftp/AGGIORNA.zip")" >/dev/null 2>&1
  [ -s "$W/ftp/sorvane-index.txt" ] || { echo "crash_sweep: the package could not be indexed"; exit 1; }
  # What the product must be after the update: the package laid over it.
  rm -rf "$W/fixture/after" && cp -a "$before" "$W/fixture/after"
  cp -a "$package/." "$W/fixture/after/"
  SCENARIO_ARGS=(/silent /folder:Q: /package:AGGIORNA /wait:0)
}

# The record the update leaves ($1, its path): the package's publication
# time on one line (before the update the product has none).
scenario_update_record() {
  [ "$(wc -l < "$1")" = 1 ] && LC_ALL=C grep -qxE $'[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\r' "$1"
}

# The further run after a case whose product is old or new ($1): it must
# complete, leaving the product as after and no run folder.
scenario_update_further() {
  prog further.log
  [ "$RC" = 0 ] && cmp -s <(snapshot "$Q") "$AFTER" && [ -z "$(run_folders)" ]
}

# The start that put the product in order ended without reaching its
# scratch folder (exit $RC, its log $2): whether that is how it must end with
# the product old or new ($1). An update's start goes on into a run, unless
# the recovery completed the update: its package is then installed already,
# and the start ends there with exit 0, saying so.
scenario_update_settled() {
  [ "$1" = new ] && [ "$RC" = 0 ] && grep -q "aggiornato: AGGIORNA.zip" "$LOGS/$2"
}

# The undo of that update: the product as the update left it (its archive
# Morva_<stamp>.zip and list Morva_<stamp>.txt beside it, the last-installed
# record) is "before"; the product as before the update is "after". The case
# is an unattended undo of that update.
scenario_undo_fixtures() {
  scenario_update_fixtures
  # The update, whole, by the program under test (no crash point set).
  wipe "$Q"
  cp -a "$W/fixture/before/." "$Q/"
  prog fixture-update.log
  if [ "$RC" != 0 ] || ! cmp -s <(snapshot "$Q") <(snapshot "$W/fixture/after") || [ -n "$(run_folders)" ]; then
    echo "crash_sweep: the update that the undo undoes did not complete (exit $RC)"
    exit 1
  fi
  local archive
  archive=$(cd "$Q" && ls Morva_????-??-??_??-??-??.zip)
  [ -f "$Q/${archive%.zip}.txt" ] || { echo "crash_sweep: the update left no list beside $archive"; exit 1; }
  rm -rf "$W/fixture/updated" "$APP/~Temp" "$APP"/*.log
  mkdir -p "$W/fixture/updated"
  cp -a "$Q/." "$W/fixture/updated/"
  mv "$W/fixture/before" "$W/fixture/original"
  mv "$W/fixture/updated" "$W/fixture/before"
  rm -rf "$W/fixture/after"
  mv "$W/fixture/original" "$W/fixture/after"
  SCENARIO_ARGS=("/restore:$archive" /silent /folder:Q: /wait:0)
}

# The record the undo leaves ($1): the update's, with the note that its
# package was undone.
scenario_undo_record() {
  local installed
  installed=$(head -1 "$W/fixture/before/$RECORD" | tr -d '\r')
  cmp -s "$1" <(printf '%s\r\nundone %s AGGIORNA.zip\r\n' "$installed" "$installed")
}

# Once the undo is complete, the update is no longer the most recent one (the
# undo's own archive and list are): a start refuses to undo it again (exit 1,
# the newer archive named). That refusal, after a recovery that completed the
# undo or a start that found the undo done, is the start's right end.
scenario_undo_settled() {
  [ "$1" = new ] && [ "$RC" = 1 ] && grep -q "ultimo aggiornamento dei Programmi Morva" "$LOGS/$2"
}

# With the product as after the update: the undo again, which must complete.
# With the product as before it: the start that put it in order has already
# been refused as a further undo must be (scenario_undo_settled); nothing
# more is run, unless that start went on into a run (exit 99), when a further
# undo must be refused and change nothing.
scenario_undo_further() {
  if [ "$1" = new ] && [ "$RC" = 1 ]; then return 0; fi
  prog further.log
  if [ "$1" = new ]; then
    [ "$RC" = 1 ] && cmp -s <(snapshot "$Q") "$AFTER" && [ -z "$(run_folders)" ]
  else
    [ "$RC" = 0 ] && cmp -s <(snapshot "$Q") "$AFTER" && [ -z "$(run_folders)" ]
  fi
}

# The undo of that undo: the product as the undo left it (both archives and
# lists beside it, the record noting the package undone) is "before"; the
# product as the update left it is "after". The case is an unattended undo of
# the undo, whose archive holds what the update installed.
scenario_undoundo_fixtures() {
  scenario_undo_fixtures
  # The undo, whole, by the program under test.
  prog fixture-undo.log
  if [ "$RC" != 0 ] || ! cmp -s <(snapshot "$Q") <(snapshot "$W/fixture/after") || [ -n "$(run_folders)" ]; then
    echo "crash_sweep: the undo that the undo of the undo undoes did not complete (exit $RC)"
    exit 1
  fi
  scenario_undo_record "$Q/$RECORD" ||
    { echo "crash_sweep: the undo left a wrong last-installed record: $(record_of "$Q")"; exit 1; }
  local undone=${SCENARIO_ARGS[0]#/restore:} archive
  archive=$(cd "$Q" && ls Morva_????-??-??_??-??-??.zip | grep -vxF "$undone")
  [ "$(echo "$archive" | wc -l)" = 1 ] && [ -f "$Q/${archive%.zip}.txt" ] ||
    { echo "crash_sweep: the undo left no archive with its list beside it"; exit 1; }
  rm -rf "$W/fixture/undone" "$APP/~Temp" "$APP"/*.log
  mkdir -p "$W/fixture/undone"
  cp -a "$Q/." "$W/fixture/undone/"
  rm -rf "$W/fixture/after"
  mv "$W/fixture/before" "$W/fixture/after"
  mv "$W/fixture/undone" "$W/fixture/before"
  SCENARIO_ARGS=("/restore:$archive" /silent /folder:Q: /wait:0)
}

# The record the undo of the undo leaves ($1): the update's again, the note
# of the package undone cleared.
scenario_undoundo_record() {
  cmp -s "$1" "$W/fixture/after/$RECORD"
}

# Once the undo of the undo is complete, its own archive is the most recent:
# a further undo of the undo is refused as a further undo is (exit 1).
scenario_undoundo_settled() { scenario_undo_settled "$@"; }

# As after an undo: with the product as after, the undo of the undo refused
# and nothing changed; with the product as before, the undo of the undo
# again, which must complete.
scenario_undoundo_further() { scenario_undo_further "$@"; }

# Only what changed: release 1 of a product's program files (one of them
# read-only), installed by the program itself, which then keeps its record
# of the files installed; the server then holds release 2 with its
# manifest, each file compressed under its SHA-256 and patches from release
# 1 made by xdelta3 (tests/support/release_layout.py), named by a signed
# index of a higher version. The case is the update to release 2, assembled
# from them: 2 files patched, 2 added, one unchanged, one read-only replaced.
incremental_release() {  # folder, release (1 or 2)
  local tree=$1
  mkdir -p "$tree/Morva2000/Moduli"
  "$PY" -c '
import random, sys
r = random.Random(7)
data = bytearray(r.getrandbits(8) for _ in range(48 * 1024))
if sys.argv[2] == "2":
    data[20000:20008] = b"release2"
open(sys.argv[1], "wb").write(data)
' "$tree/Morva2000/Contab.exe" "$2"
  printf 'modulo fatture 1.0\n' > "$tree/Morva2000/Moduli/Fatture.dll"
  printf 'impostazioni %s.0\n' "$2" > "$tree/Morva2000/Moduli/Registri.dll"
  printf 'leggimi %s.0\n' "$2" > "$tree/Leggimi.txt"
  if [ "$2" = 2 ]; then
    mkdir -p "$tree/Morva2000/Nuova"
    printf 'modulo magazzino 2.0\n' > "$tree/Morva2000/Moduli/Magazzino.dll"
    printf 'uno\n' > "$tree/Morva2000/Nuova/Uno.txt"
  fi
  chmod 444 "$tree/Morva2000/Moduli/Registri.dll"
}

# The release of folder $1 on the server: its package (the whole tree, the
# full package's way), its manifest and contents, patches from $3 when
# given, and the index naming them, signed after the index in $2 if any.
incremental_publish() {
  local tree=$1 previous=$2 earlier=${3:-} manifest=$W/fixture/manifest.txt
  rm -f "$W/ftp/AGGIORNA.zip"
  (cd "$tree" && wine "$APP/WinRAR.exe" a -r "$(winpath "$W/ftp/AGGIORNA.zip")" "$(winpath "$tree")" >/dev/null 2>&1)
  wine "$BUILD/bin/sorvane-sign.exe" manifest "$(winpath "$tree")" "$(winpath "$manifest")" >/dev/null 2>&1
  "$PY" "$ROOT/tests/support/release_layout.py" "$W/ftp" "$tree" "$manifest" $earlier ||
    { echo "crash_sweep: the release's contents could not be laid out"; exit 1; }
  local args=()
  [ -n "$previous" ] && args=(--previous "$(winpath "$previous")")
  wine "$BUILD/bin/sorvane-sign.exe" index-sign "$(winpath "$ROOT/demo/keys/demo-index-private.key")" \
    "$(winpath "$ROOT/demo/keys/demo-root-1.txt")" "$(winpath "$W/ftp/sorvane-index.txt")" 14 "${args[@]}" \
    --package stabile "$(winpath "$W/ftp/AGGIORNA.zip")" --manifest stabile "$(winpath "$manifest")" >/dev/null 2>&1
  grep -q '^manifest ' "$W/ftp/sorvane-index.txt" 2>/dev/null ||
    { echo "crash_sweep: the release could not be indexed with its manifest"; exit 1; }
}

scenario_incremental_fixtures() {
  local before=$W/fixture/before release1=$W/fixture/release1 release2=$W/fixture/release2
  rm -rf "$W/fixture" && mkdir -p "$before" "$release1" "$release2"
  mkdir -p "$W/ftp" && rm -rf "$W/ftp"/*
  incremental_release "$release1" 1
  incremental_release "$release2" 2
  # Release 1, which the product holds already: the program finds nothing
  # to install and records the files as installed.
  incremental_publish "$release1" ""
  SCENARIO_ARGS=(/silent /folder:Q: /package:AGGIORNA /wait:0)
  wipe "$Q"
  cp -a "$release1/." "$Q/"
  mkdir -p "$Q/Archivi" && printf 'clienti\n' > "$Q/Archivi/Clienti.dbf"
  prog fixture-release1.log
  if [ "$RC" != 0 ] || [ ! -f "$Q/sorvane-manifesto.txt" ]; then
    echo "crash_sweep: release 1 was not recorded as installed (exit $RC)"
    exit 1
  fi
  rm -rf "$before" && mkdir -p "$before" && cp -a "$Q/." "$before/"
  rm -rf "$APP/~Temp" "$APP/~Ricezione" "$APP"/*.log
  cp "$W/ftp/sorvane-index.txt" "$W/fixture/index1.txt"
  incremental_publish "$release2" "$W/fixture/index1.txt" "$release1"
  # What the product must be after: release 2's program files over it.
  rm -rf "$W/fixture/after" && cp -a "$before" "$W/fixture/after"
  cp -a "$release2/Morva2000/." "$W/fixture/after/Morva2000/"
  cp -a "$release2/Leggimi.txt" "$W/fixture/after/"
}

scenario_incremental_record() { scenario_update_record "$@"; }
scenario_incremental_settled() { scenario_update_settled "$@"; }

# As the update's, and then the product checked whole against the record
# the run left: every file of release 2, as installed.
scenario_incremental_further() {
  scenario_update_further "$@" || return 1
  local args=("${SCENARIO_ARGS[@]}")
  SCENARIO_ARGS=(/verifica /silent /folder:Q:)
  prog verify.log
  SCENARIO_ARGS=("${args[@]}")
  [ "$RC" = 0 ]
}

# A repair: release 2 installed by the update above, then one file altered
# (the read-only one) and one deleted; the case is the unattended repair,
# which must put back exactly release 2 and leave the customer's file alone.
scenario_repair_fixtures() {
  scenario_incremental_fixtures
  wipe "$Q"
  cp -a "$W/fixture/before/." "$Q/"
  prog fixture-update.log
  if [ "$RC" != 0 ] || ! cmp -s <(snapshot "$Q") <(snapshot "$W/fixture/after") || [ -n "$(run_folders)" ]; then
    echo "crash_sweep: the update to release 2 did not complete (exit $RC)"
    exit 1
  fi
  rm -rf "$APP/~Temp" "$APP/~Ricezione" "$APP"/*.log
  rm -rf "$W/fixture/after" && mkdir -p "$W/fixture/after" && cp -a "$Q/." "$W/fixture/after/"
  chmod u+w "$Q/Morva2000/Moduli/Registri.dll"
  printf 'alterato a mano\n' > "$Q/Morva2000/Moduli/Registri.dll"
  rm -f "$Q/Morva2000/Nuova/Uno.txt"
  printf 'mio\n' > "$Q/Morva2000/Mio.txt"
  printf 'mio\n' > "$W/fixture/after/Morva2000/Mio.txt"
  rm -rf "$W/fixture/before" && mkdir -p "$W/fixture/before" && cp -a "$Q/." "$W/fixture/before/"
  SCENARIO_ARGS=(/ripara /silent /folder:Q: /wait:0)
}

# A repair leaves the last-installed record as the update left it.
scenario_repair_record() { cmp -s "$1" "$W/fixture/before/$RECORD"; }

# Once the repair is complete there is nothing to repair: a start ends there
# (exit 0), saying so.
scenario_repair_settled() {
  [ "$1" = new ] && [ "$RC" = 0 ] && grep -q "nulla da riparare" "$LOGS/$2"
}

scenario_repair_further() { scenario_incremental_further "$@"; }

declare -F "scenario_${SCENARIO}_fixtures" >/dev/null ||
  { echo "crash_sweep: unknown scenario $SCENARIO" >&2; exit 3; }

# ---- setting up -------------------------------------------------------------------

rm -rf "$W/app" "$LOGS" "$STATES" "$W/broken"
mkdir -p "$APP" "$LOGS" "$STATES" "$Q"
cp "$BUILD/bin/sorvane-demokey-crashtest.exe" "$APP/sorvane.exe"
cp "$BUILD/bin/WinRAR.exe" "$APP/WinRAR.exe"
# The server, which the update (and the update an undo undoes) downloads from.
mkdir -p "$W/ftp"
"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$W/ftp" --port "$SORVANE_TEST_FTP_PORT" \
  > "$W/ftp.log" 2>&1 &
FTP_PID=$!
stop_ftp() { kill "$FTP_PID" 2>/dev/null; wait "$FTP_PID" 2>/dev/null; }
if [ -n "$IN_HARNESS" ]; then trap stop_ftp EXIT; else trap 'stop_ftp; harness_stop' EXIT; fi
for _ in $(seq 50); do grep -q READY "$W/ftp.log" && break; sleep 0.1; done
grep -q READY "$W/ftp.log" ||
  { echo "crash_sweep: no FTP server on port $SORVANE_TEST_FTP_PORT"; cat "$W/ftp.log"; exit 1; }

SCENARIO_ARGS=()
"scenario_${SCENARIO}_fixtures"


BEFORE=$W/before.snap
AFTER=$W/after.snap
snapshot "$W/fixture/before" > "$BEFORE"
snapshot "$W/fixture/after" > "$AFTER"
BEFORE_RECORD=$(record_of "$W/fixture/before")
BEFORE_SEQUENCE=$(sequence_of "$W/fixture/before")
wipe "$Q"
cp -a "$W/fixture/before/." "$Q/"
save_state initial

# The run once, whole, with its list of changes: M, and for each change the
# journal's last step and the number within it.
CHANGES=$W/changes.txt
rm -f "$CHANGES"
prog count.log SORVANE_TEST_CHANGE_LIST="$(winpath "$CHANGES")"
if [ "$RC" != 0 ] || ! cmp -s <(snapshot "$Q") "$AFTER" || [ -n "$(run_folders)" ]; then
  echo "crash_sweep: the run without a stop did not give the product expected after it (exit $RC)"
  diff <(snapshot "$Q") "$AFTER" | head -20
  exit 1
fi
# The record the run leaves when it ends by itself: what "new" means for it;
# the same for the run counter, which only a successful run raises.
AFTER_RECORD=$(record_of "$Q")
AFTER_SEQUENCE=$(sequence_of "$Q")
if [ "$AFTER_SEQUENCE" = "$BEFORE_SEQUENCE" ]; then
  echo "crash_sweep: the run without a stop left the run counter as it was: $AFTER_SEQUENCE"
  exit 1
fi
if [[ $AFTER_RECORD != "hidden "* ]] || ! "scenario_${SCENARIO}_record" "$Q/$RECORD"; then
  echo "crash_sweep: the run without a stop left a wrong last-installed record: $AFTER_RECORD"
  exit 1
fi
tr -d '\r' < "$CHANGES" | awk '$1 != "-"' > "$W/counted.txt"
M=$(wc -l < "$W/counted.txt")
# step and position of change k
STEP_OF=()
POS_OF=()
KIND_OF=()
while read -r n kind step pos _; do
  STEP_OF[n]=$step
  POS_OF[n]=$pos
  KIND_OF[n]=$kind
done < "$W/counted.txt"
echo "crash_sweep: scenario $SCENARIO, M=$M changes in the run"

# ---- one case ---------------------------------------------------------------------

# The start that puts the product in order is stopped right after its
# recovery (at its first change to the program's scratch folder, which a run
# always makes before it touches the product): exit 99 then, 2 when it could
# not put the product in order.
RECOVER=(SORVANE_TEST_STOP_IN_FOLDER="$APP_TEMP_WIN")

# A program stopped dead is gone when its start returns, but Wine closes its
# handles a moment later: the locks (delete-on-close) go then, and a file it
# held open may still be settling. Looked at before that, a loaded machine
# once showed a product that a copy made a moment later found whole. So the
# verdict waits (10 s at most) until the run's locks are gone, that is until
# Wine has finished with the stopped program.
settle_after_stop() {
  local tries=0
  while { [ -e "$Q/sorvane.lock" ] || [ -e "$APP/sorvane-programma.lock" ]; } && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

# The verdict on the product after such a start (its log: $1, the case's
# kind: $2): old or new, its last-installed record the one that outcome
# leaves, with no run folder, and a further run that completes and leaves
# the record as after; in kind d also support (exit 2, the folder kept, the
# product old or new, the record as before or after, the operator told in
# the log). OUTCOME and WHY.
verdict() {
  local log=$1 kind=$2 state folders record expected sequence expected_sequence
  settle_after_stop
  snapshot "$Q" > "$W/now.snap"
  record=$(record_of "$Q")
  sequence=$(sequence_of "$Q")
  folders=$(run_folders)
  if cmp -s "$W/now.snap" "$BEFORE"; then state=old expected=$BEFORE_RECORD expected_sequence=$BEFORE_SEQUENCE
  elif cmp -s "$W/now.snap" "$AFTER"; then state=new expected=$AFTER_RECORD expected_sequence=$AFTER_SEQUENCE
  else
    OUTCOME=BROKEN
    WHY="product mixed: $(diff "$BEFORE" "$W/now.snap" | grep -c '^[<>]') lines from before, $(diff "$AFTER" "$W/now.snap" | grep -c '^[<>]') from after; exit $RC"
    return
  fi
  if [ -n "$folders" ]; then
    if [ "$kind" = d ] && [ "$RC" = 2 ] && grep -q "assistenza" "$LOGS/$log" 2>/dev/null; then
      # The run has not ended: its end may or may not have written the record.
      if { [ "$record" != "$BEFORE_RECORD" ] && [ "$record" != "$AFTER_RECORD" ]; } ||
         { [ "$sequence" != "$BEFORE_SEQUENCE" ] && [ "$sequence" != "$AFTER_SEQUENCE" ]; }; then
        OUTCOME=BROKEN
        WHY="support ($state), but the last-installed record or the run counter is neither as before nor as after: $record, $sequence"
        return
      fi
      OUTCOME=support
      WHY="($state)"
      return
    fi
    OUTCOME=BROKEN
    WHY="run folder kept, product $state, exit $RC"
    return
  fi
  if [ "$RC" != 99 ] && ! "scenario_${SCENARIO}_settled" "$state" "$log"; then
    OUTCOME=BROKEN
    WHY="product $state but exit $RC"
    return
  fi
  if [ "$record" != "$expected" ]; then
    OUTCOME=BROKEN
    WHY="product $state, but the last-installed record is not as $state: $record (as $state: $expected); exit $RC"
    return
  fi
  if [ "$sequence" != "$expected_sequence" ]; then
    OUTCOME=BROKEN
    WHY="product $state, but the run counter is not as $state: $sequence (as $state: $expected_sequence); exit $RC"
    return
  fi
  if ! "scenario_${SCENARIO}_further" "$state"; then
    OUTCOME=BROKEN
    WHY="product $state, but the further run ended $RC"
    return
  fi
  record=$(record_of "$Q")
  if [ "$record" != "$AFTER_RECORD" ]; then
    OUTCOME=BROKEN
    WHY="product $state, the further run ended $RC, but left the last-installed record not as after: $record"
    return
  fi
  OUTCOME=$state
  WHY=""
}

declare -A TOTAL
CASES=0
BROKEN=0
row() {  # kind, case, step, outcome, why
  printf '%-2s %-24s %-20s %-8s %s\n' "$1" "$2" "$3" "$4" "$5"
  TOTAL[$1,$4]=$(( ${TOTAL[$1,$4]:-0} + 1 ))
  CASES=$((CASES + 1))
  [ "$4" = BROKEN ] && BROKEN=$((BROKEN + 1))
  if [ "$4" = BROKEN ]; then
    local keep="$W/broken/$1-${2//[^A-Za-z0-9_-]/_}"
    mkdir -p "$keep" && cp "$LOGS"/*.log "$keep/" 2>/dev/null
    cp -a "$Q" "$keep/q" 2>/dev/null
  fi
  return 0
}

# The case's name: the change's number, its step and its place in the step.
name_of() { echo "$1:${STEP_OF[$1]}+${POS_OF[$1]}"; }

# The recovery's own changes on state $1 (after the run stopped at change
# k), counted through its list of changes: RECOVERY_CHANGES.
count_recovery() {
  load_state "$1"
  rm -f "$W/rchanges.txt"
  prog count-recovery.log "${RECOVER[@]}" SORVANE_TEST_CHANGE_LIST="$(winpath "$W/rchanges.txt")"
  # The scratch folder's change (the stop after the recovery) is not the recovery's.
  RECOVERY_CHANGES=$(tr -d '\r' 2>/dev/null < "$W/rchanges.txt" | awk '$1 != "-"' | grep -vic '~Temp' || true)
}

# The run stopped at change k (kinds a, b): RC of the stopped run.
stop_run_at() {
  load_state initial
  prog "run.log" SORVANE_TEST_STOP_AT_CHANGE="$1" "${@:2}"
}

# The sample CI runs, fixed by step and position within the step (the
# step's journal line is position 0), so that a change to one step of the
# run moves no point of another: every step boundary, and about 20 interior
# points.
# The recovery that the kind x stops in the archiver: the one after the run
# stopped at this change, in the middle of its integration.
case $SCENARIO in
  update)
    SAMPLE_BOUNDARIES="start+9 moving-aside+0 archive-written+0 archive-verified+0 integration-begun+0 finalize-move+0 finished-updated+0"
    SAMPLE_INTERIOR="start+1 start+5 start+6 start+7 start+8 moving-aside+1 moving-aside+2 moving-aside+5
      moving-aside+11 archive-written+2 archive-written+12 archive-verified+1 archive-verified+2
      integration-begun+1 integration-begun+8 integration-begun+14 finalize-move+1 finalize-move+8
      finalize-move+15 finalize-move+16 finished-updated+1 finished-updated+10"
    X_RECOVERY_POINT=integration-begun+8
    SAMPLE_SMALL=0 ;;
  undo)
    # The undo's scratch work (the archive unpacked) comes before its
    # journal, so its first line is start+7.
    SAMPLE_BOUNDARIES="start+7 moving-aside+0 archive-written+0 archive-verified+0 integration-begun+0 finalize-move+0 finished-updated+0"
    SAMPLE_INTERIOR="start+1 start+3 start+5 start+6 moving-aside+1 moving-aside+13 moving-aside+16
      moving-aside+20 archive-written+2 archive-written+12 archive-verified+2 integration-begun+1
      integration-begun+6 integration-begun+13 integration-begun+16 finalize-move+1 finalize-move+5
      finalize-move+6 finalize-move+8 finalize-move+10 finished-updated+1 finished-updated+8"
    X_RECOVERY_POINT=integration-begun+8
    # A smaller sample, to keep CI's time: kind b at the journal lines only,
    # the recovery stopped at its first and last change, three cuts a line.
    SAMPLE_SMALL=1 ;;
  incremental)
    # The release's files fetched and assembled come before the journal
    # (start+57); its interior points around them, the files the run keeps
    # in its folder (start+59, +61) and the records the end writes
    # (finalize-move+8 the last-installed record, +10 the installed files',
    # +12 the record of before beside the archive).
    SAMPLE_BOUNDARIES="start+57 moving-aside+0 archive-written+0 archive-verified+0 integration-begun+0 finalize-move+0 finished-updated+0"
    SAMPLE_INTERIOR="start+6 start+11 start+22 start+40 start+56 start+59 start+61 moving-aside+1 moving-aside+4
      archive-written+2 archive-verified+1 integration-begun+1 integration-begun+5 finalize-move+1 finalize-move+4
      finalize-move+8 finalize-move+10 finalize-move+12 finalize-move+14 finished-updated+1 finished-updated+10"
    X_RECOVERY_POINT=integration-begun+5
    SAMPLE_SMALL=1 ;;
  repair)
    # The files fetched come before the journal (start+28); the end writes
    # no last-installed record, only the installed files' (finalize-move+4).
    SAMPLE_BOUNDARIES="start+28 moving-aside+0 archive-written+0 archive-verified+0 integration-begun+0 finalize-move+0 finished-updated+0"
    SAMPLE_INTERIOR="start+6 start+15 start+22 start+24 start+27 start+30 start+32 moving-aside+1 moving-aside+3
      archive-written+2 archive-verified+1 integration-begun+1 integration-begun+3 finalize-move+1 finalize-move+2
      finalize-move+4 finalize-move+6 finalize-move+8 finished-updated+1 finished-updated+8"
    X_RECOVERY_POINT=integration-begun+3
    SAMPLE_SMALL=1 ;;
  undoundo)
    # As the undo's; its interior points around the record: finalize-move+15
    # and +16 write it (the note of the package undone cleared), +17 the list.
    SAMPLE_BOUNDARIES="start+7 moving-aside+0 archive-written+0 archive-verified+0 integration-begun+0 finalize-move+0 finished-updated+0"
    SAMPLE_INTERIOR="start+1 start+3 start+5 start+6 moving-aside+1 moving-aside+5 moving-aside+9
      moving-aside+10 archive-written+2 archive-written+12 archive-verified+2 integration-begun+1
      integration-begun+8 integration-begun+16 finalize-move+1 finalize-move+8 finalize-move+14
      finalize-move+15 finalize-move+16 finalize-move+17 finished-updated+1 finished-updated+10"
    X_RECOVERY_POINT=integration-begun+8
    SAMPLE_SMALL=1 ;;
esac

# The change named step+position, or nothing when the run has no such change.
change_named() {
  awk -v step="${1%+*}" -v pos="${1##*+}" '$3 == step && $4 == pos { print $1 }' "$W/counted.txt"
}

# Which k: every change, or the sample's.
pick_changes() {
  if [ -n "$ONLY" ]; then printf '%s\n' $ONLY; return; fi
  if [ "$SAMPLE" = 0 ]; then seq 1 "$M"; return; fi
  local point k
  for point in $SAMPLE_BOUNDARIES $SAMPLE_INTERIOR; do
    k=$(change_named "$point")
    if [ -z "$k" ]; then echo "crash_sweep: the run has no change $point" >&2; echo 0; continue; fi
    echo "$k"
  done | sort -n | uniq
}

# Spread of j over a recovery's R changes: first, last, middle and a few
# between (the sample: first, middle, last).
spread() {
  local R=$1
  if [ "$R" -le 0 ]; then return; fi
  if [ "$SAMPLE" = 1 ] && [ "$SAMPLE_SMALL" = 1 ]; then printf '%s\n' 1 "$R" | sort -n | uniq; return; fi
  if [ "$SAMPLE" = 1 ]; then printf '%s\n' 1 $(( (R + 1) / 2 )) "$R" | sort -n | uniq; return; fi
  printf '%s\n' 1 $(( R / 4 )) $(( R / 2 )) $(( 3 * R / 4 )) "$R" | awk '$1 >= 1' | sort -n | uniq
}

has_kind() { [[ $KINDS == *$1* ]]; }

# ---- kinds a, b and c -------------------------------------------------------------

KS=$(pick_changes)
# The small sample's kind b: at the step boundaries alone.
B_KS=$(for point in $SAMPLE_BOUNDARIES; do change_named "$point"; done | tr '\n' ' ')
for k in $KS; do
  if [ "$k" = 0 ]; then row a "missing" "-" BROKEN "a sample point is not in the run"; continue; fi
  name=$(name_of "$k")
  if has_kind a || has_kind c; then
    stop_run_at "$k"
    stoppedRC=$RC
    save_state "k$k"
    if has_kind a; then
      if [ "$stoppedRC" != 99 ]; then row a "$name" "${STEP_OF[$k]}" BROKEN "the run did not stop (exit $stoppedRC)"
      else
        prog recover.log "${RECOVER[@]}"
        verdict recover.log a
        row a "$name" "${STEP_OF[$k]}" "$OUTCOME" "$WHY"
      fi
    fi
    if has_kind c; then
      count_recovery "k$k"
      for j in $(spread "$RECOVERY_CHANGES"); do
        load_state "k$k"
        prog recover.log SORVANE_TEST_STOP_AT_CHANGE="$j"
        if [ "$RC" != 99 ]; then
          row c "$name/$j" "${STEP_OF[$k]}" BROKEN "the recovery did not stop at its change $j (exit $RC)"
          continue
        fi
        prog third.log "${RECOVER[@]}"
        verdict third.log c
        row c "$name/$j" "${STEP_OF[$k]}" "$OUTCOME" "$WHY"
      done
    fi
  fi
  if has_kind b && { [ "$SAMPLE" = 0 ] || [ "$SAMPLE_SMALL" = 0 ] || [[ " $B_KS " == *" $k "* ]]; }; then
    stop_run_at "$k" SORVANE_TEST_SESSION_END=1
    if [ "$RC" != 99 ]; then row b "$name" "${STEP_OF[$k]}" BROKEN "the run did not stop (exit $RC)"
    else
      prog recover.log "${RECOVER[@]}"
      verdict recover.log b
      row b "$name" "${STEP_OF[$k]}" "$OUTCOME" "$WHY"
    fi
  fi
done

# ---- kind d: the journal's last line cut --------------------------------------------

# The lengths at which a line of $1 bytes is cut: every one, or the sample's
# (none of it, one byte, the middle, all but its line end, all but its
# last byte).
cut_lengths() {
  if [ "$SAMPLE" = 0 ]; then seq 0 $(( $1 - 1 )); return; fi
  if [ "$SAMPLE_SMALL" = 1 ]; then printf '%s\n' 0 $(( $1 / 2 )) $(( $1 - 1 )) | sort -n | uniq; return; fi
  printf '%s\n' 0 1 $(( $1 / 2 )) $(( $1 - 2 )) $(( $1 - 1 )) | sort -n | uniq
}

if has_kind d; then
  for k in $(awk '$2 == "journal" { print $1 }' "$W/counted.txt"); do
    name=$(name_of "$k")
    stop_run_at "$k"
    if [ "$RC" != 99 ]; then row d "$name" "${STEP_OF[$k]}" BROKEN "the run did not stop (exit $RC)"; continue; fi
    save_state d
    journal=$(find "$Q" -mindepth 2 -maxdepth 2 -name journal.txt | head -1)
    size=$(stat -c %s "$journal")
    # Where the last line begins: after the line end before the last one.
    start=$("$PY" -c 'import sys; t=open(sys.argv[1],"rb").read(); print(t.rfind(b"\r\n", 0, len(t) - 2) + 2)' "$journal")
    for cut in $(cut_lengths $((size - start))); do
      load_state d
      journal=$(find "$Q" -mindepth 2 -maxdepth 2 -name journal.txt | head -1)
      truncate -s $((start + cut)) "$journal"
      prog recover.log "${RECOVER[@]}"
      verdict recover.log d
      row d "$name/cut$cut" "${STEP_OF[$k]}" "$OUTCOME" "$WHY"
    done
  done
fi

# ---- kind x: the archiver stops itself ------------------------------------------------

# The text that tells one archiver run from the others in its command line:
# " a -r " for the archive, else the name of the folder it extracts into.
archiver_run_of() {
  case $1 in
    *" a -r "*) echo " a -r " ;;
    *) echo "$1" | sed 's/.*"\([^"]*\)\\"$/\1/; s/.*\\//' ;;
  esac
}

# The files n after which the archiver stops: every one until it ends by
# itself, or the sample's few.
file_counts() { if [ "$SAMPLE" = 0 ]; then seq 1 200; else printf '%s\n' 1 3 6; fi; }

if has_kind x; then
  # In the run.
  while read -r k _ step pos command; do
    run=$(archiver_run_of "$command")
    for n in $(file_counts); do
      load_state initial
      prog run.log SORVANE_TEST_ARCHIVER_STOP_AFTER_FILE="$n" SORVANE_TEST_ARCHIVER_STOP_ONLY="$run"
      [ "$RC" = 99 ] || break  # the archiver wrote fewer files
      prog recover.log "${RECOVER[@]}"
      verdict recover.log x
      row x "$k:$step+$pos/file$n" "$step" "$OUTCOME" "$WHY"
    done
  done < <(awk '$2 == "start"' "$W/counted.txt")
  # In a recovery that rebuilds the backup folder from the archive: the run
  # stopped in the middle of its integration.
  k=$(change_named "$X_RECOVERY_POINT")
  stop_run_at "$k"
  save_state xk
  count_recovery xk
  while read -r j _ step pos command; do
    run=$(archiver_run_of "$command")
    for n in $(file_counts); do
      load_state xk
      prog recover.log SORVANE_TEST_ARCHIVER_STOP_AFTER_FILE="$n" SORVANE_TEST_ARCHIVER_STOP_ONLY="$run"
      [ "$RC" = 99 ] || break
      prog third.log "${RECOVER[@]}"
      verdict third.log x
      row x "$(name_of "$k")/$j:$step+$pos/file$n" "$step" "$OUTCOME" "$WHY"
    done
  done < <(tr -d '\r' < "$W/rchanges.txt" | awk '$1 != "-" && $2 == "start"')
fi

# ---- totals -----------------------------------------------------------------------

wipe "$Q"  # Q: is left empty, as the benchmarks leave it
finished=$(date +%s)
echo
echo "crash_sweep: scenario $SCENARIO, M=$M, $CASES cases in $((finished - started)) s"
for kind in a b c d x; do
  has_kind "$kind" || continue
  line="  kind $kind:"
  total=0
  for outcome in old new support BROKEN; do
    n=${TOTAL[$kind,$outcome]:-0}
    total=$((total + n))
    line="$line $outcome $n"
  done
  echo "$line (cases $total)"
done
echo "crash_sweep: BROKEN $BROKEN (starts made again after Wine did not run them: $WINE_RETRIES)"
[ "$BROKEN" = 0 ]
