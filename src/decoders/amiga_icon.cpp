/*
 * Turns an Amiga icon file into frames and text lines for the caller's image. A file with a PNG
 * signature is handed on whole; otherwise the fixed header says which parts follow, and one
 * position moves through them in file order, so every part must be read or skipped before the next
 * can be found. Tool type strings may hold NewIcons picture data, and the bytes after the last
 * part are searched for an ICON form. The image kinds are then tried from newest to oldest until
 * one gives a frame. The caller's image is changed only after that has succeeded.
 */
#include "decoders/amiga_icon.h"

#include <algorithm>
#include <vector>

#include "core/byte_reader.h"
#include "core/pixels.h"
#include "decoders/amiga_icon_images.h"

namespace lumora {

namespace {

constexpr uint16_t kDiskObjectMagic = 0xE310;
// The sum of the reads and skips in readDiskObjectHeader, so a change there must be matched here.
constexpr size_t kDiskObjectSize = 78;
// This block is stepped over, not decoded: the first image starts at 78 + 56 = 134 when the
// header's drawer field is non-zero, and at 78 otherwise.
constexpr size_t kDrawerDataSize = 56;
constexpr size_t kImageHeaderSize = 20;

// The Workbench 1.x colours, and the 8 colours of Workbench 2.x and MagicWB (red, green, blue).
constexpr uint8_t kPaletteOs1[4][3] = {{0x55, 0xAA, 0xFF}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xFF, 0x88, 0x00}};
constexpr uint8_t kPalette8[8][3] = {{0x95, 0x95, 0x95}, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x3B, 0x67, 0xA2},
                                     {0x7B, 0x7B, 0x7B}, {0xAF, 0xAF, 0xAF}, {0xAA, 0x90, 0x7C}, {0xFF, 0xA9, 0x97}};

// The DiskObject that starts every classic icon. The pointer fields only say whether their part
// follows in the file.
struct DiskObjectHeader {
    uint16_t magic = 0;
    uint16_t version = 0;
    uint32_t normalImage = 0;    // gadget render
    uint32_t selectedImage = 0;  // select render
    uint32_t userData = 0;       // non-zero from Workbench 2 on
    uint8_t type = 0;
    uint32_t defaultTool = 0;
    uint32_t toolTypes = 0;
    uint32_t drawerData = 0;
    uint32_t toolWindow = 0;
    uint32_t stackSize = 0;
};

// Each read starts where the last one ended, so the order and the skip sizes are the file layout
// itself. Nothing is checked here; the caller asks the reader once, afterwards, whether the header
// was complete.
DiskObjectHeader readDiskObjectHeader(ByteReader& in) {
    DiskObjectHeader h;
    h.magic = in.be16();
    h.version = in.be16();
    in.skip(18);  // gadget: next, position, size, flags, activation, type
    h.normalImage = in.be32();
    h.selectedImage = in.be32();
    in.skip(14);  // gadget: text, mutual exclude, special info, id
    h.userData = in.be32();
    h.type = in.u8();
    in.skip(1);
    h.defaultTool = in.be32();
    h.toolTypes = in.be32();
    in.skip(8);  // current position
    h.drawerData = in.be32();
    h.toolWindow = in.be32();
    h.stackSize = in.be32();
    return h;
}

// One planar Image of the DiskObject, as pixel values (bit k from plane k).
struct ClassicImage {
    // Set only after all planes are merged; while it is false, the other fields still hold their
    // defaults.
    bool valid = false;
    int width = 0;
    int height = 0;
    int depth = 0;
    // Row by row with no padding, width * height entries, each below 1 << depth.
    std::vector<uint8_t> values;
};

