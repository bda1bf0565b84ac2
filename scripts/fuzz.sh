#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into build-fuzz/
# and runs each for a fixed time.
#   scripts/fuzz.sh                 every target, 30 s each
#   FUZZ_SECONDS=300 scripts/fuzz.sh fuzz_post_block fuzz_tag_reader
# ImageFuzz covers picture decoding (kind detection, BMP, JPEG, PNG and GIF).
# Corpora are kept in build-fuzz/corpus/<target>; crashes land in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH="${FUZZ_SECONDS:-30}"
BUILD=build-fuzz
bash scripts/setup.sh
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: installing clang (libFuzzer)"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DJOX_BUILD_TESTS=OFF -DJOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"$(nproc)"

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in fuzz/*.cpp; do TARGETS+=("$(basename "$src" .cpp)"); done
fi

mkdir -p "$BUILD/crashes"
failed=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  echo "fuzz.sh: $t for ${SECONDS_EACH}s"
  dict=fuzz/replies.dict
  [ -f "fuzz/$t.dict" ] && dict="fuzz/$t.dict"
  if ! "$BUILD/fuzz/$t" "$corpus" -dict="$dict" -max_total_time="$SECONDS_EACH" \
       -max_len=65536 -artifact_prefix="$BUILD/crashes/$t-" -print_final_stats=1 2>"$BUILD/$t.log"; then
    failed+=("$t")
    tail -n 40 "$BUILD/$t.log"
  else
    grep -E "stat::number_of_executed_units|cov:" "$BUILD/$t.log" | tail -n 2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (see $BUILD/crashes/)" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
