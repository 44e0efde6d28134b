// The lossless JPEG transform against libjpeg's own coefficients, jpegtran, djpeg and exiftool:
// coefficients moved and sign-flipped for every transform and sampling, decoded pixels, the edge
// probe, trimming, metadata segments, the orientation reset and the library's error texts.
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/text.h"
#include "core/view_transform.h"
#include "save/lossless_jpeg.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// ---- Coefficients read back with libjpeg (plain C state: the error routine leaves with longjmp).

struct RawComponent {
    // Sampling factors, horizontal and vertical, as the frame header gives them.
    int h, v;
    unsigned widthInBlocks, heightInBlocks;
    // Allocated by readRaw and freed by readCoefficients, also after a read that failed halfway.
    int16_t* coefficients;  // block rows top to bottom, 64 per block in natural order
    uint16_t quant[64];
};

// Everything a libjpeg read needs, kept as plain C data because longjmp runs no destructors. The
// error manager must stay the first member: rawError gets only its address and casts that back to
// the whole reader.
struct RawReader {
    jpeg_error_mgr err;
    jmp_buf recovery;
    jpeg_decompress_struct info;
    unsigned width, height;
    int count;
    // Four is the most that readRaw copies, which covers grey, YCbCr and CMYK files.
    RawComponent components[4];
};

// Takes the place of libjpeg's default handler, which would end the process. It must not return,
// because the library cannot go on after a fatal error, so it jumps back to the setjmp in readRaw.
void rawError(j_common_ptr cinfo) {
    RawReader* reader = reinterpret_cast<RawReader*>(cinfo->err);
    longjmp(reader->recovery, 1);
}
// Swallows warnings and trace messages, so a file with a cut-off scan is still read and prints
// nothing.
void rawMessage(j_common_ptr, int) {}

// Copies sizes, quantisation tables and coefficients out of libjpeg. The caller must pass a
// zero-filled reader: on failure some coefficient pointers may be set and others not, and the null
// ones are what lets the caller free all of them.
bool readRaw(const uint8_t* data, size_t size, RawReader* r) {
    // The error manager goes in before jpeg_create_decompress, since that call can already report
    // an error through it.
    r->info.err = jpeg_std_error(&r->err);
    r->err.error_exit = rawError;
    r->err.emit_message = rawMessage;
    // Returns 0 when first reached and 1 when rawError jumps here. It has to come before the first
    // library call that can fail; destroying the object then releases whatever libjpeg had
    // allocated by that time.
    if (setjmp(r->recovery)) {
        jpeg_destroy_decompress(&r->info);
        return false;
    }
    jpeg_create_decompress(&r->info);
    jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r->info, TRUE);
    // The arrays belong to the decompressor and vanish when it finishes, so the loop below copies
    // them first.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&r->info);
    r->width = r->info.image_width;
    r->height = r->info.image_height;
    r->count = r->info.num_components > 4 ? 4 : r->info.num_components;
    for (int c = 0; c < r->count; ++c) {
        jpeg_component_info* comp = &r->info.comp_info[c];
        RawComponent* out = &r->components[c];
        out->h = comp->h_samp_factor;
        out->v = comp->v_samp_factor;
        // Blocks that hold picture data, without the padding to a full sampling unit. A 64 x 48
        // picture in 4:2:0 has 8 x 6 luma blocks and 4 x 3 blocks in each chroma component.
        out->widthInBlocks = comp->width_in_blocks;
        out->heightInBlocks = comp->height_in_blocks;
        // libjpeg keeps the table in natural order, like the coefficients, so index k means the
        // same frequency in both. A component without a table gets zeros.
        for (int k = 0; k < 64; ++k) out->quant[k] = comp->quant_table ? comp->quant_table->quantval[k] : 0;
        out->coefficients = static_cast<int16_t*>(
            std::calloc(static_cast<size_t>(out->widthInBlocks) * out->heightInBlocks * 64, sizeof(int16_t)));
        for (unsigned by = 0; by < out->heightInBlocks; ++by) {
            // Asks for one block row, read-only. The pointer is good only until the next access,
            // hence the copy block by block straight away.
            JBLOCKARRAY row = r->info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&r->info), arrays[c], by,
                                                              1, FALSE);
            for (unsigned bx = 0; bx < out->widthInBlocks; ++bx) {
                std::memcpy(out->coefficients + (static_cast<size_t>(by) * out->widthInBlocks + bx) * 64, row[0][bx],
                            64 * sizeof(int16_t));
            }
        }
    }
    jpeg_finish_decompress(&r->info);
    jpeg_destroy_decompress(&r->info);
    return true;
}

// Owning copy of a RawComponent, used once the longjmp code has been left behind and destructors
// are allowed again.
struct Component {
    int h = 0, v = 0;
    unsigned widthInBlocks = 0, heightInBlocks = 0;
    std::vector<int16_t> coefficients;
    std::array<uint16_t, 64> quant{};
    // Coefficient of block row by and block column bx, with u the vertical and v the horizontal
    // frequency. With 8 blocks to a row, at(1, 2, 0, 3) reads index (8 + 2) * 64 + 3 = 643.
    int16_t at(unsigned by, unsigned bx, int u, int v) const {
        return coefficients[(static_cast<size_t>(by) * widthInBlocks + bx) * 64 + u * 8 + v];
    }
};

struct Coefficients {
    unsigned width = 0, height = 0;
    std::vector<Component> components;
};

// Wraps readRaw and moves its result into vectors. When the read fails it returns false and leaves
// the output as it was.
bool readCoefficients(const std::vector<uint8_t>& jpeg, Coefficients& out) {
    // The reader lives on the heap, zeroed. Its contents therefore stay defined after a longjmp,
    // unlike locals changed since setjmp, and its unused coefficient pointers are null.
    auto* r = static_cast<RawReader*>(std::calloc(1, sizeof(RawReader)));
    const bool ok = readRaw(jpeg.data(), jpeg.size(), r);
    if (ok) {
        out.width = r->width;
        out.height = r->height;
        out.components.clear();
        for (int c = 0; c < r->count; ++c) {
            const RawComponent& raw = r->components[c];
            Component comp;
            comp.h = raw.h;
            comp.v = raw.v;
            comp.widthInBlocks = raw.widthInBlocks;
            comp.heightInBlocks = raw.heightInBlocks;
            comp.coefficients.assign(raw.coefficients,
                                     raw.coefficients + static_cast<size_t>(raw.widthInBlocks) * raw.heightInBlocks * 64);
            std::copy(raw.quant, raw.quant + 64, comp.quant.begin());
            out.components.push_back(std::move(comp));
        }
    }
    // Goes over all four slots whatever the component count or outcome; freeing a null pointer
    // does nothing.
    for (int c = 0; c < 4; ++c) std::free(r->components[c].coefficients);
    std::free(r);
    return ok;
}

// A file that cannot be read is recorded as a test failure and yields an empty result, so callers
// compare the component counts before they index.
Coefficients coefficientsOf(const std::string& path) {
    Coefficients c;
    EXPECT_TRUE(readCoefficients(readBytes(path), c)) << path;
    return c;
}

// ---- The geometry of the Exif orientations (what each JPEG transform does).

struct Geometry {
    bool swap, flipX, flipY;  // source row from the output column; source column / row mirrored
};

// Maps an Exif orientation to the moves that show the picture upright. For 6 the result is swap
// plus flipY: output row i, column j comes from source row H - 1 - j, column i, which is a
// clockwise quarter turn. Values outside 2 to 8 mean no change.
Geometry geometryOf(int orientation) {
    switch (orientation) {
        case 2: return {false, true, false};
        case 3: return {false, true, true};
        case 4: return {false, false, true};
        case 5: return {true, false, false};
        case 6: return {true, false, true};
        case 7: return {true, true, true};
        case 8: return {true, true, false};
        default: return {false, false, false};
    }
}

