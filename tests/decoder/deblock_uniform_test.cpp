// The strengths form that says whether a macroblock holds one motion without
// coefficients (and takes that word of its left neighbour) against the plain
// inter_strengths: on records where most macroblocks are of one motion, with
// neighbours a vector step of 3 or 4 away, other pictures, coded blocks and
// vectors at the ends of the 32-bit range. What it says must be what the
// records hold; with the word of the left neighbour the strengths must not
// change. Then whole pictures filtered with the fast table against the plain
// one, also with the inter_strengths replaced (as pictures with B slices do).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "deblock.h"
#include "mode_pred.h"
#include "test_frames.h"

namespace {

struct Shape {
    const char *what;
    int uniform_percent;  // the whole macroblock one motion
    int like_left_percent;  // ... the left or upper neighbour's, with a step of up to 4
    int coded_percent;      // a block with TotalCoeffL > 0
    bool extreme;           // vectors anywhere in 32 bits
};

const Shape kShapes[] = {
    {"still", 95, 90, 2, false},
    {"moving", 85, 60, 10, false},
    {"mixed", 50, 50, 30, false},
    {"extreme vectors", 80, 50, 5, true},
};

int32_t pick_vector(std::mt19937 &rng, bool extreme)
{
    if (extreme) {
        const int32_t ends[] = {INT32_MIN, INT32_MAX, MV_NONE,        -3,           3,
                                (1 << 30) - 1, 1 << 30, -(1 << 30), -(1 << 30) - 1, 0};
        return rng() % 2 ? ends[rng() % 10] : int32_t(rng());
    }
    return int32_t(rng() % 17) - 8;
}

struct Records {
    mode_pred_info *m;
    Records(std::mt19937 &rng, const Shape &s, int w, int h) : m(alloc_mode_pred_info(w, h))
    {
        clear_mode_pred_info(m);
        const int pitch = m->TbPitch;
        for (int my = 0; my < m->MbHeight; ++my)
            for (int mx = 0; mx < m->MbWidth; ++mx) {
                const int b0 = 4 * my * pitch + 4 * mx;
                m->MbMode[my * m->MbPitch + mx] = 0;
                m->MbSlice[my * m->MbPitch + mx] = 0;
                m->MbQP[my * m->MbPitch + mx] = int32_t(20 + rng() % 32);
                int32_t ref = int32_t(rng() % 3), vx = pick_vector(rng, s.extreme), vy = pick_vector(rng, s.extreme);
                if ((mx || my) && int(rng() % 100) < s.like_left_percent) {
                    const int l = mx && (!my || rng() % 2) ? b0 - 1 : b0 - pitch;  // left or upper one's
                    ref = m->RefPic[l];
                    const int32_t step = int32_t(rng() % 9) - 4;
                    vx = int32_t(uint32_t(m->MVx[l]) + uint32_t(rng() % 2 ? step : 0));
                    vy = int32_t(uint32_t(m->MVy[l]) + uint32_t(rng() % 2 ? step : 0));
                    if (rng() % 8 == 0) ref = int32_t(rng() % 3);
                }
                const bool uniform = int(rng() % 100) < s.uniform_percent;
                for (int k = 0; k < 16; ++k) {
                    const int b = b0 + (k / 4) * pitch + k % 4;
                    m->RefPic[b] = uniform ? ref : int32_t(rng() % 3);
                    m->MVx[b] = uniform ? vx : pick_vector(rng, s.extreme);
                    m->MVy[b] = uniform ? vy : pick_vector(rng, s.extreme);
                    m->TotalCoeffL[b] = int(rng() % 100) < s.coded_percent ? int32_t(1 + rng() % 16) : 0;
                }
            }
    }
    ~Records() { free_mode_pred_info(m); }
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    // The test's own word: 16 blocks of block 0's motion, none coded.
    bool uniform(int mx, int my) const
    {
        const int b0 = 4 * my * m->TbPitch + 4 * mx;
        for (int k = 0; k < 16; ++k) {
            const int b = b0 + (k / 4) * m->TbPitch + k % 4;
            if (m->TotalCoeffL[b] != 0 || m->RefPic[b] != m->RefPic[b0] || m->MVx[b] != m->MVx[b0] ||
                m->MVy[b] != m->MVy[b0])
                return false;
        }
        return true;
    }
};

TEST(UniformStrengths, TablesHaveThemWhereTheyBelong)
{
    EXPECT_EQ(deblock_dsp_plain.uniform_strengths, nullptr);
    if (const deblock_dsp *fast = deblock_dsp_sse2()) {
        ASSERT_NE(fast->uniform_strengths, nullptr);
        EXPECT_EQ(fast->uniform_of, fast->inter_strengths);
    }
}

TEST(UniformStrengths, SayWhatTheRecordsHoldAndMatchThePlainForm)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(2026);
    int said_uniform = 0, with_word = 0, with_word_moved = 0;
    for (const Shape &s : kShapes)
        for (int round = 0; round < 100; ++round) {
            Records r(rng, s, 96, 64);
            const mode_pred_info *m = r.m;
            for (int my = 0; my < m->MbHeight; ++my)
                for (int mx = 0; mx < m->MbWidth; ++mx)
                    for (int edges = 0; edges < 4; ++edges) {
                        const int left = (edges & 1) && mx > 0, top = (edges & 2) && my > 0;
                        const int b0 = 4 * my * m->TbPitch + 4 * mx;
                        int8_t want[2][4][4], got[2][4][4];
                        deblock_dsp_plain.inter_strengths(m, b0, left, top, want);
                        memset(got, 0x55, sizeof got);
                        const int said = fast->uniform_strengths(m, b0, left, top, got);
                        ASSERT_EQ(0, memcmp(want, got, sizeof want))
                            << s.what << ", round " << round << ", macroblock " << mx << "," << my;
                        if (said) {
                            ASSERT_TRUE(r.uniform(mx, my)) << s.what << ", macroblock " << mx << "," << my;
                            ++said_uniform;
                        }
                        // The word of the left neighbour where it is of one motion.
                        const int word_left = left && r.uniform(mx - 1, my) ? 2 : left, word_top = top;
                        if (word_left < 2) continue;
                        memset(got, 0x55, sizeof got);
                        const int said_after = fast->uniform_strengths(m, b0, word_left, word_top, got);
                        ASSERT_EQ(0, memcmp(want, got, sizeof want))
                            << s.what << ", neighbours' word " << word_left << "," << word_top << ", round "
                            << round << ", macroblock " << mx << "," << my;
                        if (said_after) {
                            ASSERT_TRUE(r.uniform(mx, my));
                        }
                        ++with_word;
                        with_word_moved += want[0][0][0] != 0;
                    }
        }
    EXPECT_GT(said_uniform, 5000);
    EXPECT_GT(with_word, 3000);
    EXPECT_GT(with_word_moved, 500);
}

