#include "qxtools/reference_engine.h"

#include <cmath>
#include <cstring>

#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool::reference {

namespace {

float bits_to_float(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
std::uint32_t float_to_bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The defaults of each block's words, as the engine's map gives them.
std::vector<std::uint32_t> defaults(int block) {
    auto f = [](float v) { return float_to_bits(v); };
    switch (block) {
    case kSystemBlock:
        return {0, f(20)};
    case kPreampBlock:
        return {f(0)};
    case kStreamBlock:
        return {f(0), f(1)};
    case kChannelGainBlock:
    case kDelayBlock:
        return std::vector<std::uint32_t>(8, f(0));
    case kBassBlock:
        return {f(80), f(0), 0};
    case kLoudnessBlock:
        return {f(0), f(100), f(10000), f(0.5f), f(0.25f), f(15)};
    case kLimiterBlock:
        return {f(-1), f(100), 0};
    default:
        break;
    }
    if ((block >= kGlobalEqFirst && block < kGlobalEqFirst + kGlobalEqBanks) ||
        (block >= kStreamEqFirst && block < kStreamEqFirst + kStreamEqBanks)) {
        std::vector<std::uint32_t> w = {0xFFFFFFFFu, f(0)};
        for (int j = 0; j < kBandsPerBank; ++j)
            w.insert(w.end(), {0, f(1000), f(0), f(0.7071f)});
        return w;
    }
    return {};
}

} // namespace

std::optional<std::uint32_t> engine_filter_type(FilterType t) {
    switch (t) {
    case FilterType::Peak:
        return 1;
    case FilterType::LowShelf:
        return 2;
    case FilterType::HighShelf:
        return 3;
    case FilterType::LowPass:
        return 4;
    case FilterType::HighPass:
        return 5;
    case FilterType::Notch:
        return 6;
    case FilterType::BandPass:
        return 7;
    case FilterType::AllPass:
        return std::nullopt;
    }
    return std::nullopt;
}

DWORD next_switch(std::optional<DWORD> old, bool on) {
    DWORD counter = old ? (*old >> 1) + 1 : 1;
    return (counter << 1) | (on ? 1u : 0u);
}

int eq_block(int bank, bool stream) {
    int banks = stream ? kStreamEqBanks : kGlobalEqBanks;
    if (bank < 0 || bank >= banks)
        throw Error("bank " + std::to_string(bank),
                    std::string("out of range (0 to ") + std::to_string(banks - 1) +
                        (stream ? " for the streams' banks)" : ")"),
                    kExitUsage);
    return (stream ? kStreamEqFirst : kGlobalEqFirst) + bank;
}

Words::Words(std::int32_t device, int block)
    : device_(device), id_(block), block_(store::read_block(device, block)),
      words_(defaults(block)) {
    if (block_.data) {
        auto stored = store::bytes_to_words(*block_.data);
        for (std::size_t i = 0; i < stored.size() && i < words_.size(); ++i)
            words_[i] = stored[i];
        if (stored.size() > words_.size())
            words_.insert(words_.end(), stored.begin() + static_cast<long>(words_.size()),
                          stored.end());
    }
}

double Words::f32(std::size_t w) const {
    return std::strtod(format_number(bits_to_float(words_.at(w))).c_str(), nullptr);
}
void Words::set_f32(std::size_t w, float v) {
    words_.at(w) = float_to_bits(v);
}

void Words::store(std::optional<bool> on) {
    store::Block b;
    b.id = id_;
    b.data = store::words_to_bytes(words_);
    b.switch_value = next_switch(block_.switch_value, on ? *on : block_.enabled());
    store::write_block(device_, b);
    block_ = store::read_block(device_, id_);
}

void apply_profile(std::int32_t device, const EqProfile& p, int bank, bool stream,
                   const std::string& source) {
    int block = eq_block(bank, stream);
    if (p.filters.size() > static_cast<std::size_t>(kBandsPerBank))
        throw Error(source, std::to_string(p.filters.size()) + " filters, a bank holds " +
                                std::to_string(kBandsPerBank));
    // Check everything before writing anything.
    for (const auto& f : p.filters) {
        std::string what = source + ": filter " + std::to_string(f.number);
        if (!engine_filter_type(f.type))
            throw Error(what, std::string("the reference engine has no ") +
                                  filter_type_name(f.type) + " filter");
        if (std::fabs(f.gain_db) > 24)
            throw Error(what, "gain beyond the engine's -24 to +24 dB");
        if (f.q < 0.1 || f.q > 20)
            throw Error(what, "Q beyond the engine's 0.1 to 20");
        if (f.freq < 10 || f.freq > 24000)
            throw Error(what, "frequency beyond the engine's 10 to 24000 Hz");
    }
    if (std::fabs(p.preamp_db) > 24)
        throw Error(source, "preamp beyond the engine's -24 to +24 dB");
    Words eq(device, block);
    eq.set_u32(0, 0xFFFFFFFFu);
    eq.set_f32(1, 0.0f);
    for (int j = 0; j < kBandsPerBank; ++j) {
        std::size_t at = 2 + 4 * static_cast<std::size_t>(j);
        if (static_cast<std::size_t>(j) < p.filters.size()) {
            const EqFilter& f = p.filters[static_cast<std::size_t>(j)];
            eq.set_u32(at, f.on ? *engine_filter_type(f.type) : 0);
            eq.set_f32(at + 1, static_cast<float>(f.freq));
            eq.set_f32(at + 2, static_cast<float>(f.gain_db));
            eq.set_f32(at + 3, static_cast<float>(f.q));
        } else {
            eq.set_u32(at, 0);
        }
    }
    eq.store(true);
    if (stream) {
        Words s(device, kStreamBlock);
        s.set_f32(0, static_cast<float>(p.preamp_db));
        s.store(true);
    } else {
        Words pre(device, kPreampBlock);
        pre.set_f32(0, static_cast<float>(p.preamp_db));
        pre.store(true);
    }
}

namespace {

// |H| in dB of one band at f, after the common "audio EQ cookbook" designs.
double band_db(std::uint32_t type, double f0, double gain, double q, double rate, double f) {
    if (type == 0 || type > 7 || f0 <= 0 || f0 >= rate * 0.49)
        return 0;
    const double pi = 3.14159265358979323846;
    double w0 = 2 * pi * f0 / rate, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    double A = std::pow(10.0, gain / 40), sa = 2 * std::sqrt(A) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
    case 1: // peaking
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    case 2: // low shelf
        b0 = A * ((A + 1) - (A - 1) * c + sa), b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - sa);
        a0 = (A + 1) + (A - 1) * c + sa, a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - sa;
        break;
    case 3: // high shelf
        b0 = A * ((A + 1) + (A - 1) * c + sa), b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - sa);
        a0 = (A + 1) - (A - 1) * c + sa, a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - sa;
        break;
    case 4: // low pass
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 5: // high pass
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c,
        a2 = 1 - alpha;
        break;
    case 6: // notch
        b0 = 1, b1 = -2 * c, b2 = 1, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 7: // band pass, 0 dB at the centre
        b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    }
    double w = 2 * pi * f / rate;
    auto mag2 = [&](double x0, double x1, double x2) {
        double re = x0 + x1 * std::cos(w) + x2 * std::cos(2 * w);
        double im = -(x1 * std::sin(w) + x2 * std::sin(2 * w));
        return re * re + im * im;
    };
    double num = mag2(b0, b1, b2), den = mag2(a0, a1, a2);
    if (den <= 0 || num <= 0)
        return -120;
    return std::max(-120.0, 10 * std::log10(num / den));
}

} // namespace

