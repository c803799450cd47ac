#pragma once
// Text conversion at the edges (UTF-8 <-> UTF-16) and the few string helpers the units share.
#include "rtl/Types.h"

namespace lorq {

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
String Utf8ToString(std::string_view s);
String Utf8ToString(const uint8_t* p, size_t n);
// The same into out, whose capacity is used again (its old contents go).
void Utf8ToString(const uint8_t* p, size_t n, String& out);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string StringToUtf8(StringView s);
TBytes StringToUtf8Bytes(StringView s);
// Appends the UTF-8 bytes of s. With room for 3 bytes per character reserved the buffer never
// moves, so converting a secret leaves no copy of it behind.
void AppendUtf8Bytes(TBytes& out, StringView s);
// Appends a code point in UTF-16 (U+FFFD for one that UTF-16 cannot hold).
void AppendCodePoint(String& s, uint32_t cp);
// Appends the UTF-8 bytes of a code point below U+110000.
void AppendUtf8CodePoint(TBytes& out, uint32_t cp);
// The code point at s[i], a surrogate pair taken as one (U+FFFD for an unpaired surrogate);
// i moves past it.
uint32_t NextCodePoint(StringView s, size_t& i);

// ASCII-only widening/narrowing for protocol texts known to be ASCII.
String AsciiToString(std::string_view s);

String IntToStr(int64_t v);
String UIntToStr(uint64_t v);
String IntToHex(uint64_t v, int digits);
// Strict decimal parse of the whole text (optional sign, no blanks); false on failure or overflow.
bool TryStrToInt64(StringView s, int64_t& out);
bool TryStrToInt(StringView s, int32_t& out);

// ASCII case mapping, as the platform's UpperCase/LowerCase do.
String UpperCase(StringView s);
String LowerCase(StringView s);
// Full Unicode (BMP) case mapping, as AnsiUpperCase/AnsiLowerCase.
String AnsiUpperCase(StringView s);
String AnsiLowerCase(StringView s);
Char UpCase(Char c);
bool SameText(StringView a, StringView b); // ASCII case-insensitive
int CompareText(StringView a, StringView b);
bool AnsiSameText(StringView a, StringView b);

String Trim(StringView s); // drops characters <= ' ' at both ends
String TrimLeft(StringView s);
String TrimRight(StringView s);
bool StartsText(StringView prefix, StringView s);
bool EndsText(StringView suffix, StringView s);
// 1-based position of sub in s, 0 when absent (the platform's Pos).
size_t Pos(StringView sub, StringView s);
String StringReplaceAll(StringView s, StringView from, StringView to);

} // namespace lorq
