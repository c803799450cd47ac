#pragma once
// TSqlRecordSet: the record-set layer the SQL Server record sets share. Field descriptors with
// the base table and the server's database type (TSqlFieldDesc), table infos with the base
// table name (TSqlTableInfo), the rules for key, identity and timestamp fields, the scan of the
// SQL text for table names and aliases, positioning by bookmark through server cursors, blob
// fields (XML included), the disconnected mode, and the fetch of all rows on a worker thread.
#include <memory>
#include <mutex>
#include <thread>

#include "sqlserver/SqlCommand.h"
#include "sqlserver/platform/MSDataTypeMap.h"
#include "sqlserver/platform/QxAccess.h"
#include "sqlserver/platform/QxThread.h"

namespace lorq {

class TSqlFieldDesc : public TFieldDesc {
public:
  String BaseCatalogName;
  String BaseSchemaName;
  String BaseTableName;     // without catalog and schema
  bool IsTimestamp = false; // a rowversion column
  bool IsLong = false;      // text, ntext or image
  String XMLSchemaCollectionCatalogName;
  String XMLSchemaCollectionSchemaName;
  String XMLSchemaCollectionName;
  bool XMLTyped = false;
  // What the mapping rules see: the server's type code (301 bit ... 329 xml), its length and
  // scale. DBLength counts bytes for 8-bit text (the column's size), characters for wide text.
  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  // The table the column belongs to (an entry of the record set's table infos), or none.
  TQxTableInfo* TableInfo = nullptr;
  int ActualFieldNo = 0; // the column's ordinal in the result
  String Expression;
};

class TSqlRecordSet;

// The fetch of all rows on a thread of its own.
class TSqlFetchExecutor : public TQxThreadWrapper {
public:
  explicit TSqlFetchExecutor(TSqlRecordSet& Owner) : FOwner(Owner) {}
  ~TSqlFetchExecutor() override { Join(); }

protected:
  void InternalExecute() override;

private:
  TSqlRecordSet& FOwner;
};

// How a SQL text names a table: catalog, schema and name, the catalog left out when it is the
// current database. Parts are quoted as the server needs them.
String GenerateTableName(const String& Catalog, const String& Schema, const String& Name,
                         const String& DefaultCatalog);

class TSqlRecordSet : public TQxRecordSet {
public:
  TSqlRecordSet();
  ~TSqlRecordSet() override;

  // Fields.
  virtual std::unique_ptr<TSqlFieldDesc> CreateFieldDesc() const {
    return std::make_unique<TSqlFieldDesc>();
  }
  TSqlFieldDesc& SqlField(int FieldNo) const { return static_cast<TSqlFieldDesc&>(Field(FieldNo)); }
  std::unique_ptr<TQxTableInfo> CreateTableInfo() const override {
    return std::make_unique<TSqlTableInfo>();
  }
  void Open() override;

  // Key fields of the updating table (all tables with ForceUseAllFields): key or identity
  // fields, a field repeated under the same base table and name taken once.
  virtual void FillKeyFieldDescs(std::vector<TSqlFieldDesc*>& KeyFields, bool ForceUseAllFields);
  // The identity field and the timestamp field of the updating table (the first of each).
  void DetectIdentityField();
  TSqlFieldDesc* IdentityField() const { return FIdentityField; }
  TSqlFieldDesc* TimestampField() const { return FTimestampField; }
  bool ReadOnlyIdentity = false; // identity fields become read-only
  int FindTableInfoBySimpleName(const String& Name) const;
  void ApplyColumnsInfo(TQxColumnsInfo& ColumnsInfo, bool ReQuery, int TableCount, int Count);
  virtual bool IsCaseSensitive() const { return false; }

  // Tables and aliases of the command's SQL text; CurrentDatabase drops a three-part name's
  // catalog when it is the current one.
  void FillTablesAliases(const String& CurrentDatabase);
  bool TableInfoWasModified() const { return FTableInfoWasModified; }

