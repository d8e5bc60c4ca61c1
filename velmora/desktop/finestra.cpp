#include "velmora/desktop/finestra.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/services/desktop.h"

namespace velmora::finestra {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int LARGHEZZA = 1280;
constexpr int ALTEZZA = 800;
constexpr int LARGHEZZA_MINIMA = 1024;
constexpr int ALTEZZA_MINIMA = 680;
// Room for the frame and title bar a window manager adds around the window,
// which the sizes above do not include.
constexpr int CORNICE_ORIZZONTALE = 16;
constexpr int CORNICE_VERTICALE = 40;
constexpr const char* CANALE = "velmora";

// Page side of the bridge. Each call posts one JSON text (objects would arrive
// with their keys re-sorted) and gets back the result record as JSON text.
constexpr const char* SCRIPT_NATIVE_API = R"JS(
(() => {
  const canale = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!canale || window.NativeApi) return;
  const testo = (v) => (v === undefined || v === null ? '' : String(v));
  const chiama = async (operazione, argomenti) =>
    JSON.parse(await canale.postMessage(JSON.stringify(Object.assign({operazione}, argomenti))));
  const api = Object.freeze({
    salva_file: (src_path, suggested_name) =>
      chiama('salva_file', {src_path: testo(src_path), suggested_name: testo(suggested_name)}),
    apri_file: (path) => chiama('apri_file', {path: testo(path)}),
    apri_url: (url) => chiama('apri_url', {url: testo(url)}),
  });
  Object.defineProperty(window, 'NativeApi', {value: api, enumerable: true});
  // The window has no toolbar: Alt+Left and Backspace (outside a field) go
  // back, Alt+Right forward, as in a browser.
  const scrivibile = (el) => el && (el.isContentEditable ||
    /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) && !/^(button|submit|reset|checkbox|radio|file|range|color)$/.test(el.type));
  window.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey) return;
    const indietro = (e.altKey && e.key === 'ArrowLeft') || (!e.altKey && e.key === 'Backspace' && !scrivibile(e.target));
    const avanti = e.altKey && e.key === 'ArrowRight';
    if (!indietro && !avanti) return;
    e.preventDefault();
    if (indietro) history.back(); else history.forward();
  });
})();
)JS";

// One window per process: the bridge needs it as the parent of its dialogs.
struct Stato {
  GtkWindow* finestra = nullptr;
  WebKitWebView* vista = nullptr;
  std::string origine;  // "http://127.0.0.1:<porta>", to tell our pages from the rest
  std::set<std::string> documenti;  // addresses whose answer goes to the system's viewer
};
Stato stato;

json errore(const std::string& testo) { return {{"ok", false}, {"errore", testo}}; }

std::string testo_di(const json& messaggio, const char* chiave) {
  auto it = messaggio.find(chiave);
  return it != messaggio.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string origine_di(const std::string& url) {
  auto schema = url.find("://");
  if (schema == std::string::npos) return url;
  auto fine = url.find('/', schema + 3);
  return fine == std::string::npos ? url : url.substr(0, fine);
}

bool nostra_pagina(const std::string& url) {
  return url == stato.origine || url.starts_with(stato.origine + "/");
}

// A script call waiting for its answer; the save dialog answers later.
class Attesa {
 public:
  Attesa(WebKitScriptMessageReply* risposta, JSCContext* contesto)
      : risposta_(webkit_script_message_reply_ref(risposta)), contesto_(JSC_CONTEXT(g_object_ref(contesto))) {}
  ~Attesa() {
    webkit_script_message_reply_unref(risposta_);
    g_object_unref(contesto_);
  }
  Attesa(const Attesa&) = delete;
  Attesa& operator=(const Attesa&) = delete;

  void rispondi(const json& esito) {
    // Paths from the file system need not be valid UTF-8: never let that throw.
    std::string testo = esito.dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* valore = jsc_value_new_string(contesto_, testo.c_str());
    webkit_script_message_reply_return_value(risposta_, valore);
    g_object_unref(valore);
  }

 private:
  WebKitScriptMessageReply* risposta_;
  JSCContext* contesto_;
};

bool esiste(const std::string& percorso) {
  std::error_code ec;
  return !percorso.empty() && fs::exists(fs::path(percorso), ec);
}

// A copy that keeps the modification time and the permission bits.
json copia(const std::string& sorgente, const std::string& destinazione) {
  try {
    fs::copy_file(sorgente, destinazione, fs::copy_options::overwrite_existing);
    fs::permissions(destinazione, fs::status(sorgente).permissions(), fs::perm_options::replace);
    fs::last_write_time(destinazione, fs::last_write_time(sorgente));
    return {{"ok", true}, {"path", destinazione}};
  } catch (const fs::filesystem_error& e) {
    return errore(e.code().message());
  } catch (const std::exception& e) {  // this runs inside GTK callbacks: nothing may escape
    return errore(e.what());
  }
}

std::string nome_proposto(const std::string& sorgente, const std::string& suggerito) {
  if (!suggerito.empty()) return suggerito;
  fs::path p(sorgente);
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

std::string cartella_iniziale() {
  const char* documenti = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  return documenti && esiste(documenti) ? documenti : g_get_home_dir();
}

// Test hook: VELMORA_TEST_SALVA_FILE names the file that the save dialogs
// would have been answered with, so the desktop test needs no person.
const char* scelta_di_prova() { return std::getenv("VELMORA_TEST_SALVA_FILE"); }

struct Salvataggio {
  std::unique_ptr<Attesa> attesa;
  std::string sorgente;
};

void su_risposta_dialogo(GtkNativeDialog* dialogo, gint risposta, gpointer dati) {
  std::unique_ptr<Salvataggio> s(static_cast<Salvataggio*>(dati));
  json esito = {{"ok", false}, {"annullato", true}};
  if (risposta == GTK_RESPONSE_ACCEPT) {
    gchar* scelta = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogo));
    esito = scelta ? copia(s->sorgente, scelta) : errore("La destinazione scelta non è un file locale.");
    g_free(scelta);
  }
  s->attesa->rispondi(esito);
  g_object_unref(dialogo);
}

