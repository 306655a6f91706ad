// The host on Windows: an endpoint is what the MMDevice API and its registry key tell, its mix
// format what its property store holds under PKEY_AudioEngine_DeviceFormat, as the audio service
// reads it.
#include <chrono>
#include <cstring>
#include <thread>

#include "host_platform.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/tool_error.h"

namespace qxhost {

namespace {

HRESULT read_format(REFGUID endpoint, MixFormat* format) {
    qx::com_ptr<IMMDeviceEnumerator> enumerator;
    HRESULT hr =
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(enumerator.put()));
    if (FAILED(hr))
        return hr;
    qx::com_ptr<IMMDevice> device;
    hr = enumerator->GetDevice(qxtool::endpoint_id(endpoint).c_str(), device.put());
    if (FAILED(hr))
        return hr;
    qx::com_ptr<IPropertyStore> store;
    hr = device->OpenPropertyStore(STGM_READ, store.put());
    if (FAILED(hr))
        return hr;
    return qxtool::read_mix_format(store.get(), format);
}

} // namespace

HostEndpoint find_endpoint(const std::string& text) {
    qxtool::Endpoint e = qxtool::resolve_endpoint(text);
    HostEndpoint h;
    h.guid = e.guid;
    h.name = e.name;
    h.gfx = e.gfx;
    h.lfx = e.lfx;
    h.state = e.state;
    if (HRESULT hr = read_format(e.guid, &h.format); FAILED(hr))
        throw qxtool::Error("endpoint " + qxtool::to_utf8(e.name),
                            "no mix format to read: " + qxtool::hresult_reason(hr));
    return h;
}

bool read_mix_format(REFGUID endpoint, MixFormat* format) {
    return SUCCEEDED(read_format(endpoint, format));
}

std::u16string service_name(REFGUID endpoint) {
    std::string text = qxtool::guid_text(endpoint);
    return std::u16string(text.begin(), text.end()); // a braced GUID is ASCII
}

void clear_endpoint_property(REFGUID endpoint, REFPROPERTYKEY key) {
    try {
        qxtool::clear_property(endpoint, key);
        return;
    } catch (const qxtool::Error&) {
        WCHAR braced[40] = {}, fmtid[40] = {};
        StringFromGUID2(endpoint, braced, 40);
        StringFromGUID2(key.fmtid, fmtid, 40);
        const std::wstring path =
            std::wstring(
                L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\") +
            braced + L"\\Properties";
        const std::wstring name = std::wstring(fmtid) + L"," + std::to_wstring(key.pid);
        LSTATUS e = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str());
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
            throw;
    }
}

// The GFX's worker waits on the system's timed wait, which nothing outside it can cut short: the
// render gives it a moment, in which its own timer (50 ms while streaming) may fire.
void hurry_timed_waits() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void flush_notifications() {}

std::vector<CheckerEntry> realtime_checker_record() {
    return {};
}

} // namespace qxhost
