#!/usr/bin/env bash
# The desktop window on a virtual display: the window and its first page opened
# with the access key, the NativeApi bridge driven by a page script, closing
# the window, the next port when another Velmora holds 51789, a second start
# on the same data folder refused with a dialog; then, under an English system
# language, the size and place remembered from the last run, a document link
# handed to the system's viewer while the page stays, a date typed on the
# keyboard, and Alt+Left going back.
#
# Usage: test_finestra.sh PATH_TO_VELMORA
#
# Two test hooks of the window make this possible without a person:
#   VELMORA_TEST_SCRIPT     JavaScript run in every page after NativeApi exists;
#                           what it posts to the "velmora_test" handler is
#                           printed by the program on stdout, one line each.
#   VELMORA_TEST_SALVA_FILE the destination salva_file uses instead of asking
#                           with the save dialog.
set -euo pipefail

SCRIPT=$(realpath "${BASH_SOURCE[0]}")
QUI=$(dirname "$SCRIPT")
BIN=$(realpath "$1")
TITOLO="Velmora  v1.6.1"
PORTA=51789

fase=${VELMORA_TEST_FASE:-inizio}

# A loopback of our own, when the system allows it: anything else on this
# machine listening on 51789 (another Velmora, another test) would otherwise
# change which port the program picks.
if [[ $fase == inizio ]]; then
  if command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    VELMORA_TEST_FASE=rete exec unshare --net "$SCRIPT" "$@"
  fi
  fase=rete
fi

# A throw-away home, data folder and session bus, and a virtual display.
if [[ $fase == rete ]]; then
  ip link set lo up 2>/dev/null || true
  TMP=$(mktemp -d)
  trap 'rm -rf "$TMP"' EXIT
  export HOME=$TMP/home XDG_CONFIG_HOME=$TMP/config XDG_CACHE_HOME=$TMP/cache XDG_DATA_HOME=$TMP/share
  export XDG_RUNTIME_DIR=$TMP/run APPDATA=$TMP/appdata VELMORA_TEST_TMP=$TMP
  export NO_AT_BRIDGE=1  # no accessibility bus to start: quieter and quicker
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$APPDATA"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset VELMORA_HEADLESS VELMORA_TEST_SCRIPT VELMORA_TEST_SALVA_FILE
  VELMORA_TEST_FASE=prove xvfb-run -a -s "-screen 0 1366x768x24" dbus-run-session -- "$SCRIPT" "$@"
  exit 0
fi

# ---------------------------------------------------------------- the checks
TMP=$VELMORA_TEST_TMP
superate=0
fallite=0
PID=""
ASCOLTATORE=""

pulisci() {
  if [[ -n $PID ]]; then kill "$PID" 2>/dev/null || true; fi
  if [[ -n $ASCOLTATORE ]]; then kill "$ASCOLTATORE" 2>/dev/null || true; fi
}
trap pulisci EXIT

verifica() {
  local descrizione=$1
  shift
  if "$@"; then
    echo "ok - $descrizione"
    superate=$((superate + 1))
  else
    echo "FALLITO - $descrizione"
    fallite=$((fallite + 1))
  fi
}

# attendi SECONDS COMMAND...: true as soon as COMMAND succeeds.
attendi() {
  local limite=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) >= limite)) && return 1
    sleep 0.1
  done
}

millisecondi() { echo $((($(date +%s%N) - $1) / 1000000)); }

id_finestra() { xwininfo -root -tree | grep -F "\"$1\":" | awk '{print $1}' | head -n 1; }
finestra_presente() { [[ -n $(id_finestra "$1") ]]; }

# The line a page script posted for event $2 in the program's output $1.
evento() { grep -m 1 -F "{\"evento\":\"$2\"" "$1" || true; }
evento_presente() { [[ -n $(evento "$1" "$2") ]]; }

# confronta_json LINE EXPECTED: every key of EXPECTED is in LINE with that value.
confronta_json() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
reale, atteso = json.loads(sys.argv[1]), json.loads(sys.argv[2])
diverse = {k: reale.get(k) for k in atteso if reale.get(k) != atteso[k]}
for k, v in diverse.items():
    print(f"  {k}: {json.dumps(v, ensure_ascii=False)} invece di {json.dumps(atteso[k], ensure_ascii=False)}")
