// The DER reader: walks the data element by element, matches each element to the next fitting
// node of the tree and records where it lies. Values are read later, when asked for.
#include <array>
#include <limits>

#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"
#include "security/asn1/Asn1Values.h"

namespace lorq {

namespace {
using DT = TVyASN1DataType;
using LS = TVyLexemStatus;

// Nesting of indefinite-length elements skipped inside an ANY.
constexpr int MaxIndefiniteNesting = 64;
// Containers matched inside each other (the schemas nest far less deeply).
constexpr int MaxMatchDepth = 128;
// Explicit wrappers and CHOICE levels between a child and its element.
constexpr int MaxWrappers = 8;
// Octets after the first of a tag number of 31 or more (tag numbers below 2^28).
constexpr int MaxTagOctets = 4;

[[noreturn]] void Malformed() {
  throw EVyError(TVyErrorCode::seWrongDataFormat);
}

bool IsOptional(const TVyLexemInfo& n) {
  return n.Status().Contains(LS::lsOptional);
}
bool IsChoice(const TVyLexemInfo& n) {
  return n.DataType() == DT::dtChoice || n.DataType() == DT::dtCollapsedChoice;
}

int64_t CountNodes(TVyLexemInfo& n) {
  int64_t count = 1;
  if (TVyLexemContainer* c = n.AsContainer())
    for (auto& child : c->Children())
      count += CountNodes(*child);
  return count;
}
} // namespace

struct TVyASN1Compiler::TElementHeader {
  uint8_t Tag = 0;      // the first identifier octet
  bool LongTag = false; // a tag number of 31 or more follows in further octets
  int64_t Length = 0;   // -1 for the indefinite form
};

void TVyASN1Compiler::BeginMatch(int64_t InputSize) {
  // Array instances copy their template, so a small input could otherwise make a huge tree.
  FNodeBudget = 65536 + 4 * InputSize;
  OpenSource();
}

void TVyASN1Compiler::OpenSource() {
  FMem = nullptr;
  FMemSize = 0;
  if (auto* ms = dynamic_cast<TMemoryStream*>(FStream.get())) {
    FMem = ms->Memory();
    FMemSize = ms->Size();
  }
}

uint8_t TVyASN1Compiler::ByteAt(int64_t AbsPos) {
  if (FMem) {
    if (AbsPos < 0 || AbsPos >= FMemSize) Malformed();
    return FMem[AbsPos];
  }
  if (!FStream) Malformed();
  uint8_t b;
  FStream->Seek(AbsPos, TSeekOrigin::soBeginning);
  if (FStream->Read(&b, 1) != 1) Malformed();
  return b;
}

uint8_t TVyASN1Compiler::ReadByteWithin(TVyLexemInfo& Node, int64_t Limit, int64_t& Pos) {
  if (Pos < 0 || Pos >= Limit) Malformed();
  uint8_t b = ByteAt(Node.FValue.Offset + Node.FValue.HeaderSize + Pos);
  ++Pos;
  return b;
}

int64_t TVyASN1Compiler::ReadLengthWithin(TVyLexemInfo& Node, int64_t Limit, int64_t& Pos) {
  uint8_t b = ReadByteWithin(Node, Limit, Pos);
  if (b == 0x80) return -1;
  if (!(b & 0x80)) return b;
  int count = b & 0x7F;
  if (count > 8 || Pos + count > Limit) Malformed();
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    v = v << 8 | ReadByteWithin(Node, Limit, Pos);
  }
  // A length never wraps into a negative number (or the indefinite form).
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) Malformed();
  return static_cast<int64_t>(v);
}

uint8_t TVyASN1Compiler::ReadTag(TVyLexemInfo& Node, int64_t& Pos) {
  return ReadByteWithin(Node, Node.FValue.Size, Pos);
}

int64_t TVyASN1Compiler::ReadLength(TVyLexemInfo& Node, int64_t& Pos) {
  return ReadLengthWithin(Node, Node.FValue.Size, Pos);
}