// A save dialog on the window, proposing `nome` in the Documents folder.
GtkFileChooserNative* nuovo_dialogo_salva(const char* titolo, const std::string& nome) {
  GtkFileChooserNative* dialogo =
      gtk_file_chooser_native_new(titolo, stato.finestra, GTK_FILE_CHOOSER_ACTION_SAVE, "_Salva", "_Annulla");
  GtkFileChooser* scelta = GTK_FILE_CHOOSER(dialogo);
  gtk_file_chooser_set_do_overwrite_confirmation(scelta, TRUE);
  gtk_file_chooser_set_current_folder(scelta, cartella_iniziale().c_str());
  gtk_file_chooser_set_current_name(scelta, nome.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogo), TRUE);
  return dialogo;
}

// Shows the save dialog without blocking: the answer goes out from its response.
void mostra_dialogo_salva(const std::string& sorgente, const std::string& nome, std::unique_ptr<Attesa> attesa) {
  GtkFileChooserNative* dialogo = nuovo_dialogo_salva("Salva una copia", nome);
  auto* salvataggio = new Salvataggio{std::move(attesa), sorgente};
  g_signal_connect(dialogo, "response", G_CALLBACK(su_risposta_dialogo), salvataggio);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
}

// Answers at once, or hands `attesa` to the dialog and returns nothing.
std::optional<json> salva_file(const json& messaggio, std::unique_ptr<Attesa>& attesa) {
  const std::string sorgente = testo_di(messaggio, "src_path");
  if (!esiste(sorgente)) return errore("File di origine non trovato.");
  if (!stato.finestra || !gtk_widget_get_visible(GTK_WIDGET(stato.finestra))) {
    return errore("Finestra non disponibile.");
  }
  const std::string nome = nome_proposto(sorgente, testo_di(messaggio, "suggested_name"));
  if (const char* scelta = scelta_di_prova()) return copia(sorgente, scelta);
  mostra_dialogo_salva(sorgente, nome, std::move(attesa));
  return std::nullopt;
}

std::optional<json> esegui_operazione(const json& messaggio, std::unique_ptr<Attesa>& attesa) {
  const std::string operazione = testo_di(messaggio, "operazione");
  if (operazione == "salva_file") return salva_file(messaggio, attesa);
  if (operazione == "apri_file") return desktop::_apri_file_sempre(testo_di(messaggio, "path"));
  if (operazione == "apri_url") {
    const std::string url = testo_di(messaggio, "url");
    if (!desktop::url_consentito(url)) return errore("URL non consentito.");
    return desktop::_apri_url_sempre(url);
  }
  return errore("Operazione sconosciuta.");
}

gboolean su_messaggio(WebKitUserContentManager*, JSCValue* valore, WebKitScriptMessageReply* risposta, gpointer) {
  auto attesa = std::make_unique<Attesa>(risposta, jsc_value_get_context(valore));
  std::optional<json> esito;
  try {
    if (!jsc_value_is_string(valore)) throw std::runtime_error("Messaggio non valido.");
    std::unique_ptr<char, decltype(&g_free)> testo(jsc_value_to_string(valore), g_free);
    esito = esegui_operazione(json::parse(testo.get()), attesa);
  } catch (const std::exception& e) {
    esito = errore(e.what());
  }
  if (esito && attesa) attesa->rispondi(*esito);
  return TRUE;
}

