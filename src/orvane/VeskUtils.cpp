/*
 * Writes the debug log and holds the text, help and list helpers the rest of the tool calls. A log
 * message travels from LogFailure or AddLogMessage to WriteDebugLog, which consults the
 * preferences, picks the folder and appends the bytes made by DebugLogLine. Files, clock, registry
 * and executable folder are reached through VeskHost(), so an installed host redirects both the
 * log and the help search. The two list classes at the end are independent of this: one numbers
 * the wrappers it shares ownership of, the other merely holds pointers.
 */
#include "orvane/VeskUtils.h"

#include <algorithm>

#include "orvane/ConfigurationService.h"
#include "orvane/IdeTable.h"
#include "orvane/VeskConst.h"
#include "orvane/VeskHost.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

// Only the last two digits are written, with a leading zero: 7 gives "07" and 2024 gives "24". The
// year is therefore written in two calls, 2024 / 100 = 20 first.
void AppendTwoDigits(String& s, int v) {
  s += static_cast<Char>(u'0' + (v / 10) % 10);
  s += static_cast<Char>(u'0' + v % 10);
}

} // namespace

// For 5 March 2024, 9:07:02 and ":" the line starts "05.03.2024 09:07:02 -", followed by two tabs,
// the message and a CR LF pair.
TBytes DebugLogLine(int day, int month, int year, int hour, int minute, int second,
                    Char timeSeparator, StringView message) {
  String line;
  AppendTwoDigits(line, day);
  line += u'.';
  AppendTwoDigits(line, month);
  line += u'.';
  AppendTwoDigits(line, year / 100);
  AppendTwoDigits(line, year);
  line += u' ';
  AppendTwoDigits(line, hour);
  line += timeSeparator;
  AppendTwoDigits(line, minute);
  line += timeSeparator;
  AppendTwoDigits(line, second);
  line += u" -\t\t";
  line += message;
  line += u"\r\n";
  // UTF-16 little-endian, without a byte-order mark: lines are appended to a file of lines.
  TBytes out;
  out.reserve(line.size() * 2);
  for (Char c : line) {
    // Low byte first: "A" (0x0041) is stored as 41 00. Each character takes two bytes, hence the
    // exact reserve above.
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

void WriteDebugLog(IVeskPreferences* preferences, StringView message) {
  try {
    if (!preferences) return;
    // Tested before the host is touched, so a switched-off log costs one preference lookup. A
    // value other than "True", in any letter case, means off.
    if (!SameText(preferences->GetValueByName(u"DebugMode"), u"True")) return;
    const TVeskHost& host = VeskHost();
    const String debugPath = preferences->GetValueByName(u"DebugPath");
    // The executable's folder already ends in a delimiter by its interface's contract; a folder
    // from the preferences may not, so one is added where needed.
    const String folder =
        debugPath.empty() ? host.Process->ExecutableFolder()
                          : IncludeTrailingPathDelimiter(debugPath, host.Files->PathDelimiter());
    const TVeskLocalTime t = host.Clock->Now();
    host.Files->AppendFile(folder + String(kDebugLogFileName),
                           DebugLogLine(t.Day, t.Month, t.Year, t.Hour, t.Minute, t.Second,
                                        host.Clock->TimeSeparator(), message));
  } catch (...) {
    // The log is a diagnostic aid: it must never be the reason a call from the IDE fails.
  }
}

void TVeskUtils::AddLogMessage(StringView message) {
  const IVeskConfigurationServicePtr& service = VeskConfigurationService();
  if (!service) return;
  // Held in a local pointer so that the preferences stay alive while the line is written; a null
  // one is handled by WriteDebugLog.
  const IVeskPreferencesPtr preferences = service->GetPreferences();
  WriteDebugLog(preferences.get(), message);
}

void LogFailure(StringView method, const Exception& e) {
  LogFailureLine(String(method) + u" - failed!", e);
}

// The two lines are separate appends, each with its own time stamp, so lines from elsewhere may
// fall between them.
void LogFailureLine(StringView line, const Exception& e) {
  TVeskUtils::AddLogMessage(line);
  TVeskUtils::AddLogMessage(u"Exception.Message is '" + e.Message() + u"'");
}

int TVeskUtils::StrToInt(StringView text, int def) {
  int32_t v = 0;
  return !text.empty() && TryStrToInt(text, v) ? v : def;
}

// A name that ends in a delimiter gives an empty result.
String TVeskUtils::ExtractFileName(StringView fileName) {
  const size_t delim = fileName.find_last_of(u"\\/");
  return String(delim == StringView::npos ? fileName : fileName.substr(delim + 1));
}

// A dot counts only after the last delimiter: "src.v2/unit" has no extension, while "a.tar.gz"
// gives ".gz". A name that starts with its only dot, such as ".cfg", is all extension.
String TVeskUtils::ExtractFileExt(StringView fileName) {
  const size_t dot = fileName.rfind(u'.');
  const size_t delim = fileName.find_last_of(u"\\/");
  if (dot == StringView::npos || (delim != StringView::npos && dot < delim)) return {};
  return String(fileName.substr(dot));
}

// Cuts by length: "dir.x/Unit1.pas" has 15 characters and its extension 4, so the first 11 are
// kept and ".dfm" gives "dir.x/Unit1.dfm". Without an extension nothing is cut.
String TVeskUtils::ChangeFileExt(StringView fileName, StringView ext) {
  const size_t length = fileName.size() - ExtractFileExt(fileName).size();
  return String(fileName.substr(0, length)) + String(ext);
}

// Judges by the name alone; the file need not exist.
bool TVeskUtils::IsProject(StringView fileName) {
  const String ext = ExtractFileExt(fileName);
  for (StringView e : {u".dpr", u".bdsproj", u".dproj", u".dpk"})
    if (SameText(ext, e)) return true;
  return false;
}

std::unique_ptr<TNodeData> TVeskUtils::CreateNodeData(TNodeDataType nodeType,
                                                      IVeskObjectPtr dataRef) {
  return std::make_unique<TNodeData>(nodeType, std::move(dataRef));
}

String TVeskUtils::HelpProduct() {
  const TVeskHost& host = VeskHost();
  const String valueName = u"InstallDirD" + IntToStr(CurrentIDEInfo().Version);
  // The order of Products decides when several are installed. A product with a registry value but
  // no help file is passed over, and with the built-in registry, which holds no values, the result
  // is always empty.
  for (StringView product : Products) {
    const std::optional<String> folder =
        host.Registry->ReadString(u"Software\\Halvor\\" + String(product), valueName);
    if (!folder) continue;
    const Char d = host.Files->PathDelimiter();
    const String file =
        IncludeTrailingPathDelimiter(*folder, d) + u"Doc" + d + String(product) + u".hxs";
    if (host.Files->FileExists(file)) return String(product);
  }
  return {};
}

void TVeskUtils::ShowHelp(IVeskHelpService& help, int /*context*/) {
  // Looked up once because the same name goes into both the help namespace and the topic's path.
  const String product = HelpProduct();
  help.ShowHelp(u"Halvor." + product, product + u"/Work_Orvane.htm");
}

// TVeskObjectList ------------------------------------------------------------------------------

int TVeskObjectList::Add(IVeskListedWrapperPtr item) {
  LORQ_ASSERT(item != nullptr);
  const int at = Count();
  item->SetIndex(at);
  FItems.push_back(std::move(item));
  return at;
}

// Later items keep their old numbers until ResyncIndex(index) is called: after Delete(1) on three
// items, the last is at position 1 but still reports 2.
void TVeskObjectList::Delete(int index) {
  LORQ_ASSERT(index >= 0 && index < Count());
  FItems.erase(FItems.begin() + index);
}

void TVeskObjectList::Clear() {
  for (IVeskListedWrapperPtr& item : FItems)
    item.reset();
  FItems.clear();
}

// Items with equal serials, such as the 0 of wrappers without a component, keep their relative
// order. Every item must be set, as the comparison and the renumbering both dereference it.
void TVeskObjectList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const IVeskListedWrapperPtr& a, const IVeskListedWrapperPtr& b) {
                     return a->ComponentSerial() < b->ComponentSerial();
                   });
  ResyncIndex(0);
}