sys.exit(1 if diverse else 0)
EOF
}

stato_http() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$1" || true; }

# A screenshot of the window with more than two colours: the page is painted.
pagina_dipinta() {
  import -window "$1" "$TMP/schermata.png" 2>/dev/null || return 1
  (($(identify -format '%k' "$TMP/schermata.png") > 2))
}

# Starts the program with the page script $2; output in $TMP/$1.out.
avvia() {
  local nome=$1 script=$2
  shift 2
  INIZIO=$(date +%s%N)
  env PATH="$TMP/bin:$PATH" VELMORA_TEST_SCRIPT="$script" "$@" "$BIN" >"$TMP/$nome.out" 2>"$TMP/$nome.err" &
  PID=$!
}

# Closes the window as its close button would and checks a prompt exit 0.
chiudi_e_verifica_uscita() {
  local id=$1 inizio stato=0
  inizio=$(date +%s%N)
  python3 "$QUI/chiudi_finestra.py" "$id" || true
  attendi 10 bash -c "! kill -0 $PID 2>/dev/null" || true
  if kill -0 "$PID" 2>/dev/null; then
    verifica "il programma termina alla chiusura della finestra" false
    kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
    PID=""
    return
  fi
  wait "$PID" || stato=$?
  PID=""
  echo "tempo: chiusura -> fine del processo $(millisecondi "$inizio") ms"
  verifica "chiusa la finestra il programma esce con stato 0 (stato $stato)" test "$stato" -eq 0
}

# xdg-open stand-in: records what it was asked to open.
mkdir -p "$TMP/bin" "$TMP/documenti" "$TMP/copie"
cat >"$TMP/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >> '$TMP/xdg-open.log'
EOF
chmod +x "$TMP/bin/xdg-open"
SORGENTE=$TMP/documenti/ricevuta.pdf
printf '%%PDF-1.4 ricevuta di prova\n' >"$SORGENTE"
chmod 640 "$SORGENTE"
touch -d '2020-01-02 03:04:05' "$SORGENTE"
COPIA=$TMP/copie/copia.pdf

COMUNE='const invia = (o) => window.webkit.messageHandlers.velmora_test.postMessage(JSON.stringify(o));
  invia({evento: "pagina", url: location.href, titolo: document.title,
         testo: document.body ? document.body.innerText.trim().length : 0});
  if (sessionStorage.getItem("velmora_prova")) return;
  sessionStorage.setItem("velmora_prova", "1");'

# ------------------------- 1. port taken, real save dialogs cancelled
# First, because a program that has served connections leaves its port in
# TIME_WAIT for a minute. Another Velmora, on another data folder, holds the
# port: the listening socket is never shared, so this one takes the next.
mkdir -p "$TMP/altri-dati"
env APPDATA="$TMP/altri-dati" VELMORA_HEADLESS=1 "$BIN" --web --porta "$PORTA" >"$TMP/ascoltatore.out" 2>&1 &
ASCOLTATORE=$!
attendi 30 grep -qE "in ascolto su http://[a-z0-9.-]+:$PORTA/" "$TMP/ascoltatore.out"

SCRIPT_DIALOGO="(async () => { $COMUNE
  try {
    invia({evento: 'dialogo', r: await window.NativeApi.salva_file('$SORGENTE')});
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['scaricato']));
    a.download = 'scaricato-di-prova.txt';
    document.body.appendChild(a);
    a.click();
  } catch (e) { invia({evento: 'errore', testo: String(e)}); }
})();"

avvia secondo "$SCRIPT_DIALOGO"
verifica "con $PORTA occupata la pagina viene da $((PORTA + 1))" attendi 60 evento_presente "$TMP/secondo.out" pagina
verifica "indirizzo della porta successiva, dashboard aperta con la chiave" \
  confronta_json "$(evento "$TMP/secondo.out" pagina)" "{\"url\": \"http://127.0.0.1:$((PORTA + 1))/\", \"titolo\": \"Dashboard · Velmora\"}"
verifica "senza la chiave il server su $((PORTA + 1)) risponde 403" \
  test "$(stato_http "http://127.0.0.1:$((PORTA + 1))/")" = 403
