#!/usr/bin/env bash
# The installed server on its own: installed under DESTDIR, its prefix moved
# elsewhere, then started from another working directory with an empty
# environment. Its library and its maps must come from the moved prefix and
# nothing of the build or the source tree may be on its way to them.
# Usage: installed-server.sh CMAKE BUILD_DIR SOURCE_DIR READELF
set -euo pipefail

cmake=$1
build=$(cd "$2" && pwd -P)
source=$(cd "$3" && pwd -P)
readelf=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/qz-installed.XXXXXX")
work=$(cd "$work" && pwd -P)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /opt/qz-server >/dev/null
mv "$work/stage/opt/qz-server" "$work/moved"
rm -rf "$work/stage"
prefix="$work/moved"
server="$prefix/bin/qzsv"

for file in bin/qzsv lib/libqz_game_machine_exports.so share/qz-server/maps/qzmap1.map \
            share/qz-server/maps/qzmap1.qz.toml share/doc/qz-server/README.md; do
  [ -f "$prefix/$file" ] || fail "the install holds no $file"
done

# The run path is the prefix's own library folder, whatever the prefix.
run_paths=$("$readelf" -d "$server" | grep -E '\((RUNPATH|RPATH)\)' || true)
[ "$(printf '%s\n' "$run_paths" | wc -l)" -eq 1 ] || fail "run paths: $run_paths"
case "$run_paths" in
  *'[$ORIGIN/../lib]'*) ;;
  *) fail "run path is not \$ORIGIN/../lib: $run_paths" ;;
esac

mkdir "$work/elsewhere"
cd "$work/elsewhere"
# Nothing but the sanitizers' settings of a sanitized build.
bare=()
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then bare+=("$name=${!name}"); fi
done
run() { env -i "${bare[@]}" "$server" "$@"; }

version=$(run --version)
case "$version" in
  'qz-server '*) ;;
  *) fail "--version answered: $version" ;;
esac
# Its usage points to the installed README.
help=$(run --help)
[ "$(printf '%s\n' "$help" | tail -n 1)" = "$prefix/share/doc/qz-server/README.md" ] ||
  fail "--help points elsewhere: $help"

# A missing map names every path tried: the working directory's, then the
# prefix's maps, and none in the build or the source tree.
status=0
missing=$(run --bind 127.0.0.1:0 --map qz-install-nosuch 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a missing map ended with status $status: $missing"
tried="tried qz-install-nosuch, qz-install-nosuch.map, map/qz-install-nosuch, map/qz-install-nosuch.map, $prefix/share/qz-server/maps/qz-install-nosuch.map:"
case "$missing" in
  *"$tried"*) ;;
  *) fail "a missing map answered: $missing" ;;
esac
case "$missing" in
  *"$source"* | *"$build"*) fail "the map lookup reaches the source or build tree: $missing" ;;
esac

# A real start: it binds, loads the bundled map from the prefix, and runs
# on the prefix's library alone.
log="$work/server.log"
env -i "${bare[@]}" "$server" --bind 127.0.0.1:0 2>"$log" &
server_pid=$!
listening="listening on 127.0.0.1:0 via process bind, map qzmap1 ($prefix/share/qz-server/maps/qzmap1.map)"
for _ in $(seq 1 600); do
  if grep -qF "$listening" "$log"; then break; fi
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended: $(cat "$log")"
  sleep 0.1
done
grep -qF "$listening" "$log" || fail "no start-up line: $(cat "$log")"
mapped=$(awk '$6 ~ /^\// { print $6 }' "/proc/$server_pid/maps" | sort -u)
printf '%s\n' "$mapped" | grep -qxF "$prefix/lib/libqz_game_machine_exports.so" ||
  fail "the game-machine library was not loaded from the prefix: $mapped"
if printf '%s\n' "$mapped" | grep -qF -e "$source/" -e "$build/"; then
  fail "a file of the source or build tree is mapped: $mapped"
fi

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 143 ] || fail "the server ended with status $status on SIGTERM: $(cat "$log")"
echo "installed server ran from $prefix"
