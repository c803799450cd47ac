/*
 * Keeps a table's rows in memory and converts between typed values and 8-byte slots. Fields are
 * described first and the store is opened; values then go through the Put methods into a row
 * buffer, which Pack turns into one compact row item. Reading goes through a record view on that
 * item, or through Unpack back into a buffer. Cursor, bookmarks, cached updates and sorting all
 * work on one list of row pointers and share its positions, under a lock that is taken when thread
 * safety is on.
 */
#include "sqlserver/platform/MemData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "rtl/Time.h"

namespace lorq {

// A stored row: this header, then one 8-byte slot per field, one NULL byte per field (padded
// to 8), then the bytes that the slots of texts, decimals and time stamps point into.
struct TRowItem {
  // Given from a growing counter when the row is appended or inserted, and copied to the new item
  // by an update, so a bookmark outlives an edit. Bookmarks take 0 to mean no row.
  uint64_t Id;
  TRowItem* Original; // the row before its cached changes, owned; null when unchanged
  uint32_t FieldCount;
  // Length of the trailing bytes alone, without header, slots and NULL flags; Unpack copies this
  // many.
  uint32_t ByteCount;
  TUpdateStatus Status;
  bool InBlock; // in the store's row blocks, not an allocation of its own
  uint64_t* Slots() { return reinterpret_cast<uint64_t*>(this + 1); }
  const uint64_t* Slots() const { return reinterpret_cast<const uint64_t*>(this + 1); }
  uint8_t* Nulls() { return reinterpret_cast<uint8_t*>(Slots() + FieldCount); }
  const uint8_t* Nulls() const { return reinterpret_cast<const uint8_t*>(Slots() + FieldCount); }
  // Rounds up to a multiple of 8: 3 fields take 8 bytes, 9 fields take 16, and no fields take
  // none.
  static size_t NullBytes(uint32_t n) { return (n + 7u) & ~size_t(7); }
  uint8_t* Bytes() { return Nulls() + NullBytes(FieldCount); }
  const uint8_t* Bytes() const { return Nulls() + NullBytes(FieldCount); }
};
// The slots begin right behind the header, so a header size that is not a multiple of 8 would
// leave them misaligned.
static_assert(sizeof(TRowItem) % 8 == 0);

namespace {

// These values are copied into and out of the row bytes with memcpy, which is defined for
// trivially copyable types.
static_assert(std::is_trivially_copyable_v<TDecimal> &&
              std::is_trivially_copyable_v<TSQLTimeStamp> &&
              std::is_trivially_copyable_v<TSQLTimeStampOffset>);

// For these kinds the slot holds a place in the byte area instead of the value or a pointer. Such
// a slot owns nothing, and its bytes have to be copied along with it.
bool IsInBytes(TValueKind k) {
  return k == TValueKind::vkAnsi || k == TValueKind::vkWide || k == TValueKind::vkBytes ||
         k == TValueKind::vkDecimal || k == TValueKind::vkTimeStamp ||
         k == TValueKind::vkTimeStampOffset;
}

// The offset sits in the low 32 bits and the byte count in the high 32: offset 6 with count 10
// gives 0x0000000A00000006. Both have to fit in 32 bits, which the callers see to.
uint64_t Span(size_t Offset, size_t Count) {
  return static_cast<uint64_t>(Offset) | (static_cast<uint64_t>(Count) << 32);
}
size_t SpanOffset(uint64_t s) {
  return static_cast<size_t>(s & 0xFFFFFFFFu);
}
size_t SpanCount(uint64_t s) {
  return static_cast<size_t>(s >> 32);
}

// Stored values start at even offsets, which is less than the alignment a decimal or time stamp
// may need, so the value is copied out instead of being read through a cast pointer.
template <class T> T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// A blob is shared and gives up one reference; a variant belongs to its slot alone and is deleted.
// A zero slot is accepted for both, and other kinds have nothing to release.
void ReleaseSlot(TValueKind k, uint64_t slot) {
  if (k == TValueKind::vkBlob) {
    if (auto* b = reinterpret_cast<TBlob*>(slot)) b->Release();
  } else if (k == TValueKind::vkVariant) {
    delete reinterpret_cast<Variant*>(slot);
  }
}

// Exact order of two decimals: at a common scale the magnitudes compare as integers.
int CompareDecimals(const TDecimal& x, const TDecimal& y) {
  // A zero counts as not negative whatever its sign says, so minus zero and zero compare equal.
  const bool zx = x.IsZero(), zy = y.IsZero();
  const bool nx = x.Negative() && !zx, ny = y.Negative() && !zy;
  if (nx != ny) return nx ? -1 : 1;
  // For 1.5 (15 at scale 1) and 1.25 (125 at scale 2), 15 is raised to 150 and compared with 125,
  // giving 1. If another factor of ten would overflow 128 bits, that side has the larger
  // magnitude, because the other already fits at the higher scale; for two negatives the answer is
  // turned round.
  TDecimal::UInt128 mx = x.Magnitude(), my = y.Magnitude();
  int sx = x.Scale(), sy = y.Scale();
  // Bring the smaller scale up while it fits; what cannot fit is the larger number.
  while (sx < sy) {
    if (mx > (~TDecimal::UInt128(0)) / 10) return nx ? -1 : 1;
    mx *= 10;
    ++sx;
  }
  while (sy < sx) {
    if (my > (~TDecimal::UInt128(0)) / 10) return nx ? 1 : -1;
    my *= 10;
    ++sy;
  }
  int c = mx < my ? -1 : mx > my ? 1 : 0;
  return nx ? -c : c;
}

[[noreturn]] void OutOfRange(const TFieldDesc& f, StringView value) {
  throw EConvertError(Format(u"Value %s is out of range for field '%s'", value, f.Name));
}

} // namespace

// The kind decides how a slot is read, written, copied and freed, so a data type moved to another
// kind changes all of these at once. Dates and times share the double with the floating types, a
// GUID is held as wide text, and a type that is not listed gives vkNone, for which a value cannot
// be stored.
TValueKind ValueKindOf(uint16_t DataType) {
  switch (DataType) {
  case dtInt8:
  case dtInt16:
  case dtInt32:
  case dtInt64:
  case dtUInt8:
  case dtUInt16:
  case dtUInt32:
    return TValueKind::vkInt;
  case dtUInt64:
    return TValueKind::vkUInt;
  case dtSingle:
  case dtFloat:
  case dtExtended:
  case dtDate:
  case dtTime:
  case dtDateTime:
    return TValueKind::vkFloat;
  case dtCurrency:
  case dtBCD:
    return TValueKind::vkCurrency;
  case dtBoolean:
    return TValueKind::vkBool;
  case dtString:
  case dtExtString:
    return TValueKind::vkAnsi;
  case dtWideString:
  case dtExtWideString:
  case dtGuid:
    return TValueKind::vkWide;
  case dtBytes:
  case dtVarBytes:
  case dtExtVarBytes:
    return TValueKind::vkBytes;
  case dtFMTBCD:
    return TValueKind::vkDecimal;
  case dtSQLTimeStamp:
    return TValueKind::vkTimeStamp;
  case dtSQLTimeStampOffset:
    return TValueKind::vkTimeStampOffset;
  case dtBlob:
  case dtMemo:
  case dtWideMemo:
  case dtXML:
    return TValueKind::vkBlob;
  case dtVariant:
  case dtTable:
    return TValueKind::vkVariant;
  default:
    return TValueKind::vkNone;
  }
}

bool IsBlobDataType(uint16_t DataType) {
  return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo || DataType == dtXML;
}

// ---------------------------------------------------------------------------------------------
// TRowBuffer

TRowBuffer::TRowBuffer(size_t FieldCount)
    : FSlots(FieldCount, 0), FNulls(FieldCount, 1), FKinds(FieldCount, 0) {}

TRowBuffer::~TRowBuffer() {
  ReleaseOwned();
}

void TRowBuffer::ReleaseOwned() {
  // AllocRecBuf sets the flag when a blob or variant field exists; buffers without one skip the
  // loop on each reset.
  if (!FMayOwn) return;
  for (size_t i = 0; i < FSlots.size(); ++i) {
    ReleaseSlot(static_cast<TValueKind>(FKinds[i]), FSlots[i]);
    // The pointer is cleared once released, so a reset followed by the destructor does not release
    // it twice. Spans own nothing and may stay.
    if (!IsInBytes(static_cast<TValueKind>(FKinds[i]))) FSlots[i] = 0;
  }
}

void TRowBuffer::Reset() {
  // This has to come before the slots are overwritten with zeros, or the references they hold
  // would be lost. The byte storage keeps its size and only its used count goes back to 0, so the
  // next row refills the same memory.
  ReleaseOwned();
  std::fill(FSlots.begin(), FSlots.end(), 0);
  std::fill(FNulls.begin(), FNulls.end(), uint8_t(1));
  FByteCount = 0;
}

// ---------------------------------------------------------------------------------------------
// TData

void TData::AddField(std::unique_ptr<TFieldDesc> Field) {
  if (FActive) throw EDatabaseError(u"Cannot add a field to an open data store");
  LORQ_ASSERT(Field != nullptr);
  // Field numbers start at 1 while the slots, NULL flags and kinds are indexed from 0, hence the
  // "FieldNo - 1" throughout the accessors.
  Field->FieldNo = static_cast<int>(FFields.size()) + 1;
  FKinds.push_back(Field->Kind());
  FFields.push_back(std::move(Field));
}

void TData::ClearFields() {
  if (FActive) throw EDatabaseError(u"Cannot change the fields of an open data store");
  FFields.clear();
  FKinds.clear();
}

void TData::BadFieldNo(int FieldNo) {
  throw EDatabaseError(Format(u"Field number %d out of range", FieldNo));
}

// Walks the fields in order without regard to case; of two fields with the same name the first is
// found. An unknown name gives null, not an error.
TFieldDesc* TData::FindField(StringView Name) const {
  for (const auto& f : FFields)
    if (AnsiSameText(f->Name, Name)) return f.get();
  return nullptr;
}

int32_t TData::GetBufferSize(uint16_t DataType, int32_t Size) const {
  switch (ValueKindOf(DataType)) {
  case TValueKind::vkInt:
    return DataType == dtInt8 || DataType == dtUInt8     ? 1
           : DataType == dtInt16 || DataType == dtUInt16 ? 2
           : DataType == dtInt64                         ? 8
                                                         : 4;
  case TValueKind::vkBool:
    return 2;
  case TValueKind::vkAnsi:
    return Size + 1;
  case TValueKind::vkWide:
    return (Size + 1) * 2;
  case TValueKind::vkBytes:
    return Size + 2;
  case TValueKind::vkDecimal:
    return 34;
  case TValueKind::vkTimeStamp:
    return 16;
  case TValueKind::vkTimeStampOffset:
    return 20;
  default:
    return 8;
  }
}

// Lays out a flat record and takes the kinds afresh from the fields. With a dtInt32 field followed
// by a dtWideString of length 10, the first has Offset 0, DataOffset 1 and Size 4; the second has
// Offset 5, DataOffset 6 and Size 22; a third would start at 28. Pack works with slots and does
// not use these offsets.
void TData::Open() {
  int32_t offset = 0;
  FKinds.clear();
  for (auto& f : FFields) {
    FKinds.push_back(f->Kind());
    f->Size = GetBufferSize(f->DataType, f->Length);
    f->Offset = offset;
    f->DataOffset = offset + 1; // a NULL flag byte in front of each value
    offset += f->Size + 1;
  }
  FActive = true;
}

void TData::Close() {
  FActive = false;
}

// The buffer starts with all fields NULL and carries a copy of the field kinds. Those are compared
// on writing, packing and unpacking, so a buffer made before the fields changed kind is refused.
std::unique_ptr<TRowBuffer> TData::AllocRecBuf() const {
  auto r = std::make_unique<TRowBuffer>(FFields.size());
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TValueKind k = FFields[i]->Kind();
    r->FKinds[i] = static_cast<uint8_t>(k);
    if (k == TValueKind::vkBlob || k == TValueKind::vkVariant) r->FMayOwn = true;
  }
  return r;
}

