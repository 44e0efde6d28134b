/*
 * Converts decoded pixels to 8-bit sRGB through Little CMS and builds ICC profiles for pictures
 * that state their colours as CICP code points. A ColourConverter owns one engine context and a
 * list of transforms keyed by profile bytes and pixel layout. A conversion looks up or builds its
 * transform on the calling thread, then runs it over the pixels in chunks, with helper threads for
 * large pictures in all but the double-precision Lab case. Two thread-local variables hold the
 * conversion hook and the innermost StraightColourScope, so both affect only the thread that set
 * them.
 */
#include "colour/colour_engine.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "colour/icc_profile.h"
#include "core/bytes.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/load_context.h"

namespace lumora {

namespace {

thread_local ColourConversionHook t_conversionHook;
// The innermost scope alive on this thread, or null. Scopes link to the one outside them through
// outer_, so they nest like a stack.
thread_local StraightColourScope* t_straightColour = nullptr;

// No single allocation Little CMS makes for a profile may exceed this (a damaged profile can ask
// for colour tables of any size).
constexpr cmsUInt32Number kMaxEngineAllocation = 0x4000000;

// Exactly 0x4000000 bytes (64 MiB) still passes and one byte more gives null, which the engine
// handles as running out of memory.
void* boundedMalloc(cmsContext, cmsUInt32Number size) {
    return size == 0 || size > kMaxEngineAllocation ? nullptr : std::malloc(size);
}
void boundedFree(cmsContext, void* p) { std::free(p); }
// A refused request leaves the old block untouched and still owned by the caller, as a failed
// realloc does. Size 0 is refused before realloc sees it, because its effect there varies between
// platforms.
void* boundedRealloc(cmsContext, void* p, cmsUInt32Number size) {
    return size == 0 || size > kMaxEngineAllocation ? nullptr : std::realloc(p, size);
}

// The three null entries are the optional zeroing, array and duplicating allocators. Little CMS
// then uses its own versions, which go through boundedMalloc, so the limit covers them as well.
cmsPluginMemHandler g_memoryPlugin = {
    {cmsPluginMagicNumber, 2060, cmsPluginMemHandlerSig, nullptr}, boundedMalloc, boundedFree, boundedRealloc,
    nullptr, nullptr, nullptr};

// Failures still reach the callers as null handles, so only the message text is dropped.
void silentErrors(cmsContext, cmsUInt32Number, const char*) {}

// The layouts a transform is built for.
enum class Layout { Bgra, Gray, Cmyk, CmykInverted, Lab, LabFloat, Lab8 };

// Pixels converted per call, and the least work worth a second thread.
constexpr size_t kChunkPixels = 4096;
// A second thread starts at 2 * 2^20 pixels, since splitOverThreads divides the count by this
// value and rounds down.
constexpr size_t kPixelsPerThread = 1u << 20;
// Pixels converted in place per call between two looks at the cancel flag (a few milliseconds).
constexpr size_t kBandPixels = 1u << 16;

// The load's cancel flag as the conversion's threads see it (they have no scope of their own).
struct CancelFlag {
    // Read when the object is constructed, so construct it on the loading thread before the work
    // is split. A null pointer means the load cannot be cancelled. The relaxed load is enough
    // because the flag guards no other data.
    const std::atomic<bool>* flag = currentLoadContext().cancel;
    bool operator()() const { return flag && flag->load(std::memory_order_relaxed); }
};

// Runs `work(begin, end)` over [0, count) on up to the threads DecodeThreads allows (the calling
// one included).
template <class Work>
void splitOverThreads(size_t count, const Work& work) {
    // `work` must not throw: an exception in a helper thread, or here before the joins, ends the
    // process. That is why the callers poll the cancel flag inside `work` and throw only after
    // this function has returned. `work` also runs on several ranges at once, so its buffers must
    // be its own.
    size_t threads = DecodeThreads::current();
    threads = std::min(threads, std::max<size_t>(1, count / kPixelsPerThread));
    std::vector<std::thread> helpers;
    // Rounded up so that the shares cover the whole count. With 2,621,440 pixels and 8 threads
    // allowed, the count permits 2 threads and each takes 1,310,720.
    const size_t share = (count + threads - 1) / threads;
    size_t done = share;  // the calling thread takes the first share
    try {
        helpers.reserve(threads);
        for (size_t t = 1; t < threads && done < count; ++t) {
            const size_t begin = done, end = std::min(count, done + share);
            helpers.emplace_back([&work, begin, end] { work(begin, end); });
            // Moves on only after the thread has started. If starting it throws, `done` still
            // marks the first pixel that no thread has taken.
            done = end;
        }
    } catch (...) {
        // No thread to be had: what is left runs here.
    }
    noteDecodeThreads(static_cast<unsigned>(helpers.size() + 1));
    work(0, std::min(count, share));
    // Reached only when a thread could not be started. The calling thread then converts the
    // remainder after its own share.
    if (done < count) work(done, count);
    for (std::thread& h : helpers) h.join();
}

}  // namespace

// Owns every engine handle a converter uses. Nothing here is locked, so look transforms up before
// splitting the work; the threads then share only the finished handle.
struct ColourConverter::State {
    struct Entry {
        // The full profile bytes are the key, compared byte for byte. The Lab layouts use an empty
        // profile, so the layout alone tells them apart.
        std::vector<uint8_t> profile;
        Layout layout;
        // Entry does not free this handle itself, which lets the vector move entries about freely.
        // ~State deletes it.
        cmsHTRANSFORM transform;  // null: the profile cannot be used
    };
    cmsContext context = nullptr;
    cmsHPROFILE srgb = nullptr;
    std::vector<Entry> entries;

