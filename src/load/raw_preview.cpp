#include "load/raw_preview.h"

#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/file_io.h"
#include "decoders/tiff_orientation.h"
#include "load/dispatcher.h"

namespace lumora {

namespace {

bool isRestartMarker(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Marker positions and entropy-coded bytes that an earlier walk has already gone through. A walk
// depends only on its position, so reaching such a place repeats an earlier outcome: either the
// walk was abandoned, or it ended in a stream of 1000 bytes or less, which from a later start is
// shorter still. (A walk that ended in a longer stream moved the scan behind it, out of reach.)
// Only used once walks grow long, which takes deliberately repeated start-of-image markers; it
// keeps such files to one pass instead of one walk to the end per marker.
class VisitedPlaces {
public:
    explicit VisitedPlaces(size_t size) : size_(size) {}

    bool markerSeen(size_t p) const { return active() && markers_[p]; }
    bool entropySeen(size_t p) const { return active() && entropy_[p]; }
    void markMarker(size_t p) {
        if (active()) markers_[p] = true;
    }
    void markEntropy(size_t p) {
        if (active()) entropy_[p] = true;
    }
    // Counts the steps of walks and switches the memory on once they outnumber the bytes.
    void countSteps(size_t steps) {
        if (active() || failed_) return;
        steps_ += steps;
        if (steps_ <= size_ + kFreeSteps) return;
        try {
            markers_.assign(size_, false);
            entropy_.assign(size_, false);
        } catch (const std::bad_alloc&) {
            markers_.clear();
            entropy_.clear();
            failed_ = true;  // then the scan simply walks again
        }
    }

private:
    static constexpr size_t kFreeSteps = 4096;
    bool active() const { return !markers_.empty(); }

    size_t size_;
    size_t steps_ = 0;
    bool failed_ = false;
    std::vector<bool> markers_;
    std::vector<bool> entropy_;
};

// Walks the markers of a stream that starts with 0xFF 0xD8 at a. Returns the stream length
// through its end-of-image marker, or 0 when the walk is abandoned.
uint64_t walkStream(const uint8_t* d, size_t n, size_t a, VisitedPlaces& visited) {
    size_t p = a + 2;
    size_t steps = 0;
    uint64_t length = 0;
    for (;;) {
        if (p >= n || n - p < 4 || d[p] != 0xFF) break;  // a marker needs four bytes to remain
        if (visited.markerSeen(p)) break;
        visited.markMarker(p);
        ++steps;
        const uint8_t m = d[p + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // stand-alone markers
            p += 2;
        } else if (m == 0xFF) {  // fill byte
            p += 1;
        } else if (m == 0xD9) {  // end of image
            length = static_cast<uint64_t>(p) + 2 - a;
            break;
        } else {
            p += static_cast<size_t>(readBe16(d + p + 2)) + 2;
            if (m == 0xDA) {
                // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF 0x00
                // nor a restart marker.
                bool seen = false;
                while (p + 1 < n && !(d[p] == 0xFF && d[p + 1] != 0x00 && !isRestartMarker(d[p + 1]))) {
                    if (visited.entropySeen(p)) {
                        seen = true;
                        break;
                    }
                    visited.markEntropy(p);
                    ++steps;
                    ++p;
                }
                if (seen) break;
            }
        }
    }
    visited.countSteps(steps);
    return length;
}

}  // namespace

std::vector<RawPreviewCandidate> findRawPreviewCandidates(ByteView bytes, const EmbeddedFrameSizeFn& frameSize) {
    std::vector<RawPreviewCandidate> found;
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    VisitedPlaces visited(n);
    size_t a = 0;
    while (a + 4 < n && found.size() < kMaxRawPreviewCandidates) {
        const void* hit = std::memchr(d + a, 0xFF, n - 4 - a);
        if (!hit) break;
        a = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
        if (d[a + 1] != 0xD8 || d[a + 2] != 0xFF) {  // start of image followed by another marker
            ++a;
            continue;
        }
        const uint64_t length = walkStream(d, n, a, visited);
        if (length <= kMinRawPreviewStreamLength) {  // abandoned (0) or too small to be a preview
            ++a;
            continue;
        }
        uint32_t width = 0, height = 0;
        if (frameSize && frameSize(d + a, static_cast<size_t>(length), width, height)) {
            found.push_back({a, length, width * height});
        }
        a += static_cast<size_t>(length);
    }
    return found;
}

bool decodeRawPreviewBytes(ByteView bytes, LoadedImage& image, const ImagingPlatform& platform) {
    if (!platform.decodeEmbeddedImage) return false;
    const std::vector<RawPreviewCandidate> candidates = findRawPreviewCandidates(bytes, platform.embeddedFrameSize);
    if (candidates.empty()) return false;
    const RawPreviewCandidate* best = &candidates.front();
    for (const RawPreviewCandidate& c : candidates) {
        if (c.area > best->area) best = &c;  // equal areas keep file order
    }
    const uint8_t* stream = bytes.data() + best->offset;
    const size_t length = static_cast<size_t>(best->length);

    Frame frame;
    if (!platform.decodeEmbeddedImage(stream, length, frame)) return false;
    image.frames.push_back(std::move(frame));
    image.orientation = rawTiffOrientation(bytes);
    // A RAW header that states an orientation is trusted over the preview's own metadata.
    if (image.orientation == 1 && platform.readEmbeddedMetadata) platform.readEmbeddedMetadata(stream, length, image);
    image.isRawPreview = true;
    image.formatName = kRawPreviewFormatName;
    return true;
}

bool decodeRawPreview(const std::wstring& path, LoadedImage& image, const ImagingPlatform& platform) {
    std::vector<uint8_t> bytes;
    if (!readFileForLoad(path, bytes)) return false;
    return decodeRawPreviewBytes(ByteView(bytes.data(), bytes.size()), image, platform);
}

}  // namespace lumora
