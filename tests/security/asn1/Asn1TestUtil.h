#pragma once
// Helpers shared by the ASN.1 tests: hex and DER builders, error checks, trees of ad-hoc schemas.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "security/VyError.h"
#include "security/asn1/Asn1Codec.h"

namespace lorq::asn1test {

using DT = TVyASN1DataType;

// "30 06 02 01" (blanks optional) to bytes.
inline TBytes Hex(std::string_view s) {
  String digits;
  for (char c : s)
    if (c != ' ') digits.push_back(static_cast<Char>(c));
  return HexToBytes(digits);
}

inline std::string ToHex(const TBytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

inline TBytes Bytes(std::string_view text) {
  return TBytes(text.begin(), text.end());
}

inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DER element with a minimal definite length.
inline TBytes Der(uint8_t tag, const TBytes& content) {
  TBytes out{tag};
  size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    TBytes len;
    for (; n; n >>= 8)
      len.insert(len.begin(), static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
inline TBytes Der(uint8_t tag, std::initializer_list<TBytes> parts) {
  return Der(tag, Cat(parts));
}

template <class F> testing::AssertionResult RaisesVy(F&& f, TVyErrorCode code) {
  try {
    f();
  } catch (const EVyError& e) {
    if (e.ErrorCode() == code) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "raised code " << static_cast<int>(e.ErrorCode());
  } catch (const std::exception& e) {
    return testing::AssertionFailure() << "raised " << e.what();
  }
  return testing::AssertionFailure() << "raised nothing";
}
#define EXPECT_VY(code, ...) EXPECT_TRUE(RaisesVy([&] { __VA_ARGS__; }, TVyErrorCode::code))

// The outcome wanted for bad data: false, or the data-format error; nothing else.
template <class F> testing::AssertionResult RefusedOrFalse(F&& load) {
  try {
    if (!load()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "matched";
  } catch (const EVyError& e) {
    if (e.ErrorCode() == TVyErrorCode::seWrongDataFormat) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "code " << static_cast<int>(e.ErrorCode());
  } catch (const std::exception& e) {
    return testing::AssertionFailure() << e.what();
  }
}

// A root for trees of ad-hoc schemas, reading from bytes of its own.
struct TTestRoot : TVyLexemRoot {
  void Attach(const TBytes& data) {
    FStream = std::make_shared<TBytesStream>(data);
    FValue.Offset = 0;
    FValue.Size = static_cast<int64_t>(data.size());
  }
};

inline std::unique_ptr<TTestRoot> Parse(const String& schema) {
  auto root = std::make_unique<TTestRoot>();
  TVyASN1Compiler c;
  c.ParseSchema(schema, 1, static_cast<int>(schema.size()), *root);
  return root;
}

inline bool Match(TTestRoot& root, const TBytes& der) {
  root.Attach(der);
  TVyASN1Compiler c;
  int64_t pos = 0;
  return c.ReadStructure(root, pos);
}

// The writer's passes over a root of an ad-hoc schema, as the codec runs them.
inline TBytes EncodeRoot(TVyLexemRoot& root) {
  TVyASN1Compiler c;
  int64_t e = 0;
  c.CalcSizes(root, e);
  TBytes out(static_cast<size_t>(root.Value().Size - e));
  int64_t e2 = 0;
  c.AssignOffsets(root, e2);
  c.WriteStructure(root, out);
  return out;
}

// One line per node: class, type, tag, flags, name, fixed OID; children indented.
inline void DumpTree(TVyLexemInfo& n, std::string& out, int depth = 0) {
  static const char* cls[] = {"info", "oid", "container", "array", "root"};
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += cls[static_cast<int>(n.ClassType())];
  out += " t=" + std::to_string(static_cast<int>(n.DataType()));
  out += " tag=" + std::to_string(n.Tag());
  out += " st=" + std::to_string(n.Status().Bits());
  out += " allowed=" + std::to_string(n.AllowedTypes().Bits());
  out += " \"" + StringToUtf8(n.Name()) + "\"";
  if (n.ClassType() == TVyLexemClass::lcOID)
    out += " (" + StringToUtf8(static_cast<TVyOIDLexemInfo&>(n).FixedValue()) + ")";
  out += "\n";
  if (TVyLexemContainer* c = n.AsContainer())
    for (auto& child : c->Children())
      DumpTree(*child, out, depth + 1);
}
inline std::string DumpTree(TVyLexemInfo& n) {
  std::string s;
  DumpTree(n, s);
  return s;
}

} // namespace lorq::asn1test