// jpegtran's switches for the transform that shows orientation o upright.
const char* jpegtranSwitches(int orientation) {
    // Indexed directly by the orientation, so entry 0 is only a filler and entry 1 asks jpegtran
    // for a plain copy. The argument must lie between 0 and 8.
    static const char* const kSwitches[9] = {"",           "",           "-flip horizontal", "-rotate 180",
                                             "-flip vertical", "-transpose", "-rotate 90",       "-transverse",
                                             "-rotate 270"};
    return kSwitches[orientation];
}

// The output's coefficients are the source's moved block by block, transposed inside the block for
// the turns, and with odd frequencies negated along every mirrored axis. The source region is the
// top-left part the output covers (all of it, unless the partial edge blocks were trimmed).
void expectMovedCoefficients(const Coefficients& source, const Coefficients& output, int orientation,
                             const std::string& label) {
    const Geometry g = geometryOf(orientation);
    ASSERT_EQ(source.components.size(), output.components.size()) << label;
    for (size_t c = 0; c < source.components.size(); ++c) {
        const Component& s = source.components[c];
        const Component& d = output.components[c];
        // A quarter turn also turns the sampling: 4:2:2 luma with factors 2 x 1 has to come out as
        // 1 x 2.
        EXPECT_EQ(d.h, g.swap ? s.v : s.h) << label << " component " << c;
        EXPECT_EQ(d.v, g.swap ? s.h : s.v) << label << " component " << c;
        // The region is worked out from the output, so one function serves whole and trimmed
        // results. Turning 1000 x 750 right with trimming gives 736 columns, so 92 of the source's
        // 94 luma block rows are expected.
        const unsigned sourceRows = g.swap ? d.widthInBlocks : d.heightInBlocks;
        const unsigned sourceCols = g.swap ? d.heightInBlocks : d.widthInBlocks;
        // These two checks stop the test before at() could index past the end of the source.
        ASSERT_LE(sourceRows, s.heightInBlocks) << label;
        ASSERT_LE(sourceCols, s.widthInBlocks) << label;
        size_t mismatches = 0;
        for (unsigned bi = 0; bi < d.heightInBlocks; ++bi) {
            for (unsigned bj = 0; bj < d.widthInBlocks; ++bj) {
                const unsigned rowAlong = g.swap ? bj : bi;
                const unsigned colAlong = g.swap ? bi : bj;
                // Mirroring counts back from the end of the kept region and not from the end of
                // the source; otherwise the dropped edge blocks would shift every block position.
                const unsigned sbi = g.flipY ? sourceRows - 1 - rowAlong : rowAlong;
                const unsigned sbj = g.flipX ? sourceCols - 1 - colAlong : colAlong;
                for (int u = 0; u < 8; ++u) {
                    for (int v = 0; v < 8; ++v) {
                        const int su = g.swap ? v : u;
                        const int sv = g.swap ? u : v;
                        // Mirroring a cosine changes its sign when its frequency is odd. With both
                        // axes mirrored the signs multiply: (1, 1) is negated twice and keeps its
                        // value, while (1, 2) is negated once.
                        const bool negate = ((g.flipY && (su & 1)) != (g.flipX && (sv & 1)));
                        const int expected = negate ? -s.at(sbi, sbj, su, sv) : s.at(sbi, sbj, su, sv);
                        // Counted instead of checked one by one, so a wrong transform gives one
                        // message per component and not thousands.
                        if (d.at(bi, bj, u, v) != expected) ++mismatches;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << label << " component " << c;
        for (int u = 0; u < 8; ++u) {
            for (int v = 0; v < 8; ++v) {
                // The step size has to travel with its coefficient, so a transposed block needs a
                // transposed table. Without that the dequantised values would change although the
                // stored numbers looked right.
                EXPECT_EQ(d.quant[u * 8 + v], g.swap ? s.quant[v * 8 + u] : s.quant[u * 8 + v])
                    << label << " quantisation table of component " << c;
            }
        }
    }
}

// ---- Fixtures, made once per run with ImageMagick and cjpeg.

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The second name is what cjpeg's -sample switch takes for the first component, horizontal by
// vertical.
struct Sampling {
    const char* name;
    const char* cjpegSample;
};
// The order counts, because tests pick entries by index: 0 is 4:4:4, 1 is 4:2:0 and 2 is 4:2:2.
constexpr Sampling kSamplings[] = {{"4:4:4", "1x1"}, {"4:2:0", "2x2"}, {"4:2:2", "2x1"}};

// One directory serves the whole suite, so fixtures made by one test are found by the next. Tests
// also reuse output names in it, and so must write a file before they read it.
class LosslessJpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Fixtures are made on first use, so each test pays only for its own.
    static std::string picture(const char* name, const char* size, int seed) {
        // Only the name decides whether a file is reused. A name must therefore stay tied to one
        // size and one seed, or a test would silently get another picture.
        const std::string ppm = dir_->file(name);
        if (!exists(ppm)) {
            EXPECT_EQ(run("convert -seed " + std::to_string(seed) + " -size " + size + " plasma: " + ppm), 0);
        }
        return ppm;
    }
    // 64 x 48 divides by 8 and by 16 on both sides, so transforms of this picture are exact for
    // all three samplings.
    static std::string smallPicture() { return picture("small.ppm", "64x48", 5); }
    // 1000 = 62 * 16 + 8 and 750 = 46 * 16 + 14. Both edges end in partial blocks under 4:2:0,
    // which the probe and trimming tests need.
    static std::string largePicture() { return picture("large.ppm", "1000x750", 3); }
    // Like picture(), this looks only at the file name, so different cjpeg options need different
    // names.
    static std::string encoded(const std::string& name, const std::string& options, const std::string& ppm) {
        const std::string jpeg = dir_->file(name);
        if (!exists(jpeg)) {
            EXPECT_EQ(run("cjpeg " + options + " -outfile " + jpeg + " " + ppm), 0);
        }
        return jpeg;
    }
    static std::string small(const Sampling& s) {
        return encoded(std::string("small_") + s.cjpegSample + ".jpg", std::string("-sample ") + s.cjpegSample,
                       smallPicture());
    }
    static std::string large() { return encoded("large.jpg", "-sample 2x2", largePicture()); }

    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> LosslessJpeg::dir_;

std::wstring wide(const std::string& s) { return fromUtf8(s); }

// Narrow-string front for rewriteJpegLossless. The edge pointer may be null when a test does not
// look at the block geometry.
bool rewrite(const std::string& source, const std::string& target, ViewTransform transform, bool trim, JpegEdgeInfo* edge,
             std::wstring& error) {
    return rewriteJpegLossless(wide(source), wide(target), transform, trim, edge, error);
}

// Turns R, G, B, A into the frame's B, G, R, A. Alpha is set to 255 whatever the source holds,
// which suits decoded JPEGs as they have none.
Frame frameFromRgba(const Rgba& picture) {
    Frame f;
    f.width = picture.width;
    f.height = picture.height;
    f.pixels.resize(picture.pixels.size());
    for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
        f.pixels[i + 0] = picture.pixels[i + 2];
        f.pixels[i + 1] = picture.pixels[i + 1];
        f.pixels[i + 2] = picture.pixels[i + 0];
        f.pixels[i + 3] = 255;
    }
    return f;
}

// The picture is returned in memory, so the next call may overwrite the same ppm file.
Rgba decodeWithDjpeg(const std::string& jpeg, const std::string& options, const std::string& ppm) {
    Rgba picture;
    EXPECT_EQ(run("djpeg " + options + " -outfile " + ppm + " " + jpeg), 0);
    EXPECT_TRUE(readPamAsRgba(ppm, picture)) << ppm;
    return picture;
}

struct PixelDifference {
    int maximum = 0;
    double mean = 0;
};

PixelDifference difference(const Rgba& a, const Rgba& b) {
    PixelDifference d;
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        // Two bytes differ by 255 at most, so 256 fails the limit on the maximum. The mean stays 0
        // here, which makes the maximum the check that catches a wrong size.
        d.maximum = 256;
        return d;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int delta = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        d.maximum = std::max(d.maximum, delta);
        sum += delta;
    }
    // Averaged over all bytes, alpha included, and guarded against dividing by zero for an empty
    // picture.
    d.mean = a.pixels.empty() ? 0 : double(sum) / double(a.pixels.size());
    return d;
}

std::string commandOutput(const std::string& command, const std::string& file) {
    // The exit status is ignored on purpose: the damaged-file test wants the text of a command
    // that fails. Error output is merged in, and the file is overwritten on each call.
    run(command + " > " + file + " 2>&1");
    const std::vector<uint8_t> bytes = readBytes(file);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

TEST_F(LosslessJpeg, CoefficientsMoveExactlyForEveryTransformAndSampling) {
    for (const Sampling& s : kSamplings) {
        const Coefficients source = coefficientsOf(small(s));
        ASSERT_EQ(source.components.size(), 3u);
        for (const ViewTransform t : kViewTransforms) {
            const int orientation = exifFromTransform(t);
            const std::string label = std::string(s.name) + " transform " + std::to_string(indexOf(t));
            const std::string out = dir_->file("moved.jpg");
            std::wstring error;
            JpegEdgeInfo edge;
            ASSERT_TRUE(rewrite(small(s), out, t, false, &edge, error)) << label << ": " << toUtf8(error);
            EXPECT_TRUE(edge.exact) << label;
            const Coefficients output = coefficientsOf(out);
            // Orientations 5 to 8 are the ones that exchange rows and columns, matching the swap
            // flag in geometryOf.
            const bool swap = orientation >= 5;
            EXPECT_EQ(output.width, swap ? source.height : source.width) << label;
            EXPECT_EQ(output.height, swap ? source.width : source.height) << label;
            expectMovedCoefficients(source, output, orientation, label);
        }
    }
}

TEST_F(LosslessJpeg, SameCoefficientsAsJpegtranWholeAndTrimmed) {
    struct Case {
        std::string file;
        bool trim;
    };
    // The small pictures consist of whole blocks and go through untrimmed. The large one does not,
    // so both sides trim it and must drop the same blocks.
    const std::vector<Case> cases = {{small(kSamplings[1]), false}, {small(kSamplings[2]), false}, {large(), true}};
    for (const Case& c : cases) {
        for (const ViewTransform t : kViewTransforms) {
            const int orientation = exifFromTransform(t);
            const std::string label = c.file + " transform " + std::to_string(indexOf(t));
            const std::string ours = dir_->file("ours.jpg");
            const std::string theirs = dir_->file("theirs.jpg");
            std::wstring error;
            ASSERT_TRUE(rewrite(c.file, ours, t, c.trim, nullptr, error)) << label << ": " << toUtf8(error);
            // The two outputs are compared by coefficients, tables and sizes and not byte by byte,
            // so the test does not depend on how either tool lays out its file.
            ASSERT_EQ(run(std::string("jpegtran ") + jpegtranSwitches(orientation) + (c.trim ? " -trim" : "") +
                          " -copy all -outfile " + theirs + " " + c.file),
                      0);
            const Coefficients a = coefficientsOf(ours);
            const Coefficients b = coefficientsOf(theirs);
            EXPECT_EQ(a.width, b.width) << label;
            EXPECT_EQ(a.height, b.height) << label;
            ASSERT_EQ(a.components.size(), b.components.size()) << label;
            for (size_t k = 0; k < a.components.size(); ++k) {
                EXPECT_EQ(a.components[k].widthInBlocks, b.components[k].widthInBlocks) << label;
                EXPECT_EQ(a.components[k].heightInBlocks, b.components[k].heightInBlocks) << label;
                EXPECT_TRUE(a.components[k].coefficients == b.components[k].coefficients) << label << " component " << k;
                EXPECT_EQ(a.components[k].quant, b.components[k].quant) << label;
            }
        }
    }
}

// A transposed block goes through the decoder's row and column passes in the other order, so
// decoding rounds a little differently; nothing else may differ.
struct Decoder {
    const char* options;
    // Largest allowed difference of one byte, and below it the largest allowed average over the
    // picture.
    int maximum;
    double mean;
};
// The float IDCT without fancy upsampling rounds differently only now and then; the default
// integer IDCT with fancy upsampling by up to 3 levels.
constexpr Decoder kDecoders[] = {{"-dct float -nosmooth", 2, 0.001}, {"", 3, 0.5}};

TEST_F(LosslessJpeg, DecodedOutputIsTheSourceInTheViewTransform) {
    for (const Sampling& s : kSamplings) {
        for (const Decoder& decoder : kDecoders) {
            // Source and output are decoded with the same djpeg options, so the decoder's own
            // error cancels and only the changed order of passes remains.
            const Frame source = frameFromRgba(decodeWithDjpeg(small(s), decoder.options, dir_->file("source.ppm")));
            for (const ViewTransform t : kViewTransforms) {
                const std::string label = std::string(s.name) + " djpeg '" + decoder.options + "' transform " +
                                          std::to_string(indexOf(t));
                const std::string out = dir_->file("pixels.jpg");
                std::wstring error;
                ASSERT_TRUE(rewrite(small(s), out, t, false, nullptr, error)) << label << ": " << toUtf8(error);
                Frame expected;
                // Turning the decoded source must match decoding the turned file; this ties the
                // JPEG transforms to the view transforms used for display.
                ASSERT_TRUE(applyViewTransform(source, t, expected));
                const PixelDifference d =
                    difference(decodeWithDjpeg(out, decoder.options, dir_->file("out.ppm")), frameToRgba(expected));
                EXPECT_LE(d.maximum, decoder.maximum) << label;
                EXPECT_LE(d.mean, decoder.mean) << label;
            }
        }
    }
}

TEST_F(LosslessJpeg, QuarterTurnOfA1024x768Picture420IsExact) {
    const std::string src = dir_->file("k.jpg");
    // 1024 x 768 is 64 x 48 units of 16 pixels, so a quarter turn has no partial edge to keep or
    // drop.
    ASSERT_EQ(run("convert -seed 9 -size 1024x768 plasma: ppm:- | cjpeg -sample 2x2 -outfile " + src), 0);
    const std::string out = dir_->file("k_turned.jpg");
    std::wstring error;
    JpegEdgeInfo edge;
    const ViewTransform right = transformTables().rotateRight;
    ASSERT_TRUE(rewrite(src, out, right, false, &edge, error)) << toUtf8(error);
    EXPECT_TRUE(edge.exact);
    EXPECT_EQ(edge.blockWidth, 16);
    EXPECT_EQ(edge.blockHeight, 16);
    const Coefficients turned = coefficientsOf(out);
    EXPECT_EQ(turned.width, 768u);
    EXPECT_EQ(turned.height, 1024u);
    expectMovedCoefficients(coefficientsOf(src), turned, exifFromTransform(right), "1024 x 768");
    const Decoder& decoder = kDecoders[0];
    decodeWithDjpeg(src, decoder.options, dir_->file("k.ppm"));
    // ImageMagick does the reference turn, which makes this check independent of
    // applyViewTransform and of the tables that chose the transform.
    ASSERT_EQ(run("convert " + dir_->file("k.ppm") + " -rotate 90 " + dir_->file("k_ref.ppm")), 0);
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(dir_->file("k_ref.ppm"), reference));
    const PixelDifference d =
        difference(decodeWithDjpeg(out, decoder.options, dir_->file("k_turned.ppm")), reference);
    EXPECT_LE(d.maximum, decoder.maximum);
    EXPECT_LE(d.mean, decoder.mean);
}

TEST_F(LosslessJpeg, ProbeOfA1000x750Picture420AndTrimmedSizes) {
    const TransformTables& tables = transformTables();
    struct Case {
        const char* name;
        ViewTransform transform;
        bool exact;
        uint32_t dropX, dropY;
        unsigned trimmedWidth, trimmedHeight;
    };
    // The drops are measured in the source, and only along an axis that is mirrored, since a
    // partial block cannot move to the front. Turning right puts the bottom row first, so 750 - 46
    // * 16 = 14 rows go and the result is 736 x 1000. Turning left loses 1000 - 62 * 16 = 8
    // columns. The transpose mirrors nothing and stays exact.
    const Case cases[] = {
        {"rotate right", tables.rotateRight, false, 0, 14, 736, 1000},
        {"rotate left", tables.rotateLeft, false, 8, 0, 750, 992},
        {"half turn", composeTransforms(tables.rotateRight, tables.rotateRight), false, 8, 14, 992, 736},
        {"flip horizontally", tables.flipHorizontal, false, 8, 0, 992, 750},
        {"flip vertically", tables.flipVertical, false, 0, 14, 1000, 736},
        {"transpose", transformFromExif(5), true, 0, 0, 750, 1000},
        {"transverse", transformFromExif(7), false, 8, 14, 736, 992},
        {"none", ViewTransform::Identity, true, 0, 0, 1000, 750},
    };
    const std::vector<uint8_t> original = readBytes(large());
    for (const Case& c : cases) {
        // The target is the source itself: a refused transform must leave it as it was.
        const std::string target = dir_->file("probe.jpg");
        writeBytes(target, original);
        std::wstring error;
        JpegEdgeInfo edge;
        // The edge information is filled in even when the transform is refused, because the caller
        // needs it to explain what trimming would cost.
        const bool ok = rewrite(target, target, c.transform, false, &edge, error);
        EXPECT_EQ(edge.exact, c.exact) << c.name;
        EXPECT_EQ(edge.dropX, c.dropX) << c.name;
        EXPECT_EQ(edge.dropY, c.dropY) << c.name;
        EXPECT_EQ(edge.blockWidth, 16) << c.name;
        EXPECT_EQ(edge.blockHeight, 16) << c.name;
        if (c.exact) {
            EXPECT_TRUE(ok) << c.name << ": " << toUtf8(error);
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, kTextNotBlockMultiple) << c.name;
            EXPECT_EQ(readBytes(target), original) << c.name;
        }
        EXPECT_FALSE(exists(target + ".lm~tmp")) << c.name;

        // The original is written back first, since an exact case has just replaced the file with
        // its turned version.
        writeBytes(target, original);
        ASSERT_TRUE(rewrite(target, target, c.transform, true, &edge, error)) << c.name << ": " << toUtf8(error);
        const Coefficients trimmed = coefficientsOf(target);
        EXPECT_EQ(trimmed.width, c.trimmedWidth) << c.name;
        EXPECT_EQ(trimmed.height, c.trimmedHeight) << c.name;
    }
}

TEST_F(LosslessJpeg, TransformTrimmedToWholeBlocksMovesTheKeptCoefficients) {
    const Coefficients source = coefficientsOf(large());
    for (const ViewTransform t : kViewTransforms) {
        const std::string out = dir_->file("trimmed.jpg");
        std::wstring error;
        ASSERT_TRUE(rewrite(large(), out, t, true, nullptr, error)) << toUtf8(error);
        // The source is the untrimmed file. The helper takes the kept region from the output size,
        // so a block taken from beyond the trimmed edge shows up as a mismatch.
        expectMovedCoefficients(source, coefficientsOf(out), exifFromTransform(t), "trimmed transform " + std::to_string(indexOf(t)));
    }
}

TEST_F(LosslessJpeg, BlockSizeFollowsTheSampling) {
    struct Case {
        // The block is 8 pixels times the largest sampling factor on each axis. 1000 divides by 8
        // but leaves 8 with 16; 750 leaves 6 with 8 and 14 with 16. Grey has no chroma and gets
        // plain 8 x 8 blocks.
        const char* options;
        int blockWidth, blockHeight;
        uint32_t dropX, dropY;  // for a half turn of a 1000 x 750 picture
    };
    const Case cases[] = {
        {"-sample 1x1", 8, 8, 0, 6},
        {"-sample 2x1", 16, 8, 8, 6},
        {"-sample 2x2", 16, 16, 8, 14},
        {"-sample 1x2", 8, 16, 0, 14},
        {"-grayscale", 8, 8, 0, 6},
    };
    for (const Case& c : cases) {
        const std::string jpeg = dir_->file("sampled.jpg");
        ASSERT_EQ(run(std::string("cjpeg ") + c.options + " -outfile " + jpeg + " " + largePicture()), 0);
        const std::vector<uint8_t> bytes = readBytes(jpeg);
        JpegEdgeInfo edge;
        std::vector<uint8_t> output;
        std::wstring error;
        // The probe succeeds even when the half turn would not be exact. That answer is in the
        // edge information and not in the return value.
        ASSERT_TRUE(transformJpegBytes(bytes.data(), bytes.size(), kJxformRot180, false, true, edge, output, error))
            << c.options;
        EXPECT_TRUE(output.empty()) << c.options;  // a probe writes nothing
        EXPECT_EQ(edge.blockWidth, c.blockWidth) << c.options;
        EXPECT_EQ(edge.blockHeight, c.blockHeight) << c.options;
        EXPECT_EQ(edge.exact, c.dropX == 0 && c.dropY == 0) << c.options;
        EXPECT_EQ(edge.dropX, c.dropX) << c.options;
        EXPECT_EQ(edge.dropY, c.dropY) << c.options;
    }
}

TEST_F(LosslessJpeg, DamagedHeaderGivesTheLibrarysOwnMessageAndLeavesTheTarget) {
    const std::vector<uint8_t> good = readBytes(small(kSamplings[1]));
    // A plain byte search for the first 0xFF followed by the marker; the file size stands for not
    // found.
    auto find = [&](uint8_t marker) {
        for (size_t i = 0; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == marker) return i;
        }
        return good.size();
    };
    const size_t sof = find(0xC0), dht = find(0xC4), sos = find(0xDA);
    ASSERT_LT(sos, good.size());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"precision 7", good});
    // After the two marker bytes and two length bytes the frame header holds the precision at
    // offset 4, height at 5, width at 7 and the component count at 9. This and the next case each
    // spoil one of those bytes.
    cases.back().bytes[sof + 4] = 7;
    cases.push_back({"no components", good});
    cases.back().bytes[sof + 9] = 0;
    cases.push_back({"bad Huffman table index", good});
    // The byte after the length holds the table class in its high half and the table number in its
    // low half. 0x35 asks for class 3, table 5, while only classes 0 and 1 and tables 0 to 3
    // exist.
    cases.back().bytes[dht + 4] = 0x35;
    cases.push_back({"cut before the scan", std::vector<uint8_t>(good.begin(), good.begin() + long(sos))});
    cases.push_back({"not a JPEG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}});
    cases.push_back({"empty", {}});

    const std::string target = dir_->file("kept.jpg");
    // The old target is a valid JPEG with another sampling than the damaged source, so a target
    // that was overwritten cannot pass for the kept one.
    const std::vector<uint8_t> kept = readBytes(small(kSamplings[0]));
    for (const Case& c : cases) {
        const std::string damaged = dir_->file("damaged.jpg");
        writeBytes(damaged, c.bytes);
        writeBytes(target, kept);
        // jpegtran reports the same library's message as its last line.
        const std::string reference = commandOutput("jpegtran -copy all -outfile /dev/null " + damaged,
                                                    dir_->file("jpegtran.txt"));
        // With a single line find_last_of returns npos, and npos + 1 wraps to 0, so the whole text
        // is taken.
        const std::string expected = reference.substr(reference.find_last_of('\n') + 1);
        ASSERT_FALSE(expected.empty()) << c.name;
        std::wstring error;
        EXPECT_FALSE(rewrite(damaged, target, ViewTransform::TurnRight, true, nullptr, error)) << c.name;
        EXPECT_EQ(toUtf8(error), expected) << c.name;
        EXPECT_EQ(readBytes(target), kept) << c.name;
        EXPECT_FALSE(exists(target + ".lm~tmp")) << c.name;
    }
}

TEST_F(LosslessJpeg, EveryPrefixOfAFileFailsCleanlyOrTransforms) {
    // Warnings (a cut-off scan) never stop the transform; a cut-off header fails with a message.
    const std::vector<uint8_t> bytes = readBytes(small(kSamplings[2]));
    size_t transformed = 0;
    // Steps of 7 keep the run short while the cuts still fall at varying places inside segments.
    // The first round passes no bytes at all.
    for (size_t n = 0; n <= bytes.size(); n += 7) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(n));
        JpegEdgeInfo edge;
        std::vector<uint8_t> output;
        std::wstring error;
        if (transformJpegBytes(prefix.data(), prefix.size(), kJxformRot90, false, false, edge, output, error)) {
            ++transformed;
            // A cut-off scan still has to give a file that libjpeg can open again; returning true
            // alone would not show that.
            Coefficients c;
            EXPECT_TRUE(readCoefficients(output, c)) << n;
        } else {
            EXPECT_FALSE(error.empty()) << n;
            EXPECT_TRUE(output.empty()) << n;
        }
    }
    // Without this the loop would also pass if every prefix were refused.
    EXPECT_GT(transformed, 0u);
}

