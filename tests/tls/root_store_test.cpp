// Certificates read through the X.509 classes, and the root store read from files and folders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "CertTestPki.h"
#include "tls/platform/CertificateKeys.h"
#include "tls/platform/TdsCryptoAPIStorage.h"

namespace lorq {
namespace {

using certtest::TPki;

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Certificate, ReadsWhatOpenSSLWrote) {
  TPki p;
  p.Cert("root", "/O=Lorq Test/CN=Lorq Test Root", "", "root", -2, 365);
  p.Cert("leaf", "/O=Lorq Test/CN=lorq.test", "root", "leaf", -1, 30);
  p.Run("openssl x509 -in leaf.pem -noout -serial -startdate -enddate "
        "-dateopt iso_8601 >fields.txt");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  auto leaf = p.Load("leaf");
  EXPECT_EQ(leaf->Name(), u"leaf");
  EXPECT_EQ(leaf->Version(), 3);
  EXPECT_EQ(leaf->SubjectCommonName(), u"lorq.test");
  EXPECT_EQ(leaf->IssuerCommonName(), u"Lorq Test Root");
  EXPECT_EQ(leaf->GetRawData(), p.Der("leaf"));
  EXPECT_FALSE(leaf->IsSelfIssued());
  EXPECT_NE(leaf->Find<TVyCertSubjectAlternativeNameExtension>(), nullptr);

  TBytes fields = p.Dir.Read("fields.txt");
  std::string text(fields.begin(), fields.end());
  // serial=HEX, notBefore=YYYY-MM-DD HH:MM:SSZ, notAfter=...
  std::string serial = text.substr(text.find("serial=") + 7, text.find('\n') - 7);
  EXPECT_EQ(StringToUtf8(BytesToHexStr(leaf->SerialNumber())), serial);
  auto when = [&](const char* key) {
    size_t at = text.find(key) + strlen(key);
    int y = std::stoi(text.substr(at, 4)), mo = std::stoi(text.substr(at + 5, 2)),
        d = std::stoi(text.substr(at + 8, 2)), h = std::stoi(text.substr(at + 11, 2)),
        mi = std::stoi(text.substr(at + 14, 2)), s = std::stoi(text.substr(at + 17, 2));
    return EncodeDateTime(y, mo, d, h, mi, s, 0);
  };
  EXPECT_DOUBLE_EQ(leaf->NotBefore(), when("notBefore="));
  EXPECT_DOUBLE_EQ(leaf->NotAfter(), when("notAfter="));

  auto root = p.Load("root");
  EXPECT_TRUE(root->IsSelfSigned());
  EXPECT_TRUE(leaf->IsSignedBy(*root));
  EXPECT_FALSE(root->IsSignedBy(*leaf));

  // The key follows the certificate, also when another one is imported into the same object.
  p.Key("rsa", "rsa");
  p.Cert("rsa", "/CN=RSA", "", "root", -1, 30, "sha256", "rsa");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  EXPECT_EQ(root->Key().Algorithm(), TVyAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(root->Key().BitCount(), 256);
  root->ImportFrom(p.Der("rsa"));
  EXPECT_EQ(root->Key().Algorithm(), TVyAsymmetricAlgorithm::aaRSA);
  EXPECT_EQ(root->Key().BitCount(), 2048);
  EXPECT_TRUE(root->IsSelfSigned());
  EXPECT_FALSE(leaf->IsSignedBy(*root));
}

TEST(Certificate, MalformedDataRaisesAndKeepsTheCertificate) {
  TPki p;
  p.Cert("root", "/CN=Keep Me", "", "root");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  TBytes der = p.Der("root");
  TVyCertificate cert;
  EXPECT_THROW(cert.GetRawData(), EVyError);
  cert.ImportFrom(der, u"kept");
  const TBytes bad[] = {{},
                        TBytes(der.begin(), der.begin() + der.size() / 2),
                        TBytes{0x30, 0x03, 0x02, 0x01, 0x01},
                        TBytes(der.size(), 0x30)};
  for (const TBytes& b : bad) {
    try {
      cert.ImportFrom(b, u"bad");
      ADD_FAILURE() << "accepted " << b.size() << " bytes";
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongDataFormat);
    }
    EXPECT_EQ(cert.Name(), u"kept");
    EXPECT_EQ(cert.GetRawData(), der);
    EXPECT_EQ(cert.SubjectCommonName(), u"Keep Me");
  }
  // Every truncation of the certificate raises the one error.
  for (size_t n = 0; n < der.size(); n += 7) {
    TVyCertificate c;
    try {
      c.ImportFrom(TBytes(der.begin(), der.begin() + static_cast<long>(n)));
      ADD_FAILURE() << "accepted a truncation to " << n;
    } catch (const EVyError& e) {
      EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongDataFormat) << n;
    }
  }
}

