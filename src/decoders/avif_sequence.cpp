#include "decoders/avif_sequence.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/avif_decoder.h"
#include "decoders/ycbcr.h"

#if LUMORA_HAVE_DAV1D
#include <dav1d/dav1d.h>
#endif

namespace lumora {

namespace {

constexpr uint32_t boxType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

constexpr uint32_t kFtyp = boxType("ftyp"), kMoov = boxType("moov"), kTrak = boxType("trak"),
                   kTkhd = boxType("tkhd"), kTref = boxType("tref"), kAuxl = boxType("auxl"),
                   kMdia = boxType("mdia"), kMdhd = boxType("mdhd"), kHdlr = boxType("hdlr"),
                   kMinf = boxType("minf"), kStbl = boxType("stbl"), kStsd = boxType("stsd"),
                   kStts = boxType("stts"), kStsz = boxType("stsz"), kStsc = boxType("stsc"),
                   kStco = boxType("stco"), kCo64 = boxType("co64"), kAv01 = boxType("av01"),
                   kAv1C = boxType("av1C"), kColr = boxType("colr"), kNclx = boxType("nclx"),
                   kProf = boxType("prof"), kRIcc = boxType("rICC"), kAvis = boxType("avis"),
                   kPict = boxType("pict"), kVide = boxType("vide"), kAuxv = boxType("auxv");

// Reads the fields of one box's payload in order. Every read checks that its bytes are there;
// one that is not fails the reader, which from then on reads zeros and takes nothing.
class BoxReader {
public:
    explicit BoxReader(ByteView bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? bytes_.size() - pos_ : 0; }

    uint64_t read(size_t count) {
        if (!need(count)) return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | bytes_[pos_ + i];
        pos_ += count;
        return value;
    }
    uint8_t u8() { return static_cast<uint8_t>(read(1)); }
    uint16_t u16() { return static_cast<uint16_t>(read(2)); }
    uint32_t u32() { return static_cast<uint32_t>(read(4)); }
    uint64_t u64() { return read(8); }
    void skip(size_t count) {
        if (need(count)) pos_ += count;
    }
    ByteView take(size_t count) {
        if (!need(count)) return {};
        const ByteView part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }
    ByteView rest() { return take(left()); }
    // A full box's version; its flags are skipped.
    uint8_t fullBoxVersion() {
        const uint8_t version = u8();
        skip(3);
        return version;
    }

private:
    bool need(size_t count) {
        if (ok_ && bytes_.size() - pos_ >= count) return true;
        ok_ = false;
        return false;
    }

