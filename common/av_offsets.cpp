#include "common/av_offsets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {
namespace {

constexpr double kPeriodMs = 1000;
// Dark and bright pictures lie at least this many luma levels apart.
constexpr double kMinContrast = 32;
// A beep's energy window, and the quiet that must come before a beep.
constexpr double kWindowMs = 2;
constexpr double kQuietBeforeMs = 250;
// The beeps' window energy (the 99th percentile: beeps sound for a twentieth of the
// time) stands at least this far above the noise floor (the median) ...
constexpr double kMinSignalToNoise = 100;
// ... and above this root mean square level, of full scale.
constexpr double kMinBeepRms = 0.01;
// A beep further than this from where the offset before puts it belongs to another
// second.
constexpr double kPairWithinMs = kPeriodMs / 2;

// The value at share `q` (0 to 1) of `values`, which it reorders.
double quantile(std::vector<double>& values, double q) {
    const size_t at = std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct FlashSeen {
    double darkMs, brightMs;  // the last dark picture and the first bright one
};

std::vector<FlashSeen> flashesSeen(std::span<const PictureLuma> pictures) {
    if (pictures.size() < 2)
        return {};
    const auto [darkest, brightest] = std::minmax_element(
        pictures.begin(), pictures.end(),
        [](const PictureLuma& a, const PictureLuma& b) { return a.luma < b.luma; });
    if (brightest->luma - darkest->luma < kMinContrast)
        return {};
    const double threshold = (darkest->luma + brightest->luma) / 2;
    std::vector<FlashSeen> seen;
    // A recording that begins bright says nothing of when that flash began.
    for (size_t i = 1; i < pictures.size(); ++i)
        if (pictures[i].luma >= threshold && pictures[i - 1].luma < threshold)
            seen.push_back({double(pictures[i - 1].ms), double(pictures[i].ms)});
    return seen;
}

// The whole seconds from `from` to near `ms`.
double secondsStep(double ms, double from) {
    return std::round((ms - from) / kPeriodMs) * kPeriodMs;
}

std::optional<double> leastSquaresSlope(const std::vector<AvOffset>& offsets) {
    if (offsets.size() < 2)
        return std::nullopt;
    double meanT = 0, meanY = 0;
    for (const AvOffset& o : offsets) {
        meanT += o.pictureMs;
        meanY += o.offsetMs();
    }
    meanT /= double(offsets.size());
    meanY /= double(offsets.size());
    double sTT = 0, sTY = 0;
    for (const AvOffset& o : offsets) {
        sTT += (o.pictureMs - meanT) * (o.pictureMs - meanT);
        sTY += (o.pictureMs - meanT) * (o.offsetMs() - meanY);
    }
    if (offsets.back().pictureMs - offsets.front().pictureMs < kPeriodMs || sTT <= 0)
        return std::nullopt;
    return sTY / sTT;
}

}  // namespace

FlashOnsets findFlashOnsets(std::span<const PictureLuma> pictures) {
    const std::vector<FlashSeen> seen = flashesSeen(pictures);
    FlashOnsets out;
    if (seen.empty())
        return out;
    // The phase range, on the first flash's second.
    const double first = seen.front().brightMs;
    double latest = std::numeric_limits<double>::infinity();
    double earliest = -latest;
    for (const FlashSeen& s : seen) {
        const double step = secondsStep(s.brightMs, first);
        latest = std::min(latest, s.brightMs - step);
        earliest = std::max(earliest, s.darkMs - step);
    }
    out.onCommonPhase = earliest < latest;
    // The test camera's flashes begin at whole seconds of the clock the ticks count.
    const double wholeSecond = std::floor(latest / kPeriodMs) * kPeriodMs;
    out.onWholeSeconds = out.onCommonPhase && wholeSecond > earliest && wholeSecond <= latest;
    const double phase = out.onWholeSeconds ? wholeSecond : latest;
    for (const FlashSeen& s : seen) {
        out.ms.push_back(out.onCommonPhase ? phase + secondsStep(s.brightMs, first) : s.brightMs);
        out.resolutionMs = std::max(out.resolutionMs, s.brightMs - s.darkMs);
    }
    if (out.onCommonPhase)
        out.resolutionMs = latest - earliest;
    return out;
}

std::vector<double> findBeepOnsets(std::span<const float> samples, int sampleRate, double startMs) {
    const size_t window = std::max<size_t>(1, size_t(sampleRate * kWindowMs / 1000));
    if (sampleRate <= 0 || samples.size() < window * 2)
        return {};
    // Energy of the window ending at each sample.
    std::vector<double> energy(samples.size(), 0);
    double sum = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        sum += double(samples[i]) * samples[i];
        if (i >= window)
            sum -= double(samples[i - window]) * samples[i - window];
        energy[i] = std::max(0.0, sum);
    }
    std::vector<double> windows;
    for (size_t i = window - 1; i < samples.size(); i += window)
        windows.push_back(energy[i]);
    const double floor = quantile(windows, 0.5);
    const double level = quantile(windows, 0.99);
    if (level < floor * kMinSignalToNoise || level < kMinBeepRms * kMinBeepRms * double(window))
        return {};
    // Halfway, in decibels, could sit in the noise when the floor is digital silence.
    const double threshold = std::max(level * 0.002, floor * 10);
    const size_t quietNeeded = size_t(kQuietBeforeMs * sampleRate / 1000);
    std::vector<double> onsets;
    size_t quiet = 0;
    for (size_t i = window - 1; i < samples.size(); ++i) {
        if (energy[i] < threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= quietNeeded)
            onsets.push_back(startMs + double(i) * 1000.0 / sampleRate);
        quiet = 0;
    }
    return onsets;
}

std::optional<AvSyncReport> measureAvSync(std::span<const PictureLuma> pictures,
                                          std::span<const float> samples, int sampleRate,
                                          double soundStartMs, std::string& error) {
    AvSyncReport report;
    report.flashes = findFlashOnsets(pictures);
    if (report.flashes.ms.empty()) {
        error = "no flash found in the pictures";
        return std::nullopt;
    }
    const std::vector<double> beeps = findBeepOnsets(samples, sampleRate, soundStartMs);
    report.beeps = beeps.size();
    if (beeps.empty()) {
        error = "no beep found in the sound";
        return std::nullopt;
    }
    // Each beep is looked for where the offset before it puts it, so that an offset
    // drifting past half a second is followed rather than taken for the next beep's.
    double expectedOffset = 0;
    for (const double flash : report.flashes.ms) {
        const double expected = flash + expectedOffset;
        // The first beep at or after the moment expected, or the one before it.
        auto at = std::lower_bound(beeps.begin(), beeps.end(), expected);
        if (at == beeps.end() || (at != beeps.begin() && expected - *(at - 1) < *at - expected))
            --at;
        if (std::abs(*at - expected) > kPairWithinMs)
            continue;
        report.offsets.push_back({flash, *at});
        expectedOffset = *at - flash;
    }
    if (report.offsets.empty()) {
        error = "no beep within half a second of a flash";
        return std::nullopt;
    }
    std::vector<double> values;
    for (const AvOffset& o : report.offsets)
        values.push_back(o.offsetMs());
    report.medianMs = median(std::move(values));
    if (const std::optional<double> slope = leastSquaresSlope(report.offsets))
        report.driftMsPerHour = *slope * 3'600'000.0;
    return report;
}

}  // namespace vq
