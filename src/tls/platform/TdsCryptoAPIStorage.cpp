#include "tls/platform/TdsCryptoAPIStorage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "rtl/Strings.h"

namespace lorq {

namespace {

namespace fs = std::filesystem;

constexpr const char* DefaultBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* DefaultFolder = "/etc/ssl/certs";
// Nothing in a certificate folder is this large; larger files are not read.
constexpr std::uintmax_t MaxFileSize = 64u << 20;

struct TSystemStore {
  std::mutex Lock;
  String Setting;
  std::shared_ptr<const TVyCryptoAPIStorage> Store;
};

TSystemStore& System() {
  static TSystemStore store;
  return store;
}

bool Exists(const std::string& Path) {
  struct stat st;
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0;
}

std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::string(v) : std::string();
}

} // namespace

void TVyCryptoAPIStorage::AddDer(const TBytes& Der, int& Added) {
  for (int i = 0; i < FCertificates.Count(); ++i)
    if (FCertificates.Items(i)->GetRawData() == Der) return;
  try {
    FCertificates.Add(TVyCertificate::FromDer(Der));
    ++Added;
  } catch (const Exception&) {
    // A certificate this reader cannot take is left out; the rest of the store still counts.
  }
}

void TVyCryptoAPIStorage::AddFile(const std::string& Path, int& Added) {
  std::error_code ec;
  if (!fs::is_regular_file(Path, ec)) return;
  std::uintmax_t size = fs::file_size(Path, ec);
  if (ec || size > MaxFileSize) return;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return;
  // The size checked above, not whatever the file has grown to since.
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<size_t>(in.gcount()));
  std::vector<TBytes> blocks = ReadPemCertificates(text);
  if (blocks.empty() && !text.empty() && static_cast<uint8_t>(text[0]) == 0x30)
    blocks.emplace_back(text.begin(), text.end());
  for (const TBytes& der : blocks)
    AddDer(der, Added);
}

int TVyCryptoAPIStorage::Open(StringView Path) {
  FLocation = String(Path);
  int added = 0;
  std::string path = StringToUtf8(Path);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec))
      files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
      AddFile(file, added);
  } else {
    AddFile(path, added);
  }
  return added;
}

int TVyCryptoAPIStorage::CheckIssuer(const TVyCertificate& Certificate, TDateTime UtcNow) const {
  using S = TVyCertificateStatus;
  S best = S::csUntrustedRoot;
  for (TVyCertificate* root : FCertificates.FindAllBySubjectName(Certificate.IssuerName())) {
    if (!Certificate.IsSignedBy(*root)) {
      if (best == S::csUntrustedRoot) best = S::csInvalidSignature;
      continue;
    }
    if (root->NotBefore() <= UtcNow && UtcNow <= root->NotAfter()) return 0;
    best = S::csExpired;
  }
  return static_cast<int>(best);
}

int TVyCryptoAPIStorage::CheckTrustCertificateByIssuer(const TVyCertificate& Certificate) {
  return SystemRoots()->CheckIssuer(Certificate, NowUTC());
}

std::shared_ptr<const TVyCryptoAPIStorage> TVyCryptoAPIStorage::SystemRoots() {
  TSystemStore& system = System();
  std::lock_guard<std::mutex> guard(system.Lock);
  if (system.Store) return system.Store;
  auto store = std::make_shared<TVyCryptoAPIStorage>();
  if (!system.Setting.empty()) {
    store->Open(system.Setting);
  } else {
    std::string file = Env("SSL_CERT_FILE"), dir = Env("SSL_CERT_DIR");
    if (!file.empty() || !dir.empty()) {
      if (!file.empty()) store->Open(Utf8ToString(file));
      // OpenSSL reads a colon-separated list of folders here.
      size_t start = 0;
      while (start <= dir.size() && !dir.empty()) {
        size_t colon = dir.find(':', start);
        std::string one = dir.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!one.empty()) store->Open(Utf8ToString(one));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
    } else if (Exists(DefaultBundle)) {
      store->Open(Utf8ToString(DefaultBundle));
    } else {
      store->Open(Utf8ToString(DefaultFolder));
    }
  }
  system.Store = store;
  return system.Store;
}

void TVyCryptoAPIStorage::SetSystemRootLocation(StringView Path) {
  TSystemStore& system = System();
  std::lock_guard<std::mutex> guard(system.Lock);
  system.Setting = String(Path);
  system.Store.reset();
}

} // namespace lorq
