// Memory in proportion to the pictures a stream holds: the picture buffer
// allocates a record's frame (and motion store) when a picture first needs
// it, keeps them across a renewal of the same size, frees them at a size
// change; the library's max_memory refuses buffers larger than allowed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../decoder/dpb.h"
#include "../../decoder/dsp.h"
#include "../../decoder/mocomp.h"
#include "../support/tempfile.h"
#include "corvina/corvina.h"

namespace {

int64_t frame_bytes(int w, int h) { return int64_t(bordered_frame_bytes(w, h)); }

// One picture through the buffer: new, stored as a short-term reference, output.
picture *decode_one(dpb *d, int frame_num, int idr)
{
    picture *p = dpb_new_picture(d);
    if (!p) return nullptr;
    p->frame_num = frame_num;
    p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = 2 * frame_num;
    dpb_store_picture(d, p, idr, 1, 0, 0, nullptr, 16, 256);
    while (dpb_output(d)) {}
    return p;
}

TEST(DpbMemory, CreateAllocatesNoFrame)
{
    dpb *d = dpb_create(64, 48, 16);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dpb_allocated_frames(d), 0);
    EXPECT_EQ(dpb_allocated_bytes(d), 0);
    EXPECT_EQ(dpb_peak_bytes(d), 0);
    dpb_free(d);
}

// Records get frames on first use only: n pictures held as references take
// n frames (plus the one waiting to be decoded into), never the whole buffer.
TEST(DpbMemory, FramesFollowThePicturesHeld)
{
    const struct { int size, pictures, frames; } cases[] = {
        {16, 1, 1}, {16, 3, 3}, {4, 10, 5}, {1, 5, 2}, {16, 16, 16}, {16, 30, 17},
    };
    for (const auto &c : cases) {
        dpb *d = dpb_create(64, 48, c.size);
        ASSERT_NE(d, nullptr);
        for (int n = 0; n < c.pictures; ++n) ASSERT_NE(decode_one(d, n, n == 0), nullptr);
        EXPECT_EQ(dpb_allocated_frames(d), c.frames) << c.size << " " << c.pictures;
        EXPECT_EQ(dpb_peak_bytes(d), c.frames * frame_bytes(64, 48)) << c.size << " " << c.pictures;
        EXPECT_LE(dpb_peak_bytes(d), dpb_bytes_for(64, 48, c.size, 0));
        dpb_free(d);
    }
}

// A motion store comes with the first attach of its record's picture.
TEST(DpbMemory, MotionStoreOnFirstAttach)
{
    dpb *d = dpb_create(32, 32, 2);
    mode_pred_info *mpi = alloc_mode_pred_info(32, 32);
    ASSERT_NE(mpi, nullptr);
    picture *p = dpb_new_picture(d);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dpb_picture_motion(p), nullptr);
    EXPECT_EQ(dpb_allocated_bytes(d), frame_bytes(32, 32));
    dpb_attach_motion(d, p, mpi);
    ASSERT_NE(dpb_picture_motion(p), nullptr);
    EXPECT_EQ(mpi->MVx, dpb_picture_motion(p)->MVx[0]);
    EXPECT_EQ(dpb_allocated_bytes(d) * 4, dpb_bytes_for(32, 32, 2, 1));  // one of four records
    dpb_free(d);
    free_mode_pred_info(mpi);
}

// Renewal keeps the frames while the size stays (as many as the new size has
// records), frees them all when it changes; the buffer starts over.
TEST(DpbMemory, RenewKeepsFramesOfTheSameSize)
{
    dpb *d = dpb_create(64, 48, 8);
    for (int n = 0; n < 6; ++n) ASSERT_NE(decode_one(d, n, n == 0), nullptr);
    EXPECT_EQ(dpb_allocated_frames(d), 6);
    ASSERT_TRUE(dpb_renew(d, 64, 48, 8));
    EXPECT_EQ(dpb_allocated_frames(d), 6);
    picture *held[DPB_MAX_FRAMES];
    EXPECT_EQ(dpb_pictures(d, held), 0);
    picture *p = decode_one(d, 0, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(dpb_allocated_frames(d), 6);  // no new frame
    ASSERT_TRUE(dpb_renew(d, 64, 48, 1));   // three records left
    EXPECT_EQ(dpb_allocated_frames(d), 3);
    ASSERT_TRUE(dpb_renew(d, 80, 48, 8));
    EXPECT_EQ(dpb_allocated_frames(d), 0);
    EXPECT_EQ(dpb_allocated_bytes(d), 0);
    ASSERT_NE(decode_one(d, 0, 1), nullptr);
    EXPECT_EQ(dpb_allocated_bytes(d), frame_bytes(80, 48));
    EXPECT_FALSE(dpb_renew(d, 0, 48, 8));
    dpb_free(d);
}

// Samples and strips of a bordered frame, counted by hand: a 16x16 luma
// plane with a 32-sample border and a 32-sample ring has strips of 80x64
// (top, bottom) and 64x80 (left, right); chroma half of each.
TEST(DpbMemory, BorderedFrameBytes)
{
    EXPECT_EQ(bordered_frame_bytes(16, 16), size_t(256 + 4 * 80 * 64 + 2 * (64 + 4 * 40 * 32)));
    EXPECT_EQ(bordered_frame_bytes(0, 16), 0u);
    EXPECT_EQ(dpb_bytes_for(16, 16, 3, 0), 5 * int64_t(bordered_frame_bytes(16, 16)));
}

// The grey stand-in reads mid-grey everywhere, inside the picture and in any
// window around it, from three rows and its strips.
TEST(DpbMemory, StillFrameIsOneValueEverywhere)
{
    const int W = 48, H = 32;
    frame *f = alloc_still_frame(W, H, 128);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Lwidth, W);
    EXPECT_EQ(f->Lheight, H);
    EXPECT_EQ(f->Cheight, H / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(f->L[ptrdiff_t(y) * f->Lpitch + x], 128);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) ASSERT_EQ(f->C[c][ptrdiff_t(y) * f->Cpitch + x], 128);
    for (int plane = -1; plane < 2; ++plane) {
        const int n = plane < 0 ? 21 : 9;
        for (int64_t y = -100; y <= 100; y += 7)
            for (int64_t x = -100; x <= 100; x += 9) {
                ptrdiff_t pitch = 0;
                const uint8_t *w = frame_edge_window(f, plane, x, y, n, &pitch);
                for (int r = 0; r < n; ++r)
                    for (int k = 0; k < n; ++k) ASSERT_EQ(w[r * pitch + k], 128) << plane << " " << x << "," << y;
            }
    }
    free_bordered_frame(f);
    EXPECT_EQ(alloc_still_frame(0, 16, 128), nullptr);
}

