#include "common/lexer/Lexer.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr int64_t BlockBytes = 65536;

bool IsBlankChar(Char c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}
// Whether b[p] ends a line: LF, or CR without LF after it (CR LF counts once, at the LF); b[p + 1]
// must be readable.
inline bool EndsLine(const Char* b, int64_t p) {
  return b[p] == u'\n' || (b[p] == u'\r' && b[p + 1] != u'\n');
}
// The character as AnsiUpperCase maps it. ASCII other than "a" to "z" never changes, and "a" to
// "z" other than "i" (which some locales map out of ASCII) always maps to "A" to "Z".
inline Char UpperChar(Char c) {
  if (c < 128 && (c < u'a' || c > u'z')) return c;
  return c != u'i' && c <= u'z' ? static_cast<Char>(c - 32) : UpCase(c);
}

Char LocaleDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  if (lc && lc->decimal_point && lc->decimal_point[0] && !(lc->decimal_point[0] & 0x80))
    return static_cast<Char>(lc->decimal_point[0]);
  return u'.';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lists

void TIntValueStringList::Add(String key, int value) {
  FItems.emplace_back(std::move(key), value);
  ListChanged();
}

void TIntValueStringList::Delete(int index) {
  LORQ_ASSERT(index >= 0 && index < GetCount());
  FItems.erase(FItems.begin() + index);
  ListChanged();
}

void TIntValueStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ListChanged();
}

TLexemList::TLexemList(std::initializer_list<std::pair<const char16_t*, int>> entries) {
  for (const auto& e : entries)
    Add(e.first, e.second);
  Sort();
}

const std::vector<int>* TLexemList::GetIndex(int length) const {
  if (length <= 0 || length > FMaxLength) return nullptr;
  const auto& v = FIndexes[static_cast<size_t>(length)];
  return v.empty() ? nullptr : &v;
}

void TLexemList::CreateIndexes() {
  std::vector<std::vector<int>> idx(1);
  for (int i = 0; i < GetCount(); ++i) {
    size_t n = GetKey(i).size();
    if (n == 0) continue;
    if (idx.size() < n + 1) idx.resize(n + 1);
    idx[n].push_back(i);
  }
  FIndexes = std::move(idx);
  FMaxLength = static_cast<int>(FIndexes.size()) - 1;
  // The first of equal keys (in list order) is the one found.
  size_t slots = 8;
  while (slots < 2 * static_cast<size_t>(GetCount()))
    slots *= 2;
  std::vector<int> table(slots, -1);
  std::fill(std::begin(FSingle), std::end(FSingle), 0);
  for (int i = 0; i < GetCount(); ++i) {
    const String& key = GetKey(i);
    if (key.empty()) continue;
    if (key.size() == 1 && key[0] < 128) {
      if (!FSingle[key[0]]) FSingle[key[0]] = i + 1;
      continue;
    }
    size_t h = Hash(key.data(), key.size()) & (slots - 1);
    while (table[h] >= 0 && GetKey(table[h]) != key)
      h = (h + 1) & (slots - 1);
    if (table[h] < 0) table[h] = i;
  }
  FHash = std::move(table);
  // The folded table: placed by the key's own end characters; a key holding "a" to "z" there
  // is never asked for, which is right, as a folded text never equals it.
  std::vector<TKeySlot> folded(2 * slots);
  std::fill(std::begin(FLengthsByFirst), std::end(FLengthsByFirst), uint64_t(0));
  // The pool first, so that the slots' pointers into it stay.
  std::vector<size_t> at(static_cast<size_t>(GetCount()));
  FKeyPool.clear();
  for (int i = 0; i < GetCount(); ++i) {
    at[static_cast<size_t>(i)] = FKeyPool.size();
    FKeyPool += GetKey(i);
    FKeyPool.append(TParser::kLexemCopy, Char(0));
  }
  for (unsigned c = 0; c < 128; ++c) {
    const int i = FSingle[c] - 1;
    FSingleKeys[c] = i < 0 ? TSingleKey{}
                           : TSingleKey{GetValue(i), FKeyPool.data() + at[static_cast<size_t>(i)]};
  }
  for (int i = 0; i < GetCount(); ++i) {
    const String& key = GetKey(i);
    if (key.empty()) continue;
    const uint64_t length = uint64_t(1) << (key.size() & 63);
    FLengthsByFirst[key.front() & 63] |= length;
    // Also by the lower-case letter, so that MayBeKey needs no folding.
    if (key.front() >= u'A' && key.front() <= u'Z')
      FLengthsByFirst[(key.front() + 32) & 63] |= length;
    if (key.size() == 1 && key[0] < 128) continue;
    size_t h = FoldedHash(key.size(), key.front(), key.back()) & (folded.size() - 1);
    while (folded[h].Index >= 0 && GetKey(folded[h].Index) != key)
      h = (h + 1) & (folded.size() - 1);
    if (folded[h].Index >= 0) continue;
    folded[h] = {i,          GetValue(i),  static_cast<uint32_t>(key.size()),           key.front(),
                 key.back(), UpperOf(key), FKeyPool.data() + at[static_cast<size_t>(i)]};
  }
  FFolded = std::move(folded);
  FFoldedMask = FFolded.size() - 1;
  CreatePerfectIndex(at);
}

uint8_t TLexemList::UpperOf(const String& key) {
  const bool ascii = std::all_of(key.begin(), key.end(), [](Char c) { return c < 128; });
  return !ascii ? kUpperOwn : key.find(u'I') != String::npos ? kUpperUnlessI : kUpperIsKey;
}

void TLexemList::CreatePerfectIndex(const std::vector<size_t>& poolAt) {
  FPerfectIndex.clear();
  FPerfect.assign(1, TPerfectEntry{});
  // Every key a word can match (none holding "a" to "z"), the first of equal ones.
  for (int i = 0; i < GetCount(); ++i) {
    const String& key = GetKey(i);
    if (key.empty() ||
        std::any_of(key.begin(), key.end(), [](Char c) { return c >= u'a' && c <= u'z'; }))
      continue;
    if (Find(key.data(), key.size()) != i) continue; // an equal key before it
    if (FPerfect.size() > 255) return FPerfect.clear();
    TPerfectEntry e;
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 8), e.Head);
    e.Length = static_cast<uint32_t>(key.size());
    e.Value = GetValue(i);
    e.Upper = UpperOf(key);
    e.Key = FKeyPool.data() + poolAt[static_cast<size_t>(i)];
    FPerfect.push_back(e);
  }
  if (FPerfect.size() == 1) return;
  auto hashOf = [](const TPerfectEntry& e, uint64_t factor, unsigned shift) {
    uint64_t head[2];
    std::memcpy(head, e.Head, sizeof head);
    return PerfectHash(head[0], head[1], e.Length, factor, shift);
  };
  // A table at most an eighth full, up to 4096 entries, and the first of 64 factors that gives
  // every key a place of its own.
  unsigned bits = 6;
  while ((size_t(1) << bits) < 8 * FPerfect.size())
    ++bits;
  for (; bits <= 12; ++bits)
    for (uint64_t seed = 1; seed <= 64; ++seed) {
      const uint64_t factor = (seed * 0xD1B54A32D192ED03u) | 1;
      const unsigned shift = 64 - bits;
      std::vector<uint8_t> index(size_t(1) << bits, 0);
      bool apart = true;
      for (size_t k = 1; k < FPerfect.size() && apart; ++k) {
        uint8_t& at = index[hashOf(FPerfect[k], factor, shift)];
        apart = at == 0;
        at = static_cast<uint8_t>(k);
      }
      if (!apart) continue;
      FPerfectIndex = std::move(index);
      FPerfectFactor = factor;
      FPerfectShift = shift;
      return;
    }
}