int64_t TVyASN1Compiler::ReadLongLength(TVyLexemInfo& Node, int Count, int64_t& Pos) {
  if (Count < 0 || Count > 8 || Pos + Count > Node.FValue.Size) Malformed();
  uint64_t v = 0;
  for (int i = 0; i < Count; ++i)
    v = v << 8 | ReadByteWithin(Node, Node.FValue.Size, Pos);
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) Malformed();
  return static_cast<int64_t>(v);
}

// Tag and length of the element at Pos; its content must lie before Limit.
void TVyASN1Compiler::ReadHeader(TVyLexemInfo& C, int64_t Limit, int64_t& Pos, TElementHeader& H) {
  // In memory, a header with a one-octet tag is read straight from the buffer; anything out of
  // the ordinary (and every fault) takes the general path below, which raises.
  const int64_t base = C.FValue.Offset + C.FValue.HeaderSize;
  if (FMem && Pos >= 0 && Limit - Pos >= 2 && base >= 0 && Limit <= FMemSize - base) {
    const uint8_t* p = FMem + base + Pos;
    const uint8_t tag = p[0], first = p[1];
    if ((tag & 0x1F) != 0x1F) {
      int64_t length = -1, at = Pos + 2;
      if (first < 0x80) {
        length = first;
      } else if (first > 0x80) {
        const int count = first & 0x7F;
        if (count <= 8 && count <= Limit - at) {
          uint64_t v = 0;
          for (int i = 0; i < count; ++i)
            v = v << 8 | p[2 + i];
          if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            length = static_cast<int64_t>(v);
            at += count;
          } else {
            at = -1;
          }
        } else {
          at = -1;
        }
      }
      if (at >= 0) {
        if (length > Limit - at) Malformed();         // longer than what remains
        if (length < 0 && !(tag & 0x20)) Malformed(); // only constructed forms are indefinite
        H.Tag = tag;
        H.LongTag = false;
        H.Length = length;
        Pos = at;
        return;
      }
    }
  }
  H.Tag = ReadByteWithin(C, Limit, Pos);
  H.LongTag = (H.Tag & 0x1F) == 0x1F;
  if (H.LongTag) {
    // The tag number in base 128; no schema node has such a tag, only an ANY can take it.
    int octets = 0;
    while (ReadByteWithin(C, Limit, Pos) & 0x80)
      if (++octets == MaxTagOctets) Malformed();
  }
  H.Length = ReadLengthWithin(C, Limit, Pos);
  if (H.Length > Limit - Pos) Malformed();          // longer than what remains
  if (H.Length < 0 && !(H.Tag & 0x20)) Malformed(); // only constructed forms are indefinite
}

// Finds the end-of-contents octets of an indefinite element whose content is not matched; the
// element's Size becomes its content with them.
int64_t TVyASN1Compiler::SkipToEndOfContents(TVyLexemInfo& N, int64_t Pos, int Depth) {
  int open = 1;
  while (open > 0) {
    TElementHeader h;
    ReadHeader(N, N.FValue.Size, Pos, h);
    if (h.Tag == 0 && h.Length == 0) {
      --open;
    } else if (h.Length < 0) {
      if (++open + Depth > MaxIndefiniteNesting) Malformed();
    } else {
      Pos += h.Length;
    }
  }
  return Pos;
}

bool TVyASN1Compiler::ReadStructure(TVyLexemContainer& Container, int64_t& Pos) {
  if (FStream) {
    if (!FMem) OpenSource();
    return MatchContainer(Container, Pos, 0);
  }
  // Outside a load: read through the stream of the container's own tree.
  struct TSource {
    TVyASN1Compiler& C;
    ~TSource() {
      C.FStream.reset();
      C.FMem = nullptr;
      C.FMemSize = 0;
    }
  } source{*this};
  FStream = Container.GetStream();
  BeginMatch(Container.FValue.Size);
  return MatchContainer(Container, Pos, 0);
}

