#pragma once
// The record store of the record sets: field descriptors (TFieldDesc), record buffers
// (TRowBuffer: one row being built or edited, one typed 8-byte slot per field) and the
// in-memory item list (TMemData) with navigation, bookmarks, cached updates, sorting and a
// thread-safe mode in which one thread appends while another reads. Stored rows are packed in
// one allocation each (slots, null flags, then the bytes of texts, decimals and time stamps)
// and never change in place: an update replaces the row, so a reader holding one is safe.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "tds/platform/MemData.h"

namespace lorq {

// The record store's failures (the component layer's database error).
LORQ_DECLARE_EXCEPTION(EDatabaseError, Exception);

// Internal data types (the numbering the TDS type maps use).
inline constexpr uint16_t dtUnknown = 0;
inline constexpr uint16_t dtString = 1;
inline constexpr uint16_t dtExtString = 2;
inline constexpr uint16_t dtWideString = 3;
inline constexpr uint16_t dtExtWideString = 4;
inline constexpr uint16_t dtInt8 = 7;
inline constexpr uint16_t dtInt16 = 8;
inline constexpr uint16_t dtInt32 = 9;
inline constexpr uint16_t dtInt64 = 10;
inline constexpr uint16_t dtUInt8 = 11;
inline constexpr uint16_t dtUInt16 = 12;
inline constexpr uint16_t dtUInt32 = 13;
inline constexpr uint16_t dtUInt64 = 14;
inline constexpr uint16_t dtSingle = 15;
inline constexpr uint16_t dtFloat = 16;
inline constexpr uint16_t dtExtended = 17;
inline constexpr uint16_t dtCurrency = 18;
inline constexpr uint16_t dtBCD = 19;
inline constexpr uint16_t dtFMTBCD = 20;
inline constexpr uint16_t dtDate = 21;
inline constexpr uint16_t dtTime = 22;
inline constexpr uint16_t dtDateTime = 23;
inline constexpr uint16_t dtSQLTimeStamp = 24;
inline constexpr uint16_t dtSQLTimeStampOffset = 25;
inline constexpr uint16_t dtBoolean = 26;
inline constexpr uint16_t dtBytes = 27;
inline constexpr uint16_t dtVarBytes = 28;
inline constexpr uint16_t dtExtVarBytes = 30;
inline constexpr uint16_t dtBlob = 31;
inline constexpr uint16_t dtMemo = 32;
inline constexpr uint16_t dtWideMemo = 33;
inline constexpr uint16_t dtVariant = 34;
inline constexpr uint16_t dtTable = 38;
inline constexpr uint16_t dtGuid = 39;
inline constexpr uint16_t dtXML = 41;

// How a data type's value is kept in its slot.
enum class TValueKind : uint8_t {
  vkNone,
  vkInt,      // signed integers in the slot
  vkUInt,     // unsigned 64-bit in the slot
  vkFloat,    // double in the slot (single, float, date, time, date-time)
  vkCurrency, // int64 x 10^4 in the slot (currency, BCD)
  vkBool,
  vkAnsi,  // 8-bit text in the row's bytes
  vkWide,  // UTF-16 text in the row's bytes (wide strings, GUID text)
  vkBytes, // bytes in the row's bytes
  vkDecimal,
  vkTimeStamp,
  vkTimeStampOffset,
  vkBlob,   // a shared TBlob
  vkVariant // a Variant of its own (sql_variant, table)
};
TValueKind ValueKindOf(uint16_t DataType);
bool IsBlobDataType(uint16_t DataType); // 31, 32, 33, 41

class TFieldDesc {
public:
  virtual ~TFieldDesc() = default;
  String Name;
  String ActualName;
  int FieldNo = 0; // 1-based, set when the field joins a store
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = dtUnknown;
  int32_t Length = 0; // characters or bytes; precision for decimals
  int32_t Scale = 0;
  // Computed when the store opens: the bytes the value would take in a flat record, and its
  // position there. Kept for the code that reads them; the store itself keeps typed slots.
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Hidden = false;
  bool Fixed = false;
  bool IsAutoIncrement = false;
  bool IsInternal = false; // a field of the store's own, not of the result
  TValueKind Kind() const { return ValueKindOf(DataType); }
};

enum class TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };

struct TRowItem;

