// The buffered line reader and writer over a scripted transport: line ends split across reads,
// the line-length limit, cancellation, mixed buffered and direct reads, and write coalescing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/vio/VioStream.h"
#include "common/vio/WebHandler.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

LORQ_DECLARE_EXCEPTION(ETransportDown, Exception);

// Each transport read delivers the next scripted piece (at most what was asked, the rest stays
// for the next read); an empty script gives nothing. OnEmpty, when set, makes more.
class TScriptedWebHandler : public TQxWebHandler {
public:
  std::deque<std::string> Pieces;
  std::function<std::string()> OnEmpty;
  struct ReadCall {
    uint8_t* Buffer;
    int32_t Count;
  };
  std::vector<ReadCall> Reads;
  std::vector<std::string> Writes;
  int32_t WriteLimit = -1; // accept at most this much per write (-1: all)
  bool Valid = true;
  bool* Freed = nullptr;

  static TScriptedWebHandler* Make() { return new TScriptedWebHandler(); }
  const char* ClassName() const override { return "TScriptedWebHandler"; }

protected:
  ~TScriptedWebHandler() override {
    if (Freed) *Freed = true;
  }
  int32_t DirectWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    int32_t n = WriteLimit >= 0 ? std::min(Count, WriteLimit) : Count;
    Writes.emplace_back(reinterpret_cast<const char*>(Buffer) + Offset, static_cast<size_t>(n));
    return n;
  }
  bool IsValid() override { return Valid; }
  void RaiseLastError() override { throw ETransportDown(u"transport down"); }
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    Reads.push_back({Buffer + Offset, Count});
    if (Pieces.empty() && OnEmpty) Pieces.push_back(OnEmpty());
    if (Pieces.empty()) return 0;
    std::string& p = Pieces.front();
    size_t n = std::min(p.size(), static_cast<size_t>(Count));
    std::memcpy(Buffer + Offset, p.data(), n);
    p.erase(0, n);
    if (p.empty()) Pieces.pop_front();
    return static_cast<int32_t>(n);
  }
};

// Holds the handler's first reference.
struct THandlerRef {
  TScriptedWebHandler* H = TScriptedWebHandler::Make();
  ~THandlerRef() { H->Release(); }
  TScriptedWebHandler* operator->() const { return H; }
};

std::string Joined(const std::vector<std::string>& Parts) {
  std::string all;
  for (const auto& p : Parts)
    all += p;
  return all;
}

std::vector<size_t> Sizes(const std::vector<std::string>& Parts) {
  std::vector<size_t> s;
  for (const auto& p : Parts)
    s.push_back(p.size());
  return s;
}

struct TCountingToken {
  mutable int Checks = 0;
  int CancelAt;
  void ThrowIfCancellationRequested() const {
    if (++Checks >= CancelAt) throw OperationCanceledException(u"canceled");
  }
};

} // namespace

