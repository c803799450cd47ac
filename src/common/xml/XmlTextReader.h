#pragma once
// XmlTextReader: a small forward-only XML reader over UTF-8 bytes (a stream read in 8192-byte
// blocks, or a text or byte array held whole). It finds markup by searching byte sequences,
// splits attributes, decodes character references and converts to text on demand. A well-formed
// document is read as XML reads it, or refused with XmlException naming what is not supported
// (encodings other than UTF-8, entity and attribute-list declarations, references to entities
// other than the five predefined ones); it is not a validating or namespace-aware reader.
// Also XMLDecode, DeleteInvisibleSymbol and TXmlParser, a lexer for XML names.
#include <vector>

#include "common/lexer/Lexer.h"
#include "rtl/Exception.h"
#include "rtl/Streams.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(XmlException, Exception);

enum class XmlNodeType : uint8_t {
  ntNone = 0,
  ntStartElement = 1,
  ntEndElement = 2,
  ntClosedElement = 3, // an empty-element tag
  ntAttribute = 4,
  ntComment = 5,
  ntDeclaration = 6,
  ntDocumentType = 7,
  ntText = 8,
};

enum class XmlReadState : uint8_t {
  Initial = 0,
  Interactive = 1,
  Error = 2,
  EndOfFile = 3,
  Closed = 4
};

// Raw bytes of the document; Value is already reference-decoded.
struct TAttribute {
  TBytes Prefix;
  TBytes Name;
  TBytes Value;
};
using TAttributeArray = std::vector<TAttribute>;

// Replaces character references by the UTF-8 of their characters (and the few odd ones of the
// table by theirs); the named ones (&amp; &quot; &gt; &lt; &apos;) only when decodeHTMLEntities
// is set. Anything else is copied unchanged.
TBytes XMLDecode(const uint8_t* data, size_t size, bool decodeHTMLEntities);
// The same into out (its capacity reused).
void XMLDecodeInto(const uint8_t* data, size_t size, bool decodeHTMLEntities, TBytes& out);
inline TBytes XMLDecode(const TBytes& bytes, bool decodeHTMLEntities) {
  return XMLDecode(bytes.data(), bytes.size(), decodeHTMLEntities);
}
// Deletes every character that is not an ASCII letter, "." or ":".
void DeleteInvisibleSymbol(String& s);

const TLexemList& XmlSymbolLexems();  // ":" 16, "<" 18, "=" 19, ">" 20
const TLexemList& XmlKeywordLexems(); // empty

// The lexer for XML names: the base lexer with the XML symbol table and no keywords.
class TXmlParser : public TParser {
public:
  explicit TXmlParser(const String& text);
  // One scanning step; an identifier's text goes to ident.
  int GetNextIdent(String& ident);

protected:
  void InitParser() override;
};

class XmlTextReader {
public:
  // Reads the stream from position 0 in blocks of 8192 bytes; the stream is not owned.
  XmlTextReader(TStream* stream, bool decodeHTMLEntities);
  // The document itself (not a file name), converted to UTF-8.
  XmlTextReader(const String& text, bool decodeHTMLEntities);
  XmlTextReader(const TBytes& bytes, bool decodeHTMLEntities);
  virtual ~XmlTextReader() = default;
  XmlTextReader(const XmlTextReader&) = delete;
  XmlTextReader& operator=(const XmlTextReader&) = delete;

  // The next node; false at the end of the document or when a tag is not closed.
  bool Read();
  void MoveToAttribute(int index);
  bool MoveToAttribute(const String& name);
  virtual String Items(int index) const;
  String Items(const String& name) const;

  String Name() const;     // local name, trimmed
  String Prefix() const;   // trimmed
  String FullName() const; // prefix:name, or name
  String Value() const;    // trailing blanks trimmed
  XmlNodeType NodeType() const { return FNodeType; }
  XmlReadState ReadState() const { return FState; }
  int Depth() const { return 0; }
  bool Eof();
  bool HasAttributes() const { return AttributeCount() > 0; }
  int AttributeCount() const { return static_cast<int>(FAttributeCount); }
  String AttributeNames(int index) const;
  String AttributePrefixes(int index) const;
  String AttributeValues(int index) const;
  // Bytes of the document held at the moment (stream mode keeps only what a pending tag needs).
  size_t HeldBytes() const { return FBuf.size(); }

  static constexpr int BlockSize = 8192;

private:
  int GetAttributeIndex(const String& name) const;
  const TAttribute& Attribute(int index) const;
  bool LoadBlock();
  void DropConsumed();
  bool Available(size_t count);
  bool StartsWith(const char* token);
  size_t Find(const char* token, size_t from);
  TBytes Slice(size_t from, size_t to) const;
  void Fail(const char16_t* message);
  int At(size_t index); // the byte at index, loading blocks; -1 past the end
  bool StartsWithAt(size_t at, const char* token);
  size_t FindTagEnd(size_t from);
  TBytes DecodeText(size_t from, size_t to, bool attribute);
  void DecodeTextInto(size_t from, size_t to, bool attribute, TBytes& out);
  void NormalizeLineBreaks(size_t from, size_t to, bool attribute, TBytes& out) const;
  void CheckEntityReferences(size_t from, size_t to);
  bool HandleNode();
  bool ReadDocumentType();
  void CheckEncoding();
  void ParseAttributes(size_t from, size_t to);

  TStream* FStream = nullptr;
  bool FStreamEnd = true;
  TBytes FBuf; // the held bytes; FPos is the read position in them
  size_t FPos = 0;
  TBytes FPrefix, FName, FValue;
  TBytes FCurrElementName;
  XmlNodeType FNodeType = XmlNodeType::ntNone;
  TAttributeArray FAttributes; // the first FAttributeCount are the current tag's
  size_t FAttributeCount = 0;
  XmlReadState FState = XmlReadState::Initial;
  String FErrorMessage;
  bool FDecodeHTMLEntities = false;
  bool FSawElement = false;
  int64_t FOpenElements = 0; // start elements not yet ended: text is read only inside one
};

} // namespace lorq
