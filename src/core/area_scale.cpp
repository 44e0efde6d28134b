#include "core/area_scale.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

#include "core/memory_budget.h"

namespace lumora {

// For each target position along one axis: the first source index, how many follow, and their
// integer weights summing to exactly `total`.
struct AreaTaps {
    std::vector<int32_t> first;
    std::vector<uint32_t> start;  // index of the target's first weight in `weights`
    std::vector<uint32_t> count;
    std::vector<uint32_t> weights;
    int32_t lowest = 0;
    int32_t highest = 0;  // one past the last source index used
};

namespace {

using Taps = AreaTaps;

void addTarget(Taps& taps, int32_t first, const double* w, int n, uint32_t total) {
    uint32_t sum = 0;
    int largest = 0;
    const uint32_t base = static_cast<uint32_t>(taps.weights.size());
    for (int k = 0; k < n; ++k) {
        const uint32_t q = static_cast<uint32_t>(std::lround(w[k] * total));
        taps.weights.push_back(q);
        sum += q;
        if (w[k] > w[largest]) largest = k;
    }
    // Rounding leaves the sum a little off; the largest weight takes the difference.
    taps.weights[base + largest] += total - sum;
    taps.first.push_back(first);
    taps.start.push_back(base);
    taps.count.push_back(static_cast<uint32_t>(n));
    taps.lowest = std::min(taps.lowest, first);
    taps.highest = std::max(taps.highest, first + n);
}

// Target positions 0..targetLength-1 over the source span [a, b) of a source of sourceLength.
// A reduction averages the covered area; an enlargement blends the two nearest source pixels.
void buildTaps(double a, double b, int32_t sourceLength, int32_t targetLength, uint32_t total, Taps& taps) {
    taps.lowest = sourceLength;
    taps.highest = 0;
    const double step = (b - a) / targetLength;
    std::vector<double> w;
    for (int32_t j = 0; j < targetLength; ++j) {
        const double lo = a + j * step;
        const double hi = lo + step;
        if (step >= 1.0) {
            int32_t i0 = static_cast<int32_t>(std::floor(lo));
            int32_t i1 = static_cast<int32_t>(std::ceil(hi));
            i0 = std::clamp(i0, 0, sourceLength - 1);
            i1 = std::clamp(i1, i0 + 1, sourceLength);
            w.assign(static_cast<size_t>(i1 - i0), 0.0);
            double covered = 0;
            for (int32_t i = i0; i < i1; ++i) {
                const double overlap = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
                w[static_cast<size_t>(i - i0)] = std::max(0.0, overlap);
                covered += w[static_cast<size_t>(i - i0)];
            }
            if (covered <= 0) {
                w.assign(1, 1.0);
                i1 = i0 + 1;
                covered = 1;
            }
            for (double& x : w) x /= covered;
            // Leading and trailing taps of no weight are dropped.
            int32_t from = 0, to = i1 - i0;
            while (to - from > 1 && std::lround(w[static_cast<size_t>(from)] * total) == 0) ++from;
            while (to - from > 1 && std::lround(w[static_cast<size_t>(to - 1)] * total) == 0) --to;
            addTarget(taps, i0 + from, w.data() + from, to - from, total);
        } else {
            const double centre = (lo + hi) / 2 - 0.5;
            const double f0 = std::floor(centre);
            const double frac = centre - f0;
            int32_t i0 = static_cast<int32_t>(f0);
            if (i0 < 0) {
                const double one = 1.0;
                addTarget(taps, 0, &one, 1, total);
            } else if (i0 >= sourceLength - 1) {
                const double one = 1.0;
                addTarget(taps, sourceLength - 1, &one, 1, total);
            } else {
                const double pair[2] = {1.0 - frac, frac};
                addTarget(taps, i0, pair, 2, total);
            }
        }
    }
}

// Weights of each target position sum to this: a byte times it fits 24 bits, and a 24-bit
// vertical sum times it fits 64 bits in the horizontal pass.
constexpr uint32_t kWeightTotal = 65536;

// acc = row * w, or acc += row * w: plain 32-bit lanes, which the compiler vectorises.
void weightRow(uint32_t* __restrict acc, const uint8_t* __restrict row, size_t n, uint32_t w, bool first) {
    if (first) {
        for (size_t i = 0; i < n; ++i) acc[i] = row[i] * w;
    } else {
        for (size_t i = 0; i < n; ++i) acc[i] += row[i] * w;
    }
}

// One target row from a row of vertical sums (4 lanes a source pixel, `base` at source column 0):
// each target pixel the weighted sum of its columns, rounded back to bytes.
void weightColumns(const AreaTaps& columns, const uint32_t* base, int32_t width, uint8_t* out) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t* hw = columns.weights.data() + columns.start[static_cast<size_t>(x)];
        const uint32_t* p = base + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 4;
        const uint32_t n = columns.count[static_cast<size_t>(x)];
        uint64_t b = 0, g = 0, r = 0, a = 0;
        for (uint32_t k = 0; k < n; ++k, p += 4) {
            const uint64_t w = hw[k];
            b += p[0] * w;
            g += p[1] * w;
            r += p[2] * w;
            a += p[3] * w;
        }
        constexpr uint64_t half = 1ull << 31;
        out[0] = static_cast<uint8_t>((b + half) >> 32);
        out[1] = static_cast<uint8_t>((g + half) >> 32);
        out[2] = static_cast<uint8_t>((r + half) >> 32);
        out[3] = static_cast<uint8_t>((a + half) >> 32);
        out += 4;
    }
}

}  // namespace

