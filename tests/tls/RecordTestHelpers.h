#pragma once
// Record layers paired back to back for the record, handshake and channel tests: a handshake
// layer that only records what reaches it, key installation for any suite and version, and the
// bytes a record layer has written.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "security/platform/QxCipher.h"
#include "security/platform/QxHash.h"
#include "tls/HandshakeLayer.h"
#include "tls/RecordLayer.h"
#include "tls/SSL3Hashes.h"
#include "tls/TLS13ProtocolLayer.h"
#include "tls/TLS1xProtocolLayer.h"

namespace lorq::test {

// A concrete side that keeps every message it is handed.
class TRecordingHandshakeLayer : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override { ++Starts; }
  void CheckRenegotiation() override { ++Renegotiations; }
  void ProcessHandshakeMessage(THandshakeMessage& Message) override {
    Messages.push_back(Message.Data());
    if (OnMessage) OnMessage(Message);
  }
  void AfterHandshakeMessage(THandshakeType) override {}
  // Lets tests put the layer into any state.
  void SetState(THandshakeType State) { FState = State; }

  std::vector<TBytes> Messages;
  std::function<void(THandshakeMessage&)> OnMessage;
  int Starts = 0;
  int Renegotiations = 0;
};

// SSL 3.0 needs a protocol layer only for its version number here.
class TSSL3TestProtocolLayer : public TTLS10ProtocolLayer {
public:
  using TTLS10ProtocolLayer::TTLS10ProtocolLayer;
  TTLSVersion GetVersion() const override { return TTLSVersion::tvSSL3; }
};

inline TRecordingHandshakeLayer& Recording(TRecordLayer& r) {
  return static_cast<TRecordingHandshakeLayer&>(*r.HandshakeLayer());
}

inline TTLSVersions AllVersions() {
  return {TTLSVersion::tvSSL3, TTLSVersion::tvTLS10, TTLSVersion::tvTLS11, TTLSVersion::tvTLS12,
          TTLSVersion::tvTLS13};
}

// Everything a record layer has written into its pipe, consumed.
inline TBytes DrainPipe(TRecordLayer& r) {
  TBytes out;
  TPipeReader& reader = r.PipeReader();
  TPipeReadResult res;
  if (reader.TryRead(res)) {
    if (res.Buffer) {
      out = res.Buffer->ToArray();
      reader.AdvanceTo(res.Buffer->End());
    } else {
      reader.AdvanceTo(TPipePosition{});
    }
  }
  return out;
}

// The records of a byte stream: (content type byte, fragment) pairs.
inline std::vector<std::pair<uint8_t, TBytes>> SplitRecords(const TBytes& bytes) {
  std::vector<std::pair<uint8_t, TBytes>> out;
  size_t pos = 0;
  while (pos + 5 <= bytes.size()) {
    const size_t len = (bytes[pos + 3] << 8) | bytes[pos + 4];
    if (pos + 5 + len > bytes.size()) break;
    out.emplace_back(bytes[pos], TBytes(bytes.begin() + pos + 5, bytes.begin() + pos + 5 + len));
    pos += 5 + len;
  }
  return out;
}

// A client and a server record layer that share one suite, version and key set.
struct TRecordPair {
  TTLSOptions ClientOptions;
  TTLSOptions ServerOptions;
  std::unique_ptr<TRecordLayer> Client;
  std::unique_ptr<TRecordLayer> Server;
  TRecordBuffer ServerIn;
  TRecordBuffer ClientIn;
  TReceiveBuffer ServerData{16384};
  TReceiveBuffer ClientData{16384};

  TRecordPair() {
    ClientOptions.Versions = ServerOptions.Versions = AllVersions();
    ClientOptions.SetCipherSuites({TCipherSuite::csTLS_AES_128_GCM_SHA256});
    ServerOptions.SetCipherSuites({TCipherSuite::csTLS_AES_128_GCM_SHA256});
    ServerOptions.Side = TConnectionSide::csServer;
    Client = std::make_unique<TRecordLayer>(&ClientOptions,
                                            HandshakeLayerClassOf<TRecordingHandshakeLayer>());
    Server = std::make_unique<TRecordLayer>(&ServerOptions,
                                            HandshakeLayerClassOf<TRecordingHandshakeLayer>());
  }

  static void SetVersion(TRecordLayer& r, TTLSVersion v) {
    THandshakeLayer& h = *r.HandshakeLayer();
    if (v == TTLSVersion::tvSSL3)
      h.SetProtocolLayer(std::make_unique<TSSL3TestProtocolLayer>(h.ProtocolLayer(), h.Side()));
    else
      h.SetProtocolVersion(v);
  }

