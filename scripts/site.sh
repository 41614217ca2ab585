#!/bin/bash
# A simulated site on this machine: N hosts, each a network namespace with
# a simulated device (tavix-sim) and its bridge (tavix bridge), all on one
# Linux bridge with Mosquitto and the central logger (tavix log --broker)
# in a namespace of their own. Faults on a schedule (the broker restarted,
# a host cut off for 20 s, 5 % packet loss on one host, a bridge killed and
# restarted, a device unplugged and plugged in again), then the checks
# (bench/site_check.py) and the figures. Everything it made goes when it
# ends, also when interrupted. Needs root, ip, nft, mosquitto,
# mosquitto_sub, and a build (cmake --preset default).
#
#   scripts/site.sh [--hosts N] [--duration S] [--build DIR] [--keep DIR]
set -euo pipefail

HOSTS=20
DURATION=100            # seconds of readings before the bridges stop
BUILD=build/default
KEEP=""                 # keep the logs and files here
KEEPALIVE=5             # the bridges': a cut host is offline within 7.5 s
INTERVAL=0.1            # seconds between sweeps (an analog input and the DI)
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) HOSTS=$2; shift 2 ;;
    --duration) DURATION=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    -h|--help) sed -n 2,12p "$0"; exit 0 ;;
    *) echo "site.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ "$HOSTS" =~ ^[0-9]+$ ]] && [ "$HOSTS" -ge 6 ] && [ "$HOSTS" -le 200 ] ||
  { echo "site.sh: --hosts is 6..200" >&2; exit 2; }
[[ "$DURATION" =~ ^[0-9]+$ ]] && [ "$DURATION" -ge 90 ] && [ "$DURATION" -le 1800 ] ||
  { echo "site.sh: --duration is 90..1800 s" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "site.sh: needs root (network namespaces)" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TAVIX=$(realpath "$BUILD/tools/cli/tavix")
SIM=$(realpath "$BUILD/tools/sim/tavix-sim")
for exe in "$TAVIX" "$SIM"; do
  [ -x "$exe" ] || { echo "site.sh: $exe missing: build first" >&2; exit 2; }
done
for tool in ip nft mosquitto mosquitto_sub; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "site.sh: $tool missing" >&2; exit 2; }
done
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)

# Names and addresses live only inside the namespaces made here.
TAG="tvx$$"
HUB="$TAG-hub"        # the Linux bridge that links everyone
CENTRAL="$TAG-c"      # Mosquitto and the central logger
NET=10.231            # 10.231.0.1 central, 10.231.1.N host N
BROKER="mqtt://$NET.0.1:1883"
WORK=$(mktemp -d /tmp/tavix-site.XXXXXX)
NAMESPACES=()
PIDS=()

cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  local ns
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ -n "$KEEP" ]; then mkdir -p "$KEEP" && cp -r "$WORK"/. "$KEEP"/; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

host_ns() { echo "$TAG-h$1"; }
now() { date +%s.%N; }
note() { printf '%s %s\n' "$(now)" "$*" >>"$WORK/faults.log"; }

new_ns() {
  ip netns add "$1"
  NAMESPACES+=("$1")
  ip -n "$1" link set lo up
}

# A host (or the central namespace) on the hub: eth0 inside, its peer on br0.
plug() {
  local ns=$1 peer=$2 address=$3
  ip link add eth0 netns "$ns" type veth peer name "$peer" netns "$HUB"
  ip -n "$HUB" link set "$peer" master br0 up
  ip -n "$ns" addr add "$address/16" dev eth0
  ip -n "$ns" link set eth0 up
}

# Runs a command in a namespace in the background, its pid in PIDS and in
# the variable named $1.
start_in() {
  local var=$1 ns=$2 log=$3
  shift 3
  ip netns exec "$ns" "$@" </dev/null >>"$log" 2>&1 &
  PIDS+=($!)
  printf -v "$var" '%s' "$!"
}

echo "site: $HOSTS hosts, $DURATION s, work in $WORK"
new_ns "$HUB"
ip -n "$HUB" link add br0 type bridge
ip -n "$HUB" link set br0 up
new_ns "$CENTRAL"
plug "$CENTRAL" c0 "$NET.0.1"

mkdir -p "$WORK/broker" "$WORK/central"
cat >"$WORK/broker/mosquitto.conf" <<EOF
listener 1883 $NET.0.1
allow_anonymous true
set_tcp_nodelay true
persistence true
autosave_interval 1
persistence_location $WORK/broker/
max_queued_messages 1000000
max_inflight_messages 100
user root
EOF
start_broker() {
  start_in BROKER_PID "$CENTRAL" "$WORK/broker/mosquitto.log" \
    "$MOSQUITTO" -c "$WORK/broker/mosquitto.conf"
  local i
  for i in $(seq 100); do
    ip netns exec "$CENTRAL" bash -c "exec 3<>/dev/tcp/$NET.0.1/1883" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "site: mosquitto does not start" >&2
  exit 1
}
start_broker

# What every bridge published, as a second subscriber sees it (a persistent
# session too), with the time of arrival: the status topics for the cut.
start_in WATCH_PID "$CENTRAL" "$WORK/watch.log" \
  mosquitto_sub -h "$NET.0.1" -i site-watch -c -q 1 -v -F '%U %t %p' \
  -t 'tavix/+/status' -t 'tavix/+/ai/+' -t 'tavix/+/info'
