#pragma once
// TLS test peers: certificates made with the openssl command, openssl s_server and gnutls-serv
// runs, and a client that runs our TLS stack over a loopback TCP socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InteropPeers.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/HelloExtensionClasses.h"
#include "tls/SecureChannel.h"
#include "tls/TLSOptions.h"

namespace lorq::test {

// A self-signed RSA certificate and an ECDSA P-256 one, with their keys, in a temporary folder.
struct TTlsPki {
  TTempDir Dir;
  std::string RsaCert, RsaKey, EcCert, EcKey;
  bool Ok = false;

  TTlsPki() {
    RsaCert = Dir.File("rsa.pem");
    RsaKey = Dir.File("rsa.key");
    EcCert = Dir.File("ec.pem");
    EcKey = Dir.File("ec.key");
    const std::string openssl = FindProgram("openssl");
    Ok = !openssl.empty() &&
         RunProgram({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", RsaKey,
                     "-out", RsaCert, "-subj", "/CN=localhost", "-days", "2"},
                    {}, 30000)
                 .ExitCode == 0 &&
         RunProgram({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:P-256", "-nodes", "-keyout", EcKey, "-out", EcCert, "-subj",
                     "/CN=localhost", "-days", "2"},
                    {}, 30000)
                 .ExitCode == 0;
  }
};

// A peer program listening on a fresh loopback port.
struct TTlsServer {
  int Port = 0;
  std::unique_ptr<TChildProcess> Process;

  // Argv's "{port}" is replaced by the port.
  bool Start(std::vector<std::string> Argv, const std::string& LogPath) {
    Port = FreeLoopbackPort();
    for (auto& a : Argv) {
      const auto at = a.find("{port}");
      if (at != std::string::npos) a.replace(at, 6, std::to_string(Port));
    }
    Process = std::make_unique<TChildProcess>(Argv, LogPath);
    return Process->Started() && Process->WaitListening(Port, 10000);
  }
  std::string Log() const { return Process ? Process->Log() : std::string(); }
  // Waits up to five seconds until the peer's output shows Text.
  bool Printed(const std::string& Text) const {
    for (int i = 0; i < 500; ++i) {
      if (Log().find(Text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }

  // Starts the peer with its standard input on a named pipe that Type writes to.
  bool StartWithInput(std::vector<std::string> Argv, const TTempDir& Dir) {
    const std::string fifo = Dir.File("stdin");
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    // Read-write, so that neither side's open waits for the other.
    FInput = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::string command = "exec";
    for (const auto& a : Argv)
      command += " " + a;
    command += " < " + fifo;
    return Start({"/bin/sh", "-c", command}, Dir.File("server.log"));
  }
  // One line for the peer's standard input.
  void Type(const std::string& Line) {
    const std::string text = Line + "\n";
    if (::write(FInput, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "the peer's input pipe refused a line";
  }
  ~TTlsServer() {
    Process.reset();
    if (FInput >= 0) ::close(FInput);
  }

private:
  int FInput = -1;
};

// Our client over a TCP connection.
class TTlsSocketClient {
public:
  std::shared_ptr<TTLSOptions> Options = std::make_shared<TTLSOptions>();
  THelloExtensions ClientExtensions;
  THelloExtensions ServerExtensions;
  std::unique_ptr<TSecureChannel> Channel;

  TTlsSocketClient() {
    Options->TrustServerCertificate = true;
    Options->ClientHelloExtensions = &ClientExtensions;
    Options->ServerHelloExtensions = &ServerExtensions;
    ClientExtensions.FindOrAdd<TRenegotiationInfoExtension>();
    ClientExtensions.FindOrAdd<TExtendedMasterSecretExtension>();
    ClientExtensions.FindOrAdd<TSignatureAlgorithmsExtension>()->Assign(
        *TSignatureAlgorithmsExtension::CreateDefault());
  }
  ~TTlsSocketClient() {
    Channel.reset();
    if (FSocket >= 0) ::close(FSocket);
  }
  TTlsSocketClient(const TTlsSocketClient&) = delete;
  TTlsSocketClient& operator=(const TTlsSocketClient&) = delete;

  // Connects the socket and runs the handshake; raises what the handshake raises.
  void Connect(int Port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
    const int one = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Channel =
        std::make_unique<TSecureChannel>(Options, HandshakeLayerClassOf<TClientHandshakeLayer>());
    Channel->OnWriteData = [this](const uint8_t* b, int o, int c) {
      while (c > 0) {
        const ssize_t n = ::send(FSocket, b + o, static_cast<size_t>(c), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        o += static_cast<int>(n);
        c -= static_cast<int>(n);
      }
    };
    Channel->OnReadData = [this](uint8_t* b, int o, int c) {
      const ssize_t n = ::recv(FSocket, b + o, static_cast<size_t>(c), 0);
      return n < 0 ? 0 : static_cast<int>(n);
    };
    Channel->Connect();
  }

  void WriteText(const std::string& Text) {
    Channel->Write(reinterpret_cast<const uint8_t*>(Text.data()), 0, static_cast<int>(Text.size()));
  }
  // Exactly Count bytes, or fewer when the connection ends first.
  std::string ReadText(size_t Count) {
    std::string s(Count, '\0');
    size_t got = 0;
    while (got < Count) {
      const int n = Channel->Read(reinterpret_cast<uint8_t*>(s.data()), static_cast<int>(got),
                                  static_cast<int>(Count - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    s.resize(got);
    return s;
  }
  TClientHandshakeLayer& Handshake() const {
    return *static_cast<TClientHandshakeLayer*>(Channel->RecordLayer().HandshakeLayer());
  }

private:
  int FSocket = -1;
};

inline std::string Hex(const TBytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The secret that a key log names Label ("CLIENT_RANDOM", "CLIENT_TRAFFIC_SECRET_0", ...), the
// last one when it holds several.
inline std::string KeyLogSecret(const std::string& Log, const std::string& Label) {
  std::istringstream in(Log);
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string label, random, secret;
    fields >> label >> random >> secret;
    if (label == Label) found = secret;
  }
  return found;
}

} // namespace lorq::test
