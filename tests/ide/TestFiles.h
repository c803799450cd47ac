#pragma once
// Whole files read and written in tests of the IDE host and the tools that run in it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lorq::testfiles {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes s as the whole file, making its folder first.
inline void Spit(const std::filesystem::path& p, const std::string& s) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

} // namespace lorq::testfiles
