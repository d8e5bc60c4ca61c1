#!/bin/sh
# Runs the credential-store tests of the given unit-test program inside a
# private D-Bus session holding a freshly unlocked keyring of its own, so the
# developer's own keyring is never touched. A second argument chooses other
# tests than the credential store's own (a gtest filter).
set -eu
casa=$(mktemp -d)
trap 'rm -rf "$casa"' EXIT
export HOME="$casa" XDG_DATA_HOME="$casa/dati" XDG_CONFIG_HOME="$casa/config" XDG_CACHE_HOME="$casa/cache"
export XDG_RUNTIME_DIR="$casa/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf prova | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 5 org.freedesktop.secrets
  VELMORA_PORTACHIAVI=presente "$0" --gtest_filter="$1"
' "$1" "${2:-Credenziali.*}"
