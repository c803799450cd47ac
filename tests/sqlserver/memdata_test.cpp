// The record store: exact round trips of every data type, navigation, bookmarks, sorting and
// cached updates.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "sqlserver/platform/MemData.h"

using namespace lorq;

namespace {

std::unique_ptr<TFieldDesc> Fd(const char16_t* name, uint16_t type, int32_t length = 0) {
  auto f = std::make_unique<TFieldDesc>();
  f->Name = name;
  f->ActualName = name;
  f->DataType = type;
  f->Length = length;
  return f;
}

// A store of (id INT, name NVARCHAR, grp INT) rows.
struct Store {
  TMemData D;
  std::unique_ptr<TRowBuffer> B;
  Store() {
    D.AddField(Fd(u"id", dtInt32));
    D.AddField(Fd(u"name", dtWideString, 50));
    D.AddField(Fd(u"grp", dtInt32));
    D.Open();
    B = D.AllocRecBuf();
  }
  void Fill(TRowBuffer& b, int id, const Variant& name, const Variant& grp) {
    D.InitRecord(b);
    D.PutInt64(1, b, id);
    D.PutFieldAsVariant(2, b, name);
    D.PutFieldAsVariant(3, b, grp);
  }
  void Append(int id, const Variant& name = Variant::Null(), const Variant& grp = Variant::Null()) {
    Fill(*B, id, name, grp);
    D.AppendRecord(*B);
  }
  void Insert(int id) {
    Fill(*B, id, Variant::Null(), Variant::Null());
    D.InsertRecord(*B);
  }
  // The ids in list order, read by a forward walk.
  // The ids in list order, read by a forward walk (both forms of GetNextRecord agree).
  std::vector<int> Ids() {
    std::vector<int> r, again;
    D.SetToBegin();
    while (D.GetNextRecord())
      r.push_back(static_cast<int>(D.GetInt64(1, D.Current())));
    D.SetToBegin();
    TRecordView row;
    while (D.GetNextRecord(row))
      again.push_back(static_cast<int>(D.GetInt64(1, row)));
    EXPECT_EQ(r, again);
    return r;
  }
  int CurrentId() { return static_cast<int>(D.GetInt64(1, D.Current())); }
};

} // namespace

