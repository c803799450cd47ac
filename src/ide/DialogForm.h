#pragma once
// Modal dialogs as the tools build them: a form of named controls (labels, buttons, edits,
// combo boxes, check boxes, radio buttons, check lists, pages) with their captions, bounds and
// states. ShowModal hands the form to the dialog script, whose answer plays the user: it clicks,
// types and ticks by control name, and can only reach a control that is showing and enabled.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ide/DialogScript.h"

namespace lorq {

class TDialogForm;

class TDialogControl {
public:
  TDialogControl(TDialogForm& form, std::string className, std::string name, TDialogControl* parent)
      : ClassName(std::move(className)), Name(std::move(name)), Parent(parent), FForm(&form) {}

  const std::string ClassName; // "TButton", "TRadioButton", "TTabSheet"...
  const std::string Name;
  TDialogControl* const Parent;
  String Caption;
  String Text; // of an edit or combo box
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Enabled = true, Visible = true, Checked = false;
  int ModalResult = 0;                  // a button that closes the form
  std::vector<String> Items;            // of a combo box or a check list
  std::vector<bool> ItemChecked;        // of a check list
  TDialogControl* ActivePage = nullptr; // of a page control
  uint32_t FontColor = 0;
  std::function<void()> OnClick, OnChange, OnMouseMove;

  // Visible, on the active page, inside a showing parent.
  bool Showing() const;
  void SetActivePage(TDialogControl* page) { ActivePage = page; }
  // What the user does. A button's click runs its handler and then closes the form with its
  // modal result; a check box toggles; a radio button checks itself and unchecks its siblings.
  void Click();
  void TypeText(const String& text);
  void CheckItem(size_t index, bool checked);
  void MouseMove();

private:
  void Reachable() const;
  TDialogForm* FForm;
};

class TDialogForm {
public:
  TDialogForm() = default;
  TDialogForm(const TDialogForm&) = delete;
  TDialogForm& operator=(const TDialogForm&) = delete;

  String Caption;
  int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
  int ModalResult = 0;
  TDialogControl* FocusedControl = nullptr;
  // OnShow before the user sees the form; OnUpdate after it is shown and after everything the
  // user does (the actions' update); OnClose once it closed.
  std::function<void()> OnShow, OnUpdate, OnClose;

  TDialogControl& Add(std::string className, std::string name, TDialogControl* parent,
                      String caption, int left, int top, int width, int height);
  TDialogControl* Find(std::string_view name) const;
  TDialogControl& operator[](std::string_view name) const; // EDialogScriptError when none
  const std::vector<std::unique_ptr<TDialogControl>>& Controls() const { return FControls; }

  // Shows the form to the dialog script and answers how it was closed.
  int ShowModal();
  void Close(int result = mrCancel) { ModalResult = result; }
  void Update() {
    if (OnUpdate) OnUpdate();
  }

private:
  std::vector<std::unique_ptr<TDialogControl>> FControls;
};

} // namespace lorq
