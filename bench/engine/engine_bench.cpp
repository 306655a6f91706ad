// Speed of the reference engine. Figures and goals are in docs/engine-blocks.md.
//
//   Eq10/Stereo            ten peaking bands on stereo 48 kHz float, through a local stream
//   Sox/Equalizer10        sox's equalizer effect with the same ten bands, minus sox's own
//                          cost of reading and writing the same file without effects
//   Ffmpeg/Equalizer10     ffmpeg's equalizer filter likewise (one thread)
//   Plain/Eq10             the same sections as a plain loop, one channel and section at a time
//   Kernel/<isa>/Eq10/<n>  the same sections through each filter kernel the processor runs, n
//                          frames a call (a period, and 4096 to show the cost per call)
//   TruePeak/<isa>         the limiter's true-peak detector alone on a 5.1 period, each kernel
//   GfxChain/FiveOne       EQ, bass management, loudness, delays and true-peak limiter on 5.1
//   Idle/FiveOne, Copy     every block off, against a plain copy of the same buffer
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engines/riruv/dsp/svf_design.h"
#include "engines/riruv/dsp/svf_kernel.h"
#include "engines/riruv/dsp/true_peak.h"
#include "engines/riruv/engine.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 480;
constexpr float kBands[10][3] = {
    {31, 3, 1.4f},    {62, -2, 1.4f},  {125, 4, 1.4f},   {250, -3, 1.4f}, {500, 2, 1.4f},
    {1000, -4, 1.4f}, {2000, 3, 1.4f}, {4000, -2, 1.4f}, {8000, 5, 1.4f}, {16000, -1, 1.4f}};

