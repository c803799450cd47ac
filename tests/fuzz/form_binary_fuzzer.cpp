// Fuzzes the binary form reader: reading may only succeed or raise EFormFileError. A form it
// accepts is written back to bytes that read as the same form (a byte-exact copy is not asked
// for: a filer prefix without flags, for one, is dropped), and when the text writer takes it,
// that text reads back to text that is written the same (the text is a fixed point).
#include <cmath>
#include <cstdlib>

#include "ide/FormFiles.h"

using namespace lorq;

namespace {

// Single and date values pass through long double; a NaN may come back with other bits.
bool HasNaN(const TFormValue& v) {
  if ((v.Kind == TValueType::vaSingle || v.Kind == TValueType::vaDate ||
       v.Kind == TValueType::vaExtended) &&
      std::isnan(v.Float))
    return true;
  for (const auto& e : v.List)
    if (HasNaN(e)) return true;
  for (const auto& item : v.Items)
    for (const auto& p : item)
      if (HasNaN(p.Value)) return true;
  return false;
}

bool HasNaN(const TFormObject& o) {
  for (const auto& p : o.Properties)
    if (HasNaN(p.Value)) return true;
  for (const auto& c : o.Children)
    if (HasNaN(c)) return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFormObject form;
  try {
    form = ReadBinaryForm(Data, Size);
  } catch (const EFormFileError&) {
    return 0;
  }
  if (!HasNaN(form) && !(ReadBinaryForm(WriteBinaryForm(form)) == form)) std::abort();
  std::string text;
  try {
    text = WriteFormText(form);
  } catch (const EFormFileError&) {
    return 0; // names or values that text cannot carry
  }
  if (WriteFormText(ReadFormText(text)) != text) std::abort();
  return 0;
}