TEST_F(LosslessJpeg, MissingSourceCannotBeRead) {
    std::wstring error;
    EXPECT_FALSE(rewrite(dir_->file("absent.jpg"), dir_->file("absent_out.jpg"), ViewTransform::TurnRight, false, nullptr, error));
    EXPECT_EQ(error, kTextCannotReadSource);
    // A folder exists but has no bytes to read, and it must give the same text as a missing file.
    EXPECT_FALSE(rewrite(dir_->path(), dir_->file("absent_out.jpg"), ViewTransform::TurnRight, false, nullptr, error));
    EXPECT_EQ(error, kTextCannotReadSource);
    EXPECT_FALSE(exists(dir_->file("absent_out.jpg")));
}

TEST_F(LosslessJpeg, CommandLineTransformsInPlaceAndExplainsEdges) {
    const char* bin = std::getenv("LUMORA_BIN");
    // LUMORA_BIN in the environment wins over the build directory compiled into the test, so the
    // suite can run against a tool in another place.
    const std::string lumora = std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/lumora";
    const std::string file = dir_->file("cli.jpg");
    const std::vector<uint8_t> original = readBytes(large());
    writeBytes(file, original);
    const std::string log = dir_->file("cli.txt");

    // Source and target are the same file. Without --trim the turn is refused with exit code 1,
    // and the message is expected to name the block size and the loss on each axis.
    EXPECT_EQ(run(lumora + " transform " + file + " " + file + " --rotate-right > " + log + " 2>&1"), 1);
    const std::vector<uint8_t> text = readBytes(log);
    const std::string said(text.begin(), text.end());
    EXPECT_NE(said.find(toUtf8(kTextNotBlockMultiple)), std::string::npos) << said;
    EXPECT_NE(said.find("16 x 16"), std::string::npos) << said;
    EXPECT_NE(said.find("drops 0 px at the left or right edge and 14 px at the top or bottom"), std::string::npos)
        << said;
    EXPECT_EQ(readBytes(file), original);

    EXPECT_EQ(run(lumora + " transform " + file + " " + file + " --rotate-right --trim"), 0);
    Coefficients turned = coefficientsOf(file);
    EXPECT_EQ(turned.width, 736u);
    EXPECT_EQ(turned.height, 1000u);

    // Steps compose in order: a quarter turn back, then the transpose of view transform 5.
    const std::string copy = dir_->file("cli_copy.jpg");
    EXPECT_EQ(run(lumora + " transform " + file + " " + copy + " --rotate-left --view-transform 5"), 0);
    // jpegtran takes the two steps one after the other through a pipe, while the tool gets both in
    // one command. Equal coefficients show that combining the steps keeps their order.
    EXPECT_EQ(run("jpegtran -rotate 270 -copy all " + file + " | jpegtran " +
                  jpegtranSwitches(exifFromTransform(ViewTransform::TurnRightMirror)) + " -copy all -outfile " + dir_->file("cli_ref.jpg")),
              0);
    EXPECT_TRUE(coefficientsOf(copy).components[0].coefficients ==
                coefficientsOf(dir_->file("cli_ref.jpg")).components[0].coefficients);

    EXPECT_EQ(run(lumora + " transform " + file + " " + copy + " --flip-h --reencode 2>/dev/null"), 1);
    // Exit code 2 marks arguments that give nothing to do, while 1 above marks a command that was
    // understood but could not be carried out.
    EXPECT_EQ(run(lumora + " transform " + file + " " + copy + " 2>/dev/null"), 2);  // no transform given
}

