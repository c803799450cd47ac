// Scripted dialogs, dockable forms and the desktop registry.
#include "ide/DialogScript.h"

#include "ide/ManualClock.h"
#include "rtl/Strings.h"

namespace lorq {

TDialogScript& TDialogScript::Instance() {
  static TDialogScript script;
  return script;
}

void TDialogScript::Reset() {
  FAnswers.clear();
  FCalls.clear();
}

// The Ok flag is set but plays no part here: MessageDlg reads only the result, and the false File
// mark is what keeps this answer away from the file dialogs.
void TDialogScript::AnswerMessage(int modalResult) {
  FAnswers.push_back({false, modalResult, true, {}, {}, {}});
}

// One kind of answer serves both OpenDialog and SelectDirectory, so the name may be a file or a
// directory.
void TDialogScript::AnswerFile(bool ok, String fileName) {
  FAnswers.push_back({true, 0, ok, std::move(fileName), {}, {}});
}

// Records the call before looking for an answer, so a dialog that raises still shows up in
// Calls(). The front answer must be of the wanted kind; one made for a form or a view fits neither
// kind. On a mismatch it stays queued and still counts in Unanswered().
TDialogScript::TAnswer TDialogScript::Next(const TCall& call, bool file) {
  FCalls.push_back(call);
  if (FAnswers.empty() || FAnswers.front().File != file || FAnswers.front().Form ||
      FAnswers.front().View)
    throw EDialogScriptError(
        Format(u"No scripted answer for the %s dialog \"%s\"", call.Kind, call.Text));
  TAnswer a = FAnswers.front();
  FAnswers.pop_front();
  return a;
}

// The answer must be in the table and its button among those offered. With buttons mbYes |
// mbCancel (1 + 8 = 9), the answer mrNo needs bit 2, and 9 & 2 is 0, so it raises. By then Next
// has already removed the answer from the queue.
int TDialogScript::MessageDlg(const String& text, TMsgDlgType type, uint16_t buttons,
                              const String& caption) {
  TAnswer a = Next({"message", text, caption, type, buttons}, false);
  static const std::pair<int, uint16_t> offered[] = {
      {mrYes, mbYes},           {mrNo, mbNo},       {mrOk, mbOK},
      {mrCancel, mbCancel},     {mrAbort, mbAbort}, {mrRetry, mbRetry},
      {mrIgnore, mbIgnore},     {mrAll, mbAll},     {mrNoToAll, mbNoToAll},
      {mrYesToAll, mbYesToAll}, {mrClose, mbClose}};
  for (const auto& [result, button] : offered)
    if (result == a.Result && (buttons & button)) return a.Result;
  throw EDialogScriptError(
      Format(u"The scripted answer %d is not a button of \"%s\"", a.Result, text));
}

void TDialogScript::AnswerView(std::function<void(TModalView&)> user) {
  TAnswer a{false, 0, true, {}, {}, {}};
  a.View = std::move(user);
  FAnswers.push_back(std::move(a));
}

void TDialogScript::ShowView(TModalView& view) {
  FCalls.push_back({"form", view.ViewCaption(), view.ViewCaption(), TMsgDlgType::mtCustom, 0});
  if (FAnswers.empty() || !FAnswers.front().View)
    throw EDialogScriptError(Format(u"No scripted answer for the form \"%s\"", view.ViewCaption()));
  // Taken off the queue before it runs, so that a dialog opened from inside the callback meets the
  // next answer and not this one again.
  auto user = std::move(FAnswers.front().View);
  FAnswers.pop_front();
  user(view);
  // A result of 0 means still open. Raising here keeps the caller from going on with an undecided
  // dialog.
  if (view.ViewModalResult() == 0)
    throw EDialogScriptError(Format(u"The script left the form \"%s\" open", view.ViewCaption()));
}

void TDialogScript::ShowMessage(const String& text) {
  FCalls.push_back({"show", text, {}, TMsgDlgType::mtInformation, mbOK});
}

void TDialogScript::ShellExecute(const String& verb, const String& file) {
  FCalls.push_back({"shell", file, verb, TMsgDlgType::mtCustom, 0});
}

void TDialogScript::HandleException(const std::exception& e) {
  FCalls.push_back({"exception", Utf8ToString(e.what()), {}, TMsgDlgType::mtError, mbOK});
}

// A cancelled dialog leaves fileName as the caller passed it.
bool TDialogScript::OpenDialog(const String& title, String& fileName) {
  TAnswer a = Next({"open", title, {}, TMsgDlgType::mtCustom, 0}, true);
  if (a.Ok) fileName = a.Name;
  return a.Ok;
}

bool TDialogScript::SelectDirectory(const String& caption, String& directory) {
  TAnswer a = Next({"directory", caption, {}, TMsgDlgType::mtCustom, 0}, true);
  if (a.Ok) directory = a.Name;
  return a.Ok;
}

// The callback holds this, which works because a form cannot be copied and the destructor takes
// the window back.
TDockableForm::TDockableForm(std::string name, String caption)
    : FName(std::move(name)), FCaption(std::move(caption)) {
  FHandle = TManualClock::Instance().RegisterWindow(
      [this](uint32_t m, intptr_t w, intptr_t l) { WndProc(m, w, l); });
}

// The clock and the registry both keep plain pointers to the form, so both must forget it here. A
// form that was never registered in the desktop is simply not found.
TDockableForm::~TDockableForm() {
  TManualClock::Instance().UnregisterWindow(FHandle);
  TDesktopRegistry::Instance().Unregister(this);
}

void TDockableForm::WndProc(uint32_t, intptr_t, intptr_t) {}

void TDockableForm::SaveWindowState(TDesktopSection& s) const {
  s["Visible"] = FVisible ? "1" : "0";
  s["Left"] = std::to_string(Left);
  s["Top"] = std::to_string(Top);
  s["Width"] = std::to_string(Width);
  s["Height"] = std::to_string(Height);
}

// A missing key or a number that does not parse keeps the present value, so a partial section
// changes only what it names.
void TDockableForm::LoadWindowState(const TDesktopSection& s) {
  auto num = [&](const char* key, int& v) {
    auto it = s.find(key);
    int32_t x;
    if (it != s.end() && TryStrToInt(Utf8ToString(it->second), x)) v = x;
  };
  num("Left", Left);
  num("Top", Top);
  num("Width", Width);
  num("Height", Height);
  auto vis = s.find("Visible");
  // Done after the bounds, so an overridden Show already sees the restored position. Any value but
  // "1" hides the form; without the key its visibility stays.
  if (vis != s.end()) {
    if (vis->second == "1")
      Show();
    else
      Hide();
  }
}

TDesktopRegistry& TDesktopRegistry::Instance() {
  static TDesktopRegistry registry;
  return registry;
}

// Does not take ownership. A second form under the same section replaces the first. State that
// waited for the section is applied once, and erased only afterwards because the form reads it by
// reference.
void TDesktopRegistry::Register(const std::string& section, TDockableForm* form) {
  FForms[section] = form;
  auto pending = FPending.find(section);
  if (pending != FPending.end()) {
    form->LoadWindowState(pending->second);
    FPending.erase(pending);
  }
}

// Searches by form, not by section, so a form registered under several sections loses them all.
void TDesktopRegistry::Unregister(TDockableForm* form) {
  std::erase_if(FForms, [&](const auto& e) { return e.second == form; });
}

TDockableForm* TDesktopRegistry::Find(const std::string& section) const {
  auto it = FForms.find(section);
  return it == FForms.end() ? nullptr : it->second;
}

// Starts from the waiting sections, so the state of a form that was not created in this session
// survives the next save.
std::map<std::string, TDesktopSection> TDesktopRegistry::SaveDesktop() const {
  std::map<std::string, TDesktopSection> out = FPending;
  for (const auto& [section, form] : FForms)
    form->SaveWindowState(out[section]);
  return out;
}

// A waiting section is replaced whole by a newer one; waiting sections that the new desktop does
// not name remain.
void TDesktopRegistry::LoadDesktop(const std::map<std::string, TDesktopSection>& desktop) {
  for (const auto& [section, values] : desktop) {
    if (TDockableForm* f = Find(section))
      f->LoadWindowState(values);
    else
      FPending[section] = values;
  }
}

} // namespace lorq
