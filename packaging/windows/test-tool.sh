#!/usr/bin/env bash
# tavix.exe of an unpacked Windows kit under Wine: its device subcommands
# and its CSV log against the simulated devices, in one batch (a Wine start
# costs about half a second), then Ctrl-C ending a watch.
#
# Runs inside test-kit.sh, in the kit's folder and scripts/test.d/windows.sh's
# Wine prefix, where COM<PORT> leads to a device with identification ID, info
# word INFO, digital inputs DI and code CODE on analog input CHANNEL; FOUND
# lists every device a scan finds ("3:1911 12:11100 ...", port:id) and
# COM<EMPTY> leads nowhere.
#
# Usage: test-tool.sh BITS PORT ID INFO DI CHANNEL CODE FOUND EMPTY
# (BITS: win32 or win64)
set -euo pipefail
bits=$1 port=$2 id=$3 info=$4 di=$5 channel=$6 code=$7 found=$8 empty=$9

# name|arguments|exit status: one run each, its output in NAME.out.
steps="help|--help|0
info|info -p $port --json|0
by_name|info -d COM$port --json|0
ad|ad -p $port -c $channel --json|0
di|di -p $port --json|0
do|do -p $port 0x5A|0
rdo|rdo -p $port --json|0
da|da -p $port -c 1 777|0
rda|rda -p $port -c 1 --json|0
eeprom_write|eeprom write -p $port 5 0x1234|0
eeprom_dump|eeprom dump -p $port --start 4 --count 3|0
watch|watch -p $port -c $channel --count 3 --interval 0.05 --csv|0
scan|scan --json --no-progress|0
ports|ports --json|0
empty|info -p $empty|3
log|log -p $port -c $channel --count 3 --interval 0.05 -o logs\\run.csv|0
log_again|log -p $port -c $channel --count 1 -o logs\\run.csv|1
log_append|log -p $port -c $channel --count 2 --interval 0.05 --append -o logs\\run.csv|0
log_no_folder|log -p $port -c $channel --count 1 -o missing\\run.csv|1
log_hdf5|log -p $port -c $channel --count 1 --format hdf5 -o logs\\run.h5|2
log_help|log --help|0"
{
  echo "@echo off"
  echo "mkdir logs"
  while IFS='|' read -r name args status; do
    echo "tavix.exe $args >$name.out 2>&1"
    echo "echo %ERRORLEVEL% >$name.status"
  done <<<"$steps"
  echo "exit /b 0"
} >tool.cmd
timeout 300 wine cmd /c tool.cmd </dev/null
failed=0
fail() {
  echo "tavix.exe $1: $2" >&2
  tr -d '\r' <"$1.out" | head -n 20 >&2
  failed=1
}
while IFS='|' read -r name args status; do
  tr -d '\r' <"$name.out" >"$name.txt"
  got=$(tr -d '\r ' <"$name.status")
  [ "$got" = "$status" ] || fail "$name" "exit status $got, not $status ($args)"
done <<<"$steps"

# Exact outputs, and the lines some must hold.
expect() {  # NAME TEXT: NAME's whole output
  [ "$(cat "$1.txt")" = "$2" ] || fail "$1" "printed otherwise than '$2'"
}
expect_line() {  # NAME LINE
  grep -qxF -- "$2" "$1.txt" || fail "$1" "no line '$2'"
}
expect info "{\"device_id\":$id,\"info_word\":$info}"
expect by_name "{\"device_id\":$id,\"info_word\":$info}"
expect ad "{\"channel\":$channel,\"code\":$code}"
expect di "{\"value\":$di}"
expect rdo '{"value":90}'
expect rda '{"channel":1,"value":777}'
expect_line eeprom_dump "5,4660"
[ "$(grep -cE '^[0-9]+,[0-9]+$' eeprom_dump.txt)" -eq 3 ] ||
  fail eeprom_dump "not three words"
# A header and three readings without error (the times' columns are
# watch's own).
grep -q ",channel,code,.*error$" watch.txt || fail watch "no header"
[ "$(grep -cE ",$channel,$code,\$" watch.txt)" -eq 3 ] ||
  fail watch "not three readings of code $code"
