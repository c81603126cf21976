#!/usr/bin/env bash
# A store written by one system's build is read by the other's, both ways:
# each build runs the agent over a watched folder, a file is created there,
# the agent is stopped with Ctrl-C (SIGINT to its process), and the other
# build's `verify`, `search`, `changes` and `diff` answer over what it
# wrote. The Windows run keeps its store and watched folder under a folder
# whose path is longer than 260 characters and holds non-ASCII names.
#
#   store_between_systems.sh LINUX_EXE WINDOWS_EXE WINE_LOADER WINE_PREFIX
#
# Run by CTest in the Windows build; exits 77 (skipped) when there is no
# Linux build to pair with.
set -euo pipefail
# Job control: a background job of a script would otherwise ignore SIGINT.
set -m
linux="$1"
windows="$2"
wine="$3"
export WINEPREFIX="$4" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -x "$linux" ] || { echo "no Linux build at $linux"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-between-XXXXXX")"
agent=""
cleanup() {
  [ -z "$agent" ] || kill -9 -- "-$agent" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
# The Windows form of a Linux path (Wine maps / to drive Z:).
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

# The programs of each system; "$@" are the agent's arguments.
run_linux() { "$linux" "$@"; }
# Output goes through a file: Wine's own processes started by a command
# (the service manager, a console host) can outlive it holding its output.
run_windows() {
  local status=0
  "$wine" "$windows" "$@" >"$work/windows.out" 2>&1 </dev/null || status=$?
  cat "$work/windows.out"
  return "$status"
}
linux_program=("$linux")
windows_program=("$wine" "$windows")

# write_config FILE DATA WATCHED: a configuration in TOML literal strings.
write_config() {
  printf "[storage]\nbase_dir = '%s'\n\n[security.fim]\npaths = ['%s']\ndebounce_ms = 100\n" "$2" "$3" >"$1"
}

# wait_for TEXT FILE SECONDS
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# record WRITER DIR CONFIG READER READER_CONFIG: the writer's agent records a
# new file in DIR/watched; the reader checks the store.
record_and_read() {
  local writer="$1" dir="$2" config="$3" reader="$4" reader_config="$5"
  local log="$dir/agent.log" name="between-$writer.txt"
  mkdir -p "$dir/watched"
  local -n program="${writer}_program"
  "${program[@]}" -c "$config" run >"$dir/agent.out" 2>"$log" </dev/null &
  agent=$!
  wait_for "file integrity baseline recorded" "$log" 120 || { cat "$log" >&2; fail "$writer: the agent did not start"; }
  printf 'first line\nsecond line\n' >"$dir/watched/$name"
  local i listed=""
  for ((i = 0; i < 300; i++)); do
    listed="$("run_$writer" -c "$config" changes 2>/dev/null || true)"
    grep -qF "$name" <<<"$listed" && break
    sleep 0.2
  done
  grep -qF "$name" <<<"$listed" || { cat "$log" >&2; fail "$writer: the change was not recorded"; }
  # Ctrl-C reaches the agent alone, as a Windows console's Ctrl-C reaches
  # only the processes attached to it (the tools the agent runs have no
  # console). Under Wine the tools and, while Wine starts one, a forked
  # copy of the agent that has not yet become the tool share the agent's
  # process group; a SIGINT there can leave that copy stuck in Wine's
  # signal handler, and the agent waiting for it for ever.
  kill -INT -- "$agent"
  # Bounded, so that an agent that does not stop is killed (by the clean-up)
  # instead of outliving the test.
  local waited
  for ((waited = 0; waited < 1200; waited++)); do
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$agent" 2>/dev/null && { cat "$log" >&2; fail "$writer: the agent did not stop within 120 s of Ctrl-C"; }
  wait "$agent" || { cat "$log" >&2; fail "$writer: the agent did not stop cleanly on Ctrl-C"; }
  agent=""
  grep -qF "Tarnwick stopped" "$log" || fail "$writer: no orderly stop in the log"

  local out
  out="$("run_$reader" -c "$reader_config" verify)" || fail "$reader: verify of the $writer store: $out"
  grep -qF "Hash chain intact" <<<"$out" || fail "$reader: verify said: $out"
  out="$("run_$reader" -c "$reader_config" search "$name")" || fail "$reader: search: $out"
  # (The table cuts long summaries: the row's action shows it was found.)
  grep -qF "file.created" <<<"$out" || fail "$reader: search did not find the change: $out"
  out="$("run_$reader" -c "$reader_config" changes)" || fail "$reader: changes: $out"
  grep -qF "$name" <<<"$out" || fail "$reader: changes did not list the file: $out"
  local id
  id="$(grep -F "$name" <<<"$out" | grep -o '^#[0-9]*' | head -n 1 | tr -d '#')"
  out="$("run_$reader" -c "$reader_config" diff "$id")" || fail "$reader: diff $id: $out"
  grep -qF "second line" <<<"$out" || fail "$reader: diff $id did not show the text: $out"
  echo "ok: a store written on $writer reads on $reader"
}

# Linux writes, Windows reads.
linux_dir="$work/linux"
mkdir -p "$linux_dir"
write_config "$linux_dir/linux.toml" "$linux_dir/data" "$linux_dir/watched"
write_config "$linux_dir/windows.toml" "$(windows_path "$linux_dir/data")" "$(windows_path "$linux_dir/watched")"
record_and_read linux "$linux_dir" "$linux_dir/linux.toml" windows "$(windows_path "$linux_dir/windows.toml")"

# Windows writes, Linux reads: a long path with non-ASCII names.
long="$work/données-Überprüfung-日本語"
for part in 1 2 3; do long+="/$(printf 'folder-%s-%080d' "$part" 0)"; done
windows_dir="$long"
mkdir -p "$windows_dir"
[ "${#windows_dir}" -gt 260 ] || fail "the long folder is only ${#windows_dir} characters"
write_config "$windows_dir/windows.toml" "$(windows_path "$windows_dir/data")" "$(windows_path "$windows_dir/watched")"
write_config "$windows_dir/linux.toml" "$windows_dir/data" "$windows_dir/watched"
record_and_read windows "$windows_dir" "$(windows_path "$windows_dir/windows.toml")" linux "$windows_dir/linux.toml"
