#!/usr/bin/env bash
# Runs a program inside a root made by fresh_root.sh, in this very process (exec all the way, so the
# process id the test knows is the program's, as its windows report it): a mount namespace of its
# own with /proc, /sys, /dev and the X server's socket folder, then chroot, which starts the program
# in the root's top folder. Host folders named in IN_ROOT_BINDS (separated by spaces; the audio
# daemon's socket folder, for example) appear at the same place inside.
# Usage: in_root.sh <root> <program> [arguments...]
set -euo pipefail
root=$1
shift
exec unshare --mount --propagation private -- /bin/sh -ec '
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount -t sysfs sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  for folder in ${IN_ROOT_BINDS:-}; do
    mkdir -p "$root$folder"
    mount --bind "$folder" "$root$folder"
  done
  exec chroot "$root" "$@"' in_root "$root" "$@"