void TData::InitRecord(TRowBuffer& RecBuf) const {
  LORQ_ASSERT(RecBuf.FieldCount() == FFields.size());
  RecBuf.Reset();
}

void TData::BadField(int FieldNo) const {
  // Separates the two failures: a field number outside 1 to FieldCount, and a valid number used on
  // a view that holds no record.
  if (FieldNo < 1 || FieldNo > FieldCount())
    throw EDatabaseError(Format(u"Field number %d out of range", FieldNo));
  throw EDatabaseError(u"No record to read");
}

bool TData::GetNull(int FieldNo, const TRecordView& R) const {
  Checked(FieldNo, R);
  return R.Nulls[FieldNo - 1] != 0;
}

namespace {
[[noreturn]] void WrongKind(const TFieldDesc& f, const char16_t* as) {
  throw EDatabaseError(Format(u"Field '%s' cannot be read as %s", f.Name, as));
}
[[noreturn]] void IsNullError(const TFieldDesc& f) {
  throw EDatabaseError(Format(u"Field '%s' is NULL", f.Name));
}
} // namespace

int64_t TData::GetInt64Slow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  const uint64_t s = R.Slots[FieldNo - 1];
  switch (KindAt(FieldNo)) {
  case TValueKind::vkInt:
  case TValueKind::vkCurrency:
    return static_cast<int64_t>(s);
  case TValueKind::vkBool:
    return s ? 1 : 0;
  case TValueKind::vkUInt:
    // A value above INT64_MAX has no signed counterpart and would come out negative, so it raises
    // an error.
    if (s > static_cast<uint64_t>(INT64_MAX)) OutOfRange(f, UIntToStr(s));
    return static_cast<int64_t>(s);
  default:
    WrongKind(f, u"an integer");
  }
}

double TData::GetDoubleSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  const uint64_t s = R.Slots[FieldNo - 1];
  switch (KindAt(FieldNo)) {
  case TValueKind::vkFloat: {
    // The slot holds the bits of a double, not a number to convert; copying them avoids reading
    // the integer through a pointer of another type. A dtSingle field is held as a double too.
    double d;
    std::memcpy(&d, &s, 8);
    return d;
  }
  case TValueKind::vkInt:
    return static_cast<double>(static_cast<int64_t>(s));
  case TValueKind::vkUInt:
    return static_cast<double>(s);
  case TValueKind::vkCurrency:
    return Currency::FromUnits(static_cast<int64_t>(s)).ToDouble();
  case TValueKind::vkDecimal:
    return GetDecimal(FieldNo, R).ToDouble();
  default:
    WrongKind(f, u"a number");
  }
}

bool TData::GetBooleanSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  if (KindAt(FieldNo) != TValueKind::vkBool) WrongKind(f, u"a Boolean");
  return R.Slots[FieldNo - 1] != 0;
}

Currency TData::GetCurrencySlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  if (KindAt(FieldNo) != TValueKind::vkCurrency) WrongKind(f, u"a currency");
  return Currency::FromUnits(static_cast<int64_t>(R.Slots[FieldNo - 1]));
}

TDecimal TData::GetDecimalSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  if (KindAt(FieldNo) == TValueKind::vkCurrency)
    return Currency::FromUnits(static_cast<int64_t>(R.Slots[FieldNo - 1])).ToDecimal();
  if (KindAt(FieldNo) != TValueKind::vkDecimal) WrongKind(f, u"a decimal");
  // Stored whole: it was checked on the way in.
  return Load<TDecimal>(R.Bytes + SpanOffset(R.Slots[FieldNo - 1]));
}

TSQLTimeStamp TData::GetSQLTimeStampSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  // Dates and floating numbers share one kind, so the data type has to tell them apart: a
  // dtDateTime value is converted, while a dtFloat value raises the error below.
  if (KindAt(FieldNo) == TValueKind::vkFloat && f.DataType != dtSingle && f.DataType != dtFloat &&
      f.DataType != dtExtended)
    return DateTimeToSQLTimeStamp(GetDouble(FieldNo, R));
  if (KindAt(FieldNo) != TValueKind::vkTimeStamp) WrongKind(f, u"a time stamp");
  return Load<TSQLTimeStamp>(R.Bytes + SpanOffset(R.Slots[FieldNo - 1]));
}

TSQLTimeStampOffset TData::GetSQLTimeStampOffset(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) IsNullError(f);
  if (KindAt(FieldNo) != TValueKind::vkTimeStampOffset) WrongKind(f, u"a time stamp with offset");
  return Load<TSQLTimeStampOffset>(R.Bytes + SpanOffset(R.Slots[FieldNo - 1]));
}

// The view points into the row's own bytes and is valid no longer than they are. The kind is
// tested before NULL, so a field of another kind raises an error even when it is NULL. The span
// counts bytes, hence the division by 2 to get characters.
StringView TData::GetWideViewSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (KindAt(FieldNo) != TValueKind::vkWide) WrongKind(f, u"a wide text");
  if (R.Nulls[FieldNo - 1]) return StringView();
  const uint64_t s = R.Slots[FieldNo - 1];
  return StringView(reinterpret_cast<const Char*>(R.Bytes + SpanOffset(s)), SpanCount(s) / 2);
}

// A NULL comes back as an empty text, so a caller that must tell the two apart asks GetNull first;
// the numeric getters raise an error instead. Kinds without a text form of their own are turned
// into a variant and formatted by it.
String TData::GetStringSlow(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) return String();
  const uint64_t s = R.Slots[FieldNo - 1];
  switch (KindAt(FieldNo)) {
  case TValueKind::vkWide:
    return String(GetWideView(FieldNo, R));
  case TValueKind::vkAnsi:
    return TEncoding::ANSI().GetString(R.Bytes + SpanOffset(s), SpanCount(s));
  case TValueKind::vkBlob: {
    auto* b = reinterpret_cast<TBlob*>(s);
    // Text can be taken from a blob held in memory; another kind of blob raises the error.
    auto* m = dynamic_cast<TMemoryBlob*>(b);
    if (m) return m->AsWideString();
    WrongKind(f, u"a text");
  }
  default:
    return GetFieldAsVariant(FieldNo, R).AsString();
  }
}

