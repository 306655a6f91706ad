// Error codes as people read them: the code's name and what it means here, for the one-line
// errors of the tools ("ERROR_TIMEOUT: the registry stayed locked by another process for 60 s"
// rather than "error 1460").
#pragma once

#include <string>

#include "qxplat/errors.h"

namespace qx {

// The Win32 code's name ("ERROR_TIMEOUT"), or null for a code the platform does not use.
const char* error_name(long code);
// "NAME: meaning", or "error N" for a code the platform does not use.
std::string describe_error(long code);
// The same for an HRESULT: a Win32 code in one (0x8007xxxx) as that code, the platform's own
// HRESULTs by name and meaning, anything else as 0x%08X.
std::string describe_hresult(HRESULT hr);

} // namespace qx