bool TVyASN1Compiler::MatchContainer(TVyLexemContainer& C, int64_t& Pos, int Depth) {
  if (Depth > MaxMatchDepth) Malformed();
  const size_t n = C.FChildren.size();
  for (size_t i = 0; i < n;) {
    int r = MatchChild(C, i, Pos, Depth);
    if (r < 0) return false;
    if (r == 2) return true; // end of contents of an indefinite container
    ++i;
  }
  return true;
}

// Matches child Index of C against the element at Pos. Returns 1 when the child is done (matched
// or absent), 2 when C ends here (end of contents), -1 when the data does not fit.
int TVyASN1Compiler::MatchChild(TVyLexemContainer& C, size_t Index, int64_t& Pos, int Depth) {
  TVyLexemInfo& N = *C.FChildren[Index];
  const int64_t base = C.FValue.Offset + C.FValue.HeaderSize;
  const int64_t remaining = C.FValue.Size - Pos;
  if (remaining < 2) return IsOptional(N) ? 1 : -1;

  if (N.DataType() == DT::dtArray) {
    // An ARRAY element has no header: it takes the rest of its container.
    if (C.FValue.Indefinite) return -1;
    N.FValue.Offset = base + Pos;
    N.FValue.HeaderSize = 0;
    N.FValue.Size = remaining;
    N.FValue.Indefinite = false;
    N.FStatus.Exclude(LS::lsEmpty);
    if (!MatchContent(N, DT::dtArray, remaining, Depth)) return -1;
    Pos += N.FValue.Size;
    return 1;
  }

  const int64_t start = Pos;
  const std::array<uint8_t, 256>& TypeOfTag = TagTypes();
  TElementHeader h;
  ReadHeader(C, C.FValue.Size, Pos, h);
  if (C.FValue.Indefinite && h.Tag == 0 && h.Length == 0) {
    for (size_t j = Index; j < C.FChildren.size(); ++j)
      if (!IsOptional(*C.FChildren[j])) return -1;
    Pos -= 2; // the caller reads the end-of-contents octets
    return 2;
  }
  auto absent = [&] {
    Pos = start;
    return IsOptional(N) ? 1 : -1;
  };

  // The tag decides whether this element is N's: a tagged node (an ANY with a tag included) needs
  // exactly its tag, an untagged ANY takes any element, a CHOICE looks at its alternatives.
  const bool tagged = (N.FTag & 0xC0) && N.FTag != 0xFF;
  if (h.LongTag && (tagged || N.DataType() != DT::dtAny)) return absent();
  if ((tagged || !(N.DataType() == DT::dtAny || IsChoice(N))) && N.FTag != h.Tag) return absent();

  int64_t wrapperEnd[MaxWrappers];
  int wrappers = 0;
  auto enterWrapper = [&]() -> bool {
    // Explicit tag: the element of the node's own type is the only content of the wrapper.
    if (h.Length < 0 || wrappers == MaxWrappers) return false;
    int64_t end = Pos + h.Length;
    wrapperEnd[wrappers++] = end;
    ReadHeader(C, end, Pos, h);
    return true;
  };

  TVyLexemInfo* M = &N;
  TVyLexemContainer* chosen[MaxWrappers];
  int choices = 0;
  while (IsChoice(*M)) {
    if (M->FTag > 0x3F && !enterWrapper()) return -1;
    bool fits = false;
    if (M->DataType() == DT::dtCollapsedChoice) {
      int t = TypeOfTag[h.Tag];
      if (t < ASN1DataTypeCount && M->FAllowedTypes.Contains(static_cast<DT>(t)))
        M->FValue.DataType = static_cast<DT>(t); // the node takes the type it met
      break;
    }
    auto* choice = M->AsContainer();
    for (size_t a = 0; a < choice->FChildren.size(); ++a) {
      TVyLexemInfo& alt = *choice->FChildren[a];
      if (alt.DataType() != DT::dtAny && alt.FTag == h.Tag) {
        if (choices == MaxWrappers) Malformed();
        choice->FSelected = static_cast<int32_t>(a);
        chosen[choices++] = choice;
        M = &alt;
        fits = true;
        break;
      }
    }
    if (!fits) break;
  }
  if (IsChoice(*M) && M->DataType() != DT::dtCollapsedChoice) {
    // No alternative fits: an optional CHOICE without a tag of its own is absent.
    for (int k = 0; k < choices; ++k)
      chosen[k]->FSelected = -1;
    if (IsOptional(N) && N.FTag == 0x3F && wrappers == 0) return absent();
    return -1;
  }
  if (M->DataType() == DT::dtCollapsedChoice) {
    if (IsOptional(N) && N.FTag == 0x3F && wrappers == 0) return absent();
    return -1;
  }

  DT t;
  const bool wasAny = M->DataType() == DT::dtAny;
  if (M->FStatus.Contains(LS::lsImplicit)) {
    t = M->DataType();
  } else if (!wasAny) {
    if (h.Tag > 0x3F && !enterWrapper()) return -1;
    if (TypeOfTag[h.Tag] != Ord(M->DataType())) return -1;
    t = M->DataType();
  } else {
    // The element's own type; context-specific and unknown tags read as text.
    int u = (h.Tag & 0xC0) || h.LongTag ? ASN1DataTypeCount : TypeOfTag[h.Tag];
    t = (u >= ASN1DataTypeCount || u <= Ord(DT::dtCollapsedChoice)) ? DT::dtPrintableStr
                                                                    : static_cast<DT>(u);
    M->FValue.DataType = t;
  }

  const int64_t limit = wrappers ? wrapperEnd[wrappers - 1] : C.FValue.Size;
  M->FValue.Offset = base + start;
  M->FValue.HeaderSize = static_cast<int32_t>(Pos - start);
  if (h.Length >= 0) {
    M->FValue.Size = h.Length;
    M->FValue.Indefinite = false;
  } else {
    M->FValue.Size = limit - Pos;
    M->FValue.Indefinite = true;
  }
  M->FStatus.Exclude(LS::lsEmpty);
  N.FStatus.Exclude(LS::lsEmpty);
  for (int k = 0; k < choices; ++k)
    chosen[k]->FStatus.Exclude(LS::lsEmpty);

  if (wasAny && M->FValue.Indefinite) {
    M->FValue.Size = SkipToEndOfContents(*M, 0, 0);
    M->FValue.Indefinite = false;
  } else if (!MatchContent(*M, t, h.Length, Depth)) {
    return -1;
  }
  Pos += M->FValue.Size;
  for (int k = 0; k < wrappers; ++k)
    if (Pos != wrapperEnd[k]) return -1; // the wrapper holds more than its element
  return 1;
}