AnsiString TData::GetAnsiStringSlow(int FieldNo, const TRecordView& R) const {
  Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) return AnsiString();
  const uint64_t s = R.Slots[FieldNo - 1];
  if (KindAt(FieldNo) == TValueKind::vkAnsi)
    return AnsiString(reinterpret_cast<const char*>(R.Bytes + SpanOffset(s)), SpanCount(s));
  if (KindAt(FieldNo) == TValueKind::vkBlob)
    if (auto* m = dynamic_cast<TMemoryBlob*>(reinterpret_cast<TBlob*>(s))) return m->AsAnsiString();
  // The remaining kinds are formatted as wide text first and then encoded in the ANSI code page.
  TBytes b = TEncoding::ANSI().GetBytes(GetString(FieldNo, R));
  return AnsiString(b.begin(), b.end());
}

TBytes TData::GetBytes(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) return TBytes();
  const uint64_t s = R.Slots[FieldNo - 1];
  if (KindAt(FieldNo) == TValueKind::vkBytes || KindAt(FieldNo) == TValueKind::vkAnsi)
    return TBytes(R.Bytes + SpanOffset(s), R.Bytes + SpanOffset(s) + SpanCount(s));
  if (KindAt(FieldNo) == TValueKind::vkBlob) {
    auto* b = reinterpret_cast<TBlob*>(s);
    TBytes r(static_cast<size_t>(b->Size()));
    // An empty blob is not read, because the pointer of an empty vector may be null.
    if (!r.empty()) b->Read(0, b->Size(), r.data());
    return r;
  }
  WrongKind(f, u"bytes");
}

TBlob* TData::GetBlob(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (KindAt(FieldNo) != TValueKind::vkBlob) WrongKind(f, u"a blob");
  // The pointer is the row's own, and no reference is added for the caller. One who keeps the blob
  // longer than the row has to add a reference.
  return R.Nulls[FieldNo - 1] ? nullptr : reinterpret_cast<TBlob*>(R.Slots[FieldNo - 1]);
}

Variant TData::GetFieldAsVariant(int FieldNo, const TRecordView& R) const {
  const TFieldDesc& f = Checked(FieldNo, R);
  if (R.Nulls[FieldNo - 1]) return Variant::Null();
  const uint64_t s = R.Slots[FieldNo - 1];
  const int64_t i = static_cast<int64_t>(s);
  // The switch goes by data type and not by kind, so the variant has the field's own width and
  // meaning: dtInt16 gives a 16-bit integer although its slot is 64 bits wide, and dtDate gives a
  // date although its slot holds a double.
  switch (f.DataType) {
  case dtInt8:
    return Variant(static_cast<int8_t>(i));
  case dtInt16:
    return Variant(static_cast<int16_t>(i));
  case dtInt32:
    return Variant(static_cast<int32_t>(i));
  case dtInt64:
    return Variant(i);
  case dtUInt8:
    return Variant(static_cast<uint8_t>(i));
  case dtUInt16:
    return Variant(static_cast<uint16_t>(i));
  case dtUInt32:
    return Variant(static_cast<uint32_t>(i));
  case dtUInt64:
    return Variant(s);
  case dtSingle:
    return Variant(static_cast<float>(GetDouble(FieldNo, R)));
  case dtFloat:
  case dtExtended:
    return Variant(GetDouble(FieldNo, R));
  case dtDate:
  case dtTime:
  case dtDateTime:
    return Variant::FromDate(GetDouble(FieldNo, R));
  case dtCurrency:
  case dtBCD:
    return Variant(Currency::FromUnits(i));
  case dtBoolean:
    return Variant(s != 0);
  case dtFMTBCD:
    return Variant(GetDecimal(FieldNo, R));
  case dtSQLTimeStamp:
    return Variant(GetSQLTimeStamp(FieldNo, R));
  case dtSQLTimeStampOffset:
    return Variant(GetSQLTimeStampOffset(FieldNo, R));
  case dtString:
  case dtExtString:
    return Variant(GetAnsiString(FieldNo, R));
  case dtWideString:
  case dtExtWideString:
  case dtGuid:
    return Variant(GetString(FieldNo, R));
  case dtBytes:
  case dtVarBytes:
  case dtExtVarBytes:
  case dtBlob:
    return Variant(GetBytes(FieldNo, R));
  case dtMemo:
    return Variant(GetAnsiString(FieldNo, R));
  case dtWideMemo:
  case dtXML:
    return Variant(GetString(FieldNo, R));
  case dtVariant:
  case dtTable:
    // Returned as a copy; the row goes on owning the variant in its slot.
    return *reinterpret_cast<const Variant*>(s);
  default:
    WrongKind(f, u"a value");
  }
}

// The gate that a value passes before it is stored: it checks the buffer and the kind, then drops
// the old value and marks the field as not NULL with a zero slot. A value therefore has to be
// checked and converted before this call, or a refusal would leave the field as 0 in place of its
// old value. vkNone as Want accepts a field of any kind.
const TFieldDesc& TData::ForWrite(int FieldNo, TRowBuffer& RecBuf, TValueKind Want) const {
  LORQ_ASSERT(RecBuf.FieldCount() == FFields.size());
  const TFieldDesc& f = Field(FieldNo);
  const size_t k = static_cast<size_t>(FieldNo - 1);
  // A buffer of another store (or of this one before its fields changed) would have its slots
  // read as the wrong kind.
  if (RecBuf.FKinds[k] != static_cast<uint8_t>(FKinds[k]))
    throw EDatabaseError(u"The record buffer does not belong to this data store");
  const TValueKind kind = FKinds[k];
  if (Want != TValueKind::vkNone && kind != Want)
    throw EDatabaseError(Format(u"Field '%s' does not take this kind of value", f.Name));
  if (RecBuf.FMayOwn) ReleaseSlot(kind, RecBuf.FSlots[k]);
  // Cleared at once, so that if the caller fails before storing the new pointer, the released one
  // is not released again.
  RecBuf.FSlots[k] = 0;
  RecBuf.FNulls[k] = 0;
  return f;
}

// Reserves bytes at the end of the buffer and points the field's slot at them. With 5 bytes used
// and a count of 4, the value starts at 6 and the used count becomes 10. Writing a field a second
// time adds a new span and leaves the old bytes unused, which Pack later drops. The returned
// pointer holds until the next call, since growing the storage can move it.
uint8_t* TData::StoreSpan(TRowBuffer& RecBuf, size_t I, size_t Count) {
  if (Count > 0xFFFFFFFFu) throw EDatabaseError(u"Value too large for a record field");
  auto& b = RecBuf.FBytes;
  const size_t at = (RecBuf.FByteCount + 1) & ~size_t(1); // even: UTF-16 text stays aligned
  if (at + Count > 0xFFFFFFFFu) throw EDatabaseError(u"Record too large");
  // The storage only grows: a buffer reused row after row stops allocating.
  if (at + Count > b.size()) b.resize(std::max(at + Count, b.size() * 2));
  RecBuf.FByteCount = at + Count;
  RecBuf.FSlots[I] = Span(at, Count);
  RecBuf.FNulls[I] = 0;
  return b.data() + at;
}

// Gives back the unused end of a span that was reserved before its real length was known. It has
// to be the span stored last, because the used count moves back with it: 20 bytes reserved at 6
// and trimmed to 8 leave the span at 6 with 8 bytes and a used count of 14.
void TData::TrimSpan(TRowBuffer& RecBuf, size_t I, size_t Count) {
  const uint64_t s = RecBuf.FSlots[I];
  LORQ_ASSERT(Count <= SpanCount(s) && SpanOffset(s) + SpanCount(s) == RecBuf.FByteCount);
  RecBuf.FByteCount = SpanOffset(s) + Count;
  RecBuf.FSlots[I] = Span(SpanOffset(s), Count);
}

void TData::PutRaw(TRowBuffer& RecBuf, int FieldNo, const void* Data, size_t Count) const {
  uint8_t* to = StoreSpan(RecBuf, static_cast<size_t>(FieldNo - 1), Count);
  // With a count of 0 the data pointer may be null, which memcpy does not allow.
  if (Count) std::memcpy(to, Data, Count);
}

void TData::SetNull(int FieldNo, TRowBuffer& RecBuf) const {
  ForWrite(FieldNo, RecBuf, TValueKind::vkNone);
  // ForWrite has released the old value and marked the field as not NULL, so the flag has to be
  // set after it.
  RecBuf.FNulls[static_cast<size_t>(FieldNo - 1)] = 1;
}

