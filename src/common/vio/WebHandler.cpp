#include "common/vio/WebHandler.h"

#include <algorithm>
#include <cstring>

#include "common/vio/VioStream.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {
constexpr int32_t ReadBufferStep = 0x8000;
constexpr int32_t WriteBufferSize = 0x4000;
// A remainder at least this long after a flush goes out at once instead of waiting.
constexpr int32_t DirectWriteRemainder = 0x3800;
constexpr int32_t DirectReadSize = 0x800;
constexpr int32_t MaxLineBuffer = 0x320000;
} // namespace

TQxWebHandler::TQxWebHandler() : FReadBuffer(ReadBufferStep) {}

void TQxWebHandler::Release() {
  int32_t count = FRefCount.load();
  if (count < 1) throw EAssertionFailed(Format(u"%s.Free RefCount = %d", ClassName(), count));
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

void TQxWebHandler::RaiseTransportError() {
  RaiseLastError();
  throw Exception(SVioError);
}

void TQxWebHandler::DefragBuffer() {
  if (FReadStart == FReadEnd) {
    FReadStart = 0;
    FReadEnd = 0;
  } else if (FReadStart >= ReadBufferStep) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadStart,
                 static_cast<size_t>(FReadEnd - FReadStart));
    FReadEnd -= FReadStart;
    FReadStart = 0;
  }
}

int32_t TQxWebHandler::CopyData(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  int32_t n = std::min(Count, FReadEnd - FReadStart);
  if (n < 1) return 0;
  if (Buffer) std::memcpy(Buffer + Offset, FReadBuffer.data() + FReadStart, static_cast<size_t>(n));
  FReadStart += n;
  DefragBuffer();
  return n;
}

int32_t TQxWebHandler::CopyData(TStream* Stream, int32_t Count) {
  LORQ_ASSERT(Stream != nullptr);
  int32_t n = std::min(Count, FReadEnd - FReadStart);
  if (n < 1) return 0;
  Stream->WriteBuffer(FReadBuffer.data() + FReadStart, n);
  FReadStart += n;
  DefragBuffer();
  return n;
}

int32_t TQxWebHandler::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  LORQ_ASSERT(Offset >= 0);
  int32_t result = CopyData(Buffer, Offset, Count);
  Offset += result;
  int32_t rest = Count - result;
  if (rest < 1) return result;
  if (FReadStart != 0 || FReadEnd != 0) throw Exception(SReadNoWaitInternalError);
  int32_t n;
  if (Buffer && rest >= DirectReadSize) {
    n = ReadNoWait(Buffer, Offset, rest);
  } else {
    int32_t got = ReadNoWait(FReadBuffer.data(), 0, static_cast<int32_t>(FReadBuffer.size()));
    if (got < 1) return result;
    FReadEnd += got;
    n = CopyData(Buffer, Offset, rest);
  }
  if (n >= 1) result += n;
  return result;
}

int32_t TQxWebHandler::Read(TStream* Stream, int32_t Count) {
  LORQ_ASSERT(Stream != nullptr);
  int32_t result = CopyData(Stream, Count);
  int32_t rest = Count - result;
  if (rest < 1) return result;
  if (FReadStart != 0 || FReadEnd != 0) throw Exception(SReadNoWaitInternalError);
  int32_t got = ReadNoWait(FReadBuffer.data(), 0, static_cast<int32_t>(FReadBuffer.size()));
  if (got < 1) return result;
  FReadEnd += got;
  return result + CopyData(Stream, rest);
}

int32_t TQxWebHandler::CheckForDataOnSource(int32_t NeedCount, int32_t TimeoutMSec) {
  if (FReadEnd - FReadStart < NeedCount && (TimeoutMSec < 0 || WaitForData(TimeoutMSec))) {
    if (static_cast<size_t>(FReadEnd) + static_cast<size_t>(NeedCount) > FReadBuffer.size())
      FReadBuffer.resize(FReadBuffer.size() + ReadBufferStep);
    int32_t n = ReadNoWait(FReadBuffer.data(), FReadEnd,
                           static_cast<int32_t>(FReadBuffer.size()) - FReadEnd);
    if (n >= 1) FReadEnd += n;
  }
  return FReadEnd - FReadStart;
}

bool TQxWebHandler::WaitForData(int32_t) {
  return FReadEnd > FReadStart;
}