// Checks the element by its type and matches the content of constructed ones.
bool TVyASN1Compiler::MatchContent(TVyLexemInfo& N, TVyASN1DataType T, int64_t Length, int Depth) {
  switch (T) {
  case DT::dtBool:
    return Length == 1;
  case DT::dtInt:
  case DT::dtEnum:
  case DT::dtUTCTime:
  case DT::dtGenTime:
    return Length > 0;
  case DT::dtNull:
    return Length == 0;
  case DT::dtOID: {
    if (Length <= 0) return false;
    if (N.ClassType() == TVyLexemClass::lcOID) {
      const String& fixed = static_cast<TVyOIDLexemInfo&>(N).FixedValue();
      if (!fixed.empty()) {
        TBytes content(static_cast<size_t>(Length));
        const int64_t at = N.FValue.Offset + N.FValue.HeaderSize;
        for (int64_t i = 0; i < Length; ++i)
          content[static_cast<size_t>(i)] = ByteAt(at + i);
        if (TVyASN1Reader::DecodeOID(content.data(), content.size()) != fixed) return false;
      }
    }
    return true;
  }
  case DT::dtBit: {
    TVyLexemContainer* c = N.AsContainer();
    if (c && !c->FChildren.empty()) {
      // Encapsulated content after the octet that counts the unused bits.
      if (N.FValue.Size <= 0) Malformed();
      int64_t p = 1;
      return MatchContainer(*c, p, Depth + 1);
    }
    return Length > 0;
  }
  case DT::dtArray:
  case DT::dtOctStr:
  case DT::dtSeq:
  case DT::dtSet:
    break;
  default:
    if (IsStringType(T)) return Length >= 0;
    LORQ_ASSERT(false);
    return false;
  }

  TVyLexemContainer* c = N.AsContainer();
  if (!c || c->FChildren.empty()) {
    if (N.FValue.Indefinite) {
      N.FValue.Size = SkipToEndOfContents(N, 0, 0);
      N.FValue.Indefinite = false;
    }
    return true;
  }
  if (c->ClassType() == TVyLexemClass::lcArray)
    return MatchInstances(static_cast<TVyLexemArray&>(*c), Length, Depth);
  int64_t p = 0;
  if (!MatchContainer(*c, p, Depth + 1)) return false;
  if (FClosedStructures && !N.FValue.Indefinite && p != N.FValue.Size) return false;
  if (N.FValue.Indefinite) {
    int64_t q = p;
    uint8_t tag = ReadByteWithin(N, N.FValue.Size, q);
    int64_t len = ReadLengthWithin(N, N.FValue.Size, q);
    if (tag != 0 || len != 0) return false;
    N.FValue.Size = q;
    N.FValue.Indefinite = false;
  }
  return true;
}

