#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
#   1. the speech engine and course tool under AddressSanitizer/UndefinedBehaviorSanitizer,
#      with the fuzz targets run for a bounded time (build-asan/);
#   2. the engine objects on several threads under ThreadSanitizer (build-tsan/, that test only), and
#      the program's own threads (the engine worker, the answer cycle's scoring and pause, account
#      requests given up while they wait) under ThreadSanitizer (build-tsan-program/, those tests);
#   3. the whole suite on the release build (build/). Its ctest summary is the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Node packages that drive movies in the web engine tests.
for lock in $(find tests -name package-lock.json -not -path '*/node_modules/*'); do
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPELUTIKO_ENGINE_ONLY=ON -DPELUTIKO_SANITIZE=ON -DPELUTIKO_FUZZ=ON -DPELUTIKO_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DPELUTIKO_ENGINE_ONLY=ON -DPELUTIKO_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target speech_engine_objects_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^speech_engine_objects_test$' --output-on-failure

tsan_program_tests="common_test audio_cycle_test account_http_test account_background_request_test"
cmake -S . -B build-tsan-program -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DPELUTIKO_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-tsan-program -j "$jobs" --target $tsan_program_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan-program \
  -R "^($(echo $tsan_program_tests | tr ' ' '|'))\$" --output-on-failure

bash scripts/build.sh
ctest --test-dir build --output-on-failure
