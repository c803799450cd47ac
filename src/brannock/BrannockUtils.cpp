#include "brannock/BrannockUtils.h"

#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

std::vector<String> SplitCommandLine(StringView s) {
  std::vector<String> params;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && s[i] <= u' ') ++i;
    if (i >= s.size()) return params;
    String p;
    while (i < s.size() && s[i] > u' ') {
      if (s[i] == u'"') {
        ++i;
        while (i < s.size() && s[i] != u'"') p += s[i++];
        if (i < s.size()) ++i;
      } else {
        p += s[i++];
      }
    }
    params.push_back(std::move(p));
  }
}

String IncludeTrailingBackslash(StringView path) {
  String s(path);
  if (s.empty() || s.back() != u'\\') s += u'\\';
  return s;
}

String ExcludeTrailingBackslash(StringView path) {
  String s(path);
  if (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

String ExtractFileName(StringView path) {
  size_t p = path.find_last_of(u"\\:");
  return String(p == StringView::npos ? path : path.substr(p + 1));
}

String ExtractFilePath(StringView path) {
  size_t p = path.find_last_of(u"\\:");
  return p == StringView::npos ? String() : String(path.substr(0, p + 1));
}

String GetFileVersionText(ISetupHost& host, StringView file) {
  auto v = host.FileProductVersion(file);
  if (!v) return String();
  return Format(u"%d.%d.%d.%d", (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

String GetSpecialFolder(ISetupHost& host, int csidl) {
  String s = host.SpecialFolder(csidl);
  size_t nul = s.find(u'\0');
  if (nul != String::npos) s.resize(nul);
  return s;
}

int RunAndWait(ISetupHost& host, StringView commandLine) {
  if (commandLine.size() > kMaxCommandLine)
    throw Exception(Format(u"The command line is longer than %d characters: %s",
                           int(kMaxCommandLine), commandLine));
  int code = host.RunAndWait(commandLine);
  if (code != 0)
    host.ShowMessageBox(code < 0 ? Format(u"Cannot start %s", commandLine)
                             : Format(u"%s ended with exit code %d.", commandLine, code),
                    u"Warning");
  return code;
}

String QuoteFileName(StringView file) {
  if (file.find(u'"') != StringView::npos)
    throw Exception(Format(u"Invalid file name: %s", file));
  return u"\"" + String(file) + u"\"";
}

TTextLines ParseTextLines(const TBytes& data) {
  TTextLines t;
  size_t i = 0;
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    t.Utf8Bom = true;
    i = 3;
  }
  std::string line;
  bool pending = false;
  for (; i < data.size(); ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      t.Lines.push_back(std::move(line));
      line.clear();
      pending = false;
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending) t.Lines.push_back(std::move(line));
  return t;
}

TBytes JoinTextLines(const TTextLines& t) {
  TBytes out;
  if (t.Utf8Bom) out = {0xEF, 0xBB, 0xBF};
  for (const std::string& l : t.Lines) {
    out.insert(out.end(), l.begin(), l.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

namespace {

// Bounds-checked little-endian reads over an image.
struct TPeReader {
  const TBytes& b;
  bool ok = true;
  uint32_t U16(size_t at) {
    if (at > b.size() || b.size() - at < 2) return ok = false, 0;
    return b[at] | (b[at + 1] << 8);
  }
  uint32_t U32(size_t at) {
    if (at > b.size() || b.size() - at < 4) return ok = false, 0;
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
  }
};

} // namespace

std::optional<std::array<uint16_t, 4>> ReadPeProductVersion(const TBytes& image) {
  TPeReader r{image};
  if (r.U16(0) != 0x5A4D) return std::nullopt; // "MZ"
  size_t pe = r.U32(0x3C);
  if (!r.ok || r.U32(pe) != 0x00004550) return std::nullopt; // "PE\0\0"
  uint32_t sections = r.U16(pe + 6);
  uint32_t optSize = r.U16(pe + 20);
  size_t opt = pe + 24;
  uint32_t magic = r.U16(opt);
  size_t dirs = magic == 0x20B ? opt + 112 : magic == 0x10B ? opt + 96 : 0;
  if (!r.ok || dirs == 0) return std::nullopt;
  uint32_t dirCount = r.U32(dirs - 4);
  if (dirCount < 3) return std::nullopt;
  uint32_t resRva = r.U32(dirs + 2 * 8);
  if (!r.ok || resRva == 0) return std::nullopt;
  // Map an RVA to a file offset through the section table.
  size_t sect = opt + optSize;
  auto toOffset = [&](uint32_t rva, size_t& off) {
    for (uint32_t i = 0; i < sections && i < 96; ++i) {
      size_t h = sect + i * 40;
      uint32_t va = r.U32(h + 12), rawSize = r.U32(h + 16), raw = r.U32(h + 20);
      uint32_t vsize = r.U32(h + 8);
      uint32_t span = vsize > rawSize ? vsize : rawSize;
      if (!r.ok) return false;
      if (rva >= va && rva - va < span) {
        if (rva - va >= rawSize) return false;
        off = size_t(raw) + (rva - va);
        return true;
      }
    }
    return false;
  };
  size_t root = 0;
  if (!toOffset(resRva, root)) return std::nullopt;
  // The resource tree: type 16 (RT_VERSION), then the first name and the first language.
  auto findEntry = [&](size_t dir, bool byId, uint32_t id, uint32_t& target) {
    uint32_t named = r.U16(dir + 12), ids = r.U16(dir + 14);
    for (uint32_t i = 0; i < named + ids && i < 4096; ++i) {
      size_t e = dir + 16 + i * 8;
      uint32_t nameField = r.U32(e), off = r.U32(e + 4);
      if (!r.ok) return false;
      if (byId && (nameField & 0x80000000u || nameField != id)) continue;
      target = off;
      return true;
    }
    return false;
  };
  uint32_t t = 0;
  if (!findEntry(root, true, 16, t) || !(t & 0x80000000u)) return std::nullopt;
  uint32_t n = 0;
  if (!findEntry(root + (t & 0x7FFFFFFF), false, 0, n) || !(n & 0x80000000u)) return std::nullopt;
  uint32_t l = 0;
  if (!findEntry(root + (n & 0x7FFFFFFF), false, 0, l) || (l & 0x80000000u)) return std::nullopt;
  size_t dataEntry = root + l;
  uint32_t dataRva = r.U32(dataEntry), dataSize = r.U32(dataEntry + 4);
  size_t data = 0;
  if (!r.ok || !toOffset(dataRva, data) || dataSize < 92) return std::nullopt;
  // VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO\0", padding, then the
  // fixed file info, which starts with its signature.
  size_t fixed = data + 40;
  if (r.U32(fixed) != 0xFEEF04BD || !r.ok) return std::nullopt;
  uint32_t ms = r.U32(fixed + 16), ls = r.U32(fixed + 20);
  if (!r.ok) return std::nullopt;
  return std::array<uint16_t, 4>{uint16_t(ms >> 16), uint16_t(ms & 0xFFFF), uint16_t(ls >> 16),
                                 uint16_t(ls & 0xFFFF)};
}

} // namespace lorq