verifica "il dialogo di salvataggio appare" attendi 30 finestra_presente "Salva una copia"
python3 "$QUI/chiudi_finestra.py" "$(id_finestra "Salva una copia")" || true
verifica "chiuso il dialogo, salva_file risponde annullato" attendi 15 evento_presente "$TMP/secondo.out" dialogo
verifica "annullato senza errore" confronta_json "$(evento "$TMP/secondo.out" dialogo)" \
  '{"r": {"ok": false, "annullato": true}}'
verifica "un download chiede dove salvare" attendi 30 finestra_presente "Salva il file"
python3 "$QUI/chiudi_finestra.py" "$(id_finestra "Salva il file")" || true
sleep 1
verifica "download annullato: nessun file salvato" test -z "$(find "$TMP" -name 'scaricato-di-prova*' -print -quit)"
chiudi_e_verifica_uscita "$(id_finestra "$TITOLO")"

kill "$ASCOLTATORE" 2>/dev/null || true
wait "$ASCOLTATORE" 2>/dev/null || true
ASCOLTATORE=""

# ------------------------------------------- 2. window, page, bridge, close
SCRIPT_PONTE="(async () => { $COMUNE
  try {
    const api = window.NativeApi, sorgente = '$SORGENTE';
    const r = {tipo: typeof api};
    r.salva = await api.salva_file(sorgente, 'copia.pdf');
    r.salva_mancante = await api.salva_file('$TMP/non-esiste.pdf');
    r.salva_vuoto = await api.salva_file('');
    r.file = await api.apri_file(sorgente);
    r.file_mancante = await api.apri_file('$TMP/non-esiste.pdf');
    r.url = await api.apri_url('mailto:proprietario@example.org');
    r.url_ftp = await api.apri_url('ftp://example.org/file');
    r.url_maiuscolo = await api.apri_url('HTTPS://example.org/');
    r.url_vuoto = await api.apri_url('');
    invia(Object.assign({evento: 'ponte'}, r));
    window.open('https://example.org/finestra-nuova');
    const a = document.createElement('a');
    a.href = 'https://example.org/collegamento';
    document.body.appendChild(a);
    a.click();
    setTimeout(() => invia({evento: 'dopo_link', url: location.href}), 1000);
  } catch (e) { invia({evento: 'errore', testo: String(e)}); }
})();"

avvia primo "$SCRIPT_PONTE" VELMORA_TEST_SALVA_FILE="$COPIA"
verifica "la finestra \"$TITOLO\" appare" attendi 60 finestra_presente "$TITOLO"
echo "tempo: avvio -> finestra $(millisecondi "$INIZIO") ms"
ID=$(id_finestra "$TITOLO")
# A 1366x768 screen: the window keeps its 1280 px and fits the height,
# leaving room for a window manager's title bar.
sta_nello_schermo() {
  local info x y l a
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  l=$(awk '/Width:/ {print $NF}' <<<"$info")
  a=$(awk '/Height:/ {print $NF}' <<<"$info")
  echo "finestra: ${l}x${a} in ($x, $y)"
  ((x >= 0 && y >= 0 && x + l <= 1366 && y + a <= 768 && l == 1280 && a >= 680))
}
verifica "la finestra sta nello schermo 1366x768" sta_nello_schermo "$ID"
verifica "dimensione minima 1024x680" bash -c "xprop -id $ID WM_NORMAL_HINTS | grep -q 'minimum size: 1024 by 680'"
verifica "la pagina è caricata da 127.0.0.1:$PORTA" attendi 60 evento_presente "$TMP/primo.out" pagina
echo "tempo: avvio -> pagina caricata $(millisecondi "$INIZIO") ms"
verifica "pagina della radice aperta con la chiave, che non resta nell'indirizzo" \
  confronta_json "$(evento "$TMP/primo.out" pagina)" "{\"url\": \"http://127.0.0.1:$PORTA/\", \"titolo\": \"Dashboard · Velmora\"}"
verifica "la pagina ha testo" python3 -c 'import json,sys; sys.exit(0 if json.loads(sys.argv[1]).get("testo",0) > 0 else 1)' \
  "$(evento "$TMP/primo.out" pagina)"
