#include "common/xml/XmlTextReader.h"

#include <algorithm>
#include <cstring>

#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

struct TXmlSequence {
  const char* Text;
  uint8_t Byte;
  uint8_t Length = static_cast<uint8_t>(std::char_traits<char>::length(Text));
};

// Tried in this order at every "&"; the first whole match wins. Letters must match in case.
const TXmlSequence XmlSequences[] = {
    {"&#x27;", 0x27}, {"&#x39;", 0x39}, {"&#x92;", 0x27}, {"&#x96;", 0x27}, {"&#x22;", 0x22},
    {"&#x3c;", 0x3C}, {"&#x3e;", 0x3E}, {"&#x26;", 0x26}, {"&#13;", 0x0D},  {"&#10;", 0x0A},
    {"&amp;", 0x26},  {"&quot;", 0x22}, {"&gt;", 0x3E},   {"&lt;", 0x3C},   {"&apos;", 0x27},
};
constexpr size_t AlwaysDecoded = 10; // the named references follow

// A character reference "&#N;" or "&#xH;" at data (of size bytes): its length and code point,
// or 0 when there is none (or it names no character).
size_t CharacterReference(const uint8_t* data, size_t size, uint32_t& cp) {
  if (size < 4 || data[0] != '&' || data[1] != '#') return 0;
  const bool hex = data[2] == 'x';
  size_t i = hex ? 3 : 2, digits = 0;
  cp = 0;
  for (; i < size && data[i] != ';'; ++i, ++digits) {
    const uint8_t c = data[i];
    int v = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (v < 0 || digits >= 8) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
  }
  if (i >= size || digits == 0) return 0;
  const bool isChar = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                      (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  return isChar ? i + 1 : 0;
}

bool IsBlankByte(uint8_t b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// The bytes of an XML name: ASCII letters, "_" and ":" (and digits, "-" and "." after the first),
// and every byte of a multi-byte character.
bool IsNameStartByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':' || b >= 0x80;
}
bool IsNameByte(uint8_t b) {
  return IsNameStartByte(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

constexpr size_t npos = static_cast<size_t>(-1);

// UTF-8 to text; ASCII (the usual names and values) widened directly.
String ToText(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] < 0x80)
    ++i;
  if (i < n) return Utf8ToString(p, n);
  return String(p, p + n);
}

// Trim or TrimRight (left false) of the text of bytes. ASCII (the usual case) is trimmed on the
// bytes, where blanks are the same characters; anything else converts first, since how invalid
// sequences convert depends on the bytes around them.
String TrimmedText(const TBytes& b, bool left) {
  for (uint8_t c : b)
    if (c >= 0x80) {
      String s = Utf8ToString(b.data(), b.size());
      return left ? Trim(s) : TrimRight(s);
    }
  size_t from = 0, to = b.size();
  while (left && from < to && b[from] <= ' ')
    ++from;
  while (to > from && b[to - 1] <= ' ')
    --to;
  return String(b.data() + from, b.data() + to);
}

String TrimBoth(const TBytes& b) {
  return TrimmedText(b, true);
}

// SplitName of the bytes from to to of buf, into the buffers (their capacity reused).
// A name that begins with ":" has no prefix (an empty prefix would drop its colon from FullName).
void SplitNameOf(const TBytes& buf, size_t from, size_t to, TBytes& prefix, TBytes& name) {
  const uint8_t* p = buf.data();
  const uint8_t* colon = to > from ? std::find(p + from + 1, p + to, ':') : p + to;
  if (colon == p + to || p[from] == ':') {
    prefix.clear();
    name.assign(p + from, p + to);
  } else {
    prefix.assign(p + from, colon);
    name.assign(colon + 1, p + to);
  }
}

void SplitName(const TBytes& full, TBytes& prefix, TBytes& name) {
  auto colon = full.empty() ? full.end() : std::find(full.begin() + 1, full.end(), ':');
  if (colon == full.end() || full.front() == ':') {
    prefix.clear();
    name = full;
  } else {
    prefix.assign(full.begin(), colon);
    name.assign(colon + 1, full.end());
  }
}

} // namespace

