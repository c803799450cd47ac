#pragma once
// TVyASN1Compiler: the schema-driven DER codec. It loads one of the built-in kinds, empty (a tree
// to fill and encode) or matched against DER from bytes or a stream, finds nodes by name and
// encodes a tree to DER. Each kind's schema is parsed once per process into a template that
// every load clones.
#include <array>
#include <memory>

#include "rtl/Streams.h"
#include "security/asn1/Asn1Nodes.h"
#include "security/asn1/Asn1Schemas.h"
#include "security/asn1/Asn1Types.h"

namespace lorq {

class TVyASN1Compiler {
public:
  TVyASN1Compiler();
  ~TVyASN1Compiler();
  TVyASN1Compiler(const TVyASN1Compiler&) = delete;
  TVyASN1Compiler& operator=(const TVyASN1Compiler&) = delete;

  // The empty template of Kind; always true.
  bool Load(TVyASN1Kind Kind);
  // Kind matched against all of Data (or its Count bytes from Offset); false when the data does
  // not fit the kind, EVyError seWrongDataFormat when it is malformed. Bytes after the kind's
  // element are not read, except for a certificate, which they make not fit (as does an element
  // after the last one RFC 5280 gives any of its SEQUENCEs). The codec's copy of Data is wiped
  // when the tree lets it go.
  bool Load(TVyASN1Kind Kind, const TBytes& Data);
  bool Load(TVyASN1Kind Kind, const TBytes& Data, int Offset, int Count);
  // Kind matched against the stream from its position to its end. The tree keeps the stream,
  // from which values are read when asked for; nullptr loads the empty template.
  bool Load(TVyASN1Kind Kind, std::shared_ptr<TStream> Stream);
  // DER of the loaded tree: values set on it, and for a tree read from data the elements read.
  TBytes Encode();

  // The node of that name in the loaded tree (nullptr when nothing is loaded).
  TVyLexemInfo* GetNode(StringView Name);
  TVyLexemInfo* Nodes(StringView Name) { return GetNode(Name); }
  TVyLexemInfo* operator[](StringView Name) { return GetNode(Name); }
  // The first top-level element of the loaded tree (nullptr when nothing is loaded).
  TVyLexemInfo* GetTopNode();
  TVyLexemInfo* TopNode() { return GetTopNode(); }

  // Schema language: appends one child to Container per element in the characters First to
  // Last (1-based, inclusive) of Text.
  void ParseSchema(const String& Text, int First, int Last, TVyLexemContainer& Container);
  static TVyASN1DataType KeywordToType(StringView Keyword);
  // The first type whose universal tag is Tag, or 26 when none has it.
  static int TagToType(uint8_t Tag);
  // TagToType of every identifier octet, built on first use (the reader asks it at every header).
  static const std::array<uint8_t, 256>& TagTypes();

  // DER reader: matches Container's content from Pos on against its children.
  bool ReadStructure(TVyLexemContainer& Container, int64_t& Pos);
  uint8_t ReadTag(TVyLexemInfo& Node, int64_t& Pos);
  int64_t ReadLength(TVyLexemInfo& Node, int64_t& Pos); // -1 for the indefinite form
  int64_t ReadLongLength(TVyLexemInfo& Node, int Count, int64_t& Pos);