    // If the context or the sRGB profile cannot be made, srgb stays null. Each path through build
    // then returns null, and the conversions report false instead of failing here.
    State() {
        context = cmsCreateContext(&g_memoryPlugin, nullptr);
        if (!context) return;
        cmsSetLogErrorHandlerTHR(context, silentErrors);
        srgb = cmsCreate_sRGBProfileTHR(context);
    }
    // The order matters: transforms and the profile were allocated from the context, so the
    // context goes last.
    ~State() {
        for (Entry& e : entries) {
            if (e.transform) cmsDeleteTransform(e.transform);
        }
        if (srgb) cmsCloseProfile(srgb);
        if (context) cmsDeleteContext(context);
    }

    // Returns a transform the caller must store or delete, or null when the profile or layout
    // cannot be used.
    cmsHTRANSFORM build(ByteView profile, Layout layout) {
        // Without srgb a Lab8 request skips this block and ends at the null check further down.
        if (srgb && layout == Layout::Lab8) {
            // CIELab under D50, 8 bits (Photoshop's): L 0..255 for 0..100, a and b offset by 128.
            cmsHPROFILE lab = cmsCreateLab4ProfileTHR(context, nullptr);
            if (!lab) return nullptr;
            cmsHTRANSFORM transform = cmsCreateTransformTHR(context, lab, TYPE_Lab_8, srgb, TYPE_BGRA_8,
                                                            INTENT_RELATIVE_COLORIMETRIC, 0);
            // A finished transform no longer needs the profiles it was made from, so the source
            // profile can be closed at once, even when creating the transform failed.
            cmsCloseProfile(lab);
            return transform;
        }
        if (layout == Layout::Lab || layout == Layout::LabFloat) {
            // Lab has no profile of its own in the file: the engine's D50 Lab space. TIFF's floats
            // relative colorimetric with black-point compensation, JPEG 2000's doubles perceptual
            // (a Lab space has no perceptual table: the engine falls back to the colorimetric one).
            if (!srgb) return nullptr;
            cmsHPROFILE lab = cmsCreateLab4ProfileTHR(context, nullptr);
            if (!lab) return nullptr;
            cmsHTRANSFORM transform =
                layout == Layout::LabFloat
                    ? cmsCreateTransformTHR(context, lab, TYPE_Lab_FLT, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION)
                    : cmsCreateTransformTHR(context, lab, TYPE_Lab_DBL, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(lab);
            return transform;
        }
        // The upper bound keeps the cast to the engine's 32-bit length from cutting the size
        // short. The lower one also covers the colour space that the overload below reads at bytes
        // 16 to 19.
        if (!srgb || profile.size() < 128 || profile.size() > 0xFFFFFFFFu) return nullptr;  // a header at least
        cmsHPROFILE source = cmsOpenProfileFromMemTHR(context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        if (!source) return nullptr;
        cmsHTRANSFORM transform = build(source, profile, layout);
        cmsCloseProfile(source);
        return transform;
    }

    // Picks the pixel formats for an opened profile. A layout that does not match the header's
    // colour space leaves inFormat at 0 and gives null, so RGB pixels are not run through a CMYK
    // profile, for instance.
    cmsHTRANSFORM build(cmsHPROFILE source, ByteView profile, Layout layout) {
        // The header's colour space, read as a number: a damaged profile may hold a value the
        // library's enumeration does not list.
        const uint32_t space = readBe32(profile.data() + 16);
        cmsUInt32Number inFormat = 0;
        cmsUInt32Number outFormat = TYPE_BGRA_8;
        switch (layout) {
            case Layout::Bgra: inFormat = space == static_cast<uint32_t>(cmsSigRgbData) ? TYPE_BGRA_8 : 0; break;
            // Grey is the one layout with three output bytes per pixel instead of four.
            // convertFrame sizes its `out` buffer for this and spreads the result afterwards.
            case Layout::Gray:
                inFormat = space == static_cast<uint32_t>(cmsSigGrayData) ? TYPE_GRAY_8 : 0;
                outFormat = TYPE_BGR_8;
                break;
            case Layout::Cmyk: inFormat = space == static_cast<uint32_t>(cmsSigCmykData) ? TYPE_CMYK_8 : 0; break;
            // The reversed format reads 255 as no ink and 0 as full ink.
            case Layout::CmykInverted: inFormat = space == static_cast<uint32_t>(cmsSigCmykData) ? TYPE_CMYK_8_REV : 0; break;
            case Layout::Lab:
            case Layout::LabFloat:
            case Layout::Lab8: break;  // built above
        }
        cmsHTRANSFORM transform = nullptr;
        if (inFormat != 0) {
            // Perceptual is preferred, but not every profile supports it as an input. Relative
            // colorimetric is the fallback.
            const cmsUInt32Number intent = cmsIsIntentSupported(source, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
                                               ? INTENT_PERCEPTUAL
                                               : INTENT_RELATIVE_COLORIMETRIC;
            transform = cmsCreateTransformTHR(context, source, inFormat, srgb, outFormat, intent,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION);
        }
        return transform;
    }

    // Returns the stored transform for this profile and layout, building it on first use. A null
    // result is stored too, so an unusable profile is parsed once and not again for each frame.
    // The handle stays owned by State, and callers must not delete it.
    cmsHTRANSFORM transformFor(ByteView profile, Layout layout) {
        for (const Entry& e : entries) {
            if (e.layout == layout && e.profile.size() == profile.size() &&
                std::equal(profile.begin(), profile.end(), e.profile.begin()))
                return e.transform;
        }
        cmsHTRANSFORM transform = build(profile, layout);
        try {
            entries.push_back(Entry{std::vector<uint8_t>(profile.begin(), profile.end()), layout, transform});
        } catch (const std::bad_alloc&) {
            // No entry took the handle, so it has to be deleted here. Nothing was stored, and the
            // next call tries to build it again.
            if (transform) cmsDeleteTransform(transform);
            return nullptr;
        }
        return transform;
    }

    bool isGray(ByteView profile) {
        // The header's colour space field (offset 16) says which layout the profile takes.
        return profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
    }
};

// When memory runs out, state_ is null rather than the constructor throwing. Each public method
// tests for that first.
ColourConverter::ColourConverter() : state_(new (std::nothrow) State) {}
ColourConverter::~ColourConverter() = default;

// Counts only usable transforms; entries remembered as failures are left out.
size_t ColourConverter::transformCount() const {
    if (!state_) return 0;
    return static_cast<size_t>(std::count_if(state_->entries.begin(), state_->entries.end(),
                                             [](const State::Entry& e) { return e.transform != nullptr; }));
}

// Returns false with the pixels unchanged when there is no state, no pixel or no usable transform.
// A cancelled load leaves through throwIfLoadCancelled, and the frame may then be partly
// converted.
bool ColourConverter::convertFrame(ByteView profile, Frame& frame, bool premultiplied) {
    if (!state_ || frame.pixels.empty()) return false;
    const size_t count = frame.pixels.size() / 4;
    const bool gray = state_->isGray(profile);
    cmsHTRANSFORM transform = state_->transformFor(profile, gray ? Layout::Gray : Layout::Bgra);
    if (!transform) return false;
    uint8_t* pixels = frame.pixels.data();
    bool opaque = !premultiplied;  // straight colours convert as they are, whatever their alpha
    if (premultiplied) {
        opaque = true;
        // One pixel below 255 ends the scan and sends the whole frame down the slower path.
        for (size_t i = 0; i < count && opaque; ++i) opaque = pixels[i * 4 + 3] == 255;
    }

    const CancelFlag cancelled;
    if (opaque && !gray) {
        // In place, band by band; the alpha bytes are left as they are.
        splitOverThreads(count, [&](size_t begin, size_t end) {
            // Input and output both take four bytes per pixel, so converting in place cannot
            // overwrite pixels still to be read.
            for (size_t start = begin; start < end && !cancelled(); start += kBandPixels) {
                const size_t n = std::min(kBandPixels, end - start);
                cmsDoTransform(transform, pixels + start * 4, pixels + start * 4, static_cast<cmsUInt32Number>(n));
            }
        });
        // Must come after the split, when all helpers have joined and none still writes to the
        // frame.
        throwIfLoadCancelled();
        return true;
    }
    // Otherwise chunk by chunk through straight colours: unpremultiplied (grey: one channel),
    // converted, premultiplied again. Fully transparent pixels stay zero. A straight grey frame
    // passes through with its alpha taken as opaque for the division.
    splitOverThreads(count, [&](size_t begin, size_t end) {
        // These live inside the lambda so that each thread has its own pair, 16 KiB and 12 KiB on
        // its stack.
        uint8_t in[kChunkPixels * 4];
        uint8_t out[kChunkPixels * 3];
        for (size_t start = begin; start < end && !cancelled(); start += kChunkPixels) {
            const size_t n = std::min(kChunkPixels, end - start);
            uint8_t* p = pixels + start * 4;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = premultiplied ? p[i * 4 + 3] : 255;
                // A grey frame is read from its first (blue) channel alone, which stands for all
                // three.
                for (int c = 0; c < (gray ? 1 : 3); ++c) {
                    const uint32_t v = p[i * 4 + c];
                    // Divides by alpha with rounding: v = 64 at a = 128 gives (16320 + 64) / 128 =
                    // 128. The limit of 255 catches a colour larger than its alpha, such as 200 at
                    // alpha 100, which would give 510 and wrap in a byte.
                    const uint32_t straight = a == 255 ? v : a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a);
                    if (gray) in[i] = static_cast<uint8_t>(straight);
                    else in[i * 4 + c] = static_cast<uint8_t>(straight);
                }
                if (!gray) in[i * 4 + 3] = static_cast<uint8_t>(a);
            }
            if (gray) {
                cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(n));
                // Spreads the three-byte results into four-byte slots, so one loop below serves
                // both cases. Overwriting `in` is fine here because the transform has finished
                // reading it.
                for (size_t i = 0; i < n; ++i) std::memcpy(in + i * 4, out + i * 3, 3);
            } else {
                cmsDoTransform(transform, in, in, static_cast<cmsUInt32Number>(n));
            }
            for (size_t i = 0; i < n; ++i) {
                // Alpha is read from the frame a second time, which works because neither loop
                // writes the frame's alpha byte.
                const uint32_t a = premultiplied ? p[i * 4 + 3] : 255;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = in[i * 4 + c];
                    // The rounded reverse of the division above: 128 at alpha 128 gives (16384 +
                    // 127) / 255 = 64 again. Alpha 0 gives 127 / 255 = 0.
                    p[i * 4 + c] = static_cast<uint8_t>(a == 255 ? v : (v * a + 127) / 255);
                }
            }
        }
    });
    throwIfLoadCancelled();
    return true;
}

