// The verification code printed on every exported quotation: a QR code of the page that verifies
// the revision, as a PNG the templates and the PDF engine embed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::backend {

// The service base URL without its trailing "/", then "/v/" and the short ID.
std::string VerificationURL(std::string_view baseURL, std::string_view shortID);
// The QR code of url (error correction M) as a 320-pixel-square PNG in standard base64.
// "verification URL is required"; "encode verification QR: %w".
Result<std::string> BuildVerificationQR(std::string_view url);
// The same PNG as raw bytes.
Result<std::string> verificationQRPNG(std::string_view url);

}  // namespace kivo::backend
