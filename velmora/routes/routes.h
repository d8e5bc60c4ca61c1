// Registration of the page groups, in the order of the navigation.
#pragma once
#include "velmora/server.h"

namespace velmora::routes {

void registra_dashboard(server::App& app);
void registra_immobili(server::App& app);
void registra_inquilini(server::App& app);
void registra_ospiti(server::App& app);
void registra_contratti(server::App& app);
void registra_pagamenti(server::App& app);
void registra_ricevute(server::App& app);
void registra_banca(server::App& app);
void registra_spese(server::App& app);
void registra_alloggiati(server::App& app);
void registra_imposta_soggiorno(server::App& app);
void registra_report(server::App& app);
void registra_impostazioni(server::App& app);

}  // namespace velmora::routes