void su_risposta_download(GtkNativeDialog* dialogo, gint risposta, gpointer dati) {
  auto* download = static_cast<WebKitDownload*>(dati);
  gchar* uri = risposta == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialogo)) : nullptr;
  if (uri) {
    webkit_download_set_destination(download, uri);
  } else {
    webkit_download_cancel(download);
  }
  g_free(uri);
  g_object_unref(download);
  g_object_unref(dialogo);
}

// A page that sends a file as a download gets the same question as in a
// browser, instead of the file landing silently in the Downloads folder.
gboolean su_destinazione_download(WebKitDownload* download, const gchar* nome_suggerito, gpointer) {
  if (const char* scelta = scelta_di_prova()) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(scelta, nullptr, nullptr), g_free);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  }
  GtkFileChooserNative* dialogo = nuovo_dialogo_salva("Salva il file", nome_suggerito ? nome_suggerito : "");
  g_signal_connect(dialogo, "response", G_CALLBACK(su_risposta_download), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
  return TRUE;  // the download waits for the destination
}

// Documents the pages show (a receipt, a report, a data sheet) are written to
// this folder of the data folder and opened from there with the system's
// viewer; it is emptied at every start.
fs::path cartella_documenti() { return config::percorsi().DATA_DIR / "documenti_aperti"; }

void svuota_cartella_documenti() {
  std::error_code ec;
  fs::remove_all(cartella_documenti(), ec);
}

gboolean su_destinazione_documento(WebKitDownload* download, const gchar* nome_suggerito, gpointer) {
  std::error_code ec;
  const fs::path cartella = cartella_documenti();
  fs::create_directories(cartella, ec);
  fs::permissions(cartella, fs::perms::owner_all, fs::perm_options::replace, ec);
  // Only the last part of the suggested name: it never chooses a folder.
  std::string nome = nome_suggerito ? fs::path(nome_suggerito).filename().string() : "";
  if (nome.empty() || nome == "." || nome == "..") nome = "documento";
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri((cartella / nome).c_str(), nullptr, nullptr), g_free);
  webkit_download_set_allow_overwrite(download, TRUE);
  if (uri) webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void su_documento_fallito(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "velmora-fallito", GINT_TO_POINTER(1));
}

void su_documento_scritto(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "velmora-fallito")) return;
  const gchar* destinazione = webkit_download_get_destination(download);
  std::unique_ptr<char, decltype(&g_free)> percorso(
      destinazione ? g_filename_from_uri(destinazione, nullptr, nullptr) : nullptr, g_free);
  if (percorso) desktop::_apri_file_sempre(percorso.get());
}

void su_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* indirizzo = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (indirizzo && stato.documenti.erase(indirizzo) > 0) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(su_destinazione_documento), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(su_documento_fallito), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(su_documento_scritto), nullptr);
    return;
  }
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has already asked
  g_signal_connect(download, "decide-destination", G_CALLBACK(su_destinazione_download), nullptr);
}

// True for an answer the window shows as a page of the program.
bool pagina_del_programma(const char* tipo) {
  const std::string t = tipo ? tipo : "";
  return t.empty() || t == "text/html" || t == "application/xhtml+xml";
}

// A document shown in place of the program (WebKit's PDF viewer, an image)
// would leave the landlord with no menu and no way back: it is fetched as a
// file and handed to the system's viewer, and the page stays as it was.
// Attachments and types WebKit cannot show are downloads already.
gboolean decidi_risposta(WebKitResponsePolicyDecision* decisione) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decisione)) return FALSE;
  WebKitURIResponse* risposta = webkit_response_policy_decision_get_response(decisione);
  if (pagina_del_programma(webkit_uri_response_get_mime_type(risposta))) return FALSE;
  if (!webkit_response_policy_decision_is_mime_type_supported(decisione)) return FALSE;
  SoupMessageHeaders* intestazioni = webkit_uri_response_get_http_headers(risposta);
  const char* disposizione =
      intestazioni ? soup_message_headers_get_one(intestazioni, "Content-Disposition") : nullptr;
  if (disposizione && g_ascii_strncasecmp(disposizione, "attachment", 10) == 0) return FALSE;
  const std::string indirizzo = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decisione));
  if (!nostra_pagina(indirizzo)) return FALSE;
  stato.documenti.insert(indirizzo);
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decisione));
  return TRUE;
}

