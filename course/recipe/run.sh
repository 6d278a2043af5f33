#!/usr/bin/env bash
# The whole recipe of the demo course's speech data: phone coverage, synthesis of the
# training and held-out evaluation speech, features and training, the units, and the
# accuracy tables (held-out synthetic voices, and the real-voice development set). Audio and reports stay in course/work/ (git-ignored); the results that
# are committed are course/models/demo.dll and Resource/unit<N>.dll/.dat.
#   run.sh [--seed N] [--skip-synthesis] [--monophones] [--twice] [--perturb] [--smooth "OPTIONS"]
# The models are context-dependent (word-internal triphones tied by decision trees,
# docs/authoring.md); --monophones trains the earlier one-model-per-phone set instead. --twice
# trains a second time from the same features and fails unless the bytes are the same.
# --perturb adds speed-perturbed copies of a share of the training recordings (perturb.py,
# docs/authoring.md) to a copy of the manifest and trains on that.
# --smooth passes OPTIONS to `pelutiko-tool model smooth` on the trained set before it becomes
# course/models/demo.dll (e.g. --smooth "--variance-scale 1.5"; off by default, docs/accuracy.md,
# "Smoothing the trained models").
# Stage times go to course/work/times.txt. Runs niced: the machine is shared.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$root/course/work
tool=${PELUTIKO_TOOL:-$root/build/pelutiko-tool}
seed=1
synth=1
twice=0
perturb=0
smooth=()
models_options=(--contexts --tree-gain 1500 --tree-occupancy 500 --mixtures 32 --background-mixtures 32)
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift 2 ;;
    --skip-synthesis) synth=0; shift ;;
    --monophones) models_options=(--mixtures 32 --background-mixtures 32); shift ;;
    --twice) twice=1; shift ;;
    --perturb) perturb=1; shift ;;
    --smooth) read -r -a smooth <<< "$2"; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"
: > "$work/times.txt"
stage() {
  local name=$1; shift
  local start=$(date +%s.%N)
  "$@"
  echo "$name $(echo "$(date +%s.%N) - $start" | bc) s" | tee -a "$work/times.txt" >&2
}
python=/usr/bin/python3
stage coverage $python "$here/phone_coverage.py" > "$work/coverage.txt"
if [ $synth = 1 ]; then
  rm -rf "$work/train" "$work/eval" "$work/babble" "$work/features.bin"
  stage synthesis nice -n 10 $python "$here/synthesize.py" --seed "$seed" --out "$work"
fi
manifest=$work/train.tsv
if [ $perturb = 1 ]; then
  rm -rf "$work/perturbed"
  stage perturbation nice -n 10 $python "$here/perturb.py" --manifest "$work/train.tsv" \
    --out "$work/train-perturbed.tsv" --seed "$seed"
  manifest=$work/train-perturbed.tsv
fi
rm -f "$work/features.bin"
stage features-and-training nice -n 10 "$tool" train --manifest "$manifest" \
  --dictionary /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict --features "$work/features.bin" \
  "${models_options[@]}" --out "$work/trained.dll" 2> "$work/train.log"
if [ $twice = 1 ]; then
  stage training-from-features nice -n 10 "$tool" train --manifest "$manifest" \
    --dictionary /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict --features "$work/features.bin" \
    "${models_options[@]}" --out "$work/demo-again.dll" 2> "$work/train-again.log"
  cmp "$work/trained.dll" "$work/demo-again.dll" && echo "training is reproducible"
fi
# Without options the smoothing step copies the trained set byte for byte.
stage smoothing "$tool" model smooth "${smooth[@]}" "$work/trained.dll" "$root/course/models/demo.dll"
stage units bash "$here/build-units.sh" --tool "$tool"
mkdir -p "$work/units"
for source in "$root"/course/measure/*.json; do
  (cd "$root" && "$tool" unit --source "$source" --models course/models/demo.dll \
    --dictionary /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict --out-dir "$work/units" > /dev/null)
done
stage evaluation $python "$here/accuracy.py" --tool "$tool" --work "$work" > "$work/accuracy.md"
stage real-voice $python "$here/realvoice.py" --tool "$tool" --models "$root/course/models/demo.dll" \
  --work "$work/realvoice" > "$work/realvoice.md"
cat "$work/accuracy.md" "$work/realvoice.md"