const TLexemList& CommonSymbolLexems() {
  static const TLexemList list{
      {u"!", 1},  {u"\"", 2}, {u"#", 3},   {u"$", 4},  {u"%", 5},  {u"&", 6},  {u"'", 7},
      {u"(", 8},  {u")", 9},  {u"*", 10},  {u"+", 11}, {u",", 12}, {u"-", 13}, {u".", 14},
      {u"/", 15}, {u":", 16}, {u";", 17},  {u"<", 18}, {u"=", 19}, {u">", 20}, {u"?", 21},
      {u"@", 22}, {u"[", 23}, {u"\\", 24}, {u"]", 25}, {u"^", 26}, {u"_", 27}, {u"`", 28}};
  return list;
}

const TLexemList& CommonKeywordLexems() {
  static const TLexemList list{{u"AND", 29}, {u"NOT", 30}, {u"OR", 31}};
  return list;
}

int DetectUtf8LastBrockenChar(const uint8_t* buffer, int count) {
  // Walk back over at most three continuation bytes to the lead byte of the last character.
  for (int k = 1; k <= 4 && k <= count; ++k) {
    uint8_t b = buffer[count - k];
    if ((b & 0xC0) == 0x80) continue; // continuation byte
    int need = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 1;
    return need > k ? k : 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

TParser::TParser(const String& text) : FCurrentBlock(text) {
  UseMemoryText(FCurrentBlock);
  TParser::InitParser();
}

TParser::TParser(String&& text) : FCurrentBlock(std::move(text)) {
  UseMemoryText(FCurrentBlock);
  TParser::InitParser();
}

TParser::TParser(std::shared_ptr<const String> text) : FSharedText(std::move(text)) {
  LORQ_ASSERT(FSharedText != nullptr);
  UseMemoryText(*FSharedText);
  TParser::InitParser();
}

void TParser::UseMemoryText(const String& text) {
  FBlock = text.data();
  TextLength = FBlockSize = StreamLength = static_cast<int64_t>(text.size());
}

TParser::TParser(TStream* stream, int64_t size, const TEncoding* encoding) {
  LORQ_ASSERT(stream != nullptr);
  FStream = stream;
  FEncoding = encoding ? encoding : &TEncoding::ANSI();
  FUtf16 = FEncoding->CodePage() == 1200;
  FUtf8 = FEncoding->CodePage() == 65001;
  FStartStreamPosition = stream->Position();
  int64_t left = stream->Size() - FStartStreamPosition;
  if (left < 0) left = 0;
  FStreamSize = size < 0 || size > left ? left : size;
  // A memory stream of exactly these classes (no Read of its own) is decoded where its bytes
  // are, without copying each block out first.
  if (typeid(*stream) == typeid(TMemoryStream) || typeid(*stream) == typeid(TBytesStream))
    FMemoryStream = static_cast<TMemoryStream*>(stream);
  else
    FTmpBuffer.resize(static_cast<size_t>(BlockBytes));
  TParser::InitParser();
}

void TParser::InitParser() {
  // Qualified calls: the tests of this class, whatever the object's class is.
  static const TCharClasses classes(
      [this](Char c) { return TParser::IsAlpha(c); },
      [this](Char c) { return TParser::IsNumber(c); },
      [this](Char c) { return TParser::IsSymbol(c); }, [](Char c) { return c == u'/'; }, // of "//"
      [this](Char c) { return TParser::IsStringQuote(c) || TParser::IsIdentQuote(c); });
  SetCharClasses(classes, typeid(TParser));
  SetPlainQuoteScan(typeid(TParser));
  FSymbolLexems = &CommonSymbolLexems();
  FKeywordLexems = &CommonKeywordLexems();
  SetCommentBegin(u"/*");
  FCommentEnd = u"*/";
  FDecSeparator = LocaleDecimalSeparator();
  FOmitBlank = true;
  FUppered = true;
  FQuotedString = false;
  FOmitComment = false;
  FOmitInlineComment = false;
  FAdvancedStringParsing = false;
  FOmitKeywords = false;
  FAlternativeQuoting = false;
  FDollarQuoting = false;
  FNestedComments = false;
  FHexLiterals = false;
  FExponents = false;
  FStringPrefixes.clear();
  FQuickPlan = -1;
  ToBegin();
}

void TParser::SetText(const String& text) {
  FStream = nullptr;
  FMemoryStream = nullptr;
  FStoredBlocks.clear();
  FCarry.clear();
  FCurrentBlock = text; // first: the text may be the shared one
  FSharedText.reset();
  UseMemoryText(FCurrentBlock);
  ToBegin();
}

void TParser::ResetStream() {
  FStoredBlocks.clear();
  FCurrentBlock.clear();
  FBlock = FCurrentBlock.data();
  FCarry.clear();
  FBlockSize = 0;
  FStream->SetPosition(FStartStreamPosition);
  FBytesLeft = FStreamSize;
  StreamLength = FUtf16 ? FStreamSize / 2 : FStreamSize;
  TextLength = StreamLength;
}

void TParser::ToBegin() {
  DropQuick();
  Pos = OldPos = OldOldPos = FCurrBegLine = FPrevBegLine = FBlockOffset = 1;
  FCurrLine = FPrevLine = Offset = 0;
  if (FStream) ResetStream();
  FLexemPos = -1;
  FLexemLength = 0;
  FToken = lxBlank;
  FLexem.clear();
  SetViewOfLexem();
}

String TParser::GetSymbolByCode(int code) const {
  for (int i = 0; i < FSymbolLexems->GetCount(); ++i)
    if (FSymbolLexems->GetValue(i) == code) return FSymbolLexems->GetKey(i);
  return String();
}

// ---------------------------------------------------------------------------------------------
// Character classes

bool TParser::IsSymbol(Char c) const {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}
bool TParser::IsAlpha(Char c) const {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 128;
}
bool TParser::IsNumber(Char c) const {
  return c >= u'0' && c <= u'9';
}
bool TParser::IsStringQuote(Char c) const {
  return c == u'"' || c == u'\'';
}
bool TParser::IsIdentQuote(Char) const {
  return false;
}
bool TParser::IsInlineComment(Char c, int64_t position) {
  return c == u'/' && GetChar(position + 1) == u'/';
}

// ---------------------------------------------------------------------------------------------
// Window over the text or the stream

Char TParser::GetCharSlow(int64_t position) {
  if (position < 1 || position > TextLength) return 0;
  if (!FStream) return 0;
  if (position < FBlockOffset) return GetStoredChar(position);
  while (position >= FBlockOffset + FBlockSize) {
    if (!ReadNextBlock() || position > TextLength) return 0;
  }
  return FBlock[position - FBlockOffset];
}

Char TParser::GetStoredChar(int64_t position) const {
  int64_t p = 1;
  for (const auto& b : FStoredBlocks) {
    int64_t n = static_cast<int64_t>(b.size());
    if (position < p + n) return b[static_cast<size_t>(position - p)];
    p += n;
  }
  LORQ_ASSERT(!"position outside the stored blocks");
  return 0;
}

bool TParser::ReadNextBlock() {
  DropQuick(); // its positions are in the block that goes
  if (FBlockSize > 0) {
    FBlockOffset += FBlockSize;
    FStoredBlocks.push_back(std::move(FCurrentBlock));
    FCurrentBlock = std::move(FSpareBlock); // a block let go before, with its capacity
  }
  FBlock = FCurrentBlock.data();
  FBlockSize = 0;
  const int64_t known = Offset + FBlockOffset - 1; // characters before the current block
  for (;;) {
    const uint8_t* bytes;
    int64_t n;
    if (FMemoryStream) {
      const int64_t at = FMemoryStream->Position();
      const int64_t want = std::min(FBytesLeft, BlockBytes);
      const int64_t got = std::clamp<int64_t>(FMemoryStream->Size() - at, 0, want);
      FBytesLeft = got < want ? 0 : FBytesLeft - got;
      FMemoryStream->Seek(at + got, TSeekOrigin::soBeginning);
      bytes = FMemoryStream->Memory() + at;
      n = got;
    } else {
      size_t carried = FCarry.size();
      if (carried) std::copy(FCarry.begin(), FCarry.end(), FTmpBuffer.begin());
      FCarry.clear();
      int64_t want = std::min(FBytesLeft, BlockBytes - static_cast<int64_t>(carried));
      int64_t got = want > 0 ? FStream->Read(FTmpBuffer.data() + carried, want) : 0;
      if (got < 0) got = 0;
      FBytesLeft = got < want ? 0 : FBytesLeft - got; // a short read means the stream ended
      bytes = FTmpBuffer.data();
      n = static_cast<int64_t>(carried) + got;
    }
    int64_t use = n;
    if (FUtf16) {
      use = n & ~int64_t(1);
    } else if (FUtf8 && FBytesLeft > 0) {
      use = n - DetectUtf8LastBrockenChar(bytes, static_cast<int>(n));
    }
    if (FBytesLeft > 0 && use < n) { // a character the block cuts: the next block's start
      if (FMemoryStream) {
        FMemoryStream->Seek(use - n, TSeekOrigin::soCurrent);
        FBytesLeft += n - use;
      } else {
        FCarry.assign(FTmpBuffer.begin() + use, FTmpBuffer.begin() + n);
      }
    }
    if (use <= 0)
      FCurrentBlock.clear();
    else if (FUtf8)
      Utf8ToString(bytes, static_cast<size_t>(use), FCurrentBlock);
    else
      FCurrentBlock = FEncoding->GetString(bytes, static_cast<size_t>(use));
    FBlock = FCurrentBlock.data();
    FBlockSize = static_cast<int64_t>(FCurrentBlock.size());
    // Bytes not decoded yet still count one character each (two for UTF-16).
    int64_t pending = FBytesLeft + static_cast<int64_t>(FCarry.size());
    StreamLength = known + FBlockSize + (FUtf16 ? pending / 2 : pending);
    TextLength = StreamLength - Offset;
    if (FBlockSize > 0) return true;
    if (pending == 0) return false;
  }
}

void TParser::DiscardBlocks() {
  int64_t n = 0;
  while (!FStoredBlocks.empty()) {
    int64_t len = static_cast<int64_t>(FStoredBlocks.front().size());
    if (len >= OldPos - n) break; // the block still holds the start of the previous lexeme
    if (FLexemPending) {          // its text may lie in the block that goes
      MakeLexem(FView, FViewSize, FViewShort);
      SetViewOfLexem();
    }
    n += len;
    FSpareBlock = std::move(FStoredBlocks.front());
    FStoredBlocks.pop_front();
  }
  if (n == 0) return;
  OldPos -= n;
  Pos -= n;
  FCurrBegLine -= n;
  FPrevBegLine -= n;
  FBlockOffset -= n;
  Offset += n;
  TextLength = StreamLength - Offset;
}

String TParser::CopyText(int64_t position, int64_t length) {
  String out;
  if (length <= 0) return out;
  if (position >= FBlockOffset && position + length <= FBlockOffset + FBlockSize)
    return String(FBlock + (position - FBlockOffset), static_cast<size_t>(length));
  out.reserve(static_cast<size_t>(length));
  int64_t p = 1;
  for (const auto& b : FStoredBlocks) {
    int64_t n = static_cast<int64_t>(b.size());
    if (position < p + n && static_cast<int64_t>(out.size()) < length) {
      int64_t from = std::max<int64_t>(position - p, 0);
      int64_t take = std::min<int64_t>(n - from, length - static_cast<int64_t>(out.size()));
      out.append(b, static_cast<size_t>(from), static_cast<size_t>(take));
    }
    p += n;
  }
  if (static_cast<int64_t>(out.size()) < length) {
    int64_t from = std::max<int64_t>(position - FBlockOffset, 0);
    int64_t take = std::min<int64_t>(FBlockSize - from, length - static_cast<int64_t>(out.size()));
    if (take > 0) out.append(FBlock + from, static_cast<size_t>(take));
  }
  return out;
}

[[gnu::always_inline]] inline void TParser::CopyLexem() {
  // Into the lexeme's own buffer, so that its capacity is reused from one lexeme to the next.
  if (FLexemLength <= 0) {
    FLexem.clear();
  } else if (FLexemPos >= FBlockOffset && FLexemPos + FLexemLength <= FBlockOffset + FBlockSize) {
    const size_t n = static_cast<size_t>(FLexemLength);
    const Char* src = FBlock + (FLexemPos - FBlockOffset);
    if (FLexem.capacity() >= n) { // the usual case: a plain copy, no reallocation checks
      FLexem.resize(n);
      std::char_traits<Char>::copy(FLexem.data(), src, n);
    } else {
      FLexem.assign(src, n);
    }
  } else {
    FLexem = CopyText(FLexemPos, FLexemLength);
  }
}

[[gnu::always_inline]] inline void TParser::UpperLexem() {
  for (Char& c : FLexem)
    c = UpperChar(c);
}

void TParser::AddToLexemArray(int64_t position, int64_t length) {
  if (FLexemPos == -1) FLexemPos = position;
  FLexemLength += length;
}

// ---------------------------------------------------------------------------------------------
// Scanning

void TParser::CountLine(Char c, int64_t position) {
  // CR LF counts once, at the LF; a lone CR or LF counts one line.
  if (c == u'\n' || (c == u'\r' && GetChar(position + 1) != u'\n')) {
    ++FCurrLine;
    FCurrBegLine = position + 1;
  }
}

void TParser::DecideCharClasses() {
  // Only the exact class whose tests made the table, and only a table in which the NUL that ends
  // every block stops every scan.
  FCharClassesUsable = FCharClasses && FCharOwner && typeid(*this) == *FCharOwner &&
                               !(FCharClasses->Of[0] & (ccBlank | ccIdentTail | ccNumber))
                           ? 1
                           : 0;
  FQuickQuotes = FCharClassesUsable && FQuoteScanOwner && typeid(*this) == *FQuoteScanOwner;
  // The class's quotes below 128, asked once.
  FStringQuotes[0] = FStringQuotes[1] = FIdentQuotes[0] = FIdentQuotes[1] = 0;
  for (Char c = 0; FCharClassesUsable && c < 128; ++c)
    if (FCharClasses->Of[c] & ccQuote) {
      if (IsStringQuote(c))
        FStringQuotes[c >> 6] |= uint64_t(1) << (c & 63);
      else if (IsIdentQuote(c))
        FIdentQuotes[c >> 6] |= uint64_t(1) << (c & 63);
    }
}

int64_t TParser::SkipClass(int64_t position, const uint8_t* classes, uint8_t mask) const {
  int64_t i = position - FBlockOffset;
  if (i < 0) return position;
  const Char* b = FBlock;
  while (i < FBlockSize && (classes[b[i]] & mask))
    ++i;
  return FBlockOffset + i;
}

void TParser::SkipToQuote(Char quote) {
  // Within the current block only; stops on the quote, on a carriage return that needs a look
  // at the next character (line counting), or at the end of the block.
  int64_t i = Pos - FBlockOffset;
  if (i < 0) return;
  const Char* b = FBlock;
  for (; i < FBlockSize; ++i) {
    Char c = b[i];
    if (c == quote) break;
    if (c == u'\n') {
      ++FCurrLine;
      FCurrBegLine = FBlockOffset + i + 1;
    } else if (c == u'\r') {
      break;
    }
  }
  Pos = FBlockOffset + i;
}

[[gnu::always_inline]] inline int64_t TParser::SkipBlanksInBlock(int64_t i, int64_t& line,
                                                                 int64_t& begLine) const {
  const Char* b = FBlock;
  for (; i < FBlockSize; ++i) {
    const Char c = b[i];
    if (c == u' ' || c == u'\t') continue;
    if (c == u'\n' || (c == u'\r' && i + 1 < FBlockSize)) {
      if (c == u'\n' || b[i + 1] != u'\n') {
        ++line;
        begLine = FBlockOffset + i + 1;
      }
      continue;
    }
    break;
  }
  return i;
}

[[gnu::always_inline]] inline void TParser::ScanBlanks() {
  int64_t start = Pos;
  for (;;) {
    int64_t i = Pos - FBlockOffset;
    if (i >= 0) {
      i = SkipBlanksInBlock(i, FCurrLine, FCurrBegLine);
      Pos = FBlockOffset + i;
    }
    Char c = GetChar(Pos);
    if (!IsBlankChar(c) || IsEnd(Pos)) break;
    CountLine(c, Pos);
    ++Pos;
  }
  if (Pos > start) AddToLexemArray(start, Pos - start);
}

[[gnu::always_inline]] inline bool TParser::ScanComment() {
  Char c = GetChar(Pos);
  const uint8_t* cls = CharClasses();
  if (!FOmitInlineComment && (!cls || (cls[c] & ccInlineStart)) && IsInlineComment(c, Pos)) {
    int64_t start = Pos;
    for (;;) {
      int64_t i = Pos - FBlockOffset;
      if (i >= 0) {
        const Char* b = FBlock;
        while (i < FBlockSize && b[i] != u'\r' && b[i] != u'\n')
          ++i;
        Pos = FBlockOffset + i;
      }
      if (IsEnd(Pos)) break;
      Char d = GetChar(Pos);
      if (d == u'\r' || d == u'\n') break;
      ++Pos;
    }
    AddToLexemArray(start, Pos - start);
    return true;
  }
  if (FCommentBegin.empty() || c != FCommentBegin[0]) return false;
  for (size_t i = 1; i < FCommentBegin.size(); ++i)
    if (GetChar(Pos + static_cast<int64_t>(i)) != FCommentBegin[i]) return false;
  int64_t start = Pos;
  Pos += static_cast<int64_t>(FCommentBegin.size());
  const int64_t endLen = static_cast<int64_t>(FCommentEnd.size());
  const int64_t beginLen = static_cast<int64_t>(FCommentBegin.size());
  const bool nested = FNestedComments && endLen > 0;
  auto matchesAt = [this](const String& s) {
    for (size_t i = 0; i < s.size(); ++i)
      if (IsEnd(Pos + static_cast<int64_t>(i)) || GetChar(Pos + static_cast<int64_t>(i)) != s[i])
        return false;
    return true;
  };
  int depth = 1;
  for (;;) {
    // To a possible end of the comment (with nesting, to any delimiter: one step at a time).
    if (endLen > 0 && !nested) SkipToQuote(FCommentEnd[0]);
    if (IsEnd(Pos)) {
      Pos = TextLength + 1;
      break;
    }
    if (nested && matchesAt(FCommentBegin)) {
      ++depth;
      Pos += beginLen;
      continue;
    }
    if (endLen > 0 && matchesAt(FCommentEnd)) {
      Pos += endLen;
      if (--depth == 0) break;
      continue;
    }
    CountLine(GetChar(Pos), Pos);
    ++Pos;
  }
  AddToLexemArray(start, Pos - start);
  return true;
}

void TParser::ToRightQuoteP(Char quote) {
  for (;;) {
    SkipToQuote(quote);
    if (IsEnd(Pos)) return;
    Char c = GetChar(Pos);
    if (c == quote) return;
    CountLine(c, Pos);
    ++Pos;
  }
}

void TParser::ToRightQuote(Char quote) {
  // Line breaks inside a quoted text count in every mode: without them every line and column
  // after a string spanning lines is wrong.
  ToRightQuoteP(quote);
}

void TParser::ScanQQuoted() {
  // Pos is on the quote after the q.
  int64_t start = Pos - 1;
  Char quote = GetChar(Pos);
  ++Pos;
  int64_t innerStart = Pos + 1;
  int64_t innerEnd = -1; // position of the closing delimiter
  if (!IsEnd(Pos)) {
    Char open = GetChar(Pos);
    Char close = open == u'('   ? u')'
                 : open == u'<' ? u'>'
                 : open == u'[' ? u']'
                 : open == u'{' ? u'}'
                                : open;
    ++Pos;
    while (!IsEnd(Pos)) {
      Char c = GetChar(Pos);
      if (c == close && GetChar(Pos + 1) == quote && !IsEnd(Pos + 1)) {
        innerEnd = Pos;
        Pos += 2;
        break;
      }
      CountLine(c, Pos);
      ++Pos;
    }
  }
  AddQuotedSpan(start, innerStart, innerEnd);
}

void TParser::AddQuotedSpan(int64_t start, int64_t bodyStart, int64_t bodyEnd) {
  if (FQuotedString) {
    AddToLexemArray(start, Pos - start);
    return;
  }
  // An unterminated string keeps all of its text after the opening delimiter.
  int64_t end = bodyEnd >= 0 ? bodyEnd : Pos;
  if (end > bodyStart) AddToLexemArray(bodyStart, end - bodyStart);
}

void TParser::ScanDollarQuoted() {
  int64_t start = Pos;
  ++Pos; // the opening "$"
  int64_t tagStart = Pos;
  while (!IsEnd(Pos) && GetChar(Pos) != u'$')
    ++Pos;
  if (IsEnd(Pos)) { // no end of the tag: the string runs to the end
    AddQuotedSpan(start, tagStart, -1);
    return;
  }
  int64_t tagLen = Pos - tagStart;
  ++Pos;
  int64_t bodyStart = Pos, bodyEnd = -1;
  while (!IsEnd(Pos)) {
    Char c = GetChar(Pos);
    if (c == u'$') {
      bool match = GetChar(Pos + tagLen + 1) == u'$' && !IsEnd(Pos + tagLen + 1);
      for (int64_t i = 0; match && i < tagLen; ++i)
        match = GetChar(Pos + 1 + i) == GetChar(tagStart + i);
      if (match) {
        bodyEnd = Pos;
        Pos += tagLen + 2;
        break;
      }
    }
    CountLine(c, Pos);
    ++Pos;
  }
  AddQuotedSpan(start, bodyStart, bodyEnd);
}

[[gnu::always_inline]] inline int TParser::ScanSymbol() {
  const TLexemList& sym = *FSymbolLexems;
  if (sym.MaxLength() == 1) { // one-character symbols only (SQL): one look-up
    const Char c = TLexemList::Fold(GetChar(Pos));
    const int idx = sym.Find(&c, 1);
    AddToLexemArray(Pos, 1);
    ++Pos;
    if (idx < 0) return lxSymbol;
    FSymbolIndex = idx;
    return sym.GetValue(idx);
  }
  int64_t start = Pos, k = 0, best = 0;
  int bestCode = 0;
  int bestIndex = -1;
  const int64_t maxLen = sym.MaxLength();
  do {
    ++k;
    int idx = FindLexemIndex(start, k, sym);
    if (idx >= 0) {
      best = k;
      bestIndex = idx;
      bestCode = sym.GetValue(idx);
    }
  } while (k < maxLen && !IsEnd(start + k) && IsSymbol(GetChar(start + k)));
  if (best == 0) {
    AddToLexemArray(start, 1);
    ++Pos;
    return lxSymbol;
  }
  LORQ_ASSERT(bestCode > 0);
  FSymbolIndex = bestIndex;
  AddToLexemArray(start, best);
  Pos = start + best;
  return bestCode;
}

int TParser::InternalGetNext() {
  DropQuick();
  if (FStream) DiscardBlocks();
  OldOldPos = Offset + OldPos;
  OldPos = Pos;
  FPrevLine = FCurrLine;
  FPrevBegLine = FCurrBegLine;
  FLexemPos = -1;
  FLexemLength = 0;

  for (;;) {
    if (IsEnd(Pos)) return lxEnd;
    ScanBlanks();
    if (!FOmitBlank && FLexemLength > 0) return lxBlank;
    FLexemPos = -1;
    FLexemLength = 0;
    if (IsEnd(Pos)) return lxEnd;
    if (!ScanComment()) break;
    if (!FOmitComment) return lxComment;
    FLexemPos = -1;
    FLexemLength = 0;
  }

  const uint8_t* cls = CharClasses();
  auto isAlpha = [&](Char d) { return cls ? (cls[d] & ccAlpha) != 0 : IsAlpha(d); };
  auto isNumber = [&](Char d) { return cls ? (cls[d] & ccNumber) != 0 : IsNumber(d); };
  // Digits, from the table within the current block, then one at a time across its end.
  auto skipDigits = [&] {
    for (;;) {
      if (cls) Pos = SkipClass(Pos, cls, ccNumber);
      if (IsEnd(Pos) || !isNumber(GetChar(Pos))) return;
      ++Pos;
    }
  };
  Char c = GetChar(Pos);
  if (isAlpha(c)) {
    int64_t start = Pos;
    ++Pos;
    for (;;) {
      if (cls) Pos = SkipClass(Pos, cls, ccIdentTail);
      Char d = GetChar(Pos);
      if (IsEnd(Pos) || !(isAlpha(d) || isNumber(d) || d == u'$')) break;
      ++Pos;
    }
    if (FAlternativeQuoting && Pos - start == 1 && (c == u'q' || c == u'Q') && !IsEnd(Pos) &&
        IsStringQuote(GetChar(Pos))) {
      ScanQQuoted();
      return lxString;
    }
    if (Pos - start == 1 && !FStringPrefixes.empty() && !IsEnd(Pos) &&
        IsStringQuote(GetChar(Pos)) && FStringPrefixes.find(c) != String::npos) {
      // The prefix belongs to the string: with QuotedString it is part of the lexeme's text.
      Char quote = GetChar(Pos);
      ++Pos;
      int64_t bodyStart = Pos;
      ToRightQuote(quote);
      int64_t bodyEnd = IsEnd(Pos) ? -1 : Pos;
      if (!IsEnd(Pos)) ++Pos;
      if (FQuotedString)
        AddToLexemArray(start, Pos - start);
      else if ((bodyEnd >= 0 ? bodyEnd : Pos) > bodyStart)
        AddToLexemArray(bodyStart, (bodyEnd >= 0 ? bodyEnd : Pos) - bodyStart);
      return lxString;
    }
    AddToLexemArray(start, Pos - start);
    return lxIdent;
  }
  if (isNumber(c)) {
    int64_t start = Pos;
    ++Pos;
    if (FHexLiterals && c == u'0' && !IsEnd(Pos) &&
        (GetChar(Pos) == u'x' || GetChar(Pos) == u'X')) {
      ++Pos;
      while (!IsEnd(Pos)) {
        Char d = GetChar(Pos);
        if (!((d >= u'0' && d <= u'9') || (d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F')))
          break;
        ++Pos;
      }
      AddToLexemArray(start, Pos - start);
      return lxNumber;
    }
    skipDigits();
    if (FDecSeparator != 0 && GetChar(Pos) == FDecSeparator && !IsEnd(Pos + 1) &&
        isNumber(GetChar(Pos + 1))) {
      Pos += 2;
      skipDigits();
    }
    if (FExponents && !IsEnd(Pos) && (GetChar(Pos) == u'e' || GetChar(Pos) == u'E')) {
      int64_t d = Pos + 1;
      if (!IsEnd(d) && (GetChar(d) == u'+' || GetChar(d) == u'-')) ++d;
      if (!IsEnd(d) && isNumber(GetChar(d))) {
        Pos = d;
        skipDigits();
      }
    }
    AddToLexemArray(start, Pos - start);
    return lxNumber;
  }
  if (cls ? (cls[c] & ccSymbol) != 0 : IsSymbol(c)) {
    if (IsStringQuote(c)) {
      if (FQuotedString) AddToLexemArray(Pos, 1);
      ++Pos;
      int64_t start = Pos;
      ToRightQuote(c);
      if (Pos > start) AddToLexemArray(start, Pos - start);
      if (!IsEnd(Pos)) {
        if (FQuotedString) AddToLexemArray(Pos, 1);
        ++Pos;
      }
      return lxString;
    }
    if (IsIdentQuote(c)) {
      int64_t start = Pos;
      ++Pos;
      ToRightQuote(c);
      if (!IsEnd(Pos)) ++Pos;
      AddToLexemArray(start, Pos - start);
      return lxIdent;
    }
    if (FDollarQuoting && c == u'$' && !IsEnd(Pos + 1) &&
        !(GetChar(Pos + 1) >= u'0' && GetChar(Pos + 1) <= u'9')) {
      ScanDollarQuoted();
      return lxString;
    }
    return ScanSymbol();
  }
  throw Exception(u"Parser: The unknown symbol $" + IntToHex(c, 4) + u"  '" + String(1, c) + u"'");
}

[[gnu::always_inline]] inline int TParser::LookUp(int64_t position, int64_t length,
                                                  const TLexemList& list) {
  if (length <= 0 || length > list.MaxLength()) return -1;
  const size_t n = static_cast<size_t>(length);
  if (position >= FBlockOffset && position + length <= FBlockOffset + FBlockSize)
    return list.FindFolded(FBlock + (position - FBlockOffset), n);
  // Across blocks: the characters gathered first.
  Char small[64];
  String big;
  Char* cand = small;
  if (n > std::size(small)) {
    big.resize(n);
    cand = big.data();
  }
  for (size_t i = 0; i < n; ++i)
    cand[i] = GetChar(position + static_cast<int64_t>(i));
  return list.FindFolded(cand, n);
}

int TParser::FindLexemIndex(int64_t position, int64_t length, const TLexemList& list) {
  return LookUp(position, length, list);
}

namespace {

// The index of the first character from i below end that is x, y or z; end when there is none.
// The scan's search through quoted texts and comments, which are mostly longer than eight.
[[gnu::always_inline]] inline int64_t FindAnyOf(const Char* b, int64_t i, int64_t end, Char x,
                                                Char y, Char z) {
#if defined(__SSE2__)
  const __m128i vx = _mm_set1_epi16(static_cast<short>(x));
  const __m128i vy = _mm_set1_epi16(static_cast<short>(y));
  const __m128i vz = _mm_set1_epi16(static_cast<short>(z));
  for (; i + 8 <= end; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, vx), _mm_cmpeq_epi16(v, vy)),
                                   _mm_cmpeq_epi16(v, vz));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m)))
      return i + (__builtin_ctz(mask) >> 1);
  }
#endif
  for (; i < end; ++i)
    if (b[i] == x || b[i] == y || b[i] == z) return i;
  return end;
}
} // namespace

