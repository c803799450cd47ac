#pragma once
// The embedded signed certificate timestamps of Certificate Transparency (RFC 6962): the
// extension's TLS-encoded SignedCertificateTimestampList, decoded for inspection (no log
// signature is verified here).
#include <optional>

#include "rtl/Time.h"
#include "security/x509/X509Extensions.h"

namespace lorq {

class TVySignedCertificateTimestamp : public TVyPersistent {
  LORQ_VY_CLASS(TVySignedCertificateTimestamp)
public:
  std::unique_ptr<TVyPersistent> Clone() const override;
  void Assign(const TVyPersistent* Source) override;

  // Decodes the SCT that fills Data[Offset .. Offset + Count - 1]. A version other than 0 is
  // kept and nothing more is read; a v1 SCT that is cut short, runs past Count or leaves bytes
  // unread raises seWrongExtensionData.
  void ReadFrom(const TBytes& Data, int Offset, int Count);
  // Six lines: version, log ID, time, hash, signature algorithm ("anonymous" for 0, "unknown"
  // and the code for codes without a name), signature.
  String ToString() const;

  int32_t Version() const { return FVersion; }
  const TBytes& LogID() const { return FLogID; }
  // Local time.
  TDateTime Timestamp() const { return FTimestamp; }
  TVyHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  // DSA, RSA or EC; empty for anonymous (0) and codes the enumeration has no member for.
  std::optional<TVyAsymmetricAlgorithm> SignatureAlgorithm() const;
  // The TLS SignatureAlgorithm octet as read.
  uint8_t SignatureCode() const { return FSignatureCode; }
  const TBytes& Signature() const { return FSignature; }

private:
  int32_t FVersion = 0;
  TBytes FLogID;
  TDateTime FTimestamp = 0;
  TVyHashAlgorithm FHashAlgorithm = TVyHashAlgorithm::haNone;
  uint8_t FSignatureCode = 0;
  TBytes FSignature;
};

class TVySignedCertificateTimestamps : public TVyTypedList<TVySignedCertificateTimestamp> {
public:
  // Each timestamp's text followed by an empty line.
  String ToString() const;
};

class TVyCertSCTListExtension : public TVyCertificateExtension {
  LORQ_VY_EXTENSION(TVyCertSCTListExtension)
public:
  const TVySignedCertificateTimestamps* Timestamps() const { return FTimestamps.get(); }
  String ToString() const override;

protected:
  // Timestamps decoded before a malformed one stay in the list.
  void ParseValue(const TBytes& Value) override;

private:
  std::unique_ptr<TVySignedCertificateTimestamps> FTimestamps;
};

} // namespace lorq
