/*
 * Builds XML text in the buffer FText and passes it through a StreamWriter, which encodes it into
 * a file or stream. A start tag stays without its ">" until content, a child or an end tag
 * arrives, so attributes can still be inserted at a remembered position; FWriteState tells whether
 * such a tag is open. That position is an index into FText, so the buffer must not be flushed
 * while a tag waits for attributes. Element and attribute calls check and escape their arguments
 * before changing state, and a stack of open names supplies the end tags. Close sends what is
 * still buffered.
 */
#include "common/xml/XmlTextWriter.h"

#include "rtl/Format.h"

namespace lorq {

namespace {
const String LineBreak = u"\r\n";
}

StreamWriter::StreamWriter(const String& fileName, bool append) {
  // Appending to a file that does not exist falls back to creating it, because fmOpenReadWrite
  // needs an existing file.
  if (!append || !FileExists(fileName)) {
    FOwnedStream = std::make_unique<TFileStream>(fileName, fmCreate);
  } else {
    FOwnedStream = std::make_unique<TFileStream>(fileName, fmOpenReadWrite);
    FOwnedStream->Seek(0, TSeekOrigin::soEnd);
  }
  FStream = FOwnedStream.get();
  FEncoding = &TEncoding::UTF8();
}

StreamWriter::StreamWriter(TStream* stream, const TEncoding& encoding)
    : FStream(stream), FEncoding(&encoding) {}

void StreamWriter::Write(const String& text) {
  TBytes b = FEncoding->GetBytes(text);
  if (!b.empty()) FStream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void StreamWriter::WriteLine(const String& text) {
  Write(text + LineBreak);
}

namespace {

// XML 1.0 Char: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and the
// supplementary planes (whole surrogate pairs).
void CheckCharacters(const String& text) {
  // A high surrogate is accepted only with a low one behind it, and the extra step skips that
  // partner. A low surrogate met on its own fails both ranges of the other branch and is refused.
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    bool ok;
    if (c >= 0xD800 && c <= 0xDBFF) {
      ok = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      ++i;
    } else {
      ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD);
    }
    // The value itself may be a secret: only the character is named.
    if (!ok) throw XmlException(Format(u"Invalid XML character U+%.4X", static_cast<int>(c)));
  }
}

String Encode(const String& text, bool attribute) {
  // The whole text is checked before output is built, so a refused value yields no partial result.
  // With valid input "a<b" becomes "a&#x3c;b".
  CheckCharacters(text);
  String out;
  out.reserve(text.size());
  for (Char c : text) {
    switch (c) {
    case u'&':
      out += u"&#x26;";
      break;
    case u'\'':
      out += u"&#x27;";
      break;
    case u'"':
      out += u"&#x22;";
      break;
    case u'<':
      out += u"&#x3c;";
      break;
    case u'>':
      out += u"&#x3e;";
      break;
    case u'\r':
      out += u"&#xd;";
      break;
    case u'\n':
      if (attribute)
        out += u"&#xa;";
      else
        out += c;
      break;
    case u'\t':
      if (attribute)
        out += u"&#x9;";
      else
        out += c;
      break;
    default:
      out += c;
    }
  }
  return out;
}

// NameStartChar and NameChar of XML 1.0 (fifth edition), for UTF-16 code units; a surrogate
// pair stands for a character of U+10000-U+EFFFF, which both allow.
bool IsNameStart(Char c) {
  // The gaps are deliberate: U+00D7 and U+00F7 are arithmetic signs and U+037E is a punctuation
  // mark, not letters. Surrogate halves pass here one by one; IsName checks afterwards that they
  // form pairs.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0xD800 && c <= 0xDFFF);
}
bool IsNameChar(Char c) {
  return IsNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}
// A Name of XML 1.0; a colon is one of its characters, so a qualified name passes whole.
bool IsName(const String& s) {
  // The first character has the stricter rule, so "a1" is a name and "1a" is not.
  if (s.empty() || !(IsNameStart(s[0]) || s[0] == u':')) return false;
  for (Char c : s)
    if (!IsNameChar(c) && c != u':') return false;
  // Broken surrogate pairs leave through the exception of CheckCharacters, not through a false
  // result.
  CheckCharacters(s); // surrogates in pairs
  return true;
}

} // namespace