void TParser::DecideQuickPlan() {
  // The quick path needs the tables, no q'' quoting, and a block comment that opens with a
  // character of no identifier, number or blank class (or none), so that only the characters
  // of no such class are tested for it.
  const uint8_t* cls = CharClasses();
  FPlainComments = !FNestedComments && FCommentBegin == u"/*" && FCommentEnd == u"*/";
  FQuickPlan = cls && !FAlternativeQuoting &&
                       (FCommentStart == 0 || !(cls[FCommentStart] & (ccIdentTail | ccBlank)))
                   ? 1
                   : 0;
}

// Identifiers, keywords, numbers, quoted texts, comments and table symbols, with the
// blanks before them, while all of it lies inside the current block and the parser is exactly the
// class of its character tables: the same results and states as the general path below, for up
// to kQuickBatch lexemes ahead in one loop whose state stays in registers. GetNextToken hands
// them out one by one; anything else (nested or other block comments, the end of the block or text,
// options that change the rules) ends the batch, and any change of an option, of the position or of
// the text drops what is left of it. The scans stop at the block's terminating NUL, which
// CharClasses() makes sure has no class that continues a lexeme. Returns the lexemes found.
int TParser::ScanQuick() {
  FQuickNext = FQuickLast = FQuick;
  if (FQuickPlan <= 0) {
    if (FQuickPlan < 0) DecideQuickPlan();
    if (!FQuickPlan) return 0;
  }
  if (FStream && !FStoredBlocks.empty()) DiscardBlocks();
  if (Pos < FBlockOffset) return 0;
  const bool plain = FStringPrefixes.empty() && !FHexLiterals && !FExponents && !FDollarQuoting &&
                     FSymbolLexems->MaxLength() == 1;
  if (plain) return FOmitBlank ? ScanQuickWith<true, true>() : ScanQuickWith<true, false>();
  return FOmitBlank ? ScanQuickWith<false, true>() : ScanQuickWith<false, false>();
}

