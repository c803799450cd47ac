// Fuzzes the text form reader: reading may only succeed or raise EFormFileError. A form it
// accepts and the text writer takes is written as text that reads back as the same text (the
// text is a fixed point), and whatever the binary writer takes reads back from binary as the
// same form.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "ide/FormFiles.h"

using namespace lorq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFormObject form;
  try {
    form = ReadFormText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  } catch (const EFormFileError&) {
    return 0;
  }
  std::string text;
  try {
    text = WriteFormText(form);
  } catch (const EFormFileError&) {
    return 0; // names or values that text cannot carry
  }
  TFormObject again = ReadFormText(text);
  if (WriteFormText(again) != text) std::abort();
  TBytes bin;
  try {
    bin = WriteBinaryForm(again);
  } catch (const EFormFileError&) {
    return 0; // strings or names too long for their binary kind
  }
  if (WriteFormText(ReadBinaryForm(bin)) != text) std::abort();
  return 0;
}
