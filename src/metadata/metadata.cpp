/*
 * Turns a tree of metadata items into "name = value" lines. collectMetadataLines walks a block
 * through its callbacks, descends into nested blocks with the path so far as prefix, and passes
 * each other value to metadataLineFor. That one formats the value, rejects unwanted items and
 * shortens the path with friendlyMetadataName. The MetadataValue factories set the kind together
 * with the field formatMetadataValue reads for it, so the two must change together.
 */
#include "metadata/metadata.h"

#include <algorithm>
#include <cwchar>

#include "core/text.h"

namespace lumora {

MetadataValue MetadataValue::ofText(std::wstring text) {
    MetadataValue v;
    v.kind = Kind::Text;
    v.text = std::move(text);
    return v;
}

MetadataValue MetadataValue::ofRational(uint64_t packed) {
    MetadataValue v;
    v.kind = Kind::Rational;
    v.packed = packed;
    return v;
}

// Stores the same packed bits as ofRational; only the kind tells formatRational to read both
// halves as signed.
MetadataValue MetadataValue::ofSignedRational(uint64_t packed) {
    MetadataValue v;
    v.kind = Kind::SignedRational;
    v.packed = packed;
    return v;
}

MetadataValue MetadataValue::ofRationals(const uint64_t* elements, size_t count) {
    MetadataValue v;
    v.kind = Kind::Rationals;
    // Keeps at most kMaxMetadataElements values; a null pointer leaves the list empty, whatever
    // the count says.
    if (elements) v.rationals.assign(elements, elements + std::min(count, kMaxMetadataElements));
    return v;
}

MetadataValue MetadataValue::ofBytes(const uint8_t* data, size_t count) {
    MetadataValue v;
    v.kind = Kind::Bytes;
    // The full count is kept although the copy below is capped, since formatMetadataValue needs it
    // to recognise data too long to print.
    v.byteCount = data ? count : 0;
    if (data) v.bytes.assign(data, data + std::min(count, kMaxMetadataElements));
    return v;
}

MetadataValue MetadataValue::ofNested(std::function<bool(MetadataBlock& block)> open) {
    MetadataValue v;
    v.kind = Kind::Nested;
    // Nothing is opened yet: collectMetadataLines calls this only when it descends, so whatever
    // the callback captures must stay valid until then.
    v.openBlock = std::move(open);
    return v;
}

// The low 32 bits are the numerator and the high 32 bits the denominator. A packed value of 200 *
// 2^32 + 1 therefore gives "1/200 (0.005)".
std::wstring formatRational(uint64_t packed, bool isSigned) {
    const uint32_t numerator = static_cast<uint32_t>(packed);
    const uint32_t denominator = static_cast<uint32_t>(packed >> 32);
    // Must come before the remainder and the divisions below, which cannot take a zero
    // denominator.
    if (denominator == 0) return L"0";
    const int32_t signedDenominator = static_cast<int32_t>(denominator);
    if (isSigned) {
        const int32_t signedNumerator = static_cast<int32_t>(numerator);
        return formatWide(L"%d/%d (%.4g)", signedNumerator, signedDenominator,
                          static_cast<double>(signedNumerator) / static_cast<double>(signedDenominator));
    }
    // Only unsigned values collapse to a whole number: 300/100 becomes "3", while a signed -4/2
    // stays "-4/2 (-2)".
    if (numerator % denominator == 0) return formatWide(L"%u", numerator / denominator);
    return formatWide(L"%u/%d (%.4g)", numerator, signedDenominator,
                      static_cast<double>(numerator) / static_cast<double>(signedDenominator));
}

std::wstring formatMetadataValue(const MetadataValue& value) {
    switch (value.kind) {
        case MetadataValue::Kind::Rational: return formatRational(value.packed, false);
        case MetadataValue::Kind::SignedRational: return formatRational(value.packed, true);
        case MetadataValue::Kind::Rationals: {
            std::wstring text;
            const size_t count = std::min(value.rationals.size(), kMaxMetadataElements);
            for (size_t i = 0; i < count; ++i) {
                if (i > 0) text += L", ";
                text += formatRational(value.rationals[i], false);
            }
            return text;
        }
        case MetadataValue::Kind::Bytes: {
            if (value.byteCount > kMaxMetadataElements) return L"(binary " + std::to_wstring(value.byteCount) + L" bytes)";
            std::wstring text;
            // The smaller count keeps the loop inside `bytes` even if a value was filled in
            // without ofBytes and its two counts disagree.
            const size_t count = std::min(value.byteCount, value.bytes.size());
            for (size_t i = 0; i < count; ++i) text += formatWide(L"%02X ", value.bytes[i]);
            return text;
        }
        // The empty result makes metadataLineFor reject the value; the contents are reached
        // through openBlock instead.
        case MetadataValue::Kind::Nested: return std::wstring();
        case MetadataValue::Kind::Text: break;
    }
    // Empty text shows as "?", so a text item is not dropped by the empty check in
    // metadataLineFor.
    std::wstring text = value.text.empty() ? std::wstring(L"?") : value.text;
    if (text.size() > kMaxMetadataTextLength) {
        text.resize(kMaxMetadataTextLength);
        text += L"...";
    }
    // Each line break becomes a space so that one item stays on one line; a CR LF pair leaves two
    // spaces.
    std::replace(text.begin(), text.end(), L'\r', L' ');
    std::replace(text.begin(), text.end(), L'\n', L' ');
    return text;
}

const std::vector<std::pair<uint32_t, const wchar_t*>>& exifTagNames() {
    // Built on first use; the language guards the construction against concurrent first use.
    static const std::vector<std::pair<uint32_t, const wchar_t*>> names = {
        {256, L"ImageWidth"},         {257, L"ImageHeight"},       {259, L"Compression"},
        {262, L"Photometric"},        {270, L"ImageDescription"},  {271, L"Make"},
        {272, L"Model"},              {274, L"Orientation"},       {282, L"XResolution"},
        {283, L"YResolution"},        {296, L"ResolutionUnit"},    {305, L"Software"},
        {306, L"DateTime"},           {315, L"Artist"},            {33432, L"Copyright"},
        {33434, L"ExposureTime"},     {33437, L"FNumber"},         {34850, L"ExposureProgram"},
        {34855, L"ISO"},              {36864, L"ExifVersion"},     {36867, L"DateTimeOriginal"},
        {36868, L"DateTimeDigitized"}, {37377, L"ShutterSpeed"},   {37378, L"Aperture"},
        {37379, L"Brightness"},       {37380, L"ExposureBias"},    {37381, L"MaxAperture"},
        {37383, L"MeteringMode"},     {37384, L"LightSource"},     {37385, L"Flash"},
        {37386, L"FocalLength"},      {37510, L"UserComment"},     {40961, L"ColorSpace"},
        {40962, L"PixelXDimension"},  {40963, L"PixelYDimension"}, {41486, L"FocalPlaneXRes"},
        {41487, L"FocalPlaneYRes"},   {41495, L"SensingMethod"},   {41728, L"FileSource"},
        {41729, L"SceneType"},        {41985, L"CustomRendered"},  {41986, L"ExposureMode"},
        {41987, L"WhiteBalance"},     {41988, L"DigitalZoom"},     {41989, L"FocalLength35mm"},
        {41990, L"SceneCaptureType"}, {41991, L"GainControl"},     {41992, L"Contrast"},
        {41993, L"Saturation"},       {41994, L"Sharpness"},       {42033, L"BodySerialNumber"},
        {42034, L"LensSpecification"}, {42035, L"LensMake"},       {42036, L"LensModel"},
    };
    return names;
}

const wchar_t* exifTagName(uint32_t tag) {
    const auto& names = exifTagNames();  // in ascending tag order
    // The binary search needs the table sorted, so a new tag must go in at its place. It finds the
    // first entry not below `tag`, hence the equality test: 258 lands on 259 and gives null.
    const auto it = std::lower_bound(names.begin(), names.end(), tag,
                                     [](const std::pair<uint32_t, const wchar_t*>& e, uint32_t t) { return e.first < t; });
    return it != names.end() && it->first == tag ? it->second : nullptr;
}

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The decimal number at the start of `text`: its leading digits, 0 when there are none, the
// largest 32-bit value when they overflow.
uint32_t leadingNumber(const wchar_t* text) {
    uint64_t n = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        // Clamping at every digit keeps the next step within 64 bits: at most 4294967295 * 10 + 9.
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(*text - L'0'), 0xFFFFFFFFu);
    }
    return static_cast<uint32_t>(n);
}

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Strips one leading container prefix, then swaps numeric tags for names.
// "/app1/ifd/exif/{ushort=33434}" loses "/app1/ifd" and the slash, and ends as
// "exif/ExposureTime". A tag absent from the table, such as 258, becomes "Tag258".
std::wstring friendlyMetadataName(const std::wstring& path) {
    std::wstring name = path;
    for (const wchar_t* prefix : {L"/app1/{ushort=0}", L"/app1/ifd", L"/ifd"}) {
        if (startsWith(name, prefix)) {
            name.erase(0, std::wcslen(prefix));
            break;
        }
    }
    if (!name.empty() && name[0] == L'/') name.erase(0, 1);
    // Has to run before the loop, which would turn the same text into "Tag0".
    replaceAll(name, L"{ushort=0}", L"IFD0");
    static const std::wstring open = L"{ushort=";
    for (;;) {
        const size_t start = name.find(open);
        if (start == std::wstring::npos) break;
        const size_t end = name.find(L'}', start);
        // An unclosed brace ends the loop and leaves the rest of the name as it is.
        if (end == std::wstring::npos) break;
        const uint32_t tag = leadingNumber(name.c_str() + start + open.size());
        const wchar_t* tagName = exifTagName(tag);
        name.replace(start, end - start + 1, tagName ? std::wstring(tagName) : L"Tag" + std::to_wstring(tag));
    }
    return name;
}