namespace {

struct Segment {
    uint8_t marker;
    std::vector<uint8_t> payload;  // after the length field
};

// The segments between the start of image and the first start of scan.
std::vector<Segment> segmentsOf(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> out;
    size_t p = 2;
    // The walk stops at the start of scan, because compressed data follows it and no longer has
    // length fields to hop over.
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
        // The length is big-endian and counts its own two bytes. With p = 2 and length 16 the
        // payload is bytes 6 to 19, 14 in all, and the next marker is at 20.
        const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
        // A length below 2 would put the payload's end before its start, and one past the end
        // would read outside the file; both end the walk with the segments found so far.
        if (length < 2 || p + 2 + length > jpeg.size()) break;
        out.push_back({jpeg[p + 1], std::vector<uint8_t>(jpeg.begin() + long(p + 4), jpeg.begin() + long(p + 2 + length))});
        p += 2 + length;
    }
    return out;
}

// The prefix is a std::string so that it can hold zero bytes. Callers pass the length 6 with
// "Exif\0\0", as the literal would otherwise stop at its first zero.
bool startsWith(const std::vector<uint8_t>& bytes, const std::string& prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::vector<uint8_t> segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // The length field counts itself and has 16 bits, so a payload may be at most 65533 bytes
    // long.
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> out = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An Exif block with three IFD0 entries, the orientation second: Make (ASCII, stored after the IFD),
// Orientation (SHORT) and XResolution (RATIONAL).
std::vector<uint8_t> exifPayload(bool little, uint16_t orientation) {
    // The TIFF part is built on its own, because its offsets count from its first byte and not
    // from the Exif signature put in front at the end.
    std::vector<uint8_t> t;
    auto u16 = [&](uint32_t v) {
        if (little) t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
        else t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else t.insert(t.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    t.insert(t.end(), little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(8);
    u16(3);
    // First byte after the directory: 8 for the header, 2 for the entry count, 3 entries of 12
    // bytes and 4 for the next-directory offset make 50. Make goes there and XResolution six bytes
    // later, at 56.
    const uint32_t data = 8 + 2 + 3 * 12 + 4;
    u16(0x010F); u16(2); u32(6); u32(data);               // Make "Lumo\0" + pad
    // A SHORT fills only the first two of the four value bytes in either byte order, so the second
    // u16 pads the field.
    u16(0x0112); u16(3); u32(1); u16(orientation); u16(0); // Orientation
    u16(0x011A); u16(5); u32(1); u32(data + 6);           // XResolution 72/1
    // Offset of the next directory; zero says that there is none.
    u32(0);
    t.insert(t.end(), {'L', 'u', 'm', 'o', 'r', 0});
    u32(72);
    u32(1);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), t.begin(), t.end());
    return payload;
}

std::vector<uint8_t> xmpPayload() {
    // The signature ends in a zero byte, added separately because a literal converted to a string
    // stops at its first one. XMP uses the same marker as Exif, 0xE1, so only the signature tells
    // the two apart.
    const std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
                             "22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                             "<dc:format>image/jpeg</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A JPEG with JFIF first, then XMP, then the Exif block: the reset must walk past the other segments.
std::vector<uint8_t> jpegWithExifAfterXmp(const std::vector<uint8_t>& base, bool little, uint16_t orientation) {
    // The JFIF segment begins after the two start bytes, and its length sits at offset 4 and
    // counts itself, so it ends at 4 + length. The base file must have JFIF first; the test
    // asserts that before it calls this.
    const size_t app0End = 4 + ((size_t(base[4]) << 8) | base[5]);
    std::vector<uint8_t> out(base.begin(), base.begin() + long(app0End));
    const std::vector<uint8_t> xmp = segment(0xE1, xmpPayload());
    const std::vector<uint8_t> exif = segment(0xE1, exifPayload(little, orientation));
    out.insert(out.end(), xmp.begin(), xmp.end());
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), base.begin() + long(app0End), base.end());
    return out;
}

}  // namespace

