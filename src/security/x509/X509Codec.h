#pragma once
// Internal to the X.509 classes: loading a schema kind with one error code for bytes that do not
// fit it, and the raw content of a value element.
#include <memory>

#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"

namespace lorq::ambrel {

// Matches Data against Kind. Bytes that do not fit the kind, and bytes too malformed for the
// reader, raise EVyError(Mismatch).
void LoadData(TVyASN1Compiler& Codec, TVyASN1Kind Kind, const TBytes& Data, TVyErrorCode Mismatch);

// The content octets of an element as they stand (a BIT STRING with its unused-bits octet);
// empty for an absent node.
TBytes ContentOf(const TVyLexemInfo& Node);
// The first identifier octet of a present node's element.
uint8_t ElementTag(const TVyLexemInfo& Node);
// The one element that fills Content (the content of an explicit tag), as its type and content
// octets; false unless Content is exactly one element of a universal type with a definite length.
bool InnerElement(const TBytes& Content, TVyASN1DataType& Type, TBytes& Inner);
// Content octets of Type as text, as the ASN.1 string reader gives it.
String TextOf(TVyASN1DataType Type, const TBytes& Content);
// The text of an explicitly tagged ANY: its inner element's value (the wrapper's content as the
// reader gives it when that is not one element).
String WrappedText(const TVyLexemInfo& Node);
// Gives an element of a tree being built the data type Type (when its schema type is ANY) and
// the content octets Content, written back unchanged.
void SetContent(TVyLexemInfo& Node, TVyASN1DataType Type, const TBytes& Content);

// An extension value matched against its kind; seWrongExtensionData when it does not fit.
inline void LoadExtension(TVyASN1Compiler& Codec, TVyASN1Kind Kind, const TBytes& Value) {
  LoadData(Codec, Kind, Value, TVyErrorCode::seWrongExtensionData);
}
// The same with the thread's codec for the kind; the loaded codec.
inline TVyASN1Compiler& LoadExtension(TVyThreadCodec& Lent, TVyASN1Kind Kind, const TBytes& Value) {
  TVyASN1Compiler& codec = Lent.For(Kind);
  LoadExtension(codec, Kind, Value);
  return codec;
}

// The list of a decoded field: cleared when it exists, created when it does not.
template <class L> L& ResetList(std::unique_ptr<L>& List) {
  if (List)
    List->Clear();
  else
    List = std::make_unique<L>();
  return *List;
}

inline bool Present(const TVyLexemInfo& Node) {
  return !Node.IsEmpty();
}

// The text forms of the extensions join their parts with carriage return and line feed.
inline constexpr const char16_t* CRLF = u"\r\n";

} // namespace lorq::ambrel
