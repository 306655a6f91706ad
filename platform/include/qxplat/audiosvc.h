// The audio service: runs an endpoint's effects (one GFX on the mix, one LFX per stream) through
// their whole life, with one real-time processing thread per endpoint. Used by the host tool and
// by integration tests. Sources feed streams; a sink takes the endpoint's output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qxplat/platform_api.h"

namespace qx::audio {

// A stream's audio: interleaved float32 frames at the endpoint's rate.
class Source {
  public:
    virtual ~Source() = default;
    virtual UINT32 channels() const noexcept = 0;

    struct Chunk {
        UINT32 frames = 0;   // frames written; fewer than asked means the source has ended
        bool silent = false; // every written sample is 0: the buffer is passed on as silent
    };
    // Called on the endpoint's real-time thread: must not block, allocate or log.
    virtual Chunk read(float* out, UINT32 frames) noexcept = 0;
};

// Where an endpoint's output goes, one period at a time.
class Sink {
  public:
    virtual ~Sink() = default;
    // Called on the endpoint's real-time thread: must not block, allocate or log.
    virtual void write(const float* samples, UINT32 frames, UINT32 channels,
                       bool silent) noexcept = 0;
};

enum class Waveform { Sine, Noise, Silence };

struct SignalSpec {
    Waveform waveform = Waveform::Sine;
    UINT32 channels = 2;
    double rate = 48000.0;
    double frequency = 1000.0; // sine only
    float amplitude = 0.5f;    // peak
    UINT64 length = 0;         // frames until the source ends; 0: endless
    UINT32 seed = 1;           // noise only: the same seed gives the same samples
};

// Sine, white noise or silence; every channel carries the same signal.
class SignalGenerator final : public Source {
  public:
    explicit SignalGenerator(const SignalSpec& signal);
    UINT32 channels() const noexcept override { return signal_.channels; }
    Chunk read(float* out, UINT32 frames) noexcept override;
    UINT64 position() const noexcept { return position_.load(std::memory_order_acquire); }

  private:
    SignalSpec signal_;
    double phase_ = 0.0;
    UINT32 noise_state_;
    std::atomic<UINT64> position_{0};
};

// Keeps the output in memory, up to a capacity fixed at construction (nothing is allocated
// while the endpoint runs). Frames beyond the capacity are counted, not kept.
class MemorySink final : public Sink {
  public:
    MemorySink(UINT32 channels, UINT64 capacity_frames);
    void write(const float* samples, UINT32 frames, UINT32 channels, bool silent) noexcept override;

    UINT32 channels() const noexcept { return channels_; }
    // Safe to call while the endpoint runs: the frames kept so far.
    UINT64 frames() const noexcept { return kept_.load(std::memory_order_acquire); }
    UINT64 dropped() const noexcept { return dropped_.load(std::memory_order_acquire); }
    UINT64 periods() const noexcept { return periods_.load(std::memory_order_acquire); }
    UINT64 silent_periods() const noexcept { return silent_.load(std::memory_order_acquire); }
    // Periods whose channel count differed from the sink's: their frames are dropped.
    UINT64 mismatched() const noexcept { return mismatched_.load(std::memory_order_acquire); }
    std::vector<float> samples() const;

  private:
    UINT32 channels_;
    std::vector<float> data_;
    std::atomic<UINT64> kept_{0};
    std::atomic<UINT64> dropped_{0};
    std::atomic<UINT64> periods_{0};
    std::atomic<UINT64> silent_{0};
    std::atomic<UINT64> mismatched_{0};
};

enum class Pacing {
    Offline, // periods run only when asked for (run_periods), as fast as possible
    RealTime // one period per period length of wall-clock time; late periods are overruns
};

struct EndpointConfig {
    Pacing pacing = Pacing::Offline;
    UINT32 period_frames = 0; // 0: 10 ms at the endpoint's rate
    Sink* sink = nullptr;     // not owned; must outlive the endpoint (may be null)
    bool effects = true;      // false: play without the endpoint's effects
};

// Failures of creation, format negotiation and lock are counted per effect; a success resets the
// count. At this many the endpoint's effects are turned off (PKEY_AudioEndpoint_Disable_SysFx).
inline constexpr UINT32 kEffectFailureLimit = 10;

struct EndpointStatus {
    UINT32 channels = 0;
    UINT32 channel_mask = 0;
    double rate = 0.0;
    UINT32 period_frames = 0;
    bool gfx_active = false;
    HRESULT gfx_error = S_OK; // why the GFX is not active, S_OK when it is or none is named
    UINT32 gfx_failures = 0;
    UINT32 lfx_failures = 0;
    bool effects_disabled = false; // Disable_SysFx set on the endpoint, or turned off here
    UINT64 periods = 0;
    UINT64 overruns = 0;
    UINT32 streams = 0;
};

using StreamId = UINT64;

// run_periods of an endpoint paced in real time (E_ILLEGAL_METHOD_CALL).
inline constexpr HRESULT kErrorNotOffline = static_cast<HRESULT>(0x8000000Eu);
// start_endpoint of an endpoint whose state is not DEVICE_STATE_ACTIVE (ERROR_NOT_READY).
inline constexpr HRESULT kErrorNotActive = HRESULT_FROM_WIN32(21);
// start_endpoint of an endpoint that already runs (ERROR_ALREADY_EXISTS).
inline constexpr HRESULT kErrorRunning = HRESULT_FROM_WIN32(183);

struct StreamStatus {
    bool lfx_active = false;
    HRESULT lfx_error = S_OK;
    UINT32 lfx_input_channels = 0; // as negotiated
    UINT32 lfx_output_channels = 0;
    bool ended = false;
    UINT64 frames = 0; // frames taken from the source
};

class Service {
  public:
    Service();
    ~Service(); // stops every endpoint
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Reads the endpoint (format, effects), creates, initializes, negotiates and locks its GFX and
    // starts its processing thread. The GFX failing does not fail the start: the endpoint plays
    // without it (see status()). endpoint_guid is the "{...}" form.
    HRESULT start_endpoint(std::u16string_view endpoint_guid, const EndpointConfig& config);
    // Stops the thread, unlocks and releases every LFX, then the GFX.
    HRESULT stop_endpoint(std::u16string_view endpoint_guid);
    // Unlocks and releases the GFX while the endpoint and its streams go on.
    HRESULT stop_gfx(std::u16string_view endpoint_guid);

    // Adds a stream with its own LFX (when the endpoint names one and effects are on). The
    // source is read on the real-time thread from the next period on.
    HRESULT add_stream(std::u16string_view endpoint_guid, std::shared_ptr<Source> source,
                       StreamId* id);
    // Takes the stream out of the mix, then unlocks and releases its LFX. A stream whose source
    // ended is removed by the service itself.
    HRESULT remove_stream(std::u16string_view endpoint_guid, StreamId id);

    // Offline pacing: runs n periods and returns when they are done (ended streams are removed
    // before it returns).
    HRESULT run_periods(std::u16string_view endpoint_guid, UINT64 n);

    HRESULT status(std::u16string_view endpoint_guid, EndpointStatus* out);
    // E_NOTFOUND once the stream is gone.
    HRESULT stream_status(std::u16string_view endpoint_guid, StreamId id, StreamStatus* out);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The endpoint id the MMDevice API knows an endpoint GUID by.
std::u16string endpoint_id(std::u16string_view endpoint_guid);

} // namespace qx::audio