  // DER writer passes: content sizes, output positions, then the bytes.
  static int HeaderSize(int64_t Length);
  void CalcSizes(TVyLexemInfo& Node, int64_t& External);
  int64_t EncodedSize(TVyLexemInfo& Node);
  void AssignOffsets(TVyLexemInfo& Node, int64_t& External);
  void WriteStructure(TVyLexemContainer& Container, TBytes& Buffer);
  void WriteLength(TVyLexemInfo& Node, int64_t Length, TBytes& Buffer);

private:
  struct TElementHeader;
  // Makes a tree cloned from Template what a fresh clone would be, in place: fields taken from
  // the template again, values wiped. False (the tree half reset, to be thrown away) when its
  // shape is no longer the template's.
  // An array's instances become spares that the reader resets when it reuses them (Instance:
  // a spare against its array); WipeSpares wipes the values set on them meanwhile.
  static bool ResetToTemplate(TVyLexemInfo& Node, const TVyLexemInfo& Template, bool Instance,
                              bool WipeSpares);
  // The node's own fields only; false when its class is not the template's.
  static bool ResetFields(TVyLexemInfo& Node, const TVyLexemInfo& Template, bool Instance);
  // Overwrites every value below Node, instances and spares included.
  static void WipeValues(TVyLexemInfo& Node);
  void ParseElements(const String& Text, int First, int Last, TVyLexemContainer& Container,
                     int Depth);
  // reader
  void BeginMatch(int64_t InputSize);
  void OpenSource();
  uint8_t ByteAt(int64_t AbsPos);
  uint8_t ReadByteWithin(TVyLexemInfo& Node, int64_t Limit, int64_t& Pos);
  int64_t ReadLengthWithin(TVyLexemInfo& Node, int64_t Limit, int64_t& Pos);
  void ReadHeader(TVyLexemInfo& C, int64_t Limit, int64_t& Pos, TElementHeader& H);
  bool MatchContainer(TVyLexemContainer& C, int64_t& Pos, int Depth);
  int MatchChild(TVyLexemContainer& C, size_t Index, int64_t& Pos, int Depth);
  bool MatchContent(TVyLexemInfo& N, TVyASN1DataType T, int64_t Length, int Depth);
  bool MatchInstances(TVyLexemArray& A, int64_t Length, int Depth);
  int64_t SkipToEndOfContents(TVyLexemInfo& C, int64_t Pos, int Depth);
  // writer
  void Materialize(TVyLexemInfo& Node, int WrapperHeaders);
  void WriteNode(TVyLexemInfo& Node, TBytes& Buffer);
  void PutByte(TBytes& Buffer, int64_t& At, uint8_t B);
  void PutBytes(TBytes& Buffer, int64_t At, const TBytes& Bytes);

  // Where a name lies in every tree of the loaded kind, when that is one fixed place.
  struct TNamePlace {
    String Name;
    bool Fixed = false;
    std::vector<uint16_t> Path;
  };
  const TNamePlace& NamePlace(StringView Name);
  std::vector<TNamePlace> FNamePlaces; // of the kind FRootKind, looked up by this codec

  std::unique_ptr<TVyLexemRoot> FRoot;
  int FRootKind = -1; // the kind FRoot was cloned from, -1 for none
  std::shared_ptr<TStream> FStream;
  // The bytes being matched, when the source is a memory stream.
  const uint8_t* FMem = nullptr;
  int64_t FMemSize = 0;
  // Nodes that array instances may still add during a match, in proportion to the input.
  int64_t FNodeBudget = 0;
  // Set while a kind is matched whose SEQUENCEs and SETs are all closed (a certificate): an
  // element after the last child known to the schema makes the data not fit.
  bool FClosedStructures = false;
};

// How often the template of a kind has been parsed in this process (for tests of the cache).
int ASN1TemplateParseCount(TVyASN1Kind Kind);

// A codec of this thread for reading, one per kind: a load of the kind its codec read last
// reuses that tree instead of cloning the template again, which is most of the cost of reading
// a small structure. Lent to one reader at a time; a reader that asks while it is lent (a nested
// read of the same kind) gets a codec of its own. Readers take copies of the values, so nothing
// read outlives the lending.
class TVyThreadCodec {
public:
  TVyThreadCodec() = default;
  ~TVyThreadCodec();
  TVyThreadCodec(const TVyThreadCodec&) = delete;
  TVyThreadCodec& operator=(const TVyThreadCodec&) = delete;
  // The codec to load Kind with (asked once per object).
  TVyASN1Compiler& For(TVyASN1Kind Kind);

private:
  TVyASN1Compiler* FCodec = nullptr;
  bool* FLent = nullptr;
  std::unique_ptr<TVyASN1Compiler> FOwn;
};

} // namespace lorq
