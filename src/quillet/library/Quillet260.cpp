// The expert library's entry: the IDE calls it once after loading the library.
#include "ide/DialogScript.h"
#include "quillet/ReplaceExpert.h"

namespace lorq {
namespace {

// The wizard handed to the IDE; the IDE's reference keeps it alive.
TCompReplaceExpert* Expert = nullptr;

class TLibraryExpert : public TCompReplaceExpert {
public:
  using TCompReplaceExpert::TCompReplaceExpert;
  ~TLibraryExpert() override {
    if (Expert == this) Expert = nullptr;
  }
};

} // namespace
} // namespace lorq

extern "C" __attribute__((visibility("default"))) bool
INITWIZARD0001(lorq::IInterface* services, lorq::TWizardRegisterProc registerProc,
               lorq::TWizardTerminateProc* terminate) {
  using namespace lorq;
  (void)terminate; // not set: the IDE releasing the wizard is all the clean-up there is
  try {
    if (!BorlandIDEServices()) BorlandIDEServices() = TIntf<IInterface>(services);
    TIntf<TCompReplaceExpert> expert(new TLibraryExpert(u"&Lorq", ProductMenu(), BDEReplacer()));
    Expert = expert.Get();
    expert->RegisterReplacer(ADOReplacer());
    registerProc(expert.Get());
  } catch (const std::exception& e) {
    TDialogScript::Instance().HandleException(e);
  }
  return true;
}
