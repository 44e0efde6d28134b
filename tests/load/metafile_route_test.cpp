// The "emf" and "wmf" rows of the dispatcher: the platform's metafile renderer from the path.
#include <gtest/gtest.h>

#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

// Neither a.EMF nor b.wmf is ever created, so success here can come only from the injected
// renderer. The upper-case "a.EMF" also shows that the extension is matched without regard to
// case.
TEST(MetafileRoute, PlatformRendererNamesTheFormatByExtension) {
    TempDir dir;
    std::vector<std::pair<std::wstring, bool>> calls;
    ImagingPlatform platform;
    platform.renderMetafile = [&](const std::wstring& path, bool emf, LoadedImage& image) {
        calls.emplace_back(path, emf);
        Frame frame;
        // The lambda does not touch hasTransparency, so the value checked after the load has to be
        // worked out outside the renderer.
        if (!allocateFrame(frame, 4, 2)) return false;  // transparent
        image.frames.push_back(std::move(frame));
        image.pixelFormatText = L"metafile, rendered at 4x2";
        return true;
    };
    // The first element fixes the list's type as a tuple of narrow string, bool and wide string;
    // the second is plain braces converted to it.
    for (const auto& [name, emf, format] : {std::tuple{"a.EMF", true, L"EMF"}, {"b.wmf", false, L"WMF"}}) {
        const std::wstring path = fromUtf8(dir.file(name));
        LoadedImage image;
        std::wstring error;
        ASSERT_TRUE(loadImage(path, false, image, error, platform)) << name;
        EXPECT_EQ(image.formatName, format);
        EXPECT_EQ(image.pixelFormatText, L"metafile, rendered at 4x2");
        EXPECT_TRUE(image.hasTransparency);
        // Stops the test before back() is called on an empty vector, which would be undefined
        // behaviour.
        ASSERT_FALSE(calls.empty());
        // The renderer works from the path; the file need not even exist for the route.
        EXPECT_EQ(calls.back(), std::make_pair(path, emf));
    }
}

TEST(MetafileRoute, WithoutARendererOrOnFailureTheFallbackChainRuns) {
    TempDir dir;
    // The "png:" prefix makes ImageMagick write PNG data despite the .emf name, so a decoder that
    // goes by content can read the file once the metafile route gives up.
    ASSERT_EQ(run("convert -size 3x2 xc:blue png:" + dir.file("png.emf")), 0);
    ImagingPlatform none;
    ImagingPlatform failing;
    failing.renderMetafile = [](const std::wstring&, bool, LoadedImage&) { return false; };
    for (const ImagingPlatform* platform : {&none, &failing}) {
        LoadedImage image;
        std::wstring error;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file("png.emf")), false, image, error, *platform));
        EXPECT_EQ(image.formatName, L"image (built-in decoder)");
        LoadedImage missing;
        // A missing file under a metafile extension falls through the same way and ends in the
        // general "unsupported" text, with or without a renderer.
        EXPECT_FALSE(loadImage(fromUtf8(dir.file("missing.wmf")), false, missing, error, *platform));
        EXPECT_EQ(error, kUnsupportedImageText);
    }
}
