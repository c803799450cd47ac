#pragma once
// TMSSQLMetaData: SQL Server's metadata kinds by name, the layouts of the results that are
// built row by row, and the kinds answered by SQL texts of their own (indexes, constraint
// columns and, in this form, procedures). The TDS classes (Tds7MetaData.h) answer the other
// kinds with the server's catalog procedures.
#include <cstdint>
#include <memory>

#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TMSSQLConnection;

enum class TMSMetaDataType : uint8_t {
  _otDatabases = 0,
  _otTables = 1,
  _otTableConstraints = 2,
  _otColumns = 3,
  _otIndexes = 4,
  _otIndexColumns = 5,
  _otStoredProcs = 6,
  _otStoredProcParams = 7,
  _otColumnPrivileges = 8,
  _otForeignKeys = 9,
  _otPrimaryKeys = 10,
  _otLinkedServers = 11,
  _otServerTypes = 12,
  _otSchemata = 13,
  _otStatistics = 14,
  _otAliases = 15,
  _otSynonyms = 16,
  _otViews = 17,
  _otSystemTables = 18,
  _otGlobalTempTables = 19,
  _otLocalTempTables = 20,
  _otSystemViews = 21,
  _otAliasesInfo = 22,
  _otTablesInfo = 23,
  _otSynonymsInfo = 24,
  _otSystemTablesInfo = 25,
  _otViewsInfo = 26,
  _otGlobalTempTablesInfo = 27,
  _otLocalTempTablesInfo = 28,
  _otExternalTablesInfo = 29,
  _otSystemViewsInfo = 30,
  _otTablePrivileges = 31,
  _otAssemblies = 32,
  _otAssemblyDependencies = 33,
  _otUserTypes = 34,
  _otXMLCollections = 35,
  _otCheckConstraints = 36,
  _otCheckConstraintsByTable = 37,
  _otConstraintColumnUsage = 38,
  _otTableStatistics = 39,
  _otTableTypes = 40,
  _otTableTypePrimaryKeys = 41,
  _otTableTypeColumns = 42,
  _otUnknown = 43
};

class TMSSQLMetaData : public TQxMetaData {
public:
  TMSSQLMetaData();
  ~TMSSQLMetaData() override;

  // The kind for a name in any letter case; _otUnknown for a name that is none of them.
  static TMSMetaDataType ConvertToMetaDataType(StringView Name);
  // The lower-case name of a kind ("" for _otUnknown).
  static String MetaDataKindName(TMSMetaDataType Kind);
  // The connection of the catalog record set's command (else the one of the request).
  TMSSQLConnection* GetConnection() const;
  // The function that turns a schema or owner id into a name: user_name before SQL Server
  // 2005, schema_name from it on.
  String GetSchemaNameFunc();
  // The record set that catalog queries run in (made on the first request).
  TQxRecordSet* RecordSet() const { return FRecordSet.get(); }

protected:
  TMemData* InternalGetMetaData(const String& MetaDataKind,
                                const TRestrictions& Restrictions) override;
  void InternalGetMetaDataKindsList(std::vector<String>& List) override;
  virtual void CreateTablesFields();
  virtual void CreateColumnsFields();
  virtual void CreateProceduresFields();
  TMemData* GetProcedures(const TRestrictions& Restrictions) override;
  virtual void CreateProcedureParametersFields();
  TMemData* GetIndexes(const TRestrictions& Restrictions) override;
  virtual void CreateIndexColumnsFields();
  virtual void CreateConstraintsFields();
  TMemData* GetConstraintColumns(const TRestrictions& Restrictions) override;
  virtual void CreateDatabasesFields();
  // Kinds no class of this layer answers: raises.
  [[noreturn]] virtual void RequestIRowset(TMSMetaDataType Kind, const TRestrictions& Restrictions);

  // The catalog record set of this family.
  virtual std::unique_ptr<TQxRecordSet> CreateRecordSet() = 0;
  // Runs SQL in the catalog record set (closed first) and opens it with every row fetched.
  virtual void OpenRecordSet(const String& SQL) = 0;
  void CloseRecordSet();
  // Opens the result store with the layout the last Create...Fields made.
  void OpenResult();
  // What the server is, asked of the connection.
  virtual bool IsSQLAzure();
  virtual int ServerMajorVer();

  std::unique_ptr<TQxRecordSet> FRecordSet;

private:
  TQxRecordSet& EnsureRecordSet();
};

} // namespace lorq