TEST(MemData, EveryDataTypeReadsBackExactly) {
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 58, 999999900};
  TSQLTimeStampOffset tso{1999, 12, 31, 1, 2, 3, 1234500, -5, -30};
  TBytes big(1536 * 1024 + 7);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 131 + 7);
  String bigText(700000, u'\0');
  for (size_t i = 0; i < bigText.size(); ++i)
    bigText[i] = static_cast<Char>(0x20 + (i * 7919) % 0xD000);
  struct Case {
    uint16_t type;
    Variant value;
  };
  const std::vector<Case> cases = {
      {dtInt8, Variant(int8_t(-128))},
      {dtInt16, Variant(int16_t(-32768))},
      {dtInt32, Variant(int32_t(INT32_MIN))},
      {dtInt64, Variant(int64_t(INT64_MIN))},
      {dtUInt8, Variant(uint8_t(255))},
      {dtUInt16, Variant(uint16_t(65535))},
      {dtUInt32, Variant(uint32_t(UINT32_MAX))},
      {dtUInt64, Variant(uint64_t(UINT64_MAX))},
      {dtSingle, Variant(float(3.40282347e38f))},
      {dtFloat, Variant(0.1 + 0.2)},
      {dtFloat, Variant(-0.0)},
      {dtCurrency, Variant(Currency::FromUnits(INT64_MIN))},
      {dtFMTBCD, Variant(TDecimal::Parse(u"-99999999999999999999999999999999999.999"))},
      {dtFMTBCD, Variant(TDecimal::Parse(u"0.0000000000000000000000000000000000001"))},
      {dtDate, Variant::FromDate(45000.0)},
      {dtTime, Variant::FromDate(0.5000000115740741)},
      {dtDateTime, Variant::FromDate(45000.123456789)},
      {dtSQLTimeStamp, Variant(ts)},
      {dtSQLTimeStampOffset, Variant(tso)},
      {dtBoolean, Variant(true)},
      {dtBoolean, Variant(false)},
      {dtString, Variant(AnsiString("caf\xC3\xA9 'quoted' \x01"))},
      {dtString, Variant(AnsiString())},
      {dtWideString, Variant(String(u"\u00DCml\u00E4ut \U0001F600 \0 end", 16))},
      {dtWideString, Variant(String())},
      {dtGuid, Variant(String(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"))},
      {dtBytes, Variant(TBytes{0, 1, 2, 255})},
      {dtVarBytes, Variant(TBytes())},
      {dtBlob, Variant(big)},
      {dtBlob, Variant(TBytes())},
      {dtMemo, Variant(AnsiString(1 << 20 | 3, 'm'))},
      {dtWideMemo, Variant(bigText)},
      {dtXML, Variant(String(u"<a b=\"1\">\u20AC</a>"))},
      {dtVariant, Variant(int16_t(7))},
      {dtVariant, Variant(String(u"inside a sql_variant"))},
  };
  TMemData d;
  for (size_t i = 0; i < cases.size(); ++i)
    d.AddField(Fd(u"f", cases[i].type, 8000));
  d.Open();
  auto b = d.AllocRecBuf();
  // Row 1: every value; row 2: every field NULL.
  for (size_t i = 0; i < cases.size(); ++i)
    d.PutFieldAsVariant(static_cast<int>(i + 1), *b, cases[i].value);
  d.AppendRecord(*b);
  d.InitRecord(*b);
  d.AppendRecord(*b);
  // Through the packed row, and through a buffer copied back from it.
  d.SetToBegin();
  auto copy = d.AllocRecBuf();
  ASSERT_TRUE(d.GetNextRecord(copy.get()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    EXPECT_FALSE(d.GetNull(n, d.Current())) << i;
    EXPECT_EQ(d.GetFieldAsVariant(n, d.Current()), cases[i].value) << "field " << i;
    EXPECT_EQ(d.GetFieldAsVariant(n, copy->View()), cases[i].value) << "field " << i;
  }
  ASSERT_TRUE(d.GetNextRecord());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(d.GetNull(static_cast<int>(i + 1), d.Current())) << i;
    EXPECT_TRUE(d.GetFieldAsVariant(static_cast<int>(i + 1), d.Current()).IsNull()) << i;
  }
  // An empty text is not NULL.
  EXPECT_FALSE(d.GetNull(23, copy->View()));
}

TEST(MemData, ValuesThatDoNotFitAreRefusedNotCut) {
  TMemData d;
  d.AddField(Fd(u"tiny", dtUInt8));
  d.AddField(Fd(u"small", dtInt16));
  d.AddField(Fd(u"big", dtUInt64));
  d.AddField(Fd(u"real", dtSingle));
  d.AddField(Fd(u"money", dtCurrency));
  d.Open();
  auto b = d.AllocRecBuf();
  EXPECT_THROW(d.PutInt64(1, *b, 256), EConvertError);
  EXPECT_THROW(d.PutInt64(1, *b, -1), EConvertError);
  EXPECT_THROW(d.PutFieldAsVariant(2, *b, Variant(int32_t(40000))), EConvertError);
  EXPECT_THROW(d.PutFieldAsVariant(3, *b, Variant(int32_t(-1))), Exception);
  EXPECT_THROW(d.PutDouble(4, *b, 1e39), EConvertError);
  EXPECT_THROW(d.PutInt64(5, *b, INT64_MAX / 1000), EConvertError);
  // A refused value leaves the field as it was.
  d.PutInt64(1, *b, 200);
  EXPECT_THROW(d.PutInt64(1, *b, 300), EConvertError);
  EXPECT_EQ(d.GetInt64(1, b->View()), 200);
  // A buffer of a store with other field kinds is refused, never read as the wrong kind.
  TMemData other;
  for (uint16_t t : {dtWideString, dtBlob, dtInt16, dtFloat, dtCurrency})
    other.AddField(Fd(u"o", t));
  other.Open();
  auto foreign = other.AllocRecBuf();
  other.PutString(1, *foreign, u"text, not a blob");
  EXPECT_THROW(d.AppendRecord(*foreign), EDatabaseError);
  EXPECT_THROW(d.PutInt64(1, *foreign, 1), EDatabaseError);
  // A decimal into a currency field keeps four places.
  d.PutFieldAsVariant(5, *b, Variant(TDecimal::Parse(u"12.3456")));
  EXPECT_EQ(d.GetCurrency(5, b->View()).Value, 123456);
}

TEST(MemData, AppendInsertDeleteAndNavigate) {
  Store s;
  EXPECT_TRUE(s.D.GetEOF());
  EXPECT_FALSE(s.D.GetNextRecord());
  for (int i = 1; i <= 4; ++i)
    s.Append(i);
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(s.D.GetEOF());
  // Insert goes before the current row and becomes current.
  s.D.SetRecNo(2);
  s.Insert(10);
  EXPECT_EQ(s.CurrentId(), 10);
  EXPECT_EQ(s.D.RecNo(), 2);
  // Insert with the cursor before the first row goes to the front, after the last to the end.
  s.D.SetToBegin();
  s.Insert(0);
  s.D.SetToEnd();
  s.Insert(99);
  EXPECT_EQ(s.Ids(), (std::vector<int>{0, 1, 10, 2, 3, 4, 99}));
  // Delete makes the next row current, or the prior one at the end.
  s.D.SetRecNo(3);
  s.D.DeleteRecord();
  EXPECT_EQ(s.CurrentId(), 2);
  s.D.SetRecNo(6);
  s.D.DeleteRecord();
  EXPECT_EQ(s.CurrentId(), 4);
  EXPECT_EQ(s.Ids(), (std::vector<int>{0, 1, 2, 3, 4}));
  // Backward walk, from after the last row.
  s.D.SetToEnd();
  std::vector<int> back;
  while (s.D.GetPriorRecord())
    back.push_back(s.CurrentId());
  EXPECT_EQ(back, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_TRUE(s.D.GetBOF());
  // Update replaces the row; the old view's owner is gone, the new value is read.
  s.D.SetRecNo(1);
  s.D.GetRecord(*s.B);
  s.D.PutString(2, *s.B, u"renamed");
  s.D.UpdateRecord(*s.B);
  EXPECT_EQ(s.D.GetString(2, s.D.Current()), u"renamed");
  EXPECT_EQ(s.D.RecordCount(), 5);
  // At the end the cursor waits on the last row: a row appended later is read next.
  s.D.SetToBegin();
  while (s.D.GetNextRecord()) {
  }
  s.Append(5);
  ASSERT_TRUE(s.D.GetNextRecord());
  EXPECT_EQ(s.CurrentId(), 5);
  s.D.DeleteRecord(); // the last row: the prior one (4) becomes current and goes next
  EXPECT_EQ(s.CurrentId(), 4);
  s.D.DeleteRecord();
  EXPECT_EQ(s.Ids(), (std::vector<int>{0, 1, 2, 3}));
  s.D.SetToBegin();
  EXPECT_THROW(s.D.DeleteRecord(), EDatabaseError);
}

TEST(MemData, BookmarksFollowTheirRowAndRefuseDeletedOnes) {
  Store s;
  for (int i = 1; i <= 6; ++i)
    s.Append(i, Variant(String(1, static_cast<Char>(u'a' + (6 - i)))));
  s.D.SetRecNo(2);
  TBookmark b2 = s.D.GetBookmark();
  s.D.SetRecNo(5);
  TBookmark b5 = s.D.GetBookmark();
  s.D.SetRecNo(3);
  TBookmark b3 = s.D.GetBookmark();
  EXPECT_EQ(s.D.CompareBookmarks(b2, b5), -1);
  EXPECT_EQ(s.D.CompareBookmarks(b5, b2), 1);
  EXPECT_EQ(s.D.CompareBookmarks(b2, b2), 0);
  EXPECT_EQ(s.D.CompareBookmarks(TBookmark{}, b2), 1);
  EXPECT_EQ(s.D.CompareBookmarks(b2, TBookmark{}), -1);
  EXPECT_EQ(s.D.CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  // Rows move (insert in front, then a sort that reverses them): bookmarks still find them.
  s.D.SetToBegin();
  s.Insert(0);
  ASSERT_TRUE(s.D.SetToBookmark(b5));
  EXPECT_EQ(s.CurrentId(), 5);
  s.D.SetIndexFieldNames(u"name");
  EXPECT_EQ(s.Ids(), (std::vector<int>{0, 6, 5, 4, 3, 2, 1}));
  ASSERT_TRUE(s.D.SetToBookmark(b2));
  EXPECT_EQ(s.CurrentId(), 2);
  EXPECT_EQ(s.D.CompareBookmarks(b2, b5), 1);
  // The row of b3 goes: its bookmark is refused and the position stays where it was.
  ASSERT_TRUE(s.D.SetToBookmark(b3));
  s.D.DeleteRecord();
  ASSERT_TRUE(s.D.SetToBookmark(b2));
  EXPECT_FALSE(s.D.BookmarkValid(b3));
  EXPECT_FALSE(s.D.SetToBookmark(b3));
  EXPECT_EQ(s.CurrentId(), 2);
  EXPECT_THROW(s.D.CompareBookmarks(b3, b2), EDatabaseError);
  // A stale bookmark with a forged position is refused too: it names its row by id only.
  TBookmark forged{b3.Id, 0};
  EXPECT_FALSE(s.D.SetToBookmark(forged));
  s.D.Clear();
  EXPECT_FALSE(s.D.SetToBookmark(b2));
}

TEST(MemData, SortIsStableByManyFieldsWithNullsFirst) {
  Store s;
  // id, name, grp
  s.Append(1, Variant(String(u"b")), Variant(int32_t(2)));
  s.Append(2, Variant(String(u"a")), Variant::Null());
  s.Append(3, Variant(String(u"B")), Variant(int32_t(1)));
  s.Append(4, Variant::Null(), Variant(int32_t(2)));
  s.Append(5, Variant(String(u"a")), Variant(int32_t(2)));
  s.Append(6, Variant(String(u"A")), Variant::Null());
  struct Case {
    const char16_t* index;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {u"grp", {2, 6, 3, 1, 4, 5}},           // NULLs first, ties keep list order
      {u"grp DESC", {1, 4, 5, 3, 2, 6}},      // descending: NULLs last, ties stable
      {u"grp;name", {6, 2, 3, 4, 5, 1}},      // code-unit order: NULL < "A" < "B" < "a"
      {u"grp; name CIS", {2, 6, 3, 4, 5, 1}}, // "a" = "A": their list order decides
      {u"grp;name DESC", {2, 6, 3, 1, 5, 4}}, // mixed directions
      {u"name CIS;grp DESC", {4, 5, 2, 6, 1, 3}},
  };
  for (const auto& c : cases) {
    // Each sort starts from the original order, so that stability is measured against it.
    s.D.SetIndexFieldNames(u"id");
    s.D.SetIndexFieldNames(c.index);
    EXPECT_EQ(s.Ids(), c.want) << StringToUtf8(c.index);
  }
  EXPECT_THROW(s.D.SetIndexFieldNames(u"nosuch"), EDatabaseError);
  // New rows join in order when the items are reordered.
  s.D.SetIndexFieldNames(u"grp DESC;id");
  s.Append(7, Variant(String(u"z")), Variant(int32_t(3)));
  s.D.ReorderItems();
  EXPECT_EQ(s.Ids().front(), 7);
}

// Times with an offset sort by the instant they name, as the server orders them, not by
// their local text; the same instant under two offsets keeps its order.
TEST(MemData, SortsTimesWithAnOffsetByTheirInstant) {
  TMemData d;
  d.AddField(Fd(u"id", dtInt32));
  d.AddField(Fd(u"at", dtSQLTimeStampOffset));
  d.Open();
  auto b = d.AllocRecBuf();
  // Fields: year, month, day, hour, minute, second, fractions, offset hours and minutes.
  const std::pair<int, TSQLTimeStampOffset> in[] = {
      {1, {2024, 1, 1, 10, 0, 0, 0, 5, 0}},     // 05:00 UTC
      {2, {2024, 1, 1, 8, 0, 0, 0, 0, 0}},      // 08:00 UTC
      {3, {2023, 12, 31, 23, 30, 0, 0, -8, 0}}, // 07:30 UTC on the next day
      {4, {2024, 1, 1, 8, 0, 0, 5000, 0, 0}},   // just after 08:00 UTC
      {5, {2024, 1, 1, 4, 45, 0, 0, 0, -30}},   // 05:15 UTC
      {6, {2024, 1, 1, 13, 0, 0, 0, 8, 0}},     // 05:00 UTC again
  };
  for (const auto& [id, at] : in) {
    d.InitRecord(*b);
    d.PutInt64(1, *b, id);
    d.PutSQLTimeStampOffset(2, *b, at);
    d.AppendRecord(*b);
  }
  for (auto [order, want] : {std::pair{u"at", std::vector<int>{1, 6, 5, 3, 2, 4}},
                             std::pair{u"at DESC", std::vector<int>{4, 2, 3, 5, 1, 6}}}) {
    SCOPED_TRACE(StringToUtf8(order));
    d.SetIndexFieldNames(order);
    std::vector<int> got;
    d.SetToBegin();
    while (d.GetNextRecord())
      got.push_back(static_cast<int>(d.GetInt64(1, d.Current())));
    EXPECT_EQ(got, want);
  }
}

TEST(MemData, SortsDecimalsExactly) {
  TMemData d;
  d.AddField(Fd(u"n", dtFMTBCD, 38));
  d.Open();
  auto b = d.AllocRecBuf();
  // Neighbours that a double cannot tell apart, and a scale mix.
  const std::vector<const char16_t*> in = {u"12345678901234567890.000000000000000002",
                                           u"-1",
                                           u"12345678901234567890.000000000000000001",
                                           u"-1.5",
                                           u"0",
                                           u"-0.25"};
  for (auto t : in) {
    d.PutDecimal(1, *b, TDecimal::Parse(t));
    d.AppendRecord(*b);
  }
  d.SetIndexFieldNames(u"n");
  std::vector<String> got;
  d.SetToBegin();
  while (d.GetNextRecord())
    got.push_back(d.GetDecimal(1, d.Current()).ToString());
  EXPECT_EQ(got, (std::vector<String>{u"-1.5", u"-1", u"-0.25", u"0",
                                      u"12345678901234567890.000000000000000001",
                                      u"12345678901234567890.000000000000000002"}));
}

TEST(MemData, CachedUpdatesRevertToTheRowsAsTheyWere) {
  Store s;
  for (int i = 1; i <= 5; ++i)
    s.Append(i, Variant(String(u"v") + IntToStr(i)));
  s.D.SetCachedUpdates(true);
  EXPECT_FALSE(s.D.UpdatesPending());
  // Modify row 2 twice, insert before row 4, delete rows 3 and 5.
  s.D.SetRecNo(2);
  for (const char16_t* v : {u"first edit", u"second edit"}) {
    s.D.GetRecord(*s.B);
    s.D.PutString(2, *s.B, v);
    s.D.UpdateRecord(*s.B);
  }
  EXPECT_EQ(s.D.GetUpdateStatus(), TUpdateStatus::usModified);
  s.D.SetRecNo(4);
  s.Insert(40);
  EXPECT_EQ(s.D.GetUpdateStatus(), TUpdateStatus::usInserted);
  s.D.SetRecNo(3);
  s.D.DeleteRecord();
  s.D.SetRecNo(5);
  s.D.DeleteRecord();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 40, 4}));
  std::vector<std::pair<TUpdateStatus, int>> seen;
  s.D.ForEachUpdate([&](TUpdateStatus st, const TRecordView& r) {
    seen.emplace_back(st, static_cast<int>(s.D.GetInt64(1, r)));
  });
  EXPECT_EQ(seen, (std::vector<std::pair<TUpdateStatus, int>>{{TUpdateStatus::usDeleted, 3},
                                                              {TUpdateStatus::usDeleted, 5},
                                                              {TUpdateStatus::usModified, 2},
                                                              {TUpdateStatus::usInserted, 40}}));
  // Reverting one row: the modified row reads as before both edits.
  s.D.SetRecNo(2);
  s.D.RevertRecord();
  EXPECT_EQ(s.D.GetString(2, s.D.Current()), u"v2");
  EXPECT_EQ(s.D.GetUpdateStatus(), TUpdateStatus::usUnmodified);
  // An inserted row reverted is gone.
  s.D.SetRecNo(3);
  s.D.RevertRecord();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 4}));
  // Everything else back: the deleted rows return to their places.
  s.D.SetRecNo(1);
  s.D.GetRecord(*s.B);
  s.D.PutString(2, *s.B, u"changed");
  s.D.UpdateRecord(*s.B);
  s.D.CancelUpdates();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  s.D.SetRecNo(1);
  EXPECT_EQ(s.D.GetString(2, s.D.Current()), u"v1");
  EXPECT_FALSE(s.D.UpdatesPending());
  // Committed changes stay.
  s.D.SetRecNo(2);
  s.D.DeleteRecord();
  s.D.CommitUpdates();
  EXPECT_FALSE(s.D.UpdatesPending());
  s.D.CancelUpdates();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 3, 4, 5}));
  // Leaving cached mode with changes pending is refused rather than losing them.
  s.D.SetRecNo(1);
  s.D.DeleteRecord();
  EXPECT_THROW(s.D.SetCachedUpdates(false), EDatabaseError);
  s.D.CancelUpdates();
  s.D.SetCachedUpdates(false);
}

