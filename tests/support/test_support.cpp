/*
 * Helpers shared by the tests: scratch folders, shell commands, file access, fixture paths and
 * pixel conversions. Reference pictures come from external tools: a reader makes a TempDir, has
 * the tool write a PAM file there and hands its bytes to parsePam, which yields RGBA. Decoded
 * frames reach the same layout through frameToRgba, so the two sides can be compared.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace lumora::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The process id separates test programs running at once and the counter separates folders
    // within one, giving names such as 4242-0 and 4242-1.
    static std::atomic<int> counter{0};
#ifdef _WIN32
    const fs::path base = fs::path(widePath(LUMORA_BINARY_DIR)) / "test-tmp";
#else
    const fs::path base = fs::path(LUMORA_BINARY_DIR) / "test-tmp";
#endif
    const fs::path dir = base / (std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a folder left by an earlier run could otherwise bring its old
    // files into this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path_ = dir.string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    fs::remove_all(path_, ec);
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;
#else
    // POSIX system() returns a wait status, not the exit code, so it has to be unpacked; -1 stands
    // for a command that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

bool haveTool(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1") == 0; }

std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Binary PAM (P7) with TUPLTYPE RGB_ALPHA and maxval 255, as `pamtopam`/`pambackground` and
// ImageMagick's `pam:` writer make after `-depth 8`.
bool parsePam(const std::vector<uint8_t>& data, Rgba& out) {
    std::string header;
    size_t pos = 0;
    int width = 0, height = 0, depth = 0, maxval = 0;
    while (pos < data.size()) {
        size_t end = pos;
        while (end < data.size() && data[end] != '\n') ++end;
        const std::string line(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(end));
        // Moves past the newline before the keys are looked at, so after ENDHDR pos is already at
        // the first sample byte.
        pos = end + 1;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "WIDTH") words >> width;
        else if (key == "HEIGHT") words >> height;
        else if (key == "DEPTH") words >> depth;
        else if (key == "MAXVAL") words >> maxval;
        else if (key == "ENDHDR") break;
    }
    // The fields start at 0, so a header that lacks one of them is refused here too.
    if (width <= 0 || height <= 0 || depth < 1 || depth > 4 || maxval != 255) return false;
    const size_t count = static_cast<size_t>(width) * height;
    if (data.size() - pos < count * depth) return false;
    out.width = width;
    out.height = height;
    // Filling with 255 makes pictures without an alpha channel (depth 1 and 3) opaque.
    out.pixels.assign(count * 4, 255);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = data.data() + pos + i * depth;
        uint8_t* d = out.pixels.data() + i * 4;
        // Depth 1 and 2 are grey: the samples 80, 200 become 80, 80, 80 with alpha 200.
        if (depth <= 2) {
            d[0] = d[1] = d[2] = s[0];
            if (depth == 2) d[3] = s[1];
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if (depth == 4) d[3] = s[3];
        }
    }
    return true;
}

bool readPamAsRgba(const std::string& path, Rgba& out) {
    TempDir dir;
    const std::string pam = dir.file("out.pam");
    // pamdepth brings any maxval to 255 first, so the parser only sees 8-bit samples.
    if (run("pamdepth 255 '" + path + "' 2>/dev/null | pamtopam > '" + pam + "' 2>/dev/null") != 0) return false;
    return parsePam(readBytes(pam), out);
}

bool readWithImageMagick(const std::string& path, Rgba& out) {
    TempDir dir;
    const std::string pam = dir.file("out.pam");
    if (run("convert '" + path + "' -depth 8 -alpha on pam:'" + pam + "' 2>/dev/null") != 0) return false;
    // The bytes are read before dir goes out of scope and deletes the PAM file.
    return parsePam(readBytes(pam), out);
}

std::vector<uint32_t> frameDelays(const LoadedImage& image) {
    std::vector<uint32_t> delays;
    for (const Frame& f : image.frames) delays.push_back(f.delayMs);
    return delays;
}

Rgba frameToRgba(const Frame& frame) {
    Rgba out;
    out.width = frame.width;
    out.height = frame.height;
    out.pixels.resize(frame.pixels.size());
    for (size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        // Frames hold blue first, so bytes 0 and 2 change places.
        out.pixels[i + 0] = frame.pixels[i + 2];
        out.pixels[i + 1] = frame.pixels[i + 1];
        out.pixels[i + 2] = frame.pixels[i + 0];
        out.pixels[i + 3] = frame.pixels[i + 3];
    }
    return out;
}

Rgba premultiplied(const Rgba& picture) {
    Rgba out = picture;
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const unsigned a = out.pixels[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
        // 255 would leave the value as it is, hence the shortcut above.
        for (int c = 0; c < 3; ++c) out.pixels[i + c] = static_cast<uint8_t>((out.pixels[i + c] * a + 127) / 255);
    }
    return out;
}

size_t truncationSweep(const DecodeFn& decode, const std::vector<uint8_t>& bytes) {
    size_t decoded = 0;
    // Runs from the empty input up to and including the whole file, so the returned count includes
    // the complete decode if it succeeds. A prefix may fail or decode; only a success with
    // inconsistent dimensions is reported.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        // A copy of exactly n bytes, so reading past the end is caught by the sanitizers.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
        Frame frame;
        if (decode(ByteView(prefix.data(), prefix.size()), frame)) {
            ++decoded;
            EXPECT_GE(frame.width, 1);
            EXPECT_GE(frame.height, 1);
            EXPECT_EQ(frame.pixels.size(), static_cast<size_t>(frame.width) * frame.height * 4) << "prefix " << n;
        }
    }
    return decoded;
}

std::string fixturePath(const std::string& name) {
    return std::string(LUMORA_SOURCE_DIR) + "/tests/fixtures/" + name;
}

std::string generatedFixture(const std::string& name) {
    const char* dir = std::getenv("LUMORA_FIXTURES");
    return std::string(dir ? dir : LUMORA_BINARY_DIR "/fixtures") + "/" + name;
}

std::wstring widePath(const std::string& path) {
    std::wstring out;
#ifdef _WIN32
    // Wine shows the Linux file system as drive Z:.
    if (!path.empty() && path[0] == '/') out = L"Z:";
#endif
    // Bytes are widened one at a time without decoding UTF-8, and the cast through unsigned char
    // keeps those above 127 from turning negative. On Windows /tmp/a becomes Z:\tmp\a.
    for (char c : path) {
#ifdef _WIN32
        out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
#else
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
#endif
    }
    return out;
}

std::vector<uint8_t> onePixelAnimation(uint16_t width, uint16_t height, int frames) {
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                              uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 0, 0};
    for (int i = 0; i < frames; ++i) {
        // Spreads the single pixels over the canvas while keeping them inside it: on a 10 x 10
        // canvas frame 4 sits at (2, 8). Width and height must not be 0, as both are divisors.
        // Each frame adds 23 bytes whatever the canvas size, so a tiny file can describe a long
        // animation on a large canvas.
        const uint16_t x = static_cast<uint16_t>((i * 3) % width), y = static_cast<uint16_t>((i * 7) % height);
        const uint8_t frame[] = {0x21, 0xF9, 4, 0x04, 4, 0, 0, 0, 0x2C, uint8_t(x), uint8_t(x >> 8), uint8_t(y),
                                 uint8_t(y >> 8), 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
        b.insert(b.end(), frame, frame + sizeof frame);
    }
    b.push_back(0x3B);
    return b;
}

}  // namespace lumora::test
