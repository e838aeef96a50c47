#include "net/http_session.h"

namespace morvane {

// libcurl reads the proxy settings (the environment) for each request by
// itself, at no cost worth saving: a session has nothing to share here.
struct HttpSession::State {};

HttpSession::HttpSession() : state_(std::make_unique<State>()) {}
HttpSession::~HttpSession() = default;

}  // namespace morvane