void TData::PutInt64(int FieldNo, TRowBuffer& RecBuf, int64_t Value) const {
  const TFieldDesc& f = Field(FieldNo);
  switch (KindAt(FieldNo)) {
  case TValueKind::vkInt: {
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    switch (f.DataType) {
    case dtInt8:
      lo = -128, hi = 127;
      break;
    case dtInt16:
      lo = -32768, hi = 32767;
      break;
    case dtInt32:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case dtUInt8:
      lo = 0, hi = 255;
      break;
    case dtUInt16:
      lo = 0, hi = 65535;
      break;
    case dtUInt32:
      lo = 0, hi = UINT32_MAX;
      break;
    default:
      break;
    }
    // Tested ahead of ForWrite, so a refused value leaves the old one in place: 300 for a dtUInt8
    // field raises an error and the buffer is unchanged.
    if (Value < lo || Value > hi) OutOfRange(f, IntToStr(Value));
    ForWrite(FieldNo, RecBuf, TValueKind::vkInt);
    RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = static_cast<uint64_t>(Value);
    return;
  }
  case TValueKind::vkUInt:
    if (Value < 0) OutOfRange(f, IntToStr(Value));
    ForWrite(FieldNo, RecBuf, TValueKind::vkUInt);
    RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = static_cast<uint64_t>(Value);
    return;
  case TValueKind::vkCurrency:
    // A currency is held in ten-thousandths. The limit is divided instead of the value being
    // multiplied, as the product itself could overflow; whole amounts up to 922337203685477 pass.
    if (Value > INT64_MAX / 10000 || Value < INT64_MIN / 10000) OutOfRange(f, IntToStr(Value));
    PutCurrency(FieldNo, RecBuf, Currency::FromUnits(Value * 10000));
    return;
  case TValueKind::vkFloat:
    PutDouble(FieldNo, RecBuf, static_cast<double>(Value));
    return;
  case TValueKind::vkBool:
    PutBoolean(FieldNo, RecBuf, Value != 0);
    return;
  case TValueKind::vkDecimal:
    PutDecimal(FieldNo, RecBuf, TDecimal::FromInt64(Value));
    return;
  default:
    PutFieldAsVariant(FieldNo, RecBuf, Variant(Value));
  }
}

void TData::PutDouble(int FieldNo, TRowBuffer& RecBuf, double Value) const {
  const TFieldDesc& f = Field(FieldNo);
  if (KindAt(FieldNo) != TValueKind::vkFloat) {
    // The variant path picks the conversion by the field's kind and comes back to PutDouble for
    // vkFloat alone, so the two do not call each other without end.
    PutFieldAsVariant(FieldNo, RecBuf, Variant(Value));
    return;
  }
  // Infinities and NaN have a single-precision form and pass; a finite value such as 1e39 has none
  // and raises an error.
  if (f.DataType == dtSingle && std::isfinite(Value) &&
      std::fabs(Value) > std::numeric_limits<float>::max())
    OutOfRange(f, Variant(Value).AsString());
  ForWrite(FieldNo, RecBuf, TValueKind::vkFloat);
  // Rounded to single precision now, so the buffer already gives back what a single can hold,
  // although the slot is a double.
  if (f.DataType == dtSingle) Value = static_cast<float>(Value);
  std::memcpy(&RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)], &Value, 8);
}

void TData::PutBoolean(int FieldNo, TRowBuffer& RecBuf, bool Value) const {
  ForWrite(FieldNo, RecBuf, TValueKind::vkBool);
  RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = Value ? 1 : 0;
}

void TData::PutCurrency(int FieldNo, TRowBuffer& RecBuf, Currency Value) const {
  ForWrite(FieldNo, RecBuf, TValueKind::vkCurrency);
  RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = static_cast<uint64_t>(Value.Value);
}

void TData::PutDecimal(int FieldNo, TRowBuffer& RecBuf, const TDecimal& Value) const {
  const TFieldDesc& f = Field(FieldNo);
  if (KindAt(FieldNo) == TValueKind::vkCurrency) {
    // A currency has four decimals, so 1.5 is rescaled to the magnitude 15000 and stored as 15000
    // units. The magnitude is compared before the cast to 64 bits, which would otherwise cut off
    // its high part.
    TDecimal d = Value.Rescale(4);
    if (d.Magnitude() > static_cast<TDecimal::UInt128>(INT64_MAX)) OutOfRange(f, Value.ToString());
    int64_t units = static_cast<int64_t>(d.Magnitude());
    PutCurrency(FieldNo, RecBuf, Currency::FromUnits(d.Negative() ? -units : units));
    return;
  }
  ForWrite(FieldNo, RecBuf, TValueKind::vkDecimal);
  PutRaw(RecBuf, FieldNo, &Value, sizeof Value); // whole: it is checked already
}

void TData::PutSQLTimeStamp(int FieldNo, TRowBuffer& RecBuf, const TSQLTimeStamp& Value) const {
  (void)Field(FieldNo); // the number checked
  // Date and time fields hold a double, so a time stamp given to one of them is converted first.
  if (KindAt(FieldNo) == TValueKind::vkFloat) {
    PutDouble(FieldNo, RecBuf, SQLTimeStampToDateTime(Value));
    return;
  }
  ForWrite(FieldNo, RecBuf, TValueKind::vkTimeStamp);
  PutRaw(RecBuf, FieldNo, &Value, sizeof Value);
}

void TData::PutSQLTimeStampOffset(int FieldNo, TRowBuffer& RecBuf,
                                  const TSQLTimeStampOffset& Value) const {
  ForWrite(FieldNo, RecBuf, TValueKind::vkTimeStampOffset);
  PutRaw(RecBuf, FieldNo, &Value, sizeof Value);
}

void TData::PutString(int FieldNo, TRowBuffer& RecBuf, StringView Value) const {
  const TFieldDesc& f = Field(FieldNo);
  switch (KindAt(FieldNo)) {
  case TValueKind::vkWide:
    ForWrite(FieldNo, RecBuf, TValueKind::vkWide);
    // The length is stored in bytes, two for each UTF-16 character.
    PutRaw(RecBuf, FieldNo, Value.data(), Value.size() * 2);
    return;
  case TValueKind::vkAnsi: {
    // Encoded before ForWrite, so a failure here leaves the field as it was.
    TBytes b = TEncoding::ANSI().GetBytes(Value);
    ForWrite(FieldNo, RecBuf, TValueKind::vkAnsi);
    PutRaw(RecBuf, FieldNo, b.data(), b.size());
    return;
  }
  case TValueKind::vkBlob: {
    auto* m = new TMemoryBlob(TBytes(), f.DataType == dtWideMemo || f.DataType == dtXML);
    // Adopt takes over the reference the new blob was created with, and PutBlob adds one for the
    // buffer. When ref goes out of scope the buffer's reference remains, and if something throws
    // on the way the blob is freed.
    auto ref = TSharedRef<TMemoryBlob>::Adopt(m);
    m->SetAsWideString(Value);
    PutBlob(FieldNo, RecBuf, m);
    return;
  }
  default:
    PutFieldAsVariant(FieldNo, RecBuf, Variant(String(Value)));
  }
}

void TData::PutAnsiString(int FieldNo, TRowBuffer& RecBuf, std::string_view Value) const {
  const TFieldDesc& f = Field(FieldNo);
  // The bytes are stored as they come, with no conversion, so text for an ANSI field must already
  // be in its code page. Other kinds apart from blobs get the text decoded to wide characters
  // first.
  if (KindAt(FieldNo) == TValueKind::vkAnsi || KindAt(FieldNo) == TValueKind::vkBytes) {
    ForWrite(FieldNo, RecBuf, KindAt(FieldNo));
    PutRaw(RecBuf, FieldNo, Value.data(), Value.size());
    return;
  }
  if (KindAt(FieldNo) == TValueKind::vkBlob) {
    auto ref = TSharedRef<TMemoryBlob>::Adopt(
        new TMemoryBlob(TBytes(), f.DataType == dtWideMemo || f.DataType == dtXML));
    ref->SetAsAnsiString(Value);
    PutBlob(FieldNo, RecBuf, ref.get());
    return;
  }
  PutString(
      FieldNo, RecBuf,
      TEncoding::ANSI().GetString(reinterpret_cast<const uint8_t*>(Value.data()), Value.size()));
}

void TData::PutBytes(int FieldNo, TRowBuffer& RecBuf, const uint8_t* Data, size_t Count) const {
  const TFieldDesc& f = Field(FieldNo);
  if (KindAt(FieldNo) == TValueKind::vkBlob) {
    // The blob gets a copy of the data, so the caller's memory may go once the call returns.
    auto ref = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(TBytes(Data, Data + Count)));
    PutBlob(FieldNo, RecBuf, ref.get());
    return;
  }
  if (KindAt(FieldNo) != TValueKind::vkBytes && KindAt(FieldNo) != TValueKind::vkAnsi)
    throw EDatabaseError(Format(u"Field '%s' does not take bytes", f.Name));
  ForWrite(FieldNo, RecBuf, KindAt(FieldNo));
  PutRaw(RecBuf, FieldNo, Data, Count);
}

void TData::PutBlob(int FieldNo, TRowBuffer& RecBuf, TBlob* Blob) const {
  // A null blob is stored as NULL, so a field that is not NULL has a real pointer in its slot.
  if (!Blob) {
    SetNull(FieldNo, RecBuf);
    return;
  }
  ForWrite(FieldNo, RecBuf, TValueKind::vkBlob);
  // This reference belongs to the buffer and is given back when the field is overwritten or the
  // buffer is reset; the caller keeps its own.
  Blob->AddRef();
  RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = reinterpret_cast<uint64_t>(Blob);
}