String XMLEncode(const String& text) {
  return Encode(text, false);
}

String XMLEncodeAttribute(const String& text) {
  return Encode(text, true);
}

void XmlTextWriter::CheckName(const String& prefix, const String& localName) {
  const String name = prefix.empty() ? localName : prefix + u":" + localName;
  // The local name is tested separately because a prefix alone, as in "p:", would pass IsName.
  if (localName.empty() || !IsName(name)) throw XmlException(u"Invalid XML name: " + name);
}

void XmlTextWriter::CheckSecondRoot() const {
  // An empty stack means the top level, both before the root and after its end tag; FRootWritten
  // tells the two apart.
  if (FTagStack.empty() && FRootWritten)
    throw XmlException(
        u"The document has a root element already: a second one would make it invalid");
}

String XmlTextWriter::IndentStr() const {
  // Zero or negative depth or indentation gives an empty string, which also keeps the casts below
  // from turning a negative number into a huge length. Depth 2 with indentation 2 gives four
  // characters.
  if (FFormatting != XmlFormatting::fmtIndented || FDepth <= 0 || FIndentation <= 0)
    return String();
  return String(static_cast<size_t>(FDepth) * static_cast<size_t>(FIndentation), FIndentChar);
}

void XmlTextWriter::InternalCloseStartTag() {
  // Does nothing unless a start tag is open. FWriteState is left as it was, so callers set the new
  // state themselves, and WriteElementString still reads the old one after this call.
  if (FWriteState != XmlWriteState::wsAttribute && FWriteState != XmlWriteState::wsElement) return;
  if (!FInsertPositions.empty()) FInsertPositions.pop_back();
  // Blanks and control characters at the end of the buffer are cut off, so ">" follows directly on
  // the name or the last attribute.
  size_t end = FText.size();
  while (end > 0 && FText[end - 1] < 0x21)
    --end;
  FText.resize(end);
  FText += u'>';
}

void XmlTextWriter::FlushData() {
  FWriter->Write(FText);
  FText.clear();
}

void XmlTextWriter::WriteStartElement(const String& prefix, const String& localName,
                                      const String& ns) {
  if (!prefix.empty() && ns.empty())
    throw XmlException(u"Cannot use a prefix with an empty namespace");
  CheckName(prefix, localName);
  CheckSecondRoot();
  // Escaping can throw, so it comes before the parent's tag is closed: a bad namespace leaves the
  // buffer and the stack untouched.
  const String nsText = XMLEncodeAttribute(ns);
  InternalCloseStartTag();
  // The flush has to precede the recording of the insert position below, which would otherwise
  // point into text already gone.
  if (FWriteState == XmlWriteState::wsContent) FlushData();
  if (FDepth >= 1) FText += LineBreak;
  String name = prefix.empty() ? localName : prefix + u":" + localName;
  FText += IndentStr() + u"<" + name;
  if (!ns.empty())
    FText += (prefix.empty() ? String(u" xmlns=") : u" xmlns:" + prefix + u"=") + Quoted(nsText);
  // Attributes go in here, right behind the name and a namespace declaration.
  FInsertPositions.push_back(FText.size());
  // The list describes the newest start tag, so the parent's prefixes are forgotten and an element
  // may declare the same prefix again.
  FDeclaredPrefixes.clear();
  if (!ns.empty()) FDeclaredPrefixes.emplace_back(prefix, ns);
  ++FDepth;
  FTagStack.push_back(name);
  FRootWritten = true;
  FWriteState = XmlWriteState::wsElement;
}

