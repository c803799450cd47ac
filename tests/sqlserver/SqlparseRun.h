#pragma once
// Runs one of the python3-sqlparse readers of this folder over SQL texts: the texts go in a
// file, each ended by a NUL; the script prints lines for each text, then "end".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rtl/Strings.h"

namespace lorq {

// The script's lines for each text, in order (one entry per text).
inline std::vector<std::vector<std::string>> RunSqlparse(const char* script,
                                                         const std::vector<String>& texts) {
  char path[] = "/tmp/lorq_sqlparse_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    std::ofstream f(path, std::ios::binary);
    for (const auto& t : texts)
      f << StringToUtf8(t) << '\0';
  }
  std::string cmd = std::string("/usr/bin/python3 ") + script + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::vector<std::string>> out(1);
  char line[8192];
  while (p && fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s == "end")
      out.emplace_back();
    else
      out.back().push_back(s);
  }
  EXPECT_EQ(p ? pclose(p) : -1, 0);
  close(fd);
  std::remove(path);
  out.pop_back();
  EXPECT_EQ(out.size(), texts.size());
  return out;
}

} // namespace lorq