// Converts the variant to what the field's kind needs and passes it to the typed Put method for
// that kind. Those methods come here for kinds they do not handle themselves, so a branch must
// lead to a method that handles its kind directly, or the calls would go round in a circle. An
// empty or NULL variant stores NULL in a field of any kind.
void TData::PutFieldAsVariant(int FieldNo, TRowBuffer& RecBuf, const Variant& Value) const {
  const TFieldDesc& f = Field(FieldNo);
  if (Value.IsEmptyOrNull()) {
    SetNull(FieldNo, RecBuf);
    return;
  }
  switch (KindAt(FieldNo)) {
  case TValueKind::vkInt:
    PutInt64(FieldNo, RecBuf, Value.AsInt64());
    return;
  case TValueKind::vkUInt: {
    // Read as unsigned, because the upper half of the range does not fit the signed 64-bit path
    // that PutInt64 uses.
    uint64_t v = Value.AsUInt64();
    ForWrite(FieldNo, RecBuf, TValueKind::vkUInt);
    RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = v;
    return;
  }
  case TValueKind::vkFloat:
    if (Value.VarType() == varSQLTimeStamp)
      PutSQLTimeStamp(FieldNo, RecBuf, Value.AsSQLTimeStamp());
    else
      PutDouble(FieldNo, RecBuf,
                f.DataType == dtSingle || f.DataType == dtFloat ? Value.AsDouble()
                                                                : Value.AsDateTime());
    return;
  case TValueKind::vkCurrency:
    // A currency already has the stored form and skips the rescaling; other values go through a
    // decimal, which brings the range check of PutDecimal with it.
    if (Value.VarType() == varCurrency)
      PutCurrency(FieldNo, RecBuf, Value.AsCurrency());
    else
      PutDecimal(FieldNo, RecBuf, Value.AsDecimal());
    return;
  case TValueKind::vkBool:
    PutBoolean(FieldNo, RecBuf, Value.AsBoolean());
    return;
  case TValueKind::vkDecimal:
    PutDecimal(FieldNo, RecBuf, Value.AsDecimal());
    return;
  case TValueKind::vkTimeStamp:
    PutSQLTimeStamp(FieldNo, RecBuf, Value.AsSQLTimeStamp());
    return;
  case TValueKind::vkTimeStampOffset:
    PutSQLTimeStampOffset(FieldNo, RecBuf, Value.AsSQLTimeStampOffset());
    return;
  case TValueKind::vkAnsi:
    if (Value.VarType() == varString) {
      const AnsiString s = Value.AsAnsiString();
      PutAnsiString(FieldNo, RecBuf, s);
    } else if (Value.VarType() == (varArray | varByte)) {
      const TBytes& b = Value.AsBytes();
      PutBytes(FieldNo, RecBuf, b.data(), b.size());
    } else {
      PutString(FieldNo, RecBuf, Value.AsString());
    }
    return;
  case TValueKind::vkWide:
    PutString(FieldNo, RecBuf, Value.AsString());
    return;
  case TValueKind::vkBytes:
  case TValueKind::vkBlob:
    // A by-reference variant carries a blob pointer, so the blob itself is shared and its content
    // is not copied. In the other branches a blob field gets a new blob made from the value, while
    // a byte field takes byte arrays and ANSI text and refuses the rest.
    if (Value.IsByRef() && KindAt(FieldNo) == TValueKind::vkBlob) {
      PutBlob(FieldNo, RecBuf, static_cast<TBlob*>(Value.AsPointer()));
    } else if (Value.VarType() == (varArray | varByte)) {
      const TBytes& b = Value.AsBytes();
      PutBytes(FieldNo, RecBuf, b.data(), b.size());
    } else if (Value.VarType() == varString) {
      PutAnsiString(FieldNo, RecBuf, Value.AsAnsiString());
    } else if (KindAt(FieldNo) == TValueKind::vkBlob) {
      PutString(FieldNo, RecBuf, Value.AsString());
    } else {
      throw EDatabaseError(Format(u"Field '%s' does not take this kind of value", f.Name));
    }
    return;
  case TValueKind::vkVariant: {
    // Copied before ForWrite deletes the old variant: the value passed in may be that very
    // variant, and a failed copy leaves the field unchanged.
    auto* v = new Variant(Value);
    ForWrite(FieldNo, RecBuf, TValueKind::vkVariant);
    RecBuf.FSlots[static_cast<size_t>(FieldNo - 1)] = reinterpret_cast<uint64_t>(v);
    return;
  }
  case TValueKind::vkNone:
    throw EDatabaseError(Format(u"Field '%s' has no data type", f.Name));
  }
}

// ---------------------------------------------------------------------------------------------
// TMemData

namespace {
constexpr size_t kRowBlockSize = size_t(1) << 20;
// Blocks kept when the store is cleared: the next fill of up to this many bytes reuses them.
constexpr size_t kKeptRowBlocks = 64;
} // namespace

TMemData::~TMemData() {
  ClearItems();
}

// Returns a held lock when thread safety is on and an empty one otherwise, so callers are written
// the same way for both. The mutex is not recursive: a method that holds the guard must not call
// another that takes it.
std::unique_lock<std::mutex> TMemData::Guard() const {
  return FThreadSafe.load(std::memory_order_acquire) ? std::unique_lock<std::mutex>(FLock)
                                                     : std::unique_lock<std::mutex>();
}

void TMemData::Open() {
  TData::Open();
  SetToBegin();
}

void TMemData::Close() {
  // Rows go first, while the field kinds are still there: an inactive store lets its fields be
  // cleared, and FreeRow needs the kinds to release blobs and variants.
  ClearItems();
  TData::Close();
}

void TMemData::Clear() {
  ClearItems(true);
}

void TMemData::ClearItems(bool KeepBlocks) {
  // Rows are freed before the blocks are given up, because FreeRow reads the row items that lie
  // inside them.
  auto g = Guard();
  for (TRowItem* r : FItems)
    FreeRow(r);
  for (auto& d : FDeleted)
    FreeRow(d.Row);
  FItems.clear();
  FDeleted.clear();
  // No row is left in the blocks: on a refill the first ones serve the next rows; a closed
  // store holds no memory.
  FRowBlocks.resize(KeepBlocks ? std::min(FRowBlocks.size(), kKeptRowBlocks) : 0);
  // Filling starts again at the first block; its old content is simply written over.
  FBlockNo = 0;
  FBlockUsed = 0;
  // The id counter is not set back, so a bookmark taken before the clear does not match a row
  // added after it.
  FIdIndex.clear();
  FIdIndexValid = false;
  FCurrent = -1;
  FBOF = FEOF = true;
  FAfterLast = false;
}

// Cuts the space for a row off the current block, rounded up to 8 bytes: 50 becomes 56. A row
// above 131072 bytes, an eighth of a block, gets null and the caller allocates it singly, which
// limits the space lost at the end of a block. Space is not given back row by row.
void* TMemData::AllocInBlock(size_t Size) {
  Size = (Size + 7) & ~size_t(7);
  if (Size > kRowBlockSize / 8) return nullptr;
  if (FRowBlocks.empty() || FBlockUsed + Size > kRowBlockSize) {
    // Moves on to the next block, which may be one kept by Clear; a new block is allocated when
    // none is left. With no blocks yet the number stays at 0.
    if (!FRowBlocks.empty()) ++FBlockNo;
    if (FBlockNo >= FRowBlocks.size()) {
      FRowBlocks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kRowBlockSize]));
      FBlockNo = FRowBlocks.size() - 1;
    }
    FBlockUsed = 0;
  }
  void* p = FRowBlocks[FBlockNo].get() + FBlockUsed;
  FBlockUsed += Size;
  return p;
}