bool scaleArea(const PixelsIn& source, const SourceRect& from, const PixelsOut& target) {
    if (!source.pixels || !target.pixels || source.width < 1 || source.height < 1 || target.width < 1 ||
        target.height < 1) {
        return false;
    }
    const double left = std::clamp(from.left, 0.0, static_cast<double>(source.width));
    const double right = std::clamp(from.right, 0.0, static_cast<double>(source.width));
    const double top = std::clamp(from.top, 0.0, static_cast<double>(source.height));
    const double bottom = std::clamp(from.bottom, 0.0, static_cast<double>(source.height));
    if (!(right > left) || !(bottom > top)) return false;

    Taps columns, rows;
    std::vector<uint32_t> acc;
    try {
        buildTaps(left, right, source.width, target.width, kWeightTotal, columns);
        buildTaps(top, bottom, source.height, target.height, kWeightTotal, rows);
        acc.resize(static_cast<size_t>(columns.highest - columns.lowest) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t span = acc.size();
    const size_t columnOffset = static_cast<size_t>(columns.lowest) * 4;
    for (int32_t y = 0; y < target.height; ++y) {
        const uint32_t* vw = rows.weights.data() + rows.start[static_cast<size_t>(y)];
        const int32_t firstRow = rows.first[static_cast<size_t>(y)];
        const uint32_t rowCount = rows.count[static_cast<size_t>(y)];
        for (uint32_t k = 0; k < rowCount; ++k) {
            const uint8_t* row = source.pixels + source.stride * static_cast<size_t>(firstRow + static_cast<int32_t>(k)) + columnOffset;
            weightRow(acc.data(), row, span, vw[k], k == 0);
        }
        weightColumns(columns, acc.data() - columnOffset, target.width,
                      target.pixels + target.stride * static_cast<size_t>(y));
    }
    return true;
}

bool scaleArea(const PixelsIn& source, const PixelsOut& target) {
    return scaleArea(source, SourceRect{0, 0, static_cast<double>(source.width), static_cast<double>(source.height)},
                     target);
}

unsigned displayScalingThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

bool scaleAreaOnThreads(const PixelsIn& source, const PixelsOut& target, unsigned threads) {
    constexpr int32_t kRowsPerThread = 64;  // below this a thread costs more than it saves
    const unsigned parts =
        std::min<unsigned>(threads, static_cast<unsigned>(std::max(1, target.height / kRowsPerThread)));
    if (parts < 2 || !source.pixels || !target.pixels || source.width < 1 || source.height < 1 || target.width < 1) {
        return scaleArea(source, target);
    }
    const double step = static_cast<double>(source.height) / target.height;
    // Part i: target rows [first(i), first(i + 1)) from the source rows under them.
    const auto first = [&](unsigned i) { return static_cast<int32_t>(static_cast<int64_t>(target.height) * i / parts); };
    const auto scalePart = [&](unsigned i) {
        const int32_t top = first(i), bottom = first(i + 1);
        const SourceRect from{0, top * step, static_cast<double>(source.width), bottom * step};
        const PixelsOut rows{target.pixels + target.stride * static_cast<size_t>(top), target.width, bottom - top,
                             target.stride};
        return scaleArea(source, from, rows);
    };
    std::vector<std::thread> helpers;
    std::vector<char> results(parts, 0);
    unsigned started = 1;
    try {
        for (; started < parts; ++started) {
            helpers.emplace_back([&results, &scalePart, started] {
                try {
                    results[started] = scalePart(started) ? 1 : 0;
                } catch (...) {
                    results[started] = 0;  // nothing leaves the thread
                }
            });
        }
    } catch (const std::exception&) {
        // No more threads: the calling one takes the parts not started.
    }
    bool ok = scalePart(0);
    for (unsigned i = started; i < parts; ++i) ok = scalePart(i) && ok;
    for (std::thread& t : helpers) t.join();
    for (unsigned i = 1; i < started; ++i) ok = results[i] != 0 && ok;
    return ok;
}

}  // namespace lumora

namespace lumora {

void sizeWithinPixels(int32_t width, int32_t height, uint64_t maxPixels, int32_t& outWidth, int32_t& outHeight) {
    outWidth = outHeight = 0;
    if (width < 1 || height < 1 || maxPixels == 0) return;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= maxPixels) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double factor = std::sqrt(static_cast<double>(maxPixels) / (static_cast<double>(width) * height));
    int32_t w = std::clamp(static_cast<int32_t>(std::floor(width * factor)), 1, width);
    int32_t h = std::clamp(static_cast<int32_t>(std::floor(height * factor)), 1, height);
    // Rounding may leave the product a little above the limit: the longer side gives way.
    while (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxPixels && (w > 1 || h > 1)) {
        if (w >= h && w > 1) --w;
        else --h;
    }
    outWidth = w;
    outHeight = h;
}

StreamingAreaReducer::StreamingAreaReducer() = default;
StreamingAreaReducer::~StreamingAreaReducer() = default;

uint64_t StreamingAreaReducer::workingBytes(int32_t sourceWidth, int32_t targetWidth, int32_t targetHeight) {
    const uint64_t w = static_cast<uint64_t>(std::max(sourceWidth, 0));
    // Two rows of sums, a blank row, and the weights of both axes (each target position's record
    // and about one weight per source index plus two per target position).
    return 2 * w * 4 * sizeof(uint32_t) + w * 4 + (w + 3 * static_cast<uint64_t>(std::max(targetWidth, 0))) * 16 +
           static_cast<uint64_t>(std::max(targetHeight, 0)) * 48;
}

bool StreamingAreaReducer::start(int32_t sourceWidth, int32_t sourceHeight, const PixelsOut& target) {
    if (sourceWidth < 1 || sourceHeight < 1 || !target.pixels || target.width < 1 || target.height < 1 ||
        target.width > sourceWidth || target.height > sourceHeight) {
        return false;
    }
    checkAllocation(AllocationSite::WorkingBuffer, workingBytes(sourceWidth, target.width, target.height));
    columns_ = std::make_unique<AreaTaps>();
    rows_ = std::make_unique<AreaTaps>();
    buildTaps(0, sourceWidth, sourceWidth, target.width, kWeightTotal, *columns_);
    buildTaps(0, sourceHeight, sourceHeight, target.height, kWeightTotal, *rows_);
    const size_t span = static_cast<size_t>(sourceWidth) * 4;
    for (std::vector<uint32_t>& s : sums_) s.assign(span, 0);
    blank_.clear();
    target_ = target;
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    nextRow_ = 0;
    targetRow_ = 0;
    return true;
}

void StreamingAreaReducer::emitRow(const uint32_t* sums, int32_t targetRow) {
    weightColumns(*columns_, sums, target_.width, target_.pixels + target_.stride * static_cast<size_t>(targetRow));
}

void StreamingAreaReducer::addRow(const uint8_t* row) {
    if (!rows_ || nextRow_ >= sourceHeight_) return;
    const int32_t y = nextRow_++;
    const AreaTaps& r = *rows_;
    const size_t span = static_cast<size_t>(sourceWidth_) * 4;
    // The row goes into the target row being summed and, on a shared edge, the next one.
    for (int k = 0; k < 2; ++k) {
        const int32_t t = targetRow_ + k;
        if (t >= target_.height) break;
        const int32_t first = r.first[static_cast<size_t>(t)];
        const int32_t count = static_cast<int32_t>(r.count[static_cast<size_t>(t)]);
        if (y < first || y >= first + count) continue;
        const uint32_t w = r.weights[r.start[static_cast<size_t>(t)] + static_cast<uint32_t>(y - first)];
        weightRow(sums_[k].data(), row, span, w, false);
    }
    // Every target row whose last source row this was is written; the next one's sums move up.
    while (targetRow_ < target_.height) {
        const size_t t = static_cast<size_t>(targetRow_);
        if (y < r.first[t] + static_cast<int32_t>(r.count[t]) - 1) break;
        emitRow(sums_[0].data(), targetRow_);
        std::swap(sums_[0], sums_[1]);
        std::fill(sums_[1].begin(), sums_[1].end(), 0u);
        ++targetRow_;
    }
}

void StreamingAreaReducer::finish() {
    if (!rows_ || nextRow_ >= sourceHeight_) return;
    if (blank_.empty()) blank_.assign(static_cast<size_t>(sourceWidth_) * 4, 0);
    while (nextRow_ < sourceHeight_) addRow(blank_.data());
}

}  // namespace lumora
