#!/bin/sh
# Runs every fuzz target of a fuzz build for a short while on its seed inputs.
# The inputs found along the way go to a copy in the build folder, never into
# the repository. A crash or a broken property fails the run; the input that
# caused it is left in <build>/difetti/.
#   tests/fuzz/esegui.sh [build folder] [seconds per target]
set -u

BUILD=${1:-build-fuzz}
SECONDI=${2:-10}
SEMI=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$BUILD/difetti"

falliti=""
for eseguibile in "$BUILD"/fuzz_*; do
  [ -x "$eseguibile" ] || continue
  nome=$(basename "$eseguibile")
  bersaglio=${nome#fuzz_}
  lavoro="$BUILD/corpus/$bersaglio"
  mkdir -p "$lavoro"
  registro="$BUILD/$nome.log"
  if "$eseguibile" -max_total_time="$SECONDI" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/difetti/$bersaglio-" "$lavoro" "$SEMI/$bersaglio" >"$registro" 2>&1; then
    esito="ok"
  else
    esito="FALLITO (vedi $registro)"
    falliti="$falliti $nome"
  fi
  input=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro")
  copertura=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$registro" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  echo "$nome: ${input:-?} input, ${copertura:-cov: ?}, $esito"
done

if [ -n "$falliti" ]; then
  echo "Bersagli di fuzzing falliti:$falliti" >&2
  exit 1
fi
