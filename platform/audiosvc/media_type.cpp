// The platform's own media type object: an immutable copy of one wave format, created from a
// WAVEFORMATEX (CreateAudioMediaType) or from an uncompressed format record
// (CreateAudioMediaTypeFromUncompressedAudioFormat).
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "../base/boundary.h"
#include "qxplat/audiosvc.h"
#include "service_platform.h"
#include "../com/com_object.h"

namespace {

constexpr std::uint32_t kHeader = sizeof(WAVEFORMATEX);

// {tttt0000-0000-0010-8000-00AA00389B71}: the subformat that carries a 16-bit format tag.
constexpr GUID subformat_of_tag(WORD tag) {
    GUID g = KSDATAFORMAT_SUBTYPE_PCM;
    g.Data1 = tag;
    return g;
}

bool is_tag_subformat(const GUID& g) {
    return (g.Data1 & 0xFFFF0000u) == 0 && g == subformat_of_tag(static_cast<WORD>(g.Data1));
}

const WAVEFORMATEXTENSIBLE* extensible(const WAVEFORMATEX* f) {
    return f->wFormatTag == WAVE_FORMAT_EXTENSIBLE
               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)
               : nullptr;
}

// PCM and float samples are uncompressed; every other format counts as compressed.
bool compressed(const WAVEFORMATEX* f) {
    WORD tag = f->wFormatTag;
    if (const auto* x = extensible(f)) {
        if (!is_tag_subformat(x->SubFormat))
            return true;
        tag = static_cast<WORD>(x->SubFormat.Data1);
    }
    return tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT;
}

class MediaType final : public qx::com::ComObject<IAudioMediaType> {
  public:
    // Takes ownership of a copy made with operator new[].
    MediaType(BYTE* format, std::uint32_t size, float exact_rate)
        : format_(format), size_(size), exact_rate_(exact_rate) {}

    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!pfCompressed)
                return E_POINTER;
            *pfCompressed = compressed(format()) ? TRUE : FALSE;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* pdwFlags) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!other || !pdwFlags)
                return E_POINTER;
            *pdwFlags = 0;
            const WAVEFORMATEX* mine = format();
            const WAVEFORMATEX* theirs = other->GetAudioFormat();
            if (!theirs)
                return E_INVALIDARG;
            UNCOMPRESSEDAUDIOFORMAT theirs_u{};
            float their_rate = static_cast<float>(theirs->nSamplesPerSec);
            if (SUCCEEDED(other->GetUncompressedAudioFormat(&theirs_u)))
                their_rate = theirs_u.fFramesPerSecond;

            const auto* mx = extensible(mine);
            const auto* tx = extensible(theirs);
            bool same_type = mine->wFormatTag == theirs->wFormatTag &&
                             (!mx || !tx || mx->SubFormat == tx->SubFormat);
            if (same_type)
                *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;

            // The header without cbSize (which belongs to the extra data), and the exact rate.
            bool same_data =
                std::memcmp(mine, theirs, kHeader - sizeof(WORD)) == 0 &&
                (exact_rate_ == their_rate || (std::isnan(exact_rate_) && std::isnan(their_rate)));
            if (same_data)
                *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;

            std::uint32_t their_size =
                theirs->wFormatTag == WAVE_FORMAT_PCM ? kHeader : kHeader + theirs->cbSize;
            if (their_size == size_ &&
                std::memcmp(format_ + kHeader, reinterpret_cast<const BYTE*>(theirs) + kHeader,
                            size_ - kHeader) == 0)
                *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;

            constexpr DWORD all = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES |
                                  AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                                  AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
            return *pdwFlags == all ? S_OK : S_FALSE;
        });
    }

    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return format(); }

    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (!out)
                return E_POINTER;
            const WAVEFORMATEX* f = format();
            if (compressed(f))
                return APOERR_FORMAT_NOT_SUPPORTED;
            UNCOMPRESSEDAUDIOFORMAT u{};
            u.dwSamplesPerFrame = f->nChannels;
            u.dwBytesPerSampleContainer = f->wBitsPerSample / 8u;
            u.fFramesPerSecond = exact_rate_;
            if (const auto* x = extensible(f)) {
                u.guidFormatType = x->SubFormat;
                u.dwValidBitsPerSample = x->Samples.wValidBitsPerSample
                                             ? x->Samples.wValidBitsPerSample
                                             : f->wBitsPerSample;
                u.dwChannelMask = x->dwChannelMask;
            } else {
                u.guidFormatType = subformat_of_tag(f->wFormatTag);
                u.dwValidBitsPerSample = f->wBitsPerSample;
                u.dwChannelMask = 0;
            }
            *out = u;
            return S_OK;
        });
    }

  private:
    ~MediaType() override { delete[] format_; }
    const WAVEFORMATEX* format() const { return reinterpret_cast<const WAVEFORMATEX*>(format_); }

    BYTE* format_;
    std::uint32_t size_;
    float exact_rate_;
};