template <bool Plain, bool OmitBlanks> int TParser::ScanQuickWith() {
  int64_t i = Pos - FBlockOffset;
  const uint8_t* const cls = FCharClasses->Of;
  const Char* const b = FBlock;
  const int64_t size = FBlockSize;
  const int64_t lastStart = size - static_cast<int64_t>(kLexemCopy); // see below
  const bool omitBlank = OmitBlanks, omitComment = FOmitComment;
  const bool inlineComments = !FOmitInlineComment;
  const bool uppered = FUppered, quotedString = FQuotedString;
  const bool prefixes = !Plain && !FStringPrefixes.empty();
  const bool hex = !Plain && FHexLiterals, exponents = !Plain && FExponents;
  const Char decSeparator = FDecSeparator, commentStart = FCommentStart;
  const TLexemList& symbols = *FSymbolLexems;
  const TLexemList::TScanKeys keys = FKeywordLexems->ScanKeys();
  const int64_t maxKey = FKeywordLexems->MaxLength();
  // Identifiers as long as this may be keys; any with the perfect table, where a word longer
  // than every key finds no entry of its length.
  const int64_t keyLength = FOmitKeywords ? 0 : keys.PerfectIndex ? INT64_MAX : maxKey;
  const bool symbolsOfOne = Plain || symbols.MaxLength() == 1;
  const bool dollar = !Plain && FDollarQuoting;
  const bool plainComments = FPlainComments;
  // Room for every keyword of the batch upper-cased by its own characters.
  const size_t upperRoom = kQuickBatch * static_cast<size_t>(maxKey > 0 ? maxKey : 0) + kLexemCopy;
  if (uppered && FQuickText.size() < upperRoom) FQuickText.resize(upperRoom);
  FQuickUpper = FQuickText.data();
  FQuickPos0 = FLinePos = Pos;
  FQuickOldPos0 = OldPos;
  FLineCount = FCurrLine;
  FLineBeg = FCurrBegLine;
  // The lines up to j (begLine as an index into the block). FQuickLineEnd and FQuickBegLineEnd
  // (an index into the block), the lines at the end of the last lexeme taken, are set from them
  // at the end.
  const int64_t i0 = i;
  int64_t line = FCurrLine, begLine = FCurrBegLine - FBlockOffset;
  // Counts the line break of b[j] (LF, or CR without LF after it); false for a CR that ends the
  // block, whose line break the next block decides.
  auto countBreak = [&](int64_t j) {
    if (j + 1 < size ? EndsLine(b, j) : b[j] == u'\n') {
      ++line;
      begLine = j + 1;
    }
    return b[j] != u'\r' || j + 1 < size;
  };
  TQuickLexem* const first = FQuick;
  TQuickLexem* const last = FQuick + kQuickBatch;
  TQuickLexem* ep = first;
  for (; ep != last; ++ep) {
    TQuickLexem& e = *ep;
    int code;
    int64_t start, end;
    int64_t j = i;
    for (;;) {
      const int64_t blankStart = j;
      // The usual single blank between lexemes first, without a branch.
      j += b[j] == u' ';
      Char c = b[j];
      if (cls[c] & ccBlank) {
        do {
          if (c == u' ') {
            ++j;
            // Indentation: the spaces after this one eight at a time.
#if defined(__SSE2__)
            for (; j + 8 <= size; j += 8) {
              const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)), _mm_set1_epi16(u' '))));
              if (spaces != 0xFFFF) {
                j += __builtin_ctz(~spaces) >> 1;
                break;
              }
            }
#else
            uint64_t w;
            if (b[j] == u' ')
              while (j + 4 <= size && (std::memcpy(&w, b + j, sizeof w), w == 0x0020002000200020u))
                j += 4;
#endif
          } else if (c == u'\r' && b[j + 1] == u'\n') { // CR LF, one line
            ++line;
            j += 2;
            begLine = j;
          } else {
            if (c != u'\t' && !countBreak(j)) goto done;
            ++j;
          }
          c = b[j];
        } while (cls[c] & ccBlank);
      }
      if (!omitBlank && j != blankStart) {
        if (j >= size || blankStart > lastStart) goto done; // the blanks may go on
        start = blankStart;
        end = j;
        code = lxBlank;
        e.View = b + start;
        break;
      }
      // Every lexeme of the batch starts kLexemCopy characters before the block's end or more,
      // so that as many may be read at its text (MakeLexem).
      if (j > lastStart) goto done;
      const uint8_t k = cls[c];
      start = j;
      if (k & ccAlpha) {
        ++j;
        // The block's NUL stops the test.
        while (cls[b[j]] & ccIdentTail)
          ++j;
        if (j >= size) goto done;
        if (prefixes && j - start == 1 && (cls[b[j]] & ccQuote)) goto done;
        end = j;
        code = lxIdent;
        e.View = b + start; // or the keyword's text
        if (j - start <= keyLength)
          code = QuickKeyword(keys, e, b + start, static_cast<size_t>(j - start), uppered);
        break;
      }
      if (k & ccNumber) {
        if (hex && c == u'0') goto done;
        ++j;
        while (cls[b[j]] & ccNumber)
          ++j;
        if (j + 1 >= size) goto done;
        if (b[j] == decSeparator && decSeparator != 0 && (cls[b[j + 1]] & ccNumber)) {
          j += 2;
          while (cls[b[j]] & ccNumber)
            ++j;
          if (j >= size) goto done;
        }
        if (exponents && (b[j] == u'e' || b[j] == u'E')) goto done;
        end = j;
        code = lxNumber;
        e.View = b + start;
        break;
      }
      Char key = c; // of the one-character keys
      if (!(k & ccPlainSymbol) || c == commentStart) {
        if (!(k & ccSymbol)) goto done;
        bool comment = false;
        if (c == commentStart && !plainComments) goto done; // by the general path
        if (c == commentStart && b[j + 1] == u'*') {
          // A block comment whatever the class says: "/* */" without nesting that ends inside
          // the block.
          int64_t q = j + 2;
          for (;; ++q) {
            q = FindAnyOf(b, q, size - 1, u'*', u'\n', u'\r');
            if (q + 1 >= size) goto done;
            if (b[q] != u'*') {
              if (!countBreak(q)) goto done;
            } else if (b[q + 1] == u'/') {
              break;
            }
          }
          j = q + 2;
          comment = true;
        } else if ((k & ccInlineStart) && inlineComments) {
          if (j + 1 >= size) goto done;
          if (IsInlineComment(c, FBlockOffset + j)) {
            j = FindAnyOf(b, j, size, u'\r', u'\n', u'\n');
            if (j >= size) goto done;
            comment = true;
          }
        }
        if (comment) {
          if (!omitComment) {
            end = j;
            code = lxComment;
            e.View = b + start;
            break;
          }
          continue; // skipped: the lexeme after it
        }
        if (k & ccQuote) {
          // Quoted texts that end inside the block, scanned as the base's ToRightQuote does.
          if (!FQuickQuotes) goto done;
          auto in = [c](const uint64_t* set) { return (set[c >> 6] >> (c & 63)) & 1; };
          const bool isString = c < 128 ? in(FStringQuotes) : IsStringQuote(c);
          if (!isString && !(c < 128 ? in(FIdentQuotes) : IsIdentQuote(c))) goto done;
          int64_t q = j + 1;
          for (;; ++q) {
            q = FindAnyOf(b, q, size, c, u'\n', u'\r');
            if (q >= size) goto done;
            if (b[q] == c) break;
            if (!countBreak(q)) goto done;
          }
          const bool quotes = !isString || quotedString;
          start = quotes ? j : j + 1;
          end = quotes ? q + 1 : q;
          j = q + 1;
          code = isString ? lxString : lxIdent;
          e.View = b + start;
          break;
        }
        if (c >= 128) goto done; // looked up by the general path
        key = TLexemList::Fold(c);
      }
      if (!symbolsOfOne || (dollar && c == u'$')) goto done;
      // A one-character ASCII key, found as the upper-cased character: the key's text.
      const TLexemList::TSingleKey& symbol = symbols.SingleKey(key);
      ++j;
      end = j;
      code = symbol.Key ? symbol.Value : lxSymbol;
      e.View = symbol.Key ? symbol.Key : b + start;
      break;
    }
    e.Code = code;
    e.Size = static_cast<size_t>(end - start);
    e.Start = start;
    e.End = j;
    i = j;
  }
