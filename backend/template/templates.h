// The quotation's templates compiled into the program: "template/css/template-fixed.css" and
// "template/html/template-fixed.html". kivo::embedded::templates() lists them by embedded name.
#pragma once

#include "base/embed.h"

KIVO_DECLARE_EMBED(templates)
