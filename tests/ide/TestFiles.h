#pragma once
// Whole files read and written in tests of the IDE host and the tools that run in it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// Every regular file below dir (by its path relative to dir) with its bytes; empty when dir is
// not there.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[std::filesystem::relative(e.path(), dir).string()] = Slurp(e.path());
  return files;
}

} // namespace lorq::testfiles
