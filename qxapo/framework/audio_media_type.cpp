#include "qxapo/framework/audio_media_type.h"

#include <cstring>
#include <new>

#include "qxapo/com/module_lock.h"

namespace {

using qxapo::kSubFormatIeeeFloat;
using qxapo::kSubFormatPcm;
using qxapo::SubFormatOfTag;

constexpr UINT32 kHeaderSize = sizeof(WAVEFORMATEX);
constexpr UINT32 kExtensibleSize = sizeof(WAVEFORMATEXTENSIBLE);
// The packed records are 18 and 40 bytes, so an extensible format needs a cbSize of at least 22.
constexpr WORD kExtensibleExtra = kExtensibleSize - kHeaderSize;
// The platform's arithmetic-overflow error in HRESULT form.
constexpr HRESULT kArithmeticOverflow = static_cast<HRESULT>(0x80070216u);

// The tag a subformat carries, or 0 when it does not follow the pattern.
WORD TagOfSubFormat(const GUID& subFormat) {
    const WORD tag = static_cast<WORD>(subFormat.Data1 & 0xFFFFu);
    return IsEqualGUID(subFormat, SubFormatOfTag(tag)) ? tag : static_cast<WORD>(0);
}

const WAVEFORMATEXTENSIBLE* AsExtensible(const WAVEFORMATEX* format) {
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
}

// The average byte rate may be off by up to 5 percent of what the block size and rate give.
// The expected value is what the record's 32-bit member would hold.
bool ByteRateWithinBand(const WAVEFORMATEX* format) {
    // Stereo 16-bit at 48000 gives 192000, so the band runs from 182400 to 201600. The upper bound
    // is widened to 64 bits because the added twentieth could carry past 32.
    const UINT32 expected = format->nSamplesPerSec * static_cast<UINT32>(format->nBlockAlign);
    const ULONGLONG low = expected - expected / 20u;
    const ULONGLONG high = static_cast<ULONGLONG>(expected) + expected / 20u;
    return format->nAvgBytesPerSec >= low && format->nAvgBytesPerSec <= high;
}

// Whether the cbFormatSize bytes at format hold a wave format a media type can take. The
// header, and for an extensible format the whole extensible record, must lie within the
// caller's bytes before any of it is read.
bool IsValidWaveFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize) {
    if (cbFormatSize < kHeaderSize)
        return false;
    const bool extensible = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (extensible && cbFormatSize < kExtensibleSize)
        return false;

    // An extensible format is judged by the tag inside its subformat. A subformat outside the
    // pattern gives 0, which matches neither branch below, so the block size and byte rate rules
    // do not apply to it.
    WORD tag = format->wFormatTag;
    if (extensible)
        tag = TagOfSubFormat(AsExtensible(format)->SubFormat);

    const UINT32 channels = format->nChannels;
    const UINT32 bits = format->wBitsPerSample;
    if (tag == WAVE_FORMAT_PCM) {
        if (channels == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return false;
        if (format->nBlockAlign != (bits / 8u) * channels || !ByteRateWithinBand(format))
            return false;
    } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        if (channels == 0 || (bits != 32 && bits != 64))
            return false;
        if (format->nBlockAlign != bits * channels / 8u || !ByteRateWithinBand(format))
            return false;
    }

    if (extensible) {
        // cbSize must cover the 22 extra bytes, and the valid bits must fit the container: 24 in
        // 32 passes, 32 in 24 does not.
        if (format->cbSize < kExtensibleExtra ||
            AsExtensible(format)->Samples.wValidBitsPerSample > format->wBitsPerSample)
            return false;
    }
    return true;
}

// How many bytes a media type keeps of a format: a PCM format is its header alone.
UINT32 HeldSize(const WAVEFORMATEX* format) {
    return format->wFormatTag == WAVE_FORMAT_PCM ? kHeaderSize : kHeaderSize + format->cbSize;
}

