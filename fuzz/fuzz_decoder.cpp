// libFuzzer target: every input goes through the real path, from the file
// reader to the last macroblock. The input is a memory file opened by name, so
// input_open, fstat and the ring reads all run as for a file on disk. Inputs
// of even length are decoded by the decoder's own rules, odd ones by H.264's:
// both rule sets are fuzzed, at the cost of one decode per input (mutations
// that add or drop a byte move an input from one to the other).
//
// Cost per input is kept near the cost of its bytes: a picture larger than
// CORVINA_FUZZ_MAX_MBS macroblocks (default 396, CIF) is not decoded, and
// decoding stops after a budget of macroblocks. fuzz/run gives the
// large-unit run a higher cap, so its 1280x720 seed decodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "in_file.h"
#include "main.h"
#include "messages.h"
#include "nal.h"
#include "params.h"
#include "rules.h"

namespace {

constexpr long kDefaultMaxMbs = 396;
// Four QCIF pictures, one CIF one; at least two of any size, so that a P
// picture can always follow the first. Most of the time per input goes into
// macroblocks, so this budget sets the pace.
constexpr long kMacroblockBudget = 4 * 99;
constexpr int kMaxPictures = 64;

struct memory_file {
    int fd = -1;
    std::string path;
};

const memory_file &input_file()
{
    static memory_file f = [] {
        memory_file m;
        m.fd = memfd_create("corvina-fuzz", 0);
        if (m.fd >= 0) m.path = "/proc/self/fd/" + std::to_string(m.fd);
        return m;
    }();
    return f;
}

long max_picture_mbs()
{
    static const long cap = [] {
        const char *v = getenv("CORVINA_FUZZ_MAX_MBS");
        long n = v ? strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : kDefaultMaxMbs;
    }();
    return cap;
}

bool write_input(const uint8_t *data, size_t size)
{
    const memory_file &f = input_file();
    if (f.fd < 0 || ftruncate(f.fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(f.fd, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The picture size of the first sequence parameter set (the one h264_open
// takes), read with the decoder's own reader and parser; 0 without one.
long first_sps_mbs(const char *path)
{
    if (!input_open(path)) return 0;
    long mbs = 0;
    nal_unit u;
    while (get_next_nal_unit(&u)) {
        if (u.nal_unit_type != 7) continue;
        seq_parameter_set s{};
        decode_seq_parameter_set(&s);
        mbs = long(s.PicWidthInMbs) * long(s.FrameHeightInMbs);
        if (mbs <= 0) mbs = 1;
        break;
    }
    input_close();
    return mbs;
}

void decode_all(int standard)
{
    const char *path = input_file().path.c_str();
    h264_set_standard(standard);
    const long mbs = first_sps_mbs(path);
    if (mbs > max_picture_mbs()) return;
    if (!h264_open(path)) return;
    long spent = 0;
    for (int i = 0; i < kMaxPictures && (i < 2 || spent < kMacroblockBudget) && h264_decode_frame(0); ++i)
        spent += mbs;
    // The rewind path: the stream starts over with the same buffers.
    h264_rewind();
    h264_decode_frame(0);
    h264_close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Notices are noise here; a failed open leaves them on standard output.
    if (FILE *null = fopen("/dev/null", "w")) h264_set_messages(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!write_input(data, size)) return 0;
    decode_all(int(size & 1));
    return 0;
}