// Both buffers hold four bytes per pixel. `inverted` selects a separate transform, so the same
// profile may occupy two entries.
bool ColourConverter::convertCmyk(ByteView profile, const uint8_t* cmyk, size_t pixelCount, bool inverted,
                                  uint8_t* bgra) {
    if (!state_ || !cmyk || !bgra) return false;
    cmsHTRANSFORM transform = state_->transformFor(profile, inverted ? Layout::CmykInverted : Layout::Cmyk);
    if (!transform) return false;
    const CancelFlag cancelled;
    // `cmyk` may be `bgra` itself: each chunk is transformed before its alpha is set.
    splitOverThreads(pixelCount, [&](size_t begin, size_t end) {
        for (size_t start = begin; start < end && !cancelled(); start += kChunkPixels) {
            const size_t n = std::min(kChunkPixels, end - start);
            cmsDoTransform(transform, cmyk + start * 4, bgra + start * 4, static_cast<cmsUInt32Number>(n));
            for (size_t i = start; i < start + n; ++i) bgra[i * 4 + 3] = 255;
        }
    });
    throwIfLoadCancelled();
    return true;
}

// Takes three doubles per pixel and runs on the calling thread without looking at the cancel flag.
// The engine skips the fourth output byte, so alpha keeps whatever value the caller put there.
bool ColourConverter::convertLab(const double* lab, size_t pixelCount, uint8_t* bgra) {
    if (!state_ || !lab || !bgra) return false;
    cmsHTRANSFORM transform = state_->transformFor(ByteView(), Layout::Lab);
    if (!transform) return false;
    for (size_t start = 0; start < pixelCount; start += kChunkPixels) {
        const size_t n = std::min(kChunkPixels, pixelCount - start);
        cmsDoTransform(transform, lab + start * 3, bgra + start * 4, static_cast<cmsUInt32Number>(n));
    }
    return true;
}