// A row edited and then deleted: what is handed on for the delete, and what a cancel brings
// back, is the row as it was before the edit.
TEST(MemData, AnEditedRowThatIsDeletedKeepsItsOriginalValues) {
  Store s;
  for (int i = 1; i <= 3; ++i)
    s.Append(i, Variant(String(u"v") + IntToStr(i)));
  s.D.SetCachedUpdates(true);
  s.D.SetRecNo(2);
  s.D.GetRecord(*s.B);
  s.D.PutInt64(1, *s.B, 20);
  s.D.PutString(2, *s.B, u"edited");
  s.D.UpdateRecord(*s.B);
  s.D.DeleteRecord();
  std::vector<std::pair<int, String>> deleted;
  s.D.ForEachUpdate([&](TUpdateStatus st, const TRecordView& r) {
    EXPECT_EQ(st, TUpdateStatus::usDeleted);
    deleted.emplace_back(static_cast<int>(s.D.GetInt64(1, r)), s.D.GetString(2, r));
  });
  EXPECT_EQ(deleted, (std::vector<std::pair<int, String>>{{2, u"v2"}}));
  s.D.CancelUpdates();
  EXPECT_EQ(s.Ids(), (std::vector<int>{1, 2, 3}));
  s.D.SetRecNo(2);
  EXPECT_EQ(s.D.GetString(2, s.D.Current()), u"v2");
  EXPECT_FALSE(s.D.UpdatesPending());
}

