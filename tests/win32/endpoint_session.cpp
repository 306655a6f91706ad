/*
 * Finds the default render endpoint, reads and removes its stored properties, provides small COM
 * objects to hand to an audio object, and runs the command-line tool that sits beside the module.
 * The endpoint's full id opens its property store, while the GUID cut from that id names its
 * registry key. The lookups answer failure with an empty result, so callers must check before use.
 * COM has to be initialized on the calling thread before the endpoint functions are called. The
 * COM objects here count references but never delete themselves, so whoever makes them must
 * outlive their users.
 */
#include "endpoint_session.h"

#include <cstring>

namespace qxtest {

std::optional<RenderEndpoint> DefaultRenderEndpoint() {
    Ref<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.put_void())))
        return std::nullopt;
    Ref<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(
            eRender, eConsole, reinterpret_cast<IMMDevice**>(device.put_void()))))
        return std::nullopt;
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id)
        return std::nullopt;
    RenderEndpoint endpoint{id, {}};
    CoTaskMemFree(id);
    // An id looks like {0.0.0.00000000}.{GUID}. There the match is at 15, and adding 2 starts the
    // cut at 17, on the GUID's own opening brace. The braces stay because the registry key's name
    // has them.
    const std::size_t dot = endpoint.id.find(L"}.{");
    if (dot == std::wstring::npos)
        return std::nullopt;
    endpoint.guid = endpoint.id.substr(dot + 2);
    return endpoint;
}

Ref<IPropertyStore> OpenEndpointStore(const std::wstring& id, DWORD mode) {
    Ref<IPropertyStore> store;
    Ref<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.put_void())))
        return store;
    Ref<IMMDevice> device;
    if (FAILED(enumerator->GetDevice(id.c_str(), reinterpret_cast<IMMDevice**>(device.put_void()))))
        return store;
    // The result is not passed on: if the store cannot be opened in this mode, the caller sees it
    // only as an empty reference.
    device->OpenPropertyStore(mode, reinterpret_cast<IPropertyStore**>(store.put_void()));
    return store;
}

// Goes to the registry directly because IPropertyStore has no call that removes a value. The
// value's name is the format GUID in braces, a comma and the pid in decimal. A value that is not
// there is no error, as the result is dropped.
void ForgetEndpointProperty(const std::wstring& guid, const PROPERTYKEY& key) {
    wchar_t fmtid[40] = {};
    StringFromGUID2(key.fmtid, fmtid, 40);
    const std::wstring path =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + guid +
        L"\\Properties";
    const std::wstring name = std::wstring(fmtid) + L"," + std::to_wstring(key.pid);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str());
}

// Gives nothing for a null store, a failed read or any type but VT_UI4, so a missing property is
// not mistaken for a stored 0.
std::optional<UINT32> ReadUInt(IPropertyStore* store, const PROPERTYKEY& key) {
    PROPVARIANT value;
    // Must come first, since the clearing below also runs when GetValue was never called.
    PropVariantInit(&value);
    std::optional<UINT32> result;
    if (store && SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_UI4)
        result = value.ulVal;
    PropVariantClear(&value);
    return result;
}

HRESULT STDMETHODCALLTYPE SystemEffectsStore::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IPropertyStore)))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IPropertyStore*>(this);
    return S_OK;
}
ULONG STDMETHODCALLTYPE SystemEffectsStore::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs));
}
// Reaching zero frees nothing; the count only records the references.
ULONG STDMETHODCALLTYPE SystemEffectsStore::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&refs));
}
HRESULT STDMETHODCALLTYPE SystemEffectsStore::GetCount(DWORD* count) {
    *count = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE SystemEffectsStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    PropVariantInit(value);
    // A key this store does not have is answered with S_OK and an empty value, as property stores
    // do, and not with an error.
    if (!IsEqualGUID(key.fmtid, PKEY_AudioEndpoint_GUID.fmtid) ||
        key.pid != PKEY_AudioEndpoint_GUID.pid)
        return S_OK;
    const std::size_t bytes = (guid_.size() + 1) * sizeof(wchar_t);
    // PropVariantClear frees a VT_LPWSTR with CoTaskMemFree, so the copy must come from the
    // matching allocator. The size includes the terminator: 38 characters take 78 bytes.
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!value->pwszVal)
        return E_OUTOFMEMORY;
    std::memcpy(value->pwszVal, guid_.c_str(), bytes);
    // Set last, so after a failed allocation the value is still VT_EMPTY and can be cleared.
    value->vt = VT_LPWSTR;
    return S_OK;
}

