#!/usr/bin/env bash
# count_instructions.sh BUILD [FOLDER]: instruction counts (valgrind --tool=callgrind) of the
# engine's work with the benchmark unit, for comparing builds on a busy machine:
#   evaluate Ns first / warm: SpeechEvaluate of N s of speech, the first in the process and
#                             the next one (differences of runs with 0, 1 and 2 evaluations)
#   features 20s:             ComputeFeatures of 20 s (2 runs minus 1 run)
#   model load:               LoadAcousticModel of the unit's model (2 loads minus 1)
# Valgrind reports no AVX-512 to the program, so the AVX2 kernels run.
set -euo pipefail
build=$1
folder=${2:-$(mktemp -d)}
bench=$build/bench/first_evaluation_bench
[[ -f $folder/unit.dll ]] || "$bench" --make-unit "$folder"
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for seconds in 2 5 20; do
  zero=$(count "$bench" --probe "$folder" "$seconds" 0)
  one=$(count "$bench" --probe "$folder" "$seconds" 1)
  two=$(count "$bench" --probe "$folder" "$seconds" 2)
  echo "evaluate ${seconds}s first $((one - zero)) warm $((two - one))"
done
one=$(count "$bench" --probe-features "$folder" 20 1)
two=$(count "$bench" --probe-features "$folder" 20 2)
echo "features 20s $((two - one))"
one=$(count "$bench" --probe-load "$folder" 1)
two=$(count "$bench" --probe-load "$folder" 2)
echo "model load $((two - one))"
