#pragma once
// Typed values of names and attributes: an AttributeTypeAndValue (one type, one value) and an
// Attribute (one type, a SET OF values). A value is kept as the content octets of its element
// with the element's data type, so that any value survives reading and writing unchanged.
#include "security/asn1/Asn1Nodes.h"
#include "security/asn1/Asn1Schemas.h"
#include "security/asn1/Asn1Types.h"
#include "security/x509/X509Oids.h"

namespace lorq {

class TVyAttributeTypeAndValue : public TVyPersistent {
  LORQ_VY_CLASS(TVyAttributeTypeAndValue)
public:
  TVyAttributeTypeAndValue(StringView Oid, TBytes Value, TVyASN1DataType DataType);
  // The value given as text, encoded for DataType by the ASN.1 string writer.
  TVyAttributeTypeAndValue(StringView Oid, StringView Text, TVyASN1DataType DataType);

  // The value element read at Value (content and type as the reader gives them). A value whose
  // element is not just its type's universal tag, length and content (a context-tagged value,
  // a tag number of 31 or more) keeps the element, which Encode writes back unchanged.
  static std::unique_ptr<TVyAttributeTypeAndValue> FromNode(StringView Oid,
                                                            const TVyLexemInfo& Value);

  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& Type() const { return FType; }
  void SetType(const TVyOid& Value) { FType.Assign(&Value); }
  TVyASN1DataType DataType() const { return FDataType; }
  // Content octets of the value element.
  const TBytes& Value() const { return FValue; }
  // The element as read when type and content do not rebuild it; else empty.
  const TBytes& Element() const { return FElement; }
  // The value decoded as text for its data type.
  String AsString() const;

  // Same data type and value octets; the types are compared by the callers.
  bool Equals(const TVyAttributeTypeAndValue* Other) const;
  // DER of the type and value elements, without the SEQUENCE around them.
  TBytes Encode() const;

private:
  TVyOid FType;
  TVyASN1DataType FDataType;
  TBytes FValue;
  TBytes FElement; // the element as read, when the type and content do not rebuild it
};

class TVyAttributeTypeAndValueList : public TVyTypedList<TVyAttributeTypeAndValue> {};

class TVyASN1Attribute : public TVyPersistent {
  LORQ_VY_CLASS(TVyASN1Attribute)
public:
  TVyASN1Attribute() = default;

  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  const TVyOid& Type() const { return FType; }
  // Values added before keep their own type.
  void SetType(const TVyOid& Value) { FType.Assign(&Value); }

  int ValueCount() const { return FValues.Count(); }
  TVyAttributeTypeAndValue* Values(int Index) const { return FValues.Items(Index); }
  void SetValue(int Index, std::unique_ptr<TVyAttributeTypeAndValue> Value);
  // A null value raises seInvalidInputArgs. The other forms take the attribute's current type.
  void AddValue(std::unique_ptr<TVyAttributeTypeAndValue> Value);
  void AddValue(const TBytes& Value, TVyASN1DataType DataType);
  void AddValue(StringView Text, TVyASN1DataType DataType);
  void ClearValues() { FValues.Clear(); }
  void DeleteValue(int Index) { FValues.Delete(Index); }

  // DER of the Attribute SEQUENCE, the values in list order.
  TBytes Encode() const;
  // Reads an Attribute element ("Type" and the "Values" set).
  void ReadFromNode(TVyLexemInfo* Node);

private:
  TVyOid FType;
  TVyAttributeTypeAndValueList FValues;
};

class TVyASN1Attributes : public TVyTypedList<TVyASN1Attribute> {
public:
  // The schema of the SET: plain here; IMPLICIT [0] or [1] in subclasses.
  virtual TVyASN1Kind GetSchemaKind() const { return TVyASN1Kind::akAttributes; }
  TBytes Encode() const;
  // Reads a SET OF Attribute element; the list is cleared first.
  void ReadFromNode(TVyLexemInfo* Node);
};

} // namespace lorq
