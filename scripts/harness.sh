# Sourced by the test and demo scripts: the build, a private Wine prefix, a
# headless display and the FTP control daemon. Every process started here is
# stopped by its PID in harness_stop.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${SORVANE_BUILD_DIR:-$ROOT/build}
PY=/usr/bin/python3   # Debian's, which has pyftpdlib
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$BUILD/wineprefix"
HARNESS_PIDS=()

free_port() {
  "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The FTP port compiled into the test build stays the same while it is free.
ftp_port() {
  local file="$BUILD/ftp-port" port=""
  [ -f "$file" ] && port=$(cat "$file")
  if [ -z "$port" ] || ! "$PY" -c "import socket,sys; s=socket.socket(); s.bind(('127.0.0.1',$port))" 2>/dev/null; then
    port=$(free_port)
  fi
  mkdir -p "$BUILD"
  echo "$port" > "$file"
  echo "$port"
}

# The SHA-256 of a certificate's public key (SubjectPublicKeyInfo, DER): the
# pin the program compares with the server's key.
key_pin() {
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1
}

# The test build and the demo speak TLS with the demo FTP certificates of
# demo/keys: the current key's pin and the next one's are compiled in.
# The test build's sorvane.exe installs unsigned packages, on purpose: the
# tests of everything but signatures run it. sorvane-demokey.exe, built beside
# it, is the program with the demo key, which the tests of signed packages and
# the demo run.
harness_build() {
  local port pins
  port=$(ftp_port)
  export SORVANE_TEST_FTP_PORT=$port
  pins="$(key_pin "$ROOT/demo/keys/ftp-demo-cert.pem");$(key_pin "$ROOT/demo/keys/ftp-demo-next-cert.pem")"
  cmake -S "$ROOT" -B "$BUILD" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSORVANE_FTP_HOST="127.0.0.1:$port" \
    -DSORVANE_FTP_TLS=ON -DSORVANE_FTP_TLS_PIN="$pins" \
    -DSORVANE_UNSIGNED_PACKAGES=ON >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}

# The build for a benchmark: its output goes to a log, shown (its end) only
# when the build fails, which ends the script.
harness_build_quietly() {
  local name=$1 log="$BUILD/$1-build.log"
  mkdir -p "$BUILD"
  if ! harness_build > "$log" 2>&1; then
    tail -20 "$log"
    echo "$name: the build failed (log: $log)"
    exit 1
  fi
}

# A private prefix, made once: a virtual desktop (title bars, quick closes)
# and Q: mapped to a folder of the build.
harness_prefix() {
  mkdir -p "$BUILD/qdrive"
  if [ ! -f "$WINEPREFIX/.sorvane-ready-2" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    # Message boxes must not wait for a crash dialog when a test program dies.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # Arial is the windows' font; Liberation Sans has its metrics.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1
    wineserver -w
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.sorvane-ready-2"
  fi
  ln -sfn "$BUILD/qdrive" "$WINEPREFIX/dosdevices/q:"
}

harness_display() {
  if [ -n "${SORVANE_USE_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then return; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  HARNESS_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

harness_ftp_daemon() {
  local portfile="$BUILD/ftpctl-port"
  rm -f "$portfile"
  "$PY" "$ROOT/tests/ftpserver/ftpctl.py" --port-file "$portfile" &
  HARNESS_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  export SORVANE_FTPCTL_PORT=$(cat "$portfile")
}

# A loopback FTP server of the tests (tests/ftpserver/ftpserve.py) on folder
# $1 and port $2, its output in $3, further arguments its own (--plain);
# returns once it is ready, its PID in HARNESS_FTP_PID. harness_stop stops it.
harness_serve_ftp() {
  local root=$1 port=$2 log=$3
  shift 3
  "$PY" "$ROOT/tests/ftpserver/ftpserve.py" "$@" --root "$root" --port "$port" > "$log" 2>&1 &
  HARNESS_FTP_PID=$!
  HARNESS_PIDS+=($HARNESS_FTP_PID)
  for _ in $(seq 50); do grep -qs READY "$log" && break; sleep 0.1; done
}

harness_start() {
  harness_prefix
  harness_display
  harness_ftp_daemon
  # Wine's own services start once here, not inside the first test.
  wineserver -p
  wine wineboot >/dev/null 2>&1 || true
}

harness_stop() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in "${HARNESS_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${HARNESS_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  HARNESS_PIDS=()
}
