#pragma once
// The IDE's user-facing pieces the tools call: message and file dialogs (answered from a script,
// so that tests decide what the user clicks and see what was asked), dockable tool windows and
// the desktop registry that saves and restores them.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Types.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EDialogScriptError, Exception);

class TDialogForm;

// A modal dialog kept as a view model of its own (not a form of named controls): the script's
// answer plays the user on it through its methods until it closes.
class TModalView {
public:
  virtual ~TModalView() = default;
  virtual String ViewCaption() const = 0;
  // 0 while the dialog is open.
  virtual int ViewModalResult() const = 0;
};

enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint16_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
  mbAll = 1 << 7,
  mbNoToAll = 1 << 8,
  mbYesToAll = 1 << 9,
  mbHelp = 1 << 10,
  mbClose = 1 << 11,
};

enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrClose = 11,
};

// What the user answers, one scripted answer per dialog, in order. A dialog with no answer left,
// or answered with a button it does not offer, raises EDialogScriptError: a test never hangs on
// a dialog nobody expected.
class TDialogScript {
public:
  static TDialogScript& Instance();

  struct TCall {
    std::string Kind; // "message", "show", "open", "directory", "exception", "form", "shell"
    String Text;
    String Caption;
    TMsgDlgType Type = TMsgDlgType::mtCustom;
    uint16_t Buttons = 0;
  };

  void Reset();
  void AnswerMessage(int modalResult);
  void AnswerFile(bool ok, String fileName = {});
  // The user's part in a modal form (DialogForm.h): it clicks and types until the form closes.
  void AnswerForm(std::function<void(TDialogForm&)> user);
  void ShowForm(TDialogForm& form);
  // The same for a dialog kept as a view model.
  void AnswerView(std::function<void(TModalView&)> user);
  void ShowView(TModalView& view);
  // A document opened with the shell's verb (needs no answer).
  void ShellExecute(const String& verb, const String& file);
  const std::vector<TCall>& Calls() const { return FCalls; }
  size_t Unanswered() const { return FAnswers.size(); }

  int MessageDlg(const String& text, TMsgDlgType type, uint16_t buttons,
                 const String& caption = {});
  void ShowMessage(const String& text); // needs no answer
  // The application's exception handler: the IDE shows the message (needs no answer).
  void HandleException(const std::exception& e);
  bool OpenDialog(const String& title, String& fileName);
  bool SelectDirectory(const String& caption, String& directory);

private:
  struct TAnswer {
    bool File;
    int Result;
    bool Ok;
    String Name;
    std::function<void(TDialogForm&)> Form;
    std::function<void(TModalView&)> View;
  };
  TAnswer Next(const TCall& call, bool file);
  std::deque<TAnswer> FAnswers;
  std::vector<TCall> FCalls;
};

using TDesktopSection = std::map<std::string, std::string>;

// A tool window that docks into the IDE. It can receive posted window messages.
class TDockableForm {
public:
  TDockableForm(std::string name, String caption);
  virtual ~TDockableForm();
  TDockableForm(const TDockableForm&) = delete;
  TDockableForm& operator=(const TDockableForm&) = delete;

  const std::string& Name() const { return FName; }
  const String& Caption() const { return FCaption; }
  void SetCaption(String c) { FCaption = std::move(c); }
  bool Visible() const { return FVisible; }
  virtual void Show() { FVisible = true; }
  virtual void Hide() { FVisible = false; }
  intptr_t Handle() const { return FHandle; } // for TManualClock::PostMessage

  // Its state in a desktop file; the base keeps visibility and bounds.
  virtual void SaveWindowState(TDesktopSection& s) const;
  virtual void LoadWindowState(const TDesktopSection& s);

  int Left = 0, Top = 0, Width = 200, Height = 300;

protected:
  virtual void WndProc(uint32_t msg, intptr_t wParam, intptr_t lParam);

private:
  std::string FName;
  String FCaption;
  bool FVisible = false;
  intptr_t FHandle = 0;
};

// Which dockable form a desktop section belongs to.
class TDesktopRegistry {
public:
  static TDesktopRegistry& Instance();
  void Register(const std::string& section, TDockableForm* form);
  void Unregister(TDockableForm* form);
  TDockableForm* Find(const std::string& section) const;
  std::map<std::string, TDesktopSection> SaveDesktop() const;
  // Sections without a registered form are kept for the form that registers later.
  void LoadDesktop(const std::map<std::string, TDesktopSection>& desktop);

private:
  std::map<std::string, TDockableForm*> FForms;
  std::map<std::string, TDesktopSection> FPending;
};

} // namespace lorq