// Links meant for a new window: our own pages stay in this window, web and
// mail links go to the system's programs, anything else is dropped.
void apri_altrove(const std::string& url) {
  if (nostra_pagina(url)) {
    webkit_web_view_load_uri(stato.vista, url.c_str());
  } else if (desktop::url_consentito(url)) {
    desktop::_apri_url_sempre(url);
  }
}

GtkWidget* su_nuova_finestra(WebKitWebView*, WebKitNavigationAction* azione, gpointer) {
  apri_altrove(webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione)));
  return nullptr;  // no second web view
}

// A clicked link to another site would replace the program's page with no
// way back: it opens in the system's browser or mail program instead.
gboolean su_decisione(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return decidi_risposta(WEBKIT_RESPONSE_POLICY_DECISION(decisione));
  }
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* azione = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
  if (webkit_navigation_action_get_navigation_type(azione) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione));
  if (nostra_pagina(url) || !desktop::url_consentito(url)) return FALSE;
  desktop::_apri_url_sempre(url);
  webkit_policy_decision_ignore(decisione);
  return TRUE;
}

// Test hook: with VELMORA_TEST_SCRIPT set, its text runs in every page after
// NativeApi exists, and what it posts to "velmora_test" is printed on stdout,
// one line per message, for the desktop test to read.
gboolean su_messaggio_di_prova(WebKitUserContentManager*, JSCValue* valore, WebKitScriptMessageReply*, gpointer) {
  std::unique_ptr<char, decltype(&g_free)> testo(jsc_value_to_string(valore), g_free);
  std::printf("%s\n", testo.get());
  std::fflush(stdout);  // the process ends with _exit, which flushes nothing
  return TRUE;
}