TEST_F(LosslessJpeg, OrientationIsResetInLittleAndBigEndianExifAfterJfifAndXmp) {
    const std::vector<uint8_t> base = readBytes(small(kSamplings[1]));
    ASSERT_TRUE(startsWith(std::vector<uint8_t>(base.begin() + 6, base.end()), std::string("JFIF")));
    for (bool little : {true, false}) {
        const std::string name = little ? "II" : "MM";
        const std::string src = dir_->file("exif_" + name + ".jpg");
        writeBytes(src, jpegWithExifAfterXmp(base, little, 6));
        // An independent reader agrees on the tag before the rewrite ...
        EXPECT_EQ(commandOutput("exiftool -n -s3 -Orientation " + src, dir_->file("o.txt")), "6") << name;
        // ... and after it, for a plain rewrite and for the turn the tag asked for.
        for (const ViewTransform t : {ViewTransform::Identity, transformFromExif(6)}) {
            const std::string out = dir_->file("exif_out.jpg");
            std::wstring error;
            ASSERT_TRUE(rewrite(src, out, t, false, nullptr, error)) << toUtf8(error);
            EXPECT_EQ(commandOutput("exiftool -n -s3 -Orientation " + out, dir_->file("o.txt")), "1") << name;
            const std::vector<Segment> segments = segmentsOf(readBytes(out));
            const Segment* exif = nullptr;
            for (const Segment& s : segments) {
                // The pointer refers into the vector above, which stays unchanged while it is
                // used.
                if (s.marker == 0xE1 && startsWith(s.payload, std::string("Exif\0\0", 6))) exif = &s;
            }
            ASSERT_NE(exif, nullptr) << name;
            // The segment is the source's except for the four value bytes of the orientation entry.
            std::vector<uint8_t> expected = exifPayload(little, 1);
            // Offset of the value inside the payload: 6 bytes of signature, 8 of TIFF header, 2 of
            // entry count, 12 for the Make entry and 8 for this entry's tag, type and count, 36
            // together.
            const size_t value = 6 + 8 + 2 + 12 + 8;
            EXPECT_EQ(std::vector<uint8_t>(exif->payload.begin() + long(value), exif->payload.begin() + long(value + 4)),
                      (little ? std::vector<uint8_t>{1, 0, 0, 0} : std::vector<uint8_t>{0, 1, 0, 0}))
                << name;
            // The block built with orientation 1 has to match as a whole, so Make, XResolution and
            // their offsets must not have moved.
            EXPECT_EQ(exif->payload, expected) << name;
        }
    }
}

