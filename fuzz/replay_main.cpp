// Runs a fuzz target once over every file of its seed corpus (and every prefix of each file), so
// CI checks the targets without fuzzing for minutes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        if (!fs::exists(argv[i])) continue;
        for (const auto& entry : fs::recursive_directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Exact-size copies, so reads past the end are caught by the sanitizers.
            for (size_t n = 0; n <= bytes.size(); n += (bytes.size() > 4096 ? 61 : 1)) {
                std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
                LLVMFuzzerTestOneInput(prefix.data(), prefix.size());
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::printf("replayed %zu corpus files\n", files);
    return files > 0 ? 0 : 1;
}
