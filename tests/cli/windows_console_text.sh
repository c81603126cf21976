#!/usr/bin/env bash
# The Windows program's text on a real console: Wine gives a program started
# on a terminal a console of its own, which (like consoles of older Windows)
# shows UTF-8 cut across two writes as U+FFFD. Command output (standard
# output), notes and errors (standard error), the ✓ and ✗ of `doctor` and
# the agent's log lines must each reach the console whole, so every
# character shows as itself.
#
#   windows_console_text.sh WINDOWS_EXE WINE_LOADER WINE_PREFIX
#
# Run by CTest in the Windows build; exits 77 (skipped) without `script`,
# which gives the program its terminal.
set -euo pipefail
exe="$1"
wine="$2"
export WINEPREFIX="$3" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" NO_COLOR=1
unset SPDLOG_LEVEL BRENNOCK_CONFIG
command -v script >/dev/null || { echo "no script(1) to give the program a terminal"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-console-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failed=0
# The Windows form of a Linux path (Wine maps / to drive Z:).
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

# on_console NAME SECONDS ARGS...: runs the program on a terminal (for at
# most SECONDS) and keeps what the terminal was sent in $work/NAME.
on_console() {
  local name="$1" seconds="$2"
  shift 2
  local command
  printf -v command '%q ' timeout -s KILL "$seconds" "$wine" "$exe" "$@"
  # A wide terminal: the console wraps its lines at the terminal's width.
  script -qec "stty cols 2000 rows 50; $command" "$work/$name" >/dev/null 2>&1 </dev/null || true
}

# expect NAME TEXT: the terminal of NAME was sent TEXT, and no U+FFFD.
expect() {
  if ! grep -qF -- "$2" "$work/$1"; then
    echo "FAILED: $1: the console did not show \"$2\":"; cat -v "$work/$1"; failed=1
  elif grep -qF -- $'\xEF\xBF\xBD' "$work/$1"; then
    echo "FAILED: $1: the console showed U+FFFD (a character cut across writes):"; cat -v "$work/$1"; failed=1
  fi
}

folder="$work/Données été"
mkdir -p "$folder"
config="$(windows_path "$folder/tarnwick.toml")"
printf "[storage]\nbase_dir = '%s'\n\n[security]\nenabled = false\n" "$(windows_path "$folder/data")" \
  >"$folder/tarnwick.toml"

# Standard output: the help text's dash.
on_console help 60 --help
expect help "what they changed — and whether"

# Standard error: the note and the error of a command without its store.
on_console search 60 --config "$(windows_path "$work/none/tarnwick.toml")" search user=bob
expect search "— start the agent first"

# `doctor`'s marks and arrows.
on_console doctor 120 --config "$config" doctor
expect doctor "✗"
expect doctor "→"

# The agent's log lines: the configuration's folder in its start line.
on_console run 20 --config "$config" run
expect run "Données été"

exit "$failed"
