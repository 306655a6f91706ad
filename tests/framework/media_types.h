// Wave formats and media types for the framework's tests: the platform's own media types, as
// the audio service would hand them over, and a scripted stand-in for the cases no real media
// type produces (a failing read, a record no wave format can carry, a foreign wave format).
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/platform.h"
#include "../module/module_fixture.h"

namespace qxtest {

// {tttt0000-0000-0010-8000-00AA00389B71}
inline GUID SubFormatOf(WORD tag) {
    GUID g = KSDATAFORMAT_SUBTYPE_PCM;
    g.Data1 = tag;
    return g;
}

inline constexpr GUID kOddSubFormat = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// A plain format for one or two channels without a mask, an extensible one otherwise.
inline WAVEFORMATEXTENSIBLE Wave(WORD tag, WORD channels, WORD bits, DWORD rate, DWORD mask = 0,
                                 WORD validBits = 0) {
    WAVEFORMATEXTENSIBLE x{};
    WAVEFORMATEX& w = x.Format;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    if (channels <= 2 && mask == 0 && (validBits == 0 || validBits == bits)) {
        w.wFormatTag = tag;
        return x;
    }
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.cbSize = 22;
    x.Samples.wValidBitsPerSample = validBits ? validBits : bits;
    x.dwChannelMask = mask;
    x.SubFormat = SubFormatOf(tag);
    return x;
}
inline WAVEFORMATEXTENSIBLE Float(WORD channels, DWORD rate, DWORD mask = 0) {
    return Wave(WAVE_FORMAT_IEEE_FLOAT, channels, 32, rate, mask);
}
inline WAVEFORMATEXTENSIBLE Pcm(WORD channels, WORD bits, DWORD rate, DWORD mask = 0) {
    return Wave(WAVE_FORMAT_PCM, channels, bits, rate, mask);
}
inline UINT32 SizeOf(const WAVEFORMATEXTENSIBLE& x) {
    return x.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? 40u : 18u;
}

inline UNCOMPRESSEDAUDIOFORMAT Uncompressed(const GUID& type, DWORD channels, DWORD bytes,
                                            DWORD validBits, FLOAT rate, DWORD mask = 0) {
    UNCOMPRESSEDAUDIOFORMAT u{};
    u.guidFormatType = type;
    u.dwSamplesPerFrame = channels;
    u.dwBytesPerSampleContainer = bytes;
    u.dwValidBitsPerSample = validBits;
    u.fFramesPerSecond = rate;
    u.dwChannelMask = mask;
    return u;
}

// The audio service's media types, made by the platform.
inline Ref<IAudioMediaType> PlatformType(const WAVEFORMATEXTENSIBLE& x) {
    Ref<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaType(&x.Format, SizeOf(x), type.put()), S_OK);
    return type;
}
inline Ref<IAudioMediaType> PlatformType(const UNCOMPRESSEDAUDIOFORMAT& u) {
    Ref<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, type.put()), S_OK);
    return type;
}

// The record a media type of the audio engine derives from a wave format.
inline UNCOMPRESSEDAUDIOFORMAT RecordOf(const WAVEFORMATEXTENSIBLE& x) {
    const WAVEFORMATEX& w = x.Format;
    const bool ext = w.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    UNCOMPRESSEDAUDIOFORMAT u{};
    u.guidFormatType = ext ? x.SubFormat : SubFormatOf(w.wFormatTag);
    u.dwSamplesPerFrame = w.nChannels;
    u.dwBytesPerSampleContainer = w.wBitsPerSample / 8u;
    u.dwValidBitsPerSample = ext ? x.Samples.wValidBitsPerSample : w.wBitsPerSample;
    u.fFramesPerSecond = static_cast<FLOAT>(w.nSamplesPerSec);
    u.dwChannelMask = ext ? x.dwChannelMask : 0;
    return u;
}

// The current reference count of an object, read by a balanced AddRef and Release.
inline ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// A media type that reports a given record (or fails to), and a given wave format held in a
// block of exactly its own size.
class ScriptedMediaType final : public IAudioMediaType {
  public:
    static Ref<IAudioMediaType> Reporting(const UNCOMPRESSEDAUDIOFORMAT& u) {
        auto* t = new ScriptedMediaType;
        t->record_ = u;
        return Ref<IAudioMediaType>(t);
    }
    static Ref<IAudioMediaType> Failing(HRESULT hr) {
        auto* t = new ScriptedMediaType;
        t->result_ = hr;
        return Ref<IAudioMediaType>(t);
    }
    // A wave format answered as the audio engine's own media types answer it, for a target
    // whose platform makes none.
    static Ref<IAudioMediaType> Answering(const WAVEFORMATEXTENSIBLE& x) {
        Ref<IAudioMediaType> t = Holding(&x.Format, SizeOf(x));
        static_cast<ScriptedMediaType*>(t.get())->record_ = RecordOf(x);
        return t;
    }
    static Ref<IAudioMediaType> Holding(const void* format, std::size_t size) {
        auto* t = new ScriptedMediaType;
        const auto* bytes = static_cast<const BYTE*>(format);
        t->format_.assign(bytes, bytes + size);
        return Ref<IAudioMediaType>(t);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IAudioMediaType)))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IAudioMediaType*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
        if (!pfCompressed)
            return E_POINTER;
        *pfCompressed = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType*, DWORD* pdwFlags) override {
        if (pdwFlags)
            *pdwFlags = 0;
        return S_FALSE;
    }
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override {
        return format_.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(format_.data());
    }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* p) override {
        if (!p)
            return E_POINTER;
        if (FAILED(result_))
            return result_;
        *p = record_;
        return S_OK;
    }

  private:
    ScriptedMediaType() = default;
    ~ScriptedMediaType() = default;

    std::atomic<ULONG> refs_{1};
    HRESULT result_ = S_OK;
    UNCOMPRESSEDAUDIOFORMAT record_{};
    std::vector<BYTE> format_;
};

} // namespace qxtest