TBytes XMLDecode(const uint8_t* data, size_t size, bool decodeHTMLEntities) {
  TBytes out;
  XMLDecodeInto(data, size, decodeHTMLEntities, out);
  return out;
}

void XMLDecodeInto(const uint8_t* data, size_t size, bool decodeHTMLEntities, TBytes& out) {
  out.clear();
  out.reserve(size);
  const size_t entries = decodeHTMLEntities ? std::size(XmlSequences) : AlwaysDecoded;
  for (size_t i = 0; i < size;) {
    // The bytes up to the next "&" unchanged, in one piece.
    const void* amp = std::memchr(data + i, '&', size - i);
    const size_t next = amp ? static_cast<size_t>(static_cast<const uint8_t*>(amp) - data) : size;
    out.insert(out.end(), data + i, data + next);
    i = next;
    if (i >= size) break;
    {
      bool replaced = false;
      for (size_t e = 0; e < entries && !replaced; ++e) {
        const size_t n = XmlSequences[e].Length;
        if (n <= size - i && data[i + 1] == XmlSequences[e].Text[1] &&
            std::memcmp(data + i, XmlSequences[e].Text, n) == 0) {
          out.push_back(XmlSequences[e].Byte);
          i += n;
          replaced = true;
        }
      }
      if (replaced) continue;
      // Every other character reference stands for its character too.
      uint32_t cp;
      if (size_t n = CharacterReference(data + i, size - i, cp)) {
        AppendUtf8CodePoint(out, cp);
        i += n;
        continue;
      }
    }
    out.push_back(data[i++]);
  }
}