  // Both sides agree on Suite at Version and install keys in both directions; handshaking
  // ends so that application data flows.
  void Install(TCipherSuite Suite, TTLSVersion Version, bool Compress = false) {
    const TCipherDefinition& def = TCipherSuites::Definition(Suite);
    TBytes master(48);
    for (size_t i = 0; i < master.size(); ++i)
      master[i] = static_cast<uint8_t>(i * 13 + 1);
    for (TRecordLayer* r : {Client.get(), Server.get()}) {
      THandshakeLayer& h = *r->HandshakeLayer();
      h.Session().CipherSuite = Suite;
      h.Session().Compression =
          Compress ? TTLSCompressionMode::tcmRequired : TTLSCompressionMode::tcmNone;
      for (size_t i = 0; i < 64; ++i)
        h.Randoms[i] = static_cast<uint8_t>(i * 5 + 3);
      SetVersion(*r, Version);
    }
    if (Version == TTLSVersion::tvSSL3) {
      InstallSsl3(def);
    } else {
      for (TRecordLayer* r : {Client.get(), Server.get()}) {
        THandshakeLayer& h = *r->HandshakeLayer();
        if (Version == TTLSVersion::tvTLS13) {
          h.ProtocolLayer()->DeriveEarlySecret(TBytes{});
          h.ProtocolLayer()->DeriveHandshakeSecret(master);
        } else {
          h.ProtocolLayer()->SetMasterSecret(master);
        }
        h.InstallKeys(TKeyMaterialKind::kmBoth);
      }
    }
    Client->SetHandshaking(false);
    Server->SetHandshaking(false);
  }

  // SSL 3.0 keys made here from the definition, with the SSL 3.0 MAC.
  void InstallSsl3(const TCipherDefinition& def) {
    auto cipher = [&](uint8_t seed) {
      std::unique_ptr<TSymmetricAlgorithm> c = def.CipherClass->Create();
      c->SetMode(def.Mode);
      c->SetKey(TBytes(def.KeyLength, seed));
      if (def.IVLength > 0) c->Set_IV(TBytes(c->BlockSize(), seed));
      return c;
    };
    const TBytes macKey(def.Hash == TVyHashAlgorithm::haMD5 ? 16 : 20, 0x42);
    Client->InstallWriteCipher(cipher(1), TBytes{},
                               std::make_unique<TSSL3MACHash>(def.Hash, macKey));
    Server->InstallReadCipher(cipher(1), TBytes{},
                              std::make_unique<TSSL3MACHash>(def.Hash, macKey));
    const TBytes macKey2(macKey.size(), 0x43);
    Server->InstallWriteCipher(cipher(2), TBytes{},
                               std::make_unique<TSSL3MACHash>(def.Hash, macKey2));
    Client->InstallReadCipher(cipher(2), TBytes{},
                              std::make_unique<TSSL3MACHash>(def.Hash, macKey2));
  }

  // Moves what the client wrote to the server's input; returns those bytes.
  TBytes ClientToServer() {
    TBytes bytes = DrainPipe(*Client);
    ServerIn.Append(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }

  int ServerProcess() {
    int need = 0;
    return Server->ProcessRecords(ServerIn, ServerData, need);
  }

  TBytes ServerReceived() {
    TBytes out(ServerData.DataLength());
    if (!out.empty()) ServerData.Read(out.data(), 0, static_cast<int>(out.size()));
    return out;
  }
};

// The code of the ETLSAlert that f raises (seSuccess when it raises none).
inline TVyErrorCode AlertCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ETLSAlert& e) {
    return e.ErrorCode();
  }
  return TVyErrorCode::seSuccess;
}

// The alert description byte that Sender has queued, as Receiver reads it (0xFF when there
// is none). A plaintext alert must carry the fatal level.
inline int AlertBetween(TRecordLayer& Sender, TRecordLayer& Receiver) {
  const TBytes wire = DrainPipe(Sender);
  auto records = SplitRecords(wire);
  if (records.empty()) return 0xFF;
  if (records.back().first == 21 && records.back().second.size() == 2) {
    EXPECT_EQ(records.back().second[0], 2) << "alerts that end the connection are fatal";
  }
  TRecordBuffer in;
  in.Append(wire.data(), static_cast<int>(wire.size()));
  TReceiveBuffer data(16384);
  int need = 0;
  try {
    Receiver.ProcessRecords(in, data, need);
  } catch (const EVyError& e) {
    if (e.ErrorCode() != TVyErrorCode::seFailureAlert) return 0xFF;
    const std::string text = e.what();
    return std::stoi(text.substr(text.rfind(' ') + 1));
  }
  return 0xFF;
}

inline TBytes Sample(size_t n, uint32_t seed = 1) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

} // namespace lorq::test