TEST(MemData, BlobsAreSharedNotCopied) {
  TMemData d;
  d.AddField(Fd(u"b", dtWideMemo));
  d.Open();
  auto blob = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(TBytes(), true));
  blob->SetAsWideString(u"shared text");
  {
    auto b = d.AllocRecBuf();
    d.PutBlob(1, *b, blob.get());
    EXPECT_EQ(blob->RefCount(), 2);
    d.AppendRecord(*b);
    EXPECT_EQ(blob->RefCount(), 3);
  }
  EXPECT_EQ(blob->RefCount(), 2); // the buffer let go
  d.SetToBegin();
  ASSERT_TRUE(d.GetNextRecord());
  EXPECT_EQ(d.GetBlob(1, d.Current()), blob.get());
  EXPECT_EQ(d.GetString(1, d.Current()), u"shared text");
  d.DeleteRecord();
  EXPECT_EQ(blob->RefCount(), 1);
}

// A buffer is written and packed by the kinds its store had when it opened: a buffer of
// another store (same field count, other kinds) or of this store before its fields changed is
// refused, as is a field number outside the store.
TEST(MemData, ABufferIsKeptToItsOwnStoresFields) {
  Store a;
  TMemData b;
  b.AddField(Fd(u"name", dtWideString, 10));
  b.AddField(Fd(u"id", dtInt32));
  b.AddField(Fd(u"memo", dtWideMemo));
  b.Open();
  auto other = b.AllocRecBuf();
  b.PutString(1, *other, u"x");
  EXPECT_THROW(a.D.PutInt64(1, *other, 1), EDatabaseError);
  EXPECT_THROW(a.D.SetNull(3, *other), EDatabaseError);
  EXPECT_THROW(a.D.AppendRecord(*other), EDatabaseError);
  EXPECT_EQ(a.D.RecordCount(), 0);
  for (int no : {0, -1, 4})
    EXPECT_THROW(a.D.PutInt64(no, *a.B, 1), EDatabaseError) << no;
  EXPECT_THROW(a.D.Field(4), EDatabaseError);

  // The same store with other fields: the buffer it made before is refused.
  a.D.Close();
  a.D.ClearFields();
  a.D.AddField(Fd(u"name", dtWideString, 10));
  a.D.AddField(Fd(u"id", dtInt32));
  a.D.AddField(Fd(u"grp", dtInt32));
  a.D.Open();
  EXPECT_THROW(a.D.PutString(1, *a.B, u"y"), EDatabaseError);
  EXPECT_THROW(a.D.AppendRecord(*a.B), EDatabaseError);
  auto fresh = a.D.AllocRecBuf();
  a.D.PutString(1, *fresh, u"y");
  a.D.PutInt64(2, *fresh, 5);
  a.D.AppendRecord(*fresh);
  a.D.SetToBegin();
  ASSERT_TRUE(a.D.GetNextRecord());
  EXPECT_EQ(a.D.GetString(1, a.D.Current()), u"y");
  EXPECT_EQ(a.D.GetInt64(2, a.D.Current()), 5);
  EXPECT_TRUE(a.D.GetNull(3, a.D.Current()));
}

