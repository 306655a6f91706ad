// What the streaming checks share: the machine's render endpoint and its stores as the audio
// engine hands them to the effects, float media types, the parameter store in the registry, and
// qxapo-ctl.exe run as a user runs it, from the checks' own folder.
#pragma once

#include <optional>
#include <string>

#include "module_fixture.h"

namespace qxtest {

struct RenderEndpoint {
    std::wstring id;   // {0.0.0.00000000}.{GUID}
    std::wstring guid; // {GUID}
};

// The default render endpoint (console role); nothing when the machine has none.
std::optional<RenderEndpoint> DefaultRenderEndpoint();

// The endpoint's property store, opened by id; null on failure.
Ref<IPropertyStore> OpenEndpointStore(const std::wstring& id, DWORD mode);

// Removes a property from the endpoint's store where the registry keeps it (its Properties key,
// the value "{fmtid},pid"): the property store itself has no call for that.
void ForgetEndpointProperty(const std::wstring& guid, const PROPERTYKEY& key);

// A VT_UI4 value of the store; nothing when it is absent or of another type.
std::optional<UINT32> ReadUInt(IPropertyStore* store, const PROPERTYKEY& key);

// The system-effects store as the audio engine passes it: read-only, answering the endpoint's
// GUID and nothing else.
class SystemEffectsStore final : public IPropertyStore {
  public:
    explicit SystemEffectsStore(std::wstring guid) : guid_(std::move(guid)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

    LONG refs = 1; // on the test's stack: the count only shows that every reference came back

  private:
    std::wstring guid_;
};

// An uncompressed format as the audio engine describes a connection: float or integer PCM,
// any channel count, at a rate. Lives on the test's stack like the store above.
class MediaType final : public IAudioMediaType {
  public:
    MediaType(UINT32 channels, UINT32 rate, bool floatSamples = true, UINT32 bits = 32);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &format_; }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* u) override;

    LONG refs = 1;

  private:
    WAVEFORMATEX format_{};
    bool float_;
};

// The parameter store's root, HKLM\Software\Velmora, removed with everything under it.
void ClearParameterStore();
// The "ParamTime" of device number n in the parameter store; nothing when absent.
std::optional<DWORD> StoredParamTime(int device);

struct ToolRun {
    DWORD exitCode = ~0u;
    std::string output;     // standard output and standard error, as the tool wrote them
    LARGE_INTEGER exitedAt; // the performance counter when the tool's process had ended
};

// qxapo-ctl.exe from this program's folder with the arguments given, waited for.
ToolRun RunCtl(const std::wstring& arguments);

// Milliseconds between two performance-counter readings.
double MillisecondsBetween(LARGE_INTEGER from, LARGE_INTEGER to);

} // namespace qxtest
