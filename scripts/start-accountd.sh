#!/usr/bin/env bash
# Starts the development account service build/pelutiko-accountd in the background, unless it is
# running already, with the course's settings file (address and signing salt) and an account
# database under the user's data folder. Prints where it listens.
#
#   scripts/start-accountd.sh [COURSE_FOLDER]    (default: the repository, which holds Resource/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
course="$(cd "${1:-$root}" && pwd)"
settings="$course/Resource/course.ini"
program="$root/build/pelutiko-accountd"
data="${XDG_DATA_HOME:-$HOME/.local/share}/pelutiko"
pidfile="$data/accountd.pid"
log="$data/accountd.log"

[ -x "$program" ] || { echo "start-accountd: $program is missing; run scripts/build.sh" >&2; exit 1; }
[ -r "$settings" ] || { echo "start-accountd: no settings file $settings" >&2; exit 1; }
mkdir -p "$data"
chmod 700 "$data"

listening() { grep -m1 'listening on' "$log" 2>/dev/null | sed 's/^pelutiko-accountd //'; }

if [ -s "$pidfile" ]; then
  pid=$(cat "$pidfile")
  if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$program")" ]; then
    echo "pelutiko-accountd already running (pid $pid), $(listening)"
    exit 0
  fi
fi

: > "$log"
nohup "$program" --settings "$settings" --database "$data/accounts.db" >>"$log" 2>&1 </dev/null &
pid=$!
echo "$pid" > "$pidfile"
for _ in $(seq 50); do
  if [ -n "$(listening)" ]; then
    echo "pelutiko-accountd (pid $pid) $(listening); accounts in $data/accounts.db"
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    rm -f "$pidfile"
    echo "start-accountd: pelutiko-accountd did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "start-accountd: pelutiko-accountd (pid $pid) did not report its address; see $log" >&2
exit 1