// Truncated toward zero; a rate no unsigned 32-bit value holds becomes the nearest one, and a
// rate that is not a number becomes 0.
DWORD WholeSamplesPerSec(FLOAT rate) {
    // The negated comparison makes NaN land here along with zero and negative rates. The limit
    // below is 2^32, since converting a float that the target type cannot hold is undefined.
    if (!(rate > 0.0f))
        return 0;
    if (rate >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<DWORD>(rate);
}

// A zero in one side's member stands for any value, so the other side's members that depend
// on it are left out of the comparison.
void BlankWildcards(const WAVEFORMATEX& from, WAVEFORMATEX& other) {
    if (from.nChannels == 0) {
        other.nChannels = 0;
        other.nAvgBytesPerSec = 0;
        other.nBlockAlign = 0;
    }
    if (from.nSamplesPerSec == 0) {
        other.nSamplesPerSec = 0;
        other.nAvgBytesPerSec = 0;
    }
    if (from.wBitsPerSample == 0) {
        other.wBitsPerSample = 0;
        other.nBlockAlign = 0;
    }
    if (from.wFormatTag == 0)
        other.wFormatTag = 0;
}

} // namespace

CAudioMediaTypeObject::CAudioMediaTypeObject() {
    // A media type the caller still holds keeps the module's code loaded.
    qxapo::com::LockModule();
}

CAudioMediaTypeObject::~CAudioMediaTypeObject() {
    if (format_)
        HeapFree(GetProcessHeap(), 0, format_);
    qxapo::com::UnlockModule();
}

HRESULT CAudioMediaTypeObject::Create(CAudioMediaTypeObject** object) {
    *object = nullptr;
    // The object is built with placement new in process heap memory, so it must be ended through
    // Destroy, which pairs the destructor call with HeapFree. A plain delete would hand the memory
    // to the wrong allocator.
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CAudioMediaTypeObject));
    if (!memory)
        return E_OUTOFMEMORY;
    *object = new (memory) CAudioMediaTypeObject();
    return S_OK;
}

void CAudioMediaTypeObject::Destroy(CAudioMediaTypeObject* object) {
    object->~CAudioMediaTypeObject();
    HeapFree(GetProcessHeap(), 0, object);
}

HRESULT CAudioMediaTypeObject::StoreFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize) {
    if (!format || !IsValidWaveFormat(format, cbFormatSize))
        return E_INVALIDARG;
    // The bytes cbSize announces must lie within the caller's buffer even for PCM, where they are
    // then dropped: a PCM format with cbSize 10 needs 28 bytes, of which 18 are kept.
    const ULONGLONG needed = static_cast<ULONGLONG>(format->cbSize) + kHeaderSize;
    if (needed > 0xFFFFFFFFull)
        return kArithmeticOverflow;
    if (needed > cbFormatSize)
        return E_INVALIDARG;

    // Validation is over by now, so a rejected format leaves the earlier one in place, while a
    // failed allocation below leaves the object with no format. Pointers obtained earlier from
    // GetAudioFormat become invalid here.
    if (format_) {
        HeapFree(GetProcessHeap(), 0, format_);
        format_ = nullptr;
    }
    const UINT32 size = HeldSize(format);
    auto* copy = static_cast<WAVEFORMATEX*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, format, size);
    // Whatever a PCM format says follows it is not kept, so the copy says nothing follows.
    if (copy->wFormatTag == WAVE_FORMAT_PCM)
        copy->cbSize = 0;
    format_ = copy;

    switch (copy->wFormatTag) {
    case WAVE_FORMAT_UNKNOWN:
        break;
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
        compressed_ = 0;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        const GUID& sub = AsExtensible(copy)->SubFormat;
        const bool uncompressed =
            IsEqualGUID(sub, kSubFormatPcm) || IsEqualGUID(sub, kSubFormatIeeeFloat);
        compressed_ = uncompressed ? 0 : 1;
        break;
    }
    default:
        compressed_ = 1;
        break;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAudioMediaTypeObject::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_INVALIDARG;
    *ppvObject = nullptr;
    if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IAudioMediaType)))
        return E_NOINTERFACE;
    *ppvObject = static_cast<IAudioMediaType*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CAudioMediaTypeObject::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

ULONG STDMETHODCALLTYPE CAudioMediaTypeObject::Release() {
    // The count is returned from this local because refs_ no longer exists once Destroy has run.
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0)
        Destroy(this);
    return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE CAudioMediaTypeObject::IsCompressedFormat(BOOL* pfCompressed) {
    if (!pfCompressed)
        return E_INVALIDARG;
    *pfCompressed = compressed_ ? TRUE : FALSE;
    return S_OK;
}

