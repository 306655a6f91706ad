#include "pipeline.h"

#include "qxapo/com/contract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

#include "analysis.h"
#include "qxapo/lfx/channel_mixer.h"
#include "engines/riruv/block_layout.h"
#include "qxctl/ctl_commands.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/meter_record.h"
#include "qxtools/param_store.h"
#include "qxtools/reference_engine.h"
#include "qxplat/audiosvc.h"
#include "host_platform.h"
#include "private_endpoint.h"
#include "rt_bridge.h"
#include "scenario.h"
#include "stdout_output.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "writers.h"

namespace qxhost {

using nlohmann::json;
using qxtool::Error;

namespace {

// Rounds to two decimals, so -23.4567 becomes -23.46; a missing measurement becomes JSON null
// rather than a number that could pass for a real one.
json optional_number(const std::optional<double>& v) {
    return v ? json(std::round(*v * 100) / 100) : json(nullptr);
}

json loudness_json(const AsyncAnalysis& a) {
    double seconds = a.rate() ? static_cast<double>(a.frames()) / a.rate() : 0.0;
    json j = {{"frames", a.frames()},
              {"duration", seconds},
              {"channels", a.channels()},
              {"rate", a.rate()},
              {"sample_peak_dbfs", optional_number(a.sample_peak_dbfs())},
              {"clipped_samples", a.clipped()}};
    if (a.measures().loudness) {
        j["integrated_lufs"] = optional_number(a.integrated_lufs());
        j["loudness_range_lu"] = optional_number(a.range_lu());
    }
    if (a.measures().true_peak)
        j["true_peak_dbtp"] = optional_number(a.true_peak_dbtp());
    return j;
}

// Which of a stream's channels reaches each output channel most, and with what gain, by the
// LFX's own mixer; -1 where none does.
void mixer_routes(unsigned in, unsigned out, std::vector<int>* route, std::vector<float>* gain) {
    route->assign(out, -1);
    gain->assign(out, 0.0f);
    std::vector<float> one(in), mixed(out);
    for (unsigned i = 0; i < in; ++i) {
        std::fill(one.begin(), one.end(), 0.0f);
        one[i] = 1.0f;
        qxapo::lfx::MixChannels(one.data(), in, mixed.data(), out, 1);
        for (unsigned c = 0; c < out; ++c)
            if (std::fabs(mixed[c]) > std::fabs((*gain)[c])) {
                (*gain)[c] = mixed[c];
                (*route)[c] = static_cast<int>(i);
            }
    }
}

// An empty string stands for success, so the report's error fields are present either way.
std::string hr_text(HRESULT hr) {
    return SUCCEEDED(hr) ? "" : qxtool::hresult_reason(hr);
}

struct Stream {
    unsigned number = 0;
    std::unique_ptr<Producer> producer;
    std::shared_ptr<RingSource> source;
    qx::audio::StreamId id = 0;
    bool in_service = false;
    std::uint64_t tail_left = 0; // frames of silence still to follow the input's end
    bool removed = false;
    qx::audio::StreamStatus status;
    bool has_status = false;
    std::vector<float> buffer;
    std::uint64_t start_frame = 0; // output position when it was added
    std::uint64_t fed_frames = 0;
    std::vector<int> route; // per output channel, the stream's channel the mixer puts there most
    std::vector<float> route_gain;
    bool lfx_active_at_start = false;
    HRESULT lfx_error_at_start = S_OK;
};

class Pipeline {
  public:
    Pipeline(const RunOptions& o, const Progress& p, const std::atomic<bool>* stop)
        : o_(o), progress_(p), stop_(stop) {}

    RunResult run() {
        endpoint_ = shown_ = find_endpoint(o_.endpoint);
        if (!o_.realtime && !o_.live) {
            remove_stale_private_endpoints();
            private_ = std::make_unique<PrivateEndpoint>(endpoint_);
            endpoint_ = private_->endpoint();
        }
        guid_ = service_name(endpoint_.guid);
        rate_ = endpoint_.format.rate;
        if (!o_.scenario.empty())
            events_ = load_scenario(o_.scenario, stop_);
        // Open every input before anything starts, so a bad one fails the run up front.
        for (const auto& input : o_.inputs) {
            pending_.push_back(open(input, o_.source));
            std::string damage = pending_.back()->producer->damage();
            if (o_.strict && !damage.empty())
                throw Error(input, damage + " (--strict)");
        }
        // The service's period is 10 ms unless asked otherwise; the sink exists before the start.
        channels_ = endpoint_.format.channels;
        period_ = o_.period_frames ? o_.period_frames : std::max(1u, rate_ / 100);
        OutputShape shape{channels_, rate_, endpoint_.format.mask, total_frames()};
        writer_ = o_.sink_fd >= 0 ? make_descriptor_writer(o_.sink_fd, shape, o_.sample_format)
                                  : make_writer(o_.sink, shape, o_.sample_format);
        sink_name_ = writer_->describe();
        std::size_t capacity = o_.realtime ? rate_ / 4 : batch_periods() * period_ + period_;
        sink_ = std::make_unique<RingSink>(channels_, capacity + period_, &clock_);
        start();
        period_ = status_.period_frames;
        out_ = std::make_unique<AsyncAnalysis>(
            channels_, rate_, endpoint_.format.mask,
            Measures{o_.loudness, o_.true_peak, o_.picture, o_.picture});
        stale_meters_ = stored_meters();
        align_latency();
        for (auto& s : pending_)
            add(std::move(s));
        pending_.clear();
        total_ = total_frames();
        for (const auto& e : events_)
            if (e.at * rate_ > static_cast<double>(total_) + 0.5)
                throw Error(o_.scenario,
                            e.where + " at " + qxtool::format_number(e.at) +
                                " s is after the render's end (" +
                                qxtool::format_number(static_cast<double>(total_) / rate_) + " s)");
        dense_meters_ = o_.meter_points && !o_.realtime && o_.effects && gfx_confirms();
        auto began = std::chrono::steady_clock::now();
        if (o_.realtime)
            run_realtime(began);
        else
            run_offline(began);
        collect_status();
        service_.stop_endpoint(guid_);
        find_bypass();
        for (const auto& st : streams_)
            if (std::string damage = st->producer->damage(); !damage.empty())
                warnings_.push_back(st->producer->name() + ": " + damage);
        if ((bypass_.empty() || o_.allow_bypass) && (warnings_.empty() || !o_.strict)) {
            writer_->finish();
        } else {
            writer_.reset(); // an unprocessed output is not what was asked for
            output_written_ = false;
        }
        // The run ends when its measurements are complete too.
        out_->finish();
        for (auto& st : streams_)
            st->producer->input_analysis().finish();
        wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return finish();
    }

  private:
    // Periods in about half a second, the largest offline batch: 48000 / 480 / 2 = 50. Very long
    // periods still give 1, so a batch is never empty.
    std::size_t batch_periods() const {
        return std::max<std::size_t>(1, rate_ / std::max(1u, period_) / 2);
    }

    std::unique_ptr<Stream> open(const std::string& input, SourceOptions so) {
        auto s = std::make_unique<Stream>();
        so.measures = {o_.loudness, o_.true_peak, false, false};
        s->producer = open_input(input, rate_, so);
        s->number = ++streams_made_;
        return s;
    }

    void start() {
        if (!started_once_ && o_.effects && endpoint_.gfx == CLSID_QXAPOGFX) {
            // Whatever a run before left: after this run the GFX's own writes tell.
            clear_endpoint_property(endpoint_.guid, qxapo::com::kStreamRateKey);
        }
        qx::audio::EndpointConfig config;
        config.pacing = o_.realtime ? qx::audio::Pacing::RealTime : qx::audio::Pacing::Offline;
        config.period_frames = o_.period_frames;
        config.sink = sink_.get();
        config.effects = o_.effects;
        HRESULT hr = service_.start_endpoint(guid_, config);
        if (FAILED(hr))
            throw Error("endpoint " + qxtool::to_utf8(endpoint_.name),
                        "can't start: " + qxtool::hresult_reason(hr));
        service_.status(guid_, &status_);
        if (!started_once_) {
            gfx_error_ = status_.gfx_error;
            first_gfx_active_ = status_.gfx_active;
            started_once_ = true;
        }
    }

    void add(std::unique_ptr<Stream> s) {
        unsigned ch = s->producer->channels();
        std::size_t capacity = o_.realtime ? rate_ / 4 : batch_periods() * period_ + period_;
        s->source = std::make_shared<RingSource>(ch, capacity, &clock_);
        s->buffer.resize(static_cast<std::size_t>(period_) * ch);
        s->start_frame = sink_ ? sink_->frames() : 0;
        if (o_.picture)
            mixer_routes(ch, channels_, &s->route, &s->route_gain);
        s->tail_left = skip_;
        feed(*s, o_.realtime ? capacity / 2 : batch_periods() * period_);
        attach(*s);
        streams_.push_back(std::move(s));
    }

    void attach(Stream& s) {
        HRESULT hr = service_.add_stream(guid_, s.source, &s.id);
        if (FAILED(hr))
            throw Error(s.producer->name(), "the endpoint can't take this stream (" +
                                                std::to_string(s.producer->channels()) +
                                                " channels): " + qxtool::hresult_reason(hr));
        s.in_service = true;
        // Now, before a short stream ends and leaves the service.
        qx::audio::StreamStatus st;
        if (service_.stream_status(guid_, s.id, &st) == S_OK && !s.has_status) {
            s.status = st;
            s.has_status = true;
            s.lfx_active_at_start = st.lfx_active;
            s.lfx_error_at_start = st.lfx_error;
        }
    }

    // Tops the stream's ring up to `frames` frames (or its end).
    void feed(Stream& s, std::size_t frames) {
        if (s.source->finished())
            return;
        unsigned ch = s.producer->channels();
        while (s.source->ring().readable() / ch < frames) {
            std::size_t room = s.source->ring().writable() / ch;
            std::size_t want = std::min({room, frames, s.buffer.size() / ch});
            if (want == 0)
                break;
            std::size_t n = s.producer->produce(s.buffer.data(), want);
            if (n < want && s.tail_left > 0) {
                // Past its end: silence while the effects' delayed tail comes out.
                const auto pad =
                    static_cast<std::size_t>(std::min<std::uint64_t>(want - n, s.tail_left));
                std::fill_n(s.buffer.data() + n * ch, pad * ch, 0.0f);
                s.tail_left -= pad;
                n += pad;
            }
            if (o_.picture)
                add_reference(s, n);
            s.fed_frames += n;
            s.source->ring().write(s.buffer.data(), n * ch);
            if (n < want) {
                s.source->finish();
                break;
            }
        }
    }

    std::uint64_t total_frames() const {
        if (o_.duration > 0)
            return static_cast<std::uint64_t>(std::llround(o_.duration * rate_));
        std::uint64_t t = 0;
        for (const auto& s : streams_)
            t = std::max(t, s->producer->expected_frames());
        for (const auto& s : pending_)
            t = std::max(t, s->producer->expected_frames());
        for (const auto& e : events_)
            if (e.kind == Event::Kind::AddStream) {
                double d = e.duration > 0 ? e.duration : o_.source.duration;
                t = std::max<std::uint64_t>(
                    t, static_cast<std::uint64_t>(std::llround((e.at + d) * rate_)));
            }
        return t;
    }

    // What went in, placed where it comes out: each stream's frames at its output position, on
    // the output channels its mixer routes them to, for the measured response.
    void add_reference(const Stream& s, std::size_t n) {
        std::lock_guard lock(reference_lock_);
        unsigned ch = s.producer->channels();
        std::uint64_t at = s.start_frame + s.fed_frames;
        for (std::size_t i = 0; i < n; ++i, ++at) {
            if (at < reference_begin_)
                continue;
            std::size_t slot = static_cast<std::size_t>(at - reference_begin_) * channels_;
            if (reference_.size() < slot + channels_)
                reference_.resize(slot + channels_, 0.0f);
            for (unsigned c = 0; c < channels_; ++c)
                if (s.route[c] >= 0)
                    reference_[slot + c] += s.buffer[i * ch + static_cast<unsigned>(s.route[c])];
        }
    }

    // The reference frames of output frames [position, position + count), given up after.
    const float* take_reference(std::uint64_t position, std::size_t count) {
        std::lock_guard lock(reference_lock_);
        reference_out_.assign(count * channels_, 0.0f);
        if (position >= reference_begin_) {
            std::size_t from = static_cast<std::size_t>(position - reference_begin_) * channels_;
            std::size_t to = std::min(reference_.size(), from + count * channels_);
            if (from < to)
                std::copy(reference_.begin() + static_cast<long>(from),
                          reference_.begin() + static_cast<long>(to), reference_out_.begin());
            std::size_t drop = std::min(reference_.size(), from + count * channels_);
            reference_.erase(reference_.begin(), reference_.begin() + static_cast<long>(drop));
            reference_begin_ = position + count;
        }
        return reference_out_.data();
    }

    // The reference engine's output lags its input while its limiter is on (engines/riruv/
    // block_layout.h, LatencyFrames). An offline render drops that many frames from the start and
    // feeds as many frames of silence after each input's end, so that the file lines up with the
    // input and keeps its tail; --keep-latency leaves the lag in.
    void align_latency() {
        latency_ = 0;
        if (o_.effects)
            if (auto n = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid)))
                latency_ = riruv::LatencyFrames(
                    rate_, qxtool::store::read_block(*n, riruv::block::kLimiter).enabled());
        skip_ = o_.realtime || o_.keep_latency ? 0 : latency_;
    }

