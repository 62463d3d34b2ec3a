// One process, many streams: open, close and open again, after failed opens
// and with streams of other sizes in between. Each open must give the pictures
// it gave the first time, and nothing may stay allocated once a stream is
// closed (counted here; the sanitizer build's leak checker looks as well).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; its header does not come with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "in_file.h"
#include "main.h"
#include "tempfile.h"

namespace {

using testing_files::source_path;
using Bytes = std::vector<uint8_t>;
using Pictures = std::vector<Bytes>;

// Bytes the program holds, exact in the sanitizer build. glibc's own figures
// move by a few hundred bytes from round to round as its bins settle, so they
// cannot show a leak of one small record; there the leak checker and
// scripts/memcheck stand in.
bool heap_counted()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

Bytes picture_bytes(const frame *f)
{
    Bytes b(f->L, f->L + size_t(f->Lheight) * f->Lpitch);
    for (int c = 0; c < 2; ++c) b.insert(b.end(), f->C[c], f->C[c] + size_t(f->Cheight) * f->Cpitch);
    return b;
}

// Decodes the open stream to its end.
Pictures drain()
{
    Pictures p;
    while (const frame *f = h264_decode_frame(0)) p.push_back(picture_bytes(f));
    return p;
}

const std::string kSmall = source_path("tests/data/damaged/pcm.264");      // 32x16
const std::string kQcif = source_path("tests/streams/oh-noise-qcif-q36.264");  // 176x144
const std::string kBroken[] = {
    source_path("tests/data/damaged/sps-only.264"),              // fails after input_open
    source_path("tests/data/damaged/size-65535x65535-mbs.264"),  // fails after the headers
    source_path("tests/data/damaged/empty.264"),                 // fails in input_open
    source_path("tests/data/damaged/no-such-file.264"),
};

Pictures decode_stream(const std::string &path)
{
    testing::internal::CaptureStderr();
    int size = h264_open(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(size, 0) << path << ": " << err;
    if (!size) return {};
    Pictures p = drain();
    h264_close();
    return p;
}

int failed_open(const std::string &path)
{
    testing::internal::CaptureStderr();
    int size = h264_open(path.c_str());
    testing::internal::GetCapturedStderr();
    return size;
}

TEST(Reopen, SameStreamTwiceGivesTheSamePictures)
{
    for (const std::string &path : {kSmall, kQcif}) {
        const Pictures first = decode_stream(path);
        ASSERT_GT(first.size(), 1u) << path;
        EXPECT_TRUE(decode_stream(path) == first) << path;
    }
}

TEST(Reopen, AfterEachKindOfFailedOpen)
{
    const Pictures want = decode_stream(kQcif);
    for (const std::string &broken : kBroken) {
        EXPECT_EQ(failed_open(broken), 0) << broken;
        EXPECT_EQ(input_fd, nullptr) << broken << " left the file open";
        EXPECT_TRUE(decode_stream(kQcif) == want) << "after " << broken;
    }
}

// Other picture sizes in between: nothing of the other stream's buffers,
// neighbour information or reader state may show through.
TEST(Reopen, DifferentStreamsInARow)
{
    const Pictures small = decode_stream(kSmall);
    const Pictures qcif = decode_stream(kQcif);
    EXPECT_TRUE(decode_stream(kSmall) == small);
    EXPECT_TRUE(decode_stream(kSmall) == small);
    EXPECT_TRUE(decode_stream(kQcif) == qcif);
}

// Closing in the middle of a stream and after a rewind leaves nothing behind either.
TEST(Reopen, CloseMidStreamThenReopen)
{
    const Pictures want = decode_stream(kQcif);
    ASSERT_NE(h264_open(kQcif.c_str()), 0);
    ASSERT_NE(h264_decode_frame(0), nullptr);
    h264_rewind();
    ASSERT_NE(h264_decode_frame(0), nullptr);
    h264_close();
    EXPECT_TRUE(decode_stream(kQcif) == want);
}

// A second open while a stream is open is refused and leaves that stream playing.
TEST(Reopen, OpenWhileOpenIsRefused)
{
    const Pictures want = decode_stream(kQcif);
    ASSERT_NE(h264_open(kQcif.c_str()), 0);
    Pictures got;
    got.push_back(picture_bytes(h264_decode_frame(0)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(h264_open(kSmall.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "input_open: file already opened\nH.264 Error: Cannot open input file!\n");
    for (const Bytes &p : drain()) got.push_back(p);
    h264_close();
    EXPECT_TRUE(got == want);
}

// Whatever an open keeps for the whole process (lookup tables) it keeps after
// the first; later open and close cycles, failed ones included, must give all
// memory back.
TEST(Reopen, CyclesGiveAllMemoryBack)
{
    if (!heap_counted()) GTEST_SKIP() << "exact heap counts come with the sanitizer build";
    for (int i = 0; i < 2; ++i) {
        decode_stream(kQcif);
        decode_stream(kSmall);
        for (const std::string &broken : kBroken) failed_open(broken);
    }
    const size_t before = heap_in_use();
    for (int i = 0; i < 5; ++i) {
        decode_stream(kQcif);
        decode_stream(kSmall);
        for (const std::string &broken : kBroken) failed_open(broken);
    }
    EXPECT_EQ(heap_in_use(), before);
}

}  // namespace