// Moves pos along even when the image is refused, because the next part is read from there. A bad
// size or a zero data field leaves it just after the 20-byte header; a cut-off header or cut-off
// planes send it to the end of the file, so nothing later is read from the wrong place.
ClassicImage readClassicImage(const ByteReader& file, size_t& pos) {
    ClassicImage image;
    if (file.remaining(pos) < kImageHeaderSize) {
        pos = file.size();
        return image;
    }
    // The sizes are signed 16-bit values: 0xFFFF becomes -1 and fails the range test below.
    const int width = static_cast<int16_t>(file.be16At(pos + 4));
    const int height = static_cast<int16_t>(file.be16At(pos + 6));
    const int depth = static_cast<int16_t>(file.be16At(pos + 8));
    const uint32_t imageData = file.be32At(pos + 10);
    pos += kImageHeaderSize;
    // Eight planes at most let a pixel value fit one byte, and the size limits keep the plane data
    // to 128 * 1024 * 8 bytes, or 1 MiB.
    if (width < 1 || width > 1024 || height < 1 || height > 1024 || depth < 1 || depth > 8) return image;
    if (imageData == 0) return image;
    // Rows are padded to whole 16-bit words: a width of 16 takes 2 bytes, a width of 17 takes 4.
    const size_t rowBytes = static_cast<size_t>((width + 15) / 16) * 2;
    const size_t planeBytes = rowBytes * static_cast<size_t>(height);
    // All planes are checked at once, before anything is allocated, so the loops below need no
    // bounds tests.
    if (file.remaining(pos) < planeBytes * static_cast<size_t>(depth)) {
        pos = file.size();
        return image;
    }
    image.values.assign(static_cast<size_t>(width) * height, 0);
    for (int plane = 0; plane < depth; ++plane) {
        const uint8_t* planeData = file.data() + pos + plane * planeBytes;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = planeData + y * rowBytes;
            uint8_t* out = image.values.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted
                // right by 5. A set bit in plane 2 adds 4 to the value.
                out[x] = static_cast<uint8_t>(out[x] | (((row[x >> 3] >> (7 - (x & 7))) & 1) << plane));
            }
        }
    }
    pos += planeBytes * static_cast<size_t>(depth);
    image.valid = true;
    image.width = width;
    image.height = height;
    image.depth = depth;
    return image;
}

// A 32-bit length and that many bytes, trailing zeros removed. When it does not fit, the text
// stays empty, the position moves to the end of the file and the result is false.
bool readString(const ByteReader& file, size_t& pos, std::string& text) {
    text.clear();
    const uint64_t length = file.be32At(pos);
    // The 4 is subtracted only once at least 4 bytes are known to remain, so it cannot wrap, and a
    // huge length is compared without being added to anything.
    if (file.remaining(pos) < 4 || file.remaining(pos) - 4 < length) {
        pos = file.size();
        return false;
    }
    const char* start = reinterpret_cast<const char*>(file.data() + pos + 4);
    text.assign(start, start + length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Advances by the stored length, not the trimmed one: "abc" stored with its zero as length 4
    // moves the position by 8.
    pos += 4 + static_cast<size_t>(length);
    return true;
}

// Pixels of value 0 are not painted and stay as allocateIconFrame left them.
bool classicToFrame(const ClassicImage& image, bool os2OrLater, Frame& frame) {
    if (!allocateIconFrame(frame, image.width, image.height)) return false;
    uint8_t* out = frame.pixels.data();
    for (uint8_t v : image.values) {
        if (v != 0) {
            const uint8_t* rgb = nullptr;
            uint8_t grey[3] = {v, v, v};
            // Without the Workbench 2 mark, values 1 to 3 use the old colours, but 4 to 7 still
            // come from the 8-colour table. From 8 up the value itself is the grey level, so 200
            // gives (200, 200, 200).
            if (!os2OrLater && v <= 3) rgb = kPaletteOs1[v];
            else if (v <= 7) rgb = kPalette8[v];
            else rgb = grey;
            putPixel(out, rgb[0], rgb[1], rgb[2], 255);
        }
        out += 4;
    }
    return true;
}

// Searching backwards from position 0 can match only at the start, so the rest of a long string is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool allocateIconFrame(Frame& frame, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    // Multiplied in 64 bits, since 65536 x 65536 would overflow 32. The sign test has to come
    // first, as a negative side would turn into a huge unsigned one. 4096 x 4096 is exactly the
    // limit and passes.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxIconFramePixels) return false;
    return allocateFrame(frame, width, height);
}

