// Our TLS client beside libssl's against one openssl s_server: full handshakes per second and
// bulk download throughput, at TLS 1.2 (ECDHE-RSA, AES-128-GCM) and TLS 1.3 (X25519,
// AES-128-GCM). libssl is linked here as the peer to compare with; the library never uses it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "interop/InteropPeers.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SecureChannel.h"

using namespace lorq;
using namespace lorq::test;

namespace {

constexpr size_t kFileSize = 8 << 20;

struct TServer {
  TTempDir Dir;
  int Port = 0;
  std::unique_ptr<TChildProcess> Process;
  bool Ok = false;

  TServer() {
    const std::string openssl = FindProgram("openssl");
    if (RunProgram({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    Dir.File("k.pem"), "-out", Dir.File("c.pem"), "-subj", "/CN=localhost"},
                   {}, 30000)
            .ExitCode != 0)
      return;
    {
      std::string data(kFileSize, 'x');
      std::FILE* f = std::fopen(Dir.File("data").c_str(), "wb");
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    Port = FreeLoopbackPort();
    const std::string command = "cd " + Dir.Path() + " && exec " + openssl +
                                " s_server -quiet -WWW -accept 127.0.0.1:" + std::to_string(Port) +
                                " -cert c.pem -key k.pem";
    Process = std::make_unique<TChildProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                              Dir.File("log"));
    Ok = Process->WaitListening(Port, 10000);
  }
};

TServer& Server() {
  static TServer server;
  return server;
}

int Dial(int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

const char kRequest[] = "GET /data HTTP/1.0\r\n\r\n";

// ---- ours ----

struct TOurs {
  std::shared_ptr<TTLSOptions> Options = std::make_shared<TTLSOptions>();
  THelloExtensions Own, Received;
  std::unique_ptr<TSecureChannel> Channel;
  int Fd = -1;

  explicit TOurs(bool TLS13) {
    Options->TrustServerCertificate = true;
    Options->Versions =
        TLS13 ? TTLSVersions{TTLSVersion::tvTLS13} : TTLSVersions{TTLSVersion::tvTLS12};
    Options->SetCipherSuites({TLS13 ? TCipherSuite::csTLS_AES_128_GCM_SHA256
                                    : TCipherSuite::csECDHE_RSA_WITH_AES_128_GCM_SHA256});
    Options->ClientHelloExtensions = &Own;
    Options->ServerHelloExtensions = &Received;
    Own.FindOrAdd<TRenegotiationInfoExtension>();
    Own.FindOrAdd<TExtendedMasterSecretExtension>();
    Own.FindOrAdd<TSignatureAlgorithmsExtension>()->Assign(
        *TSignatureAlgorithmsExtension::CreateDefault());
    // The same single group as libssl's default first share.
    Own.FindOrAdd<TSupportedGroupsExtension>()->Add(TVyEllipticCurve::cvCurve25519);
    Own.FindOrAdd<TKeyShareExtension>()->Add(TVyEllipticCurve::cvCurve25519);
  }
  ~TOurs() {
    Channel.reset();
    if (Fd >= 0) ::close(Fd);
  }
  bool Connect(int Port) {
    Fd = Dial(Port);
    if (Fd < 0) return false;
    Channel =
        std::make_unique<TSecureChannel>(Options, HandshakeLayerClassOf<TClientHandshakeLayer>());
    Channel->OnWriteData = [this](const uint8_t* b, int o, int c) {
      while (c > 0) {
        const ssize_t n = ::send(Fd, b + o, static_cast<size_t>(c), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        o += static_cast<int>(n);
        c -= static_cast<int>(n);
      }
    };
    Channel->OnReadData = [this](uint8_t* b, int o, int c) {
      const ssize_t n = ::recv(Fd, b + o, static_cast<size_t>(c), 0);
      return n < 0 ? 0 : static_cast<int>(n);
    };
    Channel->Connect();
    return true;
  }
  size_t Download() {
    Channel->Write(reinterpret_cast<const uint8_t*>(kRequest), 0, sizeof kRequest - 1);
    static uint8_t buffer[1 << 16];
    size_t total = 0;
    try {
      for (int n; (n = Channel->Read(buffer, 0, sizeof buffer)) > 0;)
        total += static_cast<size_t>(n);
    } catch (const EVyError&) {
      // the server ends the download by closing
    }
    return total;
  }
};

// ---- libssl ----

struct TTheirs {
  SSL_CTX* Ctx;
  SSL* Ssl = nullptr;
  int Fd = -1;

  explicit TTheirs(bool TLS13) {
    Ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(Ctx, TLS13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(Ctx, TLS13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_ciphersuites(Ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_cipher_list(Ctx, "ECDHE-RSA-AES128-GCM-SHA256");
    SSL_CTX_set1_groups_list(Ctx, "X25519");
    SSL_CTX_set_session_cache_mode(Ctx, SSL_SESS_CACHE_OFF);
  }
  ~TTheirs() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) ::close(Fd);
    SSL_CTX_free(Ctx);
  }
  bool Connect(int Port) {
    Fd = Dial(Port);
    if (Fd < 0) return false;
    Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, Fd);
    return SSL_connect(Ssl) == 1;
  }
  size_t Download() {
    SSL_write(Ssl, kRequest, sizeof kRequest - 1);
    static char buffer[1 << 16];
    size_t total = 0;
    for (int n; (n = SSL_read(Ssl, buffer, sizeof buffer)) > 0;)
      total += static_cast<size_t>(n);
    return total;
  }
};

template <class Client> void Handshakes(benchmark::State& State) {
  if (!Server().Ok) {
    State.SkipWithError("openssl s_server did not start");
    return;
  }
  const bool tls13 = State.range(0) != 0;
  for (auto _ : State) {
    Client c(tls13);
    if (!c.Connect(Server().Port)) {
      State.SkipWithError("handshake failed");
      return;
    }
  }
  State.SetItemsProcessed(State.iterations());
}

template <class Client> void Download(benchmark::State& State) {
  if (!Server().Ok) {
    State.SkipWithError("openssl s_server did not start");
    return;
  }
  const bool tls13 = State.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : State) {
    Client c(tls13);
    if (!c.Connect(Server().Port)) {
      State.SkipWithError("handshake failed");
      return;
    }
    const size_t got = c.Download();
    if (got < kFileSize) {
      State.SkipWithError("short download");
      return;
    }
    bytes += got;
  }
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(Handshakes<TOurs>)->Name("Handshake/Lorq")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(Handshakes<TTheirs>)->Name("Handshake/libssl")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(Download<TOurs>)->Name("Download8MB/Lorq")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(Download<TTheirs>)->Name("Download8MB/libssl")->Arg(0)->Arg(1)->UseRealTime();

BENCHMARK_MAIN();