    ByteView bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct Box {
    uint32_t type = 0;
    ByteView payload;
};

// The next box of a container. False at its end and when the box claims more bytes than the
// container has left (size 0: the rest of the container; size 1: a 64-bit size follows).
bool nextBox(BoxReader& in, Box& box) {
    if (in.left() < 8) return false;
    const uint32_t size32 = in.u32();
    box.type = in.u32();
    uint64_t size = size32;
    uint64_t header = 8;
    if (size32 == 1) {
        size = in.u64();
        header = 16;
    } else if (size32 == 0) {
        size = header + in.left();
    }
    if (!in.ok() || size < header || size - header > in.left()) return false;
    box.payload = in.take(static_cast<size_t>(size - header));
    return in.ok();
}

// The payload of the first child of `container` of the type.
bool findChild(ByteView container, uint32_t type, ByteView& payload) {
    BoxReader in(container);
    Box box;
    while (nextBox(in, box)) {
        if (box.type == type) {
            payload = box.payload;
            return true;
        }
    }
    return false;
}

// The payload at the end of a path of nested boxes.
bool findPath(ByteView container, std::initializer_list<uint32_t> path, ByteView& payload) {
    for (const uint32_t type : path) {
        if (!findChild(container, type, container)) return false;
    }
    payload = container;
    return true;
}

struct Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;  // in the track's timescale
};

// What the decoder needs of one AV1 track. Views point into the file's bytes.
struct Track {
    uint32_t id = 0;
    uint32_t handler = 0;
    uint32_t timescale = 0;
    std::vector<uint32_t> auxiliaryFor;  // tref/auxl: the tracks this one is auxiliary to
    ByteView configObus;                 // av1C's configOBUs, sent before the first sample
    ByteView iccProfile;                 // colr 'prof' or 'rICC'
    bool hasCicp = false;
    Cicp cicp;
    uint32_t declaredPixels = 0;  // the sample entry's width times height
    std::vector<Sample> samples;  // at most kMaxAnimationFrames
};

// The 'av01' sample entry: av1C and colr.
bool readSampleEntry(ByteView stsd, Track& track) {
    BoxReader in(stsd);
    in.fullBoxVersion();
    if (in.u32() < 1) return false;
    Box entry;
    if (!nextBox(in, entry) || entry.type != kAv01) return false;
    BoxReader visual(entry.payload);
    visual.skip(24);  // SampleEntry fields, VisualSampleEntry's reserved ones
    track.declaredPixels = uint32_t{visual.u16()} * visual.u16();  // decoding uses the pictures' own
    visual.skip(50);
    if (!visual.ok()) return false;
    const ByteView children = visual.rest();
    ByteView av1c, colr;
    if (findChild(children, kAv1C, av1c)) {
        BoxReader config(av1c);
        config.skip(4);
        track.configObus = config.rest();
    }
    if (findChild(children, kColr, colr)) {
        BoxReader c(colr);
        const uint32_t kind = c.u32();
        if (kind == kNclx) {
            track.cicp.primaries = c.u16();
            track.cicp.transfer = c.u16();
            track.cicp.matrix = c.u16();
            track.cicp.fullRange = (c.u8() & 0x80) != 0;
            track.hasCicp = c.ok();
        } else if (kind == kProf || kind == kRIcc) {
            track.iccProfile = c.rest();
        }
    }
    return true;
}

// The sample table: sizes (stsz), durations (stts) and where each sample is (stsc with stco or
// co64). Only the first kMaxAnimationFrames samples are listed, and only as many as the tables
// hold entries for, whatever count they claim.
bool readSampleTable(ByteView stbl, Track& track) {
    ByteView stsz, stts, stsc, chunkOffsets;
    if (!findChild(stbl, kStsz, stsz) || !findChild(stbl, kStsc, stsc)) return false;
    bool wideOffsets = false;
    if (!findChild(stbl, kStco, chunkOffsets)) {
        if (!findChild(stbl, kCo64, chunkOffsets)) return false;
        wideOffsets = true;
    }

    BoxReader sizes(stsz);
    sizes.fullBoxVersion();
    const uint32_t commonSize = sizes.u32();
    uint64_t count = std::min<uint64_t>(sizes.u32(), kMaxAnimationFrames);
    if (!sizes.ok()) return false;
    if (commonSize == 0) count = std::min<uint64_t>(count, sizes.left() / 4);
    if (count == 0) return false;
    track.samples.resize(static_cast<size_t>(count));
    for (Sample& s : track.samples) s.size = commonSize != 0 ? commonSize : sizes.u32();

    if (findChild(stbl, kStts, stts)) {
        BoxReader times(stts);
        times.fullBoxVersion();
        uint32_t entries = times.u32();
        size_t next = 0;
        for (; entries > 0 && next < track.samples.size() && times.left() >= 8; --entries) {
            const uint32_t run = times.u32();
            const uint32_t delta = times.u32();
            for (uint32_t i = 0; i < run && next < track.samples.size(); ++i) track.samples[next++].duration = delta;
        }
    }

    // Chunks in order; stsc says how many samples each holds from its first chunk on.
    BoxReader runs(stsc);
    runs.fullBoxVersion();
    uint32_t runsLeft = runs.u32();
    BoxReader chunks(chunkOffsets);
    chunks.fullBoxVersion();
    const uint32_t chunkCount = chunks.u32();
    if (!runs.ok() || !chunks.ok() || runsLeft == 0) return false;
    auto readRun = [&](uint32_t& firstChunk, uint32_t& perChunk) {
        firstChunk = runs.u32();
        perChunk = runs.u32();
        runs.skip(4);  // sample description index: there is one
        --runsLeft;
        return runs.ok();
    };
    uint32_t firstChunk = 0, perChunk = 0, nextFirst = UINT32_MAX, nextPerChunk = 0;
    if (!readRun(firstChunk, perChunk) || firstChunk != 1) return false;
    if (runsLeft > 0 && !readRun(nextFirst, nextPerChunk)) nextFirst = UINT32_MAX;
    size_t sample = 0;
    for (uint32_t chunk = 1; chunk <= chunkCount && sample < track.samples.size(); ++chunk) {
        while (chunk >= nextFirst) {
            perChunk = nextPerChunk;
            if (runsLeft == 0 || !readRun(nextFirst, nextPerChunk) || nextFirst <= chunk) nextFirst = UINT32_MAX;
        }
        uint64_t offset = wideOffsets ? chunks.u64() : chunks.u32();
        if (!chunks.ok()) break;
        for (uint32_t i = 0; i < perChunk && sample < track.samples.size(); ++i, ++sample) {
            track.samples[sample].offset = offset;
            offset += track.samples[sample].size;
        }
    }
    track.samples.resize(sample);  // samples without a chunk are not in the file
    return !track.samples.empty();
}

bool readTrack(ByteView trak, Track& track) {
    ByteView tkhd, hdlr, mdhd, stsd, stbl, tref;
    if (!findChild(trak, kTkhd, tkhd) || !findPath(trak, {kMdia, kHdlr}, hdlr) ||
        !findPath(trak, {kMdia, kMdhd}, mdhd) || !findPath(trak, {kMdia, kMinf, kStbl}, stbl) ||
        !findChild(stbl, kStsd, stsd)) {
        return false;
    }
    BoxReader header(tkhd);
    header.skip(header.fullBoxVersion() == 1 ? 16 : 8);
    track.id = header.u32();
    BoxReader handler(hdlr);
    handler.fullBoxVersion();
    handler.skip(4);
    track.handler = handler.u32();
    BoxReader media(mdhd);
    media.skip(media.fullBoxVersion() == 1 ? 16 : 8);
    track.timescale = media.u32();
    if (!header.ok() || !handler.ok() || !media.ok()) return false;
    if (findChild(trak, kTref, tref)) {
        ByteView auxl;
        if (findChild(tref, kAuxl, auxl)) {
            BoxReader ids(auxl);
            while (ids.left() >= 4 && track.auxiliaryFor.size() < 16) track.auxiliaryFor.push_back(ids.u32());
        }
    }
    return readSampleEntry(stsd, track) && readSampleTable(stbl, track);
}

// The colour track (the first 'pict' or 'vide' track of AV1 samples) and its alpha track, if any.
bool readTracks(ByteView bytes, Track& colour, Track& alpha, bool& hasAlpha) {
    ByteView moov;
    if (!findChild(bytes, kMoov, moov)) return false;
    std::vector<ByteView> auxiliary;
    bool found = false;
    BoxReader in(moov);
    Box box;
    while (nextBox(in, box)) {
        if (box.type != kTrak) continue;
        ByteView hdlr;
        if (!findPath(box.payload, {kMdia, kHdlr}, hdlr)) continue;
        BoxReader handler(hdlr);
        handler.skip(8);
        const uint32_t type = handler.u32();
        if (!found && (type == kPict || type == kVide)) {
            found = readTrack(box.payload, colour);
            if (!found) colour = Track();
        } else if (type == kAuxv && auxiliary.size() < 8) {
            auxiliary.push_back(box.payload);
        }
    }
    if (!found) return false;
    hasAlpha = false;
    for (const ByteView trak : auxiliary) {
        Track candidate;
        if (readTrack(trak, candidate) &&
            std::find(candidate.auxiliaryFor.begin(), candidate.auxiliaryFor.end(), colour.id) != candidate.auxiliaryFor.end()) {
            alpha = std::move(candidate);
            hasAlpha = true;
            break;
        }
    }
    return true;
}

}  // namespace

bool avifHasSequence(ByteView bytes) {
    ByteView ftyp, moov;
    if (findChild(bytes, kFtyp, ftyp)) {
        BoxReader brands(ftyp);
        while (brands.left() >= 4) {
            if (brands.u32() == kAvis) return true;
        }
    }
    if (!findChild(bytes, kMoov, moov)) return false;
    BoxReader in(moov);
    Box box;
    while (nextBox(in, box)) {
        ByteView stsd;
        if (box.type == kTrak && findPath(box.payload, {kMdia, kMinf, kStbl, kStsd}, stsd)) {
            BoxReader entries(stsd);
            entries.skip(12);
            if (entries.u32() == kAv01) return true;
        }
    }
    return false;
}

#if LUMORA_HAVE_DAV1D

namespace {

struct ContextDeleter {
    void operator()(Dav1dContext* c) const { dav1d_close(&c); }
};

// One decoded picture, released with its owner.
struct Picture {
    Dav1dPicture p{};
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { release(); }
    void release() {
        if (p.ref) dav1d_picture_unref(&p);
        p = Dav1dPicture{};
    }
};

void ignoreLog(void*, const char*, va_list) {}

// A dav1d decoder over one track's samples, one shown picture per sample.
class Av1Track {
public:
    // Small pictures decode faster on one thread than a thread pool starts; larger ones on the
    // threads DecodeThreads allows (tiles and the loop filters in parallel: one frame at a time).
    bool open(uint64_t maxPixels, uint32_t declaredPixels) {
        Dav1dSettings settings;
        dav1d_default_settings(&settings);
        settings.n_threads = declaredPixels >= (1u << 20) ? static_cast<int>(DecodeThreads::current()) : 1;
        noteDecodeThreads(static_cast<unsigned>(settings.n_threads));
        settings.max_frame_delay = 1;  // each sample's picture before the next sample is sent
        settings.frame_size_limit = static_cast<unsigned>(std::max<uint64_t>(1, maxPixels));
        settings.all_layers = 0;
        settings.logger.callback = ignoreLog;
        Dav1dContext* context = nullptr;
        if (dav1d_open(&context, &settings) != 0) return false;
        context_.reset(context);
        return true;
    }

