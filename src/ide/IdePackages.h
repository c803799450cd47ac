#pragma once
// What a design package registers with the IDE while it is loaded: wizards (the objects behind
// its menu entries), an entry in the about box, and the loading of the design package that
// provides a palette component.
#include <cstdint>
#include <vector>

#include "ide/ComponentModel.h"
#include "ide/ToolsApi.h"

namespace lorq {

// Hands a wizard of the package being loaded to the IDE, which holds it until the package is
// unloaded; answers its index. Raises EComponentError without an IDE.
int RegisterPackageWizard(const TIntf<IOTAWizard>& wizard);

// A product's entry in the IDE's about box.
struct TAboutBoxEntry {
  String Maker;
  String Notice; // one line
  String Title;
  String Description;
  TBitmap Image;
  TBitmap LargeImage;
};

class IOTAAboutBoxServices : public virtual IInterface {
public:
  // Answers the entry's index.
  virtual int AddProductInfo(const TAboutBoxEntry& entry) = 0;
  virtual void RemoveProductInfo(int index) = 0;
};

// The IDE's side of the packages: the wizards they registered and the about box. Tests look at
// what a package left there and unload it.
class TIdePackages : public virtual IOTAAboutBoxServices {
public:
  int AddProductInfo(const TAboutBoxEntry& entry) override;
  void RemoveProductInfo(int index) override;
  // Entries in the order added; removed ones are gone.
  std::vector<TAboutBoxEntry> AboutEntries() const;
  // When set, the about box refuses entries (EComponentError), as a damaged IDE would.
  bool RefuseProductInfo = false;

  int AddWizard(const TIntf<IOTAWizard>& wizard);
  const std::vector<TIntf<IOTAWizard>>& Wizards() const { return FWizards; }
  // What the IDE does when the packages are unloaded: each wizard is told it is destroyed and
  // released, the last registered first.
  void UnloadWizards();

private:
  std::vector<std::pair<int, TAboutBoxEntry>> FEntries;
  int FNextEntry = 0;
  std::vector<TIntf<IOTAWizard>> FWizards;
};

} // namespace lorq
