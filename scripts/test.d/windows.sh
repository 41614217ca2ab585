#!/usr/bin/env bash
# Tavix.dll for 32-bit and 64-bit Windows: the MinGW cross builds, their
# export tables, and their tests under Wine in a throw-away prefix, against
# simulated devices on COM ports that Wine maps to pseudo-terminals.
#
# TAVIX_HOST_BUILD names the native build that provides tavix-sim and the
# reference results of Tavix_ADV (default build/default).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

jobs=$(nproc)
declare -A objdump=([win32]=i686-w64-mingw32-objdump
                    [win64]=x86_64-w64-mingw32-objdump)
for preset in win32 win64; do
  echo "--- $preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  python3 tests/windows/check_exports.py --self-test "${objdump[$preset]}" \
    "build/$preset/Tavix.dll"
done

echo "--- native build: simulator and reference"
host=${TAVIX_HOST_BUILD:-build/default}
if [ ! -f "$host/build.ninja" ]; then
  if [ "$host" != build/default ]; then
    echo "windows: $host is not configured" >&2
    exit 1
  fi
  cmake --preset default
fi
cmake --build "$host" -j "$jobs" --target tavix tavix-sim
sim=$root/$host/tools/sim/tavix-sim

work=$(mktemp -d)
sim_pids=()
cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$work/prefix" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Headless and quiet: no display, no Mono or Gecko installers, no debug
# channels; a 64-bit prefix runs the 32-bit programs too (wine32).
unset DISPLAY
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
echo "--- Wine prefix in $WINEPREFIX"
timeout 300 wineboot -i </dev/null >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; exit 1; }

# One simulator per role; prints its pseudo-terminal, then serves it.
# Usage: start_sim NAME [options]; sets pty[NAME].
declare -A pty
start_sim() {
  local name=$1
  shift
  "$sim" "$@" >"$work/sim-$name.out" 2>"$work/sim-$name.err" &
  sim_pids+=($!)
  local i
  for i in $(seq 50); do
    if [ -s "$work/sim-$name.out" ]; then
      pty[$name]=$(head -n 1 "$work/sim-$name.out")
      return
    fi
    sleep 0.1
  done
  echo "tavix-sim $name did not start:" >&2
  cat "$work/sim-$name.err" >&2
  exit 1
}

# The device the full command test runs against; the test program reads the
# same options to know what to expect.
device=(--id 0x2B5C --info 0x0107 --ain 3=0x1234 --ain 5=65244
        --ain-channels 8 --aout-channels 4 --di 0xA55A)
unpadded=(--id 0x0777 --info 0x0201 --di 0x0F0F)
start_sim device "${device[@]}" --pad
start_sim unpadded "${unpadded[@]}"
start_sim refuse --id 0x2B5C --fault refuse --pad
start_sim silent --id 0x2B5C --fault silent
last=(--id 0x3F3F)
start_sim last "${last[@]}" --pad

# Ports 3 and 12 below and above 10 (COM12 opens only as \\.\COM12); 63 is
# the last port of the search. Every other port from 1 to 63 is left empty,
# so that Wine's own serial ports (it maps /dev/ttyS* and the like to the
# first free numbers) land above 63.
declare -A ports=([3]=unpadded [12]=device [14]=refuse [15]=silent [63]=last)
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 63); do
    target=""
    [ -n "${ports[$n]:-}" ] && target=${pty[${ports[$n]}]}
    printf '"COM%d"="%s"\n' "$n" "$target"
  done
} >"$work/ports.reg"
wine regedit /S "$work/ports.reg"
# Wine maps the ports anew when it next starts. The server of our own keeps
# its output away from ours: it lists its objects when it is killed.
wineserver -k
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null

# Runs a test program under Wine; stdout to $work/stdout.
run() {
  echo "$ wine $*"
  if ! timeout 300 wine "$@" </dev/null >"$work/stdout"; then
    cat "$work/stdout"
    echo
    echo "FAILED: wine $*" >&2
    return 1
  fi
}

