#!/usr/bin/env bash
# Each layer of the program sees its own headers and those of the layers below
# it, never those above: modules < models < core.
# Usage: layer_includes.sh <C++ compiler> <build tree's layers directory>
set -euo pipefail
cxx="$1"
layers="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0

# compiles <layer> <header>: 0 when the header is found from the layer's include directory.
compiles() {
  printf '#include "%s"\n' "$2" >"$tmp/probe.cpp"
  "$cxx" -std=c++20 -fsyntax-only -I "$layers/$1" "$tmp/probe.cpp" 2>/dev/null
}
expect() {  # expect <seen|unseen> <layer> <header>
  local got=unseen
  compiles "$2" "$3" && got=seen
  if [ "$got" != "$1" ]; then
    echo "FAIL: $3 is $got from the $2 layer (expected $1)"
    failed=1
  fi
}

expect seen modules modules/_lib_norm.h
expect unseen modules models/_m_sulfur_2008.h
expect unseen modules core/TORVELIX_Residua.h
expect seen models modules/_lib_norm.h
expect seen models models/_m_sulfur_2008.h
expect unseen models core/TORVELIX_Residua.h
expect seen core models/_m_sulfur_2008.h
expect seen core core/TORVELIX_Residua.h
exit "$failed"