verifica "la pagina è dipinta nella finestra" attendi 30 pagina_dipinta "$ID"
echo "tempo: avvio -> pagina dipinta $(millisecondi "$INIZIO") ms"
verifica "senza la chiave il server su $PORTA risponde 403" test "$(stato_http "http://127.0.0.1:$PORTA/")" = 403

# A second start on the same data folder says so in a dialog and ends with status 1.
env PATH="$TMP/bin:$PATH" "$BIN" >"$TMP/doppio.out" 2>"$TMP/doppio.err" &
DOPPIO=$!
verifica "un secondo avvio sulla stessa cartella mostra un avviso" attendi 30 finestra_presente "Velmora"
python3 "$QUI/chiudi_finestra.py" "$(id_finestra "Velmora")" || true
stato_doppio=0
attendi 10 bash -c "! kill -0 $DOPPIO 2>/dev/null" || kill "$DOPPIO" 2>/dev/null || true
wait "$DOPPIO" || stato_doppio=$?
verifica "chiuso l'avviso, il secondo avvio esce con stato 1 (stato $stato_doppio)" test "$stato_doppio" -eq 1
verifica "il secondo avvio lo dice in una riga" \
  test "$(grep -c "Velmora è già aperto sulla cartella dei dati $APPDATA/Velmora" "$TMP/doppio.err")" = 1

verifica "NativeApi risponde allo script della pagina" attendi 30 evento_presente "$TMP/primo.out" ponte
grep -F '"evento":"errore"' "$TMP/primo.out" || true
verifica "risultati delle operazioni NativeApi" confronta_json "$(evento "$TMP/primo.out" ponte)" "{
  \"tipo\": \"object\",
  \"salva\": {\"ok\": true, \"path\": \"$COPIA\"},
  \"salva_mancante\": {\"ok\": false, \"errore\": \"File di origine non trovato.\"},
  \"salva_vuoto\": {\"ok\": false, \"errore\": \"File di origine non trovato.\"},
  \"file\": {\"ok\": true},
  \"file_mancante\": {\"ok\": false, \"errore\": \"File non trovato.\"},
  \"url\": {\"ok\": true},
  \"url_ftp\": {\"ok\": false, \"errore\": \"URL non consentito.\"},
  \"url_maiuscolo\": {\"ok\": false, \"errore\": \"URL non consentito.\"},
  \"url_vuoto\": {\"ok\": false, \"errore\": \"URL non consentito.\"}
}"
verifica "la copia ha contenuto, permessi e data della sorgente" \
  bash -c "cmp -s '$SORGENTE' '$COPIA' && [[ \$(stat -c '%a %Y' '$SORGENTE') == \$(stat -c '%a %Y' '$COPIA') ]]"
tutte_aperte() {
  local riga
  for riga in "$SORGENTE" "mailto:proprietario@example.org" "https://example.org/finestra-nuova" \
    "https://example.org/collegamento"; do
    grep -qxF "$riga" "$TMP/xdg-open.log" 2>/dev/null || return 1
  done
}
verifica "file, link e nuove finestre vanno a xdg-open" attendi 15 tutte_aperte
verifica "xdg-open non riceve indirizzi rifiutati" bash -c "! grep -q -e '^ftp:' -e '^HTTPS:' '$TMP/xdg-open.log'"
verifica "un link esterno non porta via la pagina del programma" attendi 15 evento_presente "$TMP/primo.out" dopo_link
verifica "dopo il link la pagina è la stessa" \
  confronta_json "$(evento "$TMP/primo.out" dopo_link)" "{\"url\": \"http://127.0.0.1:$PORTA/\"}"
chiudi_e_verifica_uscita "$ID"
POSIZIONE=$APPDATA/Velmora/finestra.json
verifica "alla chiusura la finestra ricorda dimensione e posizione" \
  python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); sys.exit(0 if p["larghezza"] == 1280 and not p["massimizzata"] else 1)' "$POSIZIONE"

