// libFuzzer target: every input goes through the real path, from the file reader
// to the last macroblock, once with the decoder's own rules and once with H.264's.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "main.h"
#include "rules.h"

namespace {

// Enough pictures to reach the later slices of a seed stream, few enough to stay fast.
constexpr int kMaxPictures = 8;

const std::string &input_path()
{
    // A memory-backed folder keeps the file reader in the path at little cost.
    static const std::string path = "/dev/shm/corvina-fuzz-" + std::to_string(getpid()) + ".264";
    return path;
}

bool write_input(const uint8_t *data, size_t size)
{
    FILE *f = fopen(input_path().c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

void decode_all(int standard)
{
    h264_set_standard(standard);
    if (!h264_open(input_path().c_str())) return;
    for (int i = 0; i < kMaxPictures && h264_decode_frame(0); ++i) {
    }
    h264_rewind();
    h264_decode_frame(0);
    h264_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!write_input(data, size)) return 0;
    decode_all(0);
    decode_all(1);
    unlink(input_path().c_str());
    return 0;
}
