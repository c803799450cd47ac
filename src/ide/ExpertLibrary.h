#pragma once
// Expert libraries as the IDE loads them: the library's wizard entry is called with the IDE's
// services and a register procedure; the IDE keeps the wizards it registers and releases them
// (and calls the terminate procedure the library set) before it unloads the library.
#include <memory>
#include <string>
#include <vector>

#include "ide/ToolsApi.h"
#include "rtl/Exception.h"

namespace lorq {

LORQ_DECLARE_EXCEPTION(EExpertError, Exception);

extern "C" {
using TWizardRegisterProc = bool (*)(IOTAWizard* wizard);
using TWizardTerminateProc = void (*)();
// The entry an expert library exports.
using TWizardInitProc = bool (*)(IInterface* services, TWizardRegisterProc registerProc,
                                 TWizardTerminateProc* terminate);
}

class TExpertLibrary {
public:
  // Loads the library and calls its entry with BorlandIDEServices; EExpertError when the file
  // cannot be loaded or exports no such entry.
  static std::unique_ptr<TExpertLibrary> Load(const std::string& file,
                                              const char* entry = "INITWIZARD0001");
  ~TExpertLibrary() { Unload(); }
  TExpertLibrary(const TExpertLibrary&) = delete;
  TExpertLibrary& operator=(const TExpertLibrary&) = delete;

  // Calls the terminate procedure, releases the wizards, unloads the library.
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  bool EntryResult() const { return FEntryResult; }
  const std::vector<TIntf<IOTAWizard>>& Wizards() const { return FWizards; }

private:
  TExpertLibrary() = default;
  static bool RegisterWizard(IOTAWizard* wizard);

  void* FHandle = nullptr;
  bool FEntryResult = false;
  TWizardTerminateProc FTerminate = nullptr;
  std::vector<TIntf<IOTAWizard>> FWizards;
};

} // namespace lorq
