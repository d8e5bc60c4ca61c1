// The result type moved to velmora/esito.h, where the frame reads it too;
// this name stays for the branches that still include it.
#pragma once
#include "velmora/esito.h"
