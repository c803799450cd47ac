// Fuzzes the DER reader: the first byte picks one of the 80 kinds, the rest is the input.
// Load may only answer false or raise the data-format error; a tree it accepts must give up its
// values, encode, and load again from its own encoding to the same bytes. The codec reads its
// own copy of the input straight from memory: the same input read through a stream that is not
// in memory must give the same answer, the same values and the same encoding.
#include <cstdlib>
#include <functional>
#include <memory>

#include "../security/asn1/PlainStream.h"
#include "rtl/Exception.h"
#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"

using namespace lorq;
using lorq::asn1test::TPlainStream;

namespace {

// 1 loaded, 0 did not fit, -1 malformed; anything else aborts.
int LoadOutcome(const std::function<bool()>& load) {
  try {
    return load() ? 1 : 0;
  } catch (const EVyError& e) {
    if (e.ErrorCode() != TVyErrorCode::seWrongDataFormat) std::abort();
    return -1;
  }
}

// The values of the tree, each read three ways, as one text (a refused read leaves a mark).
void ReadValues(TVyLexemInfo& n, String& out) {
  if (n.IsEmpty()) return;
  if (TVyLexemContainer* c = n.AsContainer()) {
    for (int i = 0; i < n.Count(); ++i)
      ReadValues(*n.Items(i), out);
    for (auto& child : c->Children())
      ReadValues(*child, out);
    if (n.ClassType() != TVyLexemClass::lcRoot) out += static_cast<Char>(n.EncodedData().size());
    return;
  }
  try {
    out += n.AsString();
    out += n.AsWideString();
    out += static_cast<Char>(n.AsBytes().size());
  } catch (const EVyError&) {
    // values that do not convert (impossible times, cut-off OIDs, ...) are refused
    out += u'!';
  } catch (const EConvertError&) {
    out += u'?';
  }
  out += u'|';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto kind = static_cast<TVyASN1Kind>(data[0] % ASN1KindCount);
  const TBytes der(data + 1, data + size);
  TVyASN1Compiler codec, plain;
  const int outcome = LoadOutcome([&] { return codec.Load(kind, der); });
  if (LoadOutcome([&] { return plain.Load(kind, std::make_shared<TPlainStream>(der)); }) != outcome)
    std::abort();
  if (outcome != 1) return 0;
  String values, plainValues;
  ReadValues(*codec.TopNode()->Parent(), values);
  ReadValues(*plain.TopNode()->Parent(), plainValues);
  if (values != plainValues) std::abort();
  const TBytes out = codec.Encode();
  if (plain.Encode() != out) std::abort();
  TVyASN1Compiler again;
  if (!again.Load(kind, out)) std::abort();
  if (again.Encode() != out) std::abort();
  return 0;
}
