#!/usr/bin/env bash
# make_speech.sh OUT.wav SECONDS: continuous espeak-ng speech, 16 kHz mono 16-bit PCM,
# exactly SECONDS long. The same recording feeds the C++ benchmarks and the numpy peer.
set -euo pipefail
out=$1
seconds=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
text="Hello children. Today we learn the names of animals. This is a cat, and that is a dog. \
The bird sings in the tall green tree. Can you say elephant? The monkey likes bananas. \
Count with me: one, two, three, four, five, six, seven, eight, nine, ten. Very good!"
espeak-ng -v en-us -w "$tmp/spoken.wav" "$text"
sox "$tmp/spoken.wav" -r 16000 -c 1 -b 16 -e signed-integer "$tmp/16k.wav"
sox "$tmp/16k.wav" "$out" repeat 20 trim 0 "$seconds"