TEST_F(LosslessJpeg, MetadataSegmentsAreCarriedOver) {
    const std::string src = dir_->file("meta.jpg");
    // The fixture collects one segment of each kind: cjpeg embeds the colour profile, wrjpgcom
    // adds a comment, and exiftool below adds Exif and XMP.
    ASSERT_EQ(run("cjpeg -sample 2x2 -icc /usr/share/color/icc/sRGB.icc " + smallPicture() +
                  " | wrjpgcom -comment 'Turned without loss' > " + src),
              0);
    // The # makes exiftool take the orientation as a plain number.
    ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=8 -Artist='Lumora Tester' "
                  "-XMP-dc:Title='Coefficient walk' " + src),
              0);
    const std::string out = dir_->file("meta_out.jpg");
    std::wstring error;
    ASSERT_TRUE(rewrite(src, out, transformFromExif(8), false, nullptr, error)) << toUtf8(error);

    const std::vector<Segment> before = segmentsOf(readBytes(src));
    const std::vector<Segment> after = segmentsOf(readBytes(out));
    // Every application segment but JFIF (which the library writes itself) and every comment
    // reappears unchanged, except the Exif block, whose orientation changed.
    size_t checked = 0;
    std::string kinds;
    for (const Segment& s : before) {
        if (!((s.marker >= 0xE1 && s.marker <= 0xEF) || s.marker == 0xFE)) continue;
        const bool isExif = s.marker == 0xE1 && startsWith(s.payload, std::string("Exif\0\0", 6));
        bool found = false;
        for (const Segment& o : after) {
            // Only a segment with the same marker and size can be the same one, and equal sizes
            // keep the byte loop inside both payloads.
            if (o.marker != s.marker || o.payload.size() != s.payload.size()) continue;
            size_t differing = 0;
            for (size_t i = 0; i < s.payload.size(); ++i) differing += s.payload[i] != o.payload[i];
            if (differing == 0 || (isExif && differing == 1)) found = true;  // 8 -> 1 is one byte
        }
        EXPECT_TRUE(found) << "segment 0x" << std::hex << int(s.marker);
        // The kinds found are collected so that the checks after the loop can prove the fixture
        // really had all four. A segment missing from the source would otherwise go unnoticed.
        kinds += isExif ? "Exif " : s.marker == 0xE1 ? "XMP " : s.marker == 0xE2 ? "ICC " : s.marker == 0xFE ? "COM " : "";
        ++checked;
    }
    EXPECT_NE(kinds.find("Exif"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("XMP"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("ICC"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("COM"), std::string::npos) << kinds;
    const std::string tags = " -s3 -Artist -Title -Comment -ProfileDescription ";
    // Both calls may use the same text file, because each one returns its text before the other
    // runs its command.
    EXPECT_EQ(commandOutput("exiftool" + tags + out, dir_->file("t.txt")),
              commandOutput("exiftool" + tags + src, dir_->file("t.txt")));
    EXPECT_EQ(commandOutput("exiftool -n -s3 -Orientation " + out, dir_->file("t.txt")), "1");
}

TEST(ResetExifOrientation, FindsTheTagOnlyInsideACompleteSegment) {
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    // A minimal scan header for one component. Its length of 8 covers the length field itself, the
    // component count, two bytes for the component and three for the spectral range.
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0};
    auto build = [&](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    // The last two bytes are the entry count, 0x012C = 300 in little-endian order, right after the
    // directory offset of 8.
    std::vector<uint8_t> manyEntries = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0x2C, 0x01};  // 300
    for (int i = 0; i < 300; ++i) {
        // The orientation sits at index 260 and the other entries carry a different tag, so only a
        // search past the first 256 entries could find it.
        const uint16_t tag = i == 260 ? 0x0112 : 0x0100;
        manyEntries.insert(manyEntries.end(), {uint8_t(tag), uint8_t(tag >> 8), 3, 0, 1, 0, 0, 0, 6, 0, 0, 0});
    }
    std::vector<uint8_t> farIfd = exifPayload(true, 6);
    // Byte 10 is the low byte of the directory offset: 6 bytes of signature, then 4 into the TIFF
    // header. The offset goes from 8 to 240, while the TIFF part is only 64 bytes long.
    farIfd[10] = 0xF0;  // IFD offset beyond the segment
    std::vector<uint8_t> shortSegment = exifPayload(false, 6);
    // The complete entry would end at byte 40. Its two value bytes are still present at 39 bytes,
    // yet an incomplete entry has to be left alone.
    shortSegment.resize(6 + 8 + 2 + 12 + 11);  // ends one byte inside the orientation entry

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"II after JFIF", build({soi, app0, segment(0xE1, exifPayload(true, 6)), sos}), true},
        {"MM first", build({soi, segment(0xE1, exifPayload(false, 3)), sos}), true},
        {"after the scan", build({soi, app0, sos, segment(0xE1, exifPayload(true, 6))}), false},
        {"entry past the 256th", build({soi, segment(0xE1, manyEntries), sos}), false},
        {"IFD beyond the segment", build({soi, segment(0xE1, farIfd), sos}), false},
        {"entry cut by the segment end", build({soi, segment(0xE1, shortSegment), sos}), false},
        {"not Exif", build({soi, segment(0xE1, xmpPayload()), sos}), false},
        {"APP2 with Exif text", build({soi, segment(0xE2, exifPayload(true, 6)), sos}), false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        resetExifOrientation(bytes);
        size_t differing = 0;
        for (size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != c.bytes[i];
        // Orientations 6 and 3 fit in one byte, so resetting to 1 changes exactly one byte in
        // either byte order.
        EXPECT_EQ(differing, c.changes ? 1u : 0u) << c.name;
        // Every prefix: exact-size copies, so the sanitizers catch any read or write outside.
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            // At least one byte is allocated so that the calls for n = 0 still get a real pointer.
            std::unique_ptr<uint8_t[]> prefix(new uint8_t[n ? n : 1]);
            std::memcpy(prefix.get(), c.bytes.data(), n);
            resetExifOrientation(prefix.get(), n);
            // A segment cut off by the end of the bytes is left alone.
            const bool wholeSegment = n >= c.bytes.size() - sos.size();
            if (!c.changes || !wholeSegment) {
                EXPECT_EQ(std::memcmp(prefix.get(), c.bytes.data(), n), 0) << c.name << " prefix " << n;
            }
        }
    }
}

