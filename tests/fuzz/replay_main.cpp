// Runs a fuzz target's entry point once over given inputs without libFuzzer, so that a normal
// build replays every seed and every input that once crashed as an ordinary test. Arguments are
// files or folders (their regular files, in name order). The empty input and every one-byte input
// run first, so a target with no seeds of its own is still tried.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);

namespace {

void RunOne(const std::vector<uint8_t>& Input) {
  // A copy of exactly the input's size, so that the sanitizer sees a read past its end.
  std::vector<uint8_t> exact(Input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

bool RunFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", Path.c_str());
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Named before it runs: a crash shows which input it was.
  std::fprintf(stderr, "input: %s\n", Path.c_str());
  RunOne(data);
  return true;
}

} // namespace

int main(int Argc, char** Argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&Argc, &Argv);
  RunOne({});
  for (int b = 0; b < 256; ++b)
    RunOne({static_cast<uint8_t>(b)});
  size_t files = 0;
  for (int i = 1; i < Argc; ++i) {
    std::filesystem::path arg(Argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> paths;
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) paths.push_back(e.path());
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths) {
        if (!RunFile(p)) return 1;
        ++files;
      }
    } else if (std::filesystem::exists(arg, ec)) {
      if (!RunFile(arg)) return 1;
      ++files;
    } else {
      std::fprintf(stderr, "no such input: %s\n", Argv[i]);
      return 1;
    }
  }
  std::printf("ran 257 built-in inputs and %zu files\n", files);
  return 0;
}
