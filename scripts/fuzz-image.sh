#!/bin/sh
# Builds the compiled-image reader's libFuzzer target with clang (ASan and
# UBSan on) and runs it for a short while from a seed corpus of builder
# images.
#
#   scripts/fuzz-image.sh [seconds]        (default 30)
#
# Environment: QVA_SRC (source tree, default: this script's tree),
# QVA_FUZZ_BUILD (build folder, default: <tree>/build-fuzz, shared with the
# other fuzz scripts).
# Exits non-zero when the fuzzer finds a crash; the reproducer is left in
# the build folder as crash-*.
set -eu

secs=${1:-30}
src=${QVA_SRC:-$(cd "$(dirname "$0")/.." && pwd)}
build=${QVA_FUZZ_BUILD:-$src/build-fuzz}

cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target qvx_image_fuzz qvx_image_seeds

corpus=$build/image-corpus
mkdir -p "$corpus"
"$build/bin/qvx_image_seeds" "$corpus"

cd "$build"
exec "$build/bin/qvx_image_fuzz" -max_total_time="$secs" -max_len=262144 \
    -timeout=10 -print_final_stats=1 "$corpus"
