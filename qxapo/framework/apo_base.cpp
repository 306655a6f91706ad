#include "qxapo/framework/apo_base.h"

#include <cstddef>
#include <cstring>

#include "qxapo/com/guarded.h"

// The pointer is kept and the record is not copied, so the record must outlive the object.
CAPOBase::CAPOBase(const APO_REG_PROPERTIES* regProperties) : regProperties_(regProperties) {
    InitializeCriticalSection(&baseLock_);
}

CAPOBase::~CAPOBase() {
    DeleteCriticalSection(&baseLock_);
}

HRESULT STDMETHODCALLTYPE CAPOBase::Reset() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAPOBase::GetLatency(HNSTIME* pTime) {
    if (!pTime)
        return E_POINTER;
    *pTime = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAPOBase::GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) {
    return qxapo::com::Guarded([&]() -> HRESULT {
        if (!ppRegProps)
            return E_POINTER;
        *ppRegProps = nullptr;
        // The record carries its interface identifiers inline.
        const SIZE_T size = offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) +
                            sizeof(IID) * regProperties_->u32NumAPOInterfaces;
        void* copy = CoTaskMemAlloc(size);
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, regProperties_, size);
        *ppRegProps = static_cast<APO_REG_PROPERTIES*>(copy);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CAPOBase::GetInputChannelCount(UINT32* pu32ChannelCount) {
    // Refused before Initialize whatever the pointer: there is no channel count to report.
    if (!isInitialized_)
        return APOERR_NOT_INITIALIZED;
    if (!pu32ChannelCount)
        return E_POINTER;
    *pu32ChannelCount = samplesPerFrame_;
    return S_OK;
}

HRESULT CAPOBase::AcceptConnections(UINT32 u32NumInputConnections,
                                    APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                    UINT32 u32NumOutputConnections,
                                    APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    return S_OK;
}

QX_RT_CODE UINT32 STDMETHODCALLTYPE CAPOBase::CalcInputFrames(UINT32 u32OutputFrameCount) {
    return u32OutputFrameCount;
}

QX_RT_CODE UINT32 STDMETHODCALLTYPE CAPOBase::CalcOutputFrames(UINT32 u32InputFrameCount) {
    return u32InputFrameCount;
}

QX_RT_CODE UINT32 CAPOBase::SamplesPerFrame() const {
    return samplesPerFrame_;
}

QX_RT_CODE UINT32 CAPOBase::BytesPerSampleContainer() const {
    return bytesPerSampleContainer_;
}