TEST(CertificateList, OwningAndReferringLists) {
  TPki p;
  for (const char* n : {"a", "b", "c", "d"})
    p.Cert(n, std::string("/CN=") + n, "", "root");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  TVyCertificateList owned;
  for (const char* n : {"a", "b", "c", "d"})
    owned.Add(p.Load(n));
  auto names = [](const TVyCertificateList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
      s += StringToUtf8(l[i]->SubjectCommonName());
    return s;
  };
  owned.Move(3, 1);
  EXPECT_EQ(names(owned), "adbc");
  owned.Move(0, 3);
  EXPECT_EQ(names(owned), "dbca");
  EXPECT_EQ(owned.FindBySubjectName(owned[2]->SubjectName()), owned[2]);

  TVyCertificateList refs(false);
  refs.Add(owned[0]);
  refs.Add(owned[1]);
  EXPECT_EQ(refs.Remove(owned[0]), 0); // a reference goes, the certificate stays
  EXPECT_EQ(owned[0]->SubjectCommonName(), u"d");

  std::unique_ptr<TVyCertificate> kept = owned.Extract(3);
  owned.Clear();
  EXPECT_EQ(kept->SubjectCommonName(), u"a");
  EXPECT_THROW(owned.Items(0), ArgumentOutOfRangeException);
  EXPECT_THROW(refs.Move(0, 1), ArgumentOutOfRangeException);
}

TEST(RootStore, DebianBundleLoadsEveryCertificate) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::vector<TBytes> blocks = ReadPemCertificates(ReadText(bundle));
  ASSERT_GT(blocks.size(), 100u);
  TVyCryptoAPIStorage store;
  EXPECT_EQ(store.Open(Utf8ToString(bundle)), static_cast<int>(blocks.size()));
  for (size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(store.Certificates()[static_cast<int>(i)]->GetRawData(), blocks[i]);
  // The folder holds the same roots (and the bundle itself), each taken once.
  TVyCryptoAPIStorage folder;
  folder.Open(u"/etc/ssl/certs");
  EXPECT_EQ(folder.Certificates().Count(), static_cast<int>(blocks.size()));
  // Every root of the bundle signed itself.
  for (int i = 0; i < store.Certificates().Count(); ++i)
    EXPECT_TRUE(store.Certificates()[i]->IsSelfSigned())
        << StringToUtf8(store.Certificates()[i]->SubjectName().ToString());
}

TEST(RootStore, FilesFoldersAndJunk) {
  TPki p;
  p.Cert("a", "/CN=Root A", "", "root");
  p.Cert("b", "/CN=Root B", "", "root");
  p.Run("mkdir -p roots && cp a.pem roots/1.pem && cat a.pem b.pem >roots/2.pem && "
        "openssl x509 -in b.pem -outform DER -out roots/3.der && echo junk >roots/4.txt && "
        "printf -- '-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----\\n' "
        ">roots/5.pem && mkdir roots/sub");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  TVyCryptoAPIStorage store;
  EXPECT_EQ(store.Open(Utf8ToString((p.Dir.Path() / "roots").string())), 2);
  ASSERT_EQ(store.Certificates().Count(), 2);
  EXPECT_EQ(store.Certificates()[0]->SubjectCommonName(), u"Root A");
  EXPECT_EQ(store.Certificates()[1]->SubjectCommonName(), u"Root B");
  EXPECT_NE(store.FindBySubjectName(p.Load("b")->SubjectName()), nullptr);

  TVyCryptoAPIStorage missing;
  EXPECT_EQ(missing.Open(u"/nonexistent/lorq/roots.pem"), 0);
  EXPECT_EQ(missing.Certificates().Count(), 0);
}

// Clears an environment variable for a test and restores it afterwards.
class TEnvironmentVariable {
public:
  explicit TEnvironmentVariable(const char* Name) : FName(Name) {
    const char* v = getenv(Name);
    FHad = v != nullptr;
    if (FHad) FValue = v;
    unsetenv(Name);
  }
  ~TEnvironmentVariable() {
    if (FHad)
      setenv(FName, FValue.c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  bool FHad;
  std::string FValue;
};

TEST(RootStore, SystemStoreFollowsSettingAndEnvironment) {
  TEnvironmentVariable keepFile("SSL_CERT_FILE"), keepDir("SSL_CERT_DIR");
  TPki p;
  p.Cert("a", "/CN=Root A", "", "root");
  p.Cert("b", "/CN=Root B", "", "root");
  p.Run("mkdir -p dir && cp b.pem dir/");
  ASSERT_TRUE(p.Failure.empty()) << p.Failure;
  const std::string file = p.Dir / "a.pem", dir = p.Dir / "dir";
  auto count = [] { return TVyCryptoAPIStorage::SystemRoots()->Certificates().Count(); };

  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  const int debian = count();
  EXPECT_GT(debian, 100);
  EXPECT_EQ(TVyCryptoAPIStorage::SystemRoots(), TVyCryptoAPIStorage::SystemRoots()); // once

  setenv("SSL_CERT_FILE", file.c_str(), 1);
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  EXPECT_EQ(count(), 1);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  EXPECT_EQ(count(), 2);
  unsetenv("SSL_CERT_FILE");
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  EXPECT_EQ(count(), 1);
  // The setting wins over the environment.
  TVyCryptoAPIStorage::SetSystemRootLocation(Utf8ToString(file));
  EXPECT_EQ(TVyCryptoAPIStorage::SystemRoots()->Certificates()[0]->SubjectCommonName(), u"Root A");
  // A store handed out stays usable after the location changes.
  auto held = TVyCryptoAPIStorage::SystemRoots();
  unsetenv("SSL_CERT_DIR");
  TVyCryptoAPIStorage::SetSystemRootLocation(u"/nonexistent/lorq");
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(held->Certificates().Count(), 1);
  TVyCryptoAPIStorage::SetSystemRootLocation(u"");
  EXPECT_EQ(count(), debian);
}

} // namespace
} // namespace lorq
