#include "security/asn1/Asn1Codec.h"

#include <algorithm>
#include <atomic>

#include "rtl/Sync.h"
#include "security/VyError.h"
#include "security/asn1/Asn1OwnedBytes.h"
#include "security/platform/CryptoLib.h"

namespace lorq {

namespace {
using LS = TVyLexemStatus;

// One parsed template per kind, filled on first use and kept for the life of the process.
// A slot is published with release order after its template is complete, so a thread that sees
// it filled (acquire) sees the whole tree; templates are only read (cloned) afterwards.
struct TTemplateCache {
  std::atomic<TVyLexemRoot*> Slots[ASN1KindCount] = {};
  // The places of the names looked up so far, per kind (guarded by Lock; a bounded number).
  std::vector<std::pair<String, std::pair<bool, std::vector<uint16_t>>>> Places[ASN1KindCount];
  std::atomic<int> ParseCounts[ASN1KindCount] = {};
  TCriticalSection Lock;
  ~TTemplateCache() {
    for (auto& slot : Slots)
      delete slot.exchange(nullptr);
  }
};

TTemplateCache& TemplateCache() {
  static TTemplateCache cache;
  return cache;
}

// Every node of the tree, with the positions that encoding overwrites.
struct TSavedPosition {
  TVyLexemInfo* Node;
  int64_t Offset, Size;
  int32_t HeaderSize;
};
} // namespace

int ASN1TemplateParseCount(TVyASN1Kind Kind) {
  return TemplateCache().ParseCounts[static_cast<uint8_t>(Kind) % ASN1KindCount].load();
}

TVyASN1Compiler::TVyASN1Compiler() = default;

void TVyASN1Compiler::WipeValues(TVyLexemInfo& Node) {
  crypto::WipeBytes(Node.FValue.Data);
  TVyLexemContainer* c = Node.AsContainer();
  if (!c) return;
  for (auto& child : c->FChildren)
    WipeValues(*child);
  if (c->ClassType() == TVyLexemClass::lcArray || c->ClassType() == TVyLexemClass::lcRoot) {
    auto& a = static_cast<TVyLexemArray&>(*c);
    for (const auto* list : {a.FItems.get(), a.FSpare.get()})
      if (list)
        for (auto& item : *list)
          WipeValues(*item);
  }
}

inline bool TVyASN1Compiler::ResetFields(TVyLexemInfo& Node, const TVyLexemInfo& Template,
                                         bool Instance) {
  // An instance is a plain container cloned from its array. The fields are those AssignTo
  // copies, set here directly: this runs for every node of every load.
  const TVyLexemClass cls = Instance ? TVyLexemClass::lcContainer : Template.FClass;
  if (Node.FClass != cls) return false;
  TVyLexemValue& v = Node.FValue;
  const TVyLexemValue& tv = Template.FValue;
  v.Offset = tv.Offset;
  v.Size = tv.Size;
  v.HeaderSize = tv.HeaderSize;
  v.DataType = tv.DataType;
  v.Indefinite = false;
  if (!v.Data.empty()) {
    crypto::WipeBytes(v.Data);
    v.Data.clear();
  }
  Node.FName = Template.FName;
  Node.FTag = Template.FTag;
  Node.FStatus = Template.FStatus;
  Node.FAllowedTypes = Template.FAllowedTypes;
  Node.FInstance = Instance;
  if (cls == TVyLexemClass::lcOID)
    static_cast<TVyOIDLexemInfo&>(Node).FFixedValue =
        static_cast<const TVyOIDLexemInfo&>(Template).FFixedValue;
  return true;
}

bool TVyASN1Compiler::ResetToTemplate(TVyLexemInfo& Node, const TVyLexemInfo& Template,
                                      bool Instance, bool WipeSpares) {
  if (!ResetFields(Node, Template, Instance)) return false;
  const TVyLexemClass cls = Node.FClass;
  if (cls < TVyLexemClass::lcContainer) return true;
  auto* c = static_cast<TVyLexemContainer*>(&Node);
  const auto& t = static_cast<const TVyLexemContainer&>(Template);
  c->FSelected = t.FSelected;
  const size_t n = c->FChildren.size();
  if (n != t.FChildren.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    TVyLexemInfo& child = *c->FChildren[i];
    const TVyLexemInfo& from = *t.FChildren[i];
    // Most nodes are leaves: they are reset here rather than in a call of their own.
    if (from.FClass < TVyLexemClass::lcContainer ? !ResetFields(child, from, false)
                                                 : !ResetToTemplate(child, from, false, WipeSpares))
      return false;
  }
  if (cls == TVyLexemClass::lcArray || cls == TVyLexemClass::lcRoot) {
    // The instances become spares, reset when the reader takes them again. Values set on them
    // are wiped now.
    auto& a = static_cast<TVyLexemArray&>(*c);
    if (a.FItems && !a.FItems->empty()) {
      if (!a.FSpare) a.FSpare = std::make_unique<TVyLexemInfos>();
      for (auto& item : *a.FItems)
        a.FSpare->push_back(std::move(item));
      a.FItems->clear(); // its storage serves the next load
    }
    if (WipeSpares && a.FSpare)
      for (auto& item : *a.FSpare)
        WipeValues(*item);
  }
  return true;
}

TVyASN1Compiler::~TVyASN1Compiler() = default;

bool TVyASN1Compiler::Load(TVyASN1Kind Kind) {
  return Load(Kind, std::shared_ptr<TStream>());
}

bool TVyASN1Compiler::Load(TVyASN1Kind Kind, const TBytes& Data) {
  return Load(Kind, Data, 0, static_cast<int>(Data.size()));
}

bool TVyASN1Compiler::Load(TVyASN1Kind Kind, const TBytes& Data, int Offset, int Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Data.size() ||
      static_cast<size_t>(Count) > Data.size() - static_cast<size_t>(Offset))
    throw EVyError(TVyErrorCode::seInvalidInputArgs);
  const uint8_t* first = Data.data() + Offset;
  // The copy of the previous load is refilled when nothing outside the codec holds it (its tree
  // is replaced by this load either way).
  if (FRoot) FRoot->FStream.reset();
  TVyOwnedBytes* own = FStream.use_count() == 1 ? TVyOwnedBytes::Of(FStream.get()) : nullptr;
  if (!own || !own->Refill(first, static_cast<size_t>(Count)))
    FStream = std::make_shared<TVyOwnedBytes>(TBytes(first, first + Count)); // before the old goes
  return Load(Kind, FStream);
}