// One buffer reused row after row, as a fetch does: each row starts all NULL, a value written
// twice keeps the second, and what the buffer shared (blobs, variants) is let go on the way,
// whether or not the store has such fields at all.
TEST(MemData, AReusedBufferStartsEachRowEmpty) {
  for (bool owning : {false, true}) {
    SCOPED_TRACE(owning ? "with a blob and a variant" : "plain fields");
    TMemData d;
    d.AddField(Fd(u"id", dtInt32));
    d.AddField(Fd(u"name", dtWideString, 20));
    d.AddField(Fd(u"amount", dtFMTBCD, 18));
    if (owning) {
      d.AddField(Fd(u"memo", dtWideMemo));
      d.AddField(Fd(u"v", dtVariant));
    }
    d.Open();
    auto blob = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(TBytes(), true));
    blob->SetAsWideString(u"first");
    auto second = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob(TBytes(), true));
    second->SetAsWideString(u"second");
    auto b = d.AllocRecBuf();
    d.InitRecord(*b);
    d.PutInt64(1, *b, 1);
    d.PutString(2, *b, u"a longer first value");
    d.PutString(2, *b, u"kept");
    d.PutDecimal(3, *b, TDecimal::FromInt64(-12));
    if (owning) {
      d.PutBlob(4, *b, blob.get());
      d.PutBlob(4, *b, second.get()); // the first one is let go
      EXPECT_EQ(blob->RefCount(), 1);
      d.PutFieldAsVariant(5, *b, Variant(String(u"in a variant")));
    }
    d.AppendRecord(*b);
    d.InitRecord(*b);
    EXPECT_EQ(second->RefCount(), owning ? 2 : 1); // the row's, not the buffer's any more
    d.PutInt64(1, *b, 2);
    d.AppendRecord(*b);

    d.SetToBegin();
    ASSERT_TRUE(d.GetNextRecord());
    const TRecordView r1 = d.Current();
    EXPECT_EQ(d.GetInt64(1, r1), 1);
    EXPECT_EQ(d.GetString(2, r1), u"kept");
    EXPECT_EQ(d.GetDecimal(3, r1).ToString(), TDecimal::FromInt64(-12).ToString());
    if (owning) {
      EXPECT_EQ(d.GetBlob(4, r1), second.get());
      EXPECT_EQ(d.GetFieldAsVariant(5, r1).AsString(), u"in a variant");
    }
    ASSERT_TRUE(d.GetNextRecord());
    const TRecordView r2 = d.Current();
    EXPECT_EQ(d.GetInt64(1, r2), 2);
    for (int no = 2; no <= d.FieldCount(); ++no)
      EXPECT_TRUE(d.GetNull(no, r2)) << no;
    d.Close();
    EXPECT_EQ(second->RefCount(), 1);
  }
}

