#!/bin/bash
# The long fuzz run: every target for at least a million inputs (FUZZ_INPUT),
# two at a time (FUZZ_LAVORI), at low priority. For each target it prints the
# inputs run, the crashes and the coverage libFuzzer reached (cov: edges of the
# instrumented code, ft: features). Builds the fuzz tree first. FUZZ_BERSAGLI
# chooses the targets and their order (names like fuzz_csv, the slowest first pays).
#   tests/fuzz/lungo.sh [build folder]
set -u

RADICE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$RADICE/build-fuzz}
INPUT=${FUZZ_INPUT:-1000000}
LAVORI=${FUZZ_LAVORI:-2}
SEMI=$RADICE/tests/fuzz/corpus
# Faster allocations for a long run: no fill of new blocks, a smaller
# quarantine of freed ones (a use after free is still caught when it comes soon).
export ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=8}

cmake -S "$RADICE/tests/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null || exit 1
cmake --build "$BUILD" -j 2 >/dev/null || exit 1
mkdir -p "$BUILD/lungo" "$BUILD/difetti"

uno() {
  nome=$1
  bersaglio=${nome#fuzz_}
  lavoro="$BUILD/corpus/$bersaglio"
  registro="$BUILD/lungo/$nome.log"
  mkdir -p "$lavoro"
  inizio=$(date +%s)
  nice -n 10 "$BUILD/$nome" -runs="$INPUT" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/difetti/$bersaglio-" "$lavoro" "$SEMI/$bersaglio" >"$registro" 2>&1
  stato=$?
  durata=$(( $(date +%s) - inizio ))
  input=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro")
  copertura=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$registro" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+')
  crash=0
  [ "$stato" -ne 0 ] && crash=1
  echo "$nome: ${input:-?} input, $crash crash, ${copertura:-cov: ?}, ${durata} s"
}

BERSAGLI=${FUZZ_BERSAGLI:-$(ls "$BUILD"/fuzz_* | xargs -n 1 basename)}
echo "$BERSAGLI" | tr ' ' '\n' | grep . | {
  attivi=0
  while read -r nome; do
    uno "$nome" &
    attivi=$((attivi + 1))
    if [ "$attivi" -ge "$LAVORI" ]; then
      wait -n 2>/dev/null || wait
      attivi=$((attivi - 1))
    fi
  done
  wait
}
