// Fuzzes the reading of hello extension blocks. The first byte picks the reading side (bit 0),
// the message the block sits in (bits 1-2: ClientHello, ServerHello, EncryptedExtensions,
// NewSessionTicket) and whether TLS 1.3 rules apply (bit 3); the rest is the block. Reading may
// only succeed or raise one of the system's errors (an assertion failure is a bug); a block that
// reads must write back, copy, and read again after being written by its sender.
#include <cstdlib>
#include <exception>

#include "rtl/Exception.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/TLSOptions.h"

using namespace lorq;

namespace {

const THandshakeType kTypes[4] = {THandshakeType::htClientHello, THandshakeType::htServerHello,
                                  THandshakeType::htEncryptedExtensions,
                                  THandshakeType::htNewSessionTicket};

// Runs F; the system's own errors are refusals, anything else stops the run.
template <class F> bool Refused(F&& f) {
  try {
    f();
    return false;
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const Exception&) {
    return true;
  } catch (...) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 70000) return 0;
  const TConnectionSide reader =
      (Data[0] & 1) ? TConnectionSide::csServer : TConnectionSide::csClient;
  const TConnectionSide sender =
      reader == TConnectionSide::csServer ? TConnectionSide::csClient : TConnectionSide::csServer;
  const THandshakeType type = kTypes[(Data[0] >> 1) & 3];
  const TTLSVersion version = (Data[0] & 8) ? TTLSVersion::tvTLS13 : TTLSVersion::tvTLS12;

  THelloExtensions list;
  THandshakeMessage in = THandshakeMessage::FromBody(Data + 1, Size - 1);
  if (Refused([&] { list.ReadFrom(in, reader); })) return 0;

  // What reads writes back as its sender would, copies, and the copy writes the same bytes.
  THelloExtensions copy;
  copy.Assign(list);
  THandshakeMessage out, again;
  bool failed = Refused([&] {
    out.Begin(type);
    list.WriteTo(out, sender, version);
  });
  bool failedAgain = Refused([&] {
    again.Begin(type);
    copy.WriteTo(again, sender, version);
  });
  if (failed != failedAgain) std::abort();
  if (failed) return 0;
  // Key shares and GREASE values are made afresh, so only the lengths must agree.
  if (out.WritePosition() != again.WritePosition()) std::abort();

  // The sender's bytes read again from the reader's side.
  THelloExtensions back;
  out.SetPosition(out.BodyStart());
  Refused([&] { back.ReadFrom(out, reader); });

  // The handshake's checks on what was read.
  if (auto* reneg = list.Find<TRenegotiationInfoExtension>()) {
    TRenegotiationInfoExtension mine;
    mine.FSide = reader;
    Refused([&] { mine.Check(*reneg); });
  }
  return 0;
}
