#!/bin/bash
# Runs a command with the tests' private PulseAudio daemon as its sound server.
# Usage: with_sound_server.sh <build folder> <command> [arguments...]
# pulse_room starts the daemon, prints PULSE_SERVER and PULSE_RUNTIME_PATH and "ready", and keeps
# the daemon until its standard input closes, which happens when this script ends.
set -u
room=$1/tests/e2e/pulse_room
shift
coproc ROOM { "$room"; }
while read -r line <&"${ROOM[0]}"; do
  [ "$line" = ready ] && break
  export "${line?}"
done
if [ -z "${PULSE_SERVER:-}" ]; then
  echo "with_sound_server.sh: the sound server did not start" >&2
  exit 1
fi
"$@"
status=$?
exec {ROOM[1]}>&-
wait
exit $status
