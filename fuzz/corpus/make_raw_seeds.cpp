// Writes the seeds of the raw_libraw fuzz target with the tests' DNG writer:
//   g++ -std=c++20 -I tests/support fuzz/corpus/make_raw_seeds.cpp -o /tmp/make_raw_seeds && /tmp/make_raw_seeds fuzz/corpus/raw_libraw
#include <cstdio>
#include <string>

#include "dng_writer.h"

using lumora::test::DngPicture;

static void save(const std::string& folder, const char* name, const DngPicture& spec, bool oddLength) {
    std::vector<uint8_t> bytes = lumora::test::writeDng(spec);
    if ((bytes.size() % 2 == 1) != oddLength) bytes.push_back(0);  // odd: developed at half size
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    DngPicture dng;  // the sensor data in IFD0, little-endian
    dng.width = 48;  // over 4 KB: the replay steps through the prefixes of such files
    dng.height = 48;
    save(argv[1], "dng_ifd0.dng", dng, false);
    save(argv[1], "dng_ifd0_half.dng", dng, true);
    DngPicture camera = dng;  // as cameras lay out their TIFF-structured files: a thumbnail in IFD0, the sensor data in a SubIFD
    camera.bigEndian = true;
    camera.rawInSubIfd = true;
    camera.orientation = 6;
    camera.asShotNeutral = {0.6, 1.0, 0.7};
    save(argv[1], "tiff_subifd.dng", camera, false);
    save(argv[1], "tiff_subifd_half.dng", camera, true);
    return 0;
}
