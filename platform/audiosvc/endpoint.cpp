#include "endpoint.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "channels.h"
#include "qxplat/trace.h"
#include "service_platform.h"
#include "sysfx_store.h"

namespace qx::audio {
namespace {

const char* stage_name(Stage stage) {
    switch (stage) {
    case Stage::Create:
        return "create";
    case Stage::Initialize:
        return "Initialize";
    case Stage::Negotiate:
        return "format negotiation";
    case Stage::Lock:
        return "LockForProcess";
    case Stage::None:
        break;
    }
    return "setup";
}

// The largest channel count a stream or endpoint may have (the float formats' limit).
constexpr UINT32 kMaxChannels = 4096;

template <class T> void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The endpoint's mix format from PKEY_AudioEngine_DeviceFormat.
HRESULT read_device_format(IPropertyStore* store, float* rate, UINT32* channels, DWORD* mask) {
    PROPVARIANT v;
    PropVariantInit(&v);
    HRESULT hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, &v);
    if (FAILED(hr))
        return hr;
    hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (v.vt == VT_BLOB && v.blob.pBlobData && v.blob.cbSize >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX f;
        std::memcpy(&f, v.blob.pBlobData, sizeof(f));
        *mask = 0;
        if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
            v.blob.cbSize >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE x;
            std::memcpy(&x, v.blob.pBlobData, sizeof(x));
            *mask = x.dwChannelMask;
        }
        if (f.nChannels > 0 && f.nChannels <= kMaxChannels && f.nSamplesPerSec >= 10 &&
            f.nSamplesPerSec <= 384000) {
            *rate = static_cast<float>(f.nSamplesPerSec);
            *channels = f.nChannels;
            hr = S_OK;
        }
    }
    PropVariantClear(&v);
    return hr;
}

bool sysfx_disabled(IPropertyStore* store) {
    PROPVARIANT v;
    PropVariantInit(&v);
    bool off = false;
    if (SUCCEEDED(store->GetValue(PKEY_AudioEndpoint_Disable_SysFx, &v)))
        off = (v.vt == VT_UI4 && v.ulVal != 0) || (v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE);
    PropVariantClear(&v);
    return off;
}

bool stage_counts(Stage s) {
    return s == Stage::Create || s == Stage::Negotiate || s == Stage::Lock;
}

timespec add_ns(timespec t, long long ns) {
    long long total = t.tv_nsec + ns;
    t.tv_sec += static_cast<time_t>(total / 1000000000LL);
    t.tv_nsec = static_cast<long>(total % 1000000000LL);
    return t;
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

HRESULT Endpoint::start(std::u16string_view guid, const EndpointConfig& config,
                        FailureCounts* failures, std::unique_ptr<Endpoint>* out) {
    GUID g{};
    WideText text = wide(guid);
    if (FAILED(CLSIDFromString(text.c_str(), &g)))
        return E_INVALIDARG;
    EndpointModel model;
    if (HRESULT hr = read_endpoint_model(g, &model); FAILED(hr))
        return hr;
    if (model.state != DEVICE_STATE_ACTIVE)
        return kErrorNotActive;

    std::unique_ptr<Endpoint> ep(new Endpoint);
    // The effects learn the endpoint by this string: give it in the platform's own form, as the
    // endpoint's PKEY_AudioEndpoint_GUID holds it, however the caller spelled it.
    WCHAR canonical[39] = {};
    StringFromGUID2(g, canonical, 39);
    ep->guid_ = utf16(canonical);
    ep->config_ = config;
    ep->failures_ = failures;
    ep->gfx_clsid_ = model.gfx;
    ep->lfx_clsid_ = model.lfx;

    HRESULT hr =
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(&ep->enumerator_));
    if (FAILED(hr))
        return hr;
    IMMDevice* device = nullptr;
    hr = ep->enumerator_->GetDevice(wide(endpoint_id(ep->guid_)).c_str(), &device);
    if (FAILED(hr))
        return hr;
    hr = device->OpenPropertyStore(STGM_READWRITE, &ep->store_);
    device->Release();
    if (FAILED(hr))
        return hr;
    hr = read_device_format(ep->store_, &ep->rate_, &ep->channels_, &ep->mask_);
    if (FAILED(hr))
        return hr;

    UINT32 period = config.period_frames;
    if (period == 0)
        period = static_cast<UINT32>(std::ceil(ep->rate_ / 100.0f));
    if (period > static_cast<UINT32>(ep->rate_)) // more than a second per period
        return E_INVALIDARG;
    ep->period_ = period;
    ep->effects_ = config.effects && !sysfx_disabled(ep->store_);

    std::size_t samples = static_cast<std::size_t>(period) * ep->channels_;
    ep->mix_.assign(samples, 0.0f);
    ep->gfx_out_.assign(samples, 0.0f);
    ep->gfx_in_.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
    ep->gfx_outp_.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;

    if (ep->effects_ && ep->gfx_clsid_ != GUID_NULL)
        ep->open_gfx();

    ep->current_ = ep->build_graph();
    ep->active_.store(ep->current_.get(), std::memory_order_release);
    Endpoint* self = ep.get();
    // A process at its thread or address-space limit: the caller gets the error, rather than an
    // exception unwinding through the control thread that runs this.
    try {
        ep->thread_ = std::thread([self] { self->thread_main(); });
    } catch (const std::system_error& e) {
        QX_TRACE(service, "endpoint: its processing thread did not start: %s", e.what());
        return E_OUTOFMEMORY;
    }
    *out = std::move(ep);
    return S_OK;
}

Endpoint::~Endpoint() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
        thread_.join();
    }
    // Streams first (their LFX), then the GFX.
    streams_.clear();
    gfx_.reset();
    release(store_);
    release(enumerator_);
}

void Endpoint::count(UINT32* counter, Stage stage, HRESULT hr) {
    if (SUCCEEDED(hr)) {
        *counter = 0;
        return;
    }
    if (!stage_counts(stage))
        return;
    if (++*counter >= kEffectFailureLimit)
        disable_effects();
}

void Endpoint::open_gfx() {
    auto fx = std::make_unique<Effect>();
    IPropertyStore* sysfx = new_system_effects_store(guid_, gfx_clsid_, lfx_clsid_);
    EffectSetup setup;
    setup.clsid = gfx_clsid_;
    setup.endpoint_store = store_;
    setup.sysfx_store = sysfx;
    setup.rate = rate_;
    setup.in_channels = setup.out_channels = channels_;
    setup.in_mask = setup.out_mask = mask_;
    setup.in_fixed = setup.out_fixed = true; // the mix format is the device's
    Stage stage = Stage::None;
    HRESULT hr = fx->open(setup, &stage);
    if (SUCCEEDED(hr)) {
        stage = Stage::Lock;
        float* out = fx->in_place() ? mix_.data() : gfx_out_.data();
        hr = fx->lock(mix_.data(), out, period_);
    }
    sysfx->Release();
    if (FAILED(hr))
        QX_TRACE(service, "endpoint %s: GFX %s failed: 0x%08X",
                 qx::trace::Text(guid_.c_str()).c_str(), stage_name(stage),
                 static_cast<unsigned>(hr));
    gfx_error_ = hr;
    if (SUCCEEDED(hr))
        gfx_ = std::move(fx);
    count(&failures_->gfx, stage, hr);
}

void Endpoint::open_lfx(Stream& s) {
    auto fx = std::make_unique<Effect>();
    IPropertyStore* sysfx = new_system_effects_store(guid_, gfx_clsid_, lfx_clsid_);
    EffectSetup setup;
    setup.clsid = lfx_clsid_;
    setup.endpoint_store = store_;
    setup.sysfx_store = sysfx;
    setup.rate = rate_;
    setup.in_channels = s.channels;
    setup.in_mask = default_channel_mask(s.channels);
    setup.out_channels = channels_;
    setup.out_mask = mask_;
    Stage stage = Stage::None;
    HRESULT hr = fx->open(setup, &stage);
    if (SUCCEEDED(hr)) {
        stage = Stage::Lock;
        std::size_t in_samples = static_cast<std::size_t>(period_) * fx->in_channels();
        if (fx->in_channels() != s.channels)
            s.lfx_in.assign(in_samples, 0.0f);
        s.lfx_out.assign(static_cast<std::size_t>(period_) * fx->out_channels(), 0.0f);
        float* in = s.lfx_in.empty() ? s.src.data() : s.lfx_in.data();
        hr = fx->lock(in, s.lfx_out.data(), period_);
    }
    sysfx->Release();
    if (FAILED(hr))
        QX_TRACE(service, "endpoint %s: LFX %s failed: 0x%08X",
                 qx::trace::Text(guid_.c_str()).c_str(), stage_name(stage),
                 static_cast<unsigned>(hr));
    s.lfx_error = hr;
    if (SUCCEEDED(hr))
        s.lfx = std::move(fx);
    count(&failures_->lfx, stage, hr);
}

void Endpoint::disable_effects() {
    if (!effects_)
        return;
    effects_ = false;
    disabled_here_ = true;
    QX_TRACE(service, "endpoint %s: effects disabled after repeated failures",
             qx::trace::Text(guid_.c_str()).c_str());
    // As the audio engine does: the endpoint remembers that its effects are off.
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 1;
    store_->SetValue(PKEY_AudioEndpoint_Disable_SysFx, v);
    if (!thread_.joinable())
        return; // still starting: nothing is published yet
    publish(build_graph());
    for (auto& s : streams_)
        s->lfx.reset();
    gfx_.reset();
}

std::unique_ptr<Endpoint::Graph> Endpoint::build_graph() const {
    auto g = std::make_unique<Graph>();
    g->gfx = effects_ ? gfx_.get() : nullptr;
    g->lanes.reserve(streams_.size());
    for (const auto& s : streams_)
        g->lanes.push_back(Lane{s.get(), effects_ ? s->lfx.get() : nullptr});
    return g;
}

void Endpoint::publish(std::unique_ptr<Graph> graph) {
    Graph* raw = graph.get();
    {
        std::lock_guard lock(mutex_);
        pending_.store(raw, std::memory_order_release);
    }
    wake_.notify_all();
    // The thread takes a new graph between periods; the old one may be freed once it has.
    while (active_.load(std::memory_order_acquire) != raw)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    current_ = std::move(graph);
}

HRESULT Endpoint::stop_gfx() {
    if (!gfx_)
        return S_FALSE;
    Effect* keep = gfx_.release();
    publish(build_graph());
    delete keep; // unlocked and released once the thread no longer sees it
    return S_OK;
}

HRESULT Endpoint::add_stream(std::shared_ptr<Source> source, StreamId id) {
    if (!source)
        return E_POINTER;
    UINT32 ch = source->channels();
    if (ch == 0 || ch > kMaxChannels)
        return E_INVALIDARG;
    auto s = std::make_unique<Stream>();
    s->id = id;
    s->source = std::move(source);
    s->channels = ch;
    s->src.assign(static_cast<std::size_t>(period_) * ch, 0.0f);
    s->in.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
    s->out.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
    if (effects_ && lfx_clsid_ != GUID_NULL)
        open_lfx(*s);
    streams_.push_back(std::move(s));
    publish(build_graph());
    return S_OK;
}

void Endpoint::remove_streams(const std::vector<StreamId>& ids) {
    std::vector<std::unique_ptr<Stream>> gone;
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (std::find(ids.begin(), ids.end(), (*it)->id) != ids.end()) {
            gone.push_back(std::move(*it));
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.empty())
        return;
    publish(build_graph());
    gone.clear(); // each LFX is unlocked and released here
}

HRESULT Endpoint::remove_stream(StreamId id) {
    auto it =
        std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->id == id; });
    if (it == streams_.end())
        return E_NOTFOUND;
    remove_streams({id});
    return S_OK;
}

void Endpoint::reap_ended_streams() {
    std::vector<StreamId> ended;
    for (const auto& s : streams_)
        if (s->ended.load(std::memory_order_acquire))
            ended.push_back(s->id);
    remove_streams(ended);
}

HRESULT Endpoint::run_periods(UINT64 n) {
    if (config_.pacing != Pacing::Offline)
        return kErrorNotOffline;
    std::unique_lock lock(mutex_);
    requested_ += n;
    UINT64 target = requested_;
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ >= target; });
    lock.unlock();
    reap_ended_streams();
    return S_OK;
}

void Endpoint::status(EndpointStatus* out) const {
    out->channels = channels_;
    out->channel_mask = mask_;
    out->rate = rate_;
    out->period_frames = period_;
    out->gfx_active = gfx_ != nullptr;
    out->gfx_error = gfx_error_;
    out->gfx_failures = failures_->gfx;
    out->lfx_failures = failures_->lfx;
    out->effects_disabled = !effects_ && (disabled_here_ || config_.effects);
    out->periods = periods_.load(std::memory_order_acquire);
    out->overruns = overruns_.load(std::memory_order_acquire);
    out->streams = static_cast<UINT32>(streams_.size());
}

HRESULT Endpoint::stream_status(StreamId id, StreamStatus* out) const {
    for (const auto& s : streams_) {
        if (s->id != id)
            continue;
        out->lfx_active = s->lfx != nullptr;
        out->lfx_error = s->lfx_error;
        out->lfx_input_channels = s->lfx ? s->lfx->in_channels() : 0;
        out->lfx_output_channels = s->lfx ? s->lfx->out_channels() : 0;
        out->ended = s->ended.load(std::memory_order_acquire);
        out->frames = s->frames.load(std::memory_order_acquire);
        return S_OK;
    }
    return E_NOTFOUND;
}

