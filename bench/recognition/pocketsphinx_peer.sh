#!/usr/bin/env bash
# The peer of the recognition benchmark: pocketsphinx_batch decoding the benchmark's own
# recording (its first 5 s and all 20 s) with the US English models of pocketsphinx-en-us and
# a grammar of the demo course's unit1 phrases, the unit BM_CourseUnitEvaluate/1 scores.
# Prints the CPU time (user + system) per decode in one process: a run of 21 decodes less a
# run of one, divided by 20, so that the start-up (model loading) is left out.
#
#   bash bench/recognition/pocketsphinx_peer.sh [build/bench/recognition_bench]
set -euo pipefail
bench=${1:-build/bench/recognition_bench}
model=/usr/share/pocketsphinx/model/en-us
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PELUTIKO_BENCH_KEEP_SPEECH="$work" "$bench" --benchmark_filter='BM_SpeechEvaluate/32000' \
  --benchmark_min_time=0.01 > /dev/null 2>&1
head -c 160000 "$work/speech.raw" > "$work/s5.raw"
cp "$work/speech.raw" "$work/s20.raw"
cat > "$work/unit1.gram" <<'GRAMMAR'
#JSGF V1.0;
grammar unit1;
public <phrase> = hello | good morning | how are you | i am fine thank you;
GRAMMAR

cpu_seconds() {  # CPU time of one pocketsphinx_batch run over the control file $1
  /usr/bin/time -f '%U %S' -o "$work/time" pocketsphinx_batch -adcin yes -cepdir "$work" -cepext .raw \
    -ctl "$1" -hmm "$model/en-us" -jsgf "$work/unit1.gram" -dict "$model/cmudict-en-us.dict" \
    -hyp /dev/null -logfn /dev/null
  awk '{ print $1 + $2 }' "$work/time"
}

for recording in s5 s20; do
  echo "$recording" > "$work/one.ctl"
  for _ in $(seq 21); do echo "$recording"; done > "$work/many.ctl"
  one=$(cpu_seconds "$work/one.ctl")
  many=$(cpu_seconds "$work/many.ctl")
  awk -v r="$recording" -v a="$one" -v b="$many" \
    'BEGIN { printf "%s: %.1f ms CPU per decode (1 decode %.2f s, 21 decodes %.2f s)\n", r, (b - a) * 50, a, b }'
done