done:
  // A line break counted at i or after lies in what the scan gave up: the lines to i again
  // from the start, which is seldom needed (a batch mostly ends full).
  if (begLine > i) {
    line = FCurrLine;
    begLine = FCurrBegLine - FBlockOffset;
    for (int64_t p = i0; p < i; ++p)
      if (EndsLine(b, p)) {
        ++line;
        begLine = p + 1;
      }
  }
  FQuickLineEnd = line;
  FQuickBegLineEnd = begLine;
  FQuickLast = ep;
  return static_cast<int>(ep - first);
}

namespace {

#if defined(__SSE2__)
// Eight characters with "a" to "z" taken as upper case. Signed compares: characters from U+8000
// are negative and stay as they are.
[[gnu::always_inline]] inline __m128i FoldedLanes(__m128i t) {
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(t, _mm_set1_epi16(u'a' - 1)),
                                      _mm_cmplt_epi16(t, _mm_set1_epi16(u'z' + 1)));
  return _mm_sub_epi16(t, _mm_and_si128(lower, _mm_set1_epi16(32)));
}
#endif

// True when the n characters at text, "a" to "z" taken as upper case, equal the n at key, with
// TParser::kLexemCopy characters readable at text and n + kLexemCopy at key; then also (hasI)
// whether the text holds "i".
[[gnu::always_inline]] inline bool FoldedEquals(const Char* text, const Char* key, size_t n,
                                                bool& hasI) {
  size_t i = 0;
  bool withI = false;
#if defined(__SSE2__)
  unsigned iMask = 0;
  // Eight at a time while they are readable at the text.
  for (; i < n && (i + 8 <= n || i + 8 <= TParser::kLexemCopy); i += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i folded = FoldedLanes(t);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i));
    const unsigned take = n - i >= 8 ? 0xFFFFu : (1u << (2 * (n - i))) - 1;
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(folded, k))) & take) != take)
      return false;
    iMask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(t, _mm_set1_epi16(u'i'))));
    iMask &= take;
  }
  withI = iMask != 0;
