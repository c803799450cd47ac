// The IDE files that the setup program edits: WinHelp contents, the environment options file and
// C++Builder's default project.
#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

bool IsBlank(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Inserts text before the closing quote of the attribute value that follows opening, unless the
// value already holds it.
bool InsertIntoValue(std::string& text, std::string_view opening, const std::string& item) {
  size_t open = text.find(opening);
  if (open == std::string::npos) AssertionFailed("UpdateDefaultBpr", __FILE__, __LINE__);
  size_t start = open + opening.size();
  size_t end = text.find("\"/>", start);
  if (end == std::string::npos) AssertionFailed("UpdateDefaultBpr", __FILE__, __LINE__);
  if (std::string_view(text).substr(start, end - start).find(item) != std::string_view::npos)
    return false;
  text.insert(end, item);
  return true;
}

} // namespace

String IdeUserFolder(int v) {
  if (v == 11) return u"Borland\\BDS\\5.0";
  if (v == 12) return u"CodeGear\\BDS\\6.0";
  if (v == 14) return u"CodeGear\\BDS\\7.0";
  if (v >= 15 && v <= 19) return Format(u"Embarcadero\\BDS\\%d.0", v - 7);
  if (v >= 20 && v <= 29) return Format(u"Embarcadero\\BDS\\%d.0", v - 6);
  return String();
}

bool HasOldHelpSystem(StringView ideName, int version) {
  if (ideName == u"Delphi") return version < 8;
  if (ideName == u"CBuilder") return version >= 4 && version <= 6;
  return false;
}

bool UpdateHelpContentsText(TTextLines& t, StringView product, bool withIndex, bool withInclude) {
  const std::string p8 = StringToUtf8(product), P = AsciiUpper(p8);
  const std::string marks[] = {"=" + P, ";" + P, ":INCLUDE " + P + ".CNT"};
  std::vector<std::string> kept;
  for (size_t i = 0; i < t.Lines.size();) {
    std::string upper = AsciiUpper(t.Lines[i]);
    bool ours = false;
    for (const std::string& m : marks) ours = ours || upper.find(m) != std::string::npos;
    if (!ours) {
      kept.push_back(std::move(t.Lines[i++]));
      continue;
    }
    ++i;
    while (i < t.Lines.size() && IsBlank(t.Lines[i])) ++i;
  }
  t.Lines = std::move(kept);
  if (!t.Lines.empty() && !IsBlank(t.Lines.back())) t.Lines.emplace_back();
  t.Lines.push_back(";" + P + " help support");
  if (withIndex) t.Lines.push_back(":Index " + P + "=" + p8 + ".hlp");
  if (withInclude) t.Lines.push_back(":Include " + p8 + ".cnt");
  return true;
}

bool UpdateEnvOptionsText(std::string& text, std::string_view groupOpen,
                          std::string_view groupClose, std::string_view openTag,
                          std::string_view closeTag, StringView folderText, bool uninstall) {
  const std::string folder = StringToUtf8(ExcludeTrailingBackslash(folderText));
  if (folder.empty()) return false;
  const std::string upper = AsciiUpper(text), F = AsciiUpper(folder);
  size_t rangeStart = 0, rangeEnd = text.size();
  if (!groupOpen.empty()) {
    rangeStart = upper.find(groupOpen);
    if (rangeStart == std::string::npos) return false;
    rangeEnd = upper.find(groupClose, rangeStart + groupOpen.size());
    if (rangeEnd == std::string::npos) return false;
  }
  size_t open = upper.find(openTag, rangeStart);
  if (open == std::string::npos || open + openTag.size() > rangeEnd) return false;
  const size_t cs = open + openTag.size();
  size_t close = upper.find(closeTag, cs);
  if (close == std::string::npos || close + closeTag.size() > rangeEnd) return false;
  // The folder as a whole entry: a ";" or the element's start before it, a ";" or the closing
  // tag after it (past one optional backslash).
  size_t found = std::string::npos, foundEnd = 0;
  for (size_t p = upper.find(F, cs); p != std::string::npos && p < close;
       p = upper.find(F, p + 1)) {
    if (p != cs && upper[p - 1] != ';') continue;
    size_t after = p + F.size();
    if (after > close) break;
    if (after < close && upper[after] == '\\') ++after;
    if (after == close || upper[after] == ';') {
      found = p;
      foundEnd = after;
      break;
    }
  }
  if (uninstall) {
    if (found == std::string::npos) return false;
    size_t from = found > cs && text[found - 1] == ';' ? found - 1 : found;
    text.erase(from, foundEnd - from);
    return true;
  }
  if (found != std::string::npos) return false;
  text.insert(close, (close > cs && text[close - 1] == ';' ? "" : ";") + folder);
  return true;
}

