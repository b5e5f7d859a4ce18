#!/usr/bin/env bash
# The installed program finds the installed default thermometer set and runs
# the example basalts as the build-tree program does.
#   install_runs.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1" source="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for d in installed built; do
  mkdir -p "$tmp/$d"
  cp "$source"/examples/basalts/__INPUT "$source"/examples/basalts/__COMPOS "$tmp/$d/"
done
(cd "$tmp/installed" && "$tmp/prefix/bin/torvelix" </dev/null >console.txt)
(cd "$tmp/built" && "$build/torvelix" </dev/null >console.txt)
head -1 "$tmp/installed/console.txt" | grep -q "^\[NOTE\] no _THERM_\* files in the working directory: the default thermometer set .* installed with the program is used ($tmp/prefix/share/torvelix/thermometers)$" \
  || { echo "installed program did not say it uses the installed set:"; head -1 "$tmp/installed/console.txt"; exit 1; }
cmp "$tmp/installed/OUTPUT/00000001.Z7.TXT" "$tmp/built/OUTPUT/00000001.Z7.TXT"
test -f "$tmp/prefix/share/doc/torvelix/README.md"
"$tmp/prefix/bin/torvelix" --version | grep -q "^default thermometer set "
# the installed batch runner finds its modules and the installed program
mkdir -p "$tmp/batch" && cp "$tmp/installed/__INPUT" "$tmp/installed/__COMPOS" "$tmp/batch/"
if command -v parallel >/dev/null; then
  env -u TORVELIX "$tmp/prefix/bin/torvelix-batch" -j 2 --shards 2 "$tmp/batch" </dev/null >"$tmp/batch/console.txt"
  cmp "$tmp/batch/OUTPUT/00000001.Z7.TXT" "$tmp/built/OUTPUT/00000001.Z7.TXT"
fi
echo "installed program: same results as the build-tree program"
