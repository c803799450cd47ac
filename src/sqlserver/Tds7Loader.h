#pragma once
// TTDS7Loader: the SQL Server bulk loader. It describes the target table, leaves out the
// columns whose values the server makes (identity unless kept, timestamp, read-only), sends
// the rows as INSERT BULK and BULK messages in batches, and switches IDENTITY_INSERT around a
// load that keeps identity values. TMSLoaderColumn is one column with its wide-text choice.
#include <memory>

#include "sqlserver/platform/TdsClasses.h"
#include "tds/TdsTypes.h"

namespace lorq {

class TMSSQLConnection;
class TTDS7Command;
class TTDS7Context;

inline constexpr Char SOnlyDirectSupported[] = u"Only Direct supported";
inline constexpr Char SLoaderUnknownColumn[] = u"Table %s has no column %s";
inline constexpr Char SLoaderNoColumns[] = u"Table %s has no columns to load";
inline constexpr Char SLoaderTypeNotSupported[] =
    u"Column %s: bulk load of TDS type %.2X is not supported";
inline constexpr Char SLoaderRowsLoaded[] = u"%s (rows loaded before the failure: %d)";

// A load the server or a value refused part-way: the rows of the batches before the failing
// one are committed, those of the failing batch are not.
class ELoaderError : public EKqError {
public:
  ELoaderError(const Exception& Cause, int64_t RowsLoaded);
  ELoaderError(const ELoaderError& Other);
  int64_t RowsLoaded() const { return FRowsLoaded; }
  const Exception& Cause() const { return *FCause; }
  LORQ_EXCEPTION_BODY(ELoaderError)

private:
  int64_t FRowsLoaded;
  std::unique_ptr<Exception> FCause;
};

// How a client sends a column the server described: the fixed-width types in their nullable
// form, so that every value carries its length. ClientTypeLength is the length its TYPE_INFO
// gives (the value width, a decimal's bytes by its precision, or the column's size).
uint8_t ClientTdsType(const TTdsColumnInfo& Column);
int32_t ClientTypeLength(const TTdsColumnInfo& Column);
// One value of a column in a row a client sends (a bulk load's ROW, a table-valued parameter's
// row) into the context's write buffer. Text, ntext and image values carry a text pointer
// only with TextPointers (the bulk form). A value that does not fit the column is refused,
// never cut.
void WriteClientValue(TTDS7Context& Context, const TTdsColumnInfo& Column, const Variant& Value,
                      bool TextPointers);

class TSqlLoaderColumn : public TQxLoaderColumn {
public:
  bool Skiped = false; // its values are not sent
};

class TMSLoaderColumn : public TSqlLoaderColumn {
public:
  bool IsWide = false; // the server holds it as UTF-16 text
  // With IsWide, string becomes wide string and memo wide memo.
  virtual void UpdateDataType(uint16_t Value);
  // The column as the table describes it.
  TTdsColumnInfo ServerColumn;
};

class TTDS7Loader : public TTDSLoader {
public:
  TTDS7Loader();
  ~TTDS7Loader() override;

  // Refuses a connection whose provider is not the direct one, describes the table and fills
  // the columns: those added before by name (the table's others are not loaded), else all of
  // the table's.
  void Prepare() override;
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;
  virtual std::unique_ptr<TMSLoaderColumn> GetColumnClass() const {
    return std::make_unique<TMSLoaderColumn>();
  }
  // Rows the server committed since Prepare.
  int64_t RowsLoaded() const { return FRowsLoaded; }
  // The statement text of the last batch (for the log).
  const String& LastInsertBulk() const { return FLastInsertBulk; }

  bool KeepIdentity = false;
  bool KeepNulls = false;
  bool CheckConstraints = false;
  bool FireTrigger = false;
  bool LockTable = false;
  bool SkipReadOnlyFieldDescs = true;
  int32_t RowsPerBatch = 0; // 0: one batch per load
  int32_t KilobytesPerBatch = 0;

protected:
  virtual void FillColumn(TMSLoaderColumn& Column, const TTdsColumnInfo& Field);
  // Whether the column's values are left to the server; stored in the column.
  virtual bool MarkSkippedParam(TMSLoaderColumn& Column);
  void BeginIdentityInsert() override;
  void EndIdentityInsert() override;
  void LoadRows(const std::vector<std::vector<Variant>>& Rows) override;

private:
  TMSSQLConnection& Connection() const;
  // Runs a SQL batch to its end on Command (made on the connection when missing); Columns
  // takes the metadata of its last result.
  void RunSql(std::unique_ptr<TTDS7Command>& Command, const String& Text,
              std::vector<TTdsColumnInfo>* Columns = nullptr);
  void WriteColumnEntry(const TMSLoaderColumn& Column);
  String InsertBulkText() const;
  String QuotedTable() const;

  std::vector<TMSLoaderColumn*> FSent; // the columns whose values go out, in table order
  std::vector<int> FSentIndex;         // their positions in the collected rows
  bool FHasIdentity = false;
  // Runs the IDENTITY_INSERT statements; exists only during a load.
  std::unique_ptr<TTDS7Command> FIdentityCommand;
  // Describes the table and sends INSERT BULK.
  std::unique_ptr<TTDS7Command> FStatementCommand;
  int64_t FRowsLoaded = 0;
  String FLastInsertBulk;
  std::unique_ptr<TTDS7Context> FBulkContext;
};

} // namespace lorq
