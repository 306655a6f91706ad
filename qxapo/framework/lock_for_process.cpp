// Locking for processing: the connections the audio service built are checked against the
// class's registration properties and format rules, and the values that must agree on every
// connection are cached for the streaming code.
#include "qxapo/framework/apo_base.h"

#include "qxapo/com/guarded.h"

namespace {

// Holds the base lock for the scope.
class BaseLockHolder {
  public:
    explicit BaseLockHolder(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~BaseLockHolder() { LeaveCriticalSection(lock_); }
    BaseLockHolder(const BaseLockHolder&) = delete;
    BaseLockHolder& operator=(const BaseLockHolder&) = delete;

  private:
    CRITICAL_SECTION* lock_;
};

// Whether a connection array is missing where connections are counted.
bool MissingConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections) {
    return count > 0 && (!connections || !connections[0]);
}

// The byte span of a connection's buffer, [start, end). Computed wide and saturated, so that a
// buffer near the top of the address space never wraps round to a small end.
struct Span {
    ULONGLONG start;
    ULONGLONG end;
};

bool SpanOf(const APO_CONNECTION_DESCRIPTOR* connection, Span* span) {
    if (!connection->pFormat)
        return false;
    UNCOMPRESSEDAUDIOFORMAT format{};
    if (FAILED(connection->pFormat->GetUncompressedAudioFormat(&format)))
        return false;
    constexpr ULONGLONG kMax = ~0ull;
    // At most 2^64 - 2^33 + 1, so the product with the channel count is checked, not wrapped.
    const ULONGLONG frameBytes =
        static_cast<ULONGLONG>(connection->u32MaxFrameCount) * format.dwBytesPerSampleContainer;
    ULONGLONG length = kMax;
    if (format.dwSamplesPerFrame == 0 || frameBytes <= kMax / format.dwSamplesPerFrame)
        length = frameBytes * format.dwSamplesPerFrame;
    span->start = connection->pBuffer;
    span->end = length > kMax - span->start ? kMax : span->start + length;
    return true;
}

bool Overlap(const Span& in, const Span& out) {
    return (out.start <= in.start && in.start < out.end) ||
           (out.start < in.end && in.end <= out.end) || (in.start < out.start && in.end > out.end);
}

// Whether any input buffer overlaps any output buffer. A connection whose format can't be
// read ends the search with no overlap found.
bool BuffersOverlap(UINT32 numInputs, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 numOutputs,
                    APO_CONNECTION_DESCRIPTOR** outputs) {
    for (UINT32 i = 0; i < numInputs; ++i) {
        if (!inputs[i]->pBuffer)
            continue;
        Span in{};
        if (!SpanOf(inputs[i], &in))
            return false;
        for (UINT32 j = 0; j < numOutputs; ++j) {
            if (!outputs[j]->pBuffer)
                continue;
            Span out{};
            if (!SpanOf(outputs[j], &out))
                return false;
            if (Overlap(in, out))
                return true;
        }
    }
    return false;
}

} // namespace