// Whole pictures: the fast table (which passes each macroblock's word on)
// against the plain one, and a fast table with the inter_strengths of two
// lists put in, against the plain table with the plain two-list form.
TEST(UniformStrengths, PicturesMatchThePlainTable)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(17);
    deblock_dsp two_fast = *fast, two_plain = deblock_dsp_plain;
    two_fast.inter_strengths = deblock_two_lists_strengths_for(fast);
    two_plain.inter_strengths = deblock_two_lists_strengths_for(&deblock_dsp_plain);
    int changed = 0;
    for (const Shape &s : kShapes)
        for (int round = 0; round < 10; ++round) {
            const int w = 160, h = 96;
            Records r(rng, s, w, h);
            // The second list: unused in some pictures, its own motion in others.
            const int blocks = r.m->TbPitch * r.m->TbHeight;
            const bool second = round % 2;
            for (int b = 0; b < blocks; ++b) {
                r.m->RefPicL1[b] = second ? int32_t(rng() % 2) : -1;
                r.m->MVxL1[b] = second ? int32_t(rng() % 9) - 4 : 0;
                r.m->MVyL1[b] = 0;
            }
            const deblock_slice_params sp{0, 0, 0, 0};
            test_frames::FramePtr a = test_frames::random_frame(rng, w, h);
            for (int i = 0; i < a->Lheight * a->Lpitch; ++i) a->L[i] = uint8_t(128 + a->L[i] % 9);
            for (int p = 0; p < 2; ++p)
                for (int i = 0; i < a->Cheight * a->Cpitch; ++i) a->C[p][i] = uint8_t(100 + a->C[p][i] % 7);
            test_frames::FramePtr b = test_frames::copy_frame(a.get()), before = test_frames::copy_frame(a.get());
            deblock_picture_dsp(a.get(), r.m, &sp, 1, second ? &two_fast : fast);
            deblock_picture_dsp(b.get(), r.m, &sp, 1, second ? &two_plain : &deblock_dsp_plain);
            ASSERT_EQ(0, memcmp(a->L, b->L, size_t(a->Lheight) * size_t(a->Lpitch))) << s.what << ", " << round;
            for (int p = 0; p < 2; ++p)
                ASSERT_EQ(0, memcmp(a->C[p], b->C[p], size_t(a->Cheight) * size_t(a->Cpitch)))
                    << s.what << ", " << round;
            changed += memcmp(a->L, before->L, size_t(a->Lheight) * size_t(a->Lpitch)) != 0;
        }
    EXPECT_GT(changed, 30);
}

