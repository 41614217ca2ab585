#!/usr/bin/env bash
# The Windows kits as a user unpacks them: each holds its files, and the C
# example built against the kit alone with MinGW-w64, once through each
# import library (libtavix.dll.a and the Visual C++ Tavix.lib), and the C++
# example on the kit's tavix.hpp, run under Wine against a simulated
# device, each printing the same; then the kit's tavix.exe (test-tool.sh).
#
# Runs inside scripts/test.d/windows.sh, in its Wine prefix (WINEPREFIX and
# the rest exported), where COM<PORT> leads to a simulated device with
# identification ID and info word INFO; DI to EMPTY are test-tool.sh's.
#
# Usage: test-kit.sh KIT_DIR WORK_DIR PORT ID INFO DI CHANNEL CODE FOUND EMPTY
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kits=$1 work=$2 port=$3 id=$4 info=$5
tool_args=("$port" "$id" "$info" "${@:6}")
version=$(sed -n 's/^project(Tavix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
declare -A prefix=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)
files="Tavix.dll tavix.exe Tavix.def Tavix.lib libtavix.dll.a LICENSE.txt CHANGELOG.md
  include/tavix.h include/tavix_limits.h include/tavix.hpp
  bindings/Tavix.cs bindings/Tavix.bas bindings/LabVIEW.md
  examples/tavix_example.c examples/tavix_example.cpp examples/tavix_example.py
  examples/TavixExample.cs docs/README.md docs/windows.md docs/cpp.md
  docs/cli.md docs/channels.md docs/log.md docs/log.png"

compiler() {  # the POSIX thread model's compiler where there is one
  command -v "$1-posix" || command -v "$1"
}

for bits in win32 win64; do
  kit=Tavix-$version-$bits
  echo "--- $kit.zip"
  rm -rf "$work/$kit"
  python3 -m zipfile -e "$kits/$kit.zip" "$work"
  cd "$work/$kit"
  for file in $files; do
    [ -f "$file" ] || { echo "$kit.zip lacks $file" >&2; exit 1; }
  done
  grep -q "^MIT License" LICENSE.txt || { echo "$kit: no MIT licence" >&2; exit 1; }
  grep -q "^## \[$version\]" CHANGELOG.md || { echo "$kit: changelog" >&2; exit 1; }

  cc=$(compiler "${prefix[$bits]}-gcc")
  cxx=$(compiler "${prefix[$bits]}-g++")
  "$cc" -std=c99 -Wall -Werror -I include examples/tavix_example.c -L . -ltavix \
    -o example_mingw.exe
  "$cc" -std=c99 -Wall -Werror -I include examples/tavix_example.c Tavix.lib \
    -o example_vc_lib.exe
  # The C++ runtime linked in (-static), so the import library is named as a
  # file: -static makes -l look for static libraries only.
  "$cxx" -std=c++17 -Wall -Werror -I include examples/tavix_example.cpp \
    libtavix.dll.a -static -o example_cpp.exe

  for program in example_mingw example_vc_lib example_cpp; do
    timeout 300 wine "./$program.exe" "$port" </dev/null | tr -d '\r' \
      >"$program.out" || { cat "$program.out"; echo "FAILED: $program" >&2; exit 1; }
  done
  cat example_mingw.out
  printf 'library %s\ndevice id %d, info word %d\n' "$version" "$id" "$info" |
    cmp - <(head -n 2 example_mingw.out) ||
    { echo "$kit: the C example did not identify the device" >&2; exit 1; }
  grep -qx 'analog output 0: 1234' example_mingw.out ||
    { echo "$kit: the C example's analog output" >&2; exit 1; }
  for program in example_vc_lib example_cpp; do
    cmp example_mingw.out "$program.out" ||
      { echo "$kit: $program printed otherwise than the C example" >&2; exit 1; }
  done
  echo "  the C example through libtavix.dll.a and Tavix.lib, the C++ example: as above"
  bash "$root/packaging/windows/test-tool.sh" "$bits" "${tool_args[@]}"
  cd "$work"
  rm -rf "$work/$kit"
done
