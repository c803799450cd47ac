// Loading and unloading expert libraries.
#include "ide/ExpertLibrary.h"

#include <dlfcn.h>

#include "rtl/Strings.h"

namespace lorq {

namespace {

// The library whose entry runs now: its register procedure adds to it.
TExpertLibrary*& Loading() {
  static TExpertLibrary* loading = nullptr;
  return loading;
}

} // namespace

bool TExpertLibrary::RegisterWizard(IOTAWizard* wizard) {
  if (!wizard || !Loading()) return false;
  Loading()->FWizards.emplace_back(wizard);
  return true;
}

std::unique_ptr<TExpertLibrary> TExpertLibrary::Load(const std::string& file, const char* entry) {
  std::unique_ptr<TExpertLibrary> lib(new TExpertLibrary);
  lib->FHandle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->FHandle) {
    const char* why = dlerror();
    throw EExpertError(Format(u"Cannot load expert \"%s\": %s", file, why ? why : ""));
  }
  auto init = reinterpret_cast<TWizardInitProc>(dlsym(lib->FHandle, entry));
  if (!init) throw EExpertError(Format(u"Expert \"%s\" has no entry %s", file, entry));
  Loading() = lib.get();
  struct Done {
    ~Done() { Loading() = nullptr; }
  } done;
  lib->FEntryResult =
      init(BorlandIDEServices().Get(), &TExpertLibrary::RegisterWizard, &lib->FTerminate);
  return lib;
}

void TExpertLibrary::Unload() {
  if (!FHandle) return;
  if (FTerminate) FTerminate();
  FTerminate = nullptr;
  // The wizards' code lives in the library: they go before it does.
  while (!FWizards.empty())
    FWizards.pop_back();
  dlclose(FHandle);
  FHandle = nullptr;
}

} // namespace lorq
