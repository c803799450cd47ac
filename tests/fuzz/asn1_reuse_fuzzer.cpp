// Fuzzes a codec that is used again: every input is loaded into one long-lived codec, which keeps
// its tree and array instances from the inputs before (and sometimes values set on them), and
// into a fresh codec. Both must answer alike (true, false or the data-format error) and a tree
// both accept must encode to the same bytes. The first byte picks the kind, as in
// asn1_load_fuzzer; the second, bit 0, sets values on the shared tree after the load.
#include <cstdlib>

#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"

using namespace lorq;

namespace {

// 1 loaded, 0 did not fit, -1 malformed; anything else aborts.
int LoadOutcome(TVyASN1Compiler& codec, TVyASN1Kind kind, const TBytes& der) {
  try {
    return codec.Load(kind, der) ? 1 : 0;
  } catch (const EVyError& e) {
    if (e.ErrorCode() != TVyErrorCode::seWrongDataFormat) std::abort();
    return -1;
  }
}

// 0 encoded into out, else the error code raised.
int EncodeOutcome(TVyASN1Compiler& codec, TBytes& out) {
  try {
    out = codec.Encode();
    return 0;
  } catch (const EVyError& e) {
    return 1 + static_cast<int>(e.ErrorCode());
  }
}

// Sets what can be set on the first level of nodes, so that the next load starts from a tree
// with values and changed array counts.
void Scribble(TVyLexemInfo& root) {
  TVyLexemContainer* c = root.AsContainer();
  if (!c) return;
  for (auto& child : c->Children()) {
    try {
      if (child->ClassType() == TVyLexemClass::lcArray)
        child->SetCount(3);
      else
        child->SetAsBytes(TBytes{1, 2, 3});
    } catch (const EVyError&) { // a node that takes no such value
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static TVyASN1Compiler shared;
  const auto kind = static_cast<TVyASN1Kind>(data[0] % ASN1KindCount);
  const TBytes der(data + 2, data + size);
  TVyASN1Compiler fresh;
  const int want = LoadOutcome(fresh, kind, der);
  const int got = LoadOutcome(shared, kind, der);
  if (got != want) std::abort();
  if (want == 1) {
    TBytes a, b;
    if (EncodeOutcome(shared, a) != EncodeOutcome(fresh, b) || a != b) std::abort();
    if (data[1] & 1) Scribble(*shared.TopNode());
  }
  return 0;
}