bool TVyASN1Compiler::Load(TVyASN1Kind Kind, std::shared_ptr<TStream> Stream) {
  const int k = static_cast<uint8_t>(Kind);
  // A tree of the same kind is reset in place rather than freed and cloned again.
  std::unique_ptr<TVyLexemRoot> previous = std::move(FRoot);
  if (k >= ASN1KindCount || FRootKind != k) previous.reset();
  if (previous) previous->FStream.reset();
  const int previousKind = FRootKind;
  FRootKind = -1;
  if (FStream != Stream) FStream.reset();
  if (k >= ASN1KindCount) throw EVyError(TVyErrorCode::seInvalidInputArgs);

  TTemplateCache& cache = TemplateCache();
  TVyLexemRoot* tmpl = cache.Slots[k].load(std::memory_order_acquire);
  if (!tmpl) {
    TLockGuard guard(cache.Lock);
    tmpl = cache.Slots[k].load(std::memory_order_relaxed);
    if (!tmpl) {
      auto root = std::make_unique<TVyLexemRoot>();
      const String& text = SchemaText(Kind);
      ParseSchema(text, 1, static_cast<int>(text.size()), *root);
      cache.ParseCounts[k].fetch_add(1);
      tmpl = root.release();
      cache.Slots[k].store(tmpl, std::memory_order_release);
    }
  }
  if (previous && ResetToTemplate(*previous, *tmpl, false, previous->FValuesSet)) {
    previous->FValuesSet = false;
    FRoot = std::move(previous);
  } else {
    previous.reset();
    FRoot.reset(static_cast<TVyLexemRoot*>(tmpl->Clone().release()));
  }
  FRoot->FParent = nullptr;
  FRoot->FShapeChanged = false;
  if (previousKind != k) FNamePlaces.clear();
  FRootKind = k;
  if (!Stream) return true;

  const int64_t start = Stream->Position();
  FRoot->FValue.Offset = start;
  FRoot->FValue.Size = Stream->Size() - start;
  FRoot->FStream = Stream;
  const bool ownStream = FStream == Stream;
  FStream = Stream;
  struct TRelease {
    TVyASN1Compiler& C;
    bool Own;
    ~TRelease() {
      C.FMem = nullptr;
      C.FMemSize = 0;
      C.FClosedStructures = false;
      if (!Own) C.FStream.reset(); // the tree keeps its reference to a caller's stream
    }
  } release{*this, ownStream};
  BeginMatch(FRoot->FValue.Size);
  // RFC 5280 knows no element after a certificate's extensions or after its signature; a
  // certificate followed by more bytes is not one certificate, so it does not fit either. Other
  // kinds leave bytes after their element unread.
  FClosedStructures = Kind == TVyASN1Kind::akCertificate;
  int64_t pos = 0;
  bool matched =
      MatchContainer(*FRoot, pos, 0) && (!FClosedStructures || pos == FRoot->FValue.Size);
  if (matched) FRoot->FStatus.Exclude(LS::lsEmpty);
  return matched;
}

