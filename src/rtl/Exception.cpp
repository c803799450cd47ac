#include "rtl/Exception.h"

#include <cstring>

#include "rtl/Strings.h"

namespace lorq {

const char* Exception::what() const noexcept {
  if (FWhat.empty() && !FMessage.empty()) {
    try {
      FWhat = StringToUtf8(FMessage);
    } catch (...) {
      return "exception";
    }
  }
  return FWhat.c_str();
}

void AssertionFailed(const char* cond, const char* file, int line) {
  const char* unit = std::strrchr(file, '/');
  unit = unit ? unit + 1 : file;
  throw EAssertionFailed(Format(u"Assertion failure (%s, line %d): %s", unit, line, cond));
}

void AbstractError() {
  throw EAbstractError(u"Abstract Error");
}

String SysErrorMessage(int code) {
  char buf[256];
#ifdef _WIN32
  const char* s = strerror_s(buf, sizeof buf, code) == 0 ? buf : nullptr;
#else
  // GNU strerror_r returns the text, possibly not in buf.
  const char* s = strerror_r(code, buf, sizeof buf);
#endif
  return Utf8ToString(s ? s : "");
}

} // namespace lorq
