#!/usr/bin/env bash
# Installs those of the named Debian packages that are not installed yet:
# `apt-get update`, then `apt-get install`, non-interactive, with sudo when
# not root. Does nothing (and needs no network) when all are there.
#
# usage: scripts/apt-install.sh [--no-install-recommends] PKG...
set -euo pipefail
opts=()
if [ "${1-}" = --no-install-recommends ]; then
  opts+=("$1")
  shift
fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "apt-install: installing ${missing[*]}" >&2
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "apt-install: need root or sudo to install ${missing[*]}" >&2
    exit 1
  }
  as_root=(sudo "${as_root[@]}")
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${opts[@]}" "${missing[@]}" >/dev/null
