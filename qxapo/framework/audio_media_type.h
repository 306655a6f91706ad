// CAudioMediaTypeObject: the module's own IAudioMediaType, an immutable copy of one wave
// format, in which format queries hand a suggested format back to the audio service.
#pragma once

#include "qxapo/platform.h"

namespace qxapo {

// {tttt0000-0000-0010-8000-00AA00389B71}: the subformat that carries format tag tttt. The
// module's own constants, so that no import library has to provide the named ones.
constexpr GUID SubFormatOfTag(WORD tag) {
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID kSubFormatPcm = SubFormatOfTag(WAVE_FORMAT_PCM);
inline constexpr GUID kSubFormatIeeeFloat = SubFormatOfTag(WAVE_FORMAT_IEEE_FLOAT);

} // namespace qxapo

class CAudioMediaTypeObject final : public IAudioMediaType {
  public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAudioMediaType
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) override;
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
    HRESULT STDMETHODCALLTYPE
    GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) override;

  private:
    friend HRESULT NewMediaTypeFromWaveFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize,
                                              IAudioMediaType** ppMediaType, FLOAT rateOverride);

    CAudioMediaTypeObject();
    ~CAudioMediaTypeObject();
    CAudioMediaTypeObject(const CAudioMediaTypeObject&) = delete;
    CAudioMediaTypeObject& operator=(const CAudioMediaTypeObject&) = delete;

    static HRESULT Create(CAudioMediaTypeObject** object);
    static void Destroy(CAudioMediaTypeObject* object);
    HRESULT StoreFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize);

    LONG refs_ = 0;
    UINT32 compressed_ = 0;
    WAVEFORMATEX* format_ = nullptr;
    // Reported as the frame rate instead of nSamplesPerSec when not 0.0, so that a suggested
    // fractional rate survives the integer member of the wave format.
    FLOAT rateOverride_ = 0.0f;
};

// A new media type holding a copy of format (cbFormatSize bytes readable at format), with one
// reference for the caller. A null format makes a media type that holds none.
HRESULT NewMediaTypeFromWaveFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize,
                                   IAudioMediaType** ppMediaType, FLOAT rateOverride);

// A new media type for an uncompressed format: a plain wave format for one or two channels
// whose samples fill their containers, an extensible one otherwise; the exact rate is kept.
HRESULT NewMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* format,
                                     IAudioMediaType** ppMediaType);
