#pragma once
// A tshark capture of one loopback port for the TDS tests: it runs for a fixed time, so that
// the file is complete when read, and Decode reads it back with the port dissected as TDS.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "InteropPeers.h"

namespace lorq::test {

class TTdsCapture {
public:
  TTdsCapture(const TTempDir& Dir, int Port)
      : FDir(Dir), FPort(std::to_string(Port)), FTshark(FindProgram("tshark")),
        FPcap(Dir.File("tds-" + FPort + ".pcap")) {
    if (FTshark.empty()) return;
    FCapture = std::make_unique<TChildProcess>(std::vector<std::string>{FTshark, "-i", "lo", "-f",
                                                                        "tcp port " + FPort, "-a",
                                                                        "duration:4", "-w", FPcap},
                                               Dir.File("capture-" + FPort + ".log"));
    if (!FCapture->Started()) return;
    // tshark reports "Capture started" once dumpcap listens; the filter needs a moment more.
    for (int i = 0; i < 200 && !Listening(); ++i)
      ::usleep(25000);
    if (Listening()) ::usleep(500000);
  }
  // Empty when the capture runs; else what is wrong.
  std::string Problem() const {
    if (FTshark.empty()) return "tshark is not installed";
    if (!FCapture || !FCapture->Started()) return "tshark did not start";
    return Listening() ? std::string() : FCapture->Log();
  }
  // Waits for the capture's end and decodes it (-V, with Extra options).
  TRunResult Decode(const std::vector<std::string>& Extra = {}) {
    for (int i = 0; i < 400 && FCapture->Running(); ++i)
      ::usleep(25000);
    FCapture->Stop();
    std::vector<std::string> argv = {FTshark, "-r", FPcap, "-d", "tcp.port==" + FPort + ",tds",
                                     "-V"};
    argv.insert(argv.end(), Extra.begin(), Extra.end());
    return RunProgram(argv, {"PATH=/usr/bin:/bin", "HOME=" + FDir.Path()}, 30000);
  }
  std::string Log() const { return FCapture ? FCapture->Log() : std::string(); }

private:
  bool Listening() const { return FCapture->Log().find("Capture started") != std::string::npos; }
  const TTempDir& FDir;
  std::string FPort, FTshark, FPcap;
  std::unique_ptr<TChildProcess> FCapture;
};

} // namespace lorq::test
