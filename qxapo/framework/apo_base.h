// CAPOBase: what both effect classes share of the three APO interfaces, and the format values
// cached at lock time for their streaming code.
#pragma once

#include "qxapo/platform.h"

class CAPOBase : public IAudioProcessingObject,
                 public IAudioProcessingObjectRT,
                 public IAudioProcessingObjectConfiguration {
  public:
    // IAudioProcessingObject; Initialize is the class's own.
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) override;
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
    HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) override;
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(
        IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
        IAudioMediaType** ppSupportedOutputFormat) override;
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) override;

    // The class's own virtual operations follow those of IAudioProcessingObject.
    virtual ~CAPOBase();
    // The last step of locking, once every check has passed; the object is locked only if it
    // succeeds.
    virtual HRESULT AcceptConnections(UINT32 u32NumInputConnections,
                                      APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                      UINT32 u32NumOutputConnections,
                                      APO_CONNECTION_DESCRIPTOR** ppOutputConnections);
    // Turns format into the supported format where it differs: S_OK when nothing changed,
    // S_FALSE when something did.
    virtual HRESULT ValidateFormat(UNCOMPRESSEDAUDIOFORMAT* format, bool opposite);

    // IAudioProcessingObjectConfiguration: the base's checks and locked state. Each class runs
    // the base's LockForProcess before its own steps and the base's UnlockForProcess after them.
    HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

    // IAudioProcessingObjectRT; APOProcess is the class's own. Both effects make one output
    // frame of each input frame.
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) override;
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) override;

    // For the streaming code on the real-time thread.
    UINT32 SamplesPerFrame() const;
    UINT32 BytesPerSampleContainer() const;

  protected:
    explicit CAPOBase(const APO_REG_PROPERTIES* regProperties);
    CAPOBase(const CAPOBase&) = delete;
    CAPOBase& operator=(const CAPOBase&) = delete;

    // The body of both format queries: requested against opposite, which may be null.
    HRESULT QueryFormat(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedFormat,
                        IAudioMediaType** ppSupportedFormat);
    // Signature, format and the values that must match the cached ones, connection by
    // connection.
    HRESULT CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections);

    bool isLocked_ = false;
    bool isInitialized_ = false;
    const APO_REG_PROPERTIES* regProperties_;
    CRITICAL_SECTION baseLock_{};
    // Cached at lock time, each only when the class's flags ask the value to match.
    UINT32 samplesPerFrame_ = 0;
    UINT32 bytesPerSampleContainer_ = 0;
    UINT32 validBitsPerSample_ = 0;
    FLOAT framesPerSecond_ = 0.0f;
};
