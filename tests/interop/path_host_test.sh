#!/usr/bin/env bash
# The DLL as a plug-in host meets it: copied alone into a folder of its own,
# loaded by its full path from a host in another folder, with the current
# directory a third one and no PATH or WINEPATH help; the host runs a LAN
# test against the peers' LAN server and an internet test against their
# nginx. A DLL that needed another DLL beside it fails to load (error 126).
# Usage: path_host_test.sh PEERS_FILE PATH_HOST_EXE DLL WINEPREFIX
set -euo pipefail
peers=$1 host=$2 dll=$3
export WINEPREFIX=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../cmake/wine-env.sh"
unset WINEPATH
"$here/../../cmake/wine-prefix.sh" start

peer() { sed -n "s/^$1=//p" "$peers"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/linkrate-path-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plugins" "$work/host" "$work/elsewhere"
cp "$dll" "$work/plugins/"
cp "$host" "$work/host/"
dll_path="Z:${work//\//\\}\\plugins\\$(basename "$dll")"
cd "$work/elsewhere"
PATH=/usr/bin:/bin wine "$work/host/$(basename "$host")" "$dll_path" "$(peer lan_port)" \
  "http://127.0.0.1:$(peer http_port)"
