#!/bin/sh
# Runs a command in a throw-away home folder with an unlocked gnome-keyring
# secret service. Start it inside dbus-run-session, which gives the private
# session bus and ends the keyring daemon with it.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf 'pelutiko-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
