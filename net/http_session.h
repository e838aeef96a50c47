#pragma once

#include <memory>

namespace morvane {

// What the requests of one run share. The system's proxy settings are read,
// and an automatic proxy configuration (detection or a PAC address) asked,
// once per session and address origin instead of once per request; an
// automatic configuration that fails is not asked again in the session.
// Each request still has a connection of its own. Safe to use from several
// threads at once; it must outlive the requests made with it.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // The backend's part, defined by the backend.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvane
