#include "producers.h"

#include <cmath>
#include <numbers>

#include "audio_files.h"
#include "resampler.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxhost {

using qxtool::Error;

namespace {

// A built-in signal, generated at the endpoint's rate.
class Signal final : public Producer {
  public:
    enum class Kind { Sine, Sweep, Noise, Silence };
    Signal(std::string input, Kind kind, double f1, double f2, double rate, unsigned channels,
           double seconds, Measures measures)
        : text_(std::move(input)), kind_(kind), f1_(f1), f2_(f2), rate_(rate), channels_(channels),
          total_(static_cast<std::uint64_t>(std::llround(seconds * rate))),
          analysis_(channels, static_cast<unsigned>(rate), 0, measures) {}

    unsigned channels() const override { return channels_; }
    std::string name() const override { return text_; }
    double input_rate() const override { return rate_; }
    std::uint64_t expected_frames() const override { return total_; }
    AsyncAnalysis& input_analysis() override { return analysis_; }

    std::size_t produce(float* out, std::size_t frames) override {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames, total_ - std::min(total_, position_)));
        const double two_pi = 2.0 * std::numbers::pi;
        const double seconds = static_cast<double>(total_) / rate_;
        for (std::size_t i = 0; i < n; ++i) {
            float v = 0.0f;
            switch (kind_) {
            case Kind::Sine:
                v = static_cast<float>(0.5 * std::sin(phase_));
                phase_ += two_pi * f1_ / rate_;
                break;
            case Kind::Sweep: {
                // Exponential sweep: equal time per octave.
                double t = static_cast<double>(position_ + i) / rate_;
                double k = std::log(f2_ / f1_) / seconds;
                double f = f1_ * std::exp(k * t);
                v = static_cast<float>(0.5 * std::sin(phase_));
                phase_ += two_pi * f / rate_;
                break;
            }
            case Kind::Noise:
                // xorshift32: the same noise on every run and machine.
                state_ ^= state_ << 13;
                state_ ^= state_ >> 17;
                state_ ^= state_ << 5;
                v = static_cast<float>(0.25 * (static_cast<double>(state_) / 2147483648.0 - 1.0));
                break;
            case Kind::Silence:
                break;
            }
            if (phase_ > two_pi)
                phase_ -= two_pi;
            for (unsigned c = 0; c < channels_; ++c)
                out[i * channels_ + c] = v;
        }
        position_ += n;
        analysis_.add(out, n);
        return n;
    }

  private:
    std::string text_;
    Kind kind_;
    double f1_, f2_, rate_;
    unsigned channels_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    double phase_ = 0;
    std::uint32_t state_ = 0x9E3779B9u;
    AsyncAnalysis analysis_;
};

// A file, resampled when its rate is not the endpoint's.
class FileInput final : public Producer {
  public:
    FileInput(const std::string& path, double endpoint_rate, Measures measures)
        : path_(path == "-" ? "standard input" : path), file_(path), out_rate_(endpoint_rate),
          analysis_(file_.channels(), static_cast<unsigned>(file_.rate()), file_.speaker_mask(),
                    measures) {
        if (file_.channels() == 0 || file_.channels() > 4096)
            throw Error(path_,
                        std::to_string(file_.channels()) + " channels: a stream takes 1 to 4096");
        if (file_.rate() != out_rate_)
            resampler_ = make_resampler(path, file_.rate(), out_rate_, file_.channels());
    }

    unsigned channels() const override { return file_.channels(); }
    std::string name() const override { return path_; }
    double input_rate() const override { return file_.rate(); }
    std::uint64_t expected_frames() const override {
        return static_cast<std::uint64_t>(
            std::llround(static_cast<double>(file_.frames()) * out_rate_ / file_.rate()));
    }
    AsyncAnalysis& input_analysis() override { return analysis_; }
    std::string damage() const override { return file_.damage(); }

    std::size_t produce(float* out, std::size_t frames) override {
        if (!resampler_) {
            std::size_t n = file_.read(out, frames);
            analysis_.add(out, n);
            return n;
        }
        std::size_t done = 0;
        const unsigned ch = file_.channels();
        while (done < frames) {
            if (pending_.empty() && !ended_) {
                pending_.resize(4096 * ch);
                std::size_t n = file_.read(pending_.data(), 4096);
                pending_.resize(n * ch);
                analysis_.add(pending_.data(), n);
                offset_ = 0;
                if (n == 0)
                    ended_ = true;
            }
            size_t used = 0, made = 0;
            const float* in = ended_ ? nullptr : pending_.data() + offset_ * ch;
            size_t in_frames = ended_ ? 0 : pending_.size() / ch - offset_;
            resampler_->process(in, in_frames, &used, out + done * ch, frames - done, &made);
            offset_ += used;
            if (!ended_ && offset_ * ch >= pending_.size())
                pending_.clear();
            done += made;
            if (ended_ && made == 0)
                break; // flushed
        }
        return done;
    }

  private:
    std::string path_;
    InputFile file_;
    double out_rate_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> pending_;
    std::size_t offset_ = 0;
    bool ended_ = false;
    AsyncAnalysis analysis_;
};

} // namespace

bool is_builtin(const std::string& input) {
    return input.rfind("sine:", 0) == 0 || input.rfind("sweep:", 0) == 0 || input == "noise" ||
           input == "silence";
}

std::unique_ptr<Producer> open_input(const std::string& input, double rate,
                                     const SourceOptions& o) {
    if (!is_builtin(input))
        return std::make_unique<FileInput>(input, rate, o.measures);
    if (o.channels < 1 || o.channels > 4096)
        throw Error("--channels " + std::to_string(o.channels), "a stream takes 1 to 4096",
                    qxtool::kExitUsage);
    if (!(o.duration > 0))
        throw Error("--duration", "must be more than 0", qxtool::kExitUsage);
    double nyquist = rate / 2;
    auto freq = [&](const std::string& text) {
        double f = 0;
        if (!qxtool::parse_frequency(text, &f))
            throw Error(input, "\"" + text + "\" is not a frequency", qxtool::kExitUsage);
        if (f >= nyquist)
            throw Error(input, "frequency at or above half the endpoint's rate",
                        qxtool::kExitUsage);
        return f;
    };
    if (input.rfind("sine:", 0) == 0) {
        double f = freq(input.substr(5));
        return std::make_unique<Signal>(input, Signal::Kind::Sine, f, f, rate, o.channels,
                                        o.duration, o.measures);
    }
    if (input.rfind("sweep:", 0) == 0) {
        std::string range = input.substr(6);
        auto dash = range.find('-');
        if (dash == std::string::npos)
            throw Error(input, "expected sweep:F1-F2, e.g. sweep:20-20k", qxtool::kExitUsage);
        double f1 = freq(range.substr(0, dash)), f2 = freq(range.substr(dash + 1));
        return std::make_unique<Signal>(input, Signal::Kind::Sweep, f1, f2, rate, o.channels,
                                        o.duration, o.measures);
    }
    return std::make_unique<Signal>(input,
                                    input == "noise" ? Signal::Kind::Noise : Signal::Kind::Silence,
                                    0, 0, rate, o.channels, o.duration, o.measures);
}

} // namespace qxhost