    void drain() {
        Ring& r = sink_->ring();
        std::vector<float>& buf = drain_buffer_;
        buf.resize(static_cast<std::size_t>(period_) * channels_ * 8);
        while (r.readable() > 0) {
            std::size_t n = r.read(buf.data(), buf.size()) / channels_;
            const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(n, skip_));
            skip_ -= skip;
            n -= skip;
            const float* frames = buf.data() + skip * channels_;
            std::size_t keep = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, total_ - std::min<std::uint64_t>(total_, written_)));
            if (keep) {
                writer_->write(frames, keep);
                if (o_.picture)
                    out_->add(frames, keep, take_reference(written_, keep));
                else
                    out_->add(frames, keep);
            }
            written_ += keep;
        }
    }

    // Keeps the latest status of each stream in service. When the service stops answering for one,
    // the status from the previous poll stays for the report.
    void poll_streams() {
        for (auto& s : streams_) {
            if (!s->in_service)
                continue;
            qx::audio::StreamStatus st;
            if (service_.stream_status(guid_, s->id, &st) == S_OK) {
                s->status = st;
                s->has_status = true;
            } else {
                s->in_service = false; // ended and removed by the service
            }
        }
    }

    void apply_due_events(std::uint64_t position) {
        while (next_event_ < events_.size() &&
               std::llround(events_[next_event_].at * rate_) <= static_cast<long long>(position)) {
            const Event& e = events_[next_event_];
            // Parameter changes at one boundary share one wait for the GFX; anything else
            // comes after the changes before it have been taken.
            if (e.kind != Event::Kind::Ctl && e.kind != Event::Kind::Volume)
                confirm_changes();
            apply(e, position);
            ++next_event_;
        }
        confirm_changes();
    }

    // Waits until the GFX has taken the parameter changes applied since the last wait: the
    // ParamTime they committed has been published (the blocks were fed) or, after a volume
    // change, two ParamTimes committed after it (the tick that followed the volume has ended).
    void confirm_changes() {
        if (unconfirmed_.empty())
            return;
        bool taken = false;
        if (volume_changed_) {
            auto n = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
            if (n && gfx_confirms())
                for (int i = 0; i < 2; ++i)
                    taken = wait_for_param_time(qxtool::store::commit(*n));
        } else if (param_time_) {
            taken = wait_for_param_time(*param_time_);
        }
        for (std::size_t i : unconfirmed_)
            events_done_[i]["taken"] = taken;
        unconfirmed_.clear();
        volume_changed_ = false;
        param_time_.reset();
    }

    void apply(const Event& e, std::uint64_t position) {
        json record{
            {"at", e.at}, {"applied_at", static_cast<double>(position) / rate_}, {"event", e.text}};
        switch (e.kind) {
        case Event::Kind::Ctl: {
            std::string id = qxtool::endpoint_id_text(endpoint_.guid);
            auto n = qxtool::store::device_number(id);
            DWORD before = n ? qxtool::store::param_time(*n).value_or(0) : 0;
            std::vector<std::string> args = {"--endpoint", qxtool::guid_text(endpoint_.guid)};
            args.insert(args.end(), e.ctl.begin(), e.ctl.end());
            std::ostringstream out, err;
            int status = qxtool::run_ctl(args, out, err);
            if (status != 0) {
                std::string why = err.str();
                if (!why.empty() && why.back() == '\n')
                    why.pop_back();
                throw Error(o_.scenario, "event at " + qxtool::format_number(e.at) + "s: " + why);
            }
            n = qxtool::store::device_number(id);
            DWORD after = n ? qxtool::store::param_time(*n).value_or(0) : 0;
            if (after != before) {
                param_time_ = after;
                unconfirmed_.push_back(events_done_.size());
            }
            break;
        }
        case Event::Kind::Volume: {
            qxtool::set_master_volume(endpoint_.guid, static_cast<float>(e.volume));
            // The GFX's worker follows the volume in the tick after its block feed. A ParamTime
            // it publishes is fed within one tick; the next one it publishes means that tick has
            // ended, volume and all. The feed sends no block, since no switch changed.
            volume_changed_ = true;
            unconfirmed_.push_back(events_done_.size());
            break;
        }
        case Event::Kind::AddStream: {
            SourceOptions so = o_.source;
            if (e.channels)
                so.channels = e.channels;
            if (e.duration > 0)
                so.duration = e.duration;
            auto s = open(e.source, so);
            record["stream"] = s->number;
            add(std::move(s));
            break;
        }
        case Event::Kind::RemoveStream: {
            auto it = std::find_if(streams_.begin(), streams_.end(),
                                   [&](const auto& s) { return s->number == e.stream; });
            if (it == streams_.end())
                throw Error(o_.scenario, "event at " + qxtool::format_number(e.at) +
                                             "s: there is no stream " + std::to_string(e.stream));
            if ((*it)->in_service) {
                poll_streams();
                service_.remove_stream(guid_, (*it)->id);
                (*it)->in_service = false;
            }
            (*it)->removed = true;
            break;
        }
        case Event::Kind::StopGfx:
            service_.stop_gfx(guid_);
            break;
        case Event::Kind::SpeakerConfig: {
            std::vector<std::string> args = {"--endpoint", qxtool::guid_text(endpoint_.guid),
                                             "speaker-config", e.layout};
            if (!e.full_range.empty())
                args.insert(args.end(), {"--full-range", e.full_range});
            std::ostringstream out, err;
            if (qxtool::run_ctl(args, out, err) != 0)
                throw Error(o_.scenario, "event at " + qxtool::format_number(e.at) +
                                             "s: " + err.str().substr(0, err.str().find('\n')));
            if (e.restart) {
                poll_streams();
                service_.stop_endpoint(guid_);
                start();
                // The service reads the mix format before the GFX initializes and applies the
                // request to it: when the format changed, start once more to play in it.
                MixFormat now;
                if (read_mix_format(endpoint_.guid, &now) && now.channels != status_.channels) {
                    service_.stop_endpoint(guid_);
                    start();
                }
                for (auto& s : streams_)
                    if (s->in_service && !s->source->finished()) {
                        s->in_service = false;
                        attach(*s);
                    }
                record["channels_after"] = status_.channels;
            }
            break;
        }
        }
        events_done_.push_back(record);
    }

    // In offline pacing the render goes on only once the GFX has fed the blocks (it publishes
    // the ParamTime it took) and every LFX has had the notification. Without our GFX running
    // there is nobody to wait for.
    bool gfx_confirms() {
        qx::audio::EndpointStatus st;
        service_.status(guid_, &st);
        return !o_.realtime && st.gfx_active && endpoint_.gfx == CLSID_QXAPOGFX;
    }

    bool wait_for_param_time(DWORD t) {
        if (!gfx_confirms())
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (qxtool::read_property_dword(endpoint_.guid, qxapo::com::kParamTimeKey) == t) {
                flush_notifications();
                return true;
            }
            hurry_gfx_worker();
        }
        throw Error("endpoint " + qxtool::to_utf8(endpoint_.name),
                    "the GFX did not take ParamTime " + std::to_string(t) + " within 10 s");
    }

    // Offline, nothing is gained by the GFX's worker sleeping out its tick while the render
    // waits for it: its timed wait is cut short, so it looks at the store now. Asked again on
    // every poll, since a worker busy in a tick when asked would otherwise sleep a whole tick.
    // The worker does what it does on any tick; only its timing changes, and the render's bytes
    // don't depend on that (they follow from where the changes are applied).
    static void hurry_gfx_worker() { hurry_timed_waits(); }

    // The stop flag is optional and is set from outside the pipeline. Throwing makes an
    // interruption take the same way out as an error, with its own exit code.
    void check_stop() {
        if (stop_ && stop_->load())
            throw Error(o_.realtime ? "play" : "render", "interrupted; nothing written",
                        qxtool::kExitInterrupted);
    }

    // Also the place where the stop flag is looked at, once per batch or real-time round, even if
    // no progress callback was given.
    void report_progress(std::chrono::steady_clock::time_point began) {
        check_stop();
        if (progress_)
            progress_(
                static_cast<double>(written_) / rate_, static_cast<double>(total_) / rate_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }

    void run_offline(std::chrono::steady_clock::time_point began) {
        while (written_ < total_) {
            apply_due_events(written_);
            std::uint64_t until = total_;
            if (next_event_ < events_.size())
                until = std::min<std::uint64_t>(until, static_cast<std::uint64_t>(std::llround(
                                                           events_[next_event_].at * rate_)));
            if (dense_meters_)
                until = std::min(until, next_meter_point());
            std::uint64_t frames = std::min<std::uint64_t>(until > written_ ? until - written_ : 1,
                                                           batch_periods() * period_);
            std::uint64_t periods = (frames + period_ - 1) / period_;
            for (auto& s : streams_)
                if (s->in_service)
                    feed(*s, periods * period_);
            HRESULT hr = service_.run_periods(guid_, periods);
            if (FAILED(hr))
                throw Error("endpoint " + qxtool::to_utf8(endpoint_.name),
                            "processing failed: " + qxtool::hresult_reason(hr));
            drain();
            poll_streams();
            if (dense_meters_ && written_ >= next_meter_point())
                take_meter_point();
            else
                sample_meters(written_);
            report_progress(began);
        }
        apply_due_events(written_);
    }

    // Offline, the GFX's worker ticks by wall time, so a fast render would see a meter record
    // every few seconds of audio. When the report or the picture shows them, the render stops at
    // every tenth of a second of output and has the worker tick until it writes a new record.
    // The audio doesn't depend on this: the worker only feeds the blocks on these ticks, and
    // those change only where the scenario's events are applied and confirmed.
    static constexpr unsigned kMeterPointsPerSecond = 10;
    static constexpr auto kMeterWait = std::chrono::seconds(2);

    std::uint64_t next_meter_point() const {
        std::uint64_t step = std::max(1u, rate_ / kMeterPointsPerSecond);
        return (meter_points_ + 1) * step;
    }

    // A record that doesn't come within the bound is a missed point; the run goes on without
    // waiting again (a GFX that wrote none for this long writes none offline), and every point
    // after it counts as missed too.
    void take_meter_point() {
        std::uint64_t step = std::max(1u, rate_ / kMeterPointsPerSecond);
        std::uint64_t due = written_ / step - meter_points_;
        meter_points_ += due;
        if (meters_given_up_) {
            meters_missed_ += due;
            return;
        }
        auto before = last_meters_ ? std::optional(last_meters_->sequence) : std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + kMeterWait;
        for (;;) {
            sample_meters(written_);
            if (last_meters_ && last_meters_->sequence != before)
                return;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            hurry_gfx_worker();
        }
        meters_missed_ += due;
        meters_given_up_ = true;
    }

    void run_realtime(std::chrono::steady_clock::time_point began) {
        std::atomic<bool> stop{false};
        std::exception_ptr failure;
        // Stopped and joined however the run ends (also when a later thread can't start).
        struct Helpers {
            std::atomic<bool>& stop;
            std::vector<std::thread> threads;
            ~Helpers() {
                stop = true;
                for (auto& t : threads)
                    if (t.joinable())
                        t.join();
            }
        } helpers{stop, {}};
        helpers.threads.emplace_back([&] {
            try {
                while (!stop.load()) {
                    if (sink_->ring().readable() == 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        continue;
                    }
                    drain();
                }
                drain();
            } catch (...) {
                failure = std::current_exception();
                stop = true;
            }
        });
        // The meters on a thread of their own: a registry read that waits for another process
        // must not keep this thread from refilling the streams' rings.
        helpers.threads.emplace_back([&] {
            while (!stop.load()) {
                try {
                    sample_meters(sink_->frames());
                } catch (const Error&) {
                    // A meter read that fails is a point less in the picture, nothing more.
                }
                for (int i = 0; i < 10 && !stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        while (sink_->frames() < total_ && !stop.load()) {
            apply_due_events(sink_->frames());
            for (auto& s : streams_)
                if (s->in_service)
                    feed(*s, rate_ / 8);
            poll_streams();
            report_progress(began);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop = true;
        for (auto& t : helpers.threads)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
    }

    std::optional<std::array<BYTE, qxtool::store::kMeterBytes>> stored_meters() {
        if (!device_)
            device_ = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid));
        if (!device_)
            return std::nullopt;
        return qxtool::store::meters(*device_);
    }

    // The GFX writes the engine's meters a few times a second of wall time while audio flows;
    // each new record's gain reduction is kept with the output position it was seen at. A record
    // is this run's when it is not the one stored before the run began and its sequence moved.
    void sample_meters(std::uint64_t position) {
        auto m = stored_meters();
        if (!m || (stale_meters_ && *m == *stale_meters_))
            return;
        qxtool::MeterRecord r = qxtool::decode_meter_record(*m);
        if (last_meters_ && r.sequence == last_meters_->sequence)
            return;
        last_meters_ = r;
        gain_reduction_.emplace_back(static_cast<double>(position) / rate_,
                                     static_cast<double>(r.gain_reduction_db));
    }

    // The effects the endpoint names that did not run: one that was not created or not set up
    // (its error), effects turned off, and the module's GFX without its engine. The engine's
    // presence is what the GFX itself publishes: a GFX that holds an engine writes the stream
    // rate under kStreamRateKey once audio went through it, and 0 when it unlocks; one without
    // writes nothing, and passes audio through unchanged.
    void find_bypass() {
        if (!o_.effects)
            return;
        if (status_.effects_disabled) {
            bypass_.push_back("the endpoint's effects are turned off (Disable_SysFx" +
                              std::string(status_.gfx_failures || status_.lfx_failures
                                              ? ", after repeated failures)"
                                              : ")"));
            return;
        }
        if (endpoint_.gfx != GUID_NULL && !first_gfx_active_)
            bypass_.push_back("GFX " + qxtool::guid_text(endpoint_.gfx) + ": " +
                              (FAILED(gfx_error_) ? hr_text(gfx_error_) : "not created"));
        if (endpoint_.lfx != GUID_NULL)
            for (const auto& st : streams_)
                if (!st->has_status || !st->lfx_active_at_start)
                    bypass_.push_back("LFX of stream " + std::to_string(st->number) + ": " +
                                      (!st->has_status ? std::string("no status")
                                       : FAILED(st->lfx_error_at_start)
                                           ? hr_text(st->lfx_error_at_start)
                                           : std::string("not created")));
        if (first_gfx_active_ && endpoint_.gfx == CLSID_QXAPOGFX) {
            std::optional<DWORD> rate;
            try {
                rate = qxtool::read_property_dword(endpoint_.guid, qxapo::com::kStreamRateKey);
            } catch (const Error&) {
            }
            engine_seen_ = rate.has_value();
            if (!engine_seen_)
                bypass_.push_back("GFX: no engine (RIRUV.DLL did not load, or it gave none): the "
                                  "audio passed through unprocessed");
        }
    }

    void collect_status() {
        sample_meters(written_);
        poll_streams();
        service_.status(guid_, &status_);
    }

    RunResult finish() {
        RunResult r;
        json inputs = json::array();
        json lfx = json::array();
        for (const auto& s : streams_) {
            json j = loudness_json(s->producer->input_analysis());
            j["name"] = s->producer->name();
            j["stream"] = s->number;
            j["underruns"] = s->source->underruns();
            inputs.push_back(j);
            json l{{"stream", s->number}};
            if (s->has_status) {
                l["active"] = s->status.lfx_active;
                l["error"] = hr_text(s->status.lfx_error);
                l["input_channels"] = s->status.lfx_input_channels;
                l["output_channels"] = s->status.lfx_output_channels;
            } else {
                l["active"] = false;
                l["error"] = "no status";
            }
            lfx.push_back(l);
        }
        json output = loudness_json(*out_);
        output["sink"] = sink_name_;
        output["written"] = output_written_;
        auto stats = clock_.stats();
        double period_ms = 1000.0 * period_ / rate_;
        json checker = json::array();
        for (const auto& e : realtime_checker_record())
            checker.push_back({{"what", e.what}, {"thread", e.thread}});
        json meters = nullptr;
        if (last_meters_)
            meters = {{"words", qxtool::meter_words_json(*last_meters_)},
                      {"reference_engine", qxtool::meter_record_json(*last_meters_)},
                      {"records", gain_reduction_.size()},
                      {"missed", meters_missed_}};
        double seconds = static_cast<double>(written_) / rate_;
        std::uint64_t underruns = 0;
        for (const auto& st : streams_)
            underruns += st->source->underruns();
        r.report = {
            {"endpoint",
             {{"name", qxtool::to_utf8(shown_.name)},
              {"guid", qxtool::guid_text(shown_.guid)},
              {"private_copy", private_ != nullptr},
              {"rate", rate_},
              {"channels", channels_},
              {"layout", qxtool::layout_name(endpoint_.format.mask)}}},
            {"pacing", o_.realtime ? "realtime" : "offline"},
            {"inputs", inputs},
            {"output", output},
            {"wall_seconds", wall_},
            {"realtime_factor", wall_ > 0 ? seconds / wall_ : 0.0},
            {"periods",
             {{"count", status_.periods},
              {"frames", period_},
              {"period_ms", period_ms},
              {"timed", stats.periods},
              {"mean_ms", stats.mean_ms},
              {"p99_ms", stats.p99_ms},
              {"max_ms", stats.max_ms}}},
            {"overruns", status_.overruns},
            {"dropped_frames", sink_->dropped()},
            {"underruns", underruns},
            {"silent_periods",
             {{"count", sink_->silent_periods()},
              {"of", sink_->periods()},
              {"longest_seconds",
               static_cast<double>(sink_->longest_silence()) * period_ / rate_}}},
            {"audio_lost", underruns + status_.overruns + sink_->dropped() > 0},
            {"realtime_checker", checker},
            {"gfx",
             {{"clsid",
               endpoint_.gfx == GUID_NULL ? json(nullptr) : json(qxtool::guid_text(endpoint_.gfx))},
              {"active", status_.gfx_active},
              {"error", hr_text(status_.gfx_active ? S_OK
                                                   : (FAILED(status_.gfx_error) ? status_.gfx_error
                                                                                : gfx_error_))},
              {"failures", status_.gfx_failures},
              {"engine", first_gfx_active_ && endpoint_.gfx == CLSID_QXAPOGFX && o_.effects
                             ? json(engine_seen_)
                             : json(nullptr)}}},
            {"lfx",
             {{"clsid",
               endpoint_.lfx == GUID_NULL ? json(nullptr) : json(qxtool::guid_text(endpoint_.lfx))},
              {"streams", lfx},
              {"failures", status_.lfx_failures}}},
            {"effects_disabled", status_.effects_disabled},
            {"latency",
             {{"frames", latency_},
              {"aligned", !o_.realtime && !o_.keep_latency && latency_ != 0}}},
            {"bypass", bypass_},
            {"warnings", warnings_},
            {"meters", meters},
            {"events", events_done_},
        };
        r.bypass = bypass_;
        r.warnings = warnings_;
        r.output_written = output_written_;
        if (o_.picture)
            plot_data(&r.plot);
        return r;
    }

    void plot_data(PlotData* p) {
        p->rate = rate_;
        p->bin_hz = static_cast<double>(rate_) / Transfer::kSize;
        if (const Transfer* t = out_->transfer()) {
            p->input_power = t->reference_power();
            p->output_power = t->output_power();
            for (unsigned c = 0; c < channels_; ++c)
                p->response_db.push_back(t->response_db(c));
        }
        if (out_->reference_level())
            p->input_level_db = out_->reference_level()->db();
        if (out_->level())
            p->output_level_db = out_->level()->db();
        if (!streams_.empty() && !streams_[0]->route_gain.empty() && streams_[0]->route_gain[0] > 0)
            p->mixer_gain_db = 20.0 * std::log10(streams_[0]->route_gain[0]);
        if (auto n = qxtool::store::device_number(qxtool::endpoint_id_text(endpoint_.guid))) {
            for (int i = 0; i <= 300; ++i)
                p->eq_hz.push_back(20.0 * std::pow(1000.0, i / 300.0));
            p->gfx_eq_db = qxtool::reference::eq_response_db(*n, false, rate_, p->eq_hz);
            p->lfx_eq_db = qxtool::reference::eq_response_db(*n, true, rate_, p->eq_hz);
            if (p->gfx_eq_db.size() == p->eq_hz.size() && p->lfx_eq_db.size() == p->eq_hz.size())
                for (std::size_t i = 0; i < p->eq_hz.size(); ++i)
                    p->expected_db.push_back(p->gfx_eq_db[i] + p->lfx_eq_db[i] + p->mixer_gain_db);
        }
        p->gain_reduction_db = gain_reduction_;
    }

    const RunOptions& o_;
    const Progress& progress_;
    const std::atomic<bool>* stop_;
    // The endpoint asked for, and the one the run uses: a private copy of it, or it.
    HostEndpoint shown_, endpoint_;
    std::unique_ptr<PrivateEndpoint> private_;
    std::u16string guid_;
    unsigned rate_ = 48000, channels_ = 2, period_ = 480;
    qx::audio::EndpointStatus status_;
    HRESULT gfx_error_ = S_OK;
    bool first_gfx_active_ = false;
    bool started_once_ = false;
    bool engine_seen_ = false;
    std::vector<std::string> bypass_, warnings_;
    bool output_written_ = true;
    PeriodClock clock_;
    std::unique_ptr<RingSink> sink_;
    std::unique_ptr<Writer> writer_;
    std::string sink_name_;
    std::unique_ptr<AsyncAnalysis> out_;
    std::vector<std::unique_ptr<Stream>> pending_, streams_;
    unsigned streams_made_ = 0;
    std::vector<Event> events_;
    std::size_t next_event_ = 0;
    json events_done_ = json::array();
    std::vector<std::size_t> unconfirmed_; // events_done_ waiting for the GFX
    bool volume_changed_ = false;
    std::optional<DWORD> param_time_;
    std::vector<float> drain_buffer_;
    std::uint64_t total_ = 0;
    std::uint32_t latency_ = 0; // the effects' latency in frames
    std::uint64_t skip_ = 0;    // output frames still to drop to align the render
    std::atomic<std::uint64_t> written_{0};
    double wall_ = 0;
    std::optional<std::int32_t> device_;
    std::optional<std::array<BYTE, qxtool::store::kMeterBytes>> stale_meters_;
    std::optional<qxtool::MeterRecord> last_meters_;
    bool dense_meters_ = false;       // offline: a meter point every tenth of a second of output
    std::uint64_t meter_points_ = 0;  // tenths of a second of output given a point, or missed
    std::uint64_t meters_missed_ = 0; // of those, the ones no new record came for
    bool meters_given_up_ = false;
    std::mutex reference_lock_;
    std::vector<float> reference_, reference_out_;
    std::uint64_t reference_begin_ = 0;
    std::vector<std::pair<double, double>> gain_reduction_;
    // Last, so that it goes first: its endpoints stop before the sink, the sources' rings and
    // the clock they use are destroyed, also when a run ends with an error.
    qx::audio::Service service_;
};

} // namespace

// The pipeline is a temporary, so the endpoint and buffers are gone when this returns or throws;
// only the result is left. Both progress and stop may be empty.
RunResult run_pipeline(const RunOptions& options, const Progress& progress,
                       const std::atomic<bool>* stop) {
    return Pipeline(options, progress, stop).run();
}

} // namespace qxhost