// A read-only view of one row's values (a stored row or a record buffer).
struct TRecordView {
  const uint64_t* Slots = nullptr;
  const uint8_t* Nulls = nullptr;
  const uint8_t* Bytes = nullptr;
};

// One row being built or edited. Texts go to a byte area of the buffer; the store copies only
// the live ones into the packed row.
class TRowBuffer {
public:
  explicit TRowBuffer(size_t FieldCount);
  TRowBuffer(const TRowBuffer&) = delete;
  TRowBuffer& operator=(const TRowBuffer&) = delete;
  ~TRowBuffer();
  TRecordView View() const { return {FSlots.data(), FNulls.data(), FBytes.data()}; }
  size_t FieldCount() const { return FSlots.size(); }

private:
  friend class TData;
  friend class TMemData;
  void ReleaseOwned(); // the blobs and variants of the slots
  void Reset();        // every field NULL, nothing owned
  std::vector<uint64_t> FSlots;
  std::vector<uint8_t> FNulls; // 1: NULL
  std::vector<uint8_t> FKinds; // TValueKind per field, to release what the slots own
  std::vector<uint8_t> FBytes; // storage: the row's bytes are the first FByteCount
  size_t FByteCount = 0;
  bool FMayOwn = false; // a field of blobs or variants: the slots may own something
};

// Fields, record buffers and typed access to values. Values are checked on the way in: a
// value that does not fit its field's type raises EConvertError instead of being cut.
class TData {
public:
  TData() = default;
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;
  virtual ~TData() = default;

  // Field descriptors; a field added while the store is open raises EDatabaseError.
  void AddField(std::unique_ptr<TFieldDesc> Field);
  void ClearFields();
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  // 1-based; raises for a bad number.
  TFieldDesc& Field(int FieldNo) const {
    if (static_cast<unsigned>(FieldNo - 1) >= FFields.size()) BadFieldNo(FieldNo);
    return *FFields[static_cast<size_t>(FieldNo - 1)];
  }
  TFieldDesc* FindField(StringView Name) const;
  const std::vector<std::unique_ptr<TFieldDesc>>& Fields() const { return FFields; }

  virtual void Open();
  virtual void Close();
  bool Active() const { return FActive; }

  int32_t FetchRows() const { return FFetchRows; }
  void SetFetchRows(int32_t Value) { FFetchRows = Value > 0 ? Value : 1; }
  bool FetchAllRows() const { return FFetchAll; }
  void SetFetchAll(bool Value) { FFetchAll = Value; }

  std::unique_ptr<TRowBuffer> AllocRecBuf() const;
  void FreeRecBuf(std::unique_ptr<TRowBuffer>& RecBuf) const { RecBuf.reset(); }
  void InitRecord(TRowBuffer& RecBuf) const;