// Makes a row item from the buffer in one piece of memory. The size is worked out first, then
// slots, NULL flags and bytes are copied. The buffer stays as it was and keeps its own references,
// so it can be used for the next row.
TRowItem* TMemData::Pack(const TRowBuffer& RecBuf, bool InBlock) {
  LORQ_ASSERT(RecBuf.FieldCount() == FFields.size());
  if (!SameKinds(RecBuf))
    throw EDatabaseError(u"The record buffer does not belong to this data store");
  const uint32_t n = static_cast<uint32_t>(FFields.size());
  // This sum has to round exactly as the copy loop further down does, or the row would be written
  // past its end. Two texts of 5 and 4 bytes make 5, then 6 + 4 = 10.
  size_t bytes = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!RecBuf.FNulls[i] && IsInBytes(FKinds[i]))
      bytes = ((bytes + 1) & ~size_t(1)) + SpanCount(RecBuf.FSlots[i]);
  const size_t size = sizeof(TRowItem) + n * 8 + TRowItem::NullBytes(n) + bytes;
  void* at0 = InBlock ? AllocInBlock(size) : nullptr;
  auto* row = static_cast<TRowItem*>(at0 ? at0 : ::operator new(size));
  row->Original = nullptr;
  row->FieldCount = n;
  row->ByteCount = static_cast<uint32_t>(bytes);
  row->Status = TUpdateStatus::usUnmodified;
  row->InBlock = at0 != nullptr;
  row->Id = 0;
  uint64_t* slots = row->Slots();
  std::memcpy(row->Nulls(), RecBuf.FNulls.data(), n);
  // Nothing owned and no dead bytes (a buffer filled once, field by field): slots and bytes
  // go over whole, the spans unchanged.
  if (!RecBuf.FMayOwn && bytes == RecBuf.FByteCount) {
    std::memcpy(slots, RecBuf.FSlots.data(), n * 8);
    if (bytes) std::memcpy(row->Bytes(), RecBuf.FBytes.data(), bytes);
    // A NULL field gets a zero slot on this path as well, so both ways of packing give the same
    // form.
    for (uint32_t i = 0; i < n; ++i)
      if (RecBuf.FNulls[i]) slots[i] = 0;
    return row;
  }
  // Live values are copied one after another in field order, which leaves out bytes of overwritten
  // ones: a field written with 20 bytes and again with 6 has used 26 bytes in the buffer but takes
  // 6 in the row.
  size_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t s = RecBuf.FSlots[i];
    const TValueKind k = FKinds[i];
    if (RecBuf.FNulls[i]) {
      slots[i] = 0;
    } else if (IsInBytes(k)) {
      at = (at + 1) & ~size_t(1);
      const size_t c = SpanCount(s);
      if (c) std::memcpy(row->Bytes() + at, RecBuf.FBytes.data() + SpanOffset(s), c);
      slots[i] = Span(at, c);
      at += c;
    } else if (k == TValueKind::vkBlob) {
      // The row holds a reference of its own, so buffer and row can be released in either order.
      reinterpret_cast<TBlob*>(s)->AddRef();
      slots[i] = s;
    } else if (k == TValueKind::vkVariant) {
      // A variant has a single owner, so the row needs a copy; sharing the pointer would delete it
      // twice.
      slots[i] = reinterpret_cast<uint64_t>(new Variant(*reinterpret_cast<const Variant*>(s)));
    } else {
      slots[i] = s;
    }
  }
  return row;
}

// Frees the row together with the chain of originals behind it. A caller that wants to keep the
// original has to take it out of the row first, as UpdateRecord, DeleteRecord and RevertRecord do.
// For a row in a block the blobs and variants are released, but its memory stays with the block. A
// null row is accepted.
void TMemData::FreeRow(TRowItem* Row) const {
  while (Row) {
    TRowItem* next = Row->Original;
    const uint64_t* slots = Row->Slots();
    for (uint32_t i = 0; i < Row->FieldCount; ++i)
      if (!Row->Nulls()[i] && i < FKinds.size()) ReleaseSlot(FKinds[i], slots[i]);
    if (!Row->InBlock) ::operator delete(Row);
    Row = next;
  }
}

// The reverse of Pack: the bytes come over in one piece, so the spans in the slots stay right as
// they are. Blobs get another reference and variants are copied, which leaves the buffer free to
// change its fields without touching the stored row.
void TMemData::Unpack(const TRowItem* Row, TRowBuffer& RecBuf) const {
  LORQ_ASSERT(RecBuf.FieldCount() == Row->FieldCount);
  if (!SameKinds(RecBuf))
    throw EDatabaseError(u"The record buffer does not belong to this data store");
  // Releases what the buffer still owns before its slots are written over.
  RecBuf.Reset();
  const uint32_t n = Row->FieldCount;
  RecBuf.FBytes.assign(Row->Bytes(), Row->Bytes() + Row->ByteCount);
  RecBuf.FByteCount = Row->ByteCount;
  std::memcpy(RecBuf.FNulls.data(), Row->Nulls(), n);
  const uint64_t* slots = Row->Slots();
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = slots[i];
    if (!Row->Nulls()[i]) {
      const TValueKind k = FKinds[i];
      if (k == TValueKind::vkBlob)
        reinterpret_cast<TBlob*>(s)->AddRef();
      else if (k == TValueKind::vkVariant)
        s = reinterpret_cast<uint64_t>(new Variant(*reinterpret_cast<const Variant*>(s)));
    }
    RecBuf.FSlots[i] = s;
  }
}

// Nothing is copied; the view points into the row item and must not be used once that row has been
// updated, deleted or cleared.
TRecordView TMemData::ViewOf(const TRowItem* Row) const {
  return {Row->Slots(), Row->Nulls(), Row->Bytes()};
}

int64_t TMemData::RecordCount() const {
  auto g = Guard();
  return static_cast<int64_t>(FItems.size());
}

int64_t TMemData::RecNo() const {
  auto g = Guard();
  // Counts from 1; 0 stands for a cursor before the first row, behind the last one, or in an empty
  // store.
  return FCurrent >= 0 && !FAfterLast ? FCurrent + 1 : 0;
}

bool TMemData::SetRecNo(int64_t Value) {
  auto g = Guard();
  if (Value < 1 || Value > static_cast<int64_t>(FItems.size())) return false;
  FCurrent = Value - 1;
  FBOF = FEOF = FAfterLast = false;
  return true;
}

void TMemData::SetToBegin() {
  auto g = Guard();
  // The cursor stands before the first row, so the next read gives row 0. In an empty store both
  // ends are reported at once.
  FCurrent = -1;
  FBOF = true;
  FEOF = FItems.empty();
  FAfterLast = false;
}

void TMemData::SetToEnd() {
  auto g = Guard();
  FCurrent = static_cast<int64_t>(FItems.size());
  FEOF = true;
  FBOF = FItems.empty();
  // The flag marks the place, not the index alone: with 3 rows the index is 3, and after one more
  // row is appended that index would name a real row.
  FAfterLast = true;
}

bool TMemData::GetBOF() const {
  auto g = Guard();
  return FBOF;
}

bool TMemData::GetEOF() const {
  auto g = Guard();
  return FEOF;
}

bool TMemData::HasCurrent() const {
  auto g = Guard();
  return FCurrent >= 0 && FCurrent < static_cast<int64_t>(FItems.size()) && !FAfterLast;
}

bool TMemData::GetNextRecord(TRowBuffer* RecBuf) {
  const TRowItem* row = nullptr;
  {
    auto g = Guard();
    if (FAfterLast) {
      FEOF = true;
      return false;
    }
    const int64_t next = FCurrent + 1;
    // At the end the cursor stays on the last row, which remains the current one. GetEOF therefore
    // turns true with the read that fails, not with the one that returns the last row.
    if (next >= static_cast<int64_t>(FItems.size())) {
      FEOF = true;
      return false;
    }
    FCurrent = next;
    FBOF = FEOF = false;
    row = FItems[static_cast<size_t>(next)];
  }
  // Rows do not change in place, and only this thread removes them: no lock for the copy.
  if (RecBuf) Unpack(row, *RecBuf);
  return true;
}

// Hands out a view instead of a copy. At the end the caller's view is left as it was, so the
// result has to be checked before using it.
bool TMemData::GetNextRecord(TRecordView& Row) {
  auto g = Guard();
  const int64_t next = FCurrent + 1;
  if (FAfterLast || next >= static_cast<int64_t>(FItems.size())) {
    FEOF = true;
    return false;
  }
  FCurrent = next;
  FBOF = FEOF = false;
  Row = ViewOf(FItems[static_cast<size_t>(next)]);
  return true;
}

bool TMemData::GetPriorRecord(TRowBuffer* RecBuf) {
  const TRowItem* row = nullptr;
  {
    auto g = Guard();
    // From behind the last row the step back lands on the last row; otherwise on the one before
    // the current.
    const int64_t prior = FAfterLast ? static_cast<int64_t>(FItems.size()) - 1 : FCurrent - 1;
    if (prior < 0) {
      FBOF = true;
      // A failed step from behind the last row means the store is empty, so the cursor goes to its
      // place before the first row. In the other cases it stays where it is.
      if (FAfterLast) FCurrent = -1;
      FAfterLast = false;
      return false;
    }
    FCurrent = prior;
    FBOF = FEOF = FAfterLast = false;
    row = FItems[static_cast<size_t>(prior)];
  }
  if (RecBuf) Unpack(row, *RecBuf);
  return true;
}

TRecordView TMemData::Current() const {
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast)
    throw EDatabaseError(u"No current record");
  return ViewOf(FItems[static_cast<size_t>(FCurrent)]);
}

void TMemData::GetRecord(TRowBuffer& RecBuf) const {
  const TRowItem* row;
  {
    auto g = Guard();
    if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast)
      throw EDatabaseError(u"No current record");
    row = FItems[static_cast<size_t>(FCurrent)];
  }
  // The copy is made after the guard has been given back.
  Unpack(row, RecBuf);
}

// To be called when rows change their positions. An update keeps both id and position and does not
// need it, and an append extends the index itself.
void TMemData::Changed() {
  FIdIndexValid = false;
  FIdIndex.clear();
}