// As with doubles, alpha is left to the caller, but large pictures are split over threads.
bool ColourConverter::convertLab(const float* lab, size_t pixelCount, uint8_t* bgra) {
    if (!state_ || !lab || !bgra) return false;
    cmsHTRANSFORM transform = state_->transformFor(ByteView(), Layout::LabFloat);
    if (!transform) return false;
    splitOverThreads(pixelCount, [&](size_t begin, size_t end) {
        for (size_t start = begin; start < end; start += kChunkPixels) {
            const size_t n = std::min(kChunkPixels, end - start);
            cmsDoTransform(transform, lab + start * 3, bgra + start * 4, static_cast<cmsUInt32Number>(n));
        }
    });
    return true;
}

// Unlike the other two Lab overloads, this one sets alpha to 255. `lab` and `bgra` must not
// overlap: alpha is written before the Lab values are read, and four output bytes per pixel would
// overtake three input bytes.
bool ColourConverter::convertLab(const uint8_t* lab, size_t pixelCount, uint8_t* bgra) {
    if (!state_ || !lab || !bgra) return false;
    cmsHTRANSFORM transform = state_->transformFor(ByteView(), Layout::Lab8);
    if (!transform) return false;
    splitOverThreads(pixelCount, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) bgra[i * 4 + 3] = 255;
        for (size_t start = begin; start < end; start += kChunkPixels) {
            const size_t n = std::min(kChunkPixels, end - start);
            cmsDoTransform(transform, lab + start * 3, bgra + start * 4, static_cast<cmsUInt32Number>(n));
        }
    });
    return true;
}

