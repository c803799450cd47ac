#pragma once
// The setup and registration program: its settings from the command line, the table of target
// IDEs, and the registration (or removal) of the product in each of them.
#include <vector>

#include "brannock/BrannockUtils.h"
#include "brannock/QxSetupUtils.h"

namespace lorq {

// One target IDE.
struct TIDE {
  String Name; // "Delphi" or "CBuilder"
  int Version = 0;
  String PackageSuffix;
  String RegistryKey;
  String RootDir; // with a trailing backslash
  String HelpFile, VclHelpFile;
  bool DotNet = false, Win32 = false, Win64 = false, OSX32 = false, OSX64 = false,
       OSXARM64 = false, Linux64 = false, iOSDevice32 = false, iOSDevice64 = false,
       iOSSimARM64 = false, Android32 = false, Android64 = false;
};

// Target platforms of the product (-P) and of the shared controls (-G).
struct TPlatforms {
  bool Win32 = false, Win64 = false, OSX = false, Linux64 = false, iOS = false, Android = false,
       Net = false;
};

struct TSetupSettings {
  String ProductName;  // -N
  String Description;  // -FN
  String Prefix;       // -PL
  String WizardName;   // -MWN
  String IndyName;     // -INDYN
  String Path;         // -PATH, with a trailing backslash
  String Edition;      // -R
  bool Uninstall = false, VersionFolders = false, Vum = false, Fmx = false, Help = false,
       Wizard = false, ToolWindow = false, SiblingProvider = false, SiblingWizard = false,
       UdtProxy = false, Indy = false;
  TPlatforms Platforms, ControlsPlatforms;
  String SystemFolder; // with a trailing backslash
};

// The items between "|" characters.
std::vector<String> SplitBarList(StringView text);
bool ContainsText(const std::vector<String>& items, StringView name);
// Fills the table columns of one IDE (suffix, key, help files, platform flags); false for a name
// and version pair the table does not know.
bool InitIdeRow(TIDE& ide);
// The settings key tail of the dataset-binding tool below Software\Halvor\Orvane.
String ToolWindowKeyTail(const TIDE& ide);
String GetAssemblyVersion(int ideVersion);
// The IDE's folder below the user's application-data folder (vendor\BDS\n.0), where it keeps
// its environment options and the dataset-binding tool its settings; empty below version 11.
String IdeUserFolder(int ideVersion);
bool HasOldHelpSystem(StringView ideName, int version);
// The IDE's key of the packages it loads: "\Known Appmethod Packages" for an Appmethod IDE.
String KnownPackagesKey(ISetupHost& host, StringView ideKey);

// The pure text edits of the IDE files; each answers whether the text changed.
bool AddToolWindowToDesktopText(TTextLines& text, const std::string& anchorSection,
                                const std::string& newSection);
bool RemoveToolWindowFromDesktopText(TTextLines& text, const std::string& section);
bool UpdateHelpContentsText(TTextLines& text, StringView product, bool withIndex,
                            bool withInclude);
bool UpdateEnvOptionsText(std::string& text, std::string_view groupOpen,
                          std::string_view groupClose, std::string_view openTag,
                          std::string_view closeTag, StringView folder, bool uninstall);
bool UpdateDefaultBprText(std::string& text, StringView productFolder, int ideVersion);
// The desktop layout of the IDEs below version 9 for the given screen and top dock site.
std::string DesktopLayoutText(int ideVersion, int screenWidth, int screenHeight,
                              int dockHeight, int dockWidth);

class TBrannock {
public:
  explicit TBrannock(ISetupHost& host) : FHost(host) {}

  // Command line and IDE table.
  void FindOption(StringView name, bool& present, String& value);
  void ParseCommandLine();
  void BuildIdeList(StringView names, StringView versions);
  void InitIde(TIDE& ide);
  void ParsePlatforms(StringView list, TPlatforms& p);
  void ParseControlsPlatforms(StringView list, TPlatforms& p);

  // The registration of every listed IDE; the program's exit status.
  int RunSetup();
  // The whole program: command line, then registration; its exit status.
  int Run();

  // The dataset-binding tool.
  void RegisterToolWindow(const TIDE& ide);
  bool AddToolWindowToDesktop(StringView fileName, StringView anchorSection,
                              StringView newSection);
  void RemoveToolWindowFromDesktop(StringView fileName, StringView section);

  // .NET assemblies.
  String FindDotNetSdkRoot(int major, int minMinor);
  void RegisterInGac(StringView sdkRoot, StringView fileName, int ideVersion, bool uninstall);
  void RegisterInGacForIde(StringView fileName, int ideVersion, bool uninstall);
  void RegisterUdtProxy(const TIDE& ide);
  void RegisterInteropClass(const TIDE& ide);

  // Help and project-option files.
  void UpdateHelpFiles(StringView root, StringView ideName, int version, StringView product,
                       StringView helpFile, StringView vclHelpFile, bool withIndex,
                       bool withInclude);
  void UpdateHelpContents(StringView root, StringView fileName, bool warnIfMissing,
                          StringView ideText, StringView product, bool withIndex,
                          bool withInclude);
  void UpdateEnvOptionsPath(int ideVersion, std::string_view groupOpen,
                            std::string_view groupClose, std::string_view openTag,
                            std::string_view closeTag, StringView folder, bool uninstall);
  void UpdateDefaultBpr(StringView root, StringView productFolder, StringView ideName,
                        int ideVersion);

  TSetupSettings Settings;
  std::vector<TIDE> Ides;

private:
  void RegisterIde(const TIDE& ide);
  ISetupHost& FHost;
  String FSdkRoot; // remembered .NET SDK root
};

} // namespace lorq
