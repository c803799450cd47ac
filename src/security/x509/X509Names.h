#pragma once
// Distinguished names (a SEQUENCE of relative distinguished names, each a SET of attribute types
// and values) and general names (the nine alternatives of RFC 5280's GeneralName).
#include "security/x509/X509Attributes.h"

namespace lorq {

// Messages of the name look-ups: the attribute asked for; the index asked for.
extern const char16_t SDistinguishedNameNotFound[];
extern const char16_t SListIndexError[];

class TVyRelativeDistinguishedName : public TVyPersistent {
  LORQ_VY_CLASS(TVyRelativeDistinguishedName)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  int Count() const { return FAttributes.Count(); }
  TVyAttributeTypeAndValue* Items(int Index) const { return FAttributes.Items(Index); }
  // The friendly name of item Index's type, else its dotted OID.
  String Names(int Index) const;
  String ValuesByIndex(int Index) const { return Items(Index)->AsString(); }
  // The value of the first attribute whose OID or friendly name is Name (ignoring case);
  // seDistinguishedNameNotFound when there is none.
  String Values(StringView Name) const { return GetValue(Name); }
  String GetValue(StringView Name) const;

  void Add(std::unique_ptr<TVyAttributeTypeAndValue> Item);
  void Add(StringView Oid, StringView Text, TVyASN1DataType DataType);
  void Clear() { FAttributes.Clear(); }
  void Delete(int Index) { FAttributes.Delete(Index); }
  void Remove(StringView Name);
  // Index of the first attribute whose dotted OID or friendly name is Name (ignoring case).
  int IndexOf(StringView Name) const;

  // The same attributes in any order: every attribute of this RDN pairs with a distinct one of
  // Other with the same OID, data type and value octets.
  bool Equals(const TVyRelativeDistinguishedName* Other) const;
  // "name=value" per attribute, joined by ", ".
  String ToString() const;
  // DER of the SET, members in list order.
  TBytes Encode() const;
  // Reads the SET OF AttributeTypeAndValue element; the RDN is cleared first.
  void ReadFromNode(TVyLexemInfo* Node);

private:
  TVyAttributeTypeAndValueList FAttributes;
};

class TVyDistinguishedName : public TVyPersistent {
  LORQ_VY_CLASS(TVyDistinguishedName)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  int Count() const { return FRDNs.Count(); }
  TVyRelativeDistinguishedName* RDNs(int Index) const { return FRDNs.Items(Index); }
  // The attributes in flat order: RDN order, then the order inside each RDN. An index outside
  // 0 .. AttributeCount() - 1 raises Exception with SListIndexError.
  int AttributeCount() const;
  String Names(int Index) const;
  String ValuesByIndex(int Index) const;
  // The first value of that OID or friendly name; seDistinguishedNameNotFound when none.
  String Values(StringView Name) const { return GetAttributeValue(Name); }
  String GetAttributeValue(StringView Name) const;

  void Add(std::unique_ptr<TVyRelativeDistinguishedName> Item);
  // Appends an RDN holding that one attribute.
  void Add(StringView Oid, StringView Text, TVyASN1DataType DataType);
  void Clear() { FRDNs.Clear(); }
  void Delete(int Index) { FRDNs.Delete(Index); }
  // Flat index of the first attribute of that OID or friendly name, -1 when none.
  int IndexOf(StringView Name) const;

  // Reads the Count bytes of Data from Offset as a Name. Bytes that are not a Name leave the
  // object unchanged; malformed DER raises the reader's error.
  void Decode(const TBytes& Data, int Offset, int Count);
  TBytes Encode() const;
  // Same RDNs in the same order.
  bool Equals(const TVyDistinguishedName* Other) const;
  // The RDNs' texts in DER order, joined by "; ".
  String ToString() const;
  // Reads a Name element (SEQUENCE OF RDN); the name is cleared first.
  void ReadFromNode(TVyLexemInfo* Node);

private:
  // The RDN holding flat index Index and the index inside it.
  const TVyRelativeDistinguishedName& Locate(int Index, int& Inner) const;

  TVyObjectListOf<TVyRelativeDistinguishedName> FRDNs;
};

class TVyDistinguishedNameList : public TVyTypedList<TVyDistinguishedName> {};

// One GeneralName: the alternative's name as the schema spells it, its value as text, and for
// the directory form the name itself.
class TVyGeneralName : public TVyPersistent {
  LORQ_VY_CLASS(TVyGeneralName)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  // "OtherName", "Rfc822Name", "DNSName", "X400Address", "DirectoryName", "EdiPartyName", "URL",
  // "IPAddress" or "RegisteredID"; "Relative Name" for a distribution point relative to the CRL
  // issuer; empty for the directory names of the old authority key identifier.
  const String& NameType() const { return FNameType; }
  void SetNameType(StringView Value) { FNameType = String(Value); }
  // Text by type: the characters of the IA5 forms, the dotted OID, the address octets in
  // hexadecimal separated by blanks, the directory name's text.
  const String& Value() const { return FValue; }
  void SetValue(StringView Value) { FValue = String(Value); }
  const TVyDistinguishedName& DirectoryName() const { return FDirectoryName; }
  TVyDistinguishedName& DirectoryName() { return FDirectoryName; }
  void SetDirectoryName(const TVyDistinguishedName& Value) { FDirectoryName.Assign(&Value); }

  // Same type (ignoring case), then the directory names or the values (ignoring case).
  bool Equals(const TVyGeneralName* Other) const;
  // A directory name (or an untyped one) equal to Other.
  bool Equals(const TVyDistinguishedName* Other) const;
  String ToString() const;
  // Reads the chosen alternative of a GeneralName CHOICE.
  void ReadFromNode(TVyLexemInfo* Node);

private:
  String FNameType;
  String FValue;
  TVyDistinguishedName FDirectoryName;
};

class TVyGeneralNames : public TVyTypedList<TVyGeneralName> {
public:
  bool Equals(const TVyGeneralNames* Other) const;
  bool ContainsDirectoryName(const TVyDistinguishedName* Name) const;
  // The first item of that type (ignoring case), nullptr when none.
  TVyGeneralName* FindByNameType(StringView NameType) const;
  // The items' texts joined by "; ".
  String ToString() const;
  // Appends the names of a GeneralNames element; an absent element adds nothing.
  void ReadFromNode(TVyLexemInfo* Node);
};

} // namespace lorq
