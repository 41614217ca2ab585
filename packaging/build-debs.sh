#!/usr/bin/env bash
# Builds the Debian packages libtavix1, libtavix-dev, tavix-tools and
# python3-tavix from the CMake build, with Debian's build flags (hardening
# included), into OUT_DIR (default build/deb/packages).
#
#   packaging/build-debs.sh [OUT_DIR]
#
# TAVIX_DEB_BUILD names the build folder (default build/deb), JOBS the
# parallel jobs (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAVIX_DEB_BUILD:-build/deb}
out=$(realpath -m "${1:-$build/packages}")
jobs=${JOBS:-$(nproc)}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake takes no CPPFLAGS: they go with the compiler flags. The build type
# None adds nothing of its own, as Debian builds.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_RPATH=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DBUILD_TESTING=OFF \
  -DTAVIX_PACKAGE_DEB=ON >/dev/null
# What the packages hold, and nothing else (no benchmarks).
cmake --build "$build" -j "$jobs" --target tavix tavix_cli tavix-sim \
  tavix_man_pages tavix_python_package
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
