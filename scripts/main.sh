#!/usr/bin/env bash
# The main job: sets up and builds, runs the demo of the data set object, then
# loads from the reference server: a sample table through the command-line
# client and through the Python module (load, edit, change set), and runs
# the Python editing example.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
python=/usr/bin/python3

scripts/setup.sh default
./$build/tools/tzdataset-demo

# The reference server on an ephemeral port.  Its standard input is a pipe
# that this script holds open, and it stops at the pipe's end of file, so it
# goes away with the script however the script ends; the trap also stops it
# by its process id.
work=$(mktemp -d)
server_pid=""
stop_server() {
  exec 3>&-
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

mkfifo "$work/stdin"
"./$build/tools/server/tzdataset-server" --data share/sample --port 0 \
  --port-file "$work/port" --exit-on-eof --quiet <"$work/stdin" >/dev/null &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 200); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
port=$(cat "$work/port" 2>/dev/null || true)
if ! [[ $port =~ ^[0-9]{1,5}$ ]]; then
  echo "main.sh: the reference server did not start" >&2
  exit 1
fi
address="http://127.0.0.1:$port"
echo "reference server at $address"

echo
echo "== tzdataset fetch $address/data/orders"
"./$build/tools/cli/tzdataset" fetch "$address/data/orders"

echo
echo "== examples/load_and_edit.py"
PYTHONPATH=$build/python "$python" examples/load_and_edit.py "$address"

echo
echo "== examples/edit_and_filter.py"
PYTHONPATH=$build/python "$python" examples/edit_and_filter.py

stop_server