void aggiungi_script(WebKitUserContentManager* contenuti, const char* sorgente, WebKitUserScriptInjectionTime quando) {
  WebKitUserScript* script = webkit_user_script_new(sorgente, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, quando,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(contenuti, script);
  webkit_user_script_unref(script);
}

void installa_ganci_di_prova(WebKitUserContentManager* contenuti) {
  const char* script = std::getenv("VELMORA_TEST_SCRIPT");
  if (!script) return;
  webkit_user_content_manager_register_script_message_handler_with_reply(contenuti, "velmora_test", nullptr);
  g_signal_connect(contenuti, "script-message-with-reply-received::velmora_test", G_CALLBACK(su_messaggio_di_prova),
                   nullptr);
  aggiungi_script(contenuti, script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}

WebKitWebView* crea_vista() {
  WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contenuti, CANALE, nullptr);
  const std::string segnale = std::string("script-message-with-reply-received::") + CANALE;
  g_signal_connect(contenuti, segnale.c_str(), G_CALLBACK(su_messaggio), nullptr);
  aggiungi_script(contenuti, SCRIPT_NATIVE_API, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  installa_ganci_di_prova(contenuti);
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(contenuti));
  g_object_unref(contenuti);  // the view holds it
  // A script's window.open after an await has lost its user gesture; since no
  // second window is ever made (su_nuova_finestra), letting it through only
  // means the address is routed like a link.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(vista), TRUE);
  g_signal_connect(vista, "create", G_CALLBACK(su_nuova_finestra), nullptr);
  g_signal_connect(vista, "decide-policy", G_CALLBACK(su_decisione), nullptr);
  g_signal_connect(webkit_web_view_get_context(vista), "download-started", G_CALLBACK(su_download), nullptr);
  return vista;
}

// Where the window was last left, kept in the data folder between starts.
struct Posizione {
  int x = 0, y = 0, larghezza = LARGHEZZA, altezza = ALTEZZA;
  bool massimizzata = false;
  bool nota = false;  // false: no saved place, the window is centred
};

fs::path file_posizione() { return config::percorsi().DATA_DIR / "finestra.json"; }

Posizione leggi_posizione() {
  Posizione p;
  std::ifstream in(file_posizione());
  if (!in) return p;
  json j = json::parse(in, nullptr, false);
  if (!j.is_object()) return p;
  auto intero = [&](const char* chiave, int& dove) {
    auto it = j.find(chiave);
    if (it == j.end() || !it->is_number_integer()) return false;
    dove = it->get<int>();
    return true;
  };
  p.nota = intero("x", p.x) && intero("y", p.y) && intero("larghezza", p.larghezza) && intero("altezza", p.altezza);
  if (!p.nota) return Posizione{};
  p.massimizzata = j.value("massimizzata", false);
  return p;
}

void salva_posizione(GtkWindow* finestra) {
  Posizione p;
  gtk_window_get_position(finestra, &p.x, &p.y);
  gtk_window_get_size(finestra, &p.larghezza, &p.altezza);
  p.massimizzata = gtk_window_is_maximized(finestra);
  const json j = {{"x", p.x}, {"y", p.y}, {"larghezza", p.larghezza}, {"altezza", p.altezza},
                  {"massimizzata", p.massimizzata}};
  const fs::path file = file_posizione();
  const fs::path provvisorio = fs::path(file).concat(".tmp");
  {
    std::ofstream out(provvisorio, std::ios::trunc);
    if (!out) return;
    out << j.dump() << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::permissions(provvisorio, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  fs::rename(provvisorio, file, ec);
}

// The usable part of the monitor that holds (x, y), or of the main one:
// the screen less the panels and docks.
GdkRectangle area_di_lavoro(const Posizione& p) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = p.nota ? gdk_display_get_monitor_at_point(display, p.x + p.larghezza / 2, p.y + 10) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, LARGHEZZA + CORNICE_ORIZZONTALE, ALTEZZA + CORNICE_VERTICALE};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The last size and place, or 1280×800 centred, always inside the work area
// with room for the window manager's frame.
void disponi(GtkWindow* finestra) {
  Posizione p = leggi_posizione();
  const GdkRectangle area = area_di_lavoro(p);
  const int massima_l = std::max(1, area.width - CORNICE_ORIZZONTALE);
  const int massima_a = std::max(1, area.height - CORNICE_VERTICALE);
  GdkGeometry minima{};
  minima.min_width = std::min(LARGHEZZA_MINIMA, massima_l);
  minima.min_height = std::min(ALTEZZA_MINIMA, massima_a);
  gtk_window_set_geometry_hints(finestra, nullptr, &minima, GDK_HINT_MIN_SIZE);
  const int l = std::clamp(p.larghezza, minima.min_width, massima_l);
  const int a = std::clamp(p.altezza, minima.min_height, massima_a);
  gtk_window_set_default_size(finestra, l, a);
  int x = area.x + (massima_l - l) / 2, y = area.y + (massima_a - a) / 2;
  if (p.nota) {
    x = std::clamp(p.x, area.x, area.x + massima_l - l);
    y = std::clamp(p.y, area.y, area.y + massima_a - a);
  }
  gtk_window_move(finestra, x, y);
  if (p.massimizzata) gtk_window_maximize(finestra);
}

gboolean su_chiusura(GtkWidget* finestra, GdkEvent*, gpointer) {
  salva_posizione(GTK_WINDOW(finestra));
  return FALSE;  // the window closes
}

GtkWindow* crea_finestra() {
  auto* finestra = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string titolo = std::string(config::APP_NAME) + "  v" + config::VERSIONE;
  gtk_window_set_title(finestra, titolo.c_str());
  disponi(finestra);
  g_signal_connect(finestra, "delete-event", G_CALLBACK(su_chiusura), nullptr);
  g_signal_connect(finestra, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return finestra;
}

}  // namespace

bool display_disponibile_gtk(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

void avviso_gtk(const char* testo) {
  GtkWidget* dialogo =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", testo);
  gtk_window_set_title(GTK_WINDOW(dialogo), config::APP_NAME);
  gtk_dialog_run(GTK_DIALOG(dialogo));
  gtk_widget_destroy(dialogo);
}

[[noreturn]] void esegui_finestra(const std::string& url) {
  stato.origine = origine_di(url);
  svuota_cartella_documenti();
  stato.finestra = crea_finestra();
  stato.vista = crea_vista();
  gtk_container_add(GTK_CONTAINER(stato.finestra), GTK_WIDGET(stato.vista));
  webkit_web_view_load_uri(stato.vista, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(stato.finestra));
  gtk_widget_grab_focus(GTK_WIDGET(stato.vista));
  gtk_main();
  // Closing the window ends the program at once: the server thread and any
  // request still running are cut off, and no destructor runs.
  _exit(0);
}

}  // namespace velmora::finestra

// Entry points of the window module, loaded by the program only in desktop
// mode so that web mode never loads GTK and WebKit.
extern "C" {
__attribute__((visibility("default"))) bool velmora_finestra_display_disponibile(int* argc, char*** argv) {
  return velmora::finestra::display_disponibile_gtk(argc, argv);
}
__attribute__((visibility("default"))) void velmora_finestra_esegui(const char* url) {
  velmora::finestra::esegui_finestra(url);
}
__attribute__((visibility("default"))) void velmora_finestra_avviso(const char* testo) {
  velmora::finestra::avviso_gtk(testo);
}
}
