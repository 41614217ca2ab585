#!/usr/bin/env bash
# The C# class on the Linux library with Mono: the declarations name every
# export of the module definition (the VBA module's too), and the C# example
# prints what the C example prints against the same simulated device; on a
# port with no device it says why, through the text helpers.
#
# Usage: test_csharp.sh BUILD_DIR SIMULATOR C_COMPILER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
sim=$2
cc=$3

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Every export, once, in each language's declarations.
exports=$(awk '$1 ~ /^Tavix_/ && $2 ~ /^@/ {print $1}' "$root/src/tavix.def")
for name in $exports; do
  [ "$(grep -cE "static extern [A-Za-z]+ $name\(" "$here/Tavix.cs")" -eq 1 ] ||
    { echo "Tavix.cs declares $name not once" >&2; exit 1; }
  [ "$(grep -cE "^Public Declare (PtrSafe )?Function $name Lib" \
        "$root/bindings/vba/Tavix.bas")" -eq 2 ] ||
    { echo "Tavix.bas declares $name not once for VBA7 and once before" >&2; exit 1; }
done
echo "declarations: the $(wc -w <<<"$exports") exports of tavix.def"

mcs -warnaserror -out:"$work/TavixExample.exe" "$root/examples/TavixExample.cs" \
  "$here/Tavix.cs"
"$cc" -std=c99 -Wall -Werror -I "$root/include" "$root/examples/tavix_example.c" \
  -L "$build" -ltavix -Wl,-rpath,"$build" -o "$work/tavix_example"

mkdir "$work/ports"
"$sim" --link-dir "$work/ports" --port 3 --id 0x1234 --info 0x0107 \
  --ain 0=0x8000 --pad >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
[ -s "$work/sim.out" ] || { cat "$work/sim.err"; exit 1; }

export TAVIX_PORT_DIR=$work/ports LD_LIBRARY_PATH=$build
unset TAVIX_LIBRARY
"$work/tavix_example" 3 >"$work/c.out"
mono "$work/TavixExample.exe" 3 >"$work/cs.out"
cat "$work/cs.out"
diff -u "$work/c.out" "$work/cs.out" ||
  { echo "the C# example differs from the C one" >&2; exit 1; }
grep -qx 'device id 4660, info word 263' "$work/cs.out" ||
  { echo "the C# example did not identify the device" >&2; exit 1; }

# Port 4 has no device: exit status 2, and the library's account of why,
# naming the path that port 4 opens.
status=0
mono "$work/TavixExample.exe" 4 >/dev/null 2>"$work/cs.err" || status=$?
cat "$work/cs.err"
[ "$status" -eq 2 ] || { echo "exit status $status on port 4, not 2" >&2; exit 1; }
grep -qF "cannot open $work/ports/COM4: missing" "$work/cs.err" ||
  { echo "no reason from Tavix_DescribeOpenFailure" >&2; exit 1; }
echo "C#: as the C example, and the reason a port does not open"