// Appended rows are packed into row blocks that the store keeps for its next fill. Fills of
// more than one block, rows too large for a block among them, edited, deleted, reverted and
// committed under cached updates, then cleared and filled again: every row reads back as
// written (and ASan sees no row of a cleared fill read or freed twice).
TEST(MemData, RowBlocksServeFillAfterFill) {
  struct Fill {
    int Rows;
    int Seed;
    bool Commit; // the cached edits committed, else cancelled
  };
  const Fill fills[] = {{30000, 1, false}, {5, 2, true}, {40000, 3, true}, {20000, 4, false}};
  auto name = [](int Id, int Seed) {
    // Every 997th row is too large for a block: an allocation of its own.
    const size_t n = Id % 997 == 0 ? 70000 : size_t(10 + (Id * 7 + Seed) % 90);
    return String(n, static_cast<Char>(u'a' + (Id + Seed) % 26));
  };
  Store s;
  s.D.SetCachedUpdates(true);
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.Seed);
    s.D.Clear();
    for (int i = 0; i < f.Rows; ++i)
      s.Append(i, Variant(name(i, f.Seed)), Variant(f.Seed));
    s.D.CommitUpdates();
    // Edits of block rows: one replaced, one deleted, one inserted before the first.
    s.D.SetToBegin();
    ASSERT_TRUE(s.D.SetRecNo(std::min(f.Rows, 3)));
    const int edited = s.CurrentId();
    s.Fill(*s.B, edited, Variant(String(u"edited")), Variant(-1));
    s.D.UpdateRecord(*s.B);
    ASSERT_TRUE(s.D.SetRecNo(1));
    if (f.Rows > 3) s.D.DeleteRecord();
    s.D.SetToBegin();
    s.Insert(-7);
    if (f.Commit)
      s.D.CommitUpdates();
    else
      s.D.CancelUpdates();
    std::vector<int> ids;
    s.D.SetToBegin();
    TRecordView r;
    while (s.D.GetNextRecord(r)) {
      const int id = static_cast<int>(s.D.GetInt64(1, r));
      ids.push_back(id);
      if (id == -7) continue;
      const String want = f.Commit && id == edited ? String(u"edited") : name(id, f.Seed);
      ASSERT_EQ(s.D.GetString(2, r), want) << "row " << id;
      ASSERT_EQ(s.D.GetInt64(3, r), f.Commit && id == edited ? -1 : f.Seed) << "row " << id;
    }
    std::vector<int> want;
    if (f.Commit) want.push_back(-7);
    for (int i = 0; i < f.Rows; ++i)
      if (!(f.Commit && f.Rows > 3 && i == 0)) want.push_back(i);
    EXPECT_EQ(ids, want);
  }
}
