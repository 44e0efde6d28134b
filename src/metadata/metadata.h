// The metadata reader's portable half: a metadata value in a platform-free form, its text,
// the readable name of a metadata path, the Exif tag-name table, and the walk that flattens a
// tree of metadata blocks into "name = value" lines. The platform layer (metadata_win) fills the
// values from its variants and presents its query readers as blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

inline constexpr size_t kMaxMetadataLines = 400;   // shared by every level of one walk
inline constexpr int kMaxMetadataDepth = 6;        // blocks found at this depth are not entered
inline constexpr size_t kMaxMetadataElements = 16;  // rationals listed, raw bytes shown as hex
inline constexpr size_t kMaxMetadataTextLength = 300;

struct MetadataValue;

// One block of metadata as the walk reads it: the names of its direct children, each a path
// component with its leading "/", and the value of a child by name.
struct MetadataBlock {
    // The next child's name; false ends the block (no more names, or the platform failed).
    std::function<bool(std::wstring& name)> nextName;
    // The value of a direct child; false when it cannot be read (the child is skipped).
    std::function<bool(const std::wstring& name, MetadataValue& value)> readValue;
};

// One metadata value. The platform layer chooses the kind by the variant's type:
//   Rational        unsigned 64-bit (VT_UI8): a packed rational, numerator in the low half
//   SignedRational  signed 64-bit (VT_I8), packed the same way
//   Rationals       vector of unsigned 64-bit (VT_VECTOR | VT_UI8)
//   Bytes           vector of bytes (VT_VECTOR | VT_UI1) or a blob (VT_BLOB)
//   Nested          a nested block (VT_UNKNOWN with an interface)
//   Text            anything else, already converted to text by the platform; empty when the
//                   conversion failed or gave nothing
struct MetadataValue {
    enum class Kind { Text, Rational, SignedRational, Rationals, Bytes, Nested };
    Kind kind = Kind::Text;
    uint64_t packed = 0;              // Rational, SignedRational
    std::vector<uint64_t> rationals;  // Rationals: the first kMaxMetadataElements at most
    std::vector<uint8_t> bytes;       // Bytes: the first kMaxMetadataElements at most
    size_t byteCount = 0;             // Bytes: the size of the whole value
    std::wstring text;                // Text
    // Nested: opens the block; false when it does not answer as a metadata reader.
    std::function<bool(MetadataBlock& block)> openBlock;

    static MetadataValue ofText(std::wstring text);
    static MetadataValue ofRational(uint64_t packed);
    static MetadataValue ofSignedRational(uint64_t packed);
    static MetadataValue ofRationals(const uint64_t* elements, size_t count);
    static MetadataValue ofBytes(const uint8_t* data, size_t count);
    static MetadataValue ofNested(std::function<bool(MetadataBlock& block)> open);
};

// "72", "28/10 (2.8)", "-1/3 (-0.3333)"; a zero denominator gives "0".
std::wstring formatRational(uint64_t packed, bool isSigned);

// The value's text; empty for an empty byte sequence. Nested blocks have no text.
std::wstring formatMetadataValue(const MetadataValue& value);

// "/app1/ifd/exif/{ushort=33434}" -> "exif/ExposureTime", "/xmp/dc:creator" -> "xmp/dc:creator".
std::wstring friendlyMetadataName(const std::wstring& path);

// The 54 named Exif, TIFF and GPS tags by number, whatever directory they come from.
const std::vector<std::pair<uint32_t, const wchar_t*>>& exifTagNames();
// The name of a tag in the table, or null.
const wchar_t* exifTagName(uint32_t tag);

// The line for a value that is not a nested block, or false when the entry is left out: empty
// text, raw binary data, the JFIF header, quantization tables, thumbnails and their offset and
// length tags.
bool metadataLineFor(const std::wstring& path, const MetadataValue& value, std::wstring& line);

// Appends the lines of a block and of the blocks nested in it, depth first, in the block's own
// order, until `lines` holds kMaxMetadataLines. `depth` is 0 for a frame's own block.
void collectMetadataLines(const MetadataBlock& block, const std::wstring& prefix, std::vector<std::wstring>& lines,
                          int depth);

// Exif orientation values: 1 (as stored) to 8.
inline bool isExifOrientation(int value) { return value >= 1 && value <= 8; }

}  // namespace lumora
