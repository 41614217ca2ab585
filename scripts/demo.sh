#!/usr/bin/env bash
# A tour of Tavix in one command: installs what is missing, builds the tavix
# tool and the simulator, starts a simulated device as COM7 in a temporary
# port folder and walks through it with the tool, ending with a refusal, a
# timeout, and the test panel in the browser (kept running until Enter when
# the demo runs in a terminal). Cleans up after itself; exits non-zero if
# any step does not do what it shows.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "=== installing dependencies and building"
# Only what the tool and the simulator need: no test or cross toolchains.
scripts/install-deps.sh build cli panel
cmake --preset demo >/dev/null
cmake --build --preset demo --target tavix_cli tavix-sim

tavix_bin=$PWD/build/demo/tools/cli/tavix
sim_bin=$PWD/build/demo/tools/sim/tavix-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/tavix-demo.XXXXXX")
sims=()
cleanup() {
  for pid in "${sims[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The library opens port n as $TAVIX_PORT_DIR/COMn.
export TAVIX_PORT_DIR=$work/ports
mkdir "$TAVIX_PORT_DIR"

# start_sim PORT OPTION...: a simulated device linked as COM<PORT>.
start_sim() {
  local port=$1
  shift
  "$sim_bin" --link-dir "$TAVIX_PORT_DIR" --port "$port" "$@" \
    >"$work/sim$port.log" 2>&1 </dev/null &
  sims+=($!)
  for _ in $(seq 100); do
    [ -L "$TAVIX_PORT_DIR/COM$port" ] && return 0
    sleep 0.1
  done
  echo "tavix-sim for COM$port did not start:" >&2
  cat "$work/sim$port.log" >&2
  exit 1
}

# run STATUS ARG...: shows and runs `tavix ARG...`, which must end with
# exit status STATUS.
run() {
  local want=$1
  shift
  printf '\n$ tavix %s\n' "$*"
  local status=0
  "$tavix_bin" "$@" </dev/null 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "demo: expected exit status $want, got $status" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || echo "(exit status $status)"
}

echo
echo "=== a simulated device, id 0x2024, as COM7 in $TAVIX_PORT_DIR"
# --pad: the simulator pads every reply to 6 bytes so that each read ends at
# once (a shorter reply ends the read only at the 1 s interval timeout).
start_sim 7 --id 0x2024 --info 0x0102 --ain 0=0x8000 --ain 1=0xC000 \
  --ain 2=sine:2000:8192:57343 --di 0x005A --pad

echo
echo "=== find it, identify it"
run 0 scan --id 0x2024
run 0 info --port 7
run 0 info --port 7 --json

echo
echo "=== analog inputs in millivolts"
run 0 ad --port 7 --channel 0 --range 0
run 0 ad --port 7 --channel 1 --range 3
run 0 watch --port 7 --channel 2 --range 3 --count 5 --interval 0.2 --csv

echo
echo "=== an analog output: write, read back; load, update, read back"
run 0 da --port 7 --channel 0 40000
run 0 rda --port 7 --channel 0
run 0 da-load --port 7 --channel 1 0x1000
run 0 da-update --port 7
run 0 rda --port 7 --channel 1

echo
echo "=== digital inputs and outputs"
run 0 di --port 7
run 0 do --port 7 0xA5
run 0 rdo --port 7

echo
echo "=== EEPROM words"
run 0 eeprom write --port 7 0x10 0xBEEF
run 0 eeprom write --port 7 0x11 1234
run 0 eeprom read --port 7 0x10
run 0 eeprom dump --port 7 --start 0x10 --count 3

echo
echo "=== failures: a device that refuses, one that stays silent, no port"
start_sim 8 --fault refuse
start_sim 9 --fault silent
run 5 info --port 8
run 4 info --port 9
run 3 info --port 12

echo
echo "=== the test panel in the browser: tavix panel --port 7"
"$tavix_bin" panel --port 7 --channel 0,1,2 --listen 127.0.0.1:0 \
  >"$work/panel.out" 2>"$work/panel.log" </dev/null &
panel=$!
sims+=("$panel")
url=
for _ in $(seq 100); do
  url=$(head -n 1 "$work/panel.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "tavix panel did not start:" >&2
  cat "$work/panel.log" >&2
  exit 1
fi
# The page's API answers, identifying the device.
python3 - "$url" <<'PY'
import json, sys, time, urllib.request
for _ in range(100):
    with urllib.request.urlopen(sys.argv[1] + "api/devices") as r:
        status = json.load(r)["devices"][0]["status"]
    if status["link"] == "up":
        break
    time.sleep(0.1)
print("the panel serves %s, device id 0x%04X, link %s" % (
    status["name"], status["device_id"], status["link"]))
sys.exit(0 if status["link"] == "up" else 1)
PY

echo
echo "demo finished: every step behaved as shown"
echo
echo "The test panel of the simulated device: $url"
if [ -t 0 ]; then
  read -r -p "Open it in a browser; press Enter to end the demo. " _
else
  echo "(run scripts/demo.sh in a terminal to keep it open)"
fi