// A negative start counts as 0, and one at or past the end does nothing.
void TVeskObjectList::ResyncIndex(int start) {
  for (int i = std::max(start, 0); i < Count(); ++i)
    FItems[static_cast<size_t>(i)]->SetIndex(i);
}

// The new item still carries whatever index it had; the caller sets it, for instance with
// ResyncIndex(index).
void TVeskObjectList::Put(int index, IVeskListedWrapperPtr item) {
  LORQ_ASSERT(index >= 0 && index < Count());
  FItems[static_cast<size_t>(index)] = std::move(item);
}

// The reference points into the vector, so copy the pointer before an Add or Delete if it is
// needed afterwards.
const IVeskListedWrapperPtr& TVeskObjectList::Get(int index) const {
  LORQ_ASSERT(index >= 0 && index < Count());
  return FItems[static_cast<size_t>(index)];
}

// TDesignerSelections --------------------------------------------------------------------------

int TDesignerSelections::Add(TPersistent* item) {
  FList.push_back(item);
  return GetCount() - 1;
}

TPersistent* TDesignerSelections::Get(int index) const {
  LORQ_ASSERT(index >= 0 && index < GetCount());
  return FList[static_cast<size_t>(index)];
}

void* TDesignerSelections::GetDesignObject(int index) const {
  // Fetched before the mapping is tested, so the index assertion applies even when there is no
  // mapping.
  TPersistent* item = Get(index);
  return FDesignObjects ? FDesignObjects->PersistentToDesignObject(item) : nullptr;
}

} // namespace lorq
