#pragma once
// TTDS7RecordSet: the record set of the direct (TDS 7) provider. It describes result columns
// as TMSFieldDesc from the column records the context read (COLMETADATA, TABNAME, COLINFO),
// fetches through static, keyset and dynamic server cursors (sp_cursorfetch, deleted rows
// skipped), and inserts, updates and deletes through them (sp_cursor).
#include "sqlserver/platform/TdsRecordSet.h"

namespace lorq {

class TMSFieldDesc : public TSqlFieldDesc {
public:
  String AssemblyTypename;
  String UDTSchemaname;
  String UDTName;
  String UDTCatalogname;
};

// The server's database type code of a field (301 bit ... 329 xml; 0 unknown).
uint16_t GetDBType(uint16_t Internal, bool Long, bool Fixed, bool Timestamp, int32_t DBLength);
// The identifiers of a (possibly quoted) multi-part table name.
std::vector<String> SplitTableName(const String& Name);

inline constexpr Char SWrongAmountOfParameters[] = u"Wrong amount of parameters %d in TableName %s";
inline constexpr Char SNotAllowedCursorType[] = u"Not allowed cursor type %d";
inline constexpr Char SSFAndServerCursors[] = u"Smart fetch cannot be used with server cursors";
inline constexpr Char SDMandServerCursors[] = u"Server cursors cannot be used in disconnected mode";

class TTDS7RecordSet : public TTDSRecordSet {
public:
  TTDS7RecordSet();
  // Stops a background fetch before any part of the object goes: the worker calls this
  // class's virtual operations until it is joined.
  ~TTDS7RecordSet() override;

  std::unique_ptr<TSqlFieldDesc> CreateFieldDesc() const override {
    return std::make_unique<TMSFieldDesc>();
  }
  bool IsServerCursor() const override { return IsServerCursorType(GetCursorType()); }
  bool IsStaticCursor() const override {
    const TMSCursorType t = GetCursorType();
    return t == TMSCursorType::ctStatic || t == TMSCursorType::ctKeyset;
  }
  bool IsDynamicCursor() const override { return GetCursorType() == TMSCursorType::ctDynamic; }
  bool IsWideField(const TFieldDesc& Field) const override {
    return (Field.SubDataType & 0x8000) != 0;
  }
  TMSCursorType CursorType() const { return FCursorType; }
  void SetCursorType(TMSCursorType Value);
  // The cursor type in force: the one the server granted while a cursor is open.
  TMSCursorType GetCursorType() const;
  // The absolute number of the row fetched last through a static or keyset cursor.
  int32_t CurrentRowNo() const { return FCurrentRowNo; }
  // The bookmark of the current row: its row number for a static or keyset cursor.
  TBookmark GetBookmark() const;

  bool UnicodeFields = true;
  bool WideMemos = true;
  bool SmartFetch = false;
  bool SensibleBCDMapping = false;
  bool FlatBuffers = false;

  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;

  void FillFieldDesc(TSqlFieldDesc& Field, int ColumnIndex) override;

protected:
  void ApplyCursorType() override;
  bool NeedCursorFetch() const override;
  int32_t FetchCursorRows(int32_t Rows, bool FetchBack) override;
  void InitFetchedBlock(int32_t RowsFetched, bool FetchBack) override;
  void InternalAppend(const TRowBuffer& RecBuf) override;
  void InternalUpdate(const TRowBuffer& RecBuf) override;
  void InternalDelete() override;

private:
  bool GetWideMemos() const;
  int32_t FetchOnce(int32_t Rows, bool FetchBack, bool& Deleted);
  std::vector<TCursorColumnValue> ColumnValues(const TRecordView& R, const TRecordView* Old);
  String CursorTableName() const;
  TMSCursorType FCursorType = TMSCursorType::ctDefaultResultSet;
  int32_t FCurrentRowNo = 0;
};

} // namespace lorq