// Checks what a media type object relies on: the header, the extra bytes the caller says it
// passed, and the extensible record when the tag names one.
HRESULT checked_size(const WAVEFORMATEX* f, std::uint32_t cb, std::uint32_t* size) {
    if (cb < kHeader)
        return E_INVALIDARG;
    if (f->nChannels == 0 || f->nBlockAlign == 0)
        return E_INVALIDARG;
    std::uint32_t need = f->wFormatTag == WAVE_FORMAT_PCM ? kHeader : kHeader + f->cbSize;
    if (need > cb)
        return E_INVALIDARG;
    if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        f->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - kHeader)
        return E_INVALIDARG;
    *size = need;
    return S_OK;
}

HRESULT create(const WAVEFORMATEX* f, std::uint32_t cb, float exact_rate, IAudioMediaType** out) {
    std::uint32_t size = 0;
    if (HRESULT hr = checked_size(f, cb, &size); FAILED(hr))
        return hr;
    auto* copy = new (std::nothrow) BYTE[size];
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, f, size);
    if (f->wFormatTag == WAVE_FORMAT_PCM)
        reinterpret_cast<WAVEFORMATEX*>(copy)->cbSize = 0; // ignored for PCM
    auto* mt = new (std::nothrow) MediaType(copy, size, exact_rate);
    if (!mt) {
        delete[] copy;
        return E_OUTOFMEMORY;
    }
    *out = mt;
    return S_OK;
}

} // namespace

extern "C" HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat,
                                               UINT32 cbAudioFormatSize,
                                               IAudioMediaType** ppIAudioMediaType) {
    qx::rt::note("CreateAudioMediaType");
    if (!ppIAudioMediaType)
        return E_POINTER;
    *ppIAudioMediaType = nullptr;
    if (!pAudioFormat)
        return E_POINTER;
    if (auto o = qx::faults::check("CreateAudioMediaType"))
        return o.code ? static_cast<HRESULT>(o.code) : E_OUTOFMEMORY;
    return create(pAudioFormat, cbAudioFormatSize, static_cast<float>(pAudioFormat->nSamplesPerSec),
                  ppIAudioMediaType);
}

extern "C" HRESULT WINAPI CreateAudioMediaTypeFromUncompressedAudioFormat(
    const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat, IAudioMediaType** ppIAudioMediaType) {
    qx::rt::note("CreateAudioMediaTypeFromUncompressedAudioFormat");
    if (!ppIAudioMediaType)
        return E_POINTER;
    *ppIAudioMediaType = nullptr;
    const UNCOMPRESSEDAUDIOFORMAT* u = pUncompressedAudioFormat;
    if (!u)
        return E_POINTER;
    if (auto o = qx::faults::check("CreateAudioMediaTypeFromUncompressedAudioFormat"))
        return o.code ? static_cast<HRESULT>(o.code) : E_OUTOFMEMORY;
    // Everything must fit the 16-bit members of the wave format it becomes.
    if (u->dwSamplesPerFrame == 0 || u->dwSamplesPerFrame > 0xFFFF ||
        u->dwBytesPerSampleContainer == 0 || u->dwBytesPerSampleContainer > 0x1FFF ||
        u->dwValidBitsPerSample == 0 || u->dwValidBitsPerSample > 8 * u->dwBytesPerSampleContainer)
        return E_INVALIDARG;
    if (!(u->fFramesPerSecond >= 1.0f && u->fFramesPerSecond < 4294967296.0f))
        return E_INVALIDARG;
    std::uint64_t align = std::uint64_t{u->dwSamplesPerFrame} * u->dwBytesPerSampleContainer;
    auto rate = static_cast<std::uint32_t>(u->fFramesPerSecond);
    if (align > 0xFFFF || align * rate > 0xFFFFFFFFull)
        return E_INVALIDARG;

    WAVEFORMATEXTENSIBLE x{};
    x.Format.nChannels = static_cast<WORD>(u->dwSamplesPerFrame);
    x.Format.nSamplesPerSec = rate;
    x.Format.nBlockAlign = static_cast<WORD>(align);
    x.Format.nAvgBytesPerSec = static_cast<DWORD>(align * rate);
    x.Format.wBitsPerSample = static_cast<WORD>(8 * u->dwBytesPerSampleContainer);
    bool plain_type = u->guidFormatType == KSDATAFORMAT_SUBTYPE_PCM ||
                      u->guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::uint32_t size = sizeof(WAVEFORMATEXTENSIBLE);
    if (plain_type && u->dwSamplesPerFrame <= 2 && u->dwChannelMask == 0 &&
        u->dwValidBitsPerSample == 8 * u->dwBytesPerSampleContainer) {
        // The plain header says all of it.
        x.Format.wFormatTag = static_cast<WORD>(u->guidFormatType.Data1);
        x.Format.cbSize = 0;
        size = kHeader;
    } else {
        x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - kHeader;
        x.Samples.wValidBitsPerSample = static_cast<WORD>(u->dwValidBitsPerSample);
        x.dwChannelMask = u->dwChannelMask;
        x.SubFormat = u->guidFormatType;
    }
    return create(&x.Format, size, u->fFramesPerSecond, ppIAudioMediaType);
}