bool UpdateDefaultBprText(std::string& text, StringView productFolder, int ideVersion) {
  const std::string P = StringToUtf8(productFolder);
  if (ideVersion == 5 || ideVersion == 6) {
    bool a = InsertIntoValue(text, "<INCLUDEPATH value=\"", ";" + P + "Include");
    bool b = InsertIntoValue(text, "<LIBPATH value=\"", ";" + P + "Lib;");
    return a || b;
  }
  // Makefile form: options -I (include) and -L/-U (libraries) in the flag settings.
  const bool blank = P.find(' ') != std::string::npos;
  const std::string inc = blank ? "\"" + P + "Include\";" : P + "Include;";
  const std::string lib = blank ? "\"" + P + "Lib\";" : P + "Lib;";
  const size_t before = text.size();
  for (std::string_view name : {"CFLAG1", "IDLFLAGS", "PFLAGS", "RFLAGS", "AFLAGS", "LFLAGS"}) {
    const std::string head = std::string(name) + " = ";
    size_t start = std::string::npos;
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1))
      if (p == 0 || text[p - 1] == '\n' || text[p - 1] == '\r') {
        start = p + head.size();
        break;
      }
    if (start == std::string::npos) continue;
    --start; // the blank after "=" begins the first option
    // The value runs on over the following lines that start with a blank.
    size_t end = start;
    for (;;) {
      size_t nl = text.find('\n', end);
      if (nl == std::string::npos) {
        end = text.size();
        break;
      }
      if (nl + 1 < text.size() && (text[nl + 1] == ' ' || text[nl + 1] == '\t')) {
        end = nl + 1;
        continue;
      }
      end = nl;
      if (end > start && text[end - 1] == '\r') --end;
      break;
    }
    // Quote state of every position, then the options from the end towards the start.
    std::vector<bool> quoted(end - start, false);
    bool q = false;
    for (size_t i = start; i < end; ++i) {
      quoted[i - start] = q;
      if (text[i] == '"') q = !q;
    }
    size_t optionEnd = end;
    for (size_t i = end; i-- > start;) {
      if (i + 2 >= end || quoted[i - start] || text[i] != ' ' || text[i + 1] != '-') continue;
      char letter = static_cast<char>(text[i + 2] & ~0x20);
      const std::string* add = letter == 'I' ? &inc : letter == 'L' || letter == 'U' ? &lib
                                                                                      : nullptr;
      if (add && std::string_view(text).substr(i, optionEnd - i).find(*add) ==
                     std::string_view::npos)
        text.insert(i + 3, *add);
      optionEnd = i;
    }
  }
  return text.size() != before;
}

void TBrannock::UpdateHelpContents(StringView root, StringView fileName, bool warnIfMissing,
                                   StringView ideText, StringView product, bool withIndex,
                                   bool withInclude) {
  const String file = String(root) + u"Help\\" + String(fileName);
  std::optional<TBytes> data = FHost.ReadFile(file);
  if (!data) {
    if (warnIfMissing)
      FHost.ShowMessageBox(Format(u"Cannot find %s help files.", ideText), u"Warning");
    return;
  }
  TTextLines t = ParseTextLines(*data);
  UpdateHelpContentsText(t, product, withIndex, withInclude);
  if (FHost.IsReadOnly(file)) FHost.ClearReadOnly(file);
  FHost.WriteFile(file, JoinTextLines(t));
}

void TBrannock::UpdateHelpFiles(StringView root, StringView ideName, int version,
                                StringView product, StringView helpFile, StringView vclHelpFile,
                                bool withIndex, bool withInclude) {
  const String ideText = String(ideName) + u" " + IntToStr(version);
  UpdateHelpContents(root, helpFile, true, ideText, product, withIndex, withInclude);
  if (!vclHelpFile.empty())
    UpdateHelpContents(root, vclHelpFile, false, ideText, product, withIndex, withInclude);
}

void TBrannock::UpdateEnvOptionsPath(int ideVersion, std::string_view groupOpen,
                                     std::string_view groupClose, std::string_view openTag,
                                     std::string_view closeTag, StringView folder,
                                     bool uninstall) {
  if (ExcludeTrailingBackslash(folder).empty()) return;
  const String sub = IdeUserFolder(ideVersion);
  if (sub.empty()) return;
  const String file =
      GetSpecialFolder(FHost, kCsidlAppData) + u"\\" + sub + u"\\EnvOptions.proj";
  std::optional<TBytes> data = FHost.ReadFile(file);
  if (!data) return;
  std::string text(data->begin(), data->end());
  if (UpdateEnvOptionsText(text, groupOpen, groupClose, openTag, closeTag, folder, uninstall))
    FHost.WriteFile(file, TBytes(text.begin(), text.end()));
}

void TBrannock::UpdateDefaultBpr(StringView root, StringView productFolder, StringView ideName,
                                 int ideVersion) {
  if (ideName != u"CBuilder") return;
  const String file = String(root) + u"Bin\\default.bpr";
  std::optional<TBytes> data = FHost.ReadFile(file);
  if (!data) return;
  std::string text(data->begin(), data->end());
  if (UpdateDefaultBprText(text, productFolder, ideVersion))
    FHost.WriteFile(file, TBytes(text.begin(), text.end()));
}

} // namespace lorq