  // Reading (FieldNo is 1-based). GetFieldAsVariant answers a Variant of the field's own type:
  // int32 for an INT field, AnsiString for an 8-bit text, the content for a blob, Null for NULL.
  bool GetNull(int FieldNo, const TRecordView& R) const;
  Variant GetFieldAsVariant(int FieldNo, const TRecordView& R) const;
  // The typed readers answer a field of their own kind inline; conversions, NULL and errors
  // take the out-of-line path.
  int64_t GetInt64(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkInt)) return static_cast<int64_t>(Slot(FieldNo, R));
    return GetInt64Slow(FieldNo, R);
  }
  double GetDouble(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkFloat)) {
      double d;
      const uint64_t s = Slot(FieldNo, R);
      std::memcpy(&d, &s, 8);
      return d;
    }
    return GetDoubleSlow(FieldNo, R);
  }
  bool GetBoolean(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkBool)) return Slot(FieldNo, R) != 0;
    return GetBooleanSlow(FieldNo, R);
  }
  Currency GetCurrency(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkCurrency))
      return Currency::FromUnits(static_cast<int64_t>(Slot(FieldNo, R)));
    return GetCurrencySlow(FieldNo, R);
  }
  TDecimal GetDecimal(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkDecimal)) return LoadAt<TDecimal>(FieldNo, R);
    return GetDecimalSlow(FieldNo, R);
  }
  TSQLTimeStamp GetSQLTimeStamp(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkTimeStamp)) return LoadAt<TSQLTimeStamp>(FieldNo, R);
    return GetSQLTimeStampSlow(FieldNo, R);
  }
  TSQLTimeStampOffset GetSQLTimeStampOffset(int FieldNo, const TRecordView& R) const;
  // Any text field, as UTF-16.
  String GetString(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkWide)) return String(WideAt(FieldNo, R));
    return GetStringSlow(FieldNo, R);
  }
  // Wide fields only; empty for NULL. Valid as long as the row is.
  StringView GetWideView(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkWide)) return WideAt(FieldNo, R);
    return GetWideViewSlow(FieldNo, R);
  }
  AnsiString GetAnsiString(int FieldNo, const TRecordView& R) const {
    if (IsOf(FieldNo, R, TValueKind::vkAnsi)) {
      const uint64_t s = Slot(FieldNo, R);
      return AnsiString(reinterpret_cast<const char*>(R.Bytes + (s & 0xFFFFFFFFu)), s >> 32);
    }
    return GetAnsiStringSlow(FieldNo, R);
  }
  TBytes GetBytes(int FieldNo, const TRecordView& R) const;
  TBlob* GetBlob(int FieldNo, const TRecordView& R) const; // not a new reference

  // Writing into a record buffer.
  void SetNull(int FieldNo, TRowBuffer& RecBuf) const;
  void PutFieldAsVariant(int FieldNo, TRowBuffer& RecBuf, const Variant& Value) const;
  void PutInt64(int FieldNo, TRowBuffer& RecBuf, int64_t Value) const;
  void PutDouble(int FieldNo, TRowBuffer& RecBuf, double Value) const;
  void PutBoolean(int FieldNo, TRowBuffer& RecBuf, bool Value) const;
  void PutCurrency(int FieldNo, TRowBuffer& RecBuf, Currency Value) const;
  void PutDecimal(int FieldNo, TRowBuffer& RecBuf, const TDecimal& Value) const;
  void PutSQLTimeStamp(int FieldNo, TRowBuffer& RecBuf, const TSQLTimeStamp& Value) const;
  void PutSQLTimeStampOffset(int FieldNo, TRowBuffer& RecBuf,
                             const TSQLTimeStampOffset& Value) const;
  void PutString(int FieldNo, TRowBuffer& RecBuf, StringView Value) const;
  void PutAnsiString(int FieldNo, TRowBuffer& RecBuf, std::string_view Value) const;
  void PutBytes(int FieldNo, TRowBuffer& RecBuf, const uint8_t* Data, size_t Count) const;
  // The buffer shares the blob (one reference of its own).
  void PutBlob(int FieldNo, TRowBuffer& RecBuf, TBlob* Blob) const;

protected:
  // Sizes and offsets of the flat record, for the readers of those attributes.
  virtual int32_t GetBufferSize(uint16_t DataType, int32_t Size) const;

  // Whether the buffer was made for this store's fields as they are now.
  bool SameKinds(const TRowBuffer& RecBuf) const {
    static_assert(sizeof(TValueKind) == 1);
    return RecBuf.FKinds.size() == FKinds.size() &&
           (FKinds.empty() || std::memcmp(RecBuf.FKinds.data(), FKinds.data(), FKinds.size()) == 0);
  }

  // Writes for a row decoder that checked the buffer with SameKinds, reset it for the row and
  // chose each value's form by its field's kind once: no checks per value. Slot I is 0-based
  // and must own nothing (no blob or variant field).
  static void StoreSlot(TRowBuffer& RecBuf, size_t I, uint64_t Value) {
    RecBuf.FSlots[I] = Value;
    RecBuf.FNulls[I] = 0;
  }
  static void StoreNull(TRowBuffer& RecBuf, size_t I) {
    RecBuf.FSlots[I] = 0;
    RecBuf.FNulls[I] = 1;
  }
  // Count bytes of the buffer's byte area for slot I: answers where they go. The last span
  // made may be cut shorter with TrimSpan.
  static uint8_t* StoreSpan(TRowBuffer& RecBuf, size_t I, size_t Count);
  static void TrimSpan(TRowBuffer& RecBuf, size_t I, size_t Count);

  std::vector<std::unique_ptr<TFieldDesc>> FFields;
  // The kind of each field's value, fixed when the store opened (or the field joined it): the
  // per-value paths read it here rather than from the descriptor.
  std::vector<TValueKind> FKinds;
  bool FActive = false;