void TMemData::AppendRecord(const TRowBuffer& RecBuf) {
  TRowItem* row = Pack(RecBuf, true);
  // Without cached updates the row counts as unmodified from the start, and there is nothing to
  // commit or cancel.
  if (FCachedUpdates) row->Status = TUpdateStatus::usInserted;
  auto g = Guard();
  row->Id = FNextId++;
  // Until the list has taken the pointer nothing else owns the row, so a failed push has to free
  // it here.
  try {
    FItems.push_back(row);
  } catch (...) {
    FreeRow(row);
    throw;
  }
  // Ids grow with each row, so an index built before stays sorted.
  if (FIdIndexValid) FIdIndex.emplace_back(row->Id, static_cast<int64_t>(FItems.size()) - 1);
  // The cursor does not move. If it stands before the first row of a store that was empty, there
  // is now a row to read, so the end mark is taken back.
  if (FBOF && FCurrent < 0) FEOF = false;
}

void TMemData::InsertRecord(const TRowBuffer& RecBuf) {
  TRowItem* row = Pack(RecBuf);
  if (FCachedUpdates) row->Status = TUpdateStatus::usInserted;
  auto g = Guard();
  row->Id = FNextId++;
  // The new row goes in front of the current one, to the start when the cursor is before the first
  // row, and to the end when it is behind the last. It then becomes the current row.
  int64_t at = FCurrent < 0 ? 0 : FAfterLast ? static_cast<int64_t>(FItems.size()) : FCurrent;
  try {
    FItems.insert(FItems.begin() + at, row);
  } catch (...) {
    FreeRow(row);
    throw;
  }
  Changed();
  FCurrent = at;
  FBOF = FEOF = FAfterLast = false;
}

void TMemData::UpdateRecord(const TRowBuffer& RecBuf) {
  TRowItem* row = Pack(RecBuf);
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast) {
    // The row was packed before the cursor could be checked under the lock, so it has to be freed
    // on this way out.
    FreeRow(row);
    throw EDatabaseError(u"No current record");
  }
  TRowItem*& slot = FItems[static_cast<size_t>(FCurrent)];
  // The replacement takes over the id, so bookmarks of the row still find it.
  row->Id = slot->Id;
  if (FCachedUpdates) {
    if (slot->Status == TUpdateStatus::usUnmodified) {
      row->Original = slot; // kept for RevertRecord
      row->Status = TUpdateStatus::usModified;
    } else {
      row->Original = slot->Original; // the first version stays the one to go back to
      // An inserted row stays inserted when edited and has no original. For a modified row the
      // second edit takes the original from the first and frees the first edit, so there is one
      // step back however often the row is edited.
      row->Status = slot->Status;
      slot->Original = nullptr;
      FreeRow(slot);
    }
  } else {
    FreeRow(slot);
  }
  slot = row;
}

void TMemData::DeleteRecord() {
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast)
    throw EDatabaseError(u"No current record");
  TRowItem* row = FItems[static_cast<size_t>(FCurrent)];
  // Remembers the row in front, so CancelUpdates can put the deleted one back behind it; 0 says it
  // was the first row.
  uint64_t prevId = FCurrent > 0 ? FItems[static_cast<size_t>(FCurrent - 1)]->Id : 0;
  FItems.erase(FItems.begin() + FCurrent);
  Changed();
  // A row that was inserted and not yet committed is simply freed: after its delete there is
  // nothing left to apply or cancel.
  if (FCachedUpdates && row->Status != TUpdateStatus::usInserted) {
    // An edited row is deleted as it was before the edit: that is the row the delete names,
    // and the one a cancel brings back.
    if (TRowItem* original = row->Original) {
      // Taken out of the edited row first, or FreeRow would free the original along with it.
      row->Original = nullptr;
      FreeRow(row);
      row = original;
    }
    row->Status = TUpdateStatus::usDeleted;
    try {
      FDeleted.push_back({row, prevId});
    } catch (...) {
      FreeRow(row);
      throw;
    }
  } else {
    FreeRow(row);
  }
  // The cursor keeps its index, which now names the following row. If the last row was deleted it
  // steps back: of 3 rows with index 2 deleted, index 1 becomes current.
  if (FCurrent >= static_cast<int64_t>(FItems.size()))
    FCurrent = FItems.empty() ? -1 : FCurrent - 1;
  FBOF = FCurrent < 0;
  FEOF = FItems.empty();
}

int64_t TMemData::IndexOf(const TBookmark& Bookmark) const {
  // Callers hold the guard, since this may rebuild the id index although the method is const. The
  // hint, the position the bookmark was taken at, is tried first and answers at once while nothing
  // has moved; the index is built when a hint fails.
  if (Bookmark.Id == 0) return -1;
  if (Bookmark.Hint >= 0 && Bookmark.Hint < static_cast<int64_t>(FItems.size()) &&
      FItems[static_cast<size_t>(Bookmark.Hint)]->Id == Bookmark.Id)
    return Bookmark.Hint;
  if (!FIdIndexValid) {
    FIdIndex.clear();
    FIdIndex.reserve(FItems.size());
    for (size_t i = 0; i < FItems.size(); ++i)
      FIdIndex.emplace_back(FItems[i]->Id, static_cast<int64_t>(i));
    std::sort(FIdIndex.begin(), FIdIndex.end());
    FIdIndexValid = true;
  }
  // Positions start at 0, so the pair of the id and -1 sorts just in front of the entry with that
  // id, and lower_bound lands on it if it is there.
  auto it =
      std::lower_bound(FIdIndex.begin(), FIdIndex.end(), std::make_pair(Bookmark.Id, int64_t(-1)));
  return it != FIdIndex.end() && it->first == Bookmark.Id ? it->second : -1;
}

TBookmark TMemData::GetBookmark() const {
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast) return {};
  // The position goes along as a hint, and the id decides whether it still fits.
  return {FItems[static_cast<size_t>(FCurrent)]->Id, FCurrent};
}

bool TMemData::BookmarkValid(const TBookmark& Bookmark) const {
  auto g = Guard();
  return IndexOf(Bookmark) >= 0;
}

bool TMemData::SetToBookmark(const TBookmark& Bookmark) {
  auto g = Guard();
  int64_t i = IndexOf(Bookmark);
  if (i < 0) return false;
  FCurrent = i;
  FBOF = FEOF = FAfterLast = false;
  return true;
}

int TMemData::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) const {
  if (B1.Id == 0 && B2.Id == 0) return 0;
  // An empty bookmark sorts behind any other, and two empty ones are equal. Otherwise the present
  // positions are compared, so the answer can change after a sort.
  if (B1.Id == 0) return 1;
  if (B2.Id == 0) return -1;
  auto g = Guard();
  int64_t a = IndexOf(B1), b = IndexOf(B2);
  if (a < 0 || b < 0) throw EDatabaseError(u"Bookmark of a record that is no longer there");
  return a < b ? -1 : a > b ? 1 : 0;
}

void TMemData::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  // Turning the mode off with changes pending would leave originals and deleted rows behind.
  // UpdatesPending takes the guard itself, so it must not be held here.
  if (!Value && UpdatesPending())
    throw EDatabaseError(u"Cached updates are pending: commit or cancel them first");
  FCachedUpdates = Value;
}

TUpdateStatus TMemData::GetUpdateStatus() const {
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast)
    return TUpdateStatus::usUnmodified;
  return FItems[static_cast<size_t>(FCurrent)]->Status;
}

bool TMemData::UpdatesPending() const {
  auto g = Guard();
  if (!FDeleted.empty()) return true;
  for (const TRowItem* r : FItems)
    if (r->Status != TUpdateStatus::usUnmodified) return true;
  return false;
}

void TMemData::ForEachUpdate(
    const std::function<void(TUpdateStatus, const TRecordView&)>& Apply) const {
  // Deletes are reported first, in the order they were made, then inserted and modified rows in
  // list order. No guard is held, so Apply may call methods that lock, but it must not add or
  // remove rows while the lists are being walked. A modified row is shown with its new values.
  for (const auto& d : FDeleted)
    Apply(TUpdateStatus::usDeleted, ViewOf(d.Row));
  for (const TRowItem* r : FItems)
    if (r->Status != TUpdateStatus::usUnmodified) Apply(r->Status, ViewOf(r));
}

void TMemData::CommitUpdates() {
  auto g = Guard();
  for (auto& d : FDeleted)
    FreeRow(d.Row);
  FDeleted.clear();
  for (TRowItem* r : FItems) {
    // Dropping the original makes the present values the ones a later cancel goes back to. Rows
    // without an original pass null, which FreeRow accepts.
    FreeRow(r->Original);
    r->Original = nullptr;
    r->Status = TUpdateStatus::usUnmodified;
  }
}

