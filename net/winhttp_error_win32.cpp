/*
 * Builds the one-line description of a failed WinHTTP call. describe_winhttp looks the code up in
 * a fixed table, then has error_text ask for the system's message, with the table's wording as the
 * fallback. A code the table does not hold still yields its number and whatever text the system
 * gives.
 */
#include "net/winhttp_error_win32.h"

#include <winhttp.h>

#include "base/sys_error_win32.h"

namespace morvane {
namespace {

struct KnownCode {
  DWORD code;
  const char* name;
  // Windows' text, for systems (Wine) whose winhttp.dll carries none.
  const char* text;
};

// A null text means there is no fallback: if the system has no message either, the description
// goes from the number straight to the detail. The WSA codes are socket errors below WinHTTP's
// range, so error_text names no module for them.
constexpr KnownCode kKnownCodes[] = {
    {ERROR_WINHTTP_TIMEOUT, "ERROR_WINHTTP_TIMEOUT", "The operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "ERROR_WINHTTP_INTERNAL_ERROR", nullptr},
    {ERROR_WINHTTP_INVALID_URL, "ERROR_WINHTTP_INVALID_URL", "The URL is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME",
     "The URL does not use a recognized protocol"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "ERROR_WINHTTP_NAME_NOT_RESOLVED",
     "The server name or address could not be resolved"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "ERROR_WINHTTP_OPERATION_CANCELLED", "The operation was canceled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "ERROR_WINHTTP_CANNOT_CONNECT",
     "A connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "ERROR_WINHTTP_CONNECTION_ERROR",
     "The connection with the server was terminated abnormally"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE",
     "The server returned an invalid or unrecognized response"},
    {ERROR_WINHTTP_SECURE_FAILURE, "ERROR_WINHTTP_SECURE_FAILURE", "A security error occurred"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID",
     "The certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "ERROR_WINHTTP_SECURE_CERT_CN_INVALID",
     "The certificate's CN name does not match the passed value"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "ERROR_WINHTTP_SECURE_INVALID_CA",
     "A certificate chain processed, but terminated in a root certificate which is not trusted by the "
     "trust provider"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "ERROR_WINHTTP_SECURE_CERT_REV_FAILED", nullptr},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR",
     "An error occurred in the secure channel support"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "ERROR_WINHTTP_SECURE_INVALID_CERT", "The certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "ERROR_WINHTTP_SECURE_CERT_REVOKED", nullptr},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE", nullptr},
    {ERROR_WINHTTP_RESEND_REQUEST, "ERROR_WINHTTP_RESEND_REQUEST", nullptr},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, "ERROR_WINHTTP_HEADER_NOT_FOUND", nullptr},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, "ERROR_WINHTTP_AUTODETECTION_FAILED", nullptr},
    {WSAETIMEDOUT, "WSAETIMEDOUT", nullptr},
    {WSAECONNRESET, "WSAECONNRESET", nullptr},
    {WSAECONNREFUSED, "WSAECONNREFUSED", nullptr},
};

// Returns a pointer into the static table, so it stays valid and is not to be freed; nullptr for a
// code not listed.
const KnownCode* known(DWORD code) {
  for (const KnownCode& k : kKnownCodes) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

// The system's text for the code; WinHTTP's own codes live in winhttp.dll.
std::string error_text(DWORD code, const KnownCode* k) {
  // Both ends belong to the range: 12029 is looked up with winhttp.dll's handle, 10054 with
  // nullptr.
  const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  // GetModuleHandleW neither loads the DLL nor takes a reference, so there is nothing to release;
  // it gives null if the DLL is not loaded.
  const std::string text = windows_message_text(code, own ? GetModuleHandleW(L"winhttp.dll") : nullptr);
  // k is null for an unlisted code, and k->text for an entry without wording.
  if (text.empty() && k && k->text) return k->text;
  return text;
}

}  // namespace

std::string describe_winhttp(const char* call, DWORD code, const std::string& detail) {
  const KnownCode* k = known(code);
  // `call` must not be null, as std::string is built from it.
  std::string text = std::string(call) + ": ";
  if (k) text += std::string(k->name) + " ";
  text += "(" + std::to_string(code) + ")";
  const std::string system = error_text(code, k);
  // Each optional part brings its own separator, so WSAECONNRESET with neither text nor detail
  // ends cleanly at "WSAECONNRESET (10054)".
  if (!system.empty()) text += ": " + system;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace morvane