#endif
  for (; i < n; ++i) {
    if (TLexemList::Fold(text[i]) != key[i]) return false;
    withI |= text[i] == u'i';
  }
  hasI = withI;
  return true;
}

// Whether a keyword's upper-cased text is made from its own characters (kUpperOwn, or
// kUpperUnlessI when it holds "i"), else it is the key; without a branch on which key it is.
[[gnu::always_inline]] inline bool OwnUpper(uint8_t upper, bool hasI) {
  static_assert(TLexemList::kUpperIsKey == 0 && TLexemList::kUpperUnlessI == 1 &&
                TLexemList::kUpperOwn == 2);
  return ((upper >> 1) | (upper & static_cast<uint8_t>(hasI))) != 0;
}

} // namespace

[[gnu::always_inline]] inline const TLexemList::TKeySlot*
TLexemList::FindFoldedSlotPadded(const TScanKeys& keys, const Char* text, size_t n, Char first,
                                 bool& hasI) {
  const Char last = Fold(text[n - 1]);
  const size_t mask = keys.Mask;
  for (size_t h = FoldedHash(n, first, last) & mask;; h = (h + 1) & mask) {
    const TKeySlot& slot = keys.Slots[h];
    if (slot.Index < 0) return nullptr;
    if (slot.Length == n && FoldedEquals(text, slot.Key, n, hasI)) return &slot;
  }
}

