/*
 * Supplies constant lookup tables for TDS data: type properties by type code, ENVCHANGE names, and
 * small tables for formatting and scaling fractions and for digit counts. The type table is kept
 * as compact rows with packed flag bits, which FillTdsTypeTable expands into a 256-entry array
 * indexed directly by the code byte. InitTdsTypeTable runs that expansion on a caller's own table,
 * while TdsTypeTable runs it once for a shared constant one.
 */
#include "tds/TdsConstTables.h"

namespace lorq {

namespace {

// Values are positional, so a number put in the wrong column still compiles. After the three texts
// come length type, maximum size, precision, scale, flags and variant property bytes: 0x6A has a
// one-byte length, at most 17 bytes, and precision and scale 38.
const TTdsTypeRow Rows[] = {
    {0x1F, u"NULLTYPE", u"Null", u"", 0, 0, 0, 0, 0, 0},
    {0x22, u"IMAGETYPE", u"Image", u"IMAGE", 3, 134217727, 0, 0,
     tfFlag4 | tfTableName | tfTextPointer | tfFlag18 | tfFlag19, 0},
    {0x23, u"TEXTTYPE", u"Text", u"TEXT", 3, 134217727, 0, 0,
     tfCharType | tfSingleByteChar | tfTableName | tfTextPointer | tfFlag18 | tfFlag19, 0},
    {0x25, u"VARBINARYTYPE", u"VarBinary", u"VARBINARY(%s)", 1, 255, 0, 0,
     tfFlag4 | tfLengthInDeclaration | tfFlag18 | tfFlag19, 2},
    {0x26, u"INTNTYPE", u"", u"INT", 1, 0, 0, 0, tfNullableFixed | tfFlag19, 0},
    {0x27, u"VARCHARTYPE", u"VarChar", u"VARCHAR(%s)", 1, 255, 0, 0,
     tfCharType | tfSingleByteChar | tfMaxLengthParam | tfLengthInDeclaration | tfFlag18 | tfFlag19,
     7},
    {0x2D, u"BINARYTYPE", u"Binary", u"BINARY(%s)", 2, 65536, 0, 0,
     tfFlag4 | tfFlag14 | tfLengthInDeclaration | tfFlag18 | tfFlag19, 2},
    {0x2F, u"CHARTYPE", u"Char", u"CHAR(%s)", 2, 0, 0, 0,
     tfCharType | tfSingleByteChar | tfFlag14 | tfLengthInDeclaration | tfFlag18 | tfFlag19, 7},
    {0x30, u"INT1TYPE", u"TinyInt", u"TINYINT", 0, 1, 3, 0, 0, 0},
    {0x32, u"BITTYPE", u"Bit", u"BIT", 0, 1, 0, 0, 0, 0},
    {0x34, u"INT2TYPE", u"SmallInt", u"SMALLINT", 0, 2, 5, 0, 0, 0},
    {0x38, u"INT4TYPE", u"Int", u"INT", 0, 4, 10, 0, 0, 0},
    {0x3A, u"DATETIM4TYPE", u"SmallDateTime", u"SMALLDATETIME", 0, 4, 16, 0, 0, 0},
    {0x3B, u"FLT4TYPE", u"Real", u"REAL", 0, 4, 24, 0, 0, 0},
    {0x3C, u"MONEYTYPE", u"Money", u"MONEY", 0, 8, 19, 4, 0, 0},
    {0x3D, u"DATETIMETYPE", u"DateTime", u"DATETIME", 0, 8, 23, 3, 0, 0},
    {0x3E, u"FLT8TYPE", u"Float", u"FLOAT", 0, 8, 53, 0, 0, 0},
    {0x68, u"BITNTYPE", u"Bit", u"BIT", 1, 1, 1, 0, tfNullableFixed | tfFlag19, 0},
    {0x6A, u"DECIMALNTYPE", u"Decimal", u"DECIMAL(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {0x6C, u"NUMERICNTYPE", u"Numeric", u"NUMERIC(%d,%d)", 1, 17, 38, 38,
     tfPrecisionScale | tfFlag19, 2},
    {0x6D, u"FLTNTYPE", u"Float", u"FLOAT", 1, 0, 0, 0, tfNullableFixed | tfFlag19, 0},
    {0x6E, u"MONEYNTYPE", u"Money", u"MONEY", 1, 8, 19, 4, tfNullableFixed | tfFlag19, 0},
    {0x6F, u"DATETIMNTYPE", u"DateTime", u"DATETIME", 1, 0, 0, 0, tfNullableFixed | tfFlag19, 0},
    {0x7A, u"MONEY4TYPE", u"SmallMoney", u"SMALLMONEY", 0, 4, 10, 4, 0, 0},
};

} // namespace

// Rows are applied in order and may be unsorted; if two share a code, the later one replaces every
// field of the earlier. The parameter Rows hides the file's own array here, so any row set can be
// expanded.
void FillTdsTypeTable(TTdsTypeTable& Table, const TTdsTypeRow* Rows, size_t Count) {
  // Clears what an earlier fill left, so codes without a row end up with empty texts and zero
  // fields.
  Table.fill(TTdsTypeRec{});
  for (const TTdsTypeRow* r = Rows; r != Rows + Count; ++r) {
    // Code is a uint8_t and the table has 256 entries, so the index cannot run out of range.
    TTdsTypeRec& t = Table[r->Code];
    auto on = [&](uint32_t bit) { return (r->Flags & bit) != 0; };
    t.TypeName = r->TypeName;
    t.DisplayName = r->DisplayName;
    t.SqlText = r->SqlText;
    t.LengthType = r->LengthType;
    t.MaxSize = r->MaxSize;
    t.Precision = r->Precision;
    t.Scale = r->Scale;
    t.IsCharType = on(tfCharType);
    t.IsSingleByteChar = on(tfSingleByteChar);
    t.IsWide = on(tfWide);
    t.Flag4 = on(tfFlag4);
    // One flag bit sets both elements, so a row cannot make them differ.
    t.AlwaysPlp[0] = t.AlwaysPlp[1] = on(tfAlwaysPlp);
    t.MayBePlp = on(tfMayBePlp);
    t.HasTableName = on(tfTableName);
    t.IsXml = on(tfXml);
    t.HasTextPointer = on(tfTextPointer);
    t.HasPrecisionScale = on(tfPrecisionScale);
    t.IsNullableFixed = on(tfNullableFixed);
    t.HasMaxLengthParam = on(tfMaxLengthParam);
    t.Flag14 = on(tfFlag14);
    t.Flag15 = on(tfFlag15);
    t.HasLengthInDeclaration = on(tfLengthInDeclaration);
    t.VariantPropBytes = r->VariantPropBytes;
    t.Flag18 = on(tfFlag18);
    t.Flag19 = on(tfFlag19);
    t.Flag20 = on(tfFlag20);
  }
}

void InitTdsTypeTable(TTdsTypeTable& Table) {
  FillTdsTypeTable(Table, Rows, std::size(Rows));
}

// The local static is built by the first call, and C++ makes concurrent first callers wait until
// it is complete. Later calls return the same object.
const TTdsTypeTable& TdsTypeTable() {
  static const TTdsTypeTable table = [] {
    TTdsTypeTable t;
    InitTdsTypeTable(t);
    return t;
  }();
  return table;
}

// The position is the key, so the empty strings at 6 and 14 must stay or later names would shift.
// Indexing does not check the range; callers must keep the type within 20.
const std::array<const Char*, 21> TdsEnvChangeNames = {
    u"",
    u"TDS_ENV_DATABASE",
    u"TDS_ENV_LANG",
    u"TDS_ENV_CHARSET ",
    u"TDS_ENV_PACKSIZE",
    u"TDS_ENV_LCID",
    u"",
    u"TDS_ENV_SQLCOLLATION",
    u"TDS_ENV_BEGINTRANS",
    u"TDS_ENV_COMMITTRANS",
    u"TDS_ENV_ROLLBACKTRANS ",
    u"TDS_ENV_ENLIST_DTC_TRANSACTION",
    u"TDS_ENV_DEFECT_TRANSACTION",
    u"TDS_ENV_REAL_TIME_LOG_SHIPPING ",
    u"",
    u"TDS_ENV_PROMOTE_TRANSACTION",
    u"TDS_ENV_TRANSACTION_MANAGER_ADDRESS",
    u"TDS_ENV_TRANSACTION_ENDED",
    u"TDS_ENV_RESETCONNECTION_ACK ",
    u"TDS_ENV_INSTANCE",
    u"TDS_ENV_ROUTING_INFO",
};

// The precision pads with leading zeros: entry 3 turns 45 into ".045".
const std::array<const Char*, 8> TdsFractionFormats = {
    u".%.0d", u".%.1d", u".%.2d", u".%.3d", u".%.4d", u".%.5d", u".%.6d", u".%.7d",
};

// Entry n cuts a seven-digit fraction to n digits: 1234567 / 10000 (entry 3) gives 123.
const std::array<int64_t, 8> TdsFractionDivisors = {10000000, 1000000, 100000, 10000,
                                                    1000,     100,     10,     1};

const std::array<int64_t, 9> TdsPowersOfTen = {1,      10,      100,      1000,     10000,
                                               100000, 1000000, 10000000, 100000000};

// For i = 10, 1024 has four digits and the entry is 3. The unsigned 64-bit value also holds 2^63,
// whose 19 digits give 18.
const std::array<uint8_t, 64> TdsDigitsForBits = [] {
  std::array<uint8_t, 64> t{};
  for (int i = 0; i < 64; ++i) {
    // digits of 2^i, less one, at least 1
    uint64_t v = uint64_t(1) << i;
    int d = 0;
    for (; v != 0; v /= 10)
      ++d;
    // Bits 0 to 3 give one digit, which less one would be 0, so they are raised to 1.
    t[i] = static_cast<uint8_t>(d - 1 < 1 ? 1 : d - 1);
  }
  return t;
}();

} // namespace lorq