String TQxWebHandler::ReadLine(const TEncoding* AEncoding,
                               const std::function<void()>& ThrowIfCanceled) {
  if (!IsValid()) return String();
  int32_t scan = FReadStart;
  int32_t lineFeed = -1;
  bool afterCR = false; // the byte before the next one to scan was a carriage return
  auto scanNew = [&] {
    for (; scan < FReadEnd; ++scan) {
      uint8_t b = FReadBuffer[static_cast<size_t>(scan)];
      if (b == '\n' && afterCR) {
        lineFeed = scan;
        return;
      }
      afterCR = b == '\r';
    }
  };
  scanNew();
  while (lineFeed < 0) {
    if (FReadEnd >= MaxLineBuffer) throw Exception(SStringIsTooLarge);
    if (static_cast<size_t>(FReadEnd) == FReadBuffer.size())
      FReadBuffer.resize(FReadBuffer.size() + ReadBufferStep);
    int32_t n = ReadNoWait(FReadBuffer.data(), FReadEnd,
                           static_cast<int32_t>(FReadBuffer.size()) - FReadEnd);
    if (n < 1) RaiseTransportError();
    FReadEnd += n;
    if (ThrowIfCanceled) ThrowIfCanceled();
    scanNew();
  }
  const uint8_t* line = FReadBuffer.data() + FReadStart;
  size_t length = static_cast<size_t>(lineFeed - 1 - FReadStart); // without the carriage return
  String result = (AEncoding ? *AEncoding : TEncoding::ANSI()).GetString(line, length);
  FReadStart = lineFeed + 1;
  DefragBuffer();
  return result;
}

void TQxWebHandler::DirectWriteAll(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  // The caller is told that buffered bytes went out; a transport that takes fewer has failed.
  if (DirectWrite(Buffer, Offset, Count) < Count) RaiseTransportError();
}

int32_t TQxWebHandler::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!FIsWriteBuffering) return DirectWrite(Buffer, Offset, Count);
  if (Count < 1) return Count;
  if (FWritePos == 0 && Count >= WriteBufferSize) {
    DirectWriteAll(Buffer, Offset, Count);
    return Count;
  }
  int32_t n = FWritePos + Count <= WriteBufferSize ? Count : WriteBufferSize - FWritePos;
  std::memcpy(FWriteBuffer.data() + FWritePos, Buffer + Offset, static_cast<size_t>(n));
  FWritePos += n;
  if (FWritePos == WriteBufferSize) {
    FWritePos = 0;
    DirectWriteAll(FWriteBuffer.data(), 0, WriteBufferSize);
  }
  int32_t rest = Count - n;
  if (rest > 0) {
    if (rest < DirectWriteRemainder) {
      std::memcpy(FWriteBuffer.data(), Buffer + Offset + n, static_cast<size_t>(rest));
      FWritePos = rest;
    } else {
      DirectWriteAll(Buffer, Offset + n, rest);
    }
  }
  return Count;
}

int32_t TQxWebHandler::Write(const TBytes& Buffer) {
  return Write(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
}

void TQxWebHandler::WriteLine(StringView Str, const TEncoding* AEncoding) {
  String line(Str);
  line += u"\r\n";
  TBytes bytes = (AEncoding ? *AEncoding : TEncoding::ANSI()).GetBytes(line);
  if (Write(bytes) < static_cast<int32_t>(bytes.size())) RaiseTransportError();
}

void TQxWebHandler::BeginWriteBuffering() {
  if (FWriteBuffer.empty()) FWriteBuffer.resize(WriteBufferSize);
  FIsWriteBuffering = true;
}

void TQxWebHandler::EndWriteBuffering() {
  FIsWriteBuffering = false;
  if (FWritePos > 0) {
    int32_t pending = FWritePos;
    FWritePos = 0;
    DirectWriteAll(FWriteBuffer.data(), 0, pending);
  }
}

void TQxWebHandler::WipeWriteBuffer() {
  std::fill(FWriteBuffer.begin(), FWriteBuffer.end(), uint8_t(0));
}

void TQxWebHandler::ClearBuffer() {
  FReadBuffer.assign(ReadBufferStep, 0);
  FReadStart = 0;
  FReadEnd = 0;
}

} // namespace lorq