# Tavix_FCom's exact output: "%8d" for every port tried, no line end.
search() {
  local id=$1 expect=$2 last=$2
  [ "$expect" -eq -1 ] && last=63
  run ./tavix_wine_tests.exe search --id "$id" --expect "$expect"
  local want
  want=$(printf '%8d' $(seq 1 "$last"))
  if [ "$(cat "$work/stdout")" != "$want" ] ||
     [ "$(wc -c <"$work/stdout")" -ne $((8 * last)) ]; then
    echo "Tavix_FCom($id) wrote '$(cat "$work/stdout")', want '$want'" >&2
    exit 1
  fi
  echo "  standard output: ports 1 to $last, $((8 * last)) characters"
}

cc -std=c11 -Wall -Wextra -Werror -I include tests/windows/adv_bits.c \
  -L "$host" -ltavix -Wl,-rpath,"$root/$host" -o "$work/adv_bits_native"
"$work/adv_bits_native" >"$work/adv_native.txt"
cc -std=c11 -Wall -Wextra -Werror -I include tests/windows/import_client.c \
  -L "$host" -ltavix -Wl,-rpath,"$root/$host" -o "$work/import_client_native"
"$work/import_client_native" >"$work/import_native.txt"

for preset in win32 win64; do
  echo "--- $preset: under Wine"
  cd "$root/build/$preset"
  run ./tavix_wine_tests.exe exports
  if [ "$preset" = win32 ]; then
    # Wine writes the links of the ports on its first start after the
    # registry changed.
    for n in "${!ports[@]}"; do
      link=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
      if [ "$link" != "${pty[${ports[$n]}]}" ]; then
        echo "dosdevices/com$n leads to '$link', not ${pty[${ports[$n]}]}" >&2
        exit 1
      fi
    done
    for link in "$WINEPREFIX"/dosdevices/com*; do
      n=${link##*/com}
      if [ "$n" -le 63 ] && [ -z "${ports[$n]:-}" ]; then
        echo "unexpected port $link -> $(readlink "$link")" >&2
        exit 1
      fi
    done
  fi
  run ./tavix_wine_tests.exe device --port 12 "${device[@]}"
  run ./tavix_wine_tests.exe unpadded --port 3 "${unpadded[@]}"
  run ./tavix_wine_tests.exe refuse --port 14
  run ./tavix_wine_tests.exe silent --port 15
  run ./tavix_wine_tests.exe paths --port 12 --silent 15 "${device[@]}"
  run ./tavix_wine_tests.exe list --expect 3,12,14,15,63
  run ./tavix_wine_tests.exe describe --port 12 --empty 250
  search 0x0777 3
  search 0x2B5C 12
  search 0x3F3F 63
  search 65536 -1
  run ./tavix_adv_bits.exe
  tr -d '\r' <"$work/stdout" | cmp - "$work/adv_native.txt" ||
    { echo "Tavix_ADV differs from the native build" >&2; exit 1; }
  echo "  Tavix_ADV: the same bits as the native build"
  run ./tavix_import_client.exe
  tr -d '\r' <"$work/stdout" | cmp - "$work/import_native.txt" ||
    { echo "the additions differ from the native build" >&2; exit 1; }
  echo "  additions through the import library: as the native build"
  run ./tavix_hpp_client.exe 12 0x2B5C 40
  run ./tavix_unit_tests_win.exe
  tail -n 1 "$work/stdout"
done
cd "$root"

# The kits as a user unpacks them, on the device of COM12.
echo "--- the Windows kits"
declare -A device_option
for ((i = 0; i < ${#device[@]}; i += 2)); do
  device_option[${device[i]}]=${device[i + 1]}
done
# The tool's scan finds the devices that answer: port:id for each role whose
# options are an array (--id first); COM13 leads nowhere.
found=""
for n in $(printf '%s\n' "${!ports[@]}" | sort -n); do
  case ${ports[$n]} in refuse | silent) continue ;; esac
  declare -n options=${ports[$n]}
  found+="$n:$((options[1])) "
  unset -n options
done
ain=${device_option[--ain]}
packaging/windows/make-kit.sh "$work/kits"
packaging/windows/test-kit.sh "$work/kits" "$work" 12 \
  $((device_option[--id])) $((device_option[--info])) \
  $((device_option[--di])) "${ain%%=*}" $((${ain#*=})) "$found" 13
echo "--- Windows: all passed"
