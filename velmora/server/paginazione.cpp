// Paging of long lists.
#include <algorithm>

#include "velmora/numeri.h"
#include "velmora/server.h"

namespace velmora::server {

namespace {

// Turns a page number in the query into the slice of rows to read and the values a pager displays.
// The requested number is parsed, forced into the valid range, then used for the offset, the row
// bounds and the neighbour links. Those links keep the endpoint, parameters and other query
// fields, and leave `pagina` out for page 1, which is what a missing field reads as.
std::string url_pagina(const Richiesta& req, long long pagina) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.query.voci()) {
    if (k != "pagina") query.emplace_back(k, v);
  }
  if (pagina > 1) query.emplace_back("pagina", std::to_string(pagina));
  return url_for(req.endpoint, Json(req.parametri), query);
}

}  // namespace

Paginazione paginazione(const Richiesta& req, long long totale, long long per_pagina) {
  // Rounds up, with at least one page: 45 rows at 20 per page give 64 / 20 = 3, and 0 rows give 1.
  // per_pagina must not be zero.
  long long pagine = std::max(1LL, (totale + per_pagina - 1) / per_pagina);
  long long pagina = std::clamp(leggi_intero(req.query.testo("pagina")).value_or(1), 1LL, pagine);
  Paginazione p;
  p.salta = (pagina - 1) * per_pagina;
  p.righe = per_pagina;
  auto numero = [](long long n) { return raggruppa_migliaia(std::to_string(n)); };
  Json v = {{"pagina", pagina},
            {"pagine", pagine},
            {"totale", numero(totale)},
            {"da", numero(totale == 0 ? 0 : p.salta + 1)},
            {"a", numero(std::min(totale, p.salta + per_pagina))},
            {"piu_pagine", pagine > 1}};
  if (pagina > 1) v["url_precedente"] = url_pagina(req, pagina - 1);
  if (pagina < pagine) v["url_successiva"] = url_pagina(req, pagina + 1);
  p.valori = std::move(v);
  return p;
}

}  // namespace velmora::server
