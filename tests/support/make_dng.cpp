// The tests' DNG writer as a command, for the checks that run the command-line tool under Wine:
//   make_dng OUT WIDTH HEIGHT ORIENTATION [mm] [subifd]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dng_writer.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    lumora::test::DngPicture spec;
    spec.width = std::atoi(argv[2]);
    spec.height = std::atoi(argv[3]);
    spec.orientation = static_cast<uint16_t>(std::atoi(argv[4]));
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "mm") spec.bigEndian = true;
        if (option == "subifd") spec.rawInSubIfd = true;
    }
    const std::vector<uint8_t> bytes = lumora::test::writeDng(spec);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
}
