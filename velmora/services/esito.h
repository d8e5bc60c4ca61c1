// The result type lives at the bottom of the house, where the frame reads it too.
#pragma once
#include "velmora/esito.h"
