#pragma once
// StreamWriter encodes text into a file or a stream; XmlTextWriter writes an XML document
// element by element into one, closing start tags lazily so that attributes can still be added,
// with optional indentation, " />" for empty elements with attributes and CR LF line breaks.
#include <memory>
#include <utility>
#include <vector>

#include "common/xml/XmlTextReader.h"
#include "rtl/Encoding.h"
#include "rtl/Streams.h"

namespace lorq {

class StreamWriter {
public:
  // Creates (or empties) the file, or with append opens an existing one at its end. The text is
  // written in UTF-8, the encoding that XmlTextReader reads.
  StreamWriter(const String& fileName, bool append);
  // Writes into the stream, which stays with the caller.
  StreamWriter(TStream* stream, const TEncoding& encoding);
  virtual ~StreamWriter() = default;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void Write(const String& text);
  void WriteLine(const String& text);
  void Close() {}
  void Flush() {}

private:
  std::unique_ptr<TStream> FOwnedStream;
  TStream* FStream = nullptr;
  const TEncoding* FEncoding = nullptr;
};

enum class XmlFormatting : uint8_t { fmtNone = 0, fmtIndented = 1 };

enum class XmlWriteState : uint8_t {
  wsAttribute = 0, // a start tag is open and has attributes
  wsClosed = 1,
  wsContent = 2,
  wsElement = 3, // a start tag is open, no attribute yet
  wsStart = 4,
};

// Escapes "&", "'", double quote, "<" and ">" as hexadecimal character references, and a carriage
// return, which a reader would take for a line break. A character that XML cannot hold (a
// control character, U+FFFE, U+FFFF, half a surrogate pair) raises XmlException.
String XMLEncode(const String& text);
// XMLEncode for an attribute value: line feeds and tabs too, which a reader turns into blanks.
String XMLEncodeAttribute(const String& text);

class XmlTextWriter {
public:
  explicit XmlTextWriter(StreamWriter& writer) : FWriter(&writer) {}
  XmlTextWriter(const XmlTextWriter&) = delete;
  XmlTextWriter& operator=(const XmlTextWriter&) = delete;

  void WriteStartElement(const String& localName) {
    WriteStartElement(String(), localName, String());
  }
  void WriteStartElement(const String& localName, const String& ns) {
    WriteStartElement(String(), localName, ns);
  }
  void WriteStartElement(const String& prefix, const String& localName, const String& ns);
  void WriteAttributeString(const String& localName, const String& value) {
    WriteAttributeString(String(), localName, String(), value);
  }
  void WriteAttributeString(const String& prefix, const String& localName, const String& ns,
                            const String& value);
  void WriteElementString(const String& localName, const String& value) {
    WriteElementString(localName, String(), value);
  }
  void WriteElementString(const String& localName, const String& ns, const String& value);
  void WriteString(const String& text); // unescaped (the caller's markup)
  void Append(const String& text);      // unescaped, the start tag stays open
  void WriteEndElement();
  void WriteFullEndElement();
  void Close() { FlushData(); }

  XmlFormatting Formatting() const { return FFormatting; }
  void SetFormatting(XmlFormatting f) { FFormatting = f; }
  int Indentation() const { return FIndentation; }
  void SetIndentation(int n) { FIndentation = n; }
  Char IndentChar() const { return FIndentChar; }
  void SetIndentChar(Char c) { FIndentChar = c; }
  Char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(Char c) { FQuoteChar = c; }
  XmlWriteState WriteState() const { return FWriteState; }

private:
  String IndentStr() const;
  String Quoted(const String& s) const { return FQuoteChar + s + FQuoteChar; }
  // Raises XmlException unless prefix, colon and localName (or localName alone) make an XML name.
  static void CheckName(const String& prefix, const String& localName);
  // Raises XmlException when an element would start at the top level after the root.
  void CheckSecondRoot() const;
  void InternalCloseStartTag();
  void InternalWriteEndElement();
  void FlushData();

  String FText;
  XmlFormatting FFormatting = XmlFormatting::fmtNone;
  int FIndentation = 2;
  Char FIndentChar = u' ';
  Char FQuoteChar = u'"';
  XmlWriteState FWriteState = XmlWriteState::wsStart;
  int FDepth = 0;
  std::vector<size_t> FInsertPositions;
  std::vector<String> FTagStack;
  std::vector<std::pair<String, String>> FDeclaredPrefixes; // on the open start tag: prefix, ns
  bool FRootWritten = false;
  StreamWriter* FWriter;
};

} // namespace lorq
