// The program's embedded assets: the Inter faces under "assets/inter-*.ttf" (regular, medium,
// bold, italic). kivo::embedded::assets() lists them by embedded name.
#pragma once

#include "base/embed.h"

KIVO_DECLARE_EMBED(assets)