TBytes TVyASN1Compiler::Encode() {
  if (!FRoot || FRoot->FChildren.empty()) throw EVyError(TVyErrorCode::seInternalError);
  std::vector<TSavedPosition> saved;
  if (FRoot->FStream) {
    // Encoding moves every node's positions to the output; a tree read from data keeps the
    // positions of its source so that its values can still be read afterwards.
    Materialize(*FRoot, 0);
    FRoot->FValuesSet = true; // the content copied into the nodes may be key material
    auto save = [&](auto& self, TVyLexemInfo& n) -> void {
      saved.push_back({&n, n.FValue.Offset, n.FValue.Size, n.FValue.HeaderSize});
      if (TVyLexemContainer* c = n.AsContainer()) {
        for (auto& child : c->FChildren)
          self(self, *child);
        if (c->ClassType() == TVyLexemClass::lcArray || c->ClassType() == TVyLexemClass::lcRoot)
          if (auto& items = static_cast<TVyLexemArray*>(c)->FItems)
            for (auto& item : *items)
              self(self, *item);
      }
    };
    save(save, *FRoot);
  }
  struct TRestore {
    std::vector<TSavedPosition>& Saved;
    ~TRestore() {
      for (auto& s : Saved) {
        s.Node->FValue.Offset = s.Offset;
        s.Node->FValue.Size = s.Size;
        s.Node->FValue.HeaderSize = s.HeaderSize;
      }
    }
  } restore{saved};

  int64_t external = 0;
  CalcSizes(*FRoot, external);
  const int64_t size = FRoot->FValue.Size - external;
  LORQ_ASSERT(size >= 0);
  TBytes out(static_cast<size_t>(size));
  FRoot->FValue.Offset = 0;
  int64_t external2 = 0;
  AssignOffsets(*FRoot, external2);
  WriteStructure(*FRoot, out);
  return out;
}

const TVyASN1Compiler::TNamePlace& TVyASN1Compiler::NamePlace(StringView Name) {
  for (const TNamePlace& p : FNamePlaces)
    if (p.Name.size() == Name.size() && StringView(p.Name) == Name) return p;
  TNamePlace place;
  place.Name = String(Name);
  TTemplateCache& cache = TemplateCache();
  {
    TLockGuard guard(cache.Lock);
    auto& known = cache.Places[FRootKind];
    auto it = std::find_if(known.begin(), known.end(),
                           [&](const auto& e) { return StringView(e.first) == Name; });
    if (it != known.end()) {
      place.Fixed = it->second.first;
      place.Path = it->second.second;
    } else {
      const TVyLexemRoot* tmpl = cache.Slots[FRootKind].load(std::memory_order_relaxed);
      place.Fixed = TVyLexemContainer::FixedPlace(*tmpl, Name, place.Path);
      if (known.size() < 256) known.push_back({place.Name, {place.Fixed, place.Path}});
    }
  }
  if (FNamePlaces.size() >= 256) FNamePlaces.clear();
  FNamePlaces.push_back(std::move(place));
  return FNamePlaces.back();
}

TVyLexemInfo* TVyASN1Compiler::GetNode(StringView Name) {
  if (!FRoot) return nullptr;
  // A name at one fixed place of the template needs no search, as long as the tree keeps the
  // template's shape (array instances aside, whose names are those of their arrays).
  if (FRootKind >= 0 && !FRoot->FShapeChanged) {
    const TNamePlace& place = NamePlace(Name);
    if (place.Fixed) {
      TVyLexemInfo* node = FRoot.get();
      for (uint16_t i : place.Path)
        node = static_cast<TVyLexemContainer*>(node)->FChildren[i].get();
      return node->GetSelected();
    }
  }
  return FRoot->GetNode(Name);
}

TVyLexemInfo* TVyASN1Compiler::GetTopNode() {
  return FRoot && !FRoot->FChildren.empty() ? FRoot->FChildren.front().get() : nullptr;
}

namespace {
struct TThreadCodecSlot {
  std::unique_ptr<TVyASN1Compiler> Codec;
  bool Lent = false;
};
} // namespace

TVyASN1Compiler& TVyThreadCodec::For(TVyASN1Kind Kind) {
  LORQ_ASSERT(FCodec == nullptr);
  thread_local std::array<TThreadCodecSlot, ASN1KindCount> slots;
  const size_t k = static_cast<uint8_t>(Kind);
  if (k < slots.size() && !slots[k].Lent) {
    TThreadCodecSlot& slot = slots[k];
    if (!slot.Codec) slot.Codec = std::make_unique<TVyASN1Compiler>();
    slot.Lent = true;
    FLent = &slot.Lent;
    FCodec = slot.Codec.get();
  } else {
    FOwn = std::make_unique<TVyASN1Compiler>();
    FCodec = FOwn.get();
  }
  return *FCodec;
}

TVyThreadCodec::~TVyThreadCodec() {
  if (FLent) *FLent = false;
}

} // namespace lorq