  // Positioning; for server cursors by row number through the cursor.
  void SetToBegin();
  void SetToEnd();
  bool SetToBookmark(const TBookmark& Bookmark);
  int CompareBookmarks(const TBookmark& B1, const TBookmark& B2) const;
  void FetchToBookmarkValue();
  void SetIndexFieldNames(StringView Value);

  // Changes that go through the server cursor when one is open.
  void InsertRecord(const TRowBuffer& RecBuf);
  void UpdateRecord(const TRowBuffer& RecBuf);
  void DeleteRecord();

  // Blobs: XML and the memos are text blobs (UTF-16 for wide memos and XML).
  TSharedRef<TMemoryBlob> CreateBlob(const TFieldDesc& Field) const;
  String GetFieldStrValue(const TRecordView& R, int FieldNo) const;

  // The fetch of all rows: inline for a blocking command, else on the fetch executor, which
  // the caller starts with ResumeFetch and waits for with WaitForFetch.
  void FetchAll() override;
  void BreakFetch() override;
  void ResumeFetch();
  // On the caller's thread: delivers the events the worker queued (after-fetch) and answers
  // whether it has ended; when it has, its failure is raised here (a cancel is none).
  bool ProcessFetchEvents();
  void WaitForFetch();
  TSqlFetchExecutor* FetchExecutor() const { return FFetchExecutor.get(); }
  bool FetchingAll() const { return FFetchingAll.load(); }
  void SortItems() override;
  void Disconnect() override;

  bool GetDisconnectedMode() const { return FDisconnectedMode; }
  void SetDisconnectedMode(bool Value) { FDisconnectedMode = Value; }
  bool GetUidWithBraces() const;
  bool NonBlocking = false;
  bool CursorUpdate() const { return FCursorUpdate; }
  void SetCursorUpdate(bool Value) { FCursorUpdate = Value; }
  const TMSMapRules* MapRules = nullptr; // the field-type mapping rules, when there are any

  virtual bool IsServerCursor() const { return false; }
  virtual bool IsStaticCursor() const { return false; }
  virtual bool IsDynamicCursor() const { return false; }
  virtual bool LoadKeyFieldsFromDB() const { return false; }
  virtual bool IsWideField(const TFieldDesc& Field) const = 0;
  virtual bool ExceptionIsCanceled(const Exception& E) const {
    (void)E;
    return false;
  }
  // Errors of the background fetch go to this handler too (it may clear Fail).
  TErrorProc OnFetchError;

  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;

protected:
  int32_t GetBufferSize(uint16_t DataType, int32_t Size) const override;
  bool InternalFetch(bool FetchBack) override;
  // The fetch step itself, under the fetch lock.
  virtual bool DoFetch(bool FetchBack) = 0;
  void DoAfterFetch() override;
  // The server side of a change through a cursor.
  virtual void InternalAppend(const TRowBuffer& RecBuf) { (void)RecBuf; }
  virtual void InternalUpdate(const TRowBuffer& RecBuf) { (void)RecBuf; }
  virtual void InternalDelete() {}
  // Clears what the store holds of a server cursor's rows.
  void ClearCursorWindow();

  void DoFetchAll();
  void EndFetchAll();
  void DoFetchException(const Exception& E, bool& Fail);

  bool FTableInfoWasModified = false;
  std::unique_ptr<TSqlFetchExecutor> FFetchExecutor;
  std::atomic<TSqlFetchExecutor*> FRunningExecutor{nullptr};
  std::atomic<std::thread::id> FWorkerThread{};
  bool FDisconnectedMode = false;
  TSqlFieldDesc* FTimestampField = nullptr;
  TSqlFieldDesc* FIdentityField = nullptr;
  bool FLastFetchBack = false;
  bool FCursorUpdate = true;
  bool FFetchFromBookmark = false;
  int32_t FBookmarkSize = 4;
  int32_t FBookmarkValue = -1;
  std::atomic<bool> FFetchingAll{false};
  bool FSortWhenFetched = false;
  // Held around each fetch step: the worker and the caller never drive the context at once.
  std::recursive_mutex FFetchLock;
  friend class TSqlFetchExecutor;
};

} // namespace lorq
