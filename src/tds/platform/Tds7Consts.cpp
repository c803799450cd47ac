#include "tds/platform/Tds7Consts.h"

#include "rtl/Variant.h"

namespace lorq {

namespace {

// Flag meanings in this table: Flag4 binary data, Flag14 fixed-length character or binary data,
// Flag18 character or binary data, Flag19 nullable; Flag15 and Flag20 are not used.
constexpr uint32_t kStr = tfCharType | tfSingleByteChar | tfFlag18 | tfFlag19;
constexpr uint32_t kWStr = tfCharType | tfWide | tfFlag18 | tfFlag19;
constexpr uint32_t kBin = tfFlag4 | tfFlag18 | tfFlag19;
constexpr uint32_t kNull = tfNullableFixed | tfFlag19;

const TTdsTypeRow Rows[] = {
    {TDS_NULL, u"NULLTYPE", u"Null", u"", 0, 0, 0, 0, 0, 0},
    {TDS_INT1, u"INT1TYPE", u"TinyInt", u"TINYINT", 0, 1, 3, 0, 0, 0},
    {TDS_BIT, u"BITTYPE", u"Bit", u"BIT", 0, 1, 1, 0, 0, 0},
    {TDS_INT2, u"INT2TYPE", u"SmallInt", u"SMALLINT", 0, 2, 5, 0, 0, 0},
    {TDS_INT4, u"INT4TYPE", u"Int", u"INT", 0, 4, 10, 0, 0, 0},
    {TDS_DATETIM4, u"DATETIM4TYPE", u"SmallDateTime", u"SMALLDATETIME", 0, 4, 16, 0, 0, 0},
    {TDS_FLT4, u"FLT4TYPE", u"Real", u"REAL", 0, 4, 24, 0, 0, 0},
    {TDS_MONEY, u"MONEYTYPE", u"Money", u"MONEY", 0, 8, 19, 4, 0, 0},
    {TDS_DATETIME, u"DATETIMETYPE", u"DateTime", u"DATETIME", 0, 8, 23, 3, 0, 0},
    {TDS_FLT8, u"FLT8TYPE", u"Float", u"FLOAT", 0, 8, 53, 0, 0, 0},
    {TDS_MONEY4, u"MONEY4TYPE", u"SmallMoney", u"SMALLMONEY", 0, 4, 10, 4, 0, 0},
    {TDS_INT8, u"INT8TYPE", u"BigInt", u"BIGINT", 0, 8, 19, 0, 0, 0},
    {TDS_GUID, u"GUIDTYPE", u"UniqueIdentifier", u"UNIQUEIDENTIFIER", 1, 16, 0, 0, kNull, 0},
    {TDS_INTN, u"INTNTYPE", u"Int", u"INT", 1, 8, 0, 0, kNull, 0},
    {TDS_BITN, u"BITNTYPE", u"Bit", u"BIT", 1, 1, 1, 0, kNull, 0},
    {TDS_FLTN, u"FLTNTYPE", u"Float", u"FLOAT", 1, 8, 53, 0, kNull, 0},
    {TDS_MONEYN, u"MONEYNTYPE", u"Money", u"MONEY", 1, 8, 19, 4, kNull, 0},
    {TDS_DATETIMN, u"DATETIMNTYPE", u"DateTime", u"DATETIME", 1, 8, 23, 3, kNull, 0},
    {TDS_DECIMAL, u"DECIMALTYPE", u"Decimal", u"DECIMAL(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {TDS_NUMERIC, u"NUMERICTYPE", u"Numeric", u"NUMERIC(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {TDS_DECIMALN, u"DECIMALNTYPE", u"Decimal", u"DECIMAL(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {TDS_NUMERICN, u"NUMERICNTYPE", u"Numeric", u"NUMERIC(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {TDS_DATEN, u"DATENTYPE", u"Date", u"DATE", 1, 3, 10, 0, tfFlag19, 0},
    {TDS_TIMEN, u"TIMENTYPE", u"Time", u"TIME(%s)", 1, 5, 16, 7, tfLengthInDeclaration | tfFlag19,
     1},
    {TDS_DATETIME2N, u"DATETIME2NTYPE", u"DateTime2", u"DATETIME2(%s)", 1, 8, 27, 7,
     tfLengthInDeclaration | tfFlag19, 1},
    {TDS_DATETIMEOFFSETN, u"DATETIMEOFFSETNTYPE", u"DateTimeOffset", u"DATETIMEOFFSET(%s)", 1, 10,
     34, 7, tfLengthInDeclaration | tfFlag19, 1},
    {TDS_VARBINARY, u"VARBINARYTYPE", u"VarBinary", u"VARBINARY(%s)", 1, 255, 0, 0,
     kBin | tfLengthInDeclaration, 2},
    {TDS_VARCHAR, u"VARCHARTYPE", u"VarChar", u"VARCHAR(%s)", 1, 255, 0, 0,
     kStr | tfMaxLengthParam | tfLengthInDeclaration, 7},
    {TDS_BINARY, u"BINARYTYPE", u"Binary", u"BINARY(%s)", 1, 255, 0, 0,
     kBin | tfFlag14 | tfLengthInDeclaration, 2},
    {TDS_CHAR, u"CHARTYPE", u"Char", u"CHAR(%s)", 1, 255, 0, 0,
     kStr | tfFlag14 | tfLengthInDeclaration, 7},
    {TDS_BIGVARBINARY, u"BIGVARBINARYTYPE", u"VarBinary", u"VARBINARY(%s)", 2, 8000, 0, 0,
     kBin | tfMayBePlp | tfLengthInDeclaration, 2},
    {TDS_BIGVARCHAR, u"BIGVARCHARTYPE", u"VarChar", u"VARCHAR(%s)", 2, 8000, 0, 0,
     kStr | tfMayBePlp | tfMaxLengthParam | tfLengthInDeclaration, 7},
    {TDS_BIGBINARY, u"BIGBINARYTYPE", u"Binary", u"BINARY(%s)", 2, 8000, 0, 0,
     kBin | tfFlag14 | tfLengthInDeclaration, 2},
    {TDS_BIGCHAR, u"BIGCHARTYPE", u"Char", u"CHAR(%s)", 2, 8000, 0, 0,
     kStr | tfFlag14 | tfLengthInDeclaration, 7},
    {TDS_NVARCHAR, u"NVARCHARTYPE", u"NVarChar", u"NVARCHAR(%s)", 2, 8000, 0, 0,
     kWStr | tfMayBePlp | tfMaxLengthParam | tfLengthInDeclaration, 7},
    {TDS_NCHAR, u"NCHARTYPE", u"NChar", u"NCHAR(%s)", 2, 8000, 0, 0,
     kWStr | tfFlag14 | tfLengthInDeclaration, 7},
    {TDS_UDT, u"UDTTYPE", u"Udt", u"VARBINARY(%s)", 2, 8000, 0, 0, kBin | tfMayBePlp, 0},
    {TDS_XML, u"XMLTYPE", u"Xml", u"XML", 2, 0x7FFFFFFF, 0, 0,
     tfCharType | tfWide | tfAlwaysPlp | tfXml | tfFlag18 | tfFlag19, 0},
    {TDS_IMAGE, u"IMAGETYPE", u"Image", u"IMAGE", 3, 0x7FFFFFFF, 0, 0,
     kBin | tfTableName | tfTextPointer, 0},
    {TDS_TEXT, u"TEXTTYPE", u"Text", u"TEXT", 3, 0x7FFFFFFF, 0, 0,
     kStr | tfTableName | tfTextPointer, 0},
    {TDS_NTEXT, u"NTEXTTYPE", u"NText", u"NTEXT", 3, 0x7FFFFFFE, 0, 0,
     kWStr | tfTableName | tfTextPointer, 0},
    {TDS_SSVARIANT, u"SSVARIANTTYPE", u"Variant", u"", 3, 8016, 0, 0, tfFlag19, 0},
    {TDS_TABLE, u"TABLETYPE", u"Table", u"", 0, 0, 0, 0, 0, 0},
};

} // namespace

const TTdsTypeTable& Tds7TypeTable() {
  static const TTdsTypeTable table = [] {
    TTdsTypeTable t;
    FillTdsTypeTable(t, Rows, std::size(Rows));
    return t;
  }();
  return table;
}

const std::array<const Char*, 16> Tds7RpcProcNames = {
    u"",
    u"sp_cursor",
    u"sp_cursoropen",
    u"sp_cursorprepare",
    u"sp_cursorexecute",
    u"sp_cursorprepexec",
    u"sp_cursorunprepare",
    u"sp_cursorfetch",
    u"sp_cursoroption",
    u"sp_cursorclose",
    u"sp_executesql",
    u"sp_prepare",
    u"sp_execute",
    u"sp_prepexec",
    u"sp_prepexecrpc",
    u"sp_unprepare",
};

uint16_t CodePageBySortId(uint8_t id) {
  // SQL Server's sort orders (the SQL_* collations) grouped by the code page they sort.
  struct Range {
    uint8_t First, Last;
    uint16_t CodePage;
  };
  static constexpr Range ranges[] = {
      {30, 34, 437},    {40, 44, 850},    {49, 49, 850},    {50, 54, 1252},   {55, 61, 850},
      {71, 75, 1252},   {80, 96, 1250},   {104, 108, 1251}, {112, 114, 1253}, {120, 124, 1253},
      {128, 130, 1254}, {136, 138, 1255}, {144, 146, 1256}, {152, 160, 1257}, {183, 186, 1252},
      {192, 193, 932},  {194, 195, 949},  {196, 197, 950},  {198, 199, 936},  {200, 200, 932},
      {201, 201, 949},  {202, 202, 950},  {203, 203, 936},  {204, 206, 874},  {210, 217, 1252},
  };
  // Looked up for every 8-bit value read: a table by sort id.
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (const Range& r : ranges)
      for (int i = r.First; i <= r.Last; ++i)
        t[i] = r.CodePage;
    return t;
  }();
  return table[id];
}

uint16_t CollationCodePage(const TTdsCollation& Collation) {
  const uint16_t cp = CodePageBySortId(Collation.SortId());
  return cp != 0 ? cp : CodePageByLcid(static_cast<uint16_t>(Collation.LcidWord()));
}

uint16_t CodePageByLcid(uint16_t lcid) {
  // Windows locales and their ANSI code pages; locales whose text has no ANSI code page
  // (Unicode-only) have no entry.
  static const std::array<uint16_t, 65536> table = [] {
    std::array<uint16_t, 65536> t{};
    auto set = [&t](uint16_t cp, std::initializer_list<uint16_t> ids) {
      for (uint16_t id : ids)
        t[id] = cp;
    };
    set(1252,
        {0x0403, 0x0406, 0x0407, 0x0409, 0x040A, 0x040B, 0x040C, 0x040F, 0x0410, 0x0413, 0x0414,
         0x0416, 0x041D, 0x0421, 0x042D, 0x0436, 0x0438, 0x043E, 0x0441, 0x0452, 0x0456, 0x0462,
         0x046E, 0x047E, 0x0483, 0x0491, 0x0807, 0x0809, 0x080A, 0x080C, 0x0810, 0x0813, 0x0814,
         0x0816, 0x081D, 0x083C, 0x083E, 0x0C07, 0x0C09, 0x0C0A, 0x0C0C, 0x1007, 0x1009, 0x100A,
         0x100C, 0x1407, 0x1409, 0x140A, 0x140C, 0x1809, 0x180A, 0x180C, 0x1C09, 0x1C0A, 0x2009,
         0x200A, 0x2409, 0x240A, 0x2809, 0x280A, 0x2C09, 0x2C0A, 0x3009, 0x300A, 0x3409, 0x340A,
         0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A});
    set(1250, {0x0405, 0x040E, 0x0415, 0x0418, 0x041A, 0x041B, 0x041C, 0x0424, 0x081A, 0x101A,
               0x141A, 0x0442});
    set(1251, {0x0402, 0x0419, 0x0422, 0x0423, 0x042F, 0x043F, 0x0440, 0x0444, 0x0450, 0x046D,
               0x0485, 0x082C, 0x0843, 0x0C1A, 0x201A});
    set(1253, {0x0408});
    set(1254, {0x041F, 0x042C, 0x0443});
    set(1255, {0x040D});
    set(1256, {0x0401, 0x0420, 0x0429, 0x0480, 0x048C, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801,
               0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001});
    set(1257, {0x0425, 0x0426, 0x0427, 0x0827});
    set(1258, {0x042A});
    set(874, {0x041E});
    set(932, {0x0411});
    set(936, {0x0804, 0x1004});
    set(949, {0x0412});
    set(950, {0x0404, 0x0C04, 0x1404});
    return t;
  }();
  return table[lcid];
}

const std::array<uint8_t, 8> TimeLengthByScale = {3, 3, 3, 4, 4, 5, 5, 5};
const std::array<uint8_t, 8> DateTime2LengthByScale = {6, 6, 6, 7, 7, 8, 8, 8};
const std::array<uint8_t, 8> DateTimeOffsetLengthByScale = {8, 8, 8, 9, 9, 10, 10, 10};

uint8_t VariantTypeToTdsParamType(uint16_t VarType) {
  switch (VarType) {
  case varSmallint:
    return TDS_INT2;
  case varInteger:
    return TDS_INT4;
  case varSingle:
    return TDS_FLT4;
  case varDouble:
    return TDS_FLT8;
  case varCurrency:
    return TDS_FLT8;
  case varDate:
    return TDS_DATETIME;
  case varOleStr:
    return TDS_NVARCHAR;
  case varBoolean:
    return TDS_BIT;
  case varShortInt:
    return TDS_INT2; // -128..127 does not fit the unsigned tinyint
  case varByte:
    return TDS_INT1;
  case varWord:
    return TDS_INT4;
  case varLongWord:
    return TDS_INT8;
  case varInt64:
    return TDS_INT8;
  case varUInt64:
    return TDS_INT8;
  case varString:
    return TDS_BIGVARCHAR;
  case varUString:
    return TDS_NVARCHAR;
  default:
    return 0;
  }
}

} // namespace lorq
