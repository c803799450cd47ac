#pragma once
// Builds a form's components from a form file (binary, resource-wrapped binary or text in any
// of its encodings) and saves them back in the format they came in.
#include <memory>
#include <string>

#include "ide/ComponentModel.h"
#include "ide/FormFiles.h"

namespace lorq {

enum class TFormFileFormat : uint8_t {
  fffBinary,   // "TPF0..." with nothing around it
  fffResource, // a binary form behind the FF 0A 00 resource header
  fffText,     // text in the ANSI code page (UTF-8 here), no byte-order mark
  fffTextUtf8, // text in UTF-8 behind its byte-order mark
  fffTextUtf16 // text in UTF-16 LE behind its byte-order mark
};

struct TFormFile {
  TFormFileFormat Format = TFormFileFormat::fffText;
  std::string ResourceName; // fffResource only
  uint16_t ResourceFlags = 0x1030;
  TFormObject Tree;
};

TFormFile ReadFormFile(const TBytes& data);
TBytes WriteFormFile(const TFormFile& file);

// Builds the components of a streamed form. A root class (or the class of an inline frame) that
// is not registered is registered as a descendant of ancestorClass (or TFrame), the way a
// designer treats the form classes of the project; every other class must be registered, and
// every property must be published by its class: otherwise EClassNotFound or EReadError.
// The new components carry csDesigning when designing.
std::unique_ptr<TComponent> LoadForm(const TFormObject& tree, const std::string& ancestorClass,
                                     bool designing = true);
TFormObject SaveForm(const TComponent& root);

// The ancestor that a Pascal unit declares for a form class ("TForm1 = class(TForm)"), or empty.
std::string FindFormAncestor(std::string_view unitText, std::string_view formClass);

} // namespace lorq
