// Whether a display runs in HDR, from the display configuration's advanced colour state. An SDR
// game captured on an HDR desktop comes back with raised blacks and dimmer whites; the player
// should hear why. The display configuration is user32's and starts no graphics device, which
// DXGI's output description would (under wine that alone loads a whole OpenGL stack).
#ifdef _WIN32

#include "platform/win32.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro::platform::win32 {

namespace {

std::int64_t overlap(const DISPLAYCONFIG_SOURCE_MODE& m, const Rect& b) {
  const std::int64_t left = m.position.x, top = m.position.y;
  const std::int64_t w = std::min<std::int64_t>(left + m.width, b.Max.X) - std::max<std::int64_t>(left, b.Min.X);
  const std::int64_t h = std::min<std::int64_t>(top + m.height, b.Max.Y) - std::max<std::int64_t>(top, b.Min.Y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::optional<bool> hdrOutputAt(const Rect& area) {
  static Proc<decltype(::GetDisplayConfigBufferSizes)> bufferSizes{L"user32.dll", "GetDisplayConfigBufferSizes"};
  static Proc<decltype(::QueryDisplayConfig)> queryConfig{L"user32.dll", "QueryDisplayConfig"};
  static Proc<decltype(::DisplayConfigGetDeviceInfo)> deviceInfo{L"user32.dll", "DisplayConfigGetDeviceInfo"};
  auto* sizes = bufferSizes.get();
  auto* query = queryConfig.get();
  auto* info = deviceInfo.get();
  if (!sizes || !query || !info) return std::nullopt;
  UINT32 pathCount = 0, modeCount = 0;
  if (sizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) != ERROR_SUCCESS) return std::nullopt;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
  if (query(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount, modes.data(), nullptr) != ERROR_SUCCESS)
    return std::nullopt;
  const DISPLAYCONFIG_PATH_INFO* best = nullptr;
  std::int64_t most = 0;
  for (UINT32 i = 0; i < pathCount; ++i) {
    const UINT32 mode = paths[i].sourceInfo.modeInfoIdx;
    if (mode >= modeCount || modes[mode].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
    if (const std::int64_t shared = overlap(modes[mode].sourceMode, area); shared > most) {
      most = shared;
      best = &paths[i];
    }
  }
  if (!best) return std::nullopt;
  DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO colour{};
  colour.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO;
  colour.header.size = sizeof colour;
  colour.header.adapterId = best->targetInfo.adapterId;
  colour.header.id = best->targetInfo.id;
  if (info(&colour.header) != ERROR_SUCCESS) return std::nullopt;
  // From Windows 11 22H2 an SDR display with automatic colour management reports advanced colour
  // too, with wide colour enforced: only the rest is HDR.
  return colour.advancedColorSupported && colour.advancedColorEnabled && !colour.wideColorEnforced;
}

}  // namespace tessaro::platform::win32

#endif