// --- CICP ---------------------------------------------------------------------------------

namespace {

// One set of CIE xy chromaticities: red, green, blue and the white point.
struct Primaries {
    uint16_t code;
    const wchar_t* name;
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// Looked up by code, so the order of rows does not matter. Some rows differ only in part: 6 and 7
// only in name, 11 and 12 in name and white point.
constexpr Primaries kPrimaries[] = {
    {1, L"BT.709", 0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290},
    {4, L"BT.470 M", 0.670, 0.330, 0.210, 0.710, 0.140, 0.080, 0.310, 0.316},
    {5, L"BT.601 (625 lines)", 0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290},
    {6, L"BT.601 (525 lines)", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},
    {7, L"SMPTE 240M", 0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290},
    {8, L"generic film", 0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316},
    {9, L"BT.2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290},
    {11, L"DCI-P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351},
    {12, L"Display P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290},
    {22, L"EBU Tech. 3213", 0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290},
};

// Returns null for a code outside the table, such as 3. Code 2 comes back as the row for code 1,
// so callers that test `code` see 1.
const Primaries* findPrimaries(uint16_t code) {
    if (code == 2) code = 1;  // unspecified: taken as BT.709, the primaries of sRGB
    for (const Primaries& p : kPrimaries) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

enum class Transfer { None, Srgb, Bt709, Gamma22, Gamma28, Linear, Pq, Hlg };

// Codes that share a curve fold into one value here. None marks a code with no curve, such as 9,
// and callers must handle it.
Transfer transferOf(uint16_t code) {
    switch (code) {
        case 2: case 13: return Transfer::Srgb;  // unspecified: sRGB
        case 1: case 6: case 14: case 15: return Transfer::Bt709;
        case 4: return Transfer::Gamma22;
        case 5: return Transfer::Gamma28;
        case 8: return Transfer::Linear;
        case 16: return Transfer::Pq;
        case 18: return Transfer::Hlg;
        default: return Transfer::None;
    }
}

const wchar_t* transferName(Transfer t) {
    switch (t) {
        case Transfer::Srgb: return L"sRGB transfer";
        case Transfer::Bt709: return L"BT.709 transfer";
        case Transfer::Gamma22: return L"gamma 2.2";
        case Transfer::Gamma28: return L"gamma 2.8";
        case Transfer::Linear: return L"linear";
        case Transfer::Pq: return L"PQ";
        case Transfer::Hlg: return L"HLG";
        case Transfer::None: break;
    }
    return L"";
}

// Light relative to the reference white, rolled off above 0.75 so that highlights up to several
// times the reference white keep some detail instead of clipping.
double rollOff(double x) {
    constexpr double knee = 0.75;
    if (x <= knee) return x;
    return knee + (1.0 - knee) * (1.0 - std::exp(-(x - knee) / (1.0 - knee)));
}

// Turns a PQ signal in 0..1 into cd/m², then divides by 203, the level taken as reference white.
// The clamps keep the bases of both powers from going negative, which would give NaN. The full
// signal is 10000 / 203, about 49 times the reference, and lands just under 1.
double pqToRelative(double v) {
    constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const double p = std::pow(std::max(v, 0.0), 1.0 / m2);
    const double nits = 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
    return rollOff(nits / 203.0);
}

double hlgToRelative(double v) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    v = std::max(v, 0.0);
    // The two branches meet at signal 0.5, where both give about 1/12.
    const double scene = v <= 0.5 ? v * v / 3.0 : (std::exp((v - c) / a) + b) / 12.0;
    // The system gamma of 1.2 for a 1000 cd/m² display, applied per channel; the 75 % signal
    // (scene light 0.265) is the reference white.
    static const double white = std::pow((std::exp((0.75 - c) / a) + b) / 12.0, 1.2);
    return rollOff(std::pow(scene, 1.2) / white);
}

// Builds the curve from encoded signal to linear light. The caller frees it with cmsFreeToneCurve;
// null means no curve or no memory.
cmsToneCurve* buildCurve(cmsContext context, Transfer t) {
    switch (t) {
        case Transfer::Srgb: {
            // Type 4 takes its parameters in the order g, a, b, c, d: (a * x + b)^g from d upwards
            // and c * x below it.
            const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
            return cmsBuildParametricToneCurve(context, 4, p);
        }
        case Transfer::Bt709: {
            // The BT.709 encoding turned round: the signal 0.081, where the pieces meet, is 0.081
            // / 4.5 = 0.018 in linear light.
            const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
            return cmsBuildParametricToneCurve(context, 4, p);
        }
        case Transfer::Gamma22: return cmsBuildGamma(context, 2.2);
        case Transfer::Gamma28: return cmsBuildGamma(context, 2.8);
        case Transfer::Linear: return cmsBuildGamma(context, 1.0);
        case Transfer::Pq:
        case Transfer::Hlg: {
            constexpr int kEntries = 4096;
            std::vector<cmsFloat32Number> table(kEntries);
            for (int i = 0; i < kEntries; ++i) {
                // Dividing by 4095 rather than 4096 puts the last entry exactly on signal 1.
                const double v = static_cast<double>(i) / (kEntries - 1);
                table[i] = static_cast<cmsFloat32Number>(t == Transfer::Pq ? pqToRelative(v) : hlgToRelative(v));
            }
            return cmsBuildTabulatedToneCurveFloat(context, kEntries, table.data());
        }
        case Transfer::None: break;
    }
    return nullptr;
}

}  // namespace

// Finds how much red and blue add to luminance when the three primaries together make the white
// point; green is the remainder, 1 - kr - kb. For BT.709 this gives about 0.2126 and 0.0722. On
// false, kr and kb are not written.
bool cicpLumaWeights(uint16_t primaries, double& kr, double& kb) {
    const Primaries* p = findPrimaries(primaries);
    if (!p) return false;
    const double xr = p->rx, yr = p->ry, zr = 1 - xr - yr, xg = p->gx, yg = p->gy, zg = 1 - xg - yg;
    const double xb = p->bx, yb = p->by, zb = 1 - xb - yb, xw = p->wx, yw = p->wy, zw = 1 - xw - yw;
    const double d = yw * (xr * (yg * zb - yb * zg) + xg * (yb * zr - yr * zb) + xb * (yr * zg - yg * zr));
    // The determinant is zero when the three primaries lie on one line, which leaves no unique
    // solution.
    if (d == 0) return false;
    kr = yr * (xw * (yg * zb - yb * zg) + yw * (xb * zg - xg * zb) + zw * (xg * yb - xb * yg)) / d;
    kb = yb * (xw * (yr * zg - yg * zr) + yw * (xg * zr - xr * zg) + zw * (xr * yg - xg * yr)) / d;
    return true;
}

// Names what the tables know and prints the number otherwise: 9 with 16 gives "BT.2020, PQ", and 3
// with 9 gives "primaries 3, transfer 9".
std::wstring cicpDescription(const Cicp& cicp) {
    const Primaries* primaries = findPrimaries(cicp.primaries);
    const Transfer transfer = transferOf(cicp.transfer);
    std::wstring text = primaries ? primaries->name : L"primaries " + std::to_wstring(cicp.primaries);
    text += L", ";
    text += transfer != Transfer::None ? transferName(transfer) : L"transfer " + std::to_wstring(cicp.transfer);
    return text;
}

// Builds an RGB matrix profile in a temporary context. An empty result means an unlisted code,
// colours that are sRGB already, or a failure, so callers cannot tell these apart. The matrix code
// goes into the description only and does not affect the colours.
std::vector<uint8_t> profileFromCicp(const Cicp& cicp) {
    const Primaries* primaries = findPrimaries(cicp.primaries);
    const Transfer transfer = transferOf(cicp.transfer);
    if (!primaries || transfer == Transfer::None) return {};
    // Also catches unspecified primaries and transfer (2/2), which the lookups have turned into
    // BT.709 and sRGB.
    if (primaries->code == 1 && transfer == Transfer::Srgb) return {};  // sRGB already
    std::vector<uint8_t> bytes;
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (!context) return bytes;
    cmsSetLogErrorHandlerTHR(context, silentErrors);
    try {
        cmsToneCurve* curve = buildCurve(context, transfer);
        if (curve) {
            const cmsCIExyY white = {primaries->wx, primaries->wy, 1.0};
            const cmsCIExyYTRIPLE triple = {{primaries->rx, primaries->ry, 1.0},
                                            {primaries->gx, primaries->gy, 1.0},
                                            {primaries->bx, primaries->by, 1.0}};
            // One handle fills all three slots, so it is freed once, below.
            cmsToneCurve* curves[3] = {curve, curve, curve};
            cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &triple, curves);
            if (profile) {
                // The description names the code points.
                const std::wstring name = L"CICP " + std::to_wstring(cicp.primaries) + L"/" +
                                          std::to_wstring(cicp.transfer) + L"/" + std::to_wstring(cicp.matrix);
                cmsMLU* mlu = cmsMLUalloc(context, 1);
                if (mlu && cmsMLUsetWide(mlu, "en", "US", name.c_str()))
                    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
                if (mlu) cmsMLUfree(mlu);
                cmsUInt32Number size = 0;
                // The first call, with no buffer, only reports the size needed; the second writes
                // the profile.
                if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
                    bytes.resize(size);
                    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
                }
                cmsCloseProfile(profile);
            }
            cmsFreeToneCurve(curve);
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
    cmsDeleteContext(context);
    return bytes;
}

// Judges a profile by what it does to colours, not by its name. The transform it builds stays in
// the list, so a convertFrame that follows with the same RGB profile reuses it.
bool ColourConverter::isSrgb(ByteView profile) {
    if (!state_ || profile.size() < 128 || readBe32(profile.data() + 16) != static_cast<uint32_t>(cmsSigRgbData))
        return false;
    cmsHTRANSFORM transform = state_->transformFor(profile, Layout::Bgra);
    if (!transform) return false;
    // Every colour of a 9 x 9 x 9 grid (0, 32, ..., 224, 255 on each channel).
    constexpr int kSteps = 9;
    uint8_t grid[kSteps * kSteps * kSteps * 4];
    uint8_t converted[sizeof grid];
    size_t n = 0;
    for (int r = 0; r < kSteps; ++r) {
        for (int g = 0; g < kSteps; ++g) {
            for (int b = 0; b < kSteps; ++b, ++n) {
                const auto level = [](int i) { return static_cast<uint8_t>(std::min(255, i * 32)); };
                grid[n * 4 + 0] = level(b);
                grid[n * 4 + 1] = level(g);
                grid[n * 4 + 2] = level(r);
                grid[n * 4 + 3] = 255;
            }
        }
    }
    cmsDoTransform(transform, grid, converted, static_cast<cmsUInt32Number>(n));
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // A difference of one level is put down to rounding. Alpha is left out because the
            // transform does not write it to `converted`.
            if (std::abs(int{grid[i * 4 + c]} - int{converted[i * 4 + c]}) > 1) return false;
        }
    }
    return true;
}

// Sets up a whole converter for one answer. Where a conversion follows, the member function on a
// kept converter avoids building the transform twice.
bool isSrgbProfile(ByteView profile) {
    ColourConverter converter;
    return converter.isSrgb(profile);
}

// Returns true only when the pixels were changed. The description is filled in even with colour
// management off, and a profile that acts as sRGB is skipped without a report to the hook.
bool applyEmbeddedProfile(ByteView profile, bool colorManagement, Frame& frame, std::wstring* description,
                          ColourConverter& converter) {
    if (profile.empty()) return false;
    if (description) *description = colorProfileText(profile);
    if (!colorManagement || converter.isSrgb(profile)) return false;
    const bool converted = converter.convertFrame(profile, frame);
    reportColourConversion({profile, frame.width, frame.height, false, converted});
    return converted;
}

// Becomes the thread's current scope until destroyed. Scopes must end in reverse order on the
// thread that made them, as local variables do, or the destructor restores the wrong one.
StraightColourScope::StraightColourScope(bool colorManagement)
    : outer_(t_straightColour), colourManagement_(colorManagement) {
    t_straightColour = this;
}

StraightColourScope::~StraightColourScope() { t_straightColour = outer_; }

// Converts while the colours are still straight, which spares convertFrame the division by alpha
// and its rounding. Premultiplying comes last and happens in every case: without a scope, without
// a profile, or after a failed conversion.
void finishStraightFrame(ByteView profile, Frame& frame) {
    if (StraightColourScope* scope = t_straightColour) {
        // Set even when no conversion follows, so it records that a frame came through here, not
        // that its colours changed.
        scope->tookFrames_ = true;
        if (!profile.empty() && scope->colourManagement_ && !scope->converter_.isSrgb(profile)) {
            const bool converted = scope->converter_.convertFrame(profile, frame, false);
            reportColourConversion({profile, frame.width, frame.height, false, converted});
        }
    }
    premultiplyPixels(frame.pixels.data(), frame.pixels.size() / 4);
}

// Hands back the previous hook so that the caller can put it back when done.
ColourConversionHook setColourConversionHook(ColourConversionHook hook) {
    return std::exchange(t_conversionHook, std::move(hook));
}

// Runs the hook directly on the calling thread; with no hook set on that thread the event is
// dropped.
void reportColourConversion(const ColourConversionEvent& event) {
    if (t_conversionHook) t_conversionHook(event);
}

}  // namespace lumora