// Undoes the change of the current row alone: a modified row gets its first version back, and an
// inserted row disappears. A deleted row is no longer in the list, so bringing it back takes
// CancelUpdates.
void TMemData::RevertRecord() {
  auto g = Guard();
  if (FCurrent < 0 || FCurrent >= static_cast<int64_t>(FItems.size()) || FAfterLast) return;
  TRowItem*& slot = FItems[static_cast<size_t>(FCurrent)];
  switch (slot->Status) {
  case TUpdateStatus::usModified: {
    TRowItem* original = slot->Original;
    // Detached first, because FreeRow follows this pointer and would free the row that is about to
    // be put back.
    slot->Original = nullptr;
    FreeRow(slot);
    slot = original;
    slot->Status = TUpdateStatus::usUnmodified;
    break;
  }
  case TUpdateStatus::usInserted:
    FreeRow(slot);
    FItems.erase(FItems.begin() + FCurrent);
    Changed();
    // The next row becomes current, or the new last one if there is none; in an empty store the
    // index ends at -1.
    if (FCurrent >= static_cast<int64_t>(FItems.size()))
      FCurrent = static_cast<int64_t>(FItems.size()) - 1;
    FBOF = FCurrent < 0;
    FEOF = FItems.empty();
    break;
  default:
    break;
  }
}

void TMemData::CancelUpdates() {
  auto g = Guard();
  std::vector<TRowItem*> kept;
  // Room for all rows is taken before the first one is freed, so adding to the list cannot fail
  // halfway through.
  kept.reserve(FItems.size() + FDeleted.size());
  for (TRowItem* r : FItems) {
    if (r->Status == TUpdateStatus::usInserted) {
      FreeRow(r);
      continue;
    }
    if (r->Status == TUpdateStatus::usModified) {
      TRowItem* original = r->Original;
      r->Original = nullptr;
      FreeRow(r);
      r = original;
    }
    r->Status = TUpdateStatus::usUnmodified;
    kept.push_back(r);
  }
  // Deleted rows go back after the row they followed, the latest deletion first so that a run
  // of deleted neighbours keeps its order.
  for (auto it = FDeleted.rbegin(); it != FDeleted.rend(); ++it) {
    it->Row->Status = TUpdateStatus::usUnmodified;
    auto at = kept.begin();
    // Take rows 1, 2, 3, 4 with 2 deleted and then 3: both remember row 1, and 1, 4 are kept.
    // Going backwards, 3 is put behind 1, giving 1, 3, 4; then 2 is put behind 1, giving 1, 2, 3,
    // 4.
    if (it->PrevId != 0) {
      auto p = std::find_if(kept.begin(), kept.end(),
                            [&](const TRowItem* r) { return r->Id == it->PrevId; });
      // The row in front can be gone, for example an insert that was just cancelled; the deleted
      // row then goes to the end.
      at = p == kept.end() ? kept.end() : p + 1;
    }
    kept.insert(at, it->Row);
  }
  FDeleted.clear();
  FItems.swap(kept);
  Changed();
  // Positions have shifted, so the cursor goes back to its place before the first row.
  FCurrent = -1;
  FBOF = true;
  FEOF = FItems.empty();
  FAfterLast = false;
}

// Reads a list such as "Last Name DESC CIS; Id". Options are cut off from the right until a word
// is not one, so the first part leaves the field "Last Name", descending and without regard to
// case. Empty parts are skipped. An unknown field raises an error before the stored list is
// replaced, so the previous order stays in force. An empty text clears the list and leaves the
// rows where they are.
void TMemData::SetIndexFieldNames(StringView Value) {
  std::vector<TSortField> fields;
  size_t i = 0;
  // Running up to and including the size lets an empty text or a trailing ";" pass through as one
  // more empty part; i then lies past the end and the loop stops.
  while (i <= Value.size()) {
    size_t j = Value.find(u';', i);
    if (j == StringView::npos) j = Value.size();
    String part = Trim(Value.substr(i, j - i));
    i = j + 1;
    if (part.empty()) continue;
    TSortField sf;
    // Trailing options, in any order: ASC, DESC, CIS.
    for (;;) {
      size_t sp = part.find_last_of(u" \t");
      if (sp == String::npos) break;
      String word = UpperCase(part.substr(sp + 1));
      if (word == u"DESC")
        sf.Descending = true;
      else if (word == u"CIS")
        sf.CaseInsensitive = true;
      else if (word != u"ASC")
        break;
      part = Trim(part.substr(0, sp));
    }
    TFieldDesc* f = FindField(part);
    if (!f) throw EDatabaseError(Format(u"Field '%s' not found", part));
    sf.FieldNo = f->FieldNo;
    fields.push_back(sf);
  }
  FIndexFields = std::move(fields);
  SortItems();
}

// Goes through the sort fields in turn, and the first one that differs decides; rows equal in all
// of them give 0.
int TMemData::CompareRows(const TRowItem* A, const TRowItem* B) const {
  const TRecordView a = ViewOf(A), b = ViewOf(B);
  for (const TSortField& sf : FIndexFields) {
    const int n = sf.FieldNo;
    const bool na = a.Nulls[n - 1] != 0, nb = b.Nulls[n - 1] != 0;
    int c = 0;
    if (na || nb) {
      // NULL is the smallest value and two NULLs are equal, so NULLs come first in ascending order
      // and, with the sign turned below, last in descending order.
      c = na == nb ? 0 : na ? -1 : 1;
    } else {
      const TFieldDesc& f = Field(n);
      switch (f.Kind()) {
      case TValueKind::vkInt:
      case TValueKind::vkCurrency:
      case TValueKind::vkBool: {
        // Currencies compare by their units and Booleans as 0 and 1, so one signed comparison
        // serves all three kinds.
        int64_t x = static_cast<int64_t>(a.Slots[n - 1]), y = static_cast<int64_t>(b.Slots[n - 1]);
        c = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case TValueKind::vkUInt: {
        uint64_t x = a.Slots[n - 1], y = b.Slots[n - 1];
        c = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case TValueKind::vkFloat: {
        double x = GetDouble(n, a), y = GetDouble(n, b);
        c = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case TValueKind::vkDecimal:
        c = CompareDecimals(GetDecimal(n, a), GetDecimal(n, b));
        break;
      case TValueKind::vkTimeStamp: {
        TSQLTimeStamp x = GetSQLTimeStamp(n, a), y = GetSQLTimeStamp(n, b);
        // The tuple compares from left to right, so the parts have to stand from the year down to
        // the fractions.
        auto key = [](const TSQLTimeStamp& t) {
          return std::make_tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions);
        };
        c = key(x) < key(y) ? -1 : key(y) < key(x) ? 1 : 0;
        break;
      }
      case TValueKind::vkTimeStampOffset: {
        // By the instant, as the server orders them: the local text under another offset
        // says nothing about which came first.
        auto key = [](const TSQLTimeStampOffset& t) {
          TDateTime day = 0;
          TryEncodeDateTime(t.Year, t.Month, t.Day, 0, 0, 0, 0, day);
          // 12:00 at +02:00 gives 43200 - 7200 = 36000 seconds into the day, and 11:00 at +01:00
          // gives 39600 - 3600 = 36000 as well, so on the same date the two are equal unless their
          // fractions differ.
          const int64_t seconds = static_cast<int64_t>(day) * 86400 + t.Hour * 3600 +
                                  t.Minute * 60 + t.Second -
                                  static_cast<int64_t>(SQLTimeStampOffsetMinutes(t)) * 60;
          return std::make_pair(seconds, t.Fractions);
        };
        const auto x = key(GetSQLTimeStampOffset(n, a)), y = key(GetSQLTimeStampOffset(n, b));
        c = x < y ? -1 : y < x ? 1 : 0;
        break;
      }
      case TValueKind::vkBytes: {
        // Compares byte by byte as unsigned values; when one value is the beginning of the other,
        // the shorter comes first.
        TBytes x = GetBytes(n, a), y = GetBytes(n, b);
        c = x < y ? -1 : y < x ? 1 : 0;
        break;
      }
      default: {
        // Texts, blobs and variants are compared in their text form. Without CIS the order is by
        // character code, so "Z" comes before "a".
        String x = GetString(n, a), y = GetString(n, b);
        c = sf.CaseInsensitive ? CompareText(x, y) : x.compare(y);
        // Brought to -1, 0 or 1, so turning the sign for a descending field cannot overflow.
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
        break;
      }
      }
    }
    if (c != 0) return sf.Descending ? -c : c;
  }
  return 0;
}

// Sorts the row pointers, not the rows. Rows with equal keys keep their present order.
// AppendRecord and InsertRecord do not sort, so a row added later stays where they put it until
// the next sort.
void TMemData::SortItems() {
  if (FIndexFields.empty()) return;
  auto g = Guard();
  // Remembers the current row by its id, because its index means another row after the sort; 0
  // says there is no current row to follow.
  uint64_t currentId =
      FCurrent >= 0 && FCurrent < static_cast<int64_t>(FItems.size()) && !FAfterLast
          ? FItems[static_cast<size_t>(FCurrent)]->Id
          : 0;
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TRowItem* a, const TRowItem* b) { return CompareRows(a, b) < 0; });
  Changed();
  // Finds the row again at its new position, so the cursor stays on the same record; without a
  // current row the cursor is left alone.
  if (currentId != 0)
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i]->Id == currentId) FCurrent = static_cast<int64_t>(i);
}

} // namespace lorq
