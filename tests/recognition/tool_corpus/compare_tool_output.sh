#!/usr/bin/env bash
# compare_tool_output.sh OLD_TOOL NEW_TOOL MAKE_CORPUS [FOLDER]
#   Makes a corpus (recordings, model and unit files) with MAKE_CORPUS (the make_tool_corpus
#   program of a build) and runs both builds of pelutiko-tool over it: features, model info,
#   phrases list and score --json. Every run's stdout, stderr and exit code must be the same
#   bytes. Prints one line per difference and a summary; exits 1 on any difference.
# Example, from the worktree:
#   bash tests/recognition/tool_corpus/compare_tool_output.sh build-before/pelutiko-tool \
#     build/pelutiko-tool build/tests/make_tool_corpus
set -uo pipefail
old=$1
new=$2
make_corpus=$3
folder=${4:-$(mktemp -d)}
seed=$("$make_corpus" "$folder") || { echo "cannot make the corpus" >&2; exit 2; }

runs=0
differences=0
compare() {
  runs=$((runs + 1))
  local a b
  a=$("$old" "$@" 2>&1; echo "exit $?")
  b=$("$new" "$@" 2>&1; echo "exit $?")
  if [[ "$a" != "$b" ]]; then
    differences=$((differences + 1))
    echo "DIFFERENT: $*"
  fi
}

for wav in "$folder"/*.wav; do compare features "$wav"; done
for model in "$folder"/*.dll; do compare model info "$model"; done
for unit in unit named; do
  model="$folder/$unit.dll"
  for phrases in "$folder/$unit"-*.dat; do
    compare phrases list "$phrases" --seed "$seed" --model "$model"
    compare phrases list "$phrases" --seed "$((seed + 1))" --model "$model"
  done
done
for phrases in "$folder"/unit-*.dat; do
  for wav in "$folder"/*.wav; do
    for index in 0 1 2 3 4; do
      compare score --model "$folder/unit.dll" --phrases "$phrases" --seed "$seed" --index "$index" "$wav" --json
    done
  done
  compare score --model "$folder/damaged.dll" --phrases "$phrases" --seed "$seed" --index 0 "$folder/a.wav" --json
done
echo "$runs runs, $differences different"
[[ $differences -eq 0 ]]
