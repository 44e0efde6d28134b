// Which loaded pictures are offered the rewrite in their own format, and the content test that
// sends JPEG files to the lossless transform whatever their name.
#include <gtest/gtest.h>

#include "save/rewrite.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

// Three conditions must hold together: one of the four containers, a picture decoded by WIC, and
// no raw preview. The GIF and empty container rows fail on the container, the second PNG row on
// the decoder and the second JPEG row on the preview flag. The last TIFF row fails on two at once.
TEST(CanRewriteInOwnFormat, PlatformDecodedJpegPngBmpAndTiffThatAreNotRawPreviews) {
    const Guid gif{0x1f8a5601, 0x7d4d, 0x4cbd, {0x9c, 0x82, 0x1b, 0xc8, 0xd4, 0xee, 0xb9, 0xa5}};
    struct Case {
        Guid container;
        bool decodedByWic;
        bool rawPreview;
        bool offered;
    };
    const Case cases[] = {
        {kContainerJpeg, true, false, true}, {kContainerPng, true, false, true},  {kContainerBmp, true, false, true},
        {kContainerTiff, true, false, true}, {gif, true, false, false},           {Guid(), true, false, false},
        {kContainerPng, false, false, false}, {kContainerJpeg, true, true, false}, {kContainerTiff, false, true, false},
    };
    for (const Case& c : cases) {
        LoadedImage image;
        image.containerFormat = c.container;
        image.decodedByWic = c.decodedByWic;
        image.isRawPreview = c.rawPreview;
        EXPECT_EQ(canRewriteInOwnFormat(image), c.offered) << std::hex << c.container.data1 << " " << c.decodedByWic
                                                           << c.rawPreview;
    }
}

TEST(StartsAsJpeg, TheFirstThreeBytesDecide) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool jpeg;
    };
    // Names and contents disagree on purpose: photo.png holds JPEG bytes and is accepted, png.jpg
    // is refused. exact.bin sits on the limit, and two matching bytes are not enough.
    const Case cases[] = {
        {"photo.png", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, true},
        {"exact.bin", {0xFF, 0xD8, 0xFF}, true},
        {"short.jpg", {0xFF, 0xD8}, false},
        {"png.jpg", {0x89, 'P', 'N', 'G'}, false},
        {"empty.jpg", {}, false},
    };
    for (const Case& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        bool opened = false;
        EXPECT_EQ(startsAsJpeg(widePath(dir.file(c.name)), &opened), c.jpeg) << c.name;
        // The flag reports file access, not the verdict, so even the empty file sets it.
        EXPECT_TRUE(opened) << c.name;
    }
    // Starts as true, so the last check proves that the call itself clears it.
    bool opened = true;
    EXPECT_FALSE(startsAsJpeg(widePath(dir.file("missing.jpg")), &opened));
    EXPECT_FALSE(opened);
}
