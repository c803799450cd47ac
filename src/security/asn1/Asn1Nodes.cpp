/*
 * Builds, copies and searches the nodes of an ASN.1 tree and moves typed values in and out of
 * them. A typed getter climbs the parent links to the root for the source stream and decodes the
 * element at the place the node records; a setter encodes into the node's own bytes and then marks
 * the node and its ancestors as present. The root collects two flags for the tree below it, one
 * for values set and one for a changed shape, reached by the same climb. Parent links must
 * therefore be right before a value is read or set, which is why cloning relinks the copied
 * children.
 */
#include "security/asn1/Asn1Nodes.h"

#include <mutex>
#include <unordered_set>

#include "rtl/Strings.h"
#include "security/VyError.h"
#include "security/VyResourceStrings.h"
#include "security/asn1/Asn1Values.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {
using DT = TVyASN1DataType;
using LS = TVyLexemStatus;

// SameText (ASCII letters in either case) inline, for the name search that runs over every node.
inline bool NameEquals(const String& a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    Char x = a[i], y = b[i];
    if (x == y) continue;
    // Only a to z are folded, by the fixed distance of 32: 'a' (97) becomes 'A' (65). Letters
    // outside ASCII must match exactly.
    if (x >= u'a' && x <= u'z') x = static_cast<Char>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<Char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void Raise(TVyErrorCode code) {
  throw EVyError(code);
}
} // namespace

// ---- TVyLexemInfo ----

const String* InternedText(String Text) {
  // Written only while schemas are parsed; the set never moves an element it holds.
  static std::mutex lock;
  static std::unordered_set<String> texts;
  // Runs once, under the language's own guard for static initialisation, and before any call can
  // reach the locked insert below. So it needs no lock itself, and later calls with an empty text
  // return without taking one.
  static const String* const empty = &*texts.insert(String()).first;
  if (Text.empty()) return empty;
  std::lock_guard<std::mutex> guard(lock);
  // Equal texts give the same address, so two names can be compared by pointer, as AssignTo does.
  return &*texts.insert(std::move(Text)).first;
}

TVyLexemInfo::TVyLexemInfo() : TVyLexemInfo(TVyLexemClass::lcInfo) {}

// FName points to the shared empty text from the start, so Name() can dereference it without a
// test.
TVyLexemInfo::TVyLexemInfo(TVyLexemClass NodeClass)
    : FName(InternedText(String())), FClass(NodeClass) {
  FStatus.Include(LS::lsEmpty);
}

TVyLexemInfo::~TVyLexemInfo() {
  crypto::WipeBytes(FValue.Data); // values may be key material
}

// The setters call this before they replace Data, because assigning to a byte array may release
// the old storage with its content still in it.
void TVyLexemInfo::ForgetData() {
  crypto::WipeBytes(FValue.Data);
}

std::unique_ptr<TVyLexemInfo> TVyLexemInfo::Create(TVyLexemClass NodeClass) {
  switch (NodeClass) {
  case TVyLexemClass::lcInfo:
    return std::make_unique<TVyLexemInfo>();
  case TVyLexemClass::lcOID:
    return std::make_unique<TVyOIDLexemInfo>();
  case TVyLexemClass::lcContainer:
    return std::make_unique<TVyLexemContainer>();
  case TVyLexemClass::lcArray:
    return std::make_unique<TVyLexemArray>();
  case TVyLexemClass::lcRoot:
    return std::make_unique<TVyLexemRoot>();
  }
  // Each enumerator returns above, so only a value cast from outside the enum gets here.
  LORQ_ASSERT(false);
  return nullptr;
}

TVyLexemInfo* TVyLexemInfo::GetItem(int) {
  Raise(TVyErrorCode::seInvalidInputArgs);
}

int TVyLexemInfo::GetCount() const {
  return 0;
}

void TVyLexemInfo::SetCount(int) {
  Raise(TVyErrorCode::seCannotConvert);
}

void TVyLexemInfo::AssignTo(TVyLexemInfo& Dest) const {
  // Names are interned, so differing pointers mean differing texts. During Clone the copy has no
  // parent yet, so the climb ends at the copy and leaves the source tree unflagged.
  if (Dest.FName != FName) Dest.ShapeChanged();
  // The value is copied field by field without Data: the copy learns where the element lies in the
  // source, but gets none of the bytes set on this node.
  Dest.FValue.Offset = FValue.Offset;
  Dest.FValue.Size = FValue.Size;
  Dest.FValue.HeaderSize = FValue.HeaderSize;
  Dest.FValue.DataType = FValue.DataType;
  Dest.FName = FName;
  Dest.FTag = FTag;
  Dest.FStatus = FStatus;
  Dest.FAllowedTypes = FAllowedTypes;
}