// Motion compensation from the still frame gives what it gives from a whole
// mid-grey frame, for every CPU level, inside the picture and far outside.
TEST(DpbMemory, StillFramePredictsAsAGreyFrame)
{
    const int W = 64, H = 48;
    frame *still = alloc_still_frame(W, H, 128);
    frame *grey = alloc_bordered_frame(W, H);
    frame *a = alloc_frame(W, H), *b = alloc_frame(W, H);
    ASSERT_TRUE(still && grey && a && b);
    for (int level = 0; level < DSP_LEVELS; ++level) {
        const dsp_table *t = dsp_level(level);
        if (!t) continue;
        for (int mv = -400; mv <= 400; mv += 37) {
            for (frame *f : {a, b}) {
                memset(f->L, 0, size_t(W) * H);
                for (int c = 0; c < 2; ++c) memset(f->C[c], 0, size_t(W / 2) * (H / 2));
            }
            MotionCompensateArea(a, still, 16, 16, 16, mv, -mv / 3, t);
            MotionCompensateArea(b, grey, 16, 16, 16, mv, -mv / 3, t);
            ASSERT_EQ(memcmp(a->L, b->L, size_t(W) * H), 0) << t->name << " mv " << mv;
            for (int c = 0; c < 2; ++c) ASSERT_EQ(memcmp(a->C[c], b->C[c], size_t(W / 2) * (H / 2)), 0) << t->name;
            ASSERT_EQ(a->L[17 * W + 17], 128);
        }
    }
    free_bordered_frame(still);
    free_bordered_frame(grey);
    free_frame(a);
    free_frame(b);
}

// ---- the library's limit

std::vector<uint8_t> read_fixture(const char *name)
{
    std::vector<uint8_t> b;
    FILE *f = fopen(testing_files::source_path(std::string("tests/data/hostile/") + name).c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back(uint8_t(c));
    fclose(f);
    return b;
}

void collect(void *user, int, const char *text) { *static_cast<std::string *>(user) += text; }

struct run {
    int pictures = 0, last = 0;
    std::string messages;
};

run decode(const char *name, int64_t max_memory)
{
    run r;
    corvina_settings s;
    corvina_default_settings(&s);
    s.max_memory = max_memory;
    s.message = collect;
    s.message_user = &r.messages;
    corvina_decoder *dec = corvina_open(&s);
    const std::vector<uint8_t> b = read_fixture(name);
    EXPECT_FALSE(b.empty());
    corvina_send_data(dec, b.data(), b.size(), CORVINA_NO_PTS);
    corvina_flush(dec);
    corvina_picture pic;
    while ((r.last = corvina_receive_picture(dec, &pic)) == CORVINA_PICTURE) ++r.pictures;
    corvina_close(dec);
    return r;
}

TEST(MaxMemory, RefusesAtTheHeaders)
{
    const run r = decode("mem-8192x4352-nrf1.264", 100000000);
    EXPECT_EQ(r.last, CORVINA_ERROR_MEMORY);
    EXPECT_EQ(r.pictures, 0);
    EXPECT_NE(r.messages.find("H.264 Error: Picture buffer of 3 pictures of 8192x4352 needs 168 MB, more "
                              "than the 100 MB allowed!\n"),
              std::string::npos)
        << r.messages;
    const run fits = decode("mem-8192x4352-nrf1.264", 0);  // the default 2 GiB
    EXPECT_EQ(fits.last, CORVINA_END);
    EXPECT_EQ(fits.pictures, 1);
}

// The second sequence (65520x544) needs more than the first: refused at its IDR.
TEST(MaxMemory, RefusesAtTheActivationOfALargerSequence)
{
    const run r = decode("slow-realloc-40-nrf1.264", 180000000);
    EXPECT_EQ(r.last, CORVINA_ERROR_MEMORY);
    EXPECT_EQ(r.pictures, 1);
    EXPECT_NE(r.messages.find("H.264 Error: Picture buffer of 3 pictures of 65520x544 needs 199 MB, more than the 180 MB allowed!\n"), std::string::npos)
        << r.messages;
}

TEST(MaxMemory, NegativeLimitIsRefusedAtOpen)
{
    corvina_settings s;
    corvina_default_settings(&s);
    EXPECT_EQ(s.max_memory, 0);
    s.max_memory = -1;
    EXPECT_EQ(corvina_open(&s), nullptr);
}

}  // namespace