// Pictures with B slices: list 1 added to the records, of one motion over
// the macroblock where list 0 is (mostly), often the left or upper
// neighbour's a step away, unused in some blocks.
void add_second_list(std::mt19937 &rng, Records &r, const Shape &s)
{
    mode_pred_info *m = r.m;
    const int pitch = m->TbPitch;
    for (int my = 0; my < m->MbHeight; ++my)
        for (int mx = 0; mx < m->MbWidth; ++mx) {
            const int b0 = 4 * my * pitch + 4 * mx;
            int32_t ref = int32_t(rng() % 4) - 1, vx = ref < 0 ? 0 : pick_vector(rng, s.extreme);
            int32_t vy = ref < 0 ? 0 : pick_vector(rng, s.extreme);
            if ((mx || my) && int(rng() % 100) < s.like_left_percent) {
                const int l = mx && (!my || rng() % 2) ? b0 - 1 : b0 - pitch;
                ref = m->RefPicL1[l];
                const int32_t step = int32_t(rng() % 9) - 4;
                vx = int32_t(uint32_t(m->MVxL1[l]) + uint32_t(rng() % 2 ? step : 0));
                vy = int32_t(uint32_t(m->MVyL1[l]) + uint32_t(rng() % 2 ? step : 0));
            }
            const bool uniform = r.uniform(mx, my) && rng() % 100 < 90;
            if (rng() % 16 == 0) std::swap(ref, m->RefPic[b0]);  // the same pictures the other way round
            for (int k = 0; k < 16; ++k) {
                const int b = b0 + (k / 4) * pitch + k % 4;
                const int32_t bref = uniform ? ref : int32_t(rng() % 4) - 1;
                m->RefPicL1[b] = bref;
                m->MVxL1[b] = uniform ? vx : bref < 0 ? 0 : pick_vector(rng, s.extreme);
                m->MVyL1[b] = uniform ? vy : bref < 0 ? 0 : pick_vector(rng, s.extreme);
            }
            if (uniform)  // list 0 as block 0 holds it (the swap above touched block 0 alone)
                for (int k = 1; k < 16; ++k) m->RefPic[b0 + (k / 4) * pitch + k % 4] = m->RefPic[b0];
        }
}

// The test's own word for two lists: 16 blocks of block 0's motion in all
// six arrays, none coded.
bool uniform_two(const mode_pred_info *m, int mx, int my)
{
    const int b0 = 4 * my * m->TbPitch + 4 * mx;
    const int32_t *const a[6] = {m->RefPic, m->RefPicL1, m->MVx, m->MVy, m->MVxL1, m->MVyL1};
    for (int k = 0; k < 16; ++k) {
        const int b = b0 + (k / 4) * m->TbPitch + k % 4;
        if (m->TotalCoeffL[b] != 0) return false;
        for (int i = 0; i < 6; ++i)
            if (a[i][b] != a[i][b0]) return false;
    }
    return true;
}