// Lends the held copy without passing ownership: it stays valid until the format is replaced or
// the object is destroyed. The result is null when the media type was made without a format.
const WAVEFORMATEX* STDMETHODCALLTYPE CAudioMediaTypeObject::GetAudioFormat() {
    return format_;
}

HRESULT STDMETHODCALLTYPE CAudioMediaTypeObject::GetUncompressedAudioFormat(
    UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) {
    if (!pUncompressedAudioFormat || !format_)
        return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT u{};
    u.dwSamplesPerFrame = format_->nChannels;
    // Container bytes come from the sample width, while valid bits come from the extensible record
    // when there is one: 24 valid bits in a 32-bit container report 4 and 24.
    u.dwBytesPerSampleContainer = format_->wBitsPerSample / 8u;
    u.fFramesPerSecond = static_cast<FLOAT>(format_->nSamplesPerSec);
    if (format_->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // A held extensible format always carries the whole extensible record.
        const WAVEFORMATEXTENSIBLE* x = AsExtensible(format_);
        u.guidFormatType = x->SubFormat;
        u.dwValidBitsPerSample = x->Samples.wValidBitsPerSample;
        u.dwChannelMask = x->dwChannelMask;
    } else {
        u.guidFormatType = SubFormatOfTag(format_->wFormatTag);
        u.dwValidBitsPerSample = format_->wBitsPerSample;
        u.dwChannelMask = 0;
    }
    // The override restores what the header truncated, for example 44099.5 where nSamplesPerSec
    // holds 44099. Zero means no override.
    if (rateOverride_ != 0.0f)
        u.fFramesPerSecond = rateOverride_;
    *pUncompressedAudioFormat = u;
    return S_OK;
}

// Compares in three stages: type, header data, then the bytes after the header. Each stage adds
// its flag before the next one runs, so S_FALSE can come with flags for the stages that passed.
// Two media types without a format count as equal.
HRESULT STDMETHODCALLTYPE CAudioMediaTypeObject::IsEqual(IAudioMediaType* pIAudioType,
                                                         DWORD* pdwFlags) {
    constexpr DWORD kAll = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                           AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    if (!pIAudioType || !pdwFlags)
        return E_INVALIDARG;
    *pdwFlags = 0;
    if (pIAudioType == static_cast<IAudioMediaType*>(this)) {
        *pdwFlags = kAll;
        return S_OK;
    }

    const WAVEFORMATEX* mine = format_;
    const WAVEFORMATEX* theirs = pIAudioType->GetAudioFormat();
    if (!theirs) {
        if (mine)
            return S_FALSE;
        *pdwFlags = kAll;
        return S_OK;
    }
    if (!mine)
        return S_FALSE;

    // Blanking works on header copies, since neither side's own format may change. Running it in
    // both directions lets a zero on either side act as the wildcard.
    WAVEFORMATEX a;
    WAVEFORMATEX b;
    std::memcpy(&a, mine, kHeaderSize);
    std::memcpy(&b, theirs, kHeaderSize);
    BlankWildcards(a, b);
    BlankWildcards(b, a);
    if (b.wFormatTag == WAVE_FORMAT_PCM)
        b.cbSize = 0;
    if (a.wFormatTag == WAVE_FORMAT_PCM)
        a.cbSize = 0;

    if (a.wFormatTag != b.wFormatTag)
        return S_FALSE;
    if (mine->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Their subformat is read only where their own header says it is there; a format that
        // matched through the wildcard tag has none, and any type is then theirs.
        if (theirs->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            if (theirs->cbSize < kExtensibleExtra ||
                !IsEqualGUID(AsExtensible(mine)->SubFormat, AsExtensible(theirs)->SubFormat))
                return S_FALSE;
        }
    }
    if (a.cbSize != b.cbSize)
        return S_FALSE;
    *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;

    if (std::memcmp(&a, &b, kHeaderSize) != 0)
        return S_FALSE;
    *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;

    // Sizes come from the unblanked headers. Two PCM formats both give 18, so the comparison below
    // covers zero bytes; two extensible ones with cbSize 22 compare valid bits, channel mask and
    // subformat.
    const UINT32 size = HeldSize(mine);
    if (size != HeldSize(theirs))
        return S_FALSE;
    const auto* mineExtra = reinterpret_cast<const BYTE*>(mine) + kHeaderSize;
    const auto* theirExtra = reinterpret_cast<const BYTE*>(theirs) + kHeaderSize;
    if (std::memcmp(mineExtra, theirExtra, size - kHeaderSize) != 0)
        return S_FALSE;
    *pdwFlags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return S_OK;
}

