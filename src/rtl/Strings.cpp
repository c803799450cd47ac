#include "rtl/Strings.h"

#include <cstring>
#include <cwctype>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LORQ_AVX2_WIDENING 1
#endif

namespace lorq {

#if LORQ_AVX2_WIDENING
namespace {
// The ASCII bytes from p (at most n) widened to d 32 at a time, on processors with AVX2 (asked
// once, at run time, by HasAvx2); the bytes done.
__attribute__((target("avx2"))) size_t WidenAsciiAvx2(const uint8_t* p, size_t n, Char* d) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(v)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
  }
  return i;
}
bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
} // namespace
#endif

void AppendCodePoint(String& s, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    s.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
    s.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
  } else {
    s.push_back(static_cast<Char>(cp));
  }
}

uint32_t NextCodePoint(StringView s, size_t& i) {
  uint32_t cp = s[i++];
  if (cp >= 0xD800 && cp <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
  return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp;
}

void Utf8ToString(const uint8_t* p, size_t n, String& out) {
  // No byte gives more than one UTF-16 unit (a four-byte character gives two), so the output is
  // written in place and cut to its length at the end; a buffer used before keeps its size, so
  // that only what it grows by is filled first.
  out.resize(n);
  Char* d = out.data();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII thirty-two, sixteen or eight bytes at a time.
#if LORQ_AVX2_WIDENING
    if (HasAvx2()) {
      const size_t k = WidenAsciiAvx2(p + i, n - i, d);
      i += k;
      d += k;
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 32 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(v, w))) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpacklo_epi8(w, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm_unpackhi_epi8(w, zero));
      d += 32;
      i += 32;
    }
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(v)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
      d += 16;
      i += 16;
    }
#endif
    uint64_t w;
    while (i + 8 <= n && (std::memcpy(&w, p + i, sizeof w), (w & 0x8080808080808080u) == 0)) {
      for (size_t k = 0; k < 8; ++k)
        d[k] = p[i + k];
      d += 8;
      i += 8;
    }
    if (i >= n) break;
    uint8_t c = p[i];
    if (c < 0x80) {
      *d++ = c;
      ++i;
      continue;
    }
    int len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      *d++ = 0xFFFD;
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (p[i + k] & 0x3F);
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *d++ = 0xFFFD;
      i += k;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *d++ = static_cast<Char>(0xD800 + (cp >> 10));
      *d++ = static_cast<Char>(0xDC00 + (cp & 0x3FF));
    } else {
      *d++ = static_cast<Char>(cp);
    }
  }
  out.resize(static_cast<size_t>(d - out.data()));
}

String Utf8ToString(const uint8_t* p, size_t n) {
  String out;
  Utf8ToString(p, n, out);
  return out;
}

String Utf8ToString(std::string_view s) {
  return Utf8ToString(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

template <class Out> static void PutUtf8(Out& out, uint32_t cp) {
  using B = typename Out::value_type;
  if (cp < 0x80) {
    out.push_back(static_cast<B>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<B>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<B>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<B>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<B>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<B>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<B>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<B>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<B>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<B>(0x80 | (cp & 0x3F)));
  }
}

template <class Out> static void AppendUtf8(Out& out, StringView s) {
  for (size_t i = 0; i < s.size();)
    PutUtf8(out, NextCodePoint(s, i));
}

void AppendUtf8CodePoint(TBytes& out, uint32_t cp) {
  PutUtf8(out, cp);
}

std::string StringToUtf8(StringView s) {
  std::string out;
  out.reserve(s.size());
  AppendUtf8(out, s);
  return out;
}

TBytes StringToUtf8Bytes(StringView s) {
  TBytes out;
  out.reserve(s.size());
  AppendUtf8(out, s);
  return out;
}

void AppendUtf8Bytes(TBytes& out, StringView s) {
  AppendUtf8(out, s);
}

String AsciiToString(std::string_view s) {
  String out(s.size(), 0);
  for (size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<uint8_t>(s[i]);
  return out;
}

String UIntToStr(uint64_t v) {
  Char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<Char>(u'0' + v % 10);
    v /= 10;
  } while (v);
  String out;
  while (n)
    out.push_back(buf[--n]);
  return out;
}

String IntToStr(int64_t v) {
  if (v < 0) return u"-" + UIntToStr(0 - static_cast<uint64_t>(v));
  return UIntToStr(static_cast<uint64_t>(v));
}

String IntToHex(uint64_t v, int digits) {
  static const char16_t* hex = u"0123456789ABCDEF";
  String out;
  do {
    out.insert(out.begin(), hex[v & 15]);
    v >>= 4;
  } while (v);
  while (static_cast<int>(out.size()) < digits)
    out.insert(out.begin(), u'0');
  return out;
}

bool TryStrToInt64(StringView s, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  if (i >= s.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    uint64_t d = s[i] - u'0';
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(StringView s, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

String UpperCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c -= 32;
  return r;
}

String LowerCase(StringView s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c += 32;
  return r;
}

Char UpCase(Char c) {
  return static_cast<Char>(std::towupper(c));
}

String AnsiUpperCase(StringView s) {
  String r(s);
  for (auto& c : r)
    c = static_cast<Char>(std::towupper(c));
  return r;
}

String AnsiLowerCase(StringView s) {
  String r(s);
  for (auto& c : r)
    c = static_cast<Char>(std::towlower(c));
  return r;
}

int CompareText(StringView a, StringView b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    Char x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x -= 32;
    if (y >= u'a' && y <= u'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(StringView a, StringView b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

bool AnsiSameText(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

String TrimLeft(StringView s) {
  size_t i = 0;
  while (i < s.size() && s[i] <= u' ')
    ++i;
  return String(s.substr(i));
}

String TrimRight(StringView s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] <= u' ')
    --n;
  return String(s.substr(0, n));
}

String Trim(StringView s) {
  return TrimRight(TrimLeft(s));
}

bool StartsText(StringView prefix, StringView s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(StringView suffix, StringView s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t Pos(StringView sub, StringView s) {
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == StringView::npos ? 0 : p + 1;
}

String StringReplaceAll(StringView s, StringView from, StringView to) {
  if (from.empty()) return String(s);
  String out;
  size_t i = 0;
  for (;;) {
    size_t p = s.find(from, i);
    if (p == StringView::npos) break;
    out.append(s.substr(i, p - i));
    out.append(to);
    i = p + from.size();
  }
  out.append(s.substr(i));
  return out;
}

} // namespace lorq
