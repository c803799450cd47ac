// .NET assemblies: the global assembly cache and the COM registration of two assemblies.
#include "brannock/Brannock.h"
#include "brannock/BrannockUtils.h"
#include "rtl/Exception.h"
#include "rtl/Strings.h"

namespace lorq {

namespace {

constexpr StringView kIdentity = u"Culture=neutral, PublicKeyToken=5c3e8b1d4f2a6e90";
constexpr StringView kNetCategory = u"{62C8FE65-4EBB-45E7-B440-6E39B2CDBF29}";
constexpr StringView kUdtProxyClsid = u"{67B585B0-589C-3168-AD3F-FCA62F2CD42E}";

StringView InteropClsid(int version) {
  switch (version) {
  case 9: return u"{F8E1B3E6-00D7-466D-B484-3CA656783938}";
  case 10: return u"{657D33D6-A9DB-4987-AB4A-AA0F0C29A76C}";
  case 11: return u"{E8040CF8-4865-463E-B601-23B0CDFA4F1D}";
  case 12: return u"{A13AB3E6-AD5A-4E87-939D-061161205191}";
  case 14: return u"{C2967BB1-40AC-4704-8E48-A5D4643EFB66}";
  case 15: return u"{9A67E431-B4DA-4EB7-9F8E-4B10CC80D22C}";
  case 16: return u"{DC38B3E6-0ADA-46A0-91E9-7E1A9027E269}";
  case 17: return u"{9D4DDA3B-ED1D-49D1-9B51-99818233B5EA}";
  case 18: return u"{554E57FC-ADB5-4729-A2D5-68EAF62828C4}";
  case 19: return u"{2B2459EB-A859-4C7C-BAAC-A0F25BFE535D}";
  case 20: return u"{5C189E17-2BDE-42DA-8E85-5D43D7186ECD}";
  case 21: return u"{AB4A74BD-D3F6-4081-BCB0-D9B5E1EEFE06}";
  case 22: return u"{3FC1D0EB-B65D-4650-9C25-41CA2085A6DE}";
  case 23: return u"{F013693D-D06F-4C62-82DE-1672DDAD28EC}";
  case 24: return u"{41EE502E-1010-4D3C-9928-ED98D0AE3C6F}";
  case 25: return u"{4FD1036E-4674-4CC8-9FDA-8F405333B860}";
  case 26: return u"{D4E93172-EC2B-433B-A620-C15AE7F62ED1}";
  case 27: return u"{AB3882D3-BD71-4CDB-942F-6AE91D0C2FFC}";
  case 28: return u"{7FD5662A-5279-4239-8AFF-0A1295CB2DE1}";
  case 29: return u"{7853B5EE-ADDA-4AC3-9C30-2E371012D815}";
  default: AssertionFailed("InteropClsid", __FILE__, __LINE__);
  }
}

// The COM entries of a managed class under HKEY_CLASSES_ROOT (keys created, values removed on
// uninstall).
void WriteManagedClass(ISetupHost& host, bool U, StringView progId, StringView className,
                       StringView clsid, StringView assembly, StringView version,
                       StringView runtime) {
  const TRegRoot cr = TRegRoot::rrClassesRoot;
  auto put = [&](const String& key, StringView name, StringView value) {
    WriteRegistryValue(host, key, name, value, U, true, cr);
  };
  const String pid(progId), cls = u"CLSID\\" + String(clsid);
  const String inproc = cls + u"\\InprocServer32";
  put(pid, u"", className);
  put(pid + u"\\CLSID", u"", clsid);
  put(cls, u"", className);
  put(inproc, u"", u"mscoree.dll");
  put(inproc, u"ThreadingModel", u"Both");
  for (const String& key : {inproc, inproc + u"\\" + String(version)}) {
    put(key, u"Class", className);
    put(key, u"Assembly", assembly);
    put(key, u"RuntimeVersion", runtime);
  }
  put(cls + u"\\ProgId", u"", progId);
  String category = cls + u"\\Implemented Categories\\" + String(kNetCategory);
  if (!U) host.CreateKey(cr, category);
}

} // namespace

String GetAssemblyVersion(int ideVersion) {
  return u"13.2.1." + IntToStr(ideVersion - 6) + u"000";
}

String TBrannock::FindDotNetSdkRoot(int major, int minMinor) {
  const StringView key = u"SOFTWARE\\Microsoft\\.NETFramework";
  String found;
  for (const String& name : FHost.ValueNames(TRegRoot::rrLocalMachine, key)) {
    if (name.find(u"sdkInstallRootv") == String::npos || name.size() < 16) continue;
    StringView ver = StringView(name).substr(15);
    size_t dot = ver.find(u'.');
    if (dot == StringView::npos) continue;
    int32_t ma = 0, mi = 0;
    if (!TryStrToInt(ver.substr(0, dot), ma) || !TryStrToInt(ver.substr(dot + 1), mi)) continue;
    if (ma == major && mi >= minMinor)
      found = ReadRegistryValue(FHost, key, name, TRegRoot::rrLocalMachine).Str;
  }
  return found;
}

void TBrannock::RegisterInGac(StringView sdkRoot, StringView fileName, int ideVersion,
                              bool uninstall) {
  String root(sdkRoot);
  if (root.empty()) {
    if (FSdkRoot.empty()) {
      if (ideVersion == 8)
        FSdkRoot = FindDotNetSdkRoot(1, 0);
      else if (ideVersion == 9 || ideVersion == 10)
        FSdkRoot = FindDotNetSdkRoot(1, 1);
      else if (ideVersion == 11)
        FSdkRoot = FindDotNetSdkRoot(2, 0);
    }
    root = FSdkRoot;
  }
  if (!FHost.FileExists(fileName)) return;
  String cmd;
  // The tool's path is quoted too: unquoted, a folder with a blank lets Windows try a program
  // named after the folder's first word.
  if (!root.empty()) {
    cmd = QuoteFileName(root + u"Bin\\GacUtil.exe") + u" ";
    if (!uninstall) {
      cmd += u"/i " + QuoteFileName(fileName);
    } else {
      String name = ExtractFileName(fileName);
      name.resize(name.size() >= 4 ? name.size() - 4 : 0);
      cmd += u"/u " + QuoteFileName(name + u", Version=" + GetFileVersionText(FHost, fileName) +
                                    u", " + String(kIdentity));
    }
  } else {
    String tool = FHost.ProgramFolder() + u"QxGacUtil.exe";
    if (!FHost.FileExists(tool)) throw Exception(u"Can not find .Net Framework SDK");
    cmd = QuoteFileName(tool) + (uninstall ? u" /uv" : u" /i") + u" /path " +
          QuoteFileName(fileName);
  }
  RunAndWait(FHost, cmd);
}

void TBrannock::RegisterInGacForIde(StringView fileName, int ideVersion, bool uninstall) {
  RegisterInGac(u"", fileName, ideVersion, uninstall);
}

void TBrannock::RegisterInteropClass(const TIDE& ide) {
  const bool U = Settings.Uninstall;
  RegisterInGacForIde(Settings.Path + u"Bin\\Halvor.Vum.Orvane.dll", ide.Version, U);
  const int v = ide.Version;
  const String av = GetAssemblyVersion(v);
  WriteManagedClass(FHost, U, u"Halvor.Vum.Orvane.InteropServices" + IntToStr(v) + u"0",
                    u"Halvor.Vum.Orvane.TVeskInteropServices", InteropClsid(v),
                    u"Halvor.Vum.Orvane, Version=" + av + u", " + String(kIdentity), av,
                    u"v1.1.4322");
}

void TBrannock::RegisterUdtProxy(const TIDE& ide) {
  if (!Settings.Platforms.Win32) return;
  const bool U = Settings.Uninstall;
  RegisterInGac(FindDotNetSdkRoot(2, 0), Settings.Path + u"Bin\\Halvor.Lorq.UDTProxy.dll",
                ide.Version, U);
  WriteManagedClass(FHost, U, u"Halvor.Lorq.UDTProxy", u"Halvor.Lorq.UDTProxy", kUdtProxyClsid,
                    u"Halvor.Lorq.UDTProxy, Version=1.0.0.0, " + String(kIdentity), u"1.0.0.0",
                    u"v2.0.50727");
}

} // namespace lorq