    // The picture of one sample; `prefix` (the configuration OBUs) goes before the first.
    bool decode(ByteView prefix, ByteView sample, Picture& out) {
        out.release();
        Dav1dData data{};
        uint8_t* buffer = dav1d_data_create(&data, prefix.size() + sample.size());
        if (!buffer) return false;
        if (!prefix.empty()) std::memcpy(buffer, prefix.data(), prefix.size());
        std::memcpy(buffer + prefix.size(), sample.data(), sample.size());
        bool got = false;
        int tries = 0;
        while (!got && tries++ < 64) {
            if (data.sz > 0) {
                const int sent = dav1d_send_data(context_.get(), &data);
                if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) break;
            }
            const int result = dav1d_get_picture(context_.get(), &out.p);
            if (result == 0) {
                got = true;
            } else if (result != DAV1D_ERR(EAGAIN) || data.sz == 0) {
                break;
            }
        }
        if (data.sz > 0) dav1d_data_unref(&data);
        return got && out.p.data[0] && out.p.p.w > 0 && out.p.p.h > 0;
    }

private:
    std::unique_ptr<Dav1dContext, ContextDeleter> context_;
};

// One plane of a dav1d picture (0 luma, 1 and 2 chroma) as samples for the YCbCr conversion.
SamplePlane planeOf(const Dav1dPicture& p, int plane) {
    SamplePlane out;
    out.data = static_cast<const uint8_t*>(p.data[plane]);
    out.stride = p.stride[plane == 0 ? 0 : 1];
    const int xShift = plane != 0 && p.p.layout != DAV1D_PIXEL_LAYOUT_I444 ? 1 : 0;
    const int yShift = plane != 0 && p.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
    out.width = (p.p.w + xShift) >> xShift;
    out.height = (p.p.h + yShift) >> yShift;
    return out;
}

// The picture (and the alpha picture's luma, when given) as straight BGRA: the sequence header's
// matrix, range and chroma sample position, chroma interpolated bilinearly.
bool convertPicture(const Dav1dPicture& p, const Dav1dPicture* alpha, Frame& frame) {
    YcbcrPicture picture;
    picture.y = planeOf(p, 0);
    if (p.p.layout != DAV1D_PIXEL_LAYOUT_I400) {
        picture.cb = planeOf(p, 1);
        picture.cr = planeOf(p, 2);
    }
    picture.bits = p.p.bpc;
    const Dav1dSequenceHeader& seq = *p.seq_hdr;
    picture.cicp = Cicp{static_cast<uint16_t>(seq.pri), static_cast<uint16_t>(seq.trc), static_cast<uint16_t>(seq.mtrx),
                        seq.color_range != 0};
    picture.siting = seq.chr == DAV1D_CHR_VERTICAL    ? ChromaSiting::Left
                     : seq.chr == DAV1D_CHR_COLOCATED ? ChromaSiting::TopLeft
                                                      : ChromaSiting::Centre;
    if (alpha) {
        picture.alpha = planeOf(*alpha, 0);
        picture.alphaBits = alpha->p.bpc;
        picture.alphaFullRange = alpha->seq_hdr->color_range != 0;
    }
    return ycbcrToStraightBgra(picture, frame);
}

// The delay of a sample from its duration in the track's timescale.
uint32_t sampleDelayMs(uint32_t duration, uint32_t timescale) {
    if (timescale == 0) return animationDelayMs(0);
    return animationDelayMs(static_cast<int64_t>((uint64_t{duration} * 1000 + timescale / 2) / timescale));
}

void describeColour(const Track& track, const Dav1dSequenceHeader* seq, LoadedImage& image) {
    if (!track.iccProfile.empty()) {
        image.iccProfile.assign(track.iccProfile.begin(), track.iccProfile.end());
        image.colorProfileText = colorProfileText(track.iccProfile);
        return;
    }
    Cicp cicp = track.cicp;
    if (!track.hasCicp) {
        if (!seq) return;
        cicp = Cicp{static_cast<uint16_t>(seq->pri), static_cast<uint16_t>(seq->trc), static_cast<uint16_t>(seq->mtrx),
                    seq->color_range != 0};
    }
    image.iccProfile = profileFromCicp(cicp);
    if (!image.iccProfile.empty()) image.colorProfileText = cicpDescription(cicp);
}

// A sample's bytes, or empty when the file does not hold them all.
ByteView sampleBytes(ByteView bytes, const Sample& sample) {
    if (sample.size == 0 || sample.offset > bytes.size() || sample.size > bytes.size() - sample.offset) return {};
    return bytes.subspan(static_cast<size_t>(sample.offset), sample.size);
}

}  // namespace

