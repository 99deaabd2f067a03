#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Idempotent: does nothing (and needs no network) when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/apt-install.sh \
  cmake g++ make ninja-build pkg-config \
  libprotobuf-dev libprotoc-dev \
  libssl-dev libutf8proc-dev \
  googletest libgtest-dev