std::unique_ptr<TVyLexemInfo> TVyLexemInfo::Clone(std::optional<TVyLexemClass> NodeClass) {
  std::unique_ptr<TVyLexemInfo> copy = Create(NodeClass.value_or(ClassType()));
  // AssignTo is virtual on the source, and the copy may be of another class. Overrides must
  // therefore check the class of Dest before they write fields of their own.
  AssignTo(*copy);
  copy->FParent = this;
  return copy;
}

TVyLexemInfo* TVyLexemInfo::GetChild(StringView Name) {
  throw EVyError::CreateFmt(SLexemNotFound, TVyErrorCode::seLexemNotFound, Name);
}

TVyLexemInfo* TVyLexemInfo::GetSelected() {
  return this;
}

void TVyLexemInfo::SelectAlternative(StringView) {
  Raise(TVyErrorCode::seInvalidInputArgs);
}

TVyLexemInfo* TVyLexemInfo::GetNode(StringView Name) {
  TVyLexemInfo* node = GetChild(Name);
  if (node->DataType() == DT::dtChoice && node->IsContainer()) {
    auto* choice = static_cast<TVyLexemContainer*>(node);
    // Only one level is resolved: when the chosen alternative is itself a CHOICE, that inner
    // CHOICE is returned as it stands.
    if (choice->FSelected >= 0)
      return choice->FChildren[static_cast<size_t>(choice->FSelected)].get();
  }
  return node;
}

void TVyLexemInfo::SetDataType(TVyASN1DataType Value) {
  // Once a type other than ANY is set, a second call raises.
  if (FValue.DataType != DT::dtAny) Raise(TVyErrorCode::seDataTypeIsSet);
  FValue.DataType = Value;
}

// The same climb as GetStream, but it hands out a bare pointer and leaves the reference count
// alone; the root keeps the stream alive. The result is null when the root has no stream.
TStream* TVyLexemInfo::SourceStream() const {
  const TVyLexemInfo* top = this;
  while (top->FParent)
    top = top->FParent;
  if (top->ClassType() != TVyLexemClass::lcRoot) Raise(TVyErrorCode::seInvalidInputArgs);
  return static_cast<const TVyLexemRoot*>(top)->FStream.get();
}

std::shared_ptr<TStream> TVyLexemInfo::GetStream() const {
  const TVyLexemInfo* top = this;
  while (top->FParent)
    top = top->FParent;
  if (top->ClassType() != TVyLexemClass::lcRoot) Raise(TVyErrorCode::seInvalidInputArgs);
  return static_cast<const TVyLexemRoot*>(top)->FStream;
}

TVyStreamSegmentRec TVyLexemInfo::GetValueSegment() const {
  TVyStreamSegmentRec r;
  r.Stream = GetStream();
  if (!r.Stream && !IsEmpty()) Raise(TVyErrorCode::seInternalError);
  // Offset is that of the header's first octet. With offset 10, header size 2 and size 5, the
  // content starts at 12 and ends before 17.
  r.Offset = FValue.Offset + FValue.HeaderSize;
  r.Size = FValue.Size;
  return r;
}

// Leaves this node's own lsEmpty to the caller. The climb starts with top at this node, so a value
// set on the root itself also sets FValuesSet.
void TVyLexemInfo::MarkPresent() {
  TVyLexemInfo* top = this;
  for (TVyLexemInfo* p = FParent; p; p = p->FParent) {
    p->FStatus.Exclude(LS::lsEmpty);
    top = p;
  }
  if (top->ClassType() == TVyLexemClass::lcRoot) static_cast<TVyLexemRoot*>(top)->FValuesSet = true;
}

void TVyLexemInfo::ShapeChanged() {
  TVyLexemInfo* top = this;
  while (top->FParent)
    top = top->FParent;
  if (top->ClassType() == TVyLexemClass::lcRoot)
    static_cast<TVyLexemRoot*>(top)->FShapeChanged = true;
}

// The last step of the typed setters, after the writer has returned, so an exception from the
// writer leaves the status flags as they were.
void TVyLexemInfo::ValueWritten() {
  // A typed value replaces whatever whole element was given before.
  FStatus.Exclude(LS::lsRawData);
  FStatus.Exclude(LS::lsEmpty);
  MarkPresent();
}