std::uint32_t F(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

void Send(EngineStream* s, std::uint32_t id, bool on, std::initializer_list<std::uint32_t> w) {
    BlockMessage m{};
    m.messageType = kBlockMessageType;
    m.block = id | (on ? kBlockEnabled : 0);
    std::uint32_t n = 0;
    for (std::uint32_t v : w)
        m.data[n++] = v;
    m.presentLow = n >= 32 ? ~0u : (1u << n) - 1;
    m.presentHigh = n > 32 ? (n >= 64 ? ~0u : (1u << (n - 32)) - 1) : 0;
    s->SetBlock(16 + 4 * n, &m);
}

void SendTenBands(EngineStream* s, std::uint32_t id) {
    BlockMessage m{};
    m.messageType = kBlockMessageType;
    m.block = id | kBlockEnabled;
    m.data[0] = ~0u;
    m.data[1] = F(0.0f);
    for (int j = 0; j < 10; ++j) {
        m.data[2 + 4 * j] = 1; // peaking
        m.data[3 + 4 * j] = F(kBands[j][0]);
        m.data[4 + 4 * j] = F(kBands[j][1]);
        m.data[5 + 4 * j] = F(kBands[j][2]);
    }
    m.presentLow = ~0u;
    m.presentHigh = (1u << 10) - 1; // 42 words
    s->SetBlock(16 + 4 * 42, &m);
}

std::vector<float> Noise(std::size_t samples) {
    std::vector<float> x(samples);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (auto& v : x)
        v = d(rng);
    return x;
}

// Runs periods until the glides are over, so that the steady state is measured.
void Settle(EngineStream* s, std::vector<float>& buffer, std::uint32_t frames) {
    for (int i = 0; i < 50; ++i)
        s->Process(buffer.data(), frames);
}

void Eq10Stereo(benchmark::State& state) {
    auto* engine = new riruv::Engine();
    EngineStream* s = engine->OpenLocalStream(2, 2, kRate);
    SendTenBands(s, 3);
    std::vector<float> input = Noise(2 * kPeriod), buffer = input;
    Settle(s, buffer, kPeriod);
    for (auto _ : state) {
        std::memcpy(buffer.data(), input.data(), input.size() * sizeof(float));
        s->Process(buffer.data(), kPeriod);
        benchmark::ClobberMemory();
    }
    const double biquadSamples = 10.0 * 2 * kPeriod;
    // Seconds per biquad per channel-sample, printed with its SI prefix ("n": ns).
    state.counters["per_biquad_sample"] = benchmark::Counter(
        biquadSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    engine->Destroy();
}
BENCHMARK(Eq10Stereo)->Name("Eq10/Stereo");

// The same ten bands on a cascade run by one kernel, for each kernel this processor runs.
void KernelEq10(benchmark::State& state, const riruv::dsp::SvfKernel* kernel) {
    using riruv::dsp::Lanes;
    if (!kernel->supported()) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    riruv::dsp::SvfCascade cascade(10, 2, kernel);
    riruv::dsp::SvfTarget targets[10];
    for (int j = 0; j < 10; ++j) {
        const riruv::dsp::FilterSpec filter{riruv::dsp::FilterType::Peaking, kBands[j][0],
                                            kBands[j][1], kBands[j][2]};
        targets[j] = riruv::dsp::IdentityTarget();
        for (int l = 0; l < 2; ++l)
            riruv::dsp::SetLane(targets[j], l, filter.type, riruv::dsp::DesignSvf(filter, kRate),
                                kRate);
    }
    cascade.SetTargets(targets, 0);
    const auto period = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> noise = Noise(2 * period);
    std::vector<Lanes> input(period), buffer(period);
    for (std::uint32_t n = 0; n < period; ++n)
        input[n] = Lanes{noise[2 * n], noise[2 * n + 1], 0, 0};
    for (auto _ : state) {
        buffer = input;
        cascade.Process(buffer.data(), period);
        benchmark::ClobberMemory();
    }
    state.counters["per_biquad_sample"] =
        benchmark::Counter(10.0 * 2 * period, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// The plain loop: the same sections in single precision, one channel and one section at a time,
// as the arithmetic is written (riruv::dsp::SvfStep on scalars).
void PlainEq10(benchmark::State& state) {
    struct Section {
        float a11, b1, b2, d, c1, c2;
    };
    Section sec[10];
    for (int j = 0; j < 10; ++j) {
        const riruv::dsp::FilterSpec filter{riruv::dsp::FilterType::Peaking, kBands[j][0],
                                            kBands[j][1], kBands[j][2]};
        const auto p = riruv::dsp::DesignSvf(filter, kRate);
        const auto c = riruv::dsp::CoeffsOf(riruv::dsp::Splat(static_cast<float>(p.g)),
                                            riruv::dsp::Splat(static_cast<float>(p.k)),
                                            riruv::dsp::Splat(static_cast<float>(p.m0)),
                                            riruv::dsp::Splat(static_cast<float>(p.m1)),
                                            riruv::dsp::Splat(static_cast<float>(p.m2)));
        sec[j] = {c.a11[0], c.b1[0], c.b2[0], c.d[0], c.c1[0], c.c2[0]};
    }
    float s1[2][10] = {}, s2[2][10] = {};
    const std::vector<float> input = Noise(2 * kPeriod);
    std::vector<float> buffer(input.size());
    for (auto _ : state) {
        buffer = input;
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 10; ++j) {
                const Section& k = sec[j];
                for (std::uint32_t n = 0; n < kPeriod; ++n) {
                    float& v = buffer[2 * n + ch];
                    v = riruv::dsp::SvfStep(k.a11, k.b1, k.b2, k.d, k.c1, k.c2, s1[ch][j],
                                            s2[ch][j], v);
                }
            }
        benchmark::ClobberMemory();
    }
    state.counters["per_biquad_sample"] =
        benchmark::Counter(10.0 * 2 * kPeriod, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}
BENCHMARK(PlainEq10)->Name("Plain/Eq10");

const bool kKernelsRegistered = [] {
    for (const riruv::dsp::SvfKernel* k : riruv::dsp::SvfKernels())
        benchmark::RegisterBenchmark((std::string("Kernel/") + k->name + "/Eq10").c_str(),
                                     KernelEq10, k)
            ->Arg(kPeriod)
            ->Arg(4096);
    return true;
}();

// The limiter's true-peak detector alone, 5.1 at 48 kHz, through each kernel the processor runs:
// ns per period.
void TruePeakDetect(benchmark::State& state, const riruv::dsp::TruePeakKernel* k) {
    if (!k->supported()) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    riruv::dsp::TruePeakDetector detector(6, kRate, *k);
    const std::vector<float> input = Noise(6 * kPeriod);
    std::vector<float> reading(riruv::dsp::TruePeakDetector::kMaxBlock +
                               riruv::dsp::TruePeakDetector::kPadding);
    for (auto _ : state) {
        for (std::uint32_t at = 0; at < kPeriod; at += 240)
            detector.Push(input.data() + 6 * at, 240, true, reading.data());
        benchmark::DoNotOptimize(reading.data());
    }
}

const bool kTruePeakRegistered = [] {
    for (const riruv::dsp::TruePeakKernel* k : riruv::dsp::TruePeakKernels())
        benchmark::RegisterBenchmark((std::string("TruePeak/") + k->name).c_str(), TruePeakDetect,
                                     k);
    return true;
}();

#if defined(QX_SOX) || defined(QX_FFMPEG)
// A peer on a file of 20 s of stereo float noise: once with the ten bands, once without effects;
// the difference is the effects' cost.
class PeerRun {
  public:
    PeerRun() {
        char in[] = "/tmp/qxapo-peer-in.XXXXXX";
        int fd = mkstemp(in);
        if (fd < 0)
            return;
        input_ = in;
        std::vector<float> x = Noise(2 * kRate * kSeconds);
        if (write(fd, x.data(), x.size() * sizeof(float)) !=
            static_cast<ssize_t>(x.size() * sizeof(float)))
            input_.clear();
        close(fd);
    }
    ~PeerRun() {
        if (!input_.empty())
            std::remove(input_.c_str());
    }
    bool ok() const { return !input_.empty(); }
    const std::string& input() const { return input_; }
    // Seconds of wall time for one run of a command.
    static double Run(const std::string& cmd) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0)
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    static constexpr std::uint32_t kSeconds = 20;

  private:
    std::string input_;
};

PeerRun& Peer() {
    static PeerRun run;
    return run;
}

// Times `plain` and `eq` (the same command with the ten bands) and reports the difference.
void PeerEqualizer(benchmark::State& state, const std::string& plain, const std::string& eq) {
    if (!Peer().ok()) {
        state.SkipWithError("no temporary file for the peer");
        return;
    }
    for (auto _ : state) {
        const double base = PeerRun::Run(plain);
        const double with = PeerRun::Run(eq);
        if (base < 0 || with < 0) {
            state.SkipWithError("the peer failed");
            return;
        }
        state.SetIterationTime(std::max(0.0, with - base));
    }
    const double biquadSamples = 10.0 * 2 * kRate * PeerRun::kSeconds;
    // Seconds per biquad per channel-sample, printed with its SI prefix ("n": ns).
    state.counters["per_biquad_sample"] = benchmark::Counter(
        biquadSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
#endif

#ifdef QX_SOX
// sox's equalizer effect, ten of them in a chain.
void SoxEqualizer10(benchmark::State& state) {
    const std::string cmd =
        std::string(QX_SOX) + " -D -q -t f32 -r 48000 -c 2 " + Peer().input() + " -t f32 /dev/null";
    std::string effects;
    for (const auto& b : kBands) {
        char one[64];
        std::snprintf(one, sizeof one, " equalizer %g %gq %g", b[0], b[2], b[1]);
        effects += one;
    }
    PeerEqualizer(state, cmd, cmd + effects);
}
BENCHMARK(SoxEqualizer10)
    ->Name("Sox/Equalizer10")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
#endif

#ifdef QX_FFMPEG
// ffmpeg's equalizer filter, ten of them in one filter graph, on one thread.
void FfmpegEqualizer10(benchmark::State& state) {
    const std::string head = std::string(QX_FFMPEG) +
                             " -nostdin -v error -threads 1 -filter_threads 1 -f f32le -ar 48000 "
                             "-ac 2 -i " +
                             Peer().input();
    const std::string tail = " -f f32le -y /dev/null";
    std::string graph;
    for (const auto& b : kBands) {
        char one[80];
        std::snprintf(one, sizeof one, "%sequalizer=f=%g:t=q:w=%g:g=%g", graph.empty() ? "" : ",",
                      b[0], b[2], b[1]);
        graph += one;
    }
    PeerEqualizer(state, head + tail, head + " -af " + graph + tail);
}
BENCHMARK(FfmpegEqualizer10)
    ->Name("Ffmpeg/Equalizer10")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
#endif

// The whole global chain on 5.1: every block on.
void GfxChain(benchmark::State& state) {
    auto* engine = new riruv::Engine();
    engine->SetMasterVolume(0.4f);
    EngineStream* g = engine->OpenGlobalStream(6, kRate);
    EngineStream* l = engine->OpenLocalStream(2, 6, kRate);
    Send(l, 31, false, {1, 1}); // fronts and centre small
    Send(g, 1, true, {F(-2.0f)});
    Send(g, 23, true, {F(0), F(0), F(-1), F(2), F(-3), F(-3)});
    Send(g, 24, true, {F(1.2f), F(1.2f), F(0.4f), F(0), F(3.5f), F(3.5f)});
    Send(g, 25, true, {F(80.0f), F(0.0f), 0x30});
    Send(g, 27, true, {});
    Send(g, 29, true, {F(-1.0f), F(100.0f), 1});
    SendTenBands(g, 32);
    std::vector<float> input = Noise(6 * kPeriod), buffer = input;
    Settle(g, buffer, kPeriod);
    for (auto _ : state) {
        std::memcpy(buffer.data(), input.data(), input.size() * sizeof(float));
        g->Process(buffer.data(), kPeriod);
        benchmark::ClobberMemory();
    }
    // Seconds of audio per second of processing.
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(kPeriod) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    engine->Destroy();
}
BENCHMARK(GfxChain)->Name("GfxChain/FiveOne");

void IdleChain(benchmark::State& state) {
    auto* engine = new riruv::Engine();
    EngineStream* g = engine->OpenGlobalStream(6, kRate);
    std::vector<float> input = Noise(6 * kPeriod), buffer = input;
    Settle(g, buffer, kPeriod);
    for (auto _ : state) {
        std::memcpy(buffer.data(), input.data(), input.size() * sizeof(float));
        g->Process(buffer.data(), kPeriod);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(kPeriod) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    engine->Destroy();
}
BENCHMARK(IdleChain)->Name("Idle/FiveOne");

// The same period copied twice (in, then out again): what a chain that does nothing costs.
void Copy(benchmark::State& state) {
    std::vector<float> input = Noise(6 * kPeriod), buffer = input, out(input.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), input.data(), input.size() * sizeof(float));
        std::memcpy(out.data(), buffer.data(), buffer.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Copy)->Name("Copy/FiveOne");

} // namespace

BENCHMARK_MAIN();
