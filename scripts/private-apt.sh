# Sourced by the scripts that fetch Debian packages by name (the WASI
# libraries, the cross sysroot, protobuf's test schemas): an apt
# configuration of their own under a directory of theirs, so that the
# system's sources, lists, caches and architectures stay untouched, with
# signatures checked against Debian's archive keys. Needs `die`.

# private_apt SUITE APT_DIR KIND [OPTIONS...]: sets `apt_opts` for a private
# apt in APT_DIR (made empty) over the Debian archive the machine already
# uses (the first URI of its sources whose path is .../debian, not the
# security archive), for SUITE's main component. KIND is the sources line's
# kind, e.g. "deb-src" or "deb [arch=arm64]" (its options in brackets);
# OPTIONS go before the directory options (e.g. -o APT::Architecture=arm64).
private_apt() {
  local suite=$1 dir=$2 kind=$3 mirror keyrings
  shift 3
  mirror=$(
    { for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] && sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
      done
      sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
      true; } 2>/dev/null | grep -E '^https?://[^/]+/(.*/)?debian/?$' | sed -n '1s:/*$::p'
  )
  [ -n "$mirror" ] || die "no Debian archive in this machine's apt sources"
  keyrings=$(ls /usr/share/keyrings/debian-archive-$suite-automatic.gpg \
                /usr/share/keyrings/debian-archive-$suite-stable.gpg 2>/dev/null | paste -sd, -)
  [ -n "$keyrings" ] || die "no $suite archive keys in /usr/share/keyrings (package debian-archive-keyring)"
  rm -rf "$dir"
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache/archives/partial"
  local options="signed-by=$keyrings" kind_word=${kind%% *}
  if [[ $kind == *'['*']'* ]]; then
    options="${kind#*[}"
    options="${options%]*} signed-by=$keyrings"
  fi
  echo "$kind_word [$options] $mirror $suite main" >"$dir/sources.list"
  : >"$dir/status"
  apt_opts=(
    "$@"
    -o Dir::Etc::SourceList="$dir/sources.list"
    -o Dir::Etc::SourceParts="$dir/parts"
    -o Dir::State::Lists="$dir/lists"
    -o Dir::State::status="$dir/status"
    -o Dir::Cache="$dir/cache"
    -o Dir::Cache::Archives="$dir/cache/archives"
  )
  # As root apt would drop to its sandbox user, which cannot write here.
  [ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" -qq update
}
