#!/usr/bin/env bash
# Runs the shell commands docs/recipes.md gives, as written, from the source folder: the
# certificate store directory (made, loaded, read by the two programs, stopped) and the test
# message server (started, used by the exchange walk-through, stopped). Only the port of the
# directory is changed, to a free one, and BUILD_DIR replaces build/release when given.
# Root only, as the commands are (unshare --ipc).
#
#   bash scripts/recipe-commands.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[[ $EUID -eq 0 ]] || { echo "recipe commands: skipped, they run as root"; exit 0; }

# The indented command lines of a section of recipes.md, from a line starting with $1 up to
# one starting with $2.
commands() {
  awk -v from="$1" -v to="$2" 'index($0, from) == 1 { on = 1; next } index($0, to) == 1 { on = 0 } on' \
    docs/recipes.md | sed -n 's/^    //p'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 50); do
  try=$((20000 + RANDOM % 10000))
  listening "$try" || { port=$try; break; }
done
[ -n "$port" ] || { echo "recipe commands: no free port" >&2; exit 1; }

# A command that fails leaves nothing running: the directory and the server's input holder
# are stopped by their pid files (the server ends with its input).
trap 'kill $(cat /tmp/store/slapd.pid /tmp/exchange/server.holder 2>/dev/null) 2>/dev/null || true' EXIT

run() {
  local script
  script=$(commands "$1" "$2" | sed -e "s|^B=build/release\$|B=$build|" -e "s|^PORT=20389\$|PORT=$port|")
  [ -n "$script" ] || { echo "recipe commands: no commands under \"$1\"" >&2; exit 1; }
  echo "== recipes.md: $1"
  bash -euo pipefail -c "$script"
}
run "Loading and running it" "### A certificate from the directory"
run "### Starting and stopping the server" "### The client's steps"