HRESULT CAPOBase::CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections) {
    const UINT32 flags = regProperties_->Flags;
    for (UINT32 i = 0; i < count; ++i) {
        const APO_CONNECTION_DESCRIPTOR* connection = connections[i];
        if (connection->u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE)
            return E_INVALIDARG;
        if (!connection->pFormat)
            return E_POINTER;
        UNCOMPRESSEDAUDIOFORMAT format{};
        HRESULT hr = connection->pFormat->GetUncompressedAudioFormat(&format);
        if (FAILED(hr))
            return hr;
        if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) &&
            format.dwSamplesPerFrame != samplesPerFrame_)
            return APOERR_INVALID_CONNECTION_FORMAT;
        if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
            (format.dwValidBitsPerSample != validBitsPerSample_ ||
             format.dwBytesPerSampleContainer != bytesPerSampleContainer_))
            return APOERR_INVALID_CONNECTION_FORMAT;
        if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
            format.fFramesPerSecond != framesPerSecond_)
            return APOERR_INVALID_CONNECTION_FORMAT;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAPOBase::LockForProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        BaseLockHolder hold(&baseLock_);
        if (isLocked_)
            return APOERR_APO_LOCKED;
        if (MissingConnections(u32NumInputConnections, ppInputConnections) ||
            MissingConnections(u32NumOutputConnections, ppOutputConnections))
            return E_POINTER;

        const APO_REG_PROPERTIES& props = *regProperties_;
        if (u32NumInputConnections < props.u32MinInputConnections ||
            u32NumInputConnections > props.u32MaxInputConnections ||
            u32NumOutputConnections < props.u32MinOutputConnections ||
            u32NumOutputConnections > props.u32MaxOutputConnections)
            return APOERR_NUM_CONNECTIONS_INVALID;

        // The first connection sets the values every other connection must agree with. They are
        // kept even when a later check fails.
        const UINT32 flags = props.Flags;
        const APO_CONNECTION_DESCRIPTOR* first = nullptr;
        if (u32NumInputConnections > 0)
            first = ppInputConnections[0];
        else if (u32NumOutputConnections > 0)
            first = ppOutputConnections[0];
        if (first) {
            if (!first->pFormat)
                return E_POINTER;
            UNCOMPRESSEDAUDIOFORMAT format{};
            HRESULT hr = first->pFormat->GetUncompressedAudioFormat(&format);
            if (FAILED(hr))
                return hr;
            if (flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH)
                samplesPerFrame_ = format.dwSamplesPerFrame;
            if (flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) {
                validBitsPerSample_ = format.dwValidBitsPerSample;
                bytesPerSampleContainer_ = format.dwBytesPerSampleContainer;
            }
            if (flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH)
                framesPerSecond_ = format.fFramesPerSecond;
        }

        // Every pair must be taken as it stands, in both directions. The queries go through the
        // object's own operations, so a class that answered them differently is asked here.
        for (UINT32 i = 0; i < u32NumInputConnections; ++i) {
            for (UINT32 j = 0; j < u32NumOutputConnections; ++j) {
                IAudioMediaType* inFormat = ppInputConnections[i]->pFormat;
                IAudioMediaType* outFormat = ppOutputConnections[j]->pFormat;
                IAudioMediaType* supported = nullptr;
                HRESULT hr = IsOutputFormatSupported(inFormat, outFormat, &supported);
                if (supported)
                    supported->Release();
                if (hr != S_OK)
                    return APOERR_FORMAT_NOT_SUPPORTED;
                supported = nullptr;
                hr = IsInputFormatSupported(outFormat, inFormat, &supported);
                if (supported)
                    supported->Release();
                if (hr != S_OK)
                    return APOERR_FORMAT_NOT_SUPPORTED;
            }
        }

        HRESULT hr = CheckConnections(u32NumInputConnections, ppInputConnections);
        if (FAILED(hr))
            return hr;
        hr = CheckConnections(u32NumOutputConnections, ppOutputConnections);
        if (FAILED(hr))
            return hr;

        if (u32NumInputConnections > 0 && u32NumOutputConnections > 0) {
            if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
                ppInputConnections[0]->u32MaxFrameCount > ppOutputConnections[0]->u32MaxFrameCount)
                return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
            if (!(flags & APO_FLAG_INPLACE) &&
                BuffersOverlap(u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
                               ppOutputConnections))
                return APOERR_BUFFERS_OVERLAP;
        }

        hr = AcceptConnections(u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
                               ppOutputConnections);
        if (SUCCEEDED(hr))
            isLocked_ = true;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CAPOBase::UnlockForProcess() {
    return qxapo::com::Guarded([&]() -> HRESULT {
        BaseLockHolder hold(&baseLock_);
        if (!isLocked_)
            return APOERR_ALREADY_UNLOCKED;
        // The cached values stay; they mean something only while locked.
        isLocked_ = false;
        return S_OK;
    });
}
