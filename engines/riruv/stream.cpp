#include "stream.h"

#include "dsp/float_environment.h"
#include "engine.h"
#include "entry_guard.h"

namespace riruv {

Stream::Stream(Engine* engine, bool global, std::uint32_t channels, std::uint32_t rate,
               std::uint32_t endpointChannels)
    : engine_(engine), global_(global), channels_(channels), rate_(rate),
      endpointChannels_(endpointChannels ? endpointChannels : channels) {
    auto initial = std::make_unique<Plan>();
    BuildLocked(initial.get());
    chain_ = std::make_unique<Chain>(global_, channels_, static_cast<double>(rate_), *initial);
    if (global_)
        meters_ = std::make_unique<MeterBoard>(channels_);
}

void Stream::BuildLocked(Plan* plan) {
    const SharedValues shared = engine_->Shared();
    PlanContext ctx;
    ctx.global = global_;
    ctx.channels = channels_;
    ctx.endpointChannels = endpointChannels_;
    ctx.rate = static_cast<double>(rate_);
    ctx.volume = shared.volume;
    ctx.frontSmall = shared.frontSmall;
    ctx.centreSmall = shared.centreSmall;
    BuildPlan(Decode(store_, global_), ctx, plan);
}

void Stream::SetBlock(std::uint32_t size, const BlockMessage* message) {
    Guarded([&] { ApplyBlock(size, message); });
}

void Stream::ApplyBlock(std::uint32_t size, const BlockMessage* message) {
    bool fullRange = false;
    bool front = false, centre = false;
    {
        std::lock_guard guard(writer_);
        if (!store_.Apply(size, message))
            return;
        const std::uint32_t id = message->block & kBlockIdMask;
        if (!global_ && id == block::kFullRange) {
            fullRange = true;
            front = store_.words[block::kFullRange][0] != 0;
            centre = store_.words[block::kFullRange][1] != 0;
        }
        BuildLocked(&plans_.Back());
        plans_.Publish();
    }
    // The flags belong to the endpoint's speakers: the global stream's bass management uses them.
    if (fullRange)
        engine_->SetFullRange(front, centre);
}

void Stream::Republish() {
    std::lock_guard guard(writer_);
    BuildLocked(&plans_.Back());
    plans_.Publish();
}

void Stream::Process(float* frames, std::uint32_t frameCount) {
    if (!frames || frameCount == 0)
        return;
    dsp::ScopedFlushDenormals flush;
    if (const Plan* plan = plans_.TakeNew())
        chain_->Apply(*plan);
    ProcessStats stats{};
    stats.minGain = 1.0f;
    chain_->Process(frames, frameCount, &stats);
    if (meters_)
        meters_->Add(stats, frameCount);
}

} // namespace riruv
