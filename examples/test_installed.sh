#!/usr/bin/env bash
# Installs a built tree to a temporary prefix, builds the C and C++ examples
# against it twice (find_package(Tavix) and pkg-config) and runs them, the
# Python example and the installed tavix tool against tavix-sim.
#
#   test_installed.sh BUILD_DIR TAVIX_SIM [C_COMPILER [CXX_COMPILER]]
#   test_installed.sh --prefix PREFIX TAVIX_SIM [C_COMPILER [CXX_COMPILER]]
#
# With --prefix the files are already in PREFIX (such as the packages'
# files unpacked under a folder, PREFIX being its usr/): the tools there
# carry no RPATH and find the library through LD_LIBRARY_PATH, and the
# Python example runs on the binding found there.
set -euo pipefail
installed=
if [ "$1" = --prefix ]; then
  installed=$2
  shift 2
else
  build=$1
  shift
fi
sim=$1
cc=${2:-cc}
cxx=${3:-c++}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -n "$installed" ]; then
  prefix=$installed
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

# What the package consists of.
for header in tavix.h tavix.hpp tavix_limits.h; do
  [ -f "$prefix/include/$header" ] || fail "no include/$header"
done
libdir=$(dirname "$(find "$prefix" -name 'libtavix.so.*.*' | head -n 1)")
[ -d "$libdir" ] || fail "no libtavix.so.X.Y"
[ "$(readlink "$libdir/libtavix.so")" = libtavix.so.1 ] ||
  fail "libtavix.so does not link to libtavix.so.1"
[ -f "$libdir/$(readlink "$libdir/libtavix.so.1")" ] ||
  fail "libtavix.so.1 does not lead to the library"
soname=$(readelf -d "$libdir/libtavix.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libtavix.so.1 ] || fail "SONAME is '$soname'"
[ -f "$libdir/cmake/Tavix/TavixConfig.cmake" ] || fail "no TavixConfig.cmake"
[ -f "$libdir/pkgconfig/tavix.pc" ] || fail "no tavix.pc"

# The examples, once through CMake and once through pkg-config.
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists 'tavix >= 1' || fail "pkg-config does not know tavix >= 1"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/example-pc" \
  "$here/tavix_example.c" $(pkg-config --cflags --libs tavix) \
  -Wl,-rpath,"$(pkg-config --variable=libdir tavix)"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/example-cpp-pc" \
  "$here/tavix_example.cpp" $(pkg-config --cflags --libs tavix) \
  -Wl,-rpath,"$(pkg-config --variable=libdir tavix)"

# A simulated device as COM3 with known readings.
mkdir "$work/ports"
"$sim" --link-dir "$work/ports" --port 3 --id 0x1234 --info 256 \
  --ain 0=0x4000 --pad >"$work/sim.out" 2>&1 </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
[ -L "$work/ports/COM3" ] || fail "tavix-sim did not start: $(cat "$work/sim.out")"
export TAVIX_PORT_DIR=$work/ports

# The library the examples run on reports the version the package has.
device='device id 4660, info word 256
analog input 0: code 16384, 1250.019 mV
analog output 0: 1234'
expected="library $(pkg-config --modversion tavix)
$device"
# Each program, then the output it gives on the device.
check_example() {
  local got status=0
  got=$("$@" 3 9600) || fail "$* failed"
  [ "$got" = "$expected" ] || fail "$* printed: $got"
  # A missing port is reported with status 2.
  "$@" 9 9600 >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$* on a missing port: status $status"
}
for exe in "$work/cmake-build/tavix_example" "$work/example-pc" \
           "$work/cmake-build/tavix_example_cpp" "$work/example-cpp-pc"; do
  check_example "$exe"
done
# The C++ interface says which port failed, and why.
err=$("$work/cmake-build/tavix_example_cpp" 9 9600 2>&1 >/dev/null || true)
case $err in
  "open: port 9: cannot open "*) ;;
  *) fail "tavix_example_cpp on a missing port said: $err" ;;
esac

# The Python example on the installed library: with the binding installed
# beside it where there is one, else from the source tree.
python=$prefix/lib/python3/dist-packages
[ -d "$python/tavix" ] || python=$here/../python
PYTHONPATH="$python" LD_LIBRARY_PATH="$libdir" PYTHONDONTWRITEBYTECODE=1 \
  check_example python3 "$here/tavix_example.py"

# The installed tool finds its library through its RPATH, or in the
# packages' files through LD_LIBRARY_PATH.
if [ -x "$prefix/bin/tavix" ]; then
  if [ -n "$installed" ]; then
    out=$(LD_LIBRARY_PATH="$libdir" "$prefix/bin/tavix" info -p 3 --json)
  else
    out=$(env -u LD_LIBRARY_PATH "$prefix/bin/tavix" info -p 3 --json)
  fi
  [ "$out" = '{"device_id":4660,"info_word":256}' ] || fail "tavix info: $out"
fi
echo "installed package: headers, library, CMake package and pkg-config work"