std::vector<double> eq_response_db(std::int32_t device, bool stream, double rate,
                                   const std::vector<double>& freqs) {
    std::vector<double> db(freqs.size(), 0.0);
    Words gain(device, stream ? kStreamBlock : kPreampBlock);
    if (gain.enabled())
        for (double& d : db)
            d += gain.f32(0);
    int first = stream ? kStreamEqFirst : kGlobalEqFirst;
    int banks = stream ? kStreamEqBanks : kGlobalEqBanks;
    for (int b = 0; b < banks; ++b) {
        Words bank(device, first + b);
        if (!bank.enabled())
            continue;
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            db[i] += bank.f32(1);
            for (int j = 0; j < kBandsPerBank; ++j) {
                std::size_t at = 2 + 4 * static_cast<std::size_t>(j);
                db[i] += band_db(bank.u32(at), bank.f32(at + 1), bank.f32(at + 2), bank.f32(at + 3),
                                 rate, freqs[i]);
            }
        }
    }
    return db;
}

nlohmann::json decode_meters(const std::array<BYTE, store::kMeterBytes>& m) {
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(m[at]) | (static_cast<std::uint32_t>(m[at + 1]) << 8) |
               (static_cast<std::uint32_t>(m[at + 2]) << 16) |
               (static_cast<std::uint32_t>(m[at + 3]) << 24);
    };
    auto f32 = [&](std::size_t at) { return bits_to_float(u32(at)); };
    auto db = [](float v) {
        return v > 0 && std::isfinite(v) ? nlohmann::json(20 * std::log10(v))
                                         : nlohmann::json(nullptr);
    };
    std::uint32_t channels = std::min<std::uint32_t>(u32(4), 8);
    nlohmann::json per = nlohmann::json::array();
    for (std::uint32_t c = 0; c < channels; ++c) {
        float peak = f32(16 + 8 * c), rms = f32(20 + 8 * c);
        per.push_back(
            {{"peak", peak}, {"peak_dbfs", db(peak)}, {"rms", rms}, {"rms_dbfs", db(rms)}});
    }
    return {{"sequence", u32(0)},
            {"channels", channels},
            {"clipped", u32(8)},
            {"gain_reduction_db", f32(12)},
            {"per_channel", per}};
}

} // namespace qxtool::reference
