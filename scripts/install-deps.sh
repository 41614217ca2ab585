#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# The lists are scripts/apt/*.txt, one package per line ("#" comments).
# Packages for the i386 architecture (":i386") add that architecture first.
#
#   scripts/install-deps.sh [--print] [LIST...]
#
# LIST names lists without .txt (build cli: what the tool and the simulator
# need); without one, every list. --print lists the packages and installs
# nothing.
set -euo pipefail
cd "$(dirname "$0")/apt"

print=false
if [ "${1:-}" = --print ]; then
  print=true
  shift
fi
lists=()
for name in "$@"; do
  [ -f "$name.txt" ] || { echo "install-deps.sh: no list scripts/apt/$name.txt" >&2; exit 2; }
  lists+=("$name.txt")
done
[ ${#lists[@]} -gt 0 ] || lists=(./*.txt)

mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | awk 'NF {print $1}' | sort -u)
if $print; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
