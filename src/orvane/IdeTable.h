#pragma once
// The dataset-binding tool's table of IDE versions, and the row of the IDE this build serves.
#include <array>
#include <cstdint>

#include "rtl/Types.h"

namespace lorq {

enum class TIDEVer : uint8_t {
  ivLazarus,
  ivCB5,
  ivCB6,
  ivD5,
  ivD6,
  ivD7,
  ivD2005,
  ivD2006,
  ivD2007,
  ivD2009,
  ivD2010,
  ivDXE,
  ivDXE2,
  ivDXE3,
  ivDXE4,
  ivDXE5,
  ivDXE6,
  ivDXE7,
  ivDXE8,
  ivDXE10,
  ivDXE10_1,
  ivDXE10_2,
  ivDXE10_3,
  ivDXE10_4,
  ivDXE11,
  ivDXE12
};
inline constexpr int kIDEVerCount = 26;

struct TIDEInfo {
  StringView Name;
  int32_t Version;
  int32_t BdsVersion; // 0 before the BDS releases
  StringView PackageSuffix;
  StringView RegistryKey;       // the IDE's own key under HKEY_CURRENT_USER
  StringView OrvaneRegistryKey; // the tool's settings key under HKEY_CURRENT_USER
};

const std::array<TIDEInfo, kIDEVerCount>& IDEInfoTable();
const TIDEInfo& IDEInfo(TIDEVer v);

// The IDE this package is built for.
inline constexpr TIDEVer kCurrentIDE = TIDEVer::ivDXE10_3;
inline const TIDEInfo& CurrentIDEInfo() {
  return IDEInfo(kCurrentIDE);
}

} // namespace lorq
