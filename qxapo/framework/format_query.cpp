// Format negotiation: which formats the effects take, and the nearest one they would take
// instead.
#include "qxapo/framework/apo_base.h"

#include "qxapo/com/guarded.h"
#include "qxapo/framework/audio_media_type.h"

namespace {

constexpr DWORD kMaxSamplesPerFrame = 4096;
constexpr FLOAT kMinFramesPerSecond = 10.0f;
constexpr FLOAT kMaxFramesPerSecond = 384000.0f;

} // namespace

HRESULT CAPOBase::ValidateFormat(UNCOMPRESSEDAUDIOFORMAT* format, bool /*opposite*/) {
    if (!format)
        return E_POINTER;
    bool changed = false;
    if (!IsEqualGUID(format->guidFormatType, qxapo::kSubFormatIeeeFloat)) {
        format->guidFormatType = qxapo::kSubFormatIeeeFloat;
        changed = true;
    }
    if (format->dwSamplesPerFrame == 0) {
        format->dwSamplesPerFrame = 1;
        changed = true;
    } else if (format->dwSamplesPerFrame > kMaxSamplesPerFrame) {
        format->dwSamplesPerFrame = kMaxSamplesPerFrame;
        changed = true;
    }
    if (format->dwBytesPerSampleContainer != 4) {
        format->dwBytesPerSampleContainer = 4;
        changed = true;
    }
    if (format->dwValidBitsPerSample != 32) {
        format->dwValidBitsPerSample = 32;
        changed = true;
    }
    // A rate that is not a number compares false both ways and is left as it is.
    if (format->fFramesPerSecond < kMinFramesPerSecond) {
        format->fFramesPerSecond = kMinFramesPerSecond;
        changed = true;
    } else if (format->fFramesPerSecond > kMaxFramesPerSecond) {
        format->fFramesPerSecond = kMaxFramesPerSecond;
        changed = true;
    }
    return changed ? S_FALSE : S_OK;
}

HRESULT CAPOBase::QueryFormat(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedFormat,
                              IAudioMediaType** ppSupportedFormat) {
    // The result is null on every failure, also when the requested format is missing.
    if (ppSupportedFormat)
        *ppSupportedFormat = nullptr;
    if (!pRequestedFormat || !ppSupportedFormat)
        return E_POINTER;

    UNCOMPRESSEDAUDIOFORMAT opposite{};
    if (pOppositeFormat) {
        HRESULT hr = pOppositeFormat->GetUncompressedAudioFormat(&opposite);
        if (FAILED(hr))
            return hr;
        hr = ValidateFormat(&opposite, true);
        if (FAILED(hr))
            return hr;
        // What this side could not take itself, it cannot take a requested format against.
        if (hr == S_FALSE)
            return APOERR_FORMAT_NOT_SUPPORTED;
    }

    UNCOMPRESSEDAUDIOFORMAT requested{};
    HRESULT hr = pRequestedFormat->GetUncompressedAudioFormat(&requested);
    if (FAILED(hr))
        return hr;
    hr = ValidateFormat(&requested, false);
    if (FAILED(hr))
        return hr;
    bool changed = hr == S_FALSE;

    if (pOppositeFormat) {
        const UINT32 flags = regProperties_->Flags;
        if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) &&
            requested.dwSamplesPerFrame != opposite.dwSamplesPerFrame) {
            requested.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
            requested.dwChannelMask = opposite.dwChannelMask;
            changed = true;
        }
        if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
            (requested.dwValidBitsPerSample != opposite.dwValidBitsPerSample ||
             requested.dwBytesPerSampleContainer != opposite.dwBytesPerSampleContainer)) {
            requested.dwValidBitsPerSample = opposite.dwValidBitsPerSample;
            requested.dwBytesPerSampleContainer = opposite.dwBytesPerSampleContainer;
            changed = true;
        }
        if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
            requested.fFramesPerSecond != opposite.fFramesPerSecond) {
            requested.fFramesPerSecond = opposite.fFramesPerSecond;
            changed = true;
        }
    }

    if (!changed) {
        pRequestedFormat->AddRef();
        *ppSupportedFormat = pRequestedFormat;
        return S_OK;
    }
    hr = NewMediaTypeFromUncompressed(&requested, ppSupportedFormat);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CAPOBase::IsInputFormatSupported(
    IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
    IAudioMediaType** ppSupportedInputFormat) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        return QueryFormat(pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);
    });
}

HRESULT STDMETHODCALLTYPE CAPOBase::IsOutputFormatSupported(
    IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
    IAudioMediaType** ppSupportedOutputFormat) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        return QueryFormat(pOppositeFormat, pRequestedOutputFormat, ppSupportedOutputFormat);
    });
}
