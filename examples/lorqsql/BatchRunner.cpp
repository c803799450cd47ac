#include "BatchRunner.h"

#include "rtl/Strings.h"
#include "rtl/Variant.h"
#include "sqlserver/MSSQLConnection.h"
#include "sqlserver/Tds7Connector.h"
#include "sqlserver/platform/TdsClasses.h"
#include "tds/Tds7Session.h"
#include "tds/platform/Tds7Consts.h"

namespace lorq {

namespace {

// Numbers go to the right of a table's column.
bool IsNumericType(uint8_t TdsType) {
  switch (TdsType) {
  case TDS_INT1:
  case TDS_INT2:
  case TDS_INT4:
  case TDS_INT8:
  case TDS_INTN:
  case TDS_FLT4:
  case TDS_FLT8:
  case TDS_FLTN:
  case TDS_DECIMAL:
  case TDS_NUMERIC:
  case TDS_DECIMALN:
  case TDS_NUMERICN:
  case TDS_MONEY:
  case TDS_MONEY4:
  case TDS_MONEYN:
    return true;
  default:
    return false;
  }
}

// The text of a value of the column: dates without a time, times without a date, fractions
// of a second as the column's scale has them (datetime's three), as sqlcmd shows them.
std::string ColumnValueText(const TTdsColumnInfo& Column, const Variant& Value) {
  switch (Column.TdsFieldType) {
  case TDS_DATEN:
    return ValueText(Value, 0).substr(0, 10);
  case TDS_TIMEN:
    return ValueText(Value, Column.Scale).substr(11);
  case TDS_DATETIME2N:
  case TDS_DATETIMEOFFSETN:
    return ValueText(Value, Column.Scale);
  case TDS_DATETIMN:
    if (Column.Size != 4) return ValueText(Value);
    [[fallthrough]];
  case TDS_DATETIM4:
    return ValueText(Value, 0).substr(0, 16); // smalldatetime: to the minute
  case TDS_GUID: {
    std::string g = ValueText(Value); // without the braces the library puts around it
    if (g.size() == 38 && g.front() == '{' && g.back() == '}') g = g.substr(1, 36);
    return g;
  }
  default:
    return ValueText(Value);
  }
}

// The answer's reader: a result opens at its first row (or at its DONE when it has none), each
// row goes to the printer once its last value is read, and the DONE that ends the result
// closes it; a DONE with a count and no result prints the count.
class TPrintingContext : public TTDS7Context {
public:
  TPrintingContext(TTDSSession* Session, TResultPrinter& Printer)
      : TTDS7Context(Session), FPrinter(Printer) {
    OnNullValue = [this](int32_t A, int32_t B, bool IsNull) {
      if (B != 0 || A < 0) return;
      if (A == 0) {
        FlushRow();
        Open();
        FRow.assign(Columns.size(), std::nullopt);
        FHaveRow = true;
      }
      if (IsNull && static_cast<size_t>(A) < FRow.size()) FRow[static_cast<size_t>(A)].reset();
    };
    OnValue = [this](int32_t A, int32_t B, const Variant& V) {
      const size_t i = static_cast<size_t>(A);
      if (B != 0 || A < 0 || !FHaveRow || i >= FRow.size() || i >= Columns.size()) return;
      if (V.IsEmptyOrNull())
        FRow[i].reset();
      else
        FRow[i] = ColumnValueText(Columns[i], V);
    };
  }

  void DoDone(uint16_t Status, uint16_t CurrentCommand, int64_t RowCount) override {
    TTDS7Context::DoDone(Status, CurrentCommand, RowCount);
    const bool counted = (Status & DONE_COUNT) != 0;
    if (!Columns.empty()) {
      FlushRow();
      Open();
      FPrinter.EndResult(counted);
      FOpen = false;
      // The next result comes with metadata of its own.
      Columns.clear();
    } else if (counted) {
      FPrinter.RowsAffected(RowCount);
    }
  }

