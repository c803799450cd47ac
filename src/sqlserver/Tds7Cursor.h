#pragma once
// TTDS7CursorRequests: a server cursor of one TDS 7 request context: the sp_cursor* system
// procedures called by id (open, close, option, fetch, and sp_cursor's insert, update, delete
// and refresh), the cursor's handle and the cursor type the server granted.
#include <cstdint>
#include <vector>

#include "rtl/Variant.h"
#include "sqlserver/MSSQLConnection.h"

namespace lorq {

class TTDS7Context;

inline bool IsServerCursorType(TMSCursorType T) {
  return T == TMSCursorType::ctStatic || T == TMSCursorType::ctKeyset ||
         T == TMSCursorType::ctDynamic;
}

// sp_cursorfetch fetch types.
enum : int32_t {
  ftFirst = 0x0001,
  ftNext = 0x0002,
  ftPrev = 0x0004,
  ftLast = 0x0008,
  ftAbsolute = 0x0010,
  ftRelative = 0x0020,
  ftRefresh = 0x0080,
  ftInfo = 0x0100,
  ftPrevNoAdjust = 0x0200,
  ftNextSkipUpdCncy = 0x0402
};

// The scroll and concurrency options sp_cursoropen is asked for, by cursor type.
int32_t CursorScrollOption(TMSCursorType T);
int32_t CursorConcurrencyOption(TMSCursorType T);
// The cursor type a returned scroll option grants; raises for one the record set cannot use.
TMSCursorType GrantedCursorType(int32_t ScrollOpt);

// One value sent with sp_cursor insert or update: a column's name, its data type in the
// store's numbering, its scale, and the value.
struct TCursorColumnValue {
  String Name;
  uint16_t DataType = 0;
  int32_t Scale = 0;
  Variant Value;
};

class TTDS7CursorRequests {
public:
  explicit TTDS7CursorRequests(TTDS7Context& Context) : FContext(Context) {}

  TMSCursorType FCursorType = TMSCursorType::ctDefaultResultSet;
  int32_t FCursorHandle = 0;
  bool FCursorOpen = false;
  // Rows of the open cursor as sp_cursoropen reported them (-1: unknown, as for dynamic).
  int64_t RowCount = -1;

  // Opens the cursor on Statement with the options of CursorType; FCursorType becomes the
  // type the server granted. A status other than 0 leaves the cursor closed.
  void CursorOpen(const String& Statement);
  void CursorClose();
  void CursorOption(int32_t Code, int32_t Value);
  // RowNum and NRows change only for an information request (ftInfo).
  int32_t CursorFetch(int32_t FetchType, int32_t& RowNum, int32_t& NRows);
  void CursorDelete();
  void CursorInsert(const String& TableName, const std::vector<TCursorColumnValue>& Values);
  void CursorUpdate(const String& TableName, const std::vector<TCursorColumnValue>& Values);
  void CursorRefresh();

private:
  struct TParam {
    String Name;
    uint8_t Direction; // 1 input, 2 output, 3 input-output, 4 result
    uint16_t DataType; // 9 integer, 3 wide string, or a column's own
    int32_t Scale = 0;
    Variant Value;
  };
  // Sends one call; answers its return status and leaves the output values in Params.
  int32_t Call(int32_t ProcId, uint16_t Flags, std::vector<TParam>& Params, int32_t Count);
  void CheckStatus(int32_t ProcId, int32_t Status);
  void Change(int32_t OpType, int32_t RowNum, const String& TableName,
              const std::vector<TCursorColumnValue>& Values);
  TTDS7Context& FContext;
};

inline constexpr Char SUnknownCursorType[] = u"Unknown cursor type %.2X";
inline constexpr Char SCursorStatus[] = u"%s exception %s";

} // namespace lorq
