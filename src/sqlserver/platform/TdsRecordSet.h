#pragma once
// TTDSRecordSet: the TDS record-set base. It opens a result through its command, makes one field
// descriptor per column record (FillFieldDesc of the derived record set), reads the rows of a
// default result set from the command's request context into the store, decoding each value
// from its bytes, and calls the derived record set's cursor hooks (ApplyCursorType before the
// execution, FetchCursorRows for each block, InitFetchedBlock after it). Several results of one
// answer are reached with NextResult.
#include <memory>

#include "sqlserver/SqlRecordSet.h"
#include "sqlserver/Tds7Cursor.h"
#include "tds/TdsTypes.h"
#include "tds/platform/TdsProtocol.h"

namespace lorq {

class TTDS7Context;

// What a TDS record set needs of its command.
class TTDSRecordSetSource {
public:
  virtual ~TTDSRecordSetSource() = default;
  virtual TQxCommand& SourceCommand() = 0;
  virtual TTDS7Context& SourceContext() = 0;
  virtual TTDS7CursorRequests& SourceCursor() = 0;
  // Runs the command's request (opening a server cursor for a cursor type other than the
  // default result set); a default result set is left at its first result.
  virtual void OpenResult() = 0;
  // The answer is done with: what is left of it is read past (or cancelled) and the session
  // freed; an open server cursor is closed.
  virtual void CloseResult() = 0;
};

class TTDSRecordSet : public TSqlRecordSet {
public:
  ~TTDSRecordSet() override;

  void SetSource(TTDSRecordSetSource* Value);
  TTDSRecordSetSource* Source() const { return FSource; }

  // Executes the command and describes its first result (no rows are read yet).
  void Execute();
  // Closes the result (a background fetch is stopped first) and the store.
  void Close() override;
  // Moves to the next result of the answer: its fields replace the old ones and the store is
  // emptied. False when the answer has no further result. The server's errors met on the way
  // are raised; a later call goes on with the result after them.
  bool NextResult();
  // Whether the rows of the current result have all been read.
  bool EndOfResult() const { return FEndOfResult; }
  // The values of the row read last, as the context read them (of a default result set's
  // rows, decoded in place, only the NULL flags).
  const std::vector<TTdsValueInfo>& RowValues() const;

protected:
  virtual void FillFieldDesc(TSqlFieldDesc& Field, int ColumnIndex) = 0;
  virtual void ApplyCursorType() {}
  virtual bool NeedCursorFetch() const { return false; }
  // Fetches Rows rows through the server cursor into the context's row values; answers how
  // many came.
  virtual int32_t FetchCursorRows(int32_t Rows, bool FetchBack) = 0;
  virtual void InitFetchedBlock(int32_t RowsFetched, bool FetchBack) {
    (void)RowsFetched, (void)FetchBack;
  }
  virtual void ProcessNoResult(bool FetchBack) { (void)FetchBack; }
  bool DoFetch(bool FetchBack) override;
  void CreateFieldDescs();
  // Decodes the context's row values into a record buffer.
  void DecodeRow(TRowBuffer& RecBuf);
  // Reads the row the answer stopped before into the context's row values.
  bool ReadRowBytes(TTDS7Context& C);
  // Reads the default result set's rows: up to Rows of them.
  int32_t ReadResultRows(int32_t Rows);
  TTDS7Context& Context() const;
  // Raises the server's errors of the answer not raised yet.
  void RaiseNewErrors();

  // One decoder per column, chosen when the first row of a result is decoded: the column's
  // TDS type and the field's kind decide the value's path once, not per value.
  struct TDecoders;
  // Each byte's UTF-8 in a one-byte code page.
  struct TUtf8Table {
    const TEncoding* Source = nullptr;
    uint8_t Length[256];
    char Bytes[256][3];
  };
  struct TColumnDecoder {
    void (*Fn)(TTDSRecordSet& RS, const TColumnDecoder& D, TRowBuffer& RecBuf, const uint8_t* Data,
               size_t Length, TTdsValueInfo& Spare) = nullptr;
    size_t Index = 0;
    uint8_t Type = 0;
    int64_t Lo = 0, Hi = 0;            // integer fields: the range of the field's type
    const TEncoding* Source = nullptr; // 8-bit text: the column's code page
    const TUtf8Table* Table = nullptr; // each byte's UTF-8 when that code page is one-byte
  };
  void ChooseDecoders(TTDS7Context& C);
  // Whether the context read another result's description since this one's (then ending it).
  bool NextLayoutMet(const TTDS7Context& C);
  const TUtf8Table* TableFor(const TEncoding& Source);
  // The value the generic decoder takes a column's path for (the TDS type's switch).
  void DecodeValue(size_t Index, TTdsValueInfo& V, TRowBuffer& RecBuf);
  // Decodes the rows of a default result set from the packet buffer as they are read.
  class TRowSink;

  TTDSRecordSetSource* FSource = nullptr;
  bool FCursorPositioned = false;
  bool FEndOfResult = true;
  bool FNeedRead = false;      // the next row needs a read of the answer first
  bool FResultPending = false; // NextResult reached a result but raised errors before it
  std::unique_ptr<TRowBuffer> FFetchBuf;
  size_t FErrorsSeen = 0;
  std::vector<TColumnDecoder> FDecoders; // empty until the result's first row
  // The context's ColumnsRead when the result was described; FNextDescribed: the rows loop met
  // the next result's description (no DONE between the two), which NextResult then takes.
  uint32_t FResultLayout = 0;
  bool FNextDescribed = false;
  std::vector<std::unique_ptr<TUtf8Table>> FTextTables;
  TTDS7Context* FDecodeContext = nullptr; // the context the decoders read through
  TTdsNullValueEvent FSetAsideNull;       // empty but while a row is read
  TTdsValueEvent FSetAsideValue;
};

} // namespace lorq
