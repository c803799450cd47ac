/*
 * Moves element contents between parsed trees, raw octets and text. InnerElement unwraps an
 * explicit tag by checking that its content is one complete element, and WrappedText builds on it;
 * SetContent goes the other way and builds a full element from a type and content. LoadData gives
 * callers one error code for data that does not fit a schema.
 */
#include "security/x509/X509Codec.h"

#include "rtl/Streams.h"
#include "security/asn1/Asn1Values.h"

namespace lorq::ambrel {

void LoadData(TVyASN1Compiler& Codec, TVyASN1Kind Kind, const TBytes& Data, TVyErrorCode Mismatch) {
  bool matched;
  try {
    matched = Codec.Load(Kind, Data);
  } catch (const EVyError& e) {
    // Only a format error means that the data does not fit; other errors keep their own code.
    if (e.ErrorCode() != TVyErrorCode::seWrongDataFormat) throw;
    matched = false;
  }
  if (!matched) throw EVyError(Mismatch);
}

TBytes ContentOf(const TVyLexemInfo& Node) {
  if (Node.IsEmpty()) return {};
  return TVyASN1Reader::ReadContent(Node.GetStream().get(), Node.Value());
}

uint8_t ElementTag(const TVyLexemInfo& Node) {
  TVyLexemValue first = Node.Value().Where();
  // With no header and a size of one, ReadContent returns the element's first octet instead of its
  // content.
  first.HeaderSize = 0;
  first.Size = 1;
  return TVyASN1Reader::ReadContent(Node.GetStream().get(), first).at(0);
}

bool InnerElement(const TBytes& Content, TVyASN1DataType& Type, TBytes& Inner) {
  const size_t n = Content.size();
  if (n < 2) return false;
  const uint8_t tag = Content[0];
  if ((tag & 0xC0) || (tag & 0x1F) == 0x1F) return false;
  const int t = TVyASN1Compiler::TagToType(tag);
  if (t >= ASN1DataTypeCount || t <= Ord(TVyASN1DataType::dtCollapsedChoice)) return false;
  size_t header = 2;
  uint64_t length = Content[1];
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    // Zero octets is the indefinite form; more than eight would overflow length. The last test
    // ensures that the length octets exist and keeps n - header below from wrapping.
    if (octets == 0 || octets > 8 || n < 2 + octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i)
      length = length << 8 | Content[2 + i];
    header += octets;
  }
  // For 04 81 02 AA BB, n is 5, header 3 and length 2, so the element fills Content; one octet
  // more would fail here.
  if (length != n - header) return false;
  Type = static_cast<TVyASN1DataType>(t);
  Inner.assign(Content.begin() + static_cast<ptrdiff_t>(header), Content.end());
  return true;
}

String TextOf(TVyASN1DataType Type, const TBytes& Content) {
  TBytesStream stream(Content);
  TVyLexemValue v;
  v.Size = static_cast<int64_t>(Content.size());
  v.DataType = Type;
  return TVyASN1Reader::ReadString(&stream, v);
}

String WrappedText(const TVyLexemInfo& Node) {
  TVyASN1DataType type;
  TBytes inner;
  if (InnerElement(ContentOf(Node), type, inner)) return TextOf(type, inner);
  return Node.AsString();
}

void SetContent(TVyLexemInfo& Node, TVyASN1DataType Type, const TBytes& Content) {
  // The whole element is given, so that every type (a BIT STRING's unused-bits octet included)
  // is written exactly as it was read.
  TBytes element{UniversalTag(Type)};
  size_t n = Content.size();
  if (n < 0x80) {
    element.push_back(static_cast<uint8_t>(n));
  } else {
    // A content of 300 octets (hexadecimal 012C) needs two length octets and gives 82 01 2C.
    int octets = 0;
    for (size_t v = n; v; v >>= 8)
      ++octets;
    element.push_back(static_cast<uint8_t>(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i)
      element.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  element.insert(element.end(), Content.begin(), Content.end());
  Node.SetEncodedData(element);
}

} // namespace lorq::ambrel