TBytes TVyLexemInfo::EncodedData() const {
  TVyLexemValue whole = FValue.Where();
  // Describes the element as if its header were content: header size 2 and size 5 become header
  // size 0 and size 7, from the same offset.
  whole.Size = FValue.Size + FValue.HeaderSize;
  whole.HeaderSize = 0;
  return TVyASN1Reader::ReadContent(SourceStream(), whole);
}

// Data must not refer to this node's own Value().Data, since the old bytes are wiped before the
// copy is made.
void TVyLexemInfo::SetEncodedData(const TBytes& Data) {
  ForgetData();
  FValue.Data = Data;
  FStatus.Include(LS::lsRawData);
  FStatus.Exclude(LS::lsEmpty);
  MarkPresent();
}

TBytes TVyLexemInfo::AsBytes() const {
  return TVyASN1Reader::ReadBytes(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsBytes(const TBytes& Data) {
  ForgetData();
  TVyASN1Writer::WriteBytes(FValue, Data);
  ValueWritten();
}
String TVyLexemInfo::AsString() const {
  return TVyASN1Reader::ReadString(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsString(StringView Text) {
  ForgetData();
  TVyASN1Writer::WriteString(FValue, Text);
  ValueWritten();
}
String TVyLexemInfo::AsWideString() const {
  return TVyASN1Reader::ReadText(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsWideString(StringView Text) {
  ForgetData();
  TVyASN1Writer::WriteText(FValue, Text);
  ValueWritten();
}
bool TVyLexemInfo::AsBoolean() const {
  return TVyASN1Reader::ReadBoolean(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsBoolean(bool B) {
  ForgetData();
  TVyASN1Writer::WriteBoolean(FValue, B);
  ValueWritten();
}
int64_t TVyLexemInfo::AsInteger() const {
  return TVyASN1Reader::ReadInteger(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsInteger(int64_t V) {
  ForgetData();
  TVyASN1Writer::WriteInteger(FValue, V);
  ValueWritten();
}
TBytes TVyLexemInfo::AsBigInteger() const {
  return TVyASN1Reader::ReadBigInteger(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsBigInteger(const TBytes& V) {
  ForgetData();
  TVyASN1Writer::WriteBigInteger(FValue, V);
  ValueWritten();
}
String TVyLexemInfo::AsOID() const {
  return TVyASN1Reader::ReadOID(SourceStream(), FValue);
}
void TVyLexemInfo::SetAsOID(StringView OID) {
  ForgetData();
  TVyASN1Writer::WriteOID(FValue, OID);
  ValueWritten();
}
TDateTime TVyLexemInfo::AsDateTime() const {
  return TVyASN1Reader::ReadDateTime(SourceStream(), FValue);
}

void TVyLexemInfo::SetAsDateTime(TDateTime When) {
  // Encoding goes into this local value first, so when the year does not fit or the writer raises,
  // the node still has its old type and bytes.
  TVyLexemValue v = FValue.Where();
  if (FAllowedTypes.Contains(DT::dtUTCTime) || FAllowedTypes.Contains(DT::dtGenTime)) {
    // A CHOICE of times: UTCTime where two digits can hold the year, as RFC 5280 asks.
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(When, y, mo, d, h, mi, s, ms);
    // With both types allowed, 2049 gives UTCTime and 2050 GeneralizedTime. With UTCTime alone,
    // 2050 raises below; with GeneralizedTime alone, every year takes it.
    bool utc = y >= 1950 && y <= 2049 && FAllowedTypes.Contains(DT::dtUTCTime);
    if (!utc && !FAllowedTypes.Contains(DT::dtGenTime)) Raise(TVyErrorCode::seCannotConvert);
    v.DataType = utc ? DT::dtUTCTime : DT::dtGenTime;
  }
  TVyASN1Writer::WriteDateTime(v, When);
  ForgetData();
  // The node now has a concrete time type, but FAllowedTypes stays as it was, so a later call
  // chooses afresh from the new year.
  FValue.DataType = v.DataType;
  FValue.Data = std::move(v.Data);
  ValueWritten();
}

void TVyLexemInfo::SetExternalSize(int64_t Size) {
  if (Size < 0) Raise(TVyErrorCode::seInvalidInputArgs);
  FValue.Size = Size;
  // A size of 0 clears lsExternalData, yet the node still counts as present, because lsEmpty is
  // cleared in both cases.
  FStatus.Set(LS::lsExternalData, Size != 0);
  FStatus.Exclude(LS::lsEmpty);
  MarkPresent();
}

// ---- TVyOIDLexemInfo ----

void TVyOIDLexemInfo::AssignTo(TVyLexemInfo& Dest) const {
  TVyLexemInfo::AssignTo(Dest);
  if (Dest.ClassType() == TVyLexemClass::lcOID)
    static_cast<TVyOIDLexemInfo&>(Dest).FFixedValue = FFixedValue;
}

// ---- TVyLexemContainer ----

TVyLexemContainer::TVyLexemContainer() : TVyLexemInfo(TVyLexemClass::lcContainer) {}
TVyLexemContainer::~TVyLexemContainer() = default;

void TVyLexemContainer::AssignTo(TVyLexemInfo& Dest) const {
  TVyLexemInfo::AssignTo(Dest);
  // The index means something only against the same list of children. Clone copies them in order,
  // so it selects the matching alternative in the copy.
  if (Dest.IsContainer()) static_cast<TVyLexemContainer&>(Dest).FSelected = FSelected;
}

std::unique_ptr<TVyLexemInfo> TVyLexemContainer::Clone(std::optional<TVyLexemClass> NodeClass) {
  std::unique_ptr<TVyLexemInfo> copy = TVyLexemInfo::Clone(NodeClass);
  // A copy made as a class without children gets none.
  if (TVyLexemContainer* c = copy->AsContainer()) {
    c->FChildren.reserve(FChildren.size());
    for (auto& child : FChildren) {
      c->FChildren.push_back(child->Clone());
      // The child's Clone made the original child its parent. Without this line, a climb from the
      // copy would end in the source tree and use that tree's stream and flags.
      c->FChildren.back()->FParent = c;
    }
  }
  return copy;
}

TVyLexemInfo* TVyLexemContainer::FindByName(TVyLexemInfo* Node, StringView Name) {
  TVyLexemContainer* c = Node->AsContainer();
  if (!c) return nullptr;
  // Tests for exactly lcArray, so a root, though derived from the array class, is searched through
  // its children.
  if (c->ClassType() == TVyLexemClass::lcArray) {
    auto* a = static_cast<TVyLexemArray*>(c);
    if (a->FItems && !a->FItems->empty()) {
      for (auto& item : *a->FItems)
        if (item->IsContainer())
          if (TVyLexemInfo* r = FindByName(item.get(), Name)) return r;
      // Stops here instead of falling through to the template children, which would return a node
      // that belongs to no element. An array without instances does fall through.
      return nullptr;
    }
  }
  for (auto& child : c->FChildren)
    if (NameEquals(*child->FName, Name)) return child.get();
  for (auto& child : c->FChildren) {
    TVyLexemContainer* cc = child->AsContainer();
    if (!cc) continue;
    TVyLexemInfo* r = nullptr;
    // With an alternative chosen, the others are hidden from the search. With none chosen, the
    // branch below searches them all.
    if (cc->DataType() == DT::dtChoice && cc->FSelected >= 0) {
      TVyLexemInfo* alt = cc->FChildren[static_cast<size_t>(cc->FSelected)].get();
      if (NameEquals(*alt->FName, Name)) return alt;
      r = FindByName(alt, Name);
    } else if (!cc->FChildren.empty()) {
      r = FindByName(cc, Name);
    }
    if (r) return r;
  }
  return nullptr;
}

bool TVyLexemContainer::FixedPlace(const TVyLexemInfo& Root, StringView Name,
                                   std::vector<uint16_t>& Path) {
  if (Name.empty()) return false;
  int found = 0;
  bool fixed = false;
  std::vector<uint16_t> at;
  // Depth-first over the template children of every container, counting the nodes of that name.
  auto walk = [&](auto& self, const TVyLexemInfo& node, bool plainAncestors) -> void {
    if (!node.IsContainer()) return;
    const auto* c = static_cast<const TVyLexemContainer*>(&node);
    // Root passes whatever its class. Below it, one array, CHOICE or ANY makes this false for the
    // whole subtree.
    const bool plainBelow =
        plainAncestors &&
        (&node == &Root || (c->ClassType() == TVyLexemClass::lcContainer &&
                            c->DataType() != DT::dtChoice && c->DataType() != DT::dtAny));
    // The walk goes on after the first match, because a second node of that name, even inside an
    // array, makes the place ambiguous. It stops at two.
    for (size_t i = 0; i < c->FChildren.size() && found < 2; ++i) {
      // An index above 65535 does not fit into Path, so the search gives up by pretending a second
      // match.
      if (i > UINT16_MAX) {
        found = 2;
        return;
      }
      at.push_back(static_cast<uint16_t>(i));
      const TVyLexemInfo& child = *c->FChildren[i];
      // Only the first match writes Path, and it does so even if the result turns out false, so
      // Path counts only when true is returned. A Path of 2, 0 means the first child of the root's
      // third child.
      if (NameEquals(*child.FName, Name) && ++found == 1) {
        fixed = plainBelow;
        Path = at;
      }
      self(self, child, plainBelow);
      at.pop_back();
    }
  };
  walk(walk, Root, true);
  return found == 1 && fixed;
}

TVyLexemInfo* TVyLexemContainer::GetChild(StringView Name) {
  if (TVyLexemInfo* r = FindByName(this, Name)) return r;
  throw EVyError::CreateFmt(SLexemNotFound, TVyErrorCode::seLexemNotFound, Name);
}

TVyLexemInfo* TVyLexemContainer::GetSelected() {
  if (DataType() == DT::dtChoice && FSelected >= 0)
    return FChildren[static_cast<size_t>(FSelected)].get();
  return this;
}

void TVyLexemContainer::SelectAlternative(StringView Name) {
  if (DataType() != DT::dtChoice) Raise(TVyErrorCode::seInvalidInputArgs);
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (SameText(*FChildren[i]->FName, Name)) {
      FSelected = static_cast<int32_t>(i);
      return;
    }
  // An unknown name leaves the earlier selection in place.
  Raise(TVyErrorCode::seInvalidInputArgs);
}

TVyLexemInfo* TVyLexemContainer::AddChild(TVyASN1DataType DataType, bool IsArray) {
  // A node's class is fixed at creation while an ANY gets its type later, so an ANY is made a
  // container from the start and can hold children whatever type it takes.
  TVyLexemClass cls = IsArray                                      ? TVyLexemClass::lcArray
                      : HasBody(DataType) || DataType == DT::dtAny ? TVyLexemClass::lcContainer
                      : DataType == DT::dtOID                      ? TVyLexemClass::lcOID
                                                                   : TVyLexemClass::lcInfo;
  ShapeChanged();
  FChildren.push_back(Create(cls));
  // The list holds pointers to the nodes, so the returned child stays where it is when more
  // children are added.
  TVyLexemInfo* child = FChildren.back().get();
  child->FValue.DataType = DataType;
  child->FParent = this;
  return child;
}

// ---- TVyLexemArray ----

TVyLexemArray::~TVyLexemArray() = default;

TVyLexemInfo* TVyLexemArray::GetItem(int Index) {
  // A missing list acts like an empty one: each index is refused.
  if (!FItems || Index < 0 || static_cast<size_t>(Index) >= FItems->size())
    Raise(TVyErrorCode::seInvalidInputArgs);
  return (*FItems)[static_cast<size_t>(Index)].get();
}

int TVyLexemArray::GetCount() const {
  return FItems ? static_cast<int>(FItems->size()) : 0;
}

void TVyLexemArray::SetCount(int Value) {
  DT t = DataType();
  // An instance is one element of its array, not a list of its own.
  if (FInstance || (t != DT::dtArray && t != DT::dtSeq && t != DT::dtSet))
    Raise(TVyErrorCode::seCannotConvert);
  // Dropping the list also sends FindByName back to the template children.
  if (Value <= 0) {
    FItems.reset();
    return;
  }
  if (!FItems) FItems = std::make_unique<TVyLexemInfos>();
  while (FItems->size() < static_cast<size_t>(Value)) {
    // The copy has the array's own class and has the array as its parent, so a value set on it
    // marks the array present. FInstance is what stops SetCount from being used on the element.
    FItems->push_back(Clone());
    TVyLexemInfo& added = *FItems->back();
    added.FInstance = true;
    // The array's position in a source it was read from is not the new element's: the element
    // holds only what is set on it.
    added.FValue.Offset = 0;
    added.FValue.Size = 0;
    added.FValue.HeaderSize = 0;
  }
  // Matters only when shrinking: going from 5 to 3 destroys the last two elements, whose
  // destructors wipe their values. After growth the size already matches.
  FItems->resize(static_cast<size_t>(Value));
}

} // namespace lorq
