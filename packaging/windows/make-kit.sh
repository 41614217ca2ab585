#!/usr/bin/env bash
# The Windows kits Tavix-<version>-win32.zip and Tavix-<version>-win64.zip:
# Tavix.dll and tavix.exe from the MinGW-w64 cross builds (presets win32 and
# win64), the DLL's module definition, the headers, import libraries for MinGW
# (libtavix.dll.a) and Visual C++ (Tavix.lib, written by llvm-dlltool), the
# declarations for C#, VBA and LabVIEW, the examples, the documents, the
# licence and the changelog.
#
#   packaging/windows/make-kit.sh [OUT_DIR]      (default: build/kits)
#
# TAVIX_JOBS limits the parallel jobs of the builds (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=${1:-build/kits}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(Tavix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project(Tavix VERSION ...) in CMakeLists.txt" >&2; exit 1; }
dlltool=$(command -v llvm-dlltool) ||
  { echo "make-kit.sh: llvm-dlltool is missing (Debian's llvm)" >&2; exit 1; }

# llvm-dlltool's name of each machine.
declare -A machine=([win32]=i386 [win64]=i386:x86-64)
declare -A strip=([win32]=i686-w64-mingw32-strip [win64]=x86_64-w64-mingw32-strip)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

for preset in win32 win64; do
  build=$root/build/$preset
  [ -f "$build/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tavix tavix_cli \
    -j "${TAVIX_JOBS:-$(nproc)}" >/dev/null
  kit=Tavix-$version-$preset
  dir=$stage/$kit
  mkdir -p "$dir/include" "$dir/bindings" "$dir/examples" "$dir/docs"
  cp "$build/Tavix.dll" src/tavix.def "$dir/"
  mv "$dir/tavix.def" "$dir/Tavix.def"
  # The tool without its symbols: a quarter of the size.
  "${strip[$preset]}" -o "$dir/tavix.exe" "$build/tools/cli/tavix.exe"
  cp "$build/libTavix.dll.a" "$dir/libtavix.dll.a"
  # The 32-bit import library from the names the build decorated with their
  # __stdcall argument sizes, as Visual C++ clients of tavix.h refer to
  # them; -k imports each under the DLL's undecorated name.
  if [ "$preset" = win32 ]; then
    "$dlltool" -m "${machine[$preset]}" -D Tavix.dll -d "$build/tavix-stdcall.def" \
      -k -l "$dir/Tavix.lib"
  else
    "$dlltool" -m "${machine[$preset]}" -D Tavix.dll -d src/tavix.def \
      -l "$dir/Tavix.lib"
  fi
  cp include/tavix.h include/tavix_limits.h include/tavix.hpp "$dir/include/"
  cp bindings/csharp/Tavix.cs bindings/vba/Tavix.bas "$dir/bindings/"
  cp bindings/labview/README.md "$dir/bindings/LabVIEW.md"
  cp examples/tavix_example.c examples/tavix_example.cpp examples/tavix_example.py \
    examples/TavixExample.cs "$dir/examples/"
  # tavix.exe's help sends the user to docs/channels.md and docs/log.md.
  cp README.md docs/windows.md docs/cpp.md docs/cli.md docs/channels.md \
    docs/log.md docs/log.png "$dir/docs/"
  cp LICENSE "$dir/LICENSE.txt"
  cp CHANGELOG.md "$dir/"
  # Sorted entries with one fixed time: the same inputs give the same zip.
  python3 - "$stage" "$kit" "$out/$kit.zip" <<'PY'
import os, sys, zipfile

stage, kit, path = sys.argv[1:]
names = []
for folder, dirs, files in os.walk(os.path.join(stage, kit)):
    names += [os.path.relpath(os.path.join(folder, f), stage) for f in files]
with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(names):
        entry = zipfile.ZipInfo(name.replace(os.sep, "/"), (1980, 1, 1, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o100644 << 16
        with open(os.path.join(stage, name), "rb") as f:
            z.writestr(entry, f.read())
os.replace(path + ".part", path)
PY
  echo "$out/$kit.zip"
done
