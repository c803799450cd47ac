// Fuzzes an answer's token stream as a TDS 7 context reads it: COLMETADATA, rows of every type,
// RETURNVALUE, COLINFO and the rest, with every value handed to the callbacks. The first byte
// chooses the TDS version, the packet size and whether rows are fetched one by one; the rest is
// the payload of the answer. Reading may only succeed or raise one of the system's errors,
// never read out of bounds, hang or allocate without bound.
#include <cstdio>
#include <cstring>

#include "../tds/TokenFixture.h"
#include "rtl/Exception.h"
#include "tds/Tds7Session.h"

using namespace lorq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  static const uint32_t versions[] = {TDS70, TDS71rev1, TDS72, TDS74};
  lorq::test::TTokSession s;
  s.SetTdsVersion(versions[mode & 3]);
  s.Queue(TBytes(data + 1, data + size), (mode & 4) ? 7 : 4088);

  TTDS7Context c(&s);
  TMemoryBlob blob;
  size_t seen = 0;
  c.OnNullValue = [&](int32_t, int32_t, bool IsNull) { seen += IsNull; };
  c.OnValue = [&](int32_t, int32_t, const Variant& V) { seen += V.VarType(); };
  c.OnBlobValue = [&](int32_t, int32_t) { return &blob; };
  c.IsBlobField = [&](int32_t A, int32_t) { return (mode & 16) && (A & 1); };
  c.Params.resize(3);
  c.Params[0].Name = u"@a";
  c.Params[0].Direction = 2;
  c.Params[1].Name = u"@b";
  c.Params[1].Direction = 1;
  c.Params[2].Name = u"@c";
  c.Params[2].Direction = 4;
  c.Params[2].ParamId = 2;
  c.ExpectPreparedHandle = (mode & 32) != 0;
  c.LookAheadAfterDone = (mode & 64) != 0;
  c.ReadRowsInLoop = (mode & 8) == 0;
  try {
    c.ReadStream().StopAndReset();
    c.BeginAnswer();
    for (int guard = 0; guard < 1 << 20; ++guard) {
      c.ReadAnswer();
      if (c.ReadPendingRow()) continue;
      if (c.EndOfMessage() && !c.ReadStream().HasData()) break;
    }
    // sql_variant payloads of the rows, decoded again as the record set does.
    for (TTdsValueInfo& v : c.RowValues)
      seen += c.ReadValue(v).VarType();
  } catch (const EAssertionFailed& e) {
    // The session's and the value codecs' own checks of lengths the server sent (Tds7Session*.cpp)
    // are refusals; any other broken invariant is a finding.
    const String& m = e.Message();
    if (m.find(u"(Tds7Session") == String::npos) {
      std::fprintf(stderr, "%s\n", e.what());
      __builtin_trap();
    }
  } catch (const Exception&) {
    // refused: ETdsError, SocketException, a conversion error
  }
  return seen == 0xFFFFFFFF; // keeps the callbacks' work
}
