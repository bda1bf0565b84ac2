#!/usr/bin/env bash
# Builds the release build and starts the program.
#   ./run.sh              runs on the embedded sample forum (demo-home/)
#   ./run.sh --home DIR   runs on a real program folder
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DJOX_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

HOME_DIR=""
ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --home) HOME_DIR="$2"; shift 2 ;;
    *) ARGS+=("$1"); shift ;;
  esac
done

if [ -n "$HOME_DIR" ]; then
  mkdir -p "$HOME_DIR"
  export JOXREADER_HOME="$(cd "$HOME_DIR" && pwd)"
  echo "run.sh: starting JOXReader on $JOXREADER_HOME"
  exec build/JOXReader "${ARGS[@]}"
fi

export JOXREADER_HOME="$PWD/demo-home"
mkdir -p "$JOXREADER_HOME"
SERVER_PID=""
if [ -x build/tools/sample-forum ]; then
  PORT_FILE=$(mktemp)
  # The port of the last run, when it is still free, keeps the addresses in cached posts valid.
  PORT_ARGS=()
  LAST_PORT=$(cat "$JOXREADER_HOME/sample-forum.port" 2>/dev/null || true)
  if [[ "$LAST_PORT" =~ ^[0-9]+$ ]]; then PORT_ARGS=(--try-port "$LAST_PORT"); fi
  # What is written to the sample forum stays in the demo folder across runs.
  build/tools/sample-forum "${PORT_ARGS[@]}" --port-file "$PORT_FILE" \
    --state "$JOXREADER_HOME/sample-forum.journal" &
  SERVER_PID=$!
  trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
  PORT=$(cat "$PORT_FILE")
  printf '%s\n' "$PORT" > "$JOXREADER_HOME/sample-forum.port"
  FIRST_RUN=0
  [ -f "$JOXREADER_HOME/JOXReader.ini" ] || FIRST_RUN=1
  # The port may change between runs; only the forum's addresses are rewritten.
  build/tools/sample-forum --write-ini "$JOXREADER_HOME/JOXReader.ini" --port "$PORT" \
    --prepare-home "$JOXREADER_HOME" --no-serve
  if [ "$FIRST_RUN" = 1 ]; then
    # A newcomer starts with the sample forum's welcome thread open.
    printf '\r\n[Session]\r\nRestoreThreads=1\r\n' >> "$JOXREADER_HOME/JOXReader.ini"
    printf '101\r\n' > "$JOXREADER_HOME/Threads.rcn"
  fi
  echo "run.sh: sample forum on 127.0.0.1:$PORT"
fi
echo "run.sh: starting JOXReader on $JOXREADER_HOME"
build/JOXReader "${ARGS[@]}"
