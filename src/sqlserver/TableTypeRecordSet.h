#pragma once
// TTDSTableTypeRecordSet: the rows of a table-valued parameter, held on the client. Its fields
// come from the server's description of a user-defined table type (sp_table_type_columns_100),
// its rows are only appended locally and never fetched. The functions below turn one row of
// that description into the column record the fields are made from.
#include <memory>

#include "sqlserver/Tds7RecordSet.h"
#include "sqlserver/Tds7RecordSetCommand.h"

namespace lorq {

inline constexpr Char STableTypeNotSupported[] =
    u"Table type %s is unknown or has no columns the connection may see";
inline constexpr Char SCannotConvertOLEDBType[] =
    u"Cannot convert OLEDB type %d to internal format";
inline constexpr Char SFieldInfoSizeNegative[] = u"pFieldInfo.Size < 0";
inline constexpr Char SSizeByOctetLength[] = u"Size should be provided by CHARACTER_OCTET_LENGTH";
inline constexpr Char STableTypeNotOpen[] = u"The table-type record set is not open";

// The OLE DB type code of an ODBC SQL type (0 for one without).
uint16_t OdbcToOleDbType(int16_t OdbcType);
// The byte size of a value of an internal data type whose size the catalog does not give;
// raises EDatabaseError with SSizeByOctetLength for strings, binaries and blobs.
int32_t DefaultColumnSize(uint16_t DataType);
// The TDS type of a column whose catalog row gives SS_DATA_TYPE and the ODBC type.
uint8_t RefineTableTypeTdsType(uint8_t SsDataType, int16_t OdbcType);

// One row of sp_table_type_columns_100, the columns the record set reads.
struct TTableTypeColumnRow {
  Variant OrdinalPosition, ColumnName, DataType, CharOctetLength, Length, Precision, Scale,
      TableName, Nullable, SsDataType;
};
// The column record of a catalog row; InternalType takes the data type the OLE DB conversion
// gives.
TTdsColumnInfo TableTypeColumn(const TTableTypeColumnRow& Row, bool EnableBCD, bool EnableFMTBCD,
                               bool WideMemos, uint16_t& InternalType);

class TTDSTableTypeRecordSet : public TTDS7RecordSet {
public:
  explicit TTDSTableTypeRecordSet(TMSSQLConnection* Connection, String TableTypeName = String());
  ~TTDSTableTypeRecordSet() override;

  const String& TableTypeName() const { return FTableTypeName; }
  void SetTableTypeName(String Value) { FTableTypeName = std::move(Value); }
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) const override;
  // Describes the table type (no rows) and opens the store with cached updates. Decimal
  // fields are exact (FMTBCD) when the command enables it (GetCommand()->SetEnableFMTBCD),
  // else floats, as in every record set.
  void Open() override;
  // The record set as the rows of a parameter; raises when it is not open.
  TTDSTableTypeRecordSet& AsParameterSource();
  // The column records the fields were made from, in field order.
  const std::vector<TTdsColumnInfo>& Columns() const;
  TMSSQLConnection* GetConnection() const { return FConnection; }

protected:
  bool DoFetch(bool FetchBack) override;
  void CreateTableTypeFieldDescs();

private:
  TMSSQLConnection* FConnection;
  String FTableTypeName;
  std::unique_ptr<TTDS7RecordSetCommand> FSourceCommand;
};

} // namespace lorq