const wchar_t* iconTypeName(uint32_t type) {
    static const wchar_t* const names[] = {L"Disk", L"Drawer", L"Tool", L"Project", L"Trashcan", L"Device", L"Kickstart", L"AppIcon"};
    return type >= 1 && type <= 8 ? names[type - 1] : L"?";
}

std::wstring widenLatin1(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // Going through uint8_t keeps bytes from 0x80 up positive where char is signed; 0xE9 has to
    // become U+00E9, not a sign-extended value.
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<uint8_t>(c)));
    return wide;
}

bool decodeAmigaIcon(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbeddedImage) {
    const ByteReader file(bytes);
    if (file.size() >= 8 && file.idAt(0, "\x89PNG")) {
        return decodeOs4PngIcon(bytes, image, decodeEmbeddedImage);
    }
    ByteReader headerReader(bytes);
    const DiskObjectHeader header = readDiskObjectHeader(headerReader);
    if (!headerReader.ok() || header.magic != kDiskObjectMagic) return false;

    const uint16_t version = header.version;
    const bool hasNormal = header.normalImage != 0;
    const bool hasSelected = header.selectedImage != 0;
    const bool os2OrLater = header.userData != 0;
    const uint8_t iconType = header.type;
    const bool hasDefaultTool = header.defaultTool != 0;
    const bool hasToolTypes = header.toolTypes != 0;
    const bool hasDrawerData = header.drawerData != 0;
    const bool hasToolWindow = header.toolWindow != 0;
    const uint32_t stackSize = header.stackSize;

    // The parts after the header, in file order, each present only when its field says so.
    size_t pos = std::min(file.size(), kDiskObjectSize + (hasDrawerData ? kDrawerDataSize : 0));
    // The selected image is read even when the normal one was refused, since its bytes must be
    // passed to reach the strings.
    ClassicImage normal, selected;
    if (hasNormal) normal = readClassicImage(file, pos);
    if (hasSelected) selected = readClassicImage(file, pos);
    std::string defaultTool, toolWindow;
    // The result can be ignored: on failure the text is empty and pos is at the end of the file,
    // which leaves nothing for the later parts.
    if (hasDefaultTool) readString(file, pos, defaultTool);
    std::vector<std::string> toolTypes;
    if (hasToolTypes && file.remaining(pos) >= 4) {
        const uint32_t v = file.be32At(pos);
        pos += 4;
        // The field is a byte size of 4 * (count + 1), so 12 announces two strings. Below 8 there
        // are none, and the test also keeps v / 4 - 1 from wrapping when v is 0. A count too large
        // for the file ends at the first string that does not fit.
        if (v >= 8) {
            std::string text;
            for (uint32_t i = 0; i < v / 4 - 1 && readString(file, pos, text); ++i) toolTypes.push_back(text);
        }
    }
    if (hasToolWindow) readString(file, pos, toolWindow);

    std::vector<std::string> newIconsNormal, newIconsSelected;
    for (const std::string& t : toolTypes) {
        // The order of the lines is kept, as the picture's bits run on from one to the next.
        // Without the prefix, the first line starts with the NewIcons header.
        if (startsWith(t, "IM1=")) newIconsNormal.push_back(t.substr(4));
        else if (startsWith(t, "IM2=")) newIconsSelected.push_back(t.substr(4));
    }

    // GlowIcons and ARGB images live in an "ICON" form somewhere after the classic data.
    IconForm form;
    // Tried at every byte, as no alignment is assumed. After a cut-off part pos equals the file
    // size and the search does not run.
    for (size_t at = pos; at + 12 <= file.size(); ++at) {
        if (file.idAt(at, "FORM") && file.idAt(at + 8, "ICON")) {
            form = readIconForm(bytes, at);
            break;
        }
    }

    // Records which kinds of data were found, not which ones decode, and has to be filled before
    // the ARGB frames are moved out of form below.
    std::vector<std::wstring> generations;
    if (normal.valid) {
        generations.push_back(normal.depth < 3 ? std::wstring(L"classic")
                                               : L"classic (MagicWB-compatible " + std::to_wstring(1u << normal.depth) + L" colours)");
    }
    if (!newIconsNormal.empty()) generations.push_back(L"NewIcons");
    if (!form.glowIcons.empty()) generations.push_back(L"GlowIcons (OS 3.5+)");
    if (!form.argbFrames.empty()) generations.push_back(L"ARGB (OS 4)");

    // The newest generation that yields an image is shown.
    std::vector<Frame> frames;
    std::wstring formatName;
    if (!form.argbFrames.empty()) {
        frames = std::move(form.argbFrames);
        formatName = L"Amiga icon (ARGB, OS 4)";
    }
    if (frames.empty() && !form.glowIcons.empty()) {
        // Images without a palette of their own borrow the first image's. This is a reference into
        // form, so glowIcons must not change during the loop.
        const auto& fallbackPalette = form.glowIcons.front().palette;
        for (const GlowIconImage& glow : form.glowIcons) {
            Frame frame;
            if (glowIconToFrame(glow, form.faceWidth, form.faceHeight, fallbackPalette, frame)) {
                frames.push_back(std::move(frame));
            } else if (frames.empty()) {
                break;  // the first image decides whether GlowIcons are shown
            }
        }
        if (!frames.empty()) formatName = L"Amiga icon (GlowIcons, OS 3.5 / 3.9 / 3.2)";
    }
    // Each older kind is tried only while frames is still empty, so a newer kind that fails to
    // decode falls through to the next.
    if (frames.empty() && !newIconsNormal.empty()) {
        Frame frame;
        if (decodeNewIconsImage(newIconsNormal, frame)) {
            frames.push_back(std::move(frame));
            Frame second;
            // The selected picture is optional: if it fails, the normal one is still shown alone.
            if (!newIconsSelected.empty() && decodeNewIconsImage(newIconsSelected, second)) frames.push_back(std::move(second));
            formatName = L"Amiga icon (NewIcons)";
        }
    }
    if (frames.empty() && normal.valid) {
        Frame frame;
        if (classicToFrame(normal, os2OrLater, frame)) {
            frames.push_back(std::move(frame));
            Frame second;
            if (selected.valid && classicToFrame(selected, os2OrLater, second)) frames.push_back(std::move(second));
            formatName = normal.depth >= 3 ? L"Amiga icon (MagicWB / 8-colour classic)"
                         : os2OrLater      ? L"Amiga icon (classic, OS 2.x / 3.x)"
                                           : L"Amiga icon (classic, OS 1.x)";
        }
    }
    if (frames.empty()) return false;

    for (Frame& frame : frames) image.frames.push_back(std::move(frame));
    image.formatName = formatName;
    auto& lines = image.metadataLines;
    lines.push_back(std::wstring(L"Icon type = ") + iconTypeName(iconType));
    lines.push_back(L"DiskObject version = " + std::to_wstring(version));
    if (generations.size() >= 2) {
        std::wstring joined;
        for (const std::wstring& g : generations) joined += (joined.empty() ? L"" : L", ") + g;
        lines.push_back(L"Images in file = " + joined);
    }
    if (!defaultTool.empty()) lines.push_back(L"Default tool = " + widenLatin1(defaultTool));
    if (!toolWindow.empty()) lines.push_back(L"Tool window = " + widenLatin1(toolWindow));
    if (stackSize != 0) lines.push_back(L"Stack size = " + std::to_wstring(stackSize));
    for (const std::string& t : toolTypes) {
        // The IM1= and IM2= lines are picture data and would only clutter the text.
        if (!startsWith(t, "IM1=") && !startsWith(t, "IM2=")) lines.push_back(L"Tool type = " + widenLatin1(t));
    }
    if (image.frames.size() > 1) lines.push_back(L"Frames = 1: normal, 2: selected");
    return true;
}

}  // namespace lumora