start_in LOGGER_PID "$CENTRAL" "$WORK/logger.log" \
  "$TAVIX" log --broker "$BROKER" --output "$WORK/central" \
  --client-id site-central
sleep 1

# The faults, each on hosts of its own: 2 cut off, 3 lossy, 4's bridge
# killed, 5's device unplugged.
CUT=2 LOSSY=3 KILLED=4 UNPLUGGED=5
declare -A BRIDGE SIMPID
start_sim() {
  local n=$1
  start_in "SIMPID[$n]" "$(host_ns "$n")" "$WORK/h$n/sim.log" \
    "$SIM" --link-dir "$WORK/h$n/ports" --port 1 --pad \
    --id "$n" --ain "0=ramp:10000:0:65535" --di $((n % 256))
}
# The cut host's queue holds 10 s of its readings: the cut drops the oldest,
# which the central files must show as a gap record of cause "dropped".
CUT_QUEUE=200
start_bridge() {
  local n=$1 queue=10000
  [ "$n" = "$CUT" ] && queue=$CUT_QUEUE
  start_in "BRIDGE[$n]" "$(host_ns "$n")" "$WORK/h$n/bridge.log" \
    env TAVIX_PORT_DIR="$WORK/h$n/ports" "$TAVIX" bridge \
    --broker "$BROKER" --port 1 --name "h$n" --ai 0:1 --di \
    --interval "$INTERVAL" --keepalive "$KEEPALIVE" --queue "$queue" \
    --spool "$WORK/h$n/spool"
}
for n in $(seq 1 "$HOSTS"); do
  ns=$(host_ns "$n")
  new_ns "$ns"
  plug "$ns" "v$n" "$NET.1.$n"
  mkdir -p "$WORK/h$n/ports" "$WORK/h$n/spool"
  start_sim "$n"
done
sleep 0.5
for n in $(seq 1 "$HOSTS"); do start_bridge "$n"; done
STARTED=$(now)
note start

# /proc figures of a process: "utime+stime ticks" and "RSS kB".
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_of() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
sample() {  # when, broker and bridge of host 1
  echo "$(now) broker $(cpu_of "$BROKER_PID") $(rss_of "$BROKER_PID")" \
    "bridge $(cpu_of "${BRIDGE[1]}") $(rss_of "${BRIDGE[1]}")" \
    "spool $(du -sk "$WORK/h1/spool" | cut -f1)" >>"$WORK/samples.log"
}

nft_in() { ip netns exec "$(host_ns "$1")" nft "${@:2}"; }
at() {  # waits until $1 seconds after the start
  local wait
  wait=$(awk -v s="$STARTED" -v t="$1" -v n="$(now)" 'BEGIN {w = s + t - n; print (w > 0 ? w : 0)}')
  sleep "$wait"
  sample
}
at 5
nft_in "$LOSSY" add table inet loss
nft_in "$LOSSY" add chain inet loss in '{ type filter hook input priority 0; }'
nft_in "$LOSSY" add chain inet loss out '{ type filter hook output priority 0; }'
nft_in "$LOSSY" add rule inet loss in iifname eth0 numgen random mod 100 '<' 5 drop
nft_in "$LOSSY" add rule inet loss out oifname eth0 numgen random mod 100 '<' 5 drop
note "loss-on h$LOSSY"
at 15
note broker-restart
kill -TERM "$BROKER_PID"
wait "$BROKER_PID" 2>/dev/null || true
sleep 2
start_broker
note broker-back
at 30
# Both directions at once (one nft transaction), for 20 s from then.
nft_in "$CUT" -f - <<'RULES'
table inet cut {
  chain in { type filter hook input priority 0; iifname "eth0" drop; }
  chain out { type filter hook output priority 0; oifname "eth0" drop; }
}
RULES
note "cut h$CUT"
sleep 20
nft_in "$CUT" delete table inet cut
note "uncut h$CUT"
at 60
kill -KILL "${BRIDGE[$KILLED]}"
{ wait "${BRIDGE[$KILLED]}"; } 2>/dev/null || true
note "killed h$KILLED"
sleep 2
start_bridge "$KILLED"
note "restarted h$KILLED"
at 70
kill -TERM "${SIMPID[$UNPLUGGED]}"
note "unplugged h$UNPLUGGED"
sleep 4
start_sim "$UNPLUGGED"
note "plugged h$UNPLUGGED"
for t in $(seq 80 10 "$DURATION"); do at "$t"; done
at "$DURATION"

# The bridges stop (publishing what they queued), then the logger is given
# the time to write what the broker still holds for it.
note stop
for n in $(seq 1 "$HOSTS"); do kill -TERM "${BRIDGE[$n]}" 2>/dev/null || true; done
for n in $(seq 1 "$HOSTS"); do wait "${BRIDGE[$n]}" 2>/dev/null || true; done
sleep 3
kill -TERM "$LOGGER_PID"
wait "$LOGGER_PID" 2>/dev/null || true
kill -TERM "$WATCH_PID" 2>/dev/null || true
sample

/usr/bin/python3 "$ROOT/bench/site_check.py" --work "$WORK" --hosts "$HOSTS" \
  --keepalive "$KEEPALIVE" --cut "h$CUT" --killed "h$KILLED" \
  --unplugged "h$UNPLUGGED" --lossy "h$LOSSY"