void Endpoint::thread_main() {
    const bool offline = config_.pacing == Pacing::Offline;
    const long long period_ns =
        static_cast<long long>(std::llround(1e9 * static_cast<double>(period_) / rate_));
    const Graph* graph = active_.load(std::memory_order_acquire);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const PacingResolution resolution(!offline);
    for (;;) {
        // Between periods: take a graph the configuration thread published.
        if (Graph* g = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            graph = g;
            active_.store(g, std::memory_order_release);
        }
        if (offline) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return stop_.load(std::memory_order_acquire) || finished_ < requested_ ||
                       pending_.load(std::memory_order_acquire) != nullptr;
            });
            if (stop_.load(std::memory_order_acquire))
                break;
            if (finished_ >= requested_)
                continue; // only a new graph to take
        } else if (stop_.load(std::memory_order_acquire)) {
            break;
        }

        qx::rt::set_current_thread_realtime(true);
        process_period(*graph);
        qx::rt::set_current_thread_realtime(false);
        periods_.fetch_add(1, std::memory_order_acq_rel);

        if (offline) {
            std::lock_guard lock(mutex_);
            if (++finished_ >= requested_)
                done_.notify_all();
        } else {
            next = add_ns(next, period_ns);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (later(now, next)) {
                overruns_.fetch_add(1, std::memory_order_acq_rel);
                next = now; // start again from now rather than run late periods back to back
            } else {
                sleep_until_monotonic(next);
            }
        }
    }
    qx::rt::set_current_thread_realtime(false);
}

void Endpoint::process_period(const Graph& g) noexcept {
    const UINT32 P = period_;
    const UINT32 C = channels_;
    float* mix = mix_.data();
    std::memset(mix, 0, sizeof(float) * P * C);
    bool audible = false;

    for (const Lane& lane : g.lanes) {
        Stream& s = *lane.stream;
        if (s.ended.load(std::memory_order_relaxed))
            continue;
        Source::Chunk chunk = s.source->read(s.src.data(), P);
        UINT32 n = std::min(chunk.frames, P);
        s.frames.fetch_add(n, std::memory_order_acq_rel);
        if (n < P) {
            std::memset(s.src.data() + static_cast<std::size_t>(n) * s.channels, 0,
                        sizeof(float) * (P - n) * s.channels);
            s.ended.store(true, std::memory_order_release);
        }
        if (n == 0)
            continue;
        if (Effect* fx = lane.lfx) {
            float* in = s.src.data();
            if (!s.lfx_in.empty()) {
                if (!chunk.silent)
                    convert_channels(s.src.data(), s.channels, s.lfx_in.data(), fx->in_channels(),
                                     n, false);
                in = s.lfx_in.data();
            }
            s.in.pBuffer = reinterpret_cast<UINT_PTR>(in);
            s.in.u32ValidFrameCount = n;
            s.in.u32BufferFlags = chunk.silent ? BUFFER_SILENT : BUFFER_VALID;
            s.out.pBuffer = reinterpret_cast<UINT_PTR>(s.lfx_out.data());
            s.out.u32ValidFrameCount = 0;
            s.out.u32BufferFlags = BUFFER_INVALID;
            APO_CONNECTION_PROPERTY* ins[] = {&s.in};
            APO_CONNECTION_PROPERTY* outs[] = {&s.out};
            fx->rt()->APOProcess(1, ins, 1, outs);
            if (s.out.u32BufferFlags == BUFFER_VALID) {
                convert_channels(s.lfx_out.data(), fx->out_channels(), mix, C,
                                 std::min(s.out.u32ValidFrameCount, P), true);
                audible = true;
            }
        } else if (!chunk.silent) {
            convert_channels(s.src.data(), s.channels, mix, C, n, true);
            audible = true;
        }
    }

    const float* result = mix;
    bool silent = !audible;
    if (Effect* fx = g.gfx) {
        float* out = fx->in_place() ? mix : gfx_out_.data();
        gfx_in_.pBuffer = reinterpret_cast<UINT_PTR>(mix);
        gfx_in_.u32ValidFrameCount = P;
        gfx_in_.u32BufferFlags = audible ? BUFFER_VALID : BUFFER_SILENT;
        gfx_outp_.pBuffer = reinterpret_cast<UINT_PTR>(out);
        gfx_outp_.u32ValidFrameCount = 0;
        gfx_outp_.u32BufferFlags = BUFFER_INVALID;
        APO_CONNECTION_PROPERTY* ins[] = {&gfx_in_};
        APO_CONNECTION_PROPERTY* outs[] = {&gfx_outp_};
        fx->rt()->APOProcess(1, ins, 1, outs);
        result = out;
        if (gfx_outp_.u32BufferFlags == BUFFER_VALID) {
            silent = false;
            UINT32 valid = std::min(gfx_outp_.u32ValidFrameCount, P);
            if (valid < P)
                std::memset(out + static_cast<std::size_t>(valid) * C, 0,
                            sizeof(float) * (P - valid) * C);
        } else {
            silent = true;
            if (out != mix)
                std::memset(out, 0, sizeof(float) * P * C);
        }
    }
    if (silent && result == mix && g.gfx)
        std::memset(mix, 0, sizeof(float) * P * C); // an effect may have left data behind
    if (config_.sink)
        config_.sink->write(result, P, C, silent);
}

} // namespace qx::audio
