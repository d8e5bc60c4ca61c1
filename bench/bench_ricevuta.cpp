// Time of writing one rent receipt PDF in process, with logo and signature.
//
//   bench_ricevuta DEST_FOLDER [RUNS=50]
//   bench_ricevuta DEST_FOLDER --a-richiesta
//
// Prints the first receipt's time (fonts and images loaded cold) and then the
// median, minimum and maximum of the following ones, in milliseconds. With
// --a-richiesta, after the first receipt it writes one receipt for each number
// read from its input, with that number and an amount of its own, and prints
// each one's milliseconds on a line (another program takes turns with it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "velmora/services/ricevuta_pdf.h"

using namespace velmora;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: %s CARTELLA [RIPETIZIONI]\n", argv[0]);
    return 2;
  }
  const fs::path cartella = argv[1];
  const bool a_richiesta = argc > 2 && std::string_view(argv[2]) == "--a-richiesta";
  const int ripetizioni = argc > 2 && !a_richiesta ? std::atoi(argv[2]) : 50;
  fs::create_directories(cartella);
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 600, 200);
  gdk_pixbuf_fill(pb, 0x1f4e79ff);
  gdk_pixbuf_save(pb, (cartella / "logo.png").c_str(), "png", nullptr, nullptr);
  gdk_pixbuf_save(pb, (cartella / "firma.jpeg").c_str(), "jpeg", nullptr, nullptr);
  g_object_unref(pb);

  ricevuta_pdf::DatiRicevuta d;
  d.numero_ricevuta = "RIC-2025-0001";
  d.data_emissione = "2025-03-05";
  d.importo = 650;
  d.periodo_da = "2025-03-01";
  d.periodo_a = "2025-03-31";
  d.proprietario = {"Mario Bianchi", "BNCMRA70A01H501U", "Via Po 3, Torino"};
  d.conduttori = {"Rossi Anna", "Verdi Luca"};
  d.conduttori_cf = {"RSSNNA80A41H501X", ""};
  d.immobile_indirizzo = "Via Roma 10, 00100 Roma (RM)";
  d.metodo_pagamento = "Bonifico";
  d.riferimento = "CRO 42";
  d.con_bollo = true;
  d.bollo_modalita = "aggiunto";
  d.logo_path = (cartella / "logo.png").string();
  d.firma_path = (cartella / "firma.jpeg").string();
  d.luogo = "Roma";

  auto misura = [&] {
    auto t0 = std::chrono::steady_clock::now();
    ricevuta_pdf::genera_ricevuta_pdf(d, cartella / "ricevuta.pdf");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  auto stampa = [&](const char* come, std::vector<double> tempi) {
    std::sort(tempi.begin(), tempi.end());
    if (tempi.empty()) return;
    std::printf("%s: mediana %.2f ms, minimo %.2f ms, massimo %.2f ms su %zu\n", come, tempi[tempi.size() / 2],
                tempi.front(), tempi.back(), tempi.size());
  };
  std::printf("prima %.2f ms\n", misura());
  if (a_richiesta) {
    std::fflush(stdout);
    char numero[32];
    for (int n = 0; std::scanf("%d", &n) == 1;) {
      std::snprintf(numero, sizeof numero, "RIC-2025-%04d", n);
      d.numero_ricevuta = numero;
      d.importo = 600 + n % 97;
      std::printf("%.3f\n", misura());
      std::fflush(stdout);
    }
    return 0;
  }
  std::vector<double> stesso, nuovo;
  for (int i = 0; i < ripetizioni; ++i) stesso.push_back(misura());
  // The server runs every request on a thread of its own.
  for (int i = 0; i < ripetizioni; ++i) std::thread([&] { nuovo.push_back(misura()); }).join();
  stampa("poi, stesso thread", stesso);
  stampa("poi, un thread nuovo per ricevuta", nuovo);
  return 0;
}
