#pragma once
// The TDS test server of tests/server as a child process: started with its options, it prints
// "port N" once it listens and ends when its standard input closes or its group is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lorq::test {

// Upper-case hex of a text's UTF-16LE bytes, as the server's batch log writes each batch.
inline std::string Utf16Hex(const std::u16string& S) {
  static const char* digits = "0123456789ABCDEF";
  std::string r;
  for (char16_t c : S)
    for (uint8_t b : {uint8_t(c & 0xFF), uint8_t(c >> 8)}) {
      r += digits[b >> 4];
      r += digits[b & 15];
    }
  return r;
}

class TTdsTestServer {
public:
  explicit TTdsTestServer(const std::vector<std::string>& Options) {
    std::string dir =
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "server").string();
    std::string cmd = "cd '" + dir + "' && exec /usr/bin/python3 -m tdsserver --exit-on-eof";
    for (const auto& o : Options)
      cmd += " '" + o + "'";
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    if (::posix_spawn(&FPid, "/bin/sh", &fa, &attr, const_cast<char**>(argv), environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    FStdin = in[1];
    FStdout = out[0];
    // Wait (at most 15 s) for "port N".
    FPort = ReadPort("port ");
  }
  ~TTdsTestServer() {
    if (FStdin >= 0) ::close(FStdin);
    if (FPid > 0) {
      ::kill(-FPid, SIGTERM);
      int status;
      for (int i = 0; i < 300 && ::waitpid(FPid, &status, WNOHANG) != FPid; ++i)
        ::usleep(10000);
      ::kill(-FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
    }
    if (FStdout >= 0) ::close(FStdout);
  }
  TTdsTestServer(const TTdsTestServer&) = delete;
  TTdsTestServer& operator=(const TTdsTestServer&) = delete;

  int Port() const { return FPort; } // 0 when the server did not start
  // The port of a later line of the server's ("browser port N", "routed port N"), waiting at
  // most 15 s; 0 when none came.
  int ReadPort(const std::string& Prefix) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (FPid > 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{FStdout, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(FStdout, &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind(Prefix, 0) == 0) return std::stoi(line.substr(Prefix.size()));
      line.clear();
    }
    return 0;
  }

private:
  pid_t FPid = -1;
  int FStdin = -1, FStdout = -1;
  int FPort = 0;
};

} // namespace lorq::test
