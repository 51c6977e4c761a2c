# shellcheck shell=bash
# Shared by the resource generators: each takes one pinned npm package and makes files from it.

# The system Python, whatever python3 comes first on PATH: Debian's fonttools is installed for it.
python=/usr/bin/python3

# require NAME TOOL...: stops with "NAME: TOOL is missing" unless every tool is there.
require() {
  local name="$1" tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 1; }
  done
}

# npm_unpack NAME PACKAGE VERSION DIR: the package's files in DIR/package, after checking that npm
# gave exactly that version; sets `integrity` to the registry's hash of the package.
npm_unpack() {
  local name="$1" package="$2" version="$3" dir="$4" got
  (cd "$dir" && npm pack --silent --json "$package@$version" >pack.json)
  tar -xzf "$dir/$package-$version.tgz" -C "$dir"
  got="$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
    "$dir/package/package.json")"
  [[ "$got" == "$version" ]] || { echo "$name: npm gave $package $got, not $version" >&2; exit 1; }
  integrity="$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["integrity"])' \
    "$dir/pack.json")"
}
