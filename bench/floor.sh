#!/usr/bin/env bash
# The batch floor of a run, independent of how the generator batches: every
# schema that the run gave protoc, each once, split over one protoc run per
# core (balanced by file size: largest first, each to the least loaded run),
# with the plugin/out flags and the search list that protoc got from the
# run, each run writing into a directory of its own.
#
# When the run's calls had different search lists (the generator puts an
# entry's own directory first, so that entries of the same file name can't
# share one), one list can't hold them all: the floor then uses the
# directories that every call had (the tree's root) and names each schema
# from there. protoc does the same work either way; only the names in the
# output differ.
#
# usage: bench/floor.sh CALLS JOBS FLOOR_DIR WORKDIR
#   CALLS    one protoc call per line, arguments separated by spaces, as a
#            logging stand-in protoc records them
#   WORKDIR  where the run was started (schemas and -I are relative to it)
# Prints one line of protoc arguments per run (for xargs -L 1); the runs'
# directories FLOOR_DIR/1..JOBS are to be made by the caller.
set -euo pipefail
calls=$1 jobs=$2 floor=$3 wd=$4
[ -s "$calls" ] || { echo "floor.sh: no protoc call in $calls" >&2; exit 1; }
cd "$wd"

# dir_of ARG: the directory of a -I argument.
dir_of() {
  local d=${1#-I}
  echo "${d#=}"
}

mapfile -t flags < <(head -n1 "$calls" | tr ' ' '\n' | grep -E '^--')
lists=$(awk '{ s = ""; for (i = 1; i <= NF; i++) if ($i ~ /^-I/) s = s " " $i; print s }' \
  "$calls" | sort -u)

# Every schema once, by its file (name<TAB>file, first name seen).
declare -A seen=()
entries=()
while read -r -a args; do
  incl=()
  for a in "${args[@]}"; do [[ $a == -I* ]] && incl+=("$(dir_of "$a")"); done
  for a in "${args[@]}"; do
    [[ $a == -* ]] && continue
    file=
    if [ -f "$a" ]; then
      file=$a
    else
      for d in "${incl[@]}"; do
        [ -f "$d/$a" ] && { file=$d/$a; break; }
      done
    fi
    [ -n "$file" ] || { echo "floor.sh: $a not found from $wd" >&2; exit 1; }
    file=$(realpath "$file")
    [ -n "${seen[$file]-}" ] && continue
    seen[$file]=1
    entries+=("$a"$'\t'"$file")
  done
done <"$calls"

if [ "$(printf '%s\n' "$lists" | wc -l)" -eq 1 ]; then
  read -r -a search <<<"$lists"
  named=("${entries[@]}")
else
  # The directories on every call's list, in the first call's order.
  search=()
  read -r -a first <<<"$(printf '%s\n' "$lists" | head -n1)"
  for a in "${first[@]}"; do
    [ "$(printf '%s\n' "$lists" | grep -cF -- " $a")" -eq "$(printf '%s\n' "$lists" | wc -l)" ] &&
      search+=("$a")
  done
  named=()
  for e in "${entries[@]}"; do
    file=${e#*$'\t'}
    name=
    for a in "${search[@]}"; do
      d=$(realpath "$(dir_of "$a")")
      [[ $file == "$d"/* ]] && { name=${file#"$d"/}; break; }
    done
    [ -n "$name" ] || { echo "floor.sh: $file is below no directory every call had" >&2; exit 1; }
    named+=("$name"$'\t'"$file")
  done
fi

for e in "${named[@]}"; do
  printf '%s %s\n' "$(stat -c %s "${e#*$'\t'}")" "${e%%$'\t'*}"
done | sort -k1,1nr -k2,2 | awk -v jobs="$jobs" -v floor="$floor" \
  -v flags="${flags[*]}" -v search="${search[*]}" '
  {
    best = 1
    for (b = 2; b <= jobs; b++) if (load[b] < load[best]) best = b
    load[best] += $1
    files[best] = files[best] " " $2
  }
  END {
    n = split(flags, f, " ")
    for (b = 1; b <= jobs; b++) {
      if (files[b] == "") continue
      line = ""
      for (i = 1; i <= n; i++) {
        a = f[i]
        # The out flags end in ":DIR"; each run gets a directory of its own.
        if (a ~ /_out=/) sub(/:[^:]*$/, ":" floor "/" b, a)
        line = line a " "
      }
      print line search files[b]
    }
  }'
