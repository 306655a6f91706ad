// The engine of one endpoint: its global stream, any number of local streams, and the values
// they share (master volume, full-range flags of the newest block 31).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform_seam.h"
#include "qxapo/shared/engine_abi.h"
#include "stream.h"

namespace riruv {

struct SharedValues {
    float volume = 1.0f;
    bool frontSmall = false;
    bool centreSmall = false;
};

class Engine final : public EffectsEngine {
  public:
    Engine() = default;

    void Destroy() override;
    EngineStream* OpenGlobalStream(std::uint32_t channels, std::uint32_t framesPerSecond) override;
    void NotifyLocalEffect() override;
    EngineStream* OpenLocalStream(std::uint32_t inputChannels, std::uint32_t outputChannels,
                                  std::uint32_t framesPerSecond) override;
    void CloseLocalStream(EngineStream* stream) override;
    void SetMasterVolume(float volume) override;
    void ReadMeters(MeterRecord* record) override;

    SharedValues Shared();
    // A local stream received block 31.
    void SetFullRange(bool frontSmall, bool centreSmall);

  private:
    void RepublishGlobals();

    Lock lock_; // streams and shared values; never held by Process
    SharedValues shared_;
    std::vector<std::unique_ptr<Stream>> globals_;
    std::vector<std::unique_ptr<Stream>> locals_;
    Stream* metered_ = nullptr; // the newest global stream
    std::uint32_t sequence_ = 0;
    Lock meterReader_;
};

} // namespace riruv
