#pragma once
// Hex conversion and an outside reference (the openssl command, Python's hashlib) for the key
// derivation tests.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "rtl/Types.h"
#include "security/VyError.h"

namespace lorq::test {

inline TBytes Hex(const std::string& text) {
  TBytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue; // spaces, colons, new lines
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const TBytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline TBytes Ascii(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

// Standard output of a shell command; a failing command throws.
inline std::string RunCommand(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

// The code of the EVyError that f raises; seSuccess when it raises none.
inline TVyErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVyError& e) {
    return e.ErrorCode();
  }
  return TVyErrorCode::seSuccess;
}

// `openssl kdf` with the given options; its hex output as bytes.
inline TBytes OpenSSLKdf(const std::string& kdf, int keylen, const std::string& options) {
  return Hex(RunCommand("openssl kdf -keylen " + std::to_string(keylen) + " " + options + " " +
                        kdf + " 2>&1"));
}

} // namespace lorq::test
