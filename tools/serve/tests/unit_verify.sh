#!/bin/sh
# The systemd unit of tavix serve, pointed at the tool built, passes
# systemd-analyze verify with nothing to say (it exits 0 on an unknown key
# and only warns). Usage: unit_verify.sh UNIT TAVIX
set -eu
unit=$1
tavix=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed -e "s|/usr/bin/tavix|$tavix|" \
  -e "s|^EnvironmentFile=.*|EnvironmentFile=-$dir/none|" \
  "$unit" >"$dir/tavix-serve.service"
grep -q "^ExecStart=$tavix serve " "$dir/tavix-serve.service"
said=$(systemd-analyze verify "$dir/tavix-serve.service" 2>&1)
if [ -n "$said" ]; then
  echo "$said"
  exit 1
fi
