#pragma once
// Helpers shared by the TLS layer's unit tests.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "rtl/Exception.h"
#include "rtl/MainThread.h"
#include "rtl/Strings.h"

namespace lorq::test {

// What a shell command prints on its standard output, without trailing line breaks.
inline std::string CommandOutput(const std::string& Command) {
  std::string out;
  FILE* f = popen(Command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The UTF-8 message of the E that call raises, or a marker naming what happened instead.
template <class E> std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return StringToUtf8(e.Message());
  } catch (const std::exception& e) {
    return std::string("<other exception: ") + e.what() + ">";
  }
  return "<no exception>";
}

// Serves the main thread's queue until done() holds or timeoutMs pass; true when done.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (IsMainThread())
      CheckSynchronize(1);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

} // namespace lorq::test