namespace {

struct CropCase {
    const char* geometry;  // jpegtran's WxH+X+Y
    // The same rectangle as the text above, in the order x, y, width, height. The two are written
    // out separately and have to agree.
    JpegCrop crop;
    const char* jpegtranTransform;  // switches before -crop ("" for none)
    int viewTransform;              // the same transform as a view transform's orientation (1: none)
};

// The crop's output through jpegtran with the same switches.
std::string jpegtranCrop(const std::string& source, const CropCase& c, const std::string& out) {
    // jpegtran applies the rectangle to the picture after the transform, so offsets and sizes are
    // those of the turned picture.
    EXPECT_EQ(run(std::string("jpegtran -copy all ") + c.jpegtranTransform + " -crop " + c.geometry + " -outfile " + out +
                  " " + source),
              0)
        << c.geometry;
    return out;
}

void expectSameCoefficients(const std::string& ours, const std::string& theirs, const std::string& label) {
    const Coefficients a = coefficientsOf(ours);
    const Coefficients b = coefficientsOf(theirs);
    EXPECT_EQ(a.width, b.width) << label;
    EXPECT_EQ(a.height, b.height) << label;
    ASSERT_EQ(a.components.size(), b.components.size()) << label;
    for (size_t k = 0; k < a.components.size(); ++k) {
        EXPECT_EQ(a.components[k].widthInBlocks, b.components[k].widthInBlocks) << label;
        // Comparing the vectors also compares their lengths, so with equal widths a different
        // number of block rows fails here too.
        EXPECT_TRUE(a.components[k].coefficients == b.components[k].coefficients) << label << " component " << k;
    }
}

}  // namespace

// Crops of every sampling, aligned and not, with and without a turn, give jpegtran's coefficients,
// and the plan says where the corner went: the unaligned corner moves left and up to whole blocks
// by exactly what jpegtran's larger output shows.
TEST_F(LosslessJpeg, CropIsJpegtransCropWithTheSameBlockAlignment) {
    // Take 20x13+21+9 with 16 x 16 blocks: the corner moves from (21, 9) to (16, 0) and the size
    // grows to 25 x 22, while the right and bottom edges stay at 41 and 22. With 8 x 8 blocks the
    // corner becomes (16, 8) and the size 25 x 14.
    const CropCase cases[] = {
        {"32x16+16+8", {16, 8, 32, 16}, "", 1},
        {"20x13+21+9", {21, 9, 20, 13}, "", 1},
        {"30x30+3+17", {3, 17, 30, 30}, "-rotate 90", 6},
        {"11x7+40+20", {40, 20, 11, 7}, "-flip horizontal", 2},
    };
    for (const Sampling& s : kSamplings) {
        for (const CropCase& c : cases) {
            const std::string label = std::string(s.name) + " " + c.jpegtranTransform + " " + c.geometry;
            const std::string ours = dir_->file("crop_ours.jpg");
            std::wstring error;
            JpegCropPlan plan;
            // The two pointers near the end are optional results: the edge information is left out
            // here and the plan is asked for.
            ASSERT_TRUE(cropJpegLossless(wide(small(s)), wide(ours), transformFromExif(c.viewTransform), false, c.crop,
                                         nullptr, &plan, error))
                << label << ": " << toUtf8(error);
            const std::string theirs = jpegtranCrop(small(s), c, dir_->file("crop_theirs.jpg"));
            expectSameCoefficients(ours, theirs, label);
            const Coefficients reference = coefficientsOf(theirs);
            EXPECT_EQ(plan.requested, c.crop) << label;
            EXPECT_EQ(plan.aligned.width, reference.width) << label;
            EXPECT_EQ(plan.aligned.height, reference.height) << label;
            // The right and bottom edges stay; the corner lands on a whole block.
            EXPECT_EQ(plan.aligned.x + plan.aligned.width, c.crop.x + c.crop.width) << label;
            EXPECT_EQ(plan.aligned.y + plan.aligned.height, c.crop.y + c.crop.height) << label;
            EXPECT_EQ(plan.aligned.x % static_cast<uint32_t>(plan.blockWidth), 0u) << label;
            EXPECT_EQ(plan.aligned.y % static_cast<uint32_t>(plan.blockHeight), 0u) << label;
            // The subtraction is unsigned, so a corner that had moved to the right would wrap to a
            // huge value and fail as well.
            EXPECT_LT(c.crop.x - plan.aligned.x, static_cast<uint32_t>(plan.blockWidth)) << label;
            // The probe alone plans the same.
            JpegCropPlan probed;
            // Planning takes no target path, so a caller can show the aligned rectangle before a
            // file is written.
            ASSERT_TRUE(planJpegCrop(wide(small(s)), transformFromExif(c.viewTransform), c.crop, probed, error)) << label;
            EXPECT_EQ(probed.aligned, plan.aligned) << label;
            EXPECT_EQ(probed.blockWidth, plan.blockWidth) << label;
        }
    }
}

