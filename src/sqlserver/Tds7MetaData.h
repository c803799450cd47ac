#pragma once
// TTDS7MetaData: the metadata kinds answered with the server's catalog procedures (the OLE DB
// schema-rowset procedures of "sys"), whose rows are copied into the layouts of
// TMSSQLMetaData; TTDS7MetaData2000: the same with the older procedures of "dbo" for SQL
// Server 2000 and before. Every restriction reaches the SQL as a string literal.
#include <functional>

#include "sqlserver/MSSQLMetaData.h"

namespace lorq {

class TTDS7RecordSetCommand;

class TTDS7MetaData : public TMSSQLMetaData {
public:
  TTDS7MetaData();
  ~TTDS7MetaData() override;

  // The text a restriction value takes in a query: NULL when it is empty (after trimming),
  // else a string literal with its quotes doubled.
  static String QuoteRestriction(StringView Value);
  const String& SystemSchema() const { return FSystemSchema; }

protected:
  // A TTDS7RecordSet over a command of the request's connection.
  std::unique_ptr<TQxRecordSet> CreateRecordSet() override;
  // Runs SQL in the record set, reads every row and the rest of the answer, so that the
  // session is free while the rows are used.
  void OpenRecordSet(const String& SQL) override;
  TMemData* GetTables(const TRestrictions& Restrictions) override;
  TMemData* GetColumns(const TRestrictions& Restrictions) override;
  TMemData* GetProcedures(const TRestrictions& Restrictions) override;
  TMemData* GetProcedureParameters(const TRestrictions& Restrictions) override;
  TMemData* GetIndexColumns(const TRestrictions& Restrictions) override;
  TMemData* GetConstraints(const TRestrictions& Restrictions) override;
  TMemData* GetDatabases(const TRestrictions& Restrictions) override;
  // Copies the current catalog row of a tables query into the current result record.
  virtual void CopyTableRecord(const TDataHelper& Source, const TDataHelper& Dest);

  // Shared bodies. Fill gets each catalog row and the new result record; it answers whether
  // the record is appended.
  using TRowCopy = std::function<bool(const TDataHelper& Source, const TDataHelper& Dest)>;
  void CopyRows(const TRowCopy& Fill);
  // One result record per catalog row, through CopyTableRecord.
  void CopyAllRecords();
  TMemData* GetTablesByType(const TRestrictions& Restrictions, const String& QueryFormat,
                            const String& TypeFormat, const String& TypeQuote);
  // SourceColumns: catalog, schema, procedure, parameter, position, data type, length,
  // precision, scale.
  TMemData* CopyProcedureParameters(const std::vector<int>& SourceColumns);
  // SourceColumns: catalog, schema, name, and at 7 and 8 the creation and modification dates
  // (-1: none).
  TMemData* GetProceduresList(const TRestrictions& Restrictions, const String& QueryFormat,
                              const std::vector<int>& SourceColumns);

  String FSystemSchema;

private:
  std::unique_ptr<TTDS7RecordSetCommand> FCommand;
};

class TTDS7MetaData2000 : public TTDS7MetaData {
public:
  TTDS7MetaData2000();

protected:
  TMemData* GetTables(const TRestrictions& Restrictions) override;
  TMemData* GetProcedures(const TRestrictions& Restrictions) override;
  TMemData* GetProcedureParameters(const TRestrictions& Restrictions) override;
  void CopyTableRecord(const TDataHelper& Source, const TDataHelper& Dest) override;
};

} // namespace lorq