TEST(UniformStrengths, TwoListsSayWhatTheRecordsHoldAndMatchThePlainForm)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    ASSERT_NE(fast->uniform_two_lists, nullptr);
    EXPECT_EQ(deblock_dsp_plain.uniform_two_lists, nullptr);
    std::mt19937 rng(2027);
    int said_uniform = 0, with_word = 0, with_word_moved = 0;
    for (const Shape &s : kShapes)
        for (int round = 0; round < 60; ++round) {
            Records r(rng, s, 96, 64);
            add_second_list(rng, r, s);
            const mode_pred_info *m = r.m;
            for (int my = 0; my < m->MbHeight; ++my)
                for (int mx = 0; mx < m->MbWidth; ++mx)
                    for (int edges = 0; edges < 4; ++edges) {
                        const int left = (edges & 1) && mx > 0, top = (edges & 2) && my > 0;
                        const int b0 = 4 * my * m->TbPitch + 4 * mx;
                        int8_t want[2][4][4], got[2][4][4];
                        deblock_inter_strengths_two_lists_plain(m, b0, left, top, want);
                        // Each neighbour's word as the loop gives it: 2 where it is of one motion.
                        const int words_left[2] = {left, left && uniform_two(m, mx - 1, my) ? 2 : left};
                        const int words_top[2] = {top, top && uniform_two(m, mx, my - 1) ? 2 : top};
                        for (int w = 0; w < 4; ++w) {
                            const int wl = words_left[w & 1], wt = words_top[w >> 1];
                            if (w && wl == words_left[0] && wt == words_top[0]) continue;
                            memset(got, 0x55, sizeof got);
                            const int said = fast->uniform_two_lists(m, b0, wl, wt, got);
                            ASSERT_EQ(0, memcmp(want, got, sizeof want))
                                << s.what << ", words " << wl << "," << wt << ", round " << round
                                << ", macroblock " << mx << "," << my;
                            if (said) {
                                ASSERT_TRUE(uniform_two(m, mx, my)) << s.what << ", macroblock " << mx << "," << my;
                                ++said_uniform;
                            }
                            if (wl == 2 || wt == 2) {
                                ++with_word;
                                with_word_moved += (wl == 2 && want[0][0][0] != 0) || (wt == 2 && want[1][0][0] != 0);
                            }
                        }
                    }
        }
    EXPECT_GT(said_uniform, 5000);
    EXPECT_GT(with_word, 3000);
    EXPECT_GT(with_word_moved, 500);
}

// Whole pictures with B slices' strengths, mostly of one motion in both lists.
TEST(UniformStrengths, TwoListPicturesMatchThePlainTable)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(19);
    deblock_dsp two_fast = *fast, two_plain = deblock_dsp_plain;
    two_fast.inter_strengths = deblock_two_lists_strengths_for(fast);
    two_plain.inter_strengths = deblock_two_lists_strengths_for(&deblock_dsp_plain);
    int changed = 0;
    for (const Shape &s : kShapes)
        for (int round = 0; round < 10; ++round) {
            const int w = 160, h = 96;
            Records r(rng, s, w, h);
            add_second_list(rng, r, s);
            const deblock_slice_params sp{0, 0, 0, 0};
            test_frames::FramePtr a = test_frames::random_frame(rng, w, h);
            for (int i = 0; i < a->Lheight * a->Lpitch; ++i) a->L[i] = uint8_t(128 + a->L[i] % 9);
            for (int p = 0; p < 2; ++p)
                for (int i = 0; i < a->Cheight * a->Cpitch; ++i) a->C[p][i] = uint8_t(100 + a->C[p][i] % 7);
            test_frames::FramePtr b = test_frames::copy_frame(a.get()), before = test_frames::copy_frame(a.get());
            deblock_picture_dsp(a.get(), r.m, &sp, 1, &two_fast);
            deblock_picture_dsp(b.get(), r.m, &sp, 1, &two_plain);
            ASSERT_EQ(0, memcmp(a->L, b->L, size_t(a->Lheight) * size_t(a->Lpitch))) << s.what << ", " << round;
            for (int p = 0; p < 2; ++p)
                ASSERT_EQ(0, memcmp(a->C[p], b->C[p], size_t(a->Cheight) * size_t(a->Cpitch)))
                    << s.what << ", " << round;
            changed += memcmp(a->L, before->L, size_t(a->Lheight) * size_t(a->Lpitch)) != 0;
        }
    EXPECT_GT(changed, 30);
}

}  // namespace
