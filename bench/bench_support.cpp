#include "bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace lumora::bench {

const std::vector<uint8_t>& fixture(const std::string& name, const std::string& command) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(LUMORA_BINARY_DIR) / "bench-fixtures";
    fs::create_directories(dir);
    const std::string ppm = (dir / "src.ppm").string(), pam = (dir / "src.pam").string();
    if (!fs::exists(ppm)) {
        std::system(("convert -seed 1 -size 4000x3000 plasma: -depth 8 ppm:" + ppm).c_str());
        std::system(("convert " + ppm + " \\( -size 4000x3000 gradient:white-black \\) -alpha off "
                     "-compose copy_opacity -composite -depth 8 pam:" + pam).c_str());
    }
    const fs::path out = dir / name;
    if (!fs::exists(out)) {
        const std::string full = "SRC_PPM='" + ppm + "' SRC_PAM='" + pam + "' OUT='" + out.string() + "' sh -c '" +
                                 command + "' 2>/dev/null";
        if (std::system(full.c_str()) != 0) throw std::runtime_error("cannot make bench fixture " + name);
    }
    std::ifstream in(out, std::ios::binary);
    auto& bytes = cache[name];
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace lumora::bench