bool metadataLineFor(const std::wstring& path, const MetadataValue& value, std::wstring& line) {
    const std::wstring text = formatMetadataValue(value);
    if (text.empty()) return false;
    // Drops the summary formatMetadataValue gives for long byte data; a text value that begins the
    // same way is dropped too.
    if (text.size() >= 7 && startsWith(text, L"(binary")) return false;
    // The filters test the raw path, because friendlyMetadataName removes or rewrites the parts
    // they look for.
    for (const wchar_t* skipped : {L"/app0/", L"/luminance", L"/chrominance", L"/thumb"}) {
        if (startsWith(path, skipped)) return false;
    }
    if (path.find(L"/{ushort=0}/{ushort=513}") != std::wstring::npos ||
        path.find(L"/{ushort=0}/{ushort=514}") != std::wstring::npos)
        return false;
    line = friendlyMetadataName(path) + L" = " + text;
    return true;
}

// Appends to `lines`, which all levels of the recursion share, so the limit covers the whole tree
// and counts lines the caller had already put there.
void collectMetadataLines(const MetadataBlock& block, const std::wstring& prefix, std::vector<std::wstring>& lines,
                          int depth) {
    while (lines.size() < kMaxMetadataLines) {
        std::wstring name;
        if (!block.nextName || !block.nextName(name)) break;
        MetadataValue value;
        // An unreadable value is skipped, not fatal. The loop moves on only through nextName,
        // which must advance on each call and return false at the end.
        if (!block.readValue || !block.readValue(name, value)) continue;
        const std::wstring path = prefix + name;
        if (value.kind == MetadataValue::Kind::Nested) {
            MetadataBlock nested;
            // Depth is tested before openBlock, so a block nested too deeply is not even opened,
            // and self-referring data cannot recurse without end.
            if (depth < kMaxMetadataDepth && value.openBlock && value.openBlock(nested)) {
                collectMetadataLines(nested, path, lines, depth + 1);
            }
            continue;
        }
        std::wstring line;
        // Rejected items add nothing, so they do not use up the line limit.
        if (metadataLineFor(path, value, line)) lines.push_back(std::move(line));
    }
}

}  // namespace lumora
