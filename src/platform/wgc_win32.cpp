// Window capture through Windows.Graphics.Capture on Direct3D 11. MinGW ships no declarations of
// the capture interfaces, so their methods are called by their place in the method table, as the
// Windows SDK's interface definitions order them; Direct3D and DXGI go through MinGW's typed
// interfaces, whose layout the compiler checks.
#ifdef _WIN32

#include "platform/win32.hpp"

#include <d3d11.h>
#include <dxgi.h>
#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/format.hpp"

namespace tessaro::platform::win32 {

namespace {

// Interface identifiers (public Windows identifiers).
constexpr GUID iidDXGIDevice = {0x54EC77FA, 0x1377, 0x44E6, {0x8C, 0x32, 0x88, 0xFD, 0x5F, 0x44, 0xC8, 0x4C}};
constexpr GUID iidCaptureItemInterop = {0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
constexpr GUID iidCaptureItem = {0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};
constexpr GUID iidFramePoolStatics = {0x7784056A, 0x67AA, 0x4D53, {0xAE, 0x54, 0x10, 0x88, 0xD5, 0xA8, 0xCA, 0x21}};
constexpr GUID iidDxgiIfaceAccess = {0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
constexpr GUID iidTexture2D = {0x6F15AAF2, 0xD208, 0x4E89, {0x9A, 0xB4, 0x48, 0x95, 0x35, 0xD3, 0x4F, 0x9C}};
constexpr GUID iidClosable = {0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
// The frame pool takes an IDirect3DDevice; the device function hands out its IInspectable, and
// COM does not promise that both are the same pointer.
constexpr GUID iidDirect3DDevice = {0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};

constexpr D3D_DRIVER_TYPE driverHardware = static_cast<D3D_DRIVER_TYPE>(1);
constexpr UINT bgraSupport = 32;
constexpr UINT sdkVersion = 7;
constexpr std::int32_t pixelFormat = 87;  // B8G8R8A8 unsigned normalised
constexpr std::int32_t bufferCount = 2;
constexpr D3D11_USAGE usageStaging = static_cast<D3D11_USAGE>(3);
constexpr UINT cpuRead = 0x20000;
constexpr D3D11_MAP mapRead = static_cast<D3D11_MAP>(1);
constexpr RO_INIT_TYPE roMultithreaded = static_cast<RO_INIT_TYPE>(1);
constexpr std::chrono::milliseconds frameWait{1500};
constexpr std::chrono::milliseconds pollStep{8};

// A missing system function is reported as the failure of its step, under this code, so that
// the message still names the step that could not be done.
constexpr HRESULT notImplemented = static_cast<HRESULT>(0x80004001);

// Places in the method tables: IUnknown 0-2, IInspectable 3-5, then each interface's own.
constexpr int slotQueryInterface = 0;
constexpr int slotRelease = 2;
constexpr int slotCreateForWindow = 3;       // IGraphicsCaptureItemInterop (IUnknown)
constexpr int slotFramePoolCreate = 6;       // IDirect3D11CaptureFramePoolStatics
constexpr int slotTryGetNextFrame = 7;       // IDirect3D11CaptureFramePool
constexpr int slotCreateCaptureSession = 10; // IDirect3D11CaptureFramePool
constexpr int slotStartCapture = 6;          // IGraphicsCaptureSession
constexpr int slotSurface = 6;               // IDirect3D11CaptureFrame
constexpr int slotGetInterface = 3;          // IDirect3DDxgiInterfaceAccess (IUnknown)
constexpr int slotClose = 6;                 // IClosable

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
  std::int32_t Width;
  std::int32_t Height;
};
static_assert(sizeof(SizeInt32) == 8);

constexpr const wchar_t* d3d11 = L"d3d11.dll";
constexpr const wchar_t* combase = L"combase.dll";

struct Calls {
  Proc<decltype(::D3D11CreateDevice)> d3d11CreateDevice{d3d11, "D3D11CreateDevice"};
  Proc<HRESULT WINAPI(IDXGIDevice*, IInspectable**)> createDirect3D11DeviceFromDXGIDevice{
      d3d11, "CreateDirect3D11DeviceFromDXGIDevice"};
  Proc<decltype(::RoInitialize)> roInitialize{combase, "RoInitialize"};
  Proc<HRESULT WINAPI(HSTRING, REFIID, void**)> roGetActivationFactory{combase, "RoGetActivationFactory"};
  Proc<HRESULT WINAPI(LPCWSTR, UINT32, HSTRING*)> windowsCreateString{combase, "WindowsCreateString"};
  Proc<HRESULT WINAPI(HSTRING)> windowsDeleteString{combase, "WindowsDeleteString"};
};

Calls& calls() {
  static Calls c;
  return c;
}

std::uint32_t hex(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// A system object, held as the pointer to its method table.
using comObjekt = void*;

// Calls the method at `position` of the object's table with the object as first argument.
template <typename... A>
HRESULT aufruf(comObjekt object, int position, A... args) {
  using Method = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Method>(table[position])(object, args...);
}

void release(void* object) {
  if (!object) return;
  using Method = ULONG(STDMETHODCALLTYPE*)(void*);
  void** table = *static_cast<void***>(object);
  reinterpret_cast<Method>(table[slotRelease])(object);
}

// One reference that goes back when the holder goes out of scope; holders declared in the order
// of acquisition give their objects back most recent first.
template <typename T = void>
class held {
 public:
  held() = default;
  explicit held(T* p) : p_(p) {}
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() { release(p_); }

  T* get() const { return p_; }
  T** put() { return &p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

void closeAndRelease(comObjekt& object) {
  if (!object) return;
  comObjekt closable = nullptr;
  if (SUCCEEDED(aufruf(object, slotQueryInterface, &iidClosable, &closable)) && closable) {
    aufruf(closable, slotClose);
    release(closable);
  }
  release(object);
  object = nullptr;
}

// The activation factory of a Windows Runtime class, asked for the interface iid.
Result<comObjekt> aktivierungsfabrik(std::string_view klasse, const GUID& iid) {
  Calls& c = calls();
  const std::wstring name(klasse.begin(), klasse.end());  // class names are ASCII
  HSTRING text = nullptr;
  auto* create = c.windowsCreateString.get();
  const HRESULT made = create ? create(name.c_str(), static_cast<UINT32>(name.size()), &text) : notImplemented;
  if (FAILED(made)) return fail(errorf("m_platform_wgc_klassenname|Klassenname %q (0x%08X)", klasse, hex(made)));
  comObjekt factory = nullptr;
  auto* get = c.roGetActivationFactory.get();
  const HRESULT hr = get ? get(text, iid, &factory) : notImplemented;
  if (auto* drop = c.windowsDeleteString.get()) drop(text);
  if (FAILED(hr) || !factory) {
    release(factory);
    return fail(
        errorf("m_platform_wgc_nicht_verfuegbar|%q ist nicht verfügbar (0x%08X) - Windows 10 1903 oder neuer nötig",
               klasse, hex(hr)));
  }
  return factory;
}

class wgcSession final : public CaptureSession {
 public:
  ~wgcSession() override { closeDown(); }

  Result<Image> fetch() override { return fetchImage(); }

  static Result<std::unique_ptr<CaptureSession>> newSession(HWND handle, std::int32_t breite, std::int32_t hoehe);

 private:
  Result<Image> fetchImage();
  void closeDown();

  comObjekt item = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  comObjekt winrtDev = nullptr;
  comObjekt framePool = nullptr;
  comObjekt session = nullptr;
  std::int32_t breite = 0;
  std::int32_t hoehe = 0;
};

// Every early return destroys the half-made session, which closes what was made so far.
Result<std::unique_ptr<CaptureSession>> wgcSession::newSession(HWND handle, std::int32_t breite,
                                                               std::int32_t hoehe) {
  Calls& c = calls();
  auto s = std::make_unique<wgcSession>();
  s->breite = breite;
  s->hoehe = hoehe;

  D3D_FEATURE_LEVEL level{};
  auto* createDevice = c.d3d11CreateDevice.get();
  HRESULT hr = createDevice ? createDevice(nullptr, driverHardware, nullptr, bgraSupport, nullptr, 0, sdkVersion,
                                           &s->device, &level, &s->context)
                            : notImplemented;
  if (FAILED(hr) || !s->device)
    return fail(errorf("m_platform_wgc_direct3d|Direct3D-Gerät liess sich nicht anlegen (0x%08X)", hex(hr)));

  held<IDXGIDevice> dxgi;
  hr = s->device->QueryInterface(iidDXGIDevice, dxgi.out());
  if (FAILED(hr) || !dxgi.get()) return fail(errorf("m_platform_wgc_kein_dxgi|kein DXGI-Gerät (0x%08X)", hex(hr)));

  held<IInspectable> inspectable;
  auto* createWinrt = c.createDirect3D11DeviceFromDXGIDevice.get();
  hr = createWinrt ? createWinrt(dxgi.get(), inspectable.put()) : notImplemented;
  if (SUCCEEDED(hr) && inspectable.get())
    hr = aufruf(inspectable.get(), slotQueryInterface, &iidDirect3DDevice, &s->winrtDev);
  if (FAILED(hr) || !s->winrtDev)
    return fail(errorf("m_platform_wgc_winrt|WinRT-Gerät liess sich nicht anlegen (0x%08X)", hex(hr)));

  Result<comObjekt> interop = aktivierungsfabrik("Windows.Graphics.Capture.GraphicsCaptureItem", iidCaptureItemInterop);
  if (!interop) return fail(interop.error());
  held<> itemFactory(*interop);

  hr = aufruf(itemFactory.get(), slotCreateForWindow, handle, &iidCaptureItem, &s->item);
  if (FAILED(hr) || !s->item)
    return fail(errorf("m_platform_wgc_fenster|das Fenster lässt sich nicht aufnehmen (0x%08X)", hex(hr)));

  Result<comObjekt> statics =
      aktivierungsfabrik("Windows.Graphics.Capture.Direct3D11CaptureFramePool", iidFramePoolStatics);
  if (!statics) return fail(statics.error());
  held<> poolFactory(*statics);

  // No frame-arrived handler: frames are polled.
  hr = aufruf(poolFactory.get(), slotFramePoolCreate, s->winrtDev, pixelFormat, bufferCount, SizeInt32{breite, hoehe},
              &s->framePool);
  if (FAILED(hr) || !s->framePool)
    return fail(errorf("m_platform_wgc_bildpuffer|Bildpuffer liess sich nicht anlegen (0x%08X)", hex(hr)));

  hr = aufruf(s->framePool, slotCreateCaptureSession, s->item, &s->session);
  if (FAILED(hr) || !s->session)
    return fail(errorf("m_platform_wgc_sitzung|Aufnahmesitzung liess sich nicht anlegen (0x%08X)", hex(hr)));

  hr = aufruf(s->session, slotStartCapture);
  if (FAILED(hr)) return fail(errorf("m_platform_wgc_start|Aufnahme startet nicht (0x%08X)", hex(hr)));

  return std::unique_ptr<CaptureSession>(std::move(s));
}

Result<Image> wgcSession::fetchImage() {
  Clock& clock = realClock();
  const Time deadline = clock.now() + frameWait;
  held<> frame;
  for (;;) {
    const HRESULT hr = aufruf(framePool, slotTryGetNextFrame, frame.out());
    if (FAILED(hr)) return fail(errorf("m_platform_wgc_kein_bild|kein Bild (0x%08X)", hex(hr)));
    // The first frame the pool hands out is taken, whatever its age.
    if (frame.get()) break;
    if (clock.now() > deadline)
      return fail(errorf("m_platform_wgc_kein_bild_zeit|das Fenster hat in 1,5 Sekunden kein Bild geliefert"));
    clock.sleep(pollStep);
  }

  held<> surface;
  HRESULT hr = aufruf(frame.get(), slotSurface, surface.out());
  if (FAILED(hr) || !surface.get())
    return fail(errorf("m_platform_wgc_keine_bildflaeche|keine Bildfläche (0x%08X)", hex(hr)));

  held<> access;
  hr = aufruf(surface.get(), slotQueryInterface, &iidDxgiIfaceAccess, access.out());
  if (FAILED(hr) || !access.get())
    return fail(errorf("m_platform_wgc_bildflaeche_zugriff|kein Zugriff auf die Bildfläche (0x%08X)", hex(hr)));

  held<ID3D11Texture2D> texture;
  hr = aufruf(access.get(), slotGetInterface, &iidTexture2D, texture.out());
  if (FAILED(hr) || !texture.get()) return fail(errorf("m_platform_wgc_keine_textur|keine Textur (0x%08X)", hex(hr)));

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(breite);
  desc.Height = static_cast<UINT>(hoehe);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = static_cast<DXGI_FORMAT>(pixelFormat);
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = usageStaging;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = cpuRead;
  desc.MiscFlags = 0;
  held<ID3D11Texture2D> staging;
  hr = device->CreateTexture2D(&desc, nullptr, staging.put());
  if (FAILED(hr) || !staging.get())
    return fail(errorf("m_platform_wgc_lesekopie|Lesekopie liess sich nicht anlegen (0x%08X)", hex(hr)));

  context->CopyResource(staging.get(), texture.get());

  D3D11_MAPPED_SUBRESOURCE mapped{};
  hr = context->Map(staging.get(), 0, mapRead, 0, &mapped);
  // Unmapped before the staging texture goes, whichever way this function returns.
  struct unmapper {
    ID3D11DeviceContext* context;
    ID3D11Texture2D* texture;
    ~unmapper() {
      if (texture) context->Unmap(texture, 0);
    }
  } unmap{context, SUCCEEDED(hr) ? staging.get() : nullptr};
  if (FAILED(hr) || !mapped.pData)
    return fail(errorf("m_platform_wgc_bild_nicht_lesbar|Bild nicht lesbar (0x%08X)", hex(hr)));

  return fromBgra(static_cast<const std::uint8_t*>(mapped.pData), breite, hoehe, mapped.RowPitch);
}

void wgcSession::closeDown() {
  closeAndRelease(session);
  closeAndRelease(framePool);
  release(item);
  release(winrtDev);
  release(context);
  release(device);
  item = nullptr;
  winrtDev = nullptr;
  context = nullptr;
  device = nullptr;
  breite = 0;
  hoehe = 0;
}

}  // namespace

void wgcInitThread() {
  if (auto* init = calls().roInitialize.get()) (void)init(roMultithreaded);
}

Result<std::unique_ptr<CaptureSession>> wgcOpen(Handle h, int width, int height) {
  return wgcSession::newSession(reinterpret_cast<HWND>(h), width, height);
}

}  // namespace tessaro::platform::win32

#endif
