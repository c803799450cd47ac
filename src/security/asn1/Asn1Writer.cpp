// The DER writer, in three passes over the tree: content sizes bottom up, output positions top
// down, then tags, lengths and contents into one byte array.
#include <algorithm>

#include "rtl/Exception.h"
#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"
#include "security/asn1/Asn1Values.h"

namespace lorq {

namespace {
using DT = TVyASN1DataType;
using LS = TVyLexemStatus;

// Absent nodes produce nothing; the root is only the holder of the top-level elements.
bool Absent(const TVyLexemInfo& n) {
  return n.IsEmpty() && n.DataType() != DT::dtNull && n.ClassType() != TVyLexemClass::lcRoot;
}
bool Raw(const TVyLexemInfo& n) {
  return n.Status().Contains(LS::lsRawData);
}
bool External(const TVyLexemInfo& n) {
  return n.Status().Contains(LS::lsExternalData);
}
// A node with a tag of its own in front of its element's header.
bool Explicit(const TVyLexemInfo& n) {
  return (n.Tag() & 0x80) && n.Tag() != 0xFF && !n.Status().Contains(LS::lsImplicit);
}
bool IsChoiceContainer(const TVyLexemInfo& n) {
  return n.DataType() == DT::dtChoice && n.IsContainer();
}
bool HasChildren(const TVyLexemInfo& n) {
  return n.IsContainer() && static_cast<const TVyLexemContainer&>(n).ChildCount() > 0;
}
// Where the element read for a node ends in the source.
int64_t ElementEnd(TVyLexemInfo& n) {
  if (IsChoiceContainer(n)) {
    auto& c = static_cast<TVyLexemContainer&>(n);
    return c.Selected() >= 0 ? ElementEnd(*c.Child(c.Selected())) : 0;
  }
  return n.Value().Offset + n.Value().HeaderSize + n.Value().Size;
}

// A sum of sizes; sizes given from outside may be too large for the output to be described.
int64_t SizeSum(int64_t a, int64_t b) {
  if (a > INT64_MAX - b) throw EVyError(TVyErrorCode::seInvalidInputArgs);
  return a + b;
}

// Bytes of one length in DER.
int LengthOctets(int64_t length) {
  return TVyASN1Compiler::HeaderSize(length) - 1;
}
} // namespace

int TVyASN1Compiler::HeaderSize(int64_t Length) {
  if (Length < 128) return 2;
  int n = 1;
  for (uint64_t v = static_cast<uint64_t>(Length); v; v >>= 8)
    ++n;
  return n + 1;
}

int64_t TVyASN1Compiler::EncodedSize(TVyLexemInfo& Node) {
  if (Absent(Node)) return 0;
  const bool choice = IsChoiceContainer(Node);
  if (Raw(Node) && !choice) return Node.FValue.Size;
  // Array instances, ARRAY content, a CHOICE and the root have no header of their own.
  const bool headerless = choice || Node.FInstance || Node.DataType() == DT::dtArray ||
                          Node.ClassType() == TVyLexemClass::lcRoot;
  const int64_t own = headerless ? 0 : HeaderSize(Node.FValue.Size);
  int64_t total = SizeSum(Node.FValue.Size, own);
  if (Explicit(Node) && !Node.FInstance) {
    Node.FValue.HeaderSize = static_cast<int32_t>(own);
    total = SizeSum(total, HeaderSize(total));
  }
  return total;
}

void TVyASN1Compiler::CalcSizes(TVyLexemInfo& Node, int64_t& External) {
  External = 0;
  TVyLexemValue& v = Node.FValue;
  if (Absent(Node)) {
    v.Size = 0;
    return;
  }
  if (lorq::External(Node)) {
    External = v.Size;
    return;
  }
  if (Raw(Node)) {
    v.Size = static_cast<int64_t>(v.Data.size());
    return;
  }
  auto* c = Node.AsContainer();
  if (IsChoiceContainer(Node)) {
    if (c->FSelected < 0) throw EVyError(TVyErrorCode::seChoiceLexemNotDefined);
    TVyLexemInfo& alt = *c->FChildren[static_cast<size_t>(c->FSelected)];
    CalcSizes(alt, External);
    if (Absent(alt)) {
      Node.FStatus.Include(LS::lsEmpty);
      v.Size = 0;
      External = 0;
      return;
    }
    v.Size = EncodedSize(alt);
    return;
  }
  // Without a known type there is no tag to write.
  if ((v.DataType == DT::dtAny && !HasChildren(Node)) || v.DataType == DT::dtCollapsedChoice)
    throw EVyError(TVyErrorCode::seCannotConvert);
  if (!v.Data.empty()) {
    v.Size = static_cast<int64_t>(v.Data.size());
    return;
  }
  switch (v.DataType) {
  case DT::dtInt:
  case DT::dtEnum:
    v.Data.assign(1, 0); // present without a value: 0
    v.Size = 1;
    return;
  case DT::dtNull:
    v.Size = 0;
    return;
  case DT::dtOID:
    if (Node.ClassType() == TVyLexemClass::lcOID) {
      const String& fixed = static_cast<TVyOIDLexemInfo&>(Node).FixedValue();
      if (!fixed.empty()) Node.SetAsOID(fixed);
    }
    v.Size = static_cast<int64_t>(v.Data.size());
    return;
  default:
    break;
  }
  v.Size = 0;
  if (!c) return;
  int64_t e;
  if (c->ClassType() == TVyLexemClass::lcArray && !c->FInstance) {
    auto& items = static_cast<TVyLexemArray*>(c)->FItems;
    if (items)
      for (auto& item : *items) {
        CalcSizes(*item, e);
        v.Size = SizeSum(v.Size, item->FValue.Size);
        External = SizeSum(External, e);
      }
    return;
  }
  for (auto& child : c->FChildren) {
    CalcSizes(*child, e);
    v.Size = SizeSum(v.Size, EncodedSize(*child));
    External = SizeSum(External, e);
  }
  if (v.DataType == DT::dtBit && !c->FChildren.empty())
    v.Size = SizeSum(v.Size, 1); // the unused-bits octet
}

void TVyASN1Compiler::AssignOffsets(TVyLexemInfo& Node, int64_t& External) {
  External = 0;
  if (Absent(Node)) return;
  if (lorq::External(Node)) {
    External = Node.FValue.Size;
    return;
  }
  auto* c = Node.AsContainer();
  if (Raw(Node) || !c || !Node.FValue.Data.empty()) return;
  if (IsChoiceContainer(Node)) {
    TVyLexemInfo& alt = *c->FChildren[static_cast<size_t>(c->FSelected)];
    alt.FValue.Offset = Node.FValue.Offset + (Explicit(Node) ? HeaderSize(Node.FValue.Size) : 0);
    AssignOffsets(alt, External);
    return;
  }
  int64_t cur = Node.FInstance ? Node.FValue.Offset
                               : Node.FValue.Offset + EncodedSize(Node) - Node.FValue.Size;
  if (Node.DataType() == DT::dtBit && !c->FChildren.empty()) ++cur;
  int64_t e;
  if (c->ClassType() == TVyLexemClass::lcArray && !c->FInstance) {
    auto& items = static_cast<TVyLexemArray*>(c)->FItems;
    if (items)
      for (auto& item : *items) {
        item->FValue.Offset = cur;
        AssignOffsets(*item, e);
        cur += item->FValue.Size - e;
        External += e;
      }
    return;
  }
  for (auto& child : c->FChildren) {
    child->FValue.Offset = cur;
    AssignOffsets(*child, e);
    cur += EncodedSize(*child) - e;
    External += e;
  }
}

void TVyASN1Compiler::PutByte(TBytes& Buffer, int64_t& At, uint8_t B) {
  LORQ_ASSERT(At >= 0 && At < static_cast<int64_t>(Buffer.size()));
  Buffer[static_cast<size_t>(At++)] = B;
}

void TVyASN1Compiler::PutBytes(TBytes& Buffer, int64_t At, const TBytes& Bytes) {
  LORQ_ASSERT(At >= 0 &&
              static_cast<int64_t>(Bytes.size()) <= static_cast<int64_t>(Buffer.size()) - At);
  std::copy(Bytes.begin(), Bytes.end(), Buffer.begin() + At);
}

void TVyASN1Compiler::WriteLength(TVyLexemInfo& Node, int64_t Length, TBytes& Buffer) {
  int64_t& at = Node.FValue.Offset;
  if (Length < 128) {
    PutByte(Buffer, at, static_cast<uint8_t>(Length));
    return;
  }
  const int n = LengthOctets(Length) - 1;
  PutByte(Buffer, at, static_cast<uint8_t>(0x80 | n));
  for (int i = n - 1; i >= 0; --i)
    PutByte(Buffer, at, static_cast<uint8_t>(static_cast<uint64_t>(Length) >> (8 * i)));
}

void TVyASN1Compiler::WriteNode(TVyLexemInfo& N, TBytes& Buffer) {
  if (Absent(N)) return;
  TVyLexemValue& v = N.FValue;
  const bool choice = IsChoiceContainer(N);
  if (Raw(N) && !choice) {
    PutBytes(Buffer, v.Offset, v.Data);
    return;
  }
  if (choice) {
    if (Explicit(N)) {
      PutByte(Buffer, v.Offset, N.FTag);
      WriteLength(N, v.Size, Buffer);
    }
    if (lorq::External(N)) return;
    if (Raw(N)) {
      PutBytes(Buffer, v.Offset, v.Data);
      return;
    }
    auto* c = N.AsContainer();
    WriteNode(*c->FChildren[static_cast<size_t>(c->FSelected)], Buffer);
    return;
  }
  if (Explicit(N)) {
    PutByte(Buffer, v.Offset, N.FTag);
    WriteLength(N, v.HeaderSize + v.Size, Buffer);
  }
  if (v.DataType != DT::dtArray) {
    PutByte(Buffer, v.Offset,
            N.FStatus.Contains(LS::lsImplicit) ? N.FTag : UniversalTag(v.DataType));
    WriteLength(N, v.Size, Buffer);
  }
  // The offset now stands at the content.
  if (lorq::External(N)) return;
  if (!v.Data.empty()) {
    PutBytes(Buffer, v.Offset, v.Data);
    return;
  }
  auto* c = N.AsContainer();
  if (!c || c->FChildren.empty()) return;
  if (v.DataType == DT::dtBit) {
    int64_t at = v.Offset;
    PutByte(Buffer, at, 0);
  }
  WriteStructure(*c, Buffer);
}

void TVyASN1Compiler::WriteStructure(TVyLexemContainer& Container, TBytes& Buffer) {
  if (Container.ClassType() == TVyLexemClass::lcArray && !Container.FInstance) {
    auto& items = static_cast<TVyLexemArray&>(Container).FItems;
    if (!items) return;
    for (auto& item : *items) {
      // An instance given as a whole element (even an empty one) or supplied outside the
      // bytes has no children of its own to write: their positions were never assigned.
      if (Absent(*item) || lorq::External(*item)) continue;
      if (Raw(*item) || !item->FValue.Data.empty())
        PutBytes(Buffer, item->FValue.Offset, item->FValue.Data);
      else if (item->IsContainer())
        WriteStructure(static_cast<TVyLexemContainer&>(*item), Buffer);
    }
    return;
  }
  for (auto& child : Container.FChildren)
    WriteNode(*child, Buffer);
}

// A tree read from data has its values in the source stream only: each element that is not
// rebuilt from its children (and was not given a value since) takes its bytes from there, so that
// encoding the tree writes what was read.
void TVyASN1Compiler::Materialize(TVyLexemInfo& Node, int WrapperHeaders) {
  if (Absent(Node) || Raw(Node) || lorq::External(Node) || !Node.FValue.Data.empty()) return;
  if (TVyLexemContainer* c = Node.AsContainer()) {
    if (IsChoiceContainer(Node)) {
      if (c->FSelected >= 0)
        Materialize(*c->FChildren[static_cast<size_t>(c->FSelected)],
                    WrapperHeaders + (Explicit(Node) ? 1 : 0));
      return;
    }
    if (c->ClassType() == TVyLexemClass::lcArray && !c->FInstance) {
      if (auto& items = static_cast<TVyLexemArray*>(c)->FItems)
        for (auto& item : *items)
          Materialize(*item, 0);
      return;
    }
    if (!c->FChildren.empty()) {
      // Content that the children do not account for (elements after the last one the schema
      // knows, end-of-contents octets) survives only when the whole element is kept as read.
      int64_t end = Node.FValue.Offset + Node.FValue.HeaderSize;
      if (Node.DataType() == DT::dtBit) ++end;
      for (auto& child : c->FChildren)
        if (!Absent(*child)) end = std::max(end, ElementEnd(*child));
      // (Data after the top-level elements is not part of the tree.)
      if (Node.ClassType() == TVyLexemClass::lcRoot ||
          end == Node.FValue.Offset + Node.FValue.HeaderSize + Node.FValue.Size) {
        for (auto& child : c->FChildren)
          Materialize(*child, 0);
        return;
      }
    }
  }
  // The element as read, without the wrappers of the CHOICEs above it (the writer adds them).
  TVyLexemValue whole = Node.FValue.Where();
  for (int i = 0; i < WrapperHeaders; ++i) {
    TVyLexemValue probe;
    probe.Offset = whole.Offset;
    probe.Size = 2;
    TBytes head = TVyASN1Reader::ReadContent(FRoot->FStream.get(), probe);
    int32_t length = 2 + ((head[1] & 0x80) ? (head[1] & 0x7F) : 0);
    LORQ_ASSERT(length <= whole.HeaderSize);
    whole.Offset += length;
    whole.HeaderSize -= length;
  }
  whole.Size += whole.HeaderSize;
  whole.HeaderSize = 0;
  Node.FValue.Data = TVyASN1Reader::ReadContent(FRoot->FStream.get(), whole);
  Node.FStatus.Include(LS::lsRawData);
}

} // namespace lorq