private:
  // The field, checked; the kind of its value as fixed when the store opened (or the field
  // joined it).
  const TFieldDesc& Checked(int FieldNo, const TRecordView& R) const {
    if (static_cast<unsigned>(FieldNo - 1) >= FFields.size() || !R.Slots) BadField(FieldNo);
    return *FFields[static_cast<size_t>(FieldNo - 1)];
  }
  TValueKind KindAt(int FieldNo) const { return FKinds[static_cast<size_t>(FieldNo - 1)]; }
  // A field of this number and kind holding a value (not NULL).
  bool IsOf(int FieldNo, const TRecordView& R, TValueKind Kind) const {
    const size_t i = static_cast<size_t>(FieldNo - 1);
    return i < FKinds.size() && R.Slots && FKinds[i] == Kind && !R.Nulls[i];
  }
  static uint64_t Slot(int FieldNo, const TRecordView& R) {
    return R.Slots[static_cast<size_t>(FieldNo - 1)];
  }
  template <class T> static T LoadAt(int FieldNo, const TRecordView& R) {
    T v;
    std::memcpy(&v, R.Bytes + (Slot(FieldNo, R) & 0xFFFFFFFFu), sizeof(T));
    return v;
  }
  static StringView WideAt(int FieldNo, const TRecordView& R) {
    const uint64_t s = Slot(FieldNo, R);
    return StringView(reinterpret_cast<const Char*>(R.Bytes + (s & 0xFFFFFFFFu)), (s >> 32) / 2);
  }
  int64_t GetInt64Slow(int FieldNo, const TRecordView& R) const;
  double GetDoubleSlow(int FieldNo, const TRecordView& R) const;
  bool GetBooleanSlow(int FieldNo, const TRecordView& R) const;
  Currency GetCurrencySlow(int FieldNo, const TRecordView& R) const;
  TDecimal GetDecimalSlow(int FieldNo, const TRecordView& R) const;
  TSQLTimeStamp GetSQLTimeStampSlow(int FieldNo, const TRecordView& R) const;
  String GetStringSlow(int FieldNo, const TRecordView& R) const;
  StringView GetWideViewSlow(int FieldNo, const TRecordView& R) const;
  AnsiString GetAnsiStringSlow(int FieldNo, const TRecordView& R) const;
  [[noreturn]] void BadField(int FieldNo) const;
  [[noreturn]] static void BadFieldNo(int FieldNo);
  const TFieldDesc& ForWrite(int FieldNo, TRowBuffer& RecBuf, TValueKind Want) const;
  void PutRaw(TRowBuffer& RecBuf, int FieldNo, const void* Data, size_t Count) const;
  int32_t FFetchRows = 25;
  bool FFetchAll = false;
};

// A position in the item list that survives inserts, deletes and sorts. It names the row by
// an id, never by its address: a bookmark of a row that left the store is refused.
struct TBookmark {
  uint64_t Id = 0; // 0: none
  int64_t Hint = -1;
  bool operator==(const TBookmark& o) const { return Id == o.Id; }
};

