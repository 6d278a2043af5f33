#!/usr/bin/env bash
# Installs what the program needs, builds it and shows what it does.
# For now: the speech front end on a phrase spoken by espeak-ng.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
out=$(mktemp -d)
espeak-ng -v en-us -w "$out/raw.wav" "Hello, my name is Tiko."
sox "$out/raw.wav" -r 16000 -c 1 -b 16 "$out/hello.wav"
build/pelutiko-tool features "$out/hello.wav" > "$out/features.txt"
echo "Spoken: \"Hello, my name is Tiko.\" -> $(wc -l < "$out/features.txt") frames of $(head -1 "$out/features.txt" | wc -w) features"
echo "Features in $out/features.txt; first frame:"
head -1 "$out/features.txt"
