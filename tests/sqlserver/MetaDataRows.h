#pragma once
// Catalog results made by the metadata tests: columns and rows loaded into a record store, as
// a catalog record set holds them once it is open.
#include <memory>
#include <utility>
#include <vector>

#include "sqlserver/platform/MemData.h"

namespace lorq::test {

struct TCannedResult {
  std::vector<std::pair<String, uint16_t>> Columns; // name, data type
  std::vector<std::vector<Variant>> Rows;
};

// Gives the closed store Data the columns (texts of up to 128 characters).
inline void AddCannedFields(TMemData& Data,
                            const std::vector<std::pair<String, uint16_t>>& Columns) {
  Data.ClearFields();
  for (const auto& [name, type] : Columns) {
    auto f = std::make_unique<TFieldDesc>();
    f->Name = name;
    f->DataType = type;
    f->Length = 128;
    Data.AddField(std::move(f));
  }
}

// Appends the rows to the open store Data, each value into the field of its place.
inline void AppendCannedRows(TMemData& Data, const std::vector<std::vector<Variant>>& Rows) {
  auto buf = Data.AllocRecBuf();
  for (const auto& row : Rows) {
    Data.InitRecord(*buf);
    for (size_t i = 0; i < row.size(); ++i)
      Data.PutFieldAsVariant(int(i) + 1, *buf, row[i]);
    Data.AppendRecord(*buf);
  }
}

} // namespace lorq::test
