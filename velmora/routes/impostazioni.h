// The settings page group is written in three files: the page with the owner,
// e-mail and image settings; the editable lists; backups and maintenance.
#pragma once
#include "velmora/server.h"

namespace velmora::routes {

void registra_impostazioni_liste(server::App& app);
void registra_impostazioni_dati(server::App& app);

// Back to the settings page, at a section's anchor when one is given.
server::Risposta alla_pagina(std::string_view ancora = "");

// An address with one path parameter, as the part before and after it
// ({"prima", "dopo"}), for a template that writes each row's value in between.
server::Json prima_e_dopo(std::string_view endpoint, const std::string& parametro);

}  // namespace velmora::routes