grep -q "^Left out of this build: .*modbus (needs libmodbus)" help.txt ||
  fail help "does not name what was left out"
grep -q "^  log " help.txt || fail help "does not list log"
grep -qF "csv (no hdf5: this build has no HDF5)" log_help.txt ||
  fail log_help "does not say that this build writes CSV only"
grep -qF 'logs\run.csv exists and is left as it is' log_again.txt ||
  fail log_again "does not refuse the existing file"
grep -qF 'the folder missing does not exist' log_no_folder.txt ||
  fail log_no_folder "does not name the missing folder"
grep -qF "cannot open \\\\.\\COM$empty" empty.txt ||
  fail empty "does not say why COM$empty did not open"
python3 - "$found" <<'PY' || failed=1
import json, sys

found = dict(map(int, pair.split(":")) for pair in sys.argv[1].split())
scan = json.load(open("scan.txt"))
got = {d["port"]: d["device_id"] for d in scan["devices"]}
if got != found:
    sys.exit(f"tavix.exe scan found {got}, not {found}")
listed = {p["com"]: p["path"] for p in json.load(open("ports.txt"))["ports"]}
for n in found:
    if listed.get(n) != f"COM{n}":
        sys.exit(f"tavix.exe ports lists COM{n} as {listed.get(n)}")
PY
# The log's file: three rows and two appended, seq going on, every reading
# without error; its metadata replaced whole (no temporary left) and
# finished; nothing else written.
python3 - "$channel" "$code" <<'PY' || failed=1
import csv, json, os, sys

channel, code = sys.argv[1], float(sys.argv[2])
rows = list(csv.reader(open("logs/run.csv", newline="")))
names = [c.split(" [")[0] for c in rows[0]]
value, error = names.index(f"ai{channel}"), names.index(f"ai{channel}_error")
seqs = [int(r[names.index("seq")]) for r in rows[1:]]
if seqs != list(range(5)):
    sys.exit(f"tavix.exe log: seq {seqs}, not 0 to 4")
unit = rows[0][value].split(" [")[1].rstrip("]")
for r in rows[1:]:
    if r[error] or (unit == "code" and float(r[value]) != code):
        sys.exit(f"tavix.exe log: row {r}")
meta = json.load(open("logs/run.csv.json"))
if not meta["finished"] or len(meta["appended_utc"]) != 1:
    sys.exit(f"tavix.exe log: metadata {meta}")
if sorted(os.listdir("logs")) != ["run.csv", "run.csv.json"]:
    sys.exit(f"tavix.exe log wrote {sorted(os.listdir('logs'))}")
PY
[ "$failed" -eq 0 ] || exit 1
echo "  tavix.exe: $(wc -l <<<"$steps") runs as expected, the scan found $found"

# Ctrl-C: Wine turns SIGINT into the console's Ctrl-C event; the watch ends
# after the reading in progress, with status 0. Debian's `wine` is the
# 32-bit loader, which starts a 64-bit program through start.exe in a
# process of its own: the 64-bit loader runs it in the process signalled.
# --count bounds the run if the signal goes astray.
loader=wine
if [ "$bits" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then
  loader=/usr/lib/wine/wine64
fi
bound=200
: >ctrl_c.out
"$loader" ./tavix.exe watch -p "$port" -c "$channel" --interval 0.05 --csv \
  --count "$bound" </dev/null >>ctrl_c.out 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ "$(grep -c ",$channel,$code," ctrl_c.out)" -ge 2 ] && break
  sleep 0.1
done
kill -INT "$pid" || true
status=0
wait "$pid" || status=$?
tr -d '\r' <ctrl_c.out >ctrl_c.txt
rows=$(grep -cE ",$channel,$code,\$" ctrl_c.txt || true)
if [ "$status" -ne 0 ] || [ "$rows" -lt 2 ] || [ "$rows" -ge "$bound" ] ||
   ! tail -n 1 ctrl_c.txt | grep -qE ",$code,\$"; then
  echo "tavix.exe watch: status $status after Ctrl-C, $rows readings:" >&2
  tail -n 5 ctrl_c.txt >&2
  exit 1
fi
echo "  tavix.exe watch: Ctrl-C ended it with status 0 after $rows readings"
