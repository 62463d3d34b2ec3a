// The fast boundary strengths of two-list (B) pictures against the plain
// form, pair by pair, on random motion: blocks that mostly share their
// neighbours' motion (as partitions make them), blocks that differ in one
// field only, and vectors at the ends of the 32-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "deblock.h"
#include "mode_pred.h"

namespace {

struct Shape {
    const char *what;
    int copy_percent;   // a block takes the motion of its left or upper neighbour
    int tweak_percent;  // ... then one of its fields is changed a little
    int coded_percent;  // TotalCoeffL > 0
    bool extreme;       // vectors anywhere in 32 bits, MV_NONE among them
};

const Shape kShapes[] = {
    {"mostly one motion", 95, 3, 5, false},
    {"partitions", 70, 20, 20, false},
    {"every block its own", 0, 0, 30, false},
    {"one field changed", 60, 60, 0, false},
    {"extreme vectors", 50, 30, 10, true},
};

// Random motion of one list for one block: picture -1 (unused: vector 0) or 0..3.
void random_list(std::mt19937 &rng, const Shape &s, int32_t &pic, int32_t &mvx, int32_t &mvy)
{
    pic = int32_t(rng() % 5) - 1;
    if (pic < 0) {
        mvx = mvy = 0;
        return;
    }
    if (s.extreme) {
        const int32_t ends[] = {INT32_MIN, INT32_MAX, MV_NONE, -3, 3, 0, INT32_MIN + 3, INT32_MAX - 3};
        mvx = rng() % 2 ? ends[rng() % 8] : int32_t(rng());
        mvy = rng() % 2 ? ends[rng() % 8] : int32_t(rng());
        return;
    }
    mvx = int32_t(rng() % 13) - 6;
    mvy = int32_t(rng() % 13) - 6;
}

struct Picture {
    mode_pred_info *mpi;
    explicit Picture(std::mt19937 &rng, const Shape &s) : mpi(alloc_mode_pred_info(64, 64))
    {
        int32_t *fields[6] = {mpi->RefPic, mpi->MVx, mpi->MVy, mpi->RefPicL1, mpi->MVxL1, mpi->MVyL1};
        const int pitch = mpi->TbPitch;
        for (int by = 0; by < mpi->TbHeight; ++by)
            for (int bx = 0; bx < mpi->TbWidth; ++bx) {
                const int i = by * pitch + bx;
                mpi->TotalCoeffL[i] = int(rng() % 100) < s.coded_percent ? int32_t(1 + rng() % 16) : 0;
                const bool copy = int(rng() % 100) < s.copy_percent && (bx || by);
                if (copy) {
                    const int from = bx && (!by || rng() % 2) ? i - 1 : i - pitch;
                    for (int32_t *f : fields) f[i] = f[from];
                    if (int(rng() % 100) < s.tweak_percent) {
                        int32_t *f = fields[rng() % 6];
                        f[i] = int32_t(uint32_t(f[i]) + uint32_t(rng() % 9) - 4u);
                    }
                    continue;
                }
                random_list(rng, s, mpi->RefPic[i], mpi->MVx[i], mpi->MVy[i]);
                random_list(rng, s, mpi->RefPicL1[i], mpi->MVxL1[i], mpi->MVyL1[i]);
            }
    }
    ~Picture() { free_mode_pred_info(mpi); }
};

TEST(TwoListStrengths, FastFormEqualsThePlainOne)
{
    const deblock_strengths_fn fast = deblock_two_lists_strengths_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(23);
    for (const Shape &s : kShapes)
        for (int round = 0; round < 40; ++round) {
            Picture p(rng, s);
            const mode_pred_info *mpi = p.mpi;
            for (int mby = 0; mby < mpi->MbHeight; ++mby)
                for (int mbx = 0; mbx < mpi->MbWidth; ++mbx)
                    for (int edges = 0; edges < 4; ++edges) {
                        // Edge 0 is only filtered where a neighbour lies there.
                        const int left = (edges & 1) && mbx > 0, top = (edges & 2) && mby > 0;
                        const int b0 = 4 * mby * mpi->TbPitch + 4 * mbx;
                        int8_t want[2][4][4], got[2][4][4];
                        memset(got, 0x55, sizeof got);
                        deblock_inter_strengths_two_lists_plain(mpi, b0, left, top, want);
                        fast(mpi, b0, left, top, got);
                        ASSERT_EQ(0, memcmp(want, got, sizeof want))
                            << s.what << ", round " << round << ", macroblock " << mbx << "," << mby
                            << ", left " << left << ", top " << top;
                    }
        }
}

// The entry point the pictures use gives the same strengths too.
TEST(TwoListStrengths, EntryPointEqualsThePlainForm)
{
    std::mt19937 rng(5);
    Picture p(rng, kShapes[1]);
    const mode_pred_info *mpi = p.mpi;
    const int b0 = 4 * mpi->TbPitch + 4;  // macroblock (1, 1)
    int8_t want[2][4][4], got[2][4][4];
    deblock_inter_strengths_two_lists_plain(mpi, b0, 1, 1, want);
    deblock_inter_strengths_two_lists(mpi, b0, 1, 1, got);
    EXPECT_EQ(0, memcmp(want, got, sizeof want));
}

// The plain table keeps the plain two-list form (CORVINA_DSP=plain runs no
// fast kernel); any other table takes the entry point above.
TEST(TwoListStrengths, PlainTableTakesThePlainForm)
{
    EXPECT_EQ(deblock_strengths_fn(deblock_inter_strengths_two_lists_plain),
              deblock_two_lists_strengths_for(&deblock_dsp_plain));
    EXPECT_EQ(deblock_strengths_fn(deblock_inter_strengths_two_lists_plain), deblock_two_lists_strengths_for(nullptr));
    if (const deblock_dsp *fast = deblock_dsp_sse2()) {
        EXPECT_EQ(deblock_strengths_fn(deblock_inter_strengths_two_lists), deblock_two_lists_strengths_for(fast));
    }
}

// A macroblock's strengths with a table given equal those with the same
// table set globally, and the global one is left as it was.
TEST(TwoListStrengths, StrengthsWithATableEqualTheGlobalForm)
{
    std::mt19937 rng(9);
    Picture p(rng, kShapes[1]);
    // Inter macroblocks but one intra (mode 5) among them.
    for (int i = 0; i < p.mpi->MbHeight * p.mpi->MbPitch; ++i) p.mpi->MbMode[i] = i == 5 ? 5 : 0;
    deblock_dsp two = deblock_dsp_plain;
    two.inter_strengths = deblock_inter_strengths_two_lists_plain;
    for (int mby = 0; mby < p.mpi->MbHeight; ++mby)
        for (int mbx = 0; mbx < p.mpi->MbWidth; ++mbx) {
            int8_t want[2][4][4], got[2][4][4];
            deblock_set_dsp(&two);
            deblock_mb_strengths(p.mpi, mbx, mby, 1, 1, want);
            deblock_set_dsp(nullptr);
            deblock_mb_strengths_dsp(p.mpi, mbx, mby, 1, 1, &two, got);
            ASSERT_EQ(0, memcmp(want, got, sizeof want)) << mbx << "," << mby;
        }
}

}  // namespace
