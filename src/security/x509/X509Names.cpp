/*
 * Holds X.500 names and general names as owned object trees and converts them between ASN.1 nodes,
 * DER and text. A distinguished name owns a list of RDNs, each of which owns its attributes; a
 * general name embeds a distinguished name for its directory form. Reading walks down the node
 * tree and fills one level at a time, while encoding builds each inner level as finished bytes and
 * places them in the outer one. Look-ups by name or flat index on a distinguished name are passed
 * on to the RDN that holds the attribute. Comparison follows the same levels, with order
 * significant between RDNs but not inside one.
 */
#include "security/x509/X509Names.h"

#include "rtl/Exception.h"
#include "rtl/Strings.h"
#include "security/asn1/Asn1Codec.h"
#include "security/x509/X509Codec.h"

namespace lorq {

// The placeholders must fit the arguments passed where the texts are used: a string here, an int
// in the next one.
const char16_t SDistinguishedNameNotFound[] = u"Distinguished name attribute \"%s\" not found";
const char16_t SListIndexError[] = u"List index out of bounds (%d)";

namespace {

// Being noreturn lets GetAttributeValue end with this call and no return statement.
[[noreturn]] void RaiseNotFound(StringView Name) {
  throw EVyError::CreateFmt(SDistinguishedNameNotFound, TVyErrorCode::seDistinguishedNameNotFound,
                            Name);
}

// Loads Kind without data and gives its top array node Count instances; the node is present
// even without instances, so that an empty list encodes as an empty SET or SEQUENCE.
TVyLexemInfo* BuildArray(TVyASN1Compiler& Codec, TVyASN1Kind Kind, int Count) {
  Codec.Load(Kind);
  TVyLexemInfo* top = Codec.TopNode();
  top->SetAsBytes({});
  top->SetCount(Count);
  // The node belongs to Codec's tree, so the caller must keep Codec alive while filling it.
  return top;
}

} // namespace

// ---- TVyRelativeDistinguishedName ----

std::unique_ptr<TVyPersistent> TVyRelativeDistinguishedName::Clone() const {
  // Copying goes through Assign, so a field added to the class has to be handled there to appear
  // in clones.
  auto copy = std::make_unique<TVyRelativeDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TVyRelativeDistinguishedName::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyRelativeDistinguishedName>(Source);
  // Keeps the list from being asked to copy from itself.
  if (&src == this) return;
  FAttributes.Assign(&src.FAttributes);
}

String TVyRelativeDistinguishedName::Names(int Index) const {
  return Items(Index)->Type().FriendlyName();
}

String TVyRelativeDistinguishedName::GetValue(StringView Name) const {
  // IndexOf returns the first match, so of several attributes with the same type only the first is
  // reachable by name.
  int i = IndexOf(Name);
  if (i < 0) RaiseNotFound(Name);
  return ValuesByIndex(i);
}

void TVyRelativeDistinguishedName::Add(std::unique_ptr<TVyAttributeTypeAndValue> Item) {
  FAttributes.Add(std::move(Item));
}

void TVyRelativeDistinguishedName::Add(StringView Oid, StringView Text, TVyASN1DataType DataType) {
  FAttributes.Add(std::make_unique<TVyAttributeTypeAndValue>(Oid, Text, DataType));
}

void TVyRelativeDistinguishedName::Remove(StringView Name) {
  // Deletes the first match only. A missing name is ignored here, whereas GetValue raises an error
  // for it.
  int i = IndexOf(Name);
  if (i >= 0) Delete(i);
}

int TVyRelativeDistinguishedName::IndexOf(StringView Name) const {
  for (int i = 0; i < Count(); ++i) {
    const TVyOid& type = Items(i)->Type();
    // Either spelling of the type matches, so callers may pass the dotted OID or the friendly
    // name.
    if (SameText(Name, type.Value()) || SameText(Name, type.FriendlyName())) return i;
  }
  return -1;
}

bool TVyRelativeDistinguishedName::Equals(const TVyRelativeDistinguishedName* Other) const {
  // With equal counts, finding a distinct partner for each attribute of this RDN proves that Other
  // has none left over.
  if (!Other || Other->Count() != Count()) return false;
  // Each attribute of Other is used once, so that repeated types in a multi-valued RDN cannot
  // match the same partner twice.
  std::vector<bool> used(static_cast<size_t>(Count()), false);
  for (int i = 0; i < Count(); ++i) {
    const TVyAttributeTypeAndValue* a = Items(i);
    bool found = false;
    // Taking the first free match is enough, since equal attributes are interchangeable. For {A,
    // A} against {A, B}, the first A uses slot 0, the second finds slot 0 taken and B different,
    // and the result is false.
    for (int j = 0; j < Count() && !found; ++j) {
      const TVyAttributeTypeAndValue* b = Other->Items(j);
      if (used[static_cast<size_t>(j)] || b->Type().Value() != a->Type().Value() || !a->Equals(b))
        continue;
      used[static_cast<size_t>(j)] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

String TVyRelativeDistinguishedName::ToString() const {
  String s;
  for (int i = 0; i < Count(); ++i) {
    if (i) s += u", ";
    s += Names(i) + u"=" + ValuesByIndex(i);
  }
  return s;
}

TBytes TVyRelativeDistinguishedName::Encode() const {
  // A codec of its own is needed here: TVyDistinguishedName::Encode calls this while its own tree
  // is half filled, and loading a schema into a shared codec would disturb that tree.
  TVyASN1Compiler codec;
  TVyLexemInfo* set = BuildArray(codec, TVyASN1Kind::akRelativeDistinguishedName, Count());
  for (int i = 0; i < Count(); ++i)
    set->Items(i)->Nodes(u"Attr")->SetAsBytes(Items(i)->Encode());
  return codec.Encode();
}

void TVyRelativeDistinguishedName::ReadFromNode(TVyLexemInfo* Node) {
  Clear();
  // A null node gives an empty RDN, because the clearing has already happened.
  if (!Node) return;
  for (int i = 0; i < Node->Count(); ++i) {
    TVyLexemInfo* item = Node->Items(i);
    FAttributes.Add(TVyAttributeTypeAndValue::FromNode(item->Nodes(u"AttrType")->AsOID(),
                                                       *item->Nodes(u"AttrValue")));
  }
}

// ---- TVyDistinguishedName ----

std::unique_ptr<TVyPersistent> TVyDistinguishedName::Clone() const {
  auto copy = std::make_unique<TVyDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TVyDistinguishedName::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyDistinguishedName>(Source);
  if (&src == this) return;
  FRDNs.Assign(&src.FRDNs);
}

int TVyDistinguishedName::AttributeCount() const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += RDNs(i)->Count();
  return n;
}

// Walks the RDNs and subtracts their sizes until the rest falls inside one. With sizes 1, 2, 1,
// index 2 leaves rest 1 after the first RDN and 1 < 2 stops at the second with Inner = 1; index 4
// runs past the end and throws. Empty RDNs are skipped, as no rest is below 0. The reference
// returned points into this name.
const TVyRelativeDistinguishedName& TVyDistinguishedName::Locate(int Index, int& Inner) const {
  if (Index >= 0) {
    int rest = Index;
    for (int i = 0; i < Count(); ++i) {
      const TVyRelativeDistinguishedName* rdn = RDNs(i);
      if (rest < rdn->Count()) {
        Inner = rest;
        return *rdn;
      }
      rest -= rdn->Count();
    }
  }
  throw Exception(Format(SListIndexError, Index));
}

String TVyDistinguishedName::Names(int Index) const {
  // Needs no initial value: Locate either sets it or throws.
  int inner;
  const TVyRelativeDistinguishedName& rdn = Locate(Index, inner);
  return rdn.Names(inner);
}

String TVyDistinguishedName::ValuesByIndex(int Index) const {
  int inner;
  const TVyRelativeDistinguishedName& rdn = Locate(Index, inner);
  return rdn.ValuesByIndex(inner);
}

String TVyDistinguishedName::GetAttributeValue(StringView Name) const {
  for (int i = 0; i < Count(); ++i) {
    // j counts inside RDN i and is not a flat index, so the value must be fetched from that same
    // RDN.
    int j = RDNs(i)->IndexOf(Name);
    if (j >= 0) return RDNs(i)->ValuesByIndex(j);
  }
  RaiseNotFound(Name);
}

void TVyDistinguishedName::Add(std::unique_ptr<TVyRelativeDistinguishedName> Item) {
  FRDNs.Add(std::move(Item));
}

void TVyDistinguishedName::Add(StringView Oid, StringView Text, TVyASN1DataType DataType) {
  // The attribute gets an RDN to itself; to build a multi-valued RDN, fill one and pass it to the
  // other overload.
  auto rdn = std::make_unique<TVyRelativeDistinguishedName>();
  rdn->Add(Oid, Text, DataType);
  FRDNs.Add(std::move(rdn));
}

int TVyDistinguishedName::IndexOf(StringView Name) const {
  // base is the number of attributes in the RDNs before i, which makes the result the inverse of
  // Locate: a match at position 1 of the second RDN, after a first of size 1, gives 1 + 1 = 2.
  int base = 0;
  for (int i = 0; i < Count(); ++i) {
    int j = RDNs(i)->IndexOf(Name);
    if (j >= 0) return base + j;
    base += RDNs(i)->Count();
  }
  return -1;
}

void TVyDistinguishedName::Decode(const TBytes& Data, int Offset, int Count) {
  // Count is compared with the space left instead of adding it to Offset, so that the sum cannot
  // overflow. The earlier tests make the subtraction valid: with 10 bytes and Offset 8, a Count of
  // 3 exceeds the 2 left and is refused. Offset equal to the size passes only with Count 0.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Data.size() ||
      static_cast<size_t>(Count) > Data.size() - static_cast<size_t>(Offset))
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  TVyASN1Compiler codec;
  // A false result means that the bytes do not fit the schema; the method returns without an error
  // and the name stays as it was.
  if (!codec.Load(TVyASN1Kind::akNames, Data, Offset, Count)) return;
  // Read into a new name first, so that a value the readers refuse leaves this one unchanged.
  TVyDistinguishedName read;
  read.ReadFromNode(codec.Nodes(u"Names"));
  // The old RDNs are replaced only here, once the whole value has been read.
  FRDNs.Assign(&read.FRDNs);
}

TBytes TVyDistinguishedName::Encode() const {
  TVyASN1Compiler codec;
  // Each RDN's Encode returns a complete SET with its tag and length, so the loop hands it over as
  // encoded data and not as the content of a node.
  TVyLexemInfo* seq = BuildArray(codec, TVyASN1Kind::akName, Count());
  for (int i = 0; i < Count(); ++i)
    seq->Items(i)->SetEncodedData(RDNs(i)->Encode());
  return codec.Encode();
}

bool TVyDistinguishedName::Equals(const TVyDistinguishedName* Other) const {
  // RDNs are compared position by position, so the same RDNs in another order make a different
  // name.
  if (!Other || Other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!RDNs(i)->Equals(Other->RDNs(i))) return false;
  return true;
}

String TVyDistinguishedName::ToString() const {
  String s;
  for (int i = 0; i < Count(); ++i) {
    // The separator differs from the ", " inside an RDN, which keeps the grouping visible: {A=1}
    // followed by {B=2, C=3} reads "A=1; B=2, C=3".
    if (i) s += u"; ";
    s += RDNs(i)->ToString();
  }
  return s;
}

void TVyDistinguishedName::ReadFromNode(TVyLexemInfo* Node) {
  Clear();
  if (!Node) return;
  for (int i = 0; i < Node->Count(); ++i) {
    auto rdn = std::make_unique<TVyRelativeDistinguishedName>();
    // The plain pointer is taken before the move, because rdn is null afterwards; the list owns
    // the object from then on. An error while reading leaves the RDNs added so far in place, which
    // is why Decode reads into a temporary name.
    TVyRelativeDistinguishedName* r = rdn.get();
    FRDNs.Add(std::move(rdn));
    r->ReadFromNode(Node->Items(i)->Nodes(u"Attrs"));
  }
}

// ---- TVyGeneralName ----

std::unique_ptr<TVyPersistent> TVyGeneralName::Clone() const {
  auto copy = std::make_unique<TVyGeneralName>();
  copy->Assign(this);
  return copy;
}

void TVyGeneralName::Assign(const TVyPersistent* Source) {
  const auto& src = AssignSource<TVyGeneralName>(Source);
  if (&src == this) return;
  // Type, text and directory name belong together; Equals picks the field to compare by the type,
  // so all three must be copied.
  FNameType = src.FNameType;
  FValue = src.FValue;
  FDirectoryName.Assign(&src.FDirectoryName);
}

bool TVyGeneralName::Equals(const TVyGeneralName* Other) const {
  if (!Other || !SameText(FNameType, Other->FNameType)) return false;
  // Directory names are compared by structure, because their text depends on the attribute order
  // inside an RDN, which does not count.
  if (SameText(FNameType, u"DirectoryName")) return FDirectoryName.Equals(&Other->FDirectoryName);
  return SameText(FValue, Other->FValue);
}

bool TVyGeneralName::Equals(const TVyDistinguishedName* Other) const {
  // Only a directory name (or one of the old authority key identifier, which has no type) is
  // a distinguished name; the empty name that every other form holds matches nothing.
  if (!Other || !(FNameType.empty() || SameText(FNameType, u"DirectoryName"))) return false;
  return FDirectoryName.Equals(Other);
}

String TVyGeneralName::ToString() const {
  // The untyped names of the old authority key identifier have no label to print, so this test
  // comes first.
  if (FNameType.empty()) return FValue;
  if (SameText(FNameType, u"DirectoryName")) return u"Directory Address: " + FValue;
  // These types take ": " as separator. The first two hold values that contain "=" themselves, as
  // ReadFromNode builds them, while a DNSName of host prints as "DNSName=host".
  if (SameText(FNameType, u"OtherName") || SameText(FNameType, u"EdiPartyName") ||
      SameText(FNameType, u"Relative Name"))
    return FNameType + u": " + FValue;
  return FNameType + u"=" + FValue;
}

void TVyGeneralName::ReadFromNode(TVyLexemInfo* Node) {
  LORQ_ASSERT(Node);
  FNameType = Node->Name();
  // Cleared for every type, so that an object read a second time does not keep the directory name
  // of its earlier value.
  FDirectoryName.Clear();
  if (SameText(FNameType, u"OtherName")) {
    FValue =
        Node->Nodes(u"TypeId")->AsString() + u"=" + ambrel::WrappedText(*Node->Nodes(u"Value"));
  } else if (SameText(FNameType, u"DirectoryName")) {
    FDirectoryName.ReadFromNode(Node);
    FValue = FDirectoryName.ToString();
  } else if (SameText(FNameType, u"EdiPartyName")) {
    TVyLexemInfo* assigner = Node->Nodes(u"NameAssigner");
    // The assigner is optional in the standard. The "=" is written either way, so assigner a with
    // party b gives "a=b", and without an assigner "=b".
    FValue = (assigner->IsEmpty() ? String() : ambrel::WrappedText(*assigner)) + u"=" +
             ambrel::WrappedText(*Node->Nodes(u"PartyName"));
  } else {
    FValue = Node->AsString();
  }
}

// ---- TVyGeneralNames ----

bool TVyGeneralNames::Equals(const TVyGeneralNames* Other) const {
  // Order matters here: the same names in another sequence do not compare equal.
  if (!Other || Other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->Equals(Other->Items(i))) return false;
  return true;
}

bool TVyGeneralNames::ContainsDirectoryName(const TVyDistinguishedName* Name) const {
  if (!Name) return false;
  // Items of other types may be passed through as well, since the Equals overload for
  // distinguished names rejects them.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Equals(Name)) return true;
  return false;
}

TVyGeneralName* TVyGeneralNames::FindByNameType(StringView NameType) const {
  // The pointer returned still belongs to the list and must not be deleted by the caller.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->NameType(), NameType)) return Items(i);
  return nullptr;
}

String TVyGeneralNames::ToString() const {
  String s;
  for (int i = 0; i < Count(); ++i) {
    if (i) s += u"; ";
    s += Items(i)->ToString();
  }
  return s;
}

void TVyGeneralNames::ReadFromNode(TVyLexemInfo* Node) {
  // Unlike the readers of distinguished names, this one does not clear first, so a caller that
  // wants only the new names must start from an empty list.
  if (!Node || !ambrel::Present(*Node)) return;
  for (int i = 0; i < Node->Count(); ++i) {
    auto name = std::make_unique<TVyGeneralName>();
    // Taken before the move empties name; the list owns the object while it is being filled.
    TVyGeneralName* n = name.get();
    Add(std::move(name));
    n->ReadFromNode(Node->Items(i)->Nodes(u"Name"));
  }
}

} // namespace lorq
