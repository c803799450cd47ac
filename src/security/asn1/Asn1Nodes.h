#pragma once
// The nodes of an ASN.1 tree: a plain node, an OID node with a fixed value, a container of
// children, an array with its element instances, and the root that holds the source stream.
// A parsed schema gives a template tree; every load works on a clone of it.
#include <memory>
#include <optional>
#include <vector>

#include "rtl/Streams.h"
#include "rtl/Time.h"
#include "security/VyStreamSegment.h"
#include "security/asn1/Asn1Types.h"

namespace lorq {

class TVyASN1Compiler;
class TVyLexemInfo;
class TVyLexemContainer;
using TVyLexemInfos = std::vector<std::unique_ptr<TVyLexemInfo>>;

// The one process-wide copy of a text (the empty text included); it lives as long as the process.
const String* InternedText(String Text);

// The node classes, for the virtual constructor and for "exactly this class" tests.
enum class TVyLexemClass : uint8_t { lcInfo, lcOID, lcContainer, lcArray, lcRoot };

class TVyLexemInfo {
public:
  TVyLexemInfo();
  virtual ~TVyLexemInfo();
  TVyLexemInfo(const TVyLexemInfo&) = delete;
  TVyLexemInfo& operator=(const TVyLexemInfo&) = delete;

  // A new, empty node of the given class.
  static std::unique_ptr<TVyLexemInfo> Create(TVyLexemClass NodeClass);
  // Kept in a field, not asked of a virtual function: the reader tests it at every node.
  TVyLexemClass ClassType() const { return FClass; }
  bool IsContainer() const { return FClass >= TVyLexemClass::lcContainer; }
  inline TVyLexemContainer* AsContainer();

  // Element instances of an array node (seInvalidInputArgs / seCannotConvert elsewhere).
  virtual TVyLexemInfo* GetItem(int Index);
  virtual int GetCount() const;
  virtual void SetCount(int Value);
  // Copies offset, size, header size, type, name, tag, status and allowed types.
  virtual void AssignTo(TVyLexemInfo& Dest) const;
  // A copy of NodeClass (this node's own class when none) whose parent is this node;
  // containers copy their children too, arrays never their instances.
  virtual std::unique_ptr<TVyLexemInfo> Clone(std::optional<TVyLexemClass> NodeClass = {});
  // The node of that name below this one; seLexemNotFound when there is none.
  virtual TVyLexemInfo* GetChild(StringView Name);
  // The chosen alternative of a CHOICE, else the node itself.
  virtual TVyLexemInfo* GetSelected();
  virtual void SelectAlternative(StringView Name);

  // GetChild, resolved to the chosen alternative when the result is a CHOICE with one.
  TVyLexemInfo* GetNode(StringView Name);
  TVyLexemInfo* Nodes(StringView Name) { return GetNode(Name); }
  TVyLexemInfo* operator[](StringView Name) { return GetNode(Name); }
  TVyLexemInfo* Items(int Index) { return GetItem(Index); }
  int Count() const { return GetCount(); }

  const String& Name() const { return *FName; }
  TVyASN1DataType DataType() const { return FValue.DataType; }
  // Only while the type is ANY (else seDataTypeIsSet).
  void SetDataType(TVyASN1DataType Value);
  bool IsEmpty() const { return FStatus.Contains(TVyLexemStatus::lsEmpty); }
  int64_t GetOffset() const { return FValue.Offset; }
  // Where the node's content lies in the source stream; seInternalError for a present node of a
  // tree without one.
  TVyStreamSegmentRec GetValueSegment() const;
  // The source stream of the tree (nullptr for a tree loaded without data); seInvalidInputArgs
  // when the node does not hang below a root.
  std::shared_ptr<TStream> GetStream() const;
  // Clears lsEmpty on every ancestor up to the root.
  void MarkPresent();

  // Read-only views of the fields.
  TVyLexemInfo* Parent() const { return FParent; }
  uint8_t Tag() const { return FTag; }
  TVyLexemStatuses Status() const { return FStatus; }
  TVyASN1DataTypes AllowedTypes() const { return FAllowedTypes; }
  const TVyLexemValue& Value() const { return FValue; }

  // Typed values. Getters read the element from the source stream; setters prepare Data for the
  // writer and make the node and its ancestors present.
  TBytes EncodedData() const; // the whole element, header included
  void SetEncodedData(const TBytes& Data);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Data);
  String AsString() const;
  void SetAsString(StringView Text);
  String AsWideString() const;
  void SetAsWideString(StringView Text);
  bool AsBoolean() const;
  void SetAsBoolean(bool B);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t V);
  TBytes AsBigInteger() const;
  void SetAsBigInteger(const TBytes& V);
  String AsOID() const;
  void SetAsOID(StringView OID);
  TDateTime AsDateTime() const;
  // On a collapsed CHOICE of the two times: UTCTime for 1950 to 2049, else GeneralizedTime.
  void SetAsDateTime(TDateTime When);
  // Content of that size supplied outside the encoder (0 withdraws it).
  void SetExternalSize(int64_t Size);