// A crop alone keeps the picture as stored, so its orientation tag stays; the metadata is carried
// over as jpegtran carries it (Exif sizes adjusted by the same library code).
TEST_F(LosslessJpeg, CropKeepsTheMetadataAndTheOrientation) {
    const std::string src = dir_->file("crop_meta.jpg");
    ASSERT_EQ(run("cjpeg -sample 2x2 -icc /usr/share/color/icc/sRGB.icc " + smallPicture() +
                  " | wrjpgcom -comment 'Cropped without loss' > " + src),
              0);
    // The pixel sizes are stored in Exif so that the crop has something to adjust, and the
    // orientation is 6 so that a reset to 1 would show.
    ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=6 -Artist='Lumora Tester' -ExifImageWidth=64 "
                  "-ExifImageHeight=48 -XMP-dc:Title='Crop walk' " + src),
              0);
    const CropCase c{"40x20+17+5", {17, 5, 40, 20}, "", 1};
    const std::string out = dir_->file("crop_meta_out.jpg");
    std::wstring error;
    ASSERT_TRUE(cropJpegLossless(wide(src), wide(out), ViewTransform::Identity, false, c.crop, nullptr, nullptr, error)) << toUtf8(error);
    const std::string theirs = jpegtranCrop(src, c, dir_->file("crop_meta_theirs.jpg"));
    expectSameCoefficients(out, theirs, "metadata");
    const std::string tags = " -n -s3 -Orientation -Artist -Title -Comment -ProfileDescription -ExifImageWidth "
                             "-ExifImageHeight ";
    const std::string ourTags = commandOutput("exiftool" + tags + out, dir_->file("t.txt"));
    // Compared with jpegtran's output and not with the source, because the Exif sizes are meant to
    // follow the crop.
    EXPECT_EQ(ourTags, commandOutput("exiftool" + tags + theirs, dir_->file("t.txt")));
    // exiftool prints the tags in the order they were asked for, so the text starts with the
    // orientation, still 6.
    EXPECT_NE(ourTags.find("6\nLumora Tester\nCrop walk\nCropped without loss"), std::string::npos) << ourTags;
}

// A crop outside the picture fails with its text and leaves the target; one in place replaces the
// source through the temporary file, which does not stay behind.
TEST_F(LosslessJpeg, CropOutsideFailsAndInPlaceReplaces) {
    const std::string file = dir_->file("crop_place.jpg");
    writeBytes(file, readBytes(small(kSamplings[1])));
    const std::vector<uint8_t> original = readBytes(file);
    // In a 64 x 48 picture these reach 70 columns, reach 50 rows, start just past the last column,
    // have no width, and are one column too wide. None of them is clipped to fit; they all give
    // the same text.
    const JpegCrop outside[] = {{60, 0, 10, 10}, {0, 40, 10, 10}, {64, 0, 1, 1}, {0, 0, 0, 5}, {0, 0, 65, 48}};
    for (const JpegCrop& crop : outside) {
        std::wstring error;
        EXPECT_FALSE(cropJpegLossless(wide(file), wide(file), ViewTransform::Identity, false, crop, nullptr, nullptr, error));
        EXPECT_EQ(error, kTextCropOutside) << crop.x << "," << crop.y << " " << crop.width << "x" << crop.height;
        EXPECT_EQ(readBytes(file), original);
    }
    std::wstring error;
    // (16, 16) is already a block corner in 4:2:0, so the result has exactly the requested 24 x 16
    // pixels.
    ASSERT_TRUE(cropJpegLossless(wide(file), wide(file), ViewTransform::Identity, false, JpegCrop{16, 16, 24, 16}, nullptr, nullptr, error))
        << toUtf8(error);
    const Coefficients cropped = coefficientsOf(file);
    EXPECT_EQ(cropped.width, 24u);
    EXPECT_EQ(cropped.height, 16u);
    EXPECT_FALSE(exists(file + ".lm~tmp"));
}

// `lumora transform SRC DST --crop WxH+X+Y` goes through the same code: jpegtran's result, with
// and without a turn before it; a crop of anything but a JPEG or a malformed rectangle is refused.
TEST_F(LosslessJpeg, CommandLineCrop) {
    const char* bin = std::getenv("LUMORA_BIN");
    const std::string lumora = std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/lumora";
    const std::string out = dir_->file("cli_crop.jpg");
    // The rectangle stays empty because jpegtranCrop reads only the text form and the transform
    // switches.
    const CropCase plain{"200x100+101+37", {}, "", 1};
    ASSERT_EQ(run(lumora + " transform " + large() + " " + out + " --crop 200x100+101+37 2>" + dir_->file("crop.txt")), 0);
    const std::string reference = jpegtranCrop(large(), plain, dir_->file("cli_crop_ref.jpg"));
    expectSameCoefficients(out, reference, "plain");
    // The tool says where the corner went: jpegtran's output is as much larger as the corner moved.
    const Coefficients r = coefficientsOf(reference);
    // The corner is worked out from the fixed right and bottom edges. 101 moves to 96 and 37 to
    // 32, so jpegtran's picture is 205 x 105 and the corner is 101 + 200 - 205 = 96 and 37 + 100 -
    // 105 = 32.
    EXPECT_EQ(commandOutput("cat " + dir_->file("crop.txt"), dir_->file("c.txt")),
              "crop aligned to JPEG blocks of 16 x 16: " + std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                  std::to_string(101 + 200 - r.width) + "+" + std::to_string(37 + 100 - r.height));
    ASSERT_EQ(run(lumora + " transform " + large() + " " + out + " --rotate-right --trim --crop 300x200+10+10 2>/dev/null"),
              0);
    // Written out here because the shared helper has no switch for trimming. The rectangle applies
    // to the turned and trimmed picture of 736 x 1000.
    EXPECT_EQ(run("jpegtran -copy all -rotate 90 -trim -crop 300x200+10+10 -outfile " + dir_->file("cli_crop_ref.jpg") +
                  " " + large()),
              0);
    expectSameCoefficients(out, dir_->file("cli_crop_ref.jpg"), "turned");
    // The rectangle is well formed but the source is a PPM, so the failure comes from the file and
    // gives exit code 1.
    EXPECT_EQ(run(lumora + " transform " + smallPicture() + " " + out + " --crop 8x8+0+0 2>/dev/null"), 1);
    // A missing or incomplete offset, a zero width, a wrong separator, a trailing plus and a
    // leading minus all count as bad arguments and exit with 2. The zero width never gets as far
    // as the check for a crop outside the picture.
    for (const char* bad : {"8x8", "8x8+1", "0x8+0+0", "8y8+0+0", "8x8+0+0+", "-8x8+0+0"}) {
        EXPECT_EQ(run(lumora + " transform " + large() + " " + out + " --crop " + bad + " 2>/dev/null"), 2) << bad;
    }
}