void XmlTextWriter::WriteAttributeString(const String& prefix, const String& localName,
                                         const String& ns, const String& value) {
  if (!prefix.empty() && ns.empty())
    throw XmlException(u"Cannot use a prefix with an empty namespace");
  if ((FWriteState != XmlWriteState::wsAttribute && FWriteState != XmlWriteState::wsElement) ||
      FInsertPositions.empty())
    throw XmlException(
        u"Token WriteAttributeString in state Content would result in an invalid XML document");
  CheckName(prefix, localName);
  const String valueText = XMLEncodeAttribute(value), nsText = XMLEncodeAttribute(ns);
  // A prefix is declared once per element: again for the same namespace it needs no second
  // declaration, for another one the element would be invalid.
  bool declare = !ns.empty() && !prefix.empty();
  for (const auto& [p, n] : FDeclaredPrefixes)
    if (declare && p == prefix) {
      if (n != ns) throw XmlException(u"Prefix " + prefix + u" is declared twice on one element");
      declare = false;
    }
  // The position moves on by the inserted length, so attributes keep their call order. With "<a"
  // it is 2; inserting the six characters of b="1" and its leading blank moves it to 8.
  size_t pos = FInsertPositions.back();
  FInsertPositions.pop_back();
  String text =
      (prefix.empty() ? String(u" ") : u" " + prefix + u":") + localName + u"=" + Quoted(valueText);
  // An unprefixed attribute belongs to no namespace: declaring a default namespace here would
  // move the element itself, so only a prefixed one gets its declaration.
  if (declare) {
    text += u" xmlns:" + prefix + u"=" + Quoted(nsText);
    FDeclaredPrefixes.emplace_back(prefix, ns);
  }
  FText.insert(pos, text);
  FInsertPositions.push_back(pos + text.size());
  FWriteState = XmlWriteState::wsAttribute;
}

void XmlTextWriter::WriteElementString(const String& localName, const String& ns,
                                       const String& value) {
  CheckName(String(), localName);
  CheckSecondRoot();
  // Both values are escaped before the parent's tag is closed or the root is marked as written, so
  // a refused character changes nothing.
  const String valueText = XMLEncode(value), nsText = XMLEncodeAttribute(ns);
  FRootWritten = true;
  InternalCloseStartTag();
  const bool inElement = FWriteState == XmlWriteState::wsElement;
  if (inElement) ++FDepth;
  FText += LineBreak + IndentStr() + u"<" + localName;
  FText += ns.empty() ? String(u">") : u" xmlns=" + Quoted(nsText) + u">";
  FText += valueText;
  FText += u"</" + localName + u">";
  if (inElement) --FDepth;
  // The element is complete and its parent's start tag is closed, so no insert position refers to
  // this text.
  FlushData();
  FWriteState = XmlWriteState::wsContent;
}

void XmlTextWriter::WriteString(const String& text) {
  // The pending start tag is closed first, so the text lands in the element's content and not
  // inside its tag.
  InternalCloseStartTag();
  FText += text;
  FWriteState = XmlWriteState::wsContent;
}

void XmlTextWriter::Append(const String& text) {
  FText += text;
  FWriteState = XmlWriteState::wsContent;
}

void XmlTextWriter::InternalWriteEndElement() {
  InternalCloseStartTag();
  const size_t n = FText.size();
  const String& name = FTagStack.back();
  // A buffer ending in a line break takes the end tag on that line; otherwise a break and the
  // indentation come first. After a child has been flushed the buffer is empty, so the end tag
  // gets its own line.
  if (n == 1 || (n > 1 && (FText[n - 1] == u'\n' || FText[n - 2] == u'\r')))
    FText += u"</" + name + u">";
  else
    FText += LineBreak + IndentStr() + u"</" + name + u">";
  FTagStack.pop_back();
  FWriteState = XmlWriteState::wsContent;
}

void XmlTextWriter::WriteEndElement() {
  if (FTagStack.empty()) throw XmlException(u"There was no XML start tag open");
  // The depth drops before the end tag is written, so the tag is indented like its start tag and
  // not like the content.
  --FDepth;
  // The short form is used only for a start tag with attributes and no content. One without
  // attributes goes through InternalWriteEndElement and gets a separate end tag.
  if (FWriteState == XmlWriteState::wsAttribute) {
    if (!FInsertPositions.empty()) FInsertPositions.pop_back();
    FText += u" />";
    FTagStack.pop_back();
    FWriteState = XmlWriteState::wsContent;
  } else {
    InternalWriteEndElement();
  }
  FlushData();
}

void XmlTextWriter::WriteFullEndElement() {
  if (FTagStack.empty()) throw XmlException(u"There was no XML start tag open");
  --FDepth;
  // Unlike WriteEndElement this writes "</name>" even when the element has nothing but attributes.
  InternalWriteEndElement();
  FlushData();
}

} // namespace lorq