// One sort key of SetIndexFieldNames.
struct TSortField {
  int FieldNo = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TMemData : public TData {
public:
  TMemData() = default;
  ~TMemData() override;

  void Open() override;
  void Close() override; // frees every row
  void Clear();          // frees every row, the fields stay

  // With ThreadSafe, one thread may append (AppendRecord) while another navigates and reads;
  // edits, deletes and sorts still belong to one thread at a time.
  void SetThreadSafe(bool Value) { FThreadSafe.store(Value); }
  bool ThreadSafe() const { return FThreadSafe.load(); }

  int64_t RecordCount() const;
  // 1-based number of the current row, 0 when there is none.
  int64_t RecNo() const;
  bool SetRecNo(int64_t Value);

  // Navigation. SetToBegin places the cursor before the first row, SetToEnd after the last.
  // GetNextRecord moves on and copies the row into RecBuf when one is given; at the end it
  // answers false and stays, so rows appended later are read by the next call.
  void SetToBegin();
  void SetToEnd();
  bool GetNextRecord(TRowBuffer* RecBuf = nullptr);
  // The same, answering the new current row's values (see Current) without a copy.
  bool GetNextRecord(TRecordView& Row);
  bool GetPriorRecord(TRowBuffer* RecBuf = nullptr);
  bool GetBOF() const;
  // Under the lock: an append clears it while the reader waits at the end.
  bool GetEOF() const;
  bool HasCurrent() const;
  // The current row's values. The view stays valid until that row is updated, deleted or the
  // store is cleared.
  TRecordView Current() const;
  void GetRecord(TRowBuffer& RecBuf) const; // the current row; raises without one

  // Changes. AppendRecord adds at the end (the cursor stays); InsertRecord before the current
  // row and makes it current; UpdateRecord replaces the current row; DeleteRecord removes it
  // and makes the next one current (else the prior one).
  void AppendRecord(const TRowBuffer& RecBuf);
  void InsertRecord(const TRowBuffer& RecBuf);
  void UpdateRecord(const TRowBuffer& RecBuf);
  void DeleteRecord();

  // Bookmarks.
  TBookmark GetBookmark() const;
  bool BookmarkValid(const TBookmark& Bookmark) const;
  // False, with the position unchanged, for a bookmark whose row is gone.
  bool SetToBookmark(const TBookmark& Bookmark);
  // -1, 0 or 1 by position; a missing bookmark sorts after a present one. A bookmark whose row
  // is gone raises EDatabaseError.
  int CompareBookmarks(const TBookmark& B1, const TBookmark& B2) const;

  // Cached updates: changes keep the row as it was until CommitUpdates; RevertRecord puts the
  // current row back, CancelUpdates every row (deleted rows return to their place).
  void SetCachedUpdates(bool Value);
  bool CachedUpdates() const { return FCachedUpdates; }
  TUpdateStatus GetUpdateStatus() const; // of the current row
  bool UpdatesPending() const;
  // Calls Apply for every changed row in list order, deleted rows first; the row as it is now
  // (for a deleted row, as it was).
  void ForEachUpdate(const std::function<void(TUpdateStatus, const TRecordView&)>& Apply) const;
  void CommitUpdates();
  void RevertRecord();
  void CancelUpdates();

  // Sorting: "A;B DESC;C CIS" (CIS: texts without regard to case). Stable; NULL sorts before
  // any value, so it comes first ascending and last descending. An unknown field raises.
  void SetIndexFieldNames(StringView Value);
  const std::vector<TSortField>& IndexFields() const { return FIndexFields; }
  // Sorts by the index fields again (after appends and inserts).
  virtual void SortItems();
  void ReorderItems() { SortItems(); }

protected:
  int CompareRows(const TRowItem* A, const TRowItem* B) const;

private:
  // InBlock: the row goes into the store's row blocks (appended rows), else its own allocation.
  TRowItem* Pack(const TRowBuffer& RecBuf, bool InBlock = false);
  // Size bytes in the current row block (a new or kept one when it is full); null for a row
  // too large for one.
  void* AllocInBlock(size_t Size);
  void FreeRow(TRowItem* Row) const;
  void Unpack(const TRowItem* Row, TRowBuffer& RecBuf) const;
  int64_t IndexOf(const TBookmark& Bookmark) const; // -1 when gone
  TRecordView ViewOf(const TRowItem* Row) const;
  // KeepBlocks: some row blocks stay for the next fill (a refill, not a close).
  void ClearItems(bool KeepBlocks = false);
  void Changed(); // the list changed shape: the id index goes
  std::unique_lock<std::mutex> Guard() const;

  std::vector<TRowItem*> FItems;
  // Appended rows are packed one after another into blocks, freed (or kept for the next rows)
  // when the store is cleared: no allocation per row, and the pages of the last fill serve again.
  std::vector<std::unique_ptr<uint8_t[]>> FRowBlocks;
  size_t FBlockNo = 0;   // the block being filled
  size_t FBlockUsed = 0; // its bytes taken
  struct TDeleted {
    TRowItem* Row;
    uint64_t PrevId; // the row it followed, 0 at the front
  };
  std::vector<TDeleted> FDeleted;
  mutable std::vector<std::pair<uint64_t, int64_t>> FIdIndex; // sorted by id; built on demand
  mutable bool FIdIndexValid = false;
  int64_t FCurrent = -1; // index of the current row, or -1
  bool FBOF = true;
  bool FEOF = true;
  bool FAfterLast = false; // SetToEnd: GetPriorRecord reads the last row
  uint64_t FNextId = 1;
  bool FCachedUpdates = false;
  std::vector<TSortField> FIndexFields;
  std::atomic<bool> FThreadSafe{false};
  mutable std::mutex FLock;
};

} // namespace lorq