// One instance per element of the array's content, each a copy of the array's template.
bool TVyASN1Compiler::MatchInstances(TVyLexemArray& A, int64_t Length, int Depth) {
  const int64_t base = A.FValue.Offset + A.FValue.HeaderSize;
  const int64_t end = A.FValue.Size;
  if (Length != 0) {
    // The list keeps its storage from load to load.
    if (A.FItems)
      A.FItems->clear();
    else
      A.FItems = std::make_unique<TVyLexemInfos>();
  }
  int64_t p = 0;
  int64_t nodesPerItem = -1; // every instance has the template's shape
  for (;;) {
    if (A.FValue.Indefinite) {
      if (end - p >= 2 && ByteAt(base + p) == 0 && ByteAt(base + p + 1) == 0) {
        A.FValue.Size = p + 2;
        A.FValue.Indefinite = false;
        return true;
      }
      if (p >= end) Malformed(); // no end of contents
    } else if (p >= end) {
      return true;
    }
    // An instance left from an earlier load of this tree is reset and reused.
    std::unique_ptr<TVyLexemInfo> item;
    if (A.FSpare && !A.FSpare->empty()) {
      item = std::move(A.FSpare->back());
      A.FSpare->pop_back();
      if (!ResetToTemplate(*item, A, true, false)) item.reset();
    }
    if (!item) item = A.Clone(TVyLexemClass::lcContainer);
    if (nodesPerItem < 0) nodesPerItem = CountNodes(*item);
    FNodeBudget -= nodesPerItem;
    if (FNodeBudget < 0) Malformed();
    auto* inst = static_cast<TVyLexemContainer*>(item.get());
    inst->FInstance = true;
    inst->FValue.Offset = base + p;
    inst->FValue.HeaderSize = 0;
    inst->FValue.Size = end - p; // at most the rest of the array, never its siblings
    A.FItems->push_back(std::move(item));
    int64_t q = 0;
    if (!MatchContainer(*inst, q, Depth + 1)) return false;
    if (q == 0) return false; // an instance that takes no element would never end
    inst->FValue.Size = q;
    p += q;
  }
}

} // namespace lorq
