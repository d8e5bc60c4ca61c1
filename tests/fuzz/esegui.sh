#!/bin/sh
# Runs every fuzz target of a fuzz build for a short while on its seed inputs,
# several targets at once (PARALLELI, default: the number of processors). The
# inputs found along the way go to a copy in the build folder, never into the
# repository. A crash or a broken property fails the run; the input that
# caused it is left in <build>/difetti/.
#   tests/fuzz/esegui.sh [build folder] [seconds per target]
set -u

BUILD=${1:-build-fuzz}
SECONDI=${2:-10}
PARALLELI=${PARALLELI:-$(nproc)}
SEMI=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$BUILD/difetti"

# One target; its outcome goes to <build>/<name>.esito.
esegui_uno() {
  eseguibile=$1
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
  fi
  input=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro")
  copertura=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$registro" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  echo "$nome: ${input:-?} input, ${copertura:-cov: ?}, $esito" >"$BUILD/$nome.esito"
}

in_corso=0
for eseguibile in "$BUILD"/fuzz_*; do
  [ -x "$eseguibile" ] || continue
  rm -f "$BUILD/$(basename "$eseguibile").esito"
  esegui_uno "$eseguibile" &
  in_corso=$((in_corso + 1))
  if [ "$in_corso" -ge "$PARALLELI" ]; then
    wait
    in_corso=0
  fi
done
wait

falliti=""
for eseguibile in "$BUILD"/fuzz_*; do
  [ -x "$eseguibile" ] || continue
  nome=$(basename "$eseguibile")
  if [ -f "$BUILD/$nome.esito" ]; then
    cat "$BUILD/$nome.esito"
    grep -q ', ok$' "$BUILD/$nome.esito" || falliti="$falliti $nome"
  else
    echo "$nome: nessun esito" >&2
    falliti="$falliti $nome"
  fi
done

if [ -n "$falliti" ]; then
  echo "Bersagli di fuzzing falliti:$falliti" >&2
  exit 1
fi