protected:
  friend class TVyASN1Compiler;
  friend class TVyLexemContainer;
  friend class TVyLexemArray;

  explicit TVyLexemInfo(TVyLexemClass NodeClass);
  TStream* SourceStream() const;
  void ForgetData();
  void ValueWritten();
  // Flags the root of the tree this node hangs in (if any) as changed in shape.
  void ShapeChanged();

  TVyLexemValue FValue;
  TVyLexemInfo* FParent = nullptr; // not owned
  // Names and fixed OIDs come from the schema texts and never change: every tree shares one
  // process-wide copy of each, so cloning a template copies no text.
  const String* FName;
  TVyLexemStatuses FStatus;
  TVyASN1DataTypes FAllowedTypes;
  uint8_t FTag = 0;
  // An element instance of an array: its content is written without a header of its own.
  bool FInstance = false;
  const TVyLexemClass FClass;
};

class TVyOIDLexemInfo : public TVyLexemInfo {
public:
  TVyOIDLexemInfo() : TVyLexemInfo(TVyLexemClass::lcOID) {}
  void AssignTo(TVyLexemInfo& Dest) const override;
  const String& FixedValue() const { return *FFixedValue; }

protected:
  friend class TVyASN1Compiler;
  const String* FFixedValue = InternedText(String()); // fixed by the schema, empty for none
};

class TVyLexemContainer : public TVyLexemInfo {
public:
  TVyLexemContainer();
  ~TVyLexemContainer() override;
  void AssignTo(TVyLexemInfo& Dest) const override;
  std::unique_ptr<TVyLexemInfo> Clone(std::optional<TVyLexemClass> NodeClass = {}) override;
  TVyLexemInfo* GetChild(StringView Name) override;
  TVyLexemInfo* GetSelected() override;
  void SelectAlternative(StringView Name) override;

  // Appends a child of the class that the type needs (an array when IsArray).
  TVyLexemInfo* AddChild(TVyASN1DataType DataType, bool IsArray);
  const TVyLexemInfos& Children() const { return FChildren; }
  int ChildCount() const { return static_cast<int>(FChildren.size()); }
  TVyLexemInfo* Child(int Index) const { return FChildren.at(static_cast<size_t>(Index)).get(); }
  int Selected() const { return FSelected; }

  // Breadth-first among the direct children, then depth-first below them; instances of an
  // array are searched in place of its template; names compare without regard to case.
  static TVyLexemInfo* FindByName(TVyLexemInfo* Node, StringView Name);
  // True when Name belongs to exactly one node of the tree Root and that node hangs below plain
  // containers only (no array, CHOICE or ANY): FindByName from Root then finds it at the same
  // place in every tree of Root's shape, whatever the data. Path gets the child indices.
  static bool FixedPlace(const TVyLexemInfo& Root, StringView Name, std::vector<uint16_t>& Path);

protected:
  friend class TVyASN1Compiler;
  friend class TVyLexemInfo;
  explicit TVyLexemContainer(TVyLexemClass NodeClass) : TVyLexemInfo(NodeClass) {}
  TVyLexemInfos FChildren;
  int32_t FSelected = -1; // index of the chosen CHOICE alternative
};

inline TVyLexemContainer* TVyLexemInfo::AsContainer() {
  return IsContainer() ? static_cast<TVyLexemContainer*>(this) : nullptr;
}

class TVyLexemArray : public TVyLexemContainer {
public:
  TVyLexemArray() : TVyLexemContainer(TVyLexemClass::lcArray) {}
  ~TVyLexemArray() override;
  TVyLexemInfo* GetItem(int Index) override;
  int GetCount() const override;
  // Grows with copies of this node's template or shrinks from the end (ARRAY, SEQ, SET only).
  void SetCount(int Value) override;

protected:
  friend class TVyASN1Compiler;
  friend class TVyLexemContainer;
  explicit TVyLexemArray(TVyLexemClass NodeClass) : TVyLexemContainer(NodeClass) {}
  std::unique_ptr<TVyLexemInfos> FItems; // element instances, created on first use
  // Instances of an earlier load of the same tree, reset, for the reader to reuse.
  std::unique_ptr<TVyLexemInfos> FSpare;
};

class TVyLexemRoot : public TVyLexemArray {
public:
  TVyLexemRoot() : TVyLexemArray(TVyLexemClass::lcRoot) {}
  const std::shared_ptr<TStream>& Stream() const { return FStream; }

protected:
  friend class TVyASN1Compiler;
  friend class TVyLexemInfo;
  std::shared_ptr<TStream> FStream; // the source of the values, nullptr without data
  // A value was set on some node (or copied in by encoding) since the tree was last reset.
  bool FValuesSet = false;
  // A node was added or renamed since the load: the tree may no longer have its template's shape.
  bool FShapeChanged = false;
};

} // namespace lorq
