#!/usr/bin/env bash
# A small held-out accuracy check of the committed units: a few recordings of every phrase
# by the held-out espeak-ng voices, scored against every phrase of their unit.
#   ci_accuracy_check.sh TOOL [MIN-ACCEPTED-% MIN-REJECTED-%]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$1
min_accepted=${2:-90}
min_rejected=${3:-97}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/synthesize.py" --only eval --conditions normal --eval-per-cell 16 --seed 7 --out "$work" 2> /dev/null
args=()
for source in "$root"/course/units/unit*.json; do
  unit=$(basename "$source" .json)
  args+=("$root/Resource/$unit" "$work/eval/normal/$unit")
done
(cd "$root" && "$tool" eval --json "$work/report.json" "${args[@]}")
/usr/bin/python3 - "$work/report.json" "$min_accepted" "$min_rejected" <<'PY'
import json, sys
totals = json.load(open(sys.argv[1]))["totals"]
accepted, rejected = totals["correctAcceptedPercent"], totals["wrongRejectedPercent"]
ok = accepted >= float(sys.argv[2]) and rejected >= float(sys.argv[3])
print(f"held-out check: accepted {accepted:.2f} % (at least {sys.argv[2]}), rejected {rejected:.2f} % (at least {sys.argv[3]})")
sys.exit(0 if ok else 1)
PY
