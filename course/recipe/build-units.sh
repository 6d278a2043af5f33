#!/usr/bin/env bash
# Builds the demo course's units (Resource/unit<N>.dll and .dat) from the committed phrase
# sources (course/units/unit<N>.json) and trained models (course/models/demo.dll), with the
# key seed of Resource/course.ini.
#   build-units.sh [--tool PATH] [--out DIR]   write the units (default DIR: Resource)
#   build-units.sh [--tool PATH] --check       build into a temporary folder and fail unless
#                                              every file equals the committed one
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${PELUTIKO_TOOL:-$root/build/pelutiko-tool}
out=$root/Resource
check=0
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "build-units.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
dictionary=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
models=$root/course/models/demo.dll
if [ $check = 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
cd "$root"  # the key seed comes from Resource/course.ini here
for source in course/units/unit*.json; do
  "$tool" unit --source "$source" --models "$models" --dictionary "$dictionary" --out-dir "$out" > /dev/null
done
if [ $check = 1 ]; then
  status=0
  for built in "$out"/unit*; do
    name=$(basename "$built")
    if ! cmp -s "$built" "Resource/$name"; then
      echo "build-units.sh: Resource/$name differs from what the sources and models give" >&2
      status=1
    fi
  done
  for committed in Resource/unit*.dll Resource/unit*.dat; do
    [ -e "$committed" ] || continue
    [ -e "$out/$(basename "$committed")" ] || { echo "build-units.sh: $committed has no phrase source" >&2; status=1; }
  done
  [ $status = 0 ] && echo "units match their sources"
  exit $status
fi
echo "built $(ls course/units/unit*.json | wc -l) units into $out"
