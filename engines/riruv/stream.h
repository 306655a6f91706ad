// One engine stream: the global stream of the endpoint or a local stream of one of its streams.
//
// SetBlock (any thread but the real-time one) merges the message into the stream's block words,
// decodes them, builds a complete new plan and publishes it through a triple buffer; Process
// takes the newest plan when it starts, without waiting, and glides to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "block_map.h"
#include "chain.h"
#include "dsp/triple_buffer.h"
#include "meter_board.h"
#include "plan.h"
#include "platform_seam.h"
#include "qxapo/shared/engine_abi.h"

namespace riruv {

class Engine;

class Stream final : public EngineStream {
  public:
    // channels: the count Process sees (1 to kMaxChannels).
    // `endpointChannels`: what the endpoint's mixer keeps of a local stream (its output side).
    Stream(Engine* engine, bool global, std::uint32_t channels, std::uint32_t rate,
           std::uint32_t endpointChannels = 0);

    void SetBlock(std::uint32_t size, const BlockMessage* message) override;
    void Process(float* frames, std::uint32_t frameCount) override;

    // Builds and publishes a plan from the current blocks and the engine's shared values.
    void Republish();
    bool global() const { return global_; }
    std::uint32_t latency() const { return chain_->latency(); }
    MeterBoard* meters() { return meters_.get(); }

  private:
    void ApplyBlock(std::uint32_t size, const BlockMessage* message);
    void BuildLocked(Plan* plan);

    Engine* engine_;
    bool global_;
    std::uint32_t channels_;
    std::uint32_t rate_;
    std::uint32_t endpointChannels_;

    Lock writer_; // one SetBlock or republication at a time
    BlockStore store_;
    dsp::TripleBuffer<Plan> plans_;

    std::unique_ptr<Chain> chain_;
    std::unique_ptr<MeterBoard> meters_;
};

} // namespace riruv
