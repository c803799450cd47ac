// Scripted modal dialogs.
#include "ide/DialogForm.h"

#include "rtl/Strings.h"

namespace lorq {

// Visibility is inherited: one hidden ancestor hides the control, and so does a tab sheet that is
// not its parent's active page.
bool TDialogControl::Showing() const {
  if (!Visible) return false;
  if (!Parent) return true;
  if (ClassName == "TTabSheet" && Parent->ActivePage != this) return false;
  return Parent->Showing();
}

// Called first by the user actions below, so a refused action changes no state and fires no
// handler.
void TDialogControl::Reachable() const {
  if (!Showing() || !Enabled)
    throw EDialogScriptError(
        Format(u"The control %s cannot be reached: %s", Name, Showing() ? "disabled" : "hidden"));
}

void TDialogControl::Click() {
  Reachable();
  if (ClassName == "TCheckBox") {
    Checked = !Checked;
  } else if (ClassName == "TRadioButton") {
    // Radio buttons are grouped by parent, so choosing one leaves those in other containers alone.
    for (const auto& c : FForm->Controls())
      if (c->ClassName == "TRadioButton" && c->Parent == Parent) c->Checked = c.get() == this;
  }
  if (OnClick) OnClick();
  // Runs after OnClick, and a result the handler has already set is kept.
  if (ModalResult != 0 && FForm->ModalResult == 0) FForm->ModalResult = ModalResult;
  FForm->Update();
}

// Replaces the whole text and fires OnChange, which a direct assignment to Text does not.
void TDialogControl::TypeText(const String& text) {
  Reachable();
  Text = text;
  if (OnChange) OnChange();
  FForm->Update();
}

void TDialogControl::CheckItem(size_t index, bool checked) {
  Reachable();
  // With 3 items, indexes 0 to 2 are valid and 3 raises.
  if (index >= ItemChecked.size()) throw EDialogScriptError(u"No such list item");
  ItemChecked[index] = checked;
  if (OnClick) OnClick();
  FForm->Update();
}

// Needs a showing control but not an enabled one, so hovering works on disabled controls.
void TDialogControl::MouseMove() {
  if (!Showing()) throw EDialogScriptError(Format(u"The control %s is hidden", Name));
  if (OnMouseMove) OnMouseMove();
}

TDialogControl& TDialogForm::Add(std::string className, std::string name, TDialogControl* parent,
                                 String caption, int left, int top, int width, int height) {
  // Each control is allocated separately, so the returned reference survives later calls of Add.
  FControls.push_back(
      std::make_unique<TDialogControl>(*this, std::move(className), std::move(name), parent));
  TDialogControl& c = *FControls.back();
  c.Caption = std::move(caption);
  c.Left = left;
  c.Top = top;
  c.Width = width;
  c.Height = height;
  return c;
}

TDialogControl* TDialogForm::Find(std::string_view name) const {
  for (const auto& c : FControls)
    if (c->Name == name) return c.get();
  return nullptr;
}

TDialogControl& TDialogForm::operator[](std::string_view name) const {
  TDialogControl* c = Find(name);
  if (!c) throw EDialogScriptError(Format(u"The form has no control %s", std::string(name)));
  return *c;
}

int TDialogForm::ShowModal() {
  // Clears the result of an earlier showing; otherwise the first click's result would be ignored.
  ModalResult = 0;
  if (OnShow) OnShow();
  Update();
  TDialogScript::Instance().ShowForm(*this);
  if (OnClose) OnClose();
  // Read after OnClose, so that handler can still change the result.
  return ModalResult;
}

void TDialogScript::AnswerForm(std::function<void(TDialogForm&)> user) {
  TAnswer a{false, 0, true, {}, {}, {}};
  a.Form = std::move(user);
  FAnswers.push_back(std::move(a));
}

void TDialogScript::ShowForm(TDialogForm& form) {
  // Recorded before the answer is looked up, so an unanswered form appears in the log too.
  FCalls.push_back({"form", form.Caption, form.Caption, TMsgDlgType::mtCustom, 0});
  if (FAnswers.empty() || !FAnswers.front().Form)
    throw EDialogScriptError(Format(u"No scripted answer for the form \"%s\"", form.Caption));
  auto user = std::move(FAnswers.front().Form);
  // Removed before it runs, so a form opened from inside it takes the next answer in the queue.
  FAnswers.pop_front();
  user(form);
  if (form.ModalResult == 0)
    throw EDialogScriptError(Format(u"The script left the form \"%s\" open", form.Caption));
}

} // namespace lorq