// The upper-cased text of a keyword, when uppered, into e: its key, or (own) the text
// upper-cased at FQuickUpper, which moves past it.
[[gnu::always_inline]] inline void TParser::UpperKeyword(TQuickLexem& e, const Char* src, size_t n,
                                                         const Char* key, bool own) {
  if (!own) {
    e.View = key;
    return;
  }
  for (size_t k = 0; k < n; ++k)
    FQuickUpper[k] = UpperChar(src[k]);
  e.View = FQuickUpper;
  FQuickUpper += n;
}

// The code of the identifier's n characters at src (lxIdent when it is no keyword), with
// kLexemCopy characters readable at src. The text of a keyword, when uppered, goes into e
// (UpperKeyword).
[[gnu::always_inline]] inline int TParser::QuickKeyword(const TLexemList::TScanKeys& keys,
                                                        TQuickLexem& e, const Char* src, size_t n,
                                                        bool uppered) {
#if defined(__SSE2__) && defined(__x86_64__)
  if (keys.PerfectIndex) {
    // The word's first eight characters folded, those past its end cleared: the entry the
    // hash gives is the only key it can be.
    alignas(16) static constexpr uint16_t kLanes[16] = {
        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // The lanes used, min(n, 8), without a branch: names of eight or more are not to be foreseen.
    const size_t used = 8 ^ ((n ^ 8) & (0 - static_cast<size_t>(n < 8)));
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanes + 8 - used));
    const __m128i head = _mm_and_si128(FoldedLanes(t), lanes);
    const uint64_t head0 = static_cast<uint64_t>(_mm_cvtsi128_si64(head));
    const uint64_t head1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(head, head)));
    const TLexemList::TPerfectEntry& key = keys.Perfect[keys.PerfectIndex[TLexemList::PerfectHash(
        head0, head1, n, keys.PerfectFactor, keys.PerfectShift)]];
    const __m128i same =
        _mm_cmpeq_epi16(head, _mm_load_si128(reinterpret_cast<const __m128i*>(key.Head)));
    if (_mm_movemask_epi8(same) != 0xFFFF || key.Length != n) return lxIdent;
    bool hasI = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(t, _mm_set1_epi16(u'i')), lanes));
    // The rest compared from the start again: only so much is readable at src.
    if (n > 8 && !FoldedEquals(src, key.Key, n, hasI)) return lxIdent;
    // The usual key text set here, not through UpperKeyword's test: measured, the scan is
    // several per cent faster so.
    if (!uppered) return key.Value;
    if (!OwnUpper(key.Upper, hasI)) {
      e.View = key.Key;
      return key.Value;
    }
    UpperKeyword(e, src, n, key.Key, true);
    return key.Value;
  }
