// Runs the setup program on the in-memory machine, seeded from a registry file and a folder that
// stands for drive C:, and writes back the registry, the files and the started command lines.
// The tests compare what it leaves with what the Windows program leaves under Wine.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "brannock/Brannock.h"
#include "brannock/MemorySetupHost.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Usage() {
  std::cerr << "usage: brannock_mem --seed FILE.reg --drive DIR --export FILE.reg"
               " [--appdata PATH] [--program-folder PATH] [--system-folder PATH]"
               " [--screen WxH] [--commands FILE] [--boxes FILE] -- options...\n";
  return 64;
}

} // namespace

int main(int argc, char** argv) {
  TMemorySetupHost host;
  std::string seed, drive, exportFile, commands, boxes;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--seed") seed = v;
    else if (a == "--drive") drive = v;
    else if (a == "--export") exportFile = v;
    else if (a == "--commands") commands = v;
    else if (a == "--boxes") boxes = v;
    else if (a == "--appdata") host.SpecialFolders[kCsidlAppData] = Utf8ToString(v);
    else if (a == "--program-folder") host.ProgramDir = Utf8ToString(v);
    else if (a == "--system-folder") host.SystemDir = Utf8ToString(v);
    else if (a == "--screen") {
      if (std::sscanf(v.c_str(), "%dx%d", &host.Screen[0], &host.Screen[1]) != 2) return Usage();
    } else return Usage();
  }
  if (drive.empty() || exportFile.empty()) return Usage();
  for (; i < argc; ++i) host.ParamList.push_back(Utf8ToString(argv[i]));
  if (!seed.empty()) host.ImportRegistry(ReadAll(seed));
  host.LoadFolder(u"C:\\", drive);

  TBrannock program(host);
  int code = program.Run();

  host.SaveFolder(u"C:\\", drive);
  std::ofstream(exportFile, std::ios::binary) << host.ExportRegistry();
  if (!commands.empty()) {
    std::ofstream out(commands, std::ios::binary);
    for (const String& c : host.Commands) out << StringToUtf8(c) << "\n";
  }
  if (!boxes.empty()) {
    std::ofstream out(boxes, std::ios::binary);
    for (const auto& b : host.Boxes)
      out << StringToUtf8(b.Caption) << ": " << StringToUtf8(b.Text) << "\n";
  }
  return code;
}
