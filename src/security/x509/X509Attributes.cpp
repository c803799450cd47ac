/*
 * Keeps attribute values as raw content octets with a data type, and converts them to and from a
 * parsed ASN.1 tree. Reading goes from the set to each attribute and then through FromNode for
 * each value; writing goes back the same way. A value that its type and content cannot rebuild
 * also carries the element it was read from, and both value encoders prefer that element. Reading
 * first drops what the list held before.
 */
#include "security/x509/X509Attributes.h"

#include "rtl/Streams.h"
#include "security/asn1/Asn1Codec.h"
#include "security/asn1/Asn1Values.h"
#include "security/platform/QxDECUtil.h"
#include "security/x509/X509Codec.h"

namespace lorq {

// ---- TVyAttributeTypeAndValue ----

TVyAttributeTypeAndValue::TVyAttributeTypeAndValue(StringView Oid, TBytes Value,
                                                   TVyASN1DataType DataType)
    : FType(Oid), FDataType(DataType), FValue(std::move(Value)) {}

TVyAttributeTypeAndValue::TVyAttributeTypeAndValue(StringView Oid, StringView Text,
                                                   TVyASN1DataType DataType)
    : FType(Oid), FDataType(DataType) {
  TVyLexemValue v;
  v.DataType = DataType;
  TVyASN1Writer::WriteString(v, Text);
  FValue = std::move(v.Data);
}

std::unique_ptr<TVyAttributeTypeAndValue>
TVyAttributeTypeAndValue::FromNode(StringView Oid, const TVyLexemInfo& Value) {
  TBytes content = ambrel::ContentOf(Value);
  // An absent node has no identifier octet, so this return must come before ElementTag.
  if (Value.IsEmpty())
    return std::make_unique<TVyAttributeTypeAndValue>(Oid, std::move(content), Value.DataType());
  const uint8_t tag = ambrel::ElementTag(Value);
  TVyASN1DataType type = Value.DataType();
  TBytes inner;
  // An explicitly tagged value: the value is the element inside the tag.
  if ((tag & 0xE0) == 0xA0 && ambrel::InnerElement(content, type, inner))
    content = std::move(inner);
  auto v = std::make_unique<TVyAttributeTypeAndValue>(Oid, std::move(content), type);
  const TVyLexemValue& at = Value.Value();
  // The element A0 04 0C 02 41 42 yields the type of tag 0C with content 41 42, from which only 0C
  // 02 41 42 could be rebuilt; A0 and 0C differ, so the whole element is kept. The header test
  // catches a header of unexpected size, such as a length of 2 written as 81 02.
  if (tag != UniversalTag(type) || at.HeaderSize != TVyASN1Compiler::HeaderSize(at.Size))
    v->FElement = Value.EncodedData();
  return v;
}

std::unique_ptr<TVyPersistent> TVyAttributeTypeAndValue::Clone() const {
  auto copy = std::make_unique<TVyAttributeTypeAndValue>(FType.Value(), FValue, FDataType);
  // The constructor has no parameter for the element; without this line a clone would encode in
  // the rebuilt form.
  copy->FElement = FElement;
  return copy;
}

void TVyAttributeTypeAndValue::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyAttributeTypeAndValue>(Source);
  if (&src == this) return;
  FType.Assign(&src.FType);
  FDataType = src.FDataType;
  FValue = src.FValue;
  // Encode prefers the element to the value, so it must be replaced even when the source's is
  // empty.
  FElement = src.FElement;
}

String TVyAttributeTypeAndValue::AsString() const {
  return ambrel::TextOf(FDataType, FValue);
}

bool TVyAttributeTypeAndValue::Equals(const TVyAttributeTypeAndValue* Other) const {
  // Sizes are compared before the octets, so MemCompare gets two buffers of equal length. A saved
  // element takes no part.
  return Other && Other->FDataType == FDataType && Other->FValue.size() == FValue.size() &&
         MemCompare(Other->FValue, FValue, FValue.size()) == 0;
}