TEST(LineReader, LinesEndOnlyAtCarriageReturnAndLineFeed) {
  struct Case {
    const char* Name;
    std::vector<std::string> Pieces;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"one line", {"abc\r\n"}, {"abc"}},
      {"split between CR and LF", {"ab\r", "\ncd\r\n"}, {"ab", "cd"}},
      {"lone LF belongs to the line", {"a\nb\r\n"}, {"a\nb"}},
      {"lone CR belongs to the line", {"x\ry\r\r\n"}, {"x\ry\r"}},
      {"empty line", {"\r\n", "z\r\n"}, {"", "z"}},
      {"several lines in one read", {"l1\r\nl2\r\n\r\nl4\r\n"}, {"l1", "l2", "", "l4"}},
      {"one byte per read", {"h", "i", "\r", "\n"}, {"hi"}},
      {"UTF-8 text",
       {"gr\xC3\xBC\xC3\x9F"
        "e\r\n"},
       {"gr\xC3\xBC\xC3\x9F"
        "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THandlerRef h;
    h->Pieces.assign(c.Pieces.begin(), c.Pieces.end());
    for (const std::string& expected : c.Lines)
      EXPECT_EQ(h.H->ReadLine(), Utf8ToString(expected));
    EXPECT_EQ(h->Buffered(), 0);
    EXPECT_THROW(h.H->ReadLine(), ETransportDown); // nothing more: the transport's error
  }
}

TEST(LineReader, LineLengthIsLimited) {
  // A line just below the limit is read; endless bytes without a line end stop at the limit.
  THandlerRef ok;
  const size_t longest = 0x320000 - 100;
  std::string line(longest, 'a');
  line += "\r\n";
  for (size_t i = 0; i < line.size(); i += 65536)
    ok->Pieces.push_back(line.substr(i, 65536));
  EXPECT_EQ(ok.H->ReadLine().size(), longest);

  THandlerRef endless;
  int64_t delivered = 0;
  endless->OnEmpty = [&] {
    delivered += 65536;
    return std::string(65536, 'x');
  };
  try {
    endless.H->ReadLine();
    FAIL() << "no limit";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Read string is too large to process");
  }
  EXPECT_GE(delivered, 0x320000);
  EXPECT_LE(delivered, 0x320000 + 65536);
}

TEST(LineReader, CancellationIsCheckedAfterEachTransportRead) {
  THandlerRef h;
  h->Pieces = {"par", "tial", "\r\n"};
  TCountingToken token{0, 2};
  EXPECT_THROW(h.H->ReadLine(nullptr, &token), OperationCanceledException);
  EXPECT_EQ(h->Reads.size(), 2u);
  EXPECT_EQ(token.Checks, 2);
  // The bytes read so far stay buffered: the line completes on the next call.
  EXPECT_EQ(h.H->ReadLine(), u"partial");

  THandlerRef invalid;
  invalid->Valid = false;
  invalid->Pieces = {"x\r\n"};
  EXPECT_EQ(invalid.H->ReadLine(), u"");
  EXPECT_TRUE(invalid->Reads.empty());
}

TEST(LineReader, LineInAnotherEncoding) {
  THandlerRef h;
  TBytes bytes = TEncoding::Unicode().GetBytes(u"wide");
  std::string raw(bytes.begin(), bytes.end());
  h->Pieces = {raw + "\r\n"};
  // The line end is found on bytes: the encoding only decodes what comes before it.
  EXPECT_EQ(h.H->ReadLine(&TEncoding::Unicode()), u"wide");
}

TEST(LineReader, ReadsMixBufferedAndDirectTransfers) {
  THandlerRef h;
  h->Pieces = {"head\r\n0123456789", std::string(5000, 'd'), std::string(100, 's')};
  EXPECT_EQ(h.H->ReadLine(), u"head");
  EXPECT_EQ(h->Buffered(), 10);

  // The buffered bytes, then one transport read straight into the caller's buffer.
  std::vector<uint8_t> big(6000);
  h->Reads.clear();
  EXPECT_EQ(h.H->Read(big.data(), 0, 6000), 5010);
  ASSERT_EQ(h->Reads.size(), 1u);
  EXPECT_EQ(h->Reads[0].Buffer, big.data() + 10);
  EXPECT_EQ(h->Reads[0].Count, 5990);
  EXPECT_EQ(std::string(big.begin(), big.begin() + 10), "0123456789");

  // A small read goes through the buffer; what is left over stays there.
  uint8_t small[40];
  h->Reads.clear();
  EXPECT_EQ(h.H->Read(small, 0, 40), 40);
  ASSERT_EQ(h->Reads.size(), 1u);
  EXPECT_EQ(h->Reads[0].Count, 0x8000);
  EXPECT_EQ(h->Buffered(), 60);

  // Skipping (no buffer) and reading into a stream.
  EXPECT_EQ(h.H->Read(nullptr, 0, 50), 50);
  TMemoryStream stream;
  EXPECT_EQ(h.H->Read(&stream, 100), 10);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), std::string(10, 's'));
  EXPECT_EQ(h.H->Read(&stream, 100), 0); // the transport has nothing more
}

