#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and the JavaScript-literal property test into
# build-fuzz/ (or $1). Needs clang and the project's build dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz}
mkdir -p "$out/obj"
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || {
  echo "fuzz: $cxx not found (apt-get install clang)" >&2
  exit 1
}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Isrc -Ifuzz
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
sources=(src/utils/error.cc src/utils/path.cc src/utils/quote.cc
         src/utils/json.cc src/quaven_index.cc src/flags.cc src/js_text.cc)
objs=()
for s in "${sources[@]}"; do
  o=$out/obj/$(basename "$s" .cc).o
  if [ ! -e "$o" ] || [ "$s" -nt "$o" ] || [ "${s%.cc}.h" -nt "$o" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$s" -o "$o"
  fi
  objs+=("$o")
done
for t in index flags deps_json quote path js_text; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "fuzz/${t}_fuzzer.cc" "${objs[@]}" \
    -lutf8proc -o "$out/${t}_fuzzer"
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link fuzz/js_node_property.cc \
  "$out/obj/js_text.o" -lutf8proc \
  -o "$out/js_node_property"