  // Dates and times of a row as the server sent them, to the last digit of their scale: the
  // engine's row callbacks hand them on as TDateTime, whose double loses the 100 ns of
  // datetime2(7) and the offset of datetimeoffset.
  void ReadRowValues(const TTdsNullValueEvent& OnNull, const TTdsValueEvent& OnVal,
                     const TTdsBlobValueEvent& OnBlob, const TTDSParamInfo& Position,
                     const TTdsColumnInfo& Column, TTdsValueInfo& Value) override {
    const uint8_t type = Column.TdsFieldType;
    const bool temporal = type == TDS_DATEN || type == TDS_TIMEN || type == TDS_DATETIME2N ||
                          type == TDS_DATETIMEOFFSETN || type == TDS_DATETIME ||
                          type == TDS_DATETIM4 || type == TDS_DATETIMN;
    if (!temporal || &Position != &FRowPosition)
      return TTDS7Context::ReadRowValues(OnNull, OnVal, OnBlob, Position, Column, Value);
    const int32_t a = Position.ParamId;
    if (OnNull) OnNull(a, 0, Value.IsNull);
    if (Value.IsNull || !OnVal) return;
    const uint8_t* d = Value.Data.data();
    const int32_t len = static_cast<int32_t>(Value.Data.size());
    if (type == TDS_DATETIMEOFFSETN)
      return OnVal(a, 0, Variant(DecodeDateTimeOffset(d, len, Column.Scale)));
    TSQLTimeStamp ts;
    if (type == TDS_DATETIME || type == TDS_DATETIM4 || type == TDS_DATETIMN)
      ts = DecodeClassicDateTime(type, d, len);
    else
      ReadDateTimeValue(type, Column.Scale, len, d, ts);
    OnVal(a, 0, Variant(ts));
  }

  // After a failure that cut the answer: what came of the open result is printed.
  void CloseOpenResult() {
    if (!FOpen && !FHaveRow) return;
    FlushRow();
    Open();
    FPrinter.EndResult(false);
    FOpen = false;
  }

private:
  void Open() {
    if (FOpen) return;
    std::vector<TResultColumn> columns;
    for (const TTdsColumnInfo& c : Columns)
      columns.push_back({StringToUtf8(c.Name), IsNumericType(c.TdsFieldType)});
    FPrinter.BeginResult(std::move(columns));
    FOpen = true;
  }
  void FlushRow() {
    if (!FHaveRow) return;
    FPrinter.Row(std::move(FRow));
    FRow.clear();
    FHaveRow = false;
  }

  TResultPrinter& FPrinter;
  bool FOpen = false;
  bool FHaveRow = false;
  std::vector<TResultValue> FRow;
};

} // namespace

TBatchRunner::TBatchRunner(TMSSQLConnection& Connection, TResultPrinter& Printer)
    : FConnection(Connection), FPrinter(Printer) {
  // PRINT and the other messages below error level come through the connector, in order with
  // the answer's tokens.
  FConnection.GetTDS7Connector()->OnInfoMessage = [this](const TTdsMessage& M) {
    FPrinter.Message(StringToUtf8(M.Text));
  };
}

TBatchRunner::~TBatchRunner() {
  if (auto* c = FConnection.GetTDS7Connector()) c->OnInfoMessage = nullptr;
}

void TBatchRunner::Run(const String& Batch) {
  TPrintingContext c(&FConnection.Session(), FPrinter);
  c.ConvertCharsByCollation = true;
  c.CommandText = Batch;
  TMSSQLConnection::RunContext(c, [&c] { c.CloseOpenResult(); });
}

int TRunnerScript::FirstLineOf(const EScriptError& E) {
  const String& sql = E.SQL();
  int breaks = 0;
  size_t i = 0;
  while (i < sql.size()) {
    const Char c = sql[i];
    const Char next = i + 1 < sql.size() ? sql[i + 1] : 0;
    if (c == u'\n') {
      ++breaks, ++i;
    } else if (c == u' ' || c == u'\t' || c == u'\r') {
      ++i;
    } else if (c == u'-' && next == u'-') {
      while (i < sql.size() && sql[i] != u'\n')
        ++i;
    } else if (c == u'/' && next == u'*') {
      int depth = 0; // T-SQL's block comments nest
      do {
        if (sql[i] == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
          ++depth, i += 2;
        } else if (sql[i] == u'*' && i + 1 < sql.size() && sql[i + 1] == u'/') {
          --depth, i += 2;
        } else {
          breaks += sql[i] == u'\n';
          ++i;
        }
      } while (depth > 0 && i < sql.size());
    } else {
      break;
    }
  }
  return E.Line() - breaks;
}

void TRunnerScript::ExecuteStatement(const String& SQL, int StatementType) {
  (void)StatementType;
  FRunner.Run(SQL);
}

} // namespace lorq