void DeleteInvisibleSymbol(String& s) {
  std::erase_if(s, [](Char c) {
    return !((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' || c == u':');
  });
}

const TLexemList& XmlSymbolLexems() {
  static const TLexemList list{{u":", 16}, {u"<", 18}, {u"=", 19}, {u">", 20}};
  return list;
}

const TLexemList& XmlKeywordLexems() {
  static const TLexemList list;
  return list;
}

// ---------------------------------------------------------------------------------------------

TXmlParser::TXmlParser(const String& text) : TParser(text) {
  TXmlParser::InitParser();
}

void TXmlParser::InitParser() {
  TParser::InitParser();
  SetSymbolLexems(XmlSymbolLexems());
  SetKeywordLexems(XmlKeywordLexems());
  SetOmitKeywords(true);
}

int TXmlParser::GetNextIdent(String& ident) {
  int code = InternalGetNext();
  if (code != lxIdent) return code;
  LORQ_ASSERT(FLexemLength == 0 || FLexemPos >= 1);
  ident = FLexemLength > 0 ? CopyText(FLexemPos, FLexemLength) : String();
  if (!OmitKeywords() && FLexemLength > 0) {
    int idx = FindLexemIndex(FLexemPos, FLexemLength, KeywordLexems());
    if (idx >= 0) {
      code = KeywordLexems().GetValue(idx);
      if (Uppered()) ident = AnsiUpperCase(ident);
    }
  }
  return code;
}

// ---------------------------------------------------------------------------------------------

XmlTextReader::XmlTextReader(TStream* stream, bool decodeHTMLEntities)
    : FStream(stream), FStreamEnd(false), FDecodeHTMLEntities(decodeHTMLEntities) {
  LORQ_ASSERT(stream != nullptr);
  FStream->SetPosition(0);
  LoadBlock();
}

XmlTextReader::XmlTextReader(const String& text, bool decodeHTMLEntities)
    : FBuf(StringToUtf8Bytes(text)), FDecodeHTMLEntities(decodeHTMLEntities) {}

XmlTextReader::XmlTextReader(const TBytes& bytes, bool decodeHTMLEntities)
    : FBuf(bytes), FDecodeHTMLEntities(decodeHTMLEntities) {}

bool XmlTextReader::LoadBlock() {
  if (FStreamEnd) return false;
  size_t old = FBuf.size();
  FBuf.resize(old + BlockSize);
  int64_t got = FStream->Read(FBuf.data() + old, BlockSize);
  if (got < 0) got = 0;
  FBuf.resize(old + static_cast<size_t>(got));
  if (got == 0) FStreamEnd = true;
  return got > 0;
}

void XmlTextReader::DropConsumed() {
  if (FStream && FPos >= static_cast<size_t>(BlockSize)) {
    FBuf.erase(FBuf.begin(), FBuf.begin() + static_cast<ptrdiff_t>(FPos));
    FPos = 0;
  }
}

bool XmlTextReader::Available(size_t count) {
  while (FBuf.size() - FPos < count)
    if (!LoadBlock()) return false;
  return true;
}

bool XmlTextReader::StartsWith(const char* token) {
  size_t n = std::strlen(token);
  return Available(n) && std::memcmp(FBuf.data() + FPos, token, n) == 0;
}

size_t XmlTextReader::Find(const char* token, size_t from) {
  const size_t n = std::strlen(token);
  for (;;) {
    if (from <= FBuf.size() && FBuf.size() - from >= n) {
      const void* hit = n == 1 ? std::memchr(FBuf.data() + from, token[0], FBuf.size() - from)
                               : memmem(FBuf.data() + from, FBuf.size() - from, token, n);
      if (hit) return static_cast<size_t>(static_cast<const uint8_t*>(hit) - FBuf.data());
      from = FBuf.size() - n + 1; // a match may still begin in the last n - 1 bytes
    }
    if (!LoadBlock()) return npos;
  }
}

TBytes XmlTextReader::Slice(size_t from, size_t to) const {
  LORQ_ASSERT(from <= to && to <= FBuf.size());
  return TBytes(FBuf.begin() + static_cast<ptrdiff_t>(from),
                FBuf.begin() + static_cast<ptrdiff_t>(to));
}

void XmlTextReader::Fail(const char16_t* message) {
  FState = XmlReadState::Error;
  FErrorMessage = message;
  throw XmlException(message);
}

bool XmlTextReader::Eof() {
  return !Available(1);
}

int XmlTextReader::At(size_t index) {
  while (index >= FBuf.size())
    if (!LoadBlock()) return -1;
  return FBuf[index];
}

// XML reads a line break (CR LF, or a lone CR) as LF; an attribute value reads every literal
// blank as a space. Character references are decoded afterwards, so "&#13;" stays a CR.
TBytes XmlTextReader::DecodeText(size_t from, size_t to, bool attribute) {
  TBytes out;
  DecodeTextInto(from, to, attribute, out);
  return out;
}

void XmlTextReader::NormalizeLineBreaks(size_t from, size_t to, bool attribute, TBytes& out) const {
  out.clear();
  out.reserve(to - from);
  for (size_t i = from; i < to; ++i) {
    uint8_t b = FBuf[i];
    if (b == '\r') {
      if (i + 1 < to && FBuf[i + 1] == '\n') ++i;
      b = '\n';
    }
    if (attribute && (b == '\n' || b == '\t')) b = ' ';
    out.push_back(b);
  }
}

void XmlTextReader::DecodeTextInto(size_t from, size_t to, bool attribute, TBytes& out) {
  // Most texts have no line break, tab or reference: then they are their own bytes.
  const uint8_t* p = FBuf.data();
  size_t k = from;
  while (k < to && p[k] != '&' && p[k] != '\r' && !(attribute && (p[k] == '\n' || p[k] == '\t')))
    ++k;
  if (k == to) {
    out.assign(p + from, p + to);
    return;
  }
  CheckEntityReferences(k, to);
  TBytes normal;
  NormalizeLineBreaks(from, to, attribute, normal);
  XMLDecodeInto(normal.data(), normal.size(), FDecodeHTMLEntities, out);
}

// An entity the document does not declare here (an HTML name, or one from an external DTD)
// would be passed on as its reference text, and a declared one is refused with its document
// type: either way the text would not be the document's. Only the five predefined entities and
// character references are read.
void XmlTextReader::CheckEntityReferences(size_t from, size_t to) {
  static const char* const predefined[] = {"amp", "lt", "gt", "quot", "apos"};
  for (size_t i = from; i < to; ++i) {
    if (FBuf[i] != '&') continue;
    size_t e = i + 1;
    if (e >= to || !IsNameStartByte(FBuf[e])) continue; // "&#..." or a stray ampersand
    while (e < to && IsNameByte(FBuf[e]))
      ++e;
    if (e >= to || FBuf[e] != ';') continue;
    const size_t n = e - i - 1;
    bool known = false;
    for (const char* name : predefined)
      known = known || (std::strlen(name) == n && std::memcmp(FBuf.data() + i + 1, name, n) == 0);
    if (!known)
      Fail((u"Entity reference " + Utf8ToString(FBuf.data() + i, n + 2) + u" is not supported")
               .c_str());
    i = e;
  }
}

bool XmlTextReader::Read() {
  FAttributeCount = 0;
  if (FState == XmlReadState::Error) throw XmlException(FErrorMessage); // the same failure again
  DropConsumed();
  FPrefix.clear();
  FValue.clear();
  FName.clear();
  if (FState == XmlReadState::Initial && At(FPos + 1) >= 0 &&
      ((FBuf[FPos] == 0xFF && FBuf[FPos + 1] == 0xFE) ||
       (FBuf[FPos] == 0xFE && FBuf[FPos + 1] == 0xFF)))
    Fail(u"UTF-16 documents are not supported");
  if (FOpenElements > 0) {
    // Inside an element, anything but blanks before the next markup is text.
    size_t p = FPos;
    while (At(p) >= 0 && IsBlankByte(FBuf[p]))
      ++p;
    if (At(p) >= 0 && FBuf[p] != '<') {
      size_t lt = Find("<", p);
      const size_t end = lt == npos ? FBuf.size() : lt;
      FValue = DecodeText(FPos, end, false);
      FPos = end;
      FNodeType = XmlNodeType::ntText;
      FState = XmlReadState::Interactive;
      return true;
    }
  }
  size_t lt = Find("<", FPos);
  if (lt == npos) {
    FPos = FBuf.size();
    if (!FSawElement) Fail(u"Root element missing");
    return false;
  }
  FPos = lt + 1;
  static const struct {
    const char* Token;
    XmlNodeType Kind;
  } starts[] = {{"?", XmlNodeType::ntDeclaration}, {"!--", XmlNodeType::ntComment},
                {"![CDATA[", XmlNodeType::ntText}, {"!DOCTYPE", XmlNodeType::ntDocumentType},
                {"!", XmlNodeType::ntNone},        {"/", XmlNodeType::ntEndElement}};
  XmlNodeType kind = XmlNodeType::ntStartElement;
  // Only the tokens that begin with the byte there can match (a start tag's matches none);
  // they are compared in their order.
  const int first = Available(1) ? FBuf[FPos] : -1;
  for (const auto& st : starts)
    if (first == static_cast<uint8_t>(st.Token[0]) && StartsWith(st.Token)) {
      kind = st.Kind;
      FPos += std::strlen(st.Token);
      break;
    }
  if (kind == XmlNodeType::ntNone)
    Fail(u"Markup declarations outside the document type are not supported");
  FState = XmlReadState::Interactive;
  FNodeType = kind;
  return HandleNode();
}

// The ">" that ends the tag begun at from, outside quoted attribute values; npos without one.
size_t XmlTextReader::FindTagEnd(size_t from) {
  uint8_t quote = 0;
  for (size_t i = from;; ++i) {
    if (i >= FBuf.size() && At(i) < 0) return npos; // At loads the blocks up to i
    const uint8_t b = FBuf[i];
    if (quote) {
      if (b == quote) quote = 0;
    } else if (b == '"' || b == '\'') {
      quote = static_cast<uint8_t>(b);
    } else if (b == '>') {
      return i;
    }
  }
}

bool XmlTextReader::HandleNode() {
  switch (FNodeType) {
  case XmlNodeType::ntStartElement: {
    const size_t gt = FindTagEnd(FPos);
    if (gt == npos) return false;
    const size_t begin = FPos;
    FPos = gt + 1;
    const bool closed = gt > begin && FBuf[gt - 1] == '/';
    const size_t end = closed ? gt - 1 : gt;
    size_t nameEnd = begin;
    while (nameEnd < end && FBuf[nameEnd] > 32)
      ++nameEnd;
    FCurrElementName.assign(FBuf.data() + begin, FBuf.data() + nameEnd);
    ParseAttributes(nameEnd, end);
    FNodeType = closed ? XmlNodeType::ntClosedElement : XmlNodeType::ntStartElement;
    if (!closed) ++FOpenElements;
    SplitName(FCurrElementName, FPrefix, FName);
    FSawElement = true;
    return true;
  }
  case XmlNodeType::ntEndElement: {
    size_t gt = Find(">", FPos);
    if (gt == npos) return false;
    size_t nameEnd = FPos;
    while (nameEnd < gt && FBuf[nameEnd] > 32)
      ++nameEnd;
    SplitNameOf(FBuf, FPos, nameEnd, FPrefix, FName);
    FPos = gt + 1;
    if (FOpenElements > 0) --FOpenElements;
    return true;
  }
  case XmlNodeType::ntText: { // a CDATA section: its text as it stands, line breaks as LF
    size_t e = Find("]]>", FPos);
    if (e == npos) Fail(u"Invalid CDATA section");
    NormalizeLineBreaks(FPos, e, false, FValue);
    FPos = e + 3;
    return true;
  }
  case XmlNodeType::ntComment: {
    size_t e = Find("-->", FPos);
    if (e == npos) Fail(u"Invalid comment tag");
    NormalizeLineBreaks(FPos, e, false, FValue);
    FPos = e + 3;
    return true;
  }
  case XmlNodeType::ntDeclaration: {
    size_t e = Find("?>", FPos);
    if (e == npos) Fail(u"Invalid declaration tag");
    size_t blank = FPos;
    while (blank < e && !IsBlankByte(FBuf[blank]))
      ++blank;
    FName = Slice(FPos, blank);
    NormalizeLineBreaks(blank, e, false, FValue);
    FPos = e + 2;
    if (FName == TBytes{'x', 'm', 'l'}) CheckEncoding();
    return true;
  }
  case XmlNodeType::ntDocumentType:
    return ReadDocumentType();
  default:
    FState = XmlReadState::Error;
    LORQ_ASSERT(!"Lumbra: unexpected node kind");
    return false;
  }
}

// <!DOCTYPE name [external id] [internal subset]>: the name, and as the value what follows it.
// The declaration ends at its own ">" (not one inside quotes or the internal subset). An
// internal subset that declares entities or attribute defaults would change the document's
// content, which this reader cannot apply: it is refused rather than misread.
bool XmlTextReader::ReadDocumentType() {
  size_t p = FPos;
  while (At(p) >= 0 && IsBlankByte(FBuf[p]))
    ++p;
  const size_t nameStart = p;
  while (At(p) >= 0 && !IsBlankByte(FBuf[p]) && FBuf[p] != '[' && FBuf[p] != '>')
    ++p;
  if (p == nameStart) Fail(u"Invalid Document type tag");
  const size_t nameEnd = p;
  uint8_t quote = 0;
  bool subset = false;
  for (;; ++p) {
    const int b = At(p);
    if (b < 0) Fail(u"Invalid Document type tag");
    if (quote) {
      if (b == quote) quote = 0;
    } else if (b == '"' || b == '\'') {
      quote = static_cast<uint8_t>(b);
    } else if (subset) {
      if (b == ']') {
        subset = false;
      } else if (b == '<' && StartsWithAt(p, "<!--")) {
        size_t e = Find("-->", p + 4);
        if (e == npos) Fail(u"Invalid Document type tag");
        p = e + 2;
      } else if (b == '<' && StartsWithAt(p, "<?")) {
        size_t e = Find("?>", p + 2);
        if (e == npos) Fail(u"Invalid Document type tag");
        p = e + 1;
      } else if (b == '<' && (StartsWithAt(p, "<!ENTITY") || StartsWithAt(p, "<!ATTLIST"))) {
        Fail(u"Entity and attribute-list declarations are not supported");
      }
    } else if (b == '[') {
      subset = true;
    } else if (b == '>') {
      break;
    }
  }
  FName = Slice(nameStart, nameEnd);
  FValue = Slice(nameEnd, p);
  FPos = p + 1;
  return true;
}

// The reader reads UTF-8 (and so US-ASCII) only; a document in another encoding would come
// back as garbled text.
void XmlTextReader::CheckEncoding() {
  static const char key[] = "encoding";
  auto at = std::search(FValue.begin(), FValue.end(), key, key + sizeof(key) - 1);
  if (at == FValue.end()) return;
  at += sizeof(key) - 1;
  while (at != FValue.end() && (IsBlankByte(*at) || *at == '='))
    ++at;
  if (at == FValue.end() || (*at != '"' && *at != '\'')) return;
  const uint8_t quote = *at++;
  auto end = std::find(at, FValue.end(), quote);
  std::string name(at, end);
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII") return;
  Fail((u"Encoding " + Utf8ToString(name) + u" is not supported").c_str());
}

bool XmlTextReader::StartsWithAt(size_t at, const char* token) {
  const size_t n = std::strlen(token);
  return At(at + n - 1) >= 0 && std::memcmp(FBuf.data() + at, token, n) == 0;
}

// Splits the attributes of a start tag (the bytes from..to after its name):
// blanks, name, optional blanks, "=", optional blanks, a quoted value; anything else is refused.
void XmlTextReader::ParseAttributes(size_t from, size_t to) {
  size_t i = from;
  for (;;) {
    while (i < to && FBuf[i] <= 32)
      ++i;
    if (i >= to) return;
    const size_t nameStart = i;
    while (i < to && FBuf[i] > 32 && FBuf[i] != '=')
      ++i;
    const size_t nameEnd = i;
    while (i < to && FBuf[i] <= 32)
      ++i;
    if (nameEnd == nameStart || i >= to || FBuf[i] != '=') Fail(u"Invalid attribute");
    ++i;
    while (i < to && FBuf[i] <= 32)
      ++i;
    if (i >= to || (FBuf[i] != '"' && FBuf[i] != '\'')) Fail(u"Invalid attribute");
    const uint8_t quote = FBuf[i++];
    const size_t valueStart = i;
    while (i < to && FBuf[i] != quote)
      ++i;
    if (i >= to) Fail(u"Invalid attribute");
    // The attributes of earlier tags keep their buffers for the next ones.
    if (FAttributeCount == FAttributes.size()) FAttributes.emplace_back();
    TAttribute& a = FAttributes[FAttributeCount++];
    SplitNameOf(FBuf, nameStart, nameEnd, a.Prefix, a.Name);
    DecodeTextInto(valueStart, i, true, a.Value);
    ++i;
  }
}

String XmlTextReader::Name() const {
  return TrimBoth(FName);
}
String XmlTextReader::Prefix() const {
  return TrimBoth(FPrefix);
}
String XmlTextReader::FullName() const {
  String p = Prefix();
  return p.empty() ? Name() : p + u":" + Name();
}
String XmlTextReader::Value() const {
  return TrimmedText(FValue, false);
}

const TAttribute& XmlTextReader::Attribute(int index) const {
  if (index < 0 || index >= AttributeCount())
    throw XmlException(Format(u"Attribute not found (%d)", index));
  return FAttributes[static_cast<size_t>(index)];
}

String XmlTextReader::AttributeNames(int index) const {
  const TBytes& b = Attribute(index).Name;
  return ToText(b.data(), b.size());
}
String XmlTextReader::AttributePrefixes(int index) const {
  const TBytes& b = Attribute(index).Prefix;
  return ToText(b.data(), b.size());
}
String XmlTextReader::AttributeValues(int index) const {
  const TBytes& b = Attribute(index).Value;
  return ToText(b.data(), b.size());
}

void XmlTextReader::MoveToAttribute(int index) {
  const TAttribute& a = Attribute(index);
  FPrefix = a.Prefix;
  FName = a.Name;
  FValue = a.Value;
}

int XmlTextReader::GetAttributeIndex(const String& name) const {
  const String want = AnsiUpperCase(name);
  for (int i = 0; i < AttributeCount(); ++i) {
    String n = AnsiUpperCase(AttributeNames(i));
    if (n == want || AnsiUpperCase(AttributePrefixes(i)) + u":" + n == want) return i;
  }
  return -1;
}

bool XmlTextReader::MoveToAttribute(const String& name) {
  int i = GetAttributeIndex(name);
  if (i < 0) return false;
  MoveToAttribute(i);
  return true;
}

String XmlTextReader::Items(int index) const {
  return AttributeValues(index);
}
String XmlTextReader::Items(const String& name) const {
  return Items(GetAttributeIndex(name));
}

} // namespace lorq