#endif
  // MayBeKey, one-character keys too.
  if (!((keys.LengthsByFirst[src[0] & 63] >> (n & 63)) & 1)) return lxIdent;
  const Char first = TLexemList::Fold(src[0]);
  if (n == 1 && first < 128) { // the table of one-character keys
    const TLexemList::TSingleKey& key = keys.Single[first];
    if (!key.Key) return lxIdent;
    if (uppered) UpperKeyword(e, src, n, key.Key, true);
    return key.Value;
  }
  bool hasI = false;
  const TLexemList::TKeySlot* slot = TLexemList::FindFoldedSlotPadded(keys, src, n, first, hasI);
  if (!slot) return lxIdent;
  if (uppered) UpperKeyword(e, src, n, slot->Key, OwnUpper(slot->Upper, hasI));
  return slot->Value;
}

void TParser::MakeQuickState() const {
  const int64_t k = FQuickNext - FQuick - 1;
  const TQuickLexem& e = FQuick[k];
  // The block has not moved since the scan: its offset turns indexes into positions.
  OldOldPos = Offset + (k >= 2   ? FBlockOffset + FQuick[k - 2].End
                        : k == 1 ? FQuickPos0
                                 : FQuickOldPos0);
  OldPos = k ? FBlockOffset + FQuick[k - 1].End : FQuickPos0;
  Pos = FBlockOffset + e.End;
  FLexemPos = e.Size ? FBlockOffset + e.Start : -1;
  FLexemLength = static_cast<int64_t>(e.Size);
  FToken = e.Code;
  FView = e.View;
  FViewSize = e.Size;
  FViewShort = e.Size <= kLexemCopy;
  FLexemPending = (FLazy & kLazyText) != 0;
  FLazy &= ~(kLazyLexem | kLazyText);
}

void TParser::MakeQuickText() const {
  // kLexemCopy characters are readable at every view of the batch: a short text is one copy of
  // fixed size, with no branch on its length.
  const TQuickLexem& e = FQuickNext[-1];
  MakeLexem(e.View, e.Size, e.Size <= kLexemCopy);
  FLazy &= ~kLazyText;
}

void TParser::MakeQuickLines() const {
  SyncLexem();
  if (!(FLazy & kLazyLines)) return;
  // From where the last count stopped (lexemes are read forwards) to the ends of the previous
  // and the current lexeme, all inside the current block.
  const Char* b = FBlock;
  auto countTo = [&](int64_t to) {
    for (int64_t p = FLinePos; p < to; ++p) {
      if (EndsLine(b, p - FBlockOffset)) {
        ++FLineCount;
        FLineBeg = p + 1;
      }
    }
    if (to > FLinePos) FLinePos = to;
  };
  countTo(OldPos);
  FPrevLine = FLineCount;
  FPrevBegLine = FLineBeg;
  countTo(Pos);
  FCurrLine = FLineCount;
  FCurrBegLine = FLineBeg;
  FLazy = 0;
}

int TParser::NextToken() {
  if (FQuickLast != FQuick) {
    // The batch is used up: the state of its last lexeme, whose lines the scan kept. The
    // previous lines are set again from these by whatever comes next.
    SyncLexem();
    if (FLazy & kLazyLines) {
      FCurrLine = FQuickLineEnd;
      FCurrBegLine = FBlockOffset + FQuickBegLineEnd;
      FLazy = 0;
    }
    FQuickNext = FQuickLast = FQuick;
  }
  if (ScanQuick() > 0) {
    FLazy = kLazyLexem | kLazyText | kLazyLines;
    return (FQuickNext++)->Code;
  }
  return GeneralNextToken();
}

// Out of line, so that the quick path above saves and restores no more than it uses.
[[gnu::noinline]] int TParser::GeneralNextToken() {
  FToken = InternalGetNext();
  FLexemPending = false;
  if (FToken <= 0) {
    LORQ_ASSERT(FLexemLength == 0 || FLexemPos != -1);
    CopyLexem();
  } else {
    FLexem = FSymbolLexems->GetKey(FSymbolIndex);
    LORQ_ASSERT(!FLexem.empty());
  }
  if (!FOmitKeywords && FToken == lxIdent) {
    LORQ_ASSERT(FLexemLength > 0);
    int idx = LookUp(FLexemPos, FLexemLength, *FKeywordLexems);
    if (idx >= 0) {
      FToken = FKeywordLexems->GetValue(idx);
      LORQ_ASSERT(FToken > 0);
      if (FUppered) UpperLexem();
    }
  }
  SetViewOfLexem();
  return FToken;
}

int TParser::GetNext(String& lexeme) {
  lexeme.clear();
  int code = GetNextToken();
  const StringView view = LexemView();
  lexeme.assign(view.data(), view.size());
  return code;
}

void TParser::Back() {
  DropQuick();
  Pos = OldPos;
  FCurrLine = FPrevLine;
  FCurrBegLine = FPrevBegLine;
}

int TParser::ToLexem(int code, bool skipBrackets) {
  int depth = 0;
  for (;;) {
    int t = GetNextToken();
    if (t == lxEnd) return lxEnd;
    if (skipBrackets) {
      if (t == 8)
        ++depth;
      else if (t == 9)
        --depth;
      if (t == code && depth == 0) return t;
    } else if (t == code) {
      return t;
    }
  }
}

int TParser::ToLexem(std::initializer_list<int> codes, bool skipBrackets) {
  return ToLexem(std::vector<int>(codes), skipBrackets);
}

int TParser::ToLexem(const std::vector<int>& codes, bool skipBrackets) {
  int depth = 0;
  for (;;) {
    int t = GetNextToken();
    if (t == lxEnd) return lxEnd;
    if (t == 8) {
      ++depth;
      continue;
    }
    if (t == 9) {
      if (--depth < 0 && skipBrackets) return 9;
      continue;
    }
    if (depth == 0 && std::find(codes.begin(), codes.end(), t) != codes.end()) return t;
  }
}

bool TParser::MatchesDesired(int code) {
  if (code == lxIdent || code == lxNumber) {
    if (FLexemLength != static_cast<int64_t>(FDesiredLexem.size())) return false;
    for (int64_t i = 0; i < FLexemLength; ++i)
      if (TLexemList::Fold(GetChar(FLexemPos + i)) != FDesiredLexem[static_cast<size_t>(i)])
        return false;
    return true;
  }
  if (code > 0) return FSymbolLexems->GetKey(FSymbolIndex) == FDesiredLexem;
  if (code == lxSymbol)
    return FLexemLength == 1 && FDesiredLexem.size() == 1 && GetChar(FLexemPos) == FDesiredLexem[0];
  return false; // strings, comments and blanks never match
}

bool TParser::ToLexem(const String& text) {
  FDesiredLexem = UpperCase(text);
  bool found = false;
  for (;;) {
    int code = InternalGetNext();
    if (code == lxEnd) break;
    if (MatchesDesired(code)) {
      found = true;
      break;
    }
  }
  FDesiredLexem.clear();
  return found;
}

} // namespace lorq
