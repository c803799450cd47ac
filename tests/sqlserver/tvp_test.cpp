// The rules that turn a row of sp_table_type_columns_100 into a column record: the OLE DB type
// of an ODBC type, the default sizes, the TDS type by SS_DATA_TYPE and ODBC type, and the
// column records of the cases a table type holds; the quoting of type names.
#include <gtest/gtest.h>

#include "rtl/Strings.h"
#include "sqlserver/TableValuedParameter.h"
#include "sqlserver/TableTypeRecordSet.h"
#include "tds/platform/Tds7Consts.h"

using namespace lorq;

TEST(TableType, OdbcToOleDbTypeTable) {
  const std::pair<int16_t, uint16_t> cases[] = {
      {-11, 72},   {-10, 130},  {-9, 130}, {-8, 130}, {-7, 11}, {-6, 17},   {-5, 20},
      {-4, 128},   {-3, 128},   {-2, 128}, {-1, 129}, {0, 0},   {1, 129},   {2, 131},
      {3, 6},      {4, 3},      {5, 2},    {6, 5},    {7, 4},   {8, 5},     {9, 7},
      {10, 145},   {11, 135},   {12, 129}, {-12, 0},  {13, 0},  {-150, 12}, {-152, 141},
      {-154, 145}, {-155, 146}, {-153, 0}};
  for (auto [odbc, want] : cases)
    EXPECT_EQ(OdbcToOleDbType(odbc), want) << odbc;
}

TEST(TableType, DefaultColumnSizeTable) {
  const std::pair<uint16_t, int32_t> cases[] = {
      {0, 16}, {23, 16}, {34, 16}, {41, 16}, {7, 1},   {11, 1},  {8, 2},  {12, 2}, {26, 2},
      {9, 4},  {13, 4},  {15, 4},  {38, 4},  {10, 8},  {14, 8},  {16, 8}, {18, 8}, {21, 8},
      {22, 8}, {17, 68}, {20, 68}, {19, 19}, {24, 27}, {25, 34}, {39, 38}};
  for (auto [dt, want] : cases)
    EXPECT_EQ(DefaultColumnSize(dt), want) << dt;
  for (uint16_t dt : {dtString, dtWideString, dtBytes, dtVarBytes, dtBlob, dtMemo, dtWideMemo,
                      uint16_t(5), uint16_t(40)}) {
    try {
      DefaultColumnSize(dt);
      ADD_FAILURE() << dt << " has a default size";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(StringToUtf8(e.Message()), "Size should be provided by CHARACTER_OCTET_LENGTH");
    }
  }
}

TEST(TableType, TdsTypeRefinement) {
  struct Case {
    uint8_t ss;
    int16_t odbc;
    uint8_t want;
  } cases[] = {
      {0x27, -9, 0xE7},  {0x27, -8, 0xEF}, {0x27, 1, 0xAF},   {0x27, 12, 0xA7}, {0x27, 3, 0x27},
      {0x23, -10, 0x63}, {0x23, -1, 0x23}, {0x25, -11, 0x24}, {0x25, -3, 0xA5}, {0x25, -2, 0xAD},
      {0x26, -6, 0x30},  {0x26, -5, 0x7F}, {0x26, 4, 0x38},   {0x26, 5, 0x34},  {0x26, 2, 0x26},
      {0x32, 9, 0x68},   {0x6C, -5, 0x7F}, {0x6C, 2, 0x6A},   {0x6D, 7, 0x3B},  {0x6D, 6, 0x3E},
      {0x6D, 8, 0x3E},   {0xE7, -9, 0xE7}, {0x28, 9, 0x28},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RefineTableTypeTdsType(c.ss, c.odbc), c.want) << int(c.ss) << " " << c.odbc;
}

namespace {
TTableTypeColumnRow Row(int Ordinal, const char16_t* Name, int DataType, Variant Octets,
                        Variant Length, Variant Precision, Variant Scale, int Nullable, int Ss) {
  return {Variant(int32_t(Ordinal)),
          Variant(Name),
          Variant(int32_t(DataType)),
          Octets,
          Length,
          Precision,
          Scale,
          Variant::Null(),
          Variant(int32_t(Nullable)),
          Variant(int32_t(Ss))};
}
} // namespace