HRESULT NewMediaTypeFromWaveFormat(const WAVEFORMATEX* format, UINT32 cbFormatSize,
                                   IAudioMediaType** ppMediaType, FLOAT rateOverride) {
    if (!ppMediaType)
        return E_INVALIDARG;
    *ppMediaType = nullptr;

    CAudioMediaTypeObject* object = nullptr;
    HRESULT hr = CAudioMediaTypeObject::Create(&object);
    if (FAILED(hr))
        return hr;
    if (format) {
        hr = object->StoreFormat(format, cbFormatSize);
        if (FAILED(hr)) {
            // No reference has been handed out yet, so the object is destroyed directly instead of
            // released.
            CAudioMediaTypeObject::Destroy(object);
            return hr;
        }
    }
    object->rateOverride_ = rateOverride;
    hr = object->QueryInterface(QX_IIDOF(IAudioMediaType), reinterpret_cast<void**>(ppMediaType));
    if (FAILED(hr)) {
        CAudioMediaTypeObject::Destroy(object);
        *ppMediaType = nullptr;
    }
    return hr;
}

HRESULT NewMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* format,
                                     IAudioMediaType** ppMediaType) {
    if (ppMediaType)
        *ppMediaType = nullptr;
    if (!format)
        return E_POINTER;

    WAVEFORMATEXTENSIBLE x{};
    WAVEFORMATEX& w = x.Format;
    w.nChannels = static_cast<WORD>(format->dwSamplesPerFrame);
    w.nSamplesPerSec = WholeSamplesPerSec(format->fFramesPerSecond);
    w.nBlockAlign = static_cast<WORD>(format->dwBytesPerSampleContainer * w.nChannels);
    // Computed modulo 2^32, just as ByteRateWithinBand computes its expected value, so the two
    // agree even when the product wraps.
    w.nAvgBytesPerSec = static_cast<DWORD>(w.nBlockAlign) * w.nSamplesPerSec;
    w.wBitsPerSample = static_cast<WORD>(8u * format->dwBytesPerSampleContainer);

    const bool pcm = IsEqualGUID(format->guidFormatType, kSubFormatPcm);
    const bool ieeeFloat = IsEqualGUID(format->guidFormatType, kSubFormatIeeeFloat);
    const bool samplesFillContainers = static_cast<ULONGLONG>(format->dwValidBitsPerSample) ==
                                       8ull * format->dwBytesPerSampleContainer;
    UINT32 size = kExtensibleSize;
    // A plain header has no room for a channel mask or for valid bits below the container size.
    // Stereo 32-bit float in 4-byte containers therefore gets the 18-byte header, while six
    // channels, or 24 valid bits in 4-byte containers, get the 40-byte extensible record. The mask
    // of a plain format is not kept and reads back as 0.
    if (format->dwSamplesPerFrame <= 2 && samplesFillContainers && (pcm || ieeeFloat)) {
        w.wFormatTag = pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
        w.cbSize = 0;
        size = kHeaderSize;
    } else {
        w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        w.cbSize = kExtensibleExtra;
        x.Samples.wValidBitsPerSample = static_cast<WORD>(format->dwValidBitsPerSample);
        x.dwChannelMask = format->dwChannelMask;
        x.SubFormat = format->guidFormatType;
    }
    // w is the first member of x, so its address with a size of 40 lets StoreFormat reach the
    // whole extensible record. The untruncated rate goes along as the override.
    return NewMediaTypeFromWaveFormat(&w, size, ppMediaType, format->fFramesPerSecond);
}
