// Key services against independent peers: signatures made by the openssl command at test time
// verify (and tampered ones do not), our signatures and RSA encryption are accepted by it, ECDH
// on every curve a client offers and finite-field DH agree with python3-cryptography, and
// malformed points, shares and keys are refused with their codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "security/SecurityTest.h"
#include "security/x509/X509TestUtil.h"
#include "tls/TlsTestHelpers.h"
#include "tls/platform/CertificateKeys.h"
#include "tls/platform/TdsCipherSuites.h"
#include "tls/platform/SecurityTexts.h"

namespace lorq {
namespace {

using test::ExpectVyError;
using test::H;
using test::ToHex;
using x509test::TempDir;
using Code = TVyErrorCode;
using Pad = TVyPaddingMode;
using Hash = TVyHashAlgorithm;

TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One key made by openssl, with its public key (SPKI) and private key (PKCS #8) in DER.
struct OpenSSLKey {
  std::string name;
  std::string genpkey; // arguments of openssl genpkey
};

class KeysWithOpenSSL : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    dir->Write("data.bin", "The quick brown fox jumps over the lazy dog, again and again.");
    const OpenSSLKey keys[] = {
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"pss", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
        {"p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        {"bp256", "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1"},
        {"ed", "-algorithm ED25519"},
    };
    for (const auto& k : keys) {
      ASSERT_TRUE(dir->Run("openssl genpkey " + k.genpkey + " -out " + k.name + ".pem && " +
                           "openssl pkey -in " + k.name + ".pem -pubout -outform DER -out " +
                           k.name + ".spki && openssl pkey -in " + k.name +
                           ".pem -outform DER -out " + k.name + ".p8 && openssl pkey -in " +
                           k.name + ".pem -pubout -out " + k.name + ".pub"))
          << dir->Log();
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::unique_ptr<TVyAsymmetricKey> Public(const std::string& Name) {
    return TVyAsymmetricKey::FromPublicKeyInfo(dir->Read(Name + ".spki"));
  }
  static std::unique_ptr<TVyAsymmetricKey> Private(const std::string& Name) {
    return TVyAsymmetricKey::FromPrivateKey(dir->Read(Name + ".p8"));
  }
  static TempDir* dir;
};
TempDir* KeysWithOpenSSL::dir = nullptr;

TEST_F(KeysWithOpenSSL, KeysDescribeThemselves) {
  struct Case {
    const char* name;
    TVyAsymmetricAlgorithm alg;
    int bits;
    Pad keyPadding;
  } cases[] = {
      {"rsa", TVyAsymmetricAlgorithm::aaRSA, 2048, Pad::pmPKCS1Signature},
      {"pss", TVyAsymmetricAlgorithm::aaRSA, 2048, Pad::pmPSS},
      {"p256", TVyAsymmetricAlgorithm::aaEC, 256, Pad::pmNone},
      {"p521", TVyAsymmetricAlgorithm::aaEC, 521, Pad::pmNone},
      {"ed", TVyAsymmetricAlgorithm::aaEC, 256, Pad::pmNone},
  };
  for (const auto& c : cases) {
    for (bool priv : {false, true}) {
      auto key = priv ? Private(c.name) : Public(c.name);
      EXPECT_EQ(key->Algorithm(), c.alg) << c.name;
      EXPECT_EQ(key->BitCount(), c.bits) << c.name;
      EXPECT_EQ(key->KeyPadding(), c.keyPadding) << c.name;
      EXPECT_EQ(key->IsPrivate(), priv) << c.name;
      EXPECT_EQ(key->PublicKeyInfo(), dir->Read(std::string(c.name) + ".spki")) << c.name;
    }
  }
  EXPECT_EQ(Public("p384")->Curve(), TVyEllipticCurve::cvSecp384r1);
  EXPECT_EQ(Public("bp256")->Curve(), TVyEllipticCurve::cvBrainpoolP256r1);
  EXPECT_EQ(Public("ed")->Curve(), TVyEllipticCurve::cvCurve25519);
  EXPECT_TRUE(Public("ed")->IsEd25519());
}

TEST_F(KeysWithOpenSSL, TraditionalPrivateKeyFormatsLoad) {
  // PKCS #1 RSAPrivateKey and SEC 1 ECPrivateKey, besides the PKCS #8 form above.
  ASSERT_TRUE(dir->Run("openssl rsa -in rsa.pem -traditional -outform DER -out rsa.pkcs1 && "
                       "openssl ec -in p256.pem -outform DER -out p256.sec1"))
      << dir->Log();
  auto rsa = TVyAsymmetricKey::FromPrivateKey(dir->Read("rsa.pkcs1"));
  auto ec = TVyAsymmetricKey::FromPrivateKey(dir->Read("p256.sec1"));
  EXPECT_EQ(rsa->PublicKeyInfo(), dir->Read("rsa.spki"));
  EXPECT_EQ(ec->PublicKeyInfo(), dir->Read("p256.spki"));
  EXPECT_TRUE(rsa->IsPrivate() && ec->IsPrivate());
}

TEST_F(KeysWithOpenSSL, SignaturesMadeByOpenSSLVerify) {
  struct Case {
    const char* key;
    const char* command; // signs data.bin into sig.bin
    Hash hash;
    Pad padding;
  } cases[] = {
      {"rsa", "openssl dgst -sha256 -sign rsa.pem -out sig.bin data.bin", Hash::haSHA256,
       Pad::pmPKCS1Signature},
      {"rsa", "openssl dgst -sha1 -sign rsa.pem -out sig.bin data.bin", Hash::haSHA1,
       Pad::pmPKCS1Signature},
      {"rsa",
       "openssl dgst -sha384 -sign rsa.pem -sigopt rsa_padding_mode:pss -sigopt "
       "rsa_pss_saltlen:digest -out sig.bin data.bin",
       Hash::haSHA384, Pad::pmPSS},
      {"pss",
       "openssl dgst -sha256 -sign pss.pem -sigopt rsa_pss_saltlen:digest -out sig.bin data.bin",
       Hash::haSHA256, Pad::pmPSS},
      {"p256", "openssl dgst -sha256 -sign p256.pem -out sig.bin data.bin", Hash::haSHA256,
       Pad::pmNone},
      {"p384", "openssl dgst -sha384 -sign p384.pem -out sig.bin data.bin", Hash::haSHA384,
       Pad::pmNone},
      {"p521", "openssl dgst -sha512 -sign p521.pem -out sig.bin data.bin", Hash::haSHA512,
       Pad::pmNone},
      {"bp256", "openssl dgst -sha256 -sign bp256.pem -out sig.bin data.bin", Hash::haSHA256,
       Pad::pmNone},
      {"ed", "openssl pkeyutl -sign -rawin -inkey ed.pem -in data.bin -out sig.bin", Hash::haNone,
       Pad::pmNone},
  };
  TBytes data = dir->Read("data.bin");
  for (const auto& c : cases) {
    ASSERT_TRUE(dir->Run(c.command)) << c.command << dir->Log();
    TBytes sig = dir->Read("sig.bin");
    auto key = Public(c.key);
    EXPECT_TRUE(key->VerifySign(data, sig, c.hash, c.padding)) << c.command;
    if (!key->IsEd25519()) {
      TBytes digest = TVyCryptoFactory::CreateHash(c.hash)->ComputeHash(data);
      EXPECT_TRUE(key->VerifyHashSign(digest, sig, c.hash, c.padding)) << c.command;
    }
    // A flipped bit anywhere in the signature or the data fails.
    for (size_t at : {size_t(0), sig.size() / 2, sig.size() - 1}) {
      TBytes bad = sig;
      bad[at] ^= 0x01;
      EXPECT_FALSE(key->VerifySign(data, bad, c.hash, c.padding)) << c.command << " at " << at;
    }
    TBytes other = data;
    other[3] ^= 0x80;
    EXPECT_FALSE(key->VerifySign(other, sig, c.hash, c.padding)) << c.command;
    TBytes cut(sig.begin(), sig.end() - 1);
    EXPECT_FALSE(key->VerifySign(data, cut, c.hash, c.padding)) << c.command;
  }
  // The wrong padding for the key is refused, not answered.
  ExpectVyError(Code::seImproperPaddingMode, [&] {
    Public("pss")->VerifySign(data, TBytes(256), Hash::haSHA256, Pad::pmPKCS1Signature);
  });
  ExpectVyError(Code::seImproperPaddingMode,
                [&] { Public("p256")->VerifySign(data, TBytes(64), Hash::haSHA256, Pad::pmPSS); });
  ExpectVyError(Code::sePreHashTypeNotSupported, [&] {
    Public("ed")->VerifyHashSign(TBytes(32), TBytes(64), Hash::haSHA256, Pad::pmNone);
  });
  ExpectVyError(Code::seInvalidInputArgs, [&] {
    Public("rsa")->VerifyHashSign(TBytes(20), TBytes(256), Hash::haSHA256, Pad::pmPKCS1Signature);
  });
}

TEST_F(KeysWithOpenSSL, OurSignaturesVerifyWithOpenSSL) {
  struct Case {
    const char* key;
    Hash hash;
    Pad padding;
    const char* verify; // checks sig.bin over data.bin
  } cases[] = {
      {"rsa", Hash::haSHA256, Pad::pmPKCS1Signature,
       "openssl dgst -sha256 -verify rsa.pub -signature sig.bin data.bin"},
      {"rsa", Hash::haSHA512, Pad::pmPSS,
       "openssl dgst -sha512 -verify rsa.pub -sigopt rsa_padding_mode:pss -sigopt "
       "rsa_pss_saltlen:digest -signature sig.bin data.bin"},
      {"p384", Hash::haSHA384, Pad::pmNone,
       "openssl dgst -sha384 -verify p384.pub -signature sig.bin data.bin"},
      {"ed", Hash::haNone, Pad::pmNone,
       "openssl pkeyutl -verify -rawin -pubin -inkey ed.pub -in data.bin -sigfile sig.bin"},
  };
  TBytes data = dir->Read("data.bin");
  for (const auto& c : cases) {
    TBytes sig = Private(c.key)->Sign(data, c.hash, c.padding);
    dir->Write("sig.bin", std::string(sig.begin(), sig.end()));
    EXPECT_TRUE(dir->Run(c.verify)) << c.verify << dir->Log();
    sig[sig.size() / 2] ^= 4;
    dir->Write("sig.bin", std::string(sig.begin(), sig.end()));
    EXPECT_FALSE(dir->Run(c.verify)) << c.verify;
  }
  ExpectVyError(Code::seKeyNotPrivate,
                [&] { Public("rsa")->Sign(data, Hash::haSHA256, Pad::pmPKCS1Signature); });
}

TEST_F(KeysWithOpenSSL, PremasterSecretEncryptionDecryptsWithOpenSSL) {
  TBytes premaster = H("0303") + TBytes(46, 0x5A);
  auto pub = Public("rsa");
  TBytes c1 = pub->Encrypt(premaster, Pad::pmPKCS1Encryption);
  TBytes c2 = pub->Encrypt(premaster, Pad::pmPKCS1Encryption);
  EXPECT_EQ(c1.size(), 256u);
  EXPECT_NE(c1, c2); // random padding
  dir->Write("enc.bin", std::string(c1.begin(), c1.end()));
  ASSERT_TRUE(dir->Run("openssl pkeyutl -decrypt -inkey rsa.pem -in enc.bin -out dec.bin"))
      << dir->Log();
  EXPECT_EQ(dir->Read("dec.bin"), premaster);
  EXPECT_EQ(Private("rsa")->Decrypt(c2, Pad::pmPKCS1Encryption), premaster);
  c2[100] ^= 1;
  ExpectVyError(Code::seCannotDecryptData,
                [&] { Private("rsa")->Decrypt(c2, Pad::pmPKCS1Encryption); });
  ExpectVyError(Code::seImproperPaddingMode, [&] { pub->Encrypt(premaster, Pad::pmPSS); });
  ExpectVyError(Code::seECCannotEncrypt,
                [&] { Public("p256")->Encrypt(premaster, Pad::pmPKCS1Encryption); });
}

TEST_F(KeysWithOpenSSL, MalformedOrForeignKeysAreRefused) {
  ASSERT_TRUE(dir->Run(
      "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
      "-out dsa.param && openssl genpkey -paramfile dsa.param -out dsa.pem && "
      "openssl pkey -in dsa.pem -pubout -outform DER -out dsa.spki && "
      "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout "
      "-out explicit.pem && openssl pkey -in explicit.pem -pubout -outform DER "
      "-out explicit.spki && openssl ecparam -name secp112r1 -genkey -noout -out small.pem && "
      "openssl pkey -in small.pem -pubout -outform DER -out small.spki"))
      << dir->Log();
  ExpectVyError(Code::seInvalidPublicKeyAlgorithm,
                [&] { TVyAsymmetricKey::FromPublicKeyInfo(dir->Read("dsa.spki")); });
  // A curve outside the table is refused; explicit parameters that are exactly a named curve's
  // are that curve.
  ExpectVyError(Code::seUnsupportedECParameters,
                [&] { TVyAsymmetricKey::FromPublicKeyInfo(dir->Read("small.spki")); });
  EXPECT_EQ(TVyAsymmetricKey::FromPublicKeyInfo(dir->Read("explicit.spki"))->Curve(),
            TVyEllipticCurve::cvSecp256r1);
  TBytes spki = dir->Read("p256.spki");
  TBytes trailing = spki;
  trailing.push_back(0);
  TBytes cut(spki.begin(), spki.end() - 1);
  for (const TBytes& bad : {trailing, cut, TBytes{}, H("3000")})
    ExpectVyError(Code::seBadKeyData, [&] { TVyAsymmetricKey::FromPublicKeyInfo(bad); });
  ExpectVyError(
      Code::seBadKeyData, [&] { TVyAsymmetricKey::FromPrivateKey(spki); }, "public as private");
}

// ---- Key exchange ----

const char* PythonCurve(TVyEllipticCurve Curve) {
  switch (Curve) {
  case TVyEllipticCurve::cvCurve25519:
    return "X25519";
  case TVyEllipticCurve::cvX448:
    return "X448";
  case TVyEllipticCurve::cvSecp256r1:
    return "SECP256R1";
  case TVyEllipticCurve::cvSecp384r1:
    return "SECP384R1";
  case TVyEllipticCurve::cvSecp521r1:
    return "SECP521R1";
  case TVyEllipticCurve::cvSecp224r1:
    return "SECP224R1";
  case TVyEllipticCurve::cvSecp192r1:
    return "SECP192R1";
  case TVyEllipticCurve::cvSecp256k1:
    return "SECP256K1";
  case TVyEllipticCurve::cvBrainpoolP256r1:
    return "BrainpoolP256R1";
  case TVyEllipticCurve::cvBrainpoolP384r1:
    return "BrainpoolP384R1";
  case TVyEllipticCurve::cvBrainpoolP512r1:
    return "BrainpoolP512R1";
  default:
    return nullptr;
  }
}

// python3-cryptography takes our public point and answers its own point and the shared secret.
const char* kPeerScript = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import ec, x25519, x448
from cryptography.hazmat.primitives import serialization as s
name, ours = sys.argv[1], bytes.fromhex(sys.argv[2])
raw = (s.Encoding.Raw, s.PublicFormat.Raw)
if name in ('X25519', 'X448'):
    mod = x25519 if name == 'X25519' else x448
    Priv = mod.X25519PrivateKey if name == 'X25519' else mod.X448PrivateKey
    Pub = mod.X25519PublicKey if name == 'X25519' else mod.X448PublicKey
    k = Priv.generate()
    shared = k.exchange(Pub.from_public_bytes(ours))
    print(k.public_key().public_bytes(*raw).hex(), shared.hex())
else:
    curve = getattr(ec, name)()
    k = ec.generate_private_key(curve)
    shared = k.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(curve, ours))
    pub = k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint)
    print(pub.hex(), shared.hex())
)PY";

TEST(KeyExchange, EcdhOnEveryOfferedCurveAgreesWithPython) {
  TempDir dir;
  dir.Write("peer.py", kPeerScript);
  // The curves a client puts into supported_groups, in its order.
  const int offered[] = {0, 10, 8, 11, 24, 25, 22, 23, 20, 21, 9};
  for (int ord : offered) {
    auto curve = static_cast<TVyEllipticCurve>(ord);
    const char* name = PythonCurve(curve);
    ASSERT_NE(name, nullptr) << ord;
    ASSERT_TRUE(IsECCurveSupported(curve)) << name;
    TVyECKey key(curve);
    TBytes ours = key.EncodePublicPoint();
    int size = TCipherSuites::CurveInfo(curve).Size;
    bool montgomery = ord == 0 || curve == TVyEllipticCurve::cvX448;
    EXPECT_EQ(ours.size(), size_t(montgomery ? size : 1 + 2 * size)) << name;
    std::string out = test::CommandOutput("python3 " + dir.Path().string() + "/peer.py " + name + " " +
                                       ToHex(ours) + " 2>&1");
    auto blank = out.find(' ');
    ASSERT_NE(blank, std::string::npos) << name << ": " << out;
    auto peer = key.DecodePoint(H(out.substr(0, blank)));
    EXPECT_EQ(ToHex(key.SharedSecret(*peer)), out.substr(blank + 1)) << name;
  }
}

TEST(KeyExchange, MalformedPointsAreRefused) {
  TVyECKey p256(TVyEllipticCurve::cvSecp256r1);
  TBytes good = p256.EncodePublicPoint();
  auto with = [&](size_t at, uint8_t value) {
    TBytes b = good;
    b[at] = value;
    return b;
  };
  // The field prime of P-256, as an X coordinate.
  TBytes pX = H("04 FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF") +
              TBytes(good.begin() + 33, good.end());
  TBytes offCurve = with(64, good[64] ^ 1);
  TBytes compressed(good.begin(), good.begin() + 33);
  compressed[0] = 0x02 | (good[64] & 1);
  const std::pair<const char*, TBytes> bad[] = {
      {"compressed form", compressed},
      {"hybrid prefix", with(0, 0x06)},
      {"one byte short", TBytes(good.begin(), good.end() - 1)},
      {"one byte long", good + TBytes{0}},
      {"x equal to the prime", pX},
      {"off the curve", offCurve},
      {"empty", {}},
      {"identity", {0x00}},
  };
  for (const auto& [what, bytes_] : bad) {
    const auto& bytes = bytes_;
    ExpectVyError(
        Code::seWrongECPointFormat, [&] { p256.DecodePoint(bytes); }, what);
  }
  // A hand-made point object does not get around the checks.
  TVyECPoint forged;
  forged.Curve = TVyEllipticCurve::cvSecp256r1;
  forged.Encoded = offCurve;
  ExpectVyError(Code::seWrongECPointFormat, [&] { p256.SharedSecret(forged); });
  TVyECKey p384(TVyEllipticCurve::cvSecp384r1);
  ExpectVyError(Code::seWrongECPointFormat, [&] { p384.SharedSecret(*p256.DecodePoint(good)); });

  // Montgomery curves: exact lengths, and low-order points give no secret.
  TVyECKey x25519(TVyEllipticCurve::cvCurve25519);
  ExpectVyError(Code::seWrongECPointFormat, [&] { x25519.DecodePoint(TBytes(31, 9)); });
  ExpectVyError(Code::seWrongECPointFormat,
                [&] { x25519.SharedSecret(*x25519.DecodePoint(TBytes(32, 0))); });
  TBytes one(32, 0);
  one[0] = 1;
  ExpectVyError(Code::seWrongECPointFormat, [&] { x25519.SharedSecret(*x25519.DecodePoint(one)); });
  TVyECKey x448(TVyEllipticCurve::cvX448);
  ExpectVyError(Code::seWrongECPointFormat, [&] { x448.DecodePoint(TBytes(32, 9)); });
  ExpectVyError(Code::seWrongECPointFormat,
                [&] { x448.SharedSecret(*x448.DecodePoint(TBytes(56, 0))); });
}

TEST(KeyExchange, FiniteFieldDhAgreesWithPythonAndChecksShares) {
  const TBigInteger& p = FFDHEPrime(TFFDHEGroup::fgFFDHE2048);
  TVyDHKey ours(p, FFDHEGenerator());
  TBytes pub = ours.PublicBytes();
  EXPECT_EQ(pub.size(), 256u);
  TempDir dir;
  dir.Write("dh.py", R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import dh
p, y = int(sys.argv[1], 16), int(sys.argv[2], 16)
pn = dh.DHParameterNumbers(p, 2)
k = pn.parameters().generate_private_key()
print('%x' % k.public_key().public_numbers().y, k.exchange(dh.DHPublicNumbers(y, pn).public_key()).hex())
)PY");
  std::string out = test::CommandOutput("python3 " + dir.Path().string() + "/dh.py " +
                                     ToHex(p.GetBytes()) + " " + ToHex(pub) + " 2>&1");
  auto blank = out.find(' ');
  ASSERT_NE(blank, std::string::npos) << out;
  std::string y = out.substr(0, blank);
  if (y.size() % 2) y = "0" + y;
  // python3-cryptography pads the secret to the prime's length, as TLS 1.3 does.
  EXPECT_EQ(ToHex(ours.SharedSecret(TBigInteger(H(y)), true)), out.substr(blank + 1));
  TBytes stripped = ours.SharedSecret(TBigInteger(H(y)), false);
  EXPECT_EQ(stripped.size() == 256, out.substr(blank + 1, 2) != "00");

  TBytes pm1 = p.GetBytes();
  pm1.back() -= 1;
  const std::pair<const char*, TBytes> bad[] = {
      {"0", {0}}, {"1", {1}}, {"p - 1", pm1}, {"p", p.GetBytes()}, {"p + 2^2048", H("01") + pm1}};
  for (const auto& [what, bytes_] : bad) {
    const auto& bytes = bytes_;
    ExpectVyError(
        Code::seWrongExtensionData, [&] { ours.SharedSecret(TBigInteger(bytes), true); }, what);
  }
  EXPECT_EQ(ours.SharedSecret(TBigInteger(TBytes{2}), true).size(), 256u);
  ExpectVyError(Code::seInvalidInputArgs, [&] {
    TVyDHKey(TBigInteger(TBytes{0x10, 0}), FFDHEGenerator());
  }); // even
  ExpectVyError(Code::seInvalidInputArgs, [&] { TVyDHKey(p, TBigInteger(TBytes{1})); });
}

TEST(KeyExchange, MissingRandomSourceIsAnInternalError) {
  auto saved = GetDefaultRandom();
  SetDefaultRandom(nullptr);
  std::string message;
  try {
    TVyECKey key(TVyEllipticCurve::cvSecp256r1);
  } catch (const EVyError&) {
    message = "EVyError";
  } catch (const Exception& e) {
    message = StringToUtf8(e.Message());
  }
  SetDefaultRandom(saved);
  EXPECT_EQ(message, StringToUtf8(SInternalError));
  EXPECT_NO_THROW(TVyECKey key(TVyEllipticCurve::cvSecp256r1));
}

} // namespace
} // namespace lorq