TEST(LineReader, CheckForDataOnSourceGrowsTheBufferWhenNeeded) {
  THandlerRef h;
  h->Pieces = {std::string(0x8000, 'a'), std::string(0x8000, 'b')};
  EXPECT_EQ(h.H->CheckForDataOnSource(10, -1), 0x8000);
  EXPECT_EQ(h.H->CheckForDataOnSource(10, -1), 0x8000); // enough buffered: no read
  EXPECT_EQ(h->Reads.size(), 1u);
  EXPECT_EQ(h.H->CheckForDataOnSource(0x8001, 0), 0x10000); // grown once, then read
  EXPECT_EQ(h->Reads[1].Count, 0x8000);
}

TEST(LineWriter, BufferingCoalescesSmallWrites) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Writes; // sizes, written one after the other
    std::vector<size_t> SentBeforeEnd;
    std::vector<size_t> SentAfterEnd;
  };
  const Case cases[] = {
      {"remainder stays pending", {1000, 20000}, {16384}, {16384, 4616}},
      {"large write with nothing pending goes out at once", {16384}, {16384}, {16384}},
      {"small writes wait for the end", std::vector<int32_t>(100, 100), {}, {10000}},
      {"large remainder goes out at once", {1000, 31000}, {16384, 15616}, {16384, 15616}},
      {"exactly full", {16000, 384}, {16384}, {16384}},
      {"nothing written", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THandlerRef h;
    h.H->BeginWriteBuffering();
    std::string all;
    for (size_t i = 0; i < c.Writes.size(); ++i) {
      std::string data(static_cast<size_t>(c.Writes[i]), static_cast<char>('A' + i % 26));
      all += data;
      EXPECT_EQ(h.H->Write(reinterpret_cast<const uint8_t*>(data.data()), 0, c.Writes[i]),
                c.Writes[i]);
    }
    EXPECT_EQ(Sizes(h->Writes), c.SentBeforeEnd);
    h.H->EndWriteBuffering();
    EXPECT_EQ(Sizes(h->Writes), c.SentAfterEnd);
    EXPECT_EQ(Joined(h->Writes), all);
  }
}

TEST(LineWriter, LinesAndFailedTransfers) {
  THandlerRef h;
  h.H->WriteLine(u"GET / HTTP/1.1");
  h.H->WriteLine(u"x", &TEncoding::Unicode());
  EXPECT_EQ(h->Writes,
            (std::vector<std::string>{"GET / HTTP/1.1\r\n", std::string("x\0\r\0\n\0", 6)}));

  // Unbuffered, a short write is the caller's to see; buffered, it raises (the caller was
  // told Count), and so does a line that did not go out whole.
  THandlerRef shortWrites;
  shortWrites->WriteLimit = 3;
  const uint8_t data[20000] = {};
  EXPECT_EQ(shortWrites.H->Write(data, 0, 10), 3);
  EXPECT_THROW(shortWrites.H->WriteLine(u"too long"), ETransportDown);
  shortWrites.H->BeginWriteBuffering();
  EXPECT_THROW(shortWrites.H->Write(data, 0, 20000), ETransportDown);
  shortWrites.H->Write(data, 0, 10);
  EXPECT_THROW(shortWrites.H->EndWriteBuffering(), ETransportDown);
}

TEST(LineReader, ReleaseFreesWithTheLastReference) {
  bool freed = false;
  TScriptedWebHandler* h = TScriptedWebHandler::Make();
  h->Freed = &freed;
  h->AddRef();
  EXPECT_EQ(h->RefCount(), 2);
  h->Release();
  EXPECT_FALSE(freed);
  h->Release();
  EXPECT_TRUE(freed);
}
