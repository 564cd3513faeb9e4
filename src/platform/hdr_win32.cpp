// Whether a display runs in HDR, from DXGI's description of its output. An SDR game captured on
// an HDR desktop comes back with raised blacks and dimmer whites; the player should hear why.
#ifdef _WIN32

#include "platform/win32.hpp"

#include <dxgi1_6.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tessaro::platform::win32 {

namespace {

constexpr GUID iidFactory1 = {0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
constexpr GUID iidOutput6 = {0x068346E8, 0xAAEC, 0x4B84, {0xAD, 0xD7, 0x13, 0x7F, 0x51, 0x3F, 0x77, 0xA1}};

// Releases a COM object when it goes out of scope.
template <typename T>
struct owned {
  T* p = nullptr;
  owned() = default;
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  ~owned() {
    if (p) p->Release();
  }
};

std::int64_t overlap(const RECT& a, const Rect& b) {
  const std::int64_t w = std::int64_t{std::min<LONG>(a.right, b.Max.X)} - std::max<LONG>(a.left, b.Min.X);
  const std::int64_t h = std::int64_t{std::min<LONG>(a.bottom, b.Max.Y)} - std::max<LONG>(a.top, b.Min.Y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::optional<bool> hdrOutputAt(const Rect& area) {
  static Proc<HRESULT WINAPI(REFIID, void**)> createFactory{L"dxgi.dll", "CreateDXGIFactory1"};
  auto* create = createFactory.get();
  if (!create) return std::nullopt;
  owned<IDXGIFactory1> factory;
  if (FAILED(create(iidFactory1, reinterpret_cast<void**>(&factory.p))) || !factory.p) return std::nullopt;
  std::optional<bool> answer;
  std::int64_t best = 0;
  for (UINT a = 0;; ++a) {
    owned<IDXGIAdapter1> adapter;
    if (factory.p->EnumAdapters1(a, &adapter.p) != S_OK || !adapter.p) break;
    for (UINT o = 0;; ++o) {
      owned<IDXGIOutput> output;
      if (adapter.p->EnumOutputs(o, &output.p) != S_OK || !output.p) break;
      // Older systems have no IDXGIOutput6: they cannot say, so nothing is said.
      owned<IDXGIOutput6> output6;
      if (FAILED(output.p->QueryInterface(iidOutput6, reinterpret_cast<void**>(&output6.p))) || !output6.p) continue;
      DXGI_OUTPUT_DESC1 desc{};
      if (FAILED(output6.p->GetDesc1(&desc))) continue;
      const std::int64_t shared = overlap(desc.DesktopCoordinates, area);
      if (shared <= best) continue;
      best = shared;
      answer = desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
    }
  }
  return answer;
}

}  // namespace tessaro::platform::win32

#endif
