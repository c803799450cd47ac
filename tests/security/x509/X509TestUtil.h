#pragma once
// Helpers of the X.509 tests: a certificate or CRL read through the X.509 classes, PEM blocks,
// a scratch folder for the openssl command, and extension values built by hand.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Strings.h"
#include "rtl/TextConvert.h"
#include "security/VyCryptoFactory.h"
#include "security/asn1/Asn1TestUtil.h"
#include "security/asn1/Asn1Values.h"
#include "security/x509/X509.h"

namespace lorq::x509test {

using namespace lorq::asn1test;
namespace fs = std::filesystem;

inline std::string U8(StringView s) {
  return StringToUtf8(s);
}

// Standard Base64; characters outside the alphabet (line breaks) are skipped.
inline TBytes Base64Decode(std::string_view Text) {
  TBytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : Text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The DER of every PEM block labelled Label in Text, in order.
inline std::vector<TBytes> PemBlocks(const std::string& Text, const std::string& Label) {
  const std::string begin = "-----BEGIN " + Label + "-----", end = "-----END " + Label + "-----";
  std::vector<TBytes> blocks;
  for (size_t at = Text.find(begin); at != std::string::npos; at = Text.find(begin, at)) {
    at += begin.size();
    size_t stop = Text.find(end, at);
    if (stop == std::string::npos) break;
    blocks.push_back(Base64Decode(std::string_view(Text).substr(at, stop - at)));
    at = stop;
  }
  return blocks;
}

// A certificate read as the certificate classes read it: names, signature algorithm and
// extensions through the X.509 value classes.
struct TCertificate {
  explicit TCertificate(const TBytes& Der) {
    if (!Codec.Load(TVyASN1Kind::akCertificate, Der))
      throw EVyError(TVyErrorCode::seWrongDataFormat);
    TVyASN1Binding::ReadDistinguishedName(Issuer, Codec.Nodes(u"Issuer"));
    TVyASN1Binding::ReadDistinguishedName(Subject, Codec.Nodes(u"Subject"));
    TVyASN1Binding::ReadAlgorithmIdentifier(SignatureAlgorithm, Codec.Nodes(u"SignatureAlgorithm"));
    TVyASN1Binding::ReadExtensions(Extensions, Codec.Nodes(u"Extensions"));
  }
  TVyASN1Compiler Codec;
  TVyDistinguishedName Issuer, Subject;
  TVySignatureAlgorithmIdentifier SignatureAlgorithm;
  TVyExtensions Extensions;
  template <class T> T& Get() {
    T* e = Extensions.FindByClass<T>();
    if (!e) throw std::runtime_error(std::string("no ") + T::kClassName);
    return *e;
  }
};

// A CRL (kind 67) with its extensions and the extensions of each entry.
struct TCRL {
  explicit TCRL(const TBytes& Der) {
    if (!Codec.Load(TVyASN1Kind::akCRL, Der)) throw EVyError(TVyErrorCode::seWrongDataFormat);
    TVyASN1Binding::ReadDistinguishedName(Issuer, Codec.Nodes(u"Issuer"));
    TVyASN1Binding::ReadAlgorithmIdentifier(SignatureAlgorithm, Codec.Nodes(u"SignatureAlgorithm"));
    TVyASN1Binding::ReadExtensions(Extensions, Codec.Nodes(u"CrlExtensions"));
    TVyLexemInfo* revoked = Codec.Nodes(u"RevokedCertificates");
    for (int i = 0; i < revoked->Count(); ++i) {
      auto extensions = std::make_unique<TVyExtensions>();
      TVyLexemInfo* entry = revoked->Items(i)->Nodes(u"CrlEntryExtensions");
      if (!entry->IsEmpty()) {
        // The entry extensions are kept whole by the CRL schema; read them as an Extensions list.
        TVyASN1Compiler list;
        if (!list.Load(TVyASN1Kind::akExtensions, entry->EncodedData()))
          throw EVyError(TVyErrorCode::seWrongDataFormat);
        TVyASN1Binding::ReadExtensions(*extensions, list.TopNode());
      }
      EntryExtensions.push_back(std::move(extensions));
    }
  }
  TVyASN1Compiler Codec;
  TVyDistinguishedName Issuer;
  TVySignatureAlgorithmIdentifier SignatureAlgorithm;
  TVyExtensions Extensions;
  std::vector<std::unique_ptr<TVyExtensions>> EntryExtensions;
};

// A scratch folder, removed with everything in it.
class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lorq-x509-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    FPath = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
  const fs::path& Path() const { return FPath; }
  // Runs Command in the folder, its output appended to log.txt; false when it fails.
  bool Run(const std::string& Command) const {
    std::string full = "cd '" + FPath.string() + "' && (" + Command + ") >>log.txt 2>&1";
    return std::system(full.c_str()) == 0;
  }
  std::string Log() const {
    TBytes b = Read("log.txt");
    return std::string(b.begin(), b.end());
  }
  TBytes Read(const std::string& Name) const {
    std::ifstream f(FPath / Name, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(FPath / Name, std::ios::binary) << Text;
  }

private:
  fs::path FPath;
};

// An extension's value wrapped for the factory: OID, critical flag and the DER of the value.
inline std::unique_ptr<TVyCertificateExtension> Ext(StringView Oid, const TBytes& Value,
                                                    bool Critical = false) {
  return CreateCertificateExtension(Oid, Critical, Value);
}

// DER helpers.
inline TBytes Oid(StringView Dotted) {
  return Der(0x06, TVyASN1Writer::EncodeOID(Dotted));
}
inline TBytes Seq(std::initializer_list<TBytes> Parts) {
  return Der(0x30, Parts);
}
inline TBytes Ia5(uint8_t Tag, std::string_view Text) {
  return Der(Tag, Bytes(Text));
}

// Big-endian 16-bit length in front of Body.
inline TBytes Prefixed16(const TBytes& Body) {
  TBytes out{static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())};
  out.insert(out.end(), Body.begin(), Body.end());
  return out;
}

// One TLS-encoded SignedCertificateTimestamp (RFC 6962, 3.2): version, a log ID of 32 copies of
// LogByte, the time in milliseconds, extensions, hash and signature codes, signature.
inline TBytes Sct(uint8_t Version, uint8_t LogByte, uint64_t Ms, const TBytes& Extensions,
                  uint8_t Hash, uint8_t Signature, const TBytes& SignatureBytes) {
  TBytes out{Version};
  out.insert(out.end(), 32, LogByte);
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(Ms >> shift));
  out = Cat({out, Prefixed16(Extensions), TBytes{Hash, Signature}, Prefixed16(SignatureBytes)});
  return out;
}

// The extension value of a SignedCertificateTimestampList: an OCTET STRING holding the
// length-prefixed list of length-prefixed SCTs.
inline TBytes SctList(std::initializer_list<TBytes> Scts) {
  TBytes list;
  for (const TBytes& sct : Scts)
    list = Cat({list, Prefixed16(sct)});
  return Der(0x04, Prefixed16(list));
}

} // namespace lorq::x509test
