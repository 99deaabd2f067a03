#!/usr/bin/env bash
# Fetches the google-proto-files 6.0.1 schemas once into BUILD_DIR/corpus/
# and prints the directory they are named from.
set -euo pipefail
dir=${1:?usage: corpus.sh BUILD_DIR}/corpus
mkdir -p "$dir"
tgz=$dir/google-proto-files-6.0.1.tgz
if [ ! -f "$tgz" ]; then
  (cd "$dir" && npm pack --silent google-proto-files@6.0.1 >/dev/null)
fi
if [ ! -d "$dir/google-proto-files/google" ]; then
  rm -rf "$dir/google-proto-files.tmp"
  mkdir -p "$dir/google-proto-files.tmp"
  tar xzf "$tgz" -C "$dir/google-proto-files.tmp" --strip-components=1
  rm -rf "$dir/google-proto-files"
  mv "$dir/google-proto-files.tmp" "$dir/google-proto-files"
fi
cd "$dir/google-proto-files" && pwd
