// The pagamenti group's confirmation e-mail, written in a file of its own.
#pragma once
#include "velmora/server.h"

namespace velmora::routes {

void registra_pagamenti_email(server::App& app);

}  // namespace velmora::routes