TBytes TVyAttributeTypeAndValue::Encode() const {
  TVyASN1Compiler codec;
  codec.Load(TVyASN1Kind::akAttributeTypeAndValue);
  codec.Nodes(u"AttrType")->SetAsOID(FType.Value());
  if (!FElement.empty())
    codec.Nodes(u"AttrValue")->SetEncodedData(FElement);
  else
    ambrel::SetContent(*codec.Nodes(u"AttrValue"), FDataType, FValue);
  return codec.Encode();
}

// ---- TVyASN1Attribute ----

std::unique_ptr<TVyPersistent> TVyASN1Attribute::Clone() const {
  auto copy = std::make_unique<TVyASN1Attribute>();
  copy->Assign(this);
  return copy;
}

void TVyASN1Attribute::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyASN1Attribute>(Source);
  if (&src == this) return; // the copy below would clear the values before reading them
  FType.Assign(&src.FType);
  FValues.Assign(&src.FValues);
}

void TVyASN1Attribute::SetValue(int Index, std::unique_ptr<TVyAttributeTypeAndValue> Value) {
  FValues.SetItems(Index, std::move(Value));
}

void TVyASN1Attribute::AddValue(std::unique_ptr<TVyAttributeTypeAndValue> Value) {
  if (!Value) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  FValues.Add(std::move(Value));
}

void TVyASN1Attribute::AddValue(const TBytes& Value, TVyASN1DataType DataType) {
  FValues.Add(std::make_unique<TVyAttributeTypeAndValue>(FType.Value(), Value, DataType));
}

void TVyASN1Attribute::AddValue(StringView Text, TVyASN1DataType DataType) {
  FValues.Add(std::make_unique<TVyAttributeTypeAndValue>(FType.Value(), Text, DataType));
}

TBytes TVyASN1Attribute::Encode() const {
  TVyASN1Compiler codec;
  codec.Load(TVyASN1Kind::akAttribute);
  codec.Nodes(u"Type")->SetAsOID(FType.Value());
  TVyLexemInfo* values = codec.Nodes(u"Values");
  values->SetAsBytes({}); // present also without values: an empty SET
  values->SetCount(FValues.Count());
  for (int i = 0; i < FValues.Count(); ++i) {
    // Only the value is written here, since the type stands once for the whole set; the OID held
    // by each value does not reach the output.
    const TVyAttributeTypeAndValue* v = FValues.Items(i);
    if (!v->Element().empty())
      values->Items(i)->Nodes(u"Value")->SetEncodedData(v->Element());
    else
      ambrel::SetContent(*values->Items(i)->Nodes(u"Value"), v->DataType(), v->Value());
  }
  return codec.Encode();
}

void TVyASN1Attribute::ReadFromNode(TVyLexemInfo* Node) {
  LORQ_ASSERT(Node);
  FValues.Clear();
  // The type must be set before the loop, which hands it to each new value.
  FType.SetValue(Node->Nodes(u"Type")->AsOID());
  TVyLexemInfo* values = Node->Nodes(u"Values");
  for (int i = 0; i < values->Count(); ++i) {
    FValues.Add(
        TVyAttributeTypeAndValue::FromNode(FType.Value(), *values->Items(i)->Nodes(u"Value")));
  }
}

// ---- TVyASN1Attributes ----

TBytes TVyASN1Attributes::Encode() const {
  TVyASN1Compiler codec;
  codec.Load(GetSchemaKind());
  TVyLexemInfo* set = codec.TopNode();
  set->SetAsBytes({});
  set->SetCount(Count());
  for (int i = 0; i < Count(); ++i)
    set->Items(i)->SetEncodedData(Items(i)->Encode());
  return codec.Encode();
}

void TVyASN1Attributes::ReadFromNode(TVyLexemInfo* Node) {
  LORQ_ASSERT(Node);
  Clear();
  for (int i = 0; i < Node->Count(); ++i) {
    auto attribute = std::make_unique<TVyASN1Attribute>();
    TVyASN1Attribute* a = attribute.get();
    // The raw pointer was taken first because the move empties attribute. If reading raises, the
    // list keeps the attributes read so far and this one.
    Add(std::move(attribute));
    a->ReadFromNode(Node->Items(i));
  }
}

} // namespace lorq
