/*
 * Keeps two separate registries, about box entries under running numbers and wizards in
 * registration order; a package's wizard reaches the second through the current host.
 */
#include "ide/IdePackages.h"
#include "ide/IdeHost.h"

namespace lorq {

int TIdePackages::AddProductInfo(const TAboutBoxEntry& entry) {
  if (RefuseProductInfo) throw EComponentError(u"The about box takes no more entries");
  // Removal frees no number, so the other indexes stay valid: after adding 0, 1 and 2 and removing
  // 1, the next is 3.
  FEntries.emplace_back(FNextEntry, entry);
  return FNextEntry++;
}

void TIdePackages::RemoveProductInfo(int index) {
  std::erase_if(FEntries, [&](const auto& e) { return e.first == index; });
}

std::vector<TAboutBoxEntry> TIdePackages::AboutEntries() const {
  std::vector<TAboutBoxEntry> out;
  for (const auto& e : FEntries)
    out.push_back(e.second);
  return out;
}

int TIdePackages::AddWizard(const TIntf<IOTAWizard>& wizard) {
  if (!wizard) throw EComponentError(u"No wizard to register");
  FWizards.push_back(wizard);
  return static_cast<int>(FWizards.size()) - 1;
}

void TIdePackages::UnloadWizards() {
  while (!FWizards.empty()) {
    // Off the list before the call, so Destroyed no longer finds it in Wizards(); one added
    // meanwhile is unloaded too.
    TIntf<IOTAWizard> w = std::move(FWizards.back());
    FWizards.pop_back();
    w->Destroyed();
  }
}

int RegisterPackageWizard(const TIntf<IOTAWizard>& wizard) {
  TIdeHost* host = TIdeHost::Current();
  if (!host) throw EComponentError(u"No IDE to register the wizard with");
  return host->Packages().AddWizard(wizard);
}

} // namespace lorq