# ------------- 3. the place remembered, a document, a date typed, Alt+Left
# Under an English system language; the place saved last time is where the
# window opens. The page script walks through the steps, one per page load;
# the keys are typed on the window as a person would.
printf '{"x": 40, "y": 20, "larghezza": 1100, "altezza": 700, "massimizzata": false}\n' >"$POSIZIONE"
: >"$TMP/xdg-open.log"
SCRIPT_PASSI="(async () => {
  const invia = (o) => window.webkit.messageHandlers.velmora_test.postMessage(JSON.stringify(o));
  const passo = sessionStorage.getItem('passo') || 'documento';
  if (passo === 'documento') {
    window.addEventListener('pageshow', (e) => { if (e.persisted) invia({evento: 'indietro', url: location.href}); });
    sessionStorage.setItem('passo', 'data');
    const a = document.createElement('a');
    a.href = '/static/img/velmora.svg';
    document.body.appendChild(a);
    a.click();
    setTimeout(() => {
      invia({evento: 'dopo_documento', url: location.href, titolo: document.title});
      location.href = '/soggiorni/nuovo';
    }, 1500);
  } else if (passo === 'data') {
    sessionStorage.setItem('passo', 'tornato');
    const iso = document.querySelector('input[name=data_arrivo]');
    iso.addEventListener('change', () => invia({evento: 'data', testo: document.getElementById('data_arrivo').value,
      iso: iso.value, lingua: navigator.language}));
    document.getElementById('data_arrivo').focus();
    invia({evento: 'pronto_data', url: location.pathname});
  } else if (passo === 'tornato') {
    invia({evento: 'indietro', url: location.href});
  }
})();"
avvia passi "$SCRIPT_PASSI" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LANGUAGE=en_US
verifica "la finestra riappare" attendi 60 finestra_presente "$TITOLO"
ID=$(id_finestra "$TITOLO")
al_posto_ricordato() {
  local info
  info=$(xwininfo -id "$1")
  echo "finestra: $(awk '/Width:/ {print $NF}' <<<"$info")x$(awk '/Height:/ {print $NF}' <<<"$info") in" \
    "($(awk '/Absolute upper-left X/ {print $NF}' <<<"$info"), $(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info"))"
  grep -q 'Width: 1100$' <<<"$info" && grep -q 'Height: 700$' <<<"$info" &&
    grep -q 'Absolute upper-left X:  40$' <<<"$info" && grep -q 'Absolute upper-left Y:  20$' <<<"$info"
}
verifica "riaperta, la finestra ha la dimensione e la posizione ricordate (finestra.json)" al_posto_ricordato "$ID"
DOCUMENTO=$APPDATA/Velmora/documenti_aperti/velmora.svg
verifica "un link a un documento lo apre con il visore del sistema" attendi 15 grep -qxF "$DOCUMENTO" "$TMP/xdg-open.log"
verifica "il documento è stato scritto per il visore" test -s "$DOCUMENTO"
verifica "aperto il documento, la pagina del programma resta" attendi 15 evento_presente "$TMP/passi.out" dopo_documento
verifica "la pagina resta la dashboard" confronta_json "$(evento "$TMP/passi.out" dopo_documento)" \
  "{\"url\": \"http://127.0.0.1:$PORTA/\", \"titolo\": \"Dashboard · Velmora\"}"
verifica "il modulo del soggiorno è pronto" attendi 30 evento_presente "$TMP/passi.out" pronto_data
xdotool windowfocus --sync "$ID" 2>/dev/null || true
xdotool type --delay 60 05012027
xdotool key Tab
verifica "una data scritta 05012027 sotto una lingua inglese arriva" attendi 15 evento_presente "$TMP/passi.out" data
verifica "la data si legge 05/01/2027 e il modulo invia 2027-01-05, con la lingua del sistema inglese" \
  confronta_json "$(evento "$TMP/passi.out" data)" '{"testo": "05/01/2027", "iso": "2027-01-05", "lingua": "en-US"}'
xdotool key alt+Left
verifica "Alt+← torna alla pagina di prima" attendi 15 evento_presente "$TMP/passi.out" indietro
verifica "tornati alla dashboard" confronta_json "$(evento "$TMP/passi.out" indietro)" "{\"url\": \"http://127.0.0.1:$PORTA/\"}"
chiudi_e_verifica_uscita "$ID"

echo "finestra: $superate verifiche superate, $fallite fallite"
if ((fallite > 0)); then
  for f in "$TMP"/*.out "$TMP"/*.err; do
    echo "--- $(basename "$f")"
    tail -n 20 "$f"
  done
  exit 1
fi