bool decodeAvifSequence(ByteView bytes, LoadedImage& image, uint64_t maxPixels) {
    Track colour, alpha;
    bool hasAlpha = false;
    if (!readTracks(bytes, colour, alpha, hasAlpha)) return false;
    // dav1d's own picture buffers are not counted by the budget: pictures larger than the frame
    // the budget still has room for are refused before the decoder allocates for them.
    // dav1d's picture pool: the picture being decoded, the one handed out and the references it
    // keeps, for the colour track and the alpha track (estimated from the declared size). It must
    // fit before anything decodes, and beside every frame kept.
    const uint64_t poolBytes = uint64_t{colour.declaredPixels} * 6 + (hasAlpha ? uint64_t{alpha.declaredPixels} * 4 : 0);
    checkAllocation(AllocationSite::WorkingBuffer, poolBytes);
    maxPixels = std::min(maxPixels, kMaxFramePixels);
    if (const LoadBudget* budget = LoadBudget::current()) {
        const uint64_t used = std::min(budget->limit(), budget->committed() + poolBytes);
        maxPixels = std::min(maxPixels, (budget->limit() - used) / 4);
    }
    Av1Track colourDecoder, alphaDecoder;
    if (!colourDecoder.open(maxPixels, colour.declaredPixels) ||
        (hasAlpha && !alphaDecoder.open(maxPixels, alpha.declaredPixels))) {
        return false;
    }

    const size_t first = image.frames.size();
    const uint32_t framesInFile = static_cast<uint32_t>(colour.samples.size());
    uint64_t used = 0;
    Picture picture, alphaPicture;
    bool describedColour = false;
    for (size_t i = 0; i < colour.samples.size(); ++i) {
        throwIfLoadCancelled();
        // A sample outside the file or one the decoder refuses ends the sequence there.
        const ByteView sample = sampleBytes(bytes, colour.samples[i]);
        if (sample.empty()) {
            image.incomplete = image.frames.size() > first;  // a download cut short
            break;
        }
        if (!colourDecoder.decode(i == 0 ? colour.configObus : ByteView(), sample, picture)) break;
        const Dav1dPicture& p = picture.p;
        if (p.p.bpc != 8 && p.p.bpc != 10 && p.p.bpc != 12) break;
        const Dav1dPicture* alphaSource = nullptr;
        if (hasAlpha) {
            const ByteView alphaSample = i < alpha.samples.size() ? sampleBytes(bytes, alpha.samples[i]) : ByteView();
            if (alphaSample.empty()) {
                image.incomplete = image.frames.size() > first;
                break;
            }
            if (!alphaDecoder.decode(i == 0 ? alpha.configObus : ByteView(), alphaSample, alphaPicture)) {
                break;
            }
            // An alpha plane of another size or depth than the picture's is not this picture's.
            if (alphaPicture.p.p.w != p.p.w || alphaPicture.p.p.h != p.p.h || alphaPicture.p.p.bpc != p.p.bpc) break;
            alphaSource = &alphaPicture.p;
        }
        const uint64_t frameBytes = uint64_t(p.p.w) * uint64_t(p.p.h) * 4;
        if (image.frames.size() - first >= kMaxAnimationFrames || used + frameBytes > kMaxAnimationBytes) break;
        // The load's memory budget: the frames before the one that would pass it are kept.
        if (!roomForFrame(image, frameBytes + poolBytes, framesInFile)) break;
        Frame frame;
        if (!allocateFrame(frame, p.p.w, p.p.h)) break;
        if (!convertPicture(p, alphaSource, frame)) break;
        if (!describedColour) {
            describeColour(colour, p.seq_hdr, image);
            describedColour = true;
        }
        finishStraightFrame(ByteView(image.iccProfile), frame);
        frame.delayMs = sampleDelayMs(colour.samples[i].duration, colour.timescale);
        used += frameBytes;
        keepFrame(image, std::move(frame));
    }
    if (image.frames.size() == first) return false;
    image.isAnimation = image.frames.size() > 1;
    image.formatName = image.isAnimation ? kAvifSequenceFormatName : kAvifFormatName;
    return true;
}

#else

// Built without dav1d: sequences show their primary picture.
bool decodeAvifSequence(ByteView, LoadedImage&, uint64_t) { return false; }

#endif

}  // namespace lumora
