#!/usr/bin/env bash
# Rebuilds the demo course's movies, pictures and phrase sounds in Resource/ from the unit phrase
# sources (course/units/unit<N>.json, the files the units' speech data is made from).
#   bash course/movies/build.sh [SOURCES [RESOURCE]]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sources="${1:-$root/course/units}"
resource="${2:-$root/Resource}"
exec /usr/bin/python3 "$root/course/movies/build.py" "$sources" "$resource"
