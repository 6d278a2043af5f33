#!/usr/bin/env bash
# Installs what the program needs, builds it and starts pelutiko on the demo course (the program
# finds its course in the current folder, so it starts in the folder that holds Resource/).
# Without a display it runs under a virtual X server, saves a picture of the start movie,
# prints the picture's file name and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
program="$PWD/build/pelutiko"

# The web engine's sandbox cannot run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # Signing in needs the course's account service; the development one runs on this machine.
  if [ -x build/pelutiko-accountd ] && [ -f scripts/start-accountd.sh ]; then
    bash scripts/start-accountd.sh || echo "The account service did not start: signing in will fail." >&2
  fi
  exec "$program"
fi

shot="$PWD/build/pelutiko-start-movie.png"
rm -f "$shot"
export PELUTIKO_PROGRAM="$program" PELUTIKO_SHOT="$shot"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$PELUTIKO_PROGRAM" >/dev/null 2>&1 &
  program_pid=$!
  trap "kill $program_pid 2>/dev/null || true" EXIT
  # Wait until the start movie is on screen and has settled: more than a background, and the
  # same picture twice in a row (the page draws its buttons before its pictures and texts).
  last=""
  for _ in $(seq 1 120); do
    sleep 0.5
    kill -0 "$program_pid" 2>/dev/null || break
    import -window root "$PELUTIKO_SHOT.tmp.png" 2>/dev/null || continue
    colours=$(identify -format "%k" "$PELUTIKO_SHOT.tmp.png" 2>/dev/null || echo 0)
    [ "$colours" -gt 32 ] || continue
    pixels=$(identify -format "%#" "$PELUTIKO_SHOT.tmp.png" 2>/dev/null || echo none)
    mv "$PELUTIKO_SHOT.tmp.png" "$PELUTIKO_SHOT"
    [ "$pixels" = "$last" ] && break
    last=$pixels
  done
  rm -f "$PELUTIKO_SHOT.tmp.png"
'
if [ ! -s "$shot" ]; then
  echo "pelutiko did not show its start movie" >&2
  exit 1
fi
echo "No display here: pelutiko ran on a virtual screen. Its start movie: $shot"
