#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// An incremental MD5 digest (OpenSSL natively, BCrypt on Windows).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // 32 lowercase hexadecimal digits. Ends the digest.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string md5_hex(std::string_view data);

}  // namespace morvane
