#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into build-fuzz/
# and runs each for a fixed time.
#   scripts/fuzz.sh                 every target, 30 s each
#   FUZZ_SECONDS=300 scripts/fuzz.sh fuzz_post_block fuzz_tag_reader
#   scripts/fuzz.sh --seeds         every target once over its seeds (fuzz/seeds/<target>/),
#                                   a regression run of seconds; ./test.sh runs it. Without
#                                   clang or libFuzzer it says so and stops, successfully.
# ImageFuzz covers picture decoding (kind detection, BMP, JPEG, PNG and GIF).
# Corpora are kept in build-fuzz/corpus/<target> (the seeds are read too); crashes land in
# build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."

SEEDS_ONLY=0
if [ "${1:-}" = "--seeds" ]; then
  SEEDS_ONLY=1
  shift
fi
SECONDS_EACH="${FUZZ_SECONDS:-30}"
BUILD=build-fuzz
bash scripts/setup.sh
if [ $SEEDS_ONLY = 1 ]; then
  if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found, fuzz targets not built (install clang to include them)"
    exit 0
  fi
  probe=$(mktemp -d)
  trap 'rm -rf "$probe"' EXIT
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  if ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    echo "fuzz.sh: clang++ cannot link libFuzzer here, fuzz targets not built"
    exit 0
  fi
elif ! command -v clang++ >/dev/null; then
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
  seeds=(fuzz/seeds/"$t"/*)
  if [ $SEEDS_ONLY = 1 ]; then
    # Files, not folders, on the command line: libFuzzer runs each once and stops.
    if [ ! -f "${seeds[0]}" ]; then
      echo "fuzz.sh: $t has no seeds in fuzz/seeds/$t/" >&2
      failed+=("$t")
    elif ! "$BUILD/fuzz/$t" -artifact_prefix="$BUILD/crashes/$t-" "${seeds[@]}" >"$BUILD/$t.log" 2>&1; then
      failed+=("$t")
      tail -n 40 "$BUILD/$t.log"
    fi
    continue
  fi
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  echo "fuzz.sh: $t for ${SECONDS_EACH}s"
  dict=fuzz/replies.dict
  [ -f "fuzz/$t.dict" ] && dict="fuzz/$t.dict"
  seeddir=()
  [ -d "fuzz/seeds/$t" ] && seeddir=("fuzz/seeds/$t")
  if ! "$BUILD/fuzz/$t" "$corpus" "${seeddir[@]}" -dict="$dict" -max_total_time="$SECONDS_EACH" \
       -max_len=65536 -artifact_prefix="$BUILD/crashes/$t-" -print_final_stats=1 2>"$BUILD/$t.log"; then
    failed+=("$t")
    tail -n 40 "$BUILD/$t.log"
  else
    grep -E "stat::number_of_executed_units|cov:" "$BUILD/$t.log" | tail -n 2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (see $BUILD/crashes/ and $BUILD/<target>.log)" >&2
  exit 1
fi
if [ $SEEDS_ONLY = 1 ]; then
  echo "fuzz.sh: ${#TARGETS[@]} fuzz targets built and run over their seeds"
else
  echo "fuzz.sh: no findings"
fi