MediaType::MediaType(UINT32 channels, UINT32 rate, bool floatSamples, UINT32 bits)
    : float_(floatSamples) {
    format_.wFormatTag = floatSamples ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format_.nChannels = static_cast<WORD>(channels);
    format_.nSamplesPerSec = rate;
    format_.wBitsPerSample = static_cast<WORD>(bits);
    // Two channels of 32 bits give 2 * 32 / 8 = 8 bytes a frame, and at 48000 Hz the next line
    // gives 384000 bytes a second.
    format_.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format_.nAvgBytesPerSec = format_.nBlockAlign * rate;
}
HRESULT STDMETHODCALLTYPE MediaType::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IAudioMediaType)))
        return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IAudioMediaType*>(this);
    return S_OK;
}
ULONG STDMETHODCALLTYPE MediaType::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs));
}
ULONG STDMETHODCALLTYPE MediaType::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&refs));
}
HRESULT STDMETHODCALLTYPE MediaType::IsCompressedFormat(BOOL* compressed) {
    *compressed = FALSE;
    return S_OK;
}
// Compares tag, channels, rate and bits, and sets both flags or none. A null type, or one without
// a wave format, is unequal and not an error.
HRESULT STDMETHODCALLTYPE MediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
    *flags = 0;
    const WAVEFORMATEX* theirs = other ? other->GetAudioFormat() : nullptr;
    if (!theirs)
        return S_FALSE;
    const bool same = theirs->wFormatTag == format_.wFormatTag &&
                      theirs->nChannels == format_.nChannels &&
                      theirs->nSamplesPerSec == format_.nSamplesPerSec &&
                      theirs->wBitsPerSample == format_.wBitsPerSample;
    if (same)
        *flags = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    return same ? S_OK : S_FALSE;
}
HRESULT STDMETHODCALLTYPE MediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* u) {
    u->guidFormatType = float_ ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    u->dwSamplesPerFrame = format_.nChannels;
    u->dwBytesPerSampleContainer = format_.wBitsPerSample / 8u;
    // Every bit of the container counts as valid, so 24 bits here means packed in 3 bytes, not 24
    // in 32.
    u->dwValidBitsPerSample = format_.wBitsPerSample;
    u->fFramesPerSecond = static_cast<FLOAT>(format_.nSamplesPerSec);
    u->dwChannelMask = 0;
    return S_OK;
}

void ClearParameterStore() {
    // The tree goes first because RegDeleteKeyW refuses a key that still has subkeys. Results are
    // dropped, so a store that does not exist is fine.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Velmora");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Velmora");
}

std::optional<DWORD> StoredParamTime(int device) {
    const std::wstring key = L"Software\\Velmora\\" + std::to_wstring(device);
    DWORD value = 0, size = sizeof(value);
    // The type filter makes a ParamTime of another type fail like a missing one, so a returned 0
    // was really stored.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ParamTime", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

ToolRun RunCtl(const std::wstring& arguments) {
    ToolRun run;
    // Set now so that the early return and a failed start also carry a usable time; a finished run
    // overwrites it.
    QueryPerformanceCounter(&run.exitedAt);
    std::wstring tool = ModulePath();
    // Keeps the folder with its trailing separator, so the tool is taken from beside the module.
    tool.erase(tool.find_last_of(L"\\/") + 1);
    tool += L"qxapo-ctl.exe";
    // The quotes keep a path with spaces together as the first argument.
    std::wstring command = L"\"" + tool + L"\" " + arguments;

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return run;
    // The pipe was made with both ends inheritable; the child should get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Only the child holds the write end now, so the read ends when the child does.
    CloseHandle(writeEnd);
    if (started) {
        char chunk[4096];
        DWORD got = 0;
        // Reading comes before waiting: a child that filled the pipe would block on its write and
        // never exit if nobody read.
        while (ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got > 0)
            run.output.append(chunk, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        // Taken straight after the wait, so the time lies as close to the exit as possible.
        QueryPerformanceCounter(&run.exitedAt);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return run;
}

// With a frequency of 10000000, 25000 ticks are 2.5 ms. The result is negative when the second
// time is the earlier one.
double MillisecondsBetween(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

} // namespace qxtest