TEST(TableType, ColumnRecordsOfCatalogRows) {
  const Variant N = Variant::Null();
  struct Case {
    const char* what;
    TTableTypeColumnRow row;
    uint8_t tds;
    int32_t size;
    uint16_t precision, scale;
    bool nullable;
  } cases[] = {
      {"nvarchar(50)", Row(1, u"n", -9, Variant(100), Variant(100), Variant(50), N, 1, 0x27), 0xE7,
       100, 0, 0, true},
      {"bigint as NUMERICN", Row(2, u"b", -5, N, Variant(8), Variant(19), Variant(0), 0, 0x6C),
       0x7F, 8, 19, 0, false},
      {"decimal(10,2)", Row(3, u"d", 3, N, Variant(12), Variant(10), Variant(2), 1, 0x6A), 0x6A, 68,
       10, 2, true},
      {"int, LENGTH 4", Row(4, u"i", 4, N, Variant(4), Variant(10), Variant(0), 1, 0x26), 0x38, 4,
       10, 0, true},
      {"datetime", Row(5, u"t", 11, N, Variant(16), Variant(23), Variant(3), 1, 0x6F), 0x6F, 8, 0,
       0, true},
      {"smalldatetime", Row(6, u"s", 11, N, Variant(16), Variant(16), Variant(0), 1, 0x6F), 0x6F, 4,
       0, 0, true},
      {"datetime2(7)", Row(7, u"t2", 11, N, Variant(8), Variant(27), Variant(7), 1, 0x2A), 0x2A, 16,
       0, 7, true},
      {"time(3)", Row(8, u"tm", -154, N, Variant(5), Variant(12), Variant(3), 1, 0x29), 0x29, 8, 0,
       3, true},
      {"varbinary(max)", Row(9, u"vb", -3, Variant(2147483647), N, N, N, 1, 0x25), 0xA5, 0xFFFF, 0,
       0, true},
  };
  for (const auto& c : cases) {
    uint16_t internal = 0;
    const TTdsColumnInfo col = TableTypeColumn(c.row, false, true, true, internal);
    EXPECT_EQ(col.TdsFieldType, c.tds) << c.what;
    EXPECT_EQ(col.Size, c.size) << c.what;
    EXPECT_EQ(col.Precision, c.precision) << c.what;
    EXPECT_EQ(col.Scale, c.scale) << c.what;
    EXPECT_EQ((col.Flags & 1) != 0, c.nullable) << c.what;
    EXPECT_EQ(col.Flags & 0x000C, 0x000C) << c.what;
    EXPECT_EQ(col.ColumnOrdinal, c.row.OrdinalPosition.AsInteger()) << c.what;
    ASSERT_NE(col.TypeRec, nullptr);
    EXPECT_EQ(col.TypeRec, &Tds7TypeTable()[c.tds]) << c.what;
  }
  uint16_t internal;
  // An ODBC type without an OLE DB one, and a negative size.
  EXPECT_THROW(
      TableTypeColumn(Row(1, u"x", -153, N, N, N, N, 1, 0x27), false, false, true, internal),
      EKqError);
  EXPECT_THROW(TableTypeColumn(Row(1, u"x", -9, Variant(-2), N, N, N, 1, 0x27), false, false, true,
                               internal),
               EKqError);
}

TEST(TableType, TypeNamesAreQuoted) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"IdList", "[IdList]"},
      {u"dbo.IdList", "[dbo].[IdList]"},
      {u"[dbo].[Id]]List]", "[dbo].[Id]]List]"},
      {u"sales.[a b]", "[sales].[a b]"},
      {u"x]; DROP TABLE t; --", "[x]]; DROP TABLE t; --]"},
  };
  for (auto [name, want] : cases)
    EXPECT_EQ(StringToUtf8(QuotedTableTypeName(name)), want) << StringToUtf8(name);
}
