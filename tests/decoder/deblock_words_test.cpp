// The tables of uniform strengths by the neighbours' words (uniform_by_words,
// two_lists_by_words), which the macroblock loop calls without the choice
// uniform_strengths / uniform_two_lists make: each entry must give what that
// function gives with its words, and both the plain inter_strengths' result,
// on records where most macroblocks are of one motion (in one list or two),
// neighbours a vector step of up to 4 away, coded blocks and vectors at the
// ends of the 32-bit range. Then whole pictures, one list and two, where
// macroblocks (of one motion or not) have the 8x8 transform, filtered with
// the fast table against the plain one: the loop takes the words' entries,
// and skips the 8x8 transform's steps for macroblocks of one motion between
// such neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "deblock.h"
#include "mb_record.h"
#include "mode_pred.h"
#include "test_frames.h"

namespace {

int32_t vector(std::mt19937 &rng, bool extreme)
{
    const int32_t ends[] = {INT32_MIN, INT32_MAX, MV_NONE, (1 << 30) - 1, 1 << 30, -(1 << 30) - 1, 0};
    if (extreme && rng() % 4 == 0) return ends[rng() % 7];
    return int32_t(rng() % 17) - 8;
}

// One motion: list 0 and list 1 picture and vector (-1 and 0 where unused).
struct motion {
    int32_t ref[2], mvx[2], mvy[2];
};

motion pick_motion(std::mt19937 &rng, bool two_lists, bool extreme)
{
    motion m{};
    const int kind = two_lists ? int(rng() % 3) : 0;  // 0 list 0, 1 list 1, 2 both
    for (int l = 0; l < 2; ++l) {
        const bool used = l == 0 ? kind != 1 : kind != 0;
        m.ref[l] = used ? int32_t(rng() % 3) : -1;
        m.mvx[l] = used ? vector(rng, extreme) : 0;
        m.mvy[l] = used ? vector(rng, extreme) : 0;
    }
    return m;
}

struct Records {
    mode_pred_info *m;
    Records(std::mt19937 &rng, int w, int h, bool two_lists, bool extreme) : m(alloc_mode_pred_info(w, h))
    {
        clear_mode_pred_info(m);
        const int pitch = m->TbPitch;
        for (int my = 0; my < m->MbHeight; ++my)
            for (int mx = 0; mx < m->MbWidth; ++mx) {
                const int b0 = 4 * my * pitch + 4 * mx;
                motion one = pick_motion(rng, two_lists, extreme);
                if ((mx || my) && rng() % 2) {  // the left or upper one's, a step away
                    const int n = mx && (!my || rng() % 2) ? b0 - 1 : b0 - pitch;
                    one = at(n);
                    for (int l = 0; l < 2; ++l)
                        if (one.ref[l] >= 0 && rng() % 2) one.mvx[l] = int32_t(uint32_t(one.mvx[l]) + rng() % 9 - 4);
                }
                const bool uniform = rng() % 100 < 70;
                for (int k = 0; k < 16; ++k) {
                    const int b = b0 + (k / 4) * pitch + k % 4;
                    set(b, uniform ? one : pick_motion(rng, two_lists, extreme));
                    m->TotalCoeffL[b] = !uniform && rng() % 4 == 0 ? int32_t(1 + rng() % 16) : 0;
                }
            }
    }
    ~Records() { free_mode_pred_info(m); }
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    motion at(int b) const
    {
        return motion{{m->RefPic[b], m->RefPicL1[b]}, {m->MVx[b], m->MVxL1[b]}, {m->MVy[b], m->MVyL1[b]}};
    }
    void set(int b, const motion &o) const
    {
        m->RefPic[b] = o.ref[0], m->RefPicL1[b] = o.ref[1];
        m->MVx[b] = o.mvx[0], m->MVxL1[b] = o.mvx[1];
        m->MVy[b] = o.mvy[0], m->MVyL1[b] = o.mvy[1];
    }
    // 16 blocks of block 0's motion in all six arrays, none coded.
    bool uniform(int mx, int my) const
    {
        const int b0 = 4 * my * m->TbPitch + 4 * mx;
        const int32_t *const a[7] = {m->RefPic, m->RefPicL1, m->MVx, m->MVy, m->MVxL1, m->MVyL1, m->TotalCoeffL};
        for (int k = 0; k < 16; ++k) {
            const int b = b0 + (k / 4) * m->TbPitch + k % 4;
            if (m->TotalCoeffL[b] != 0) return false;
            for (const int32_t *x : a)
                if (x[b] != x[b0]) return false;
        }
        return true;
    }
};

TEST(DeblockWords, TablesHaveThemWhereTheyBelong)
{
    EXPECT_EQ(deblock_dsp_plain.uniform_by_words, nullptr);
    EXPECT_EQ(deblock_dsp_plain.two_lists_by_words, nullptr);
    if (const deblock_dsp *fast = deblock_dsp_sse2()) {
        EXPECT_NE(fast->uniform_by_words, nullptr);
        EXPECT_NE(fast->two_lists_by_words, nullptr);
    }
}

TEST(DeblockWords, EachEntryIsItsFunctionWithItsWords)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(2612);
    int checked = 0, said_uniform = 0;
    for (int round = 0; round < 80; ++round) {
        const bool two_lists = round % 2, extreme = round % 4 >= 2;
        Records r(rng, 176, 144, two_lists, extreme);
        const mode_pred_info *m = r.m;
        const deblock_uniform_strengths_fn(*table)[3] = two_lists ? fast->two_lists_by_words : fast->uniform_by_words;
        const deblock_uniform_strengths_fn choose = two_lists ? fast->uniform_two_lists : fast->uniform_strengths;
        const deblock_strengths_fn plain =
            two_lists ? deblock_inter_strengths_two_lists_plain : deblock_dsp_plain.inter_strengths;
        ASSERT_NE(table, nullptr);
        for (int my = 0; my < m->MbHeight; ++my)
            for (int mx = 0; mx < m->MbWidth; ++mx)
                for (int l = 0; l < 3; ++l)
                    for (int t = 0; t < 3; ++t) {
                        // Word 2 only of a neighbour of one motion, as the loop gives it.
                        if ((l && !mx) || (t && !my) || (l == 2 && !r.uniform(mx - 1, my)) ||
                            (t == 2 && !r.uniform(mx, my - 1)))
                            continue;
                        const int b0 = 4 * my * m->TbPitch + 4 * mx;
                        int8_t want[2][4][4], chosen[2][4][4], got[2][4][4];
                        memset(want, 0x55, sizeof want);
                        memset(chosen, 0x55, sizeof chosen);
                        memset(got, 0x55, sizeof got);
                        plain(m, b0, l != 0, t != 0, want);
                        const int said_chosen = choose(m, b0, l, t, chosen);
                        const int said = table[l][t](m, b0, l, t, got);
                        ASSERT_EQ(said, said_chosen) << "round " << round << ", words " << l << "," << t;
                        ASSERT_EQ(0, memcmp(got, chosen, sizeof got))
                            << "round " << round << ", words " << l << "," << t;
                        ASSERT_EQ(0, memcmp(got, want, sizeof got))
                            << "round " << round << ", words " << l << "," << t << ", macroblock " << mx << "," << my;
                        if (said) {
                            ASSERT_TRUE(r.uniform(mx, my)) << "round " << round << ", macroblock " << mx << "," << my;
                        }
                        said_uniform += said;
                        ++checked;
                    }
    }
    EXPECT_GT(checked, 40000);
    EXPECT_GT(said_uniform, 8000) << checked;
}

TEST(DeblockWords, PicturesWithTheTransform8x8MatchThePlainTable)
{
    const deblock_dsp *fast = deblock_dsp_sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 form in this build";
    std::mt19937 rng(2613);
    int changed = 0;
    for (int round = 0; round < 40; ++round) {
        const bool two_lists = round % 2, extreme = round % 8 >= 6;
        const int w = 160, h = 96;
        Records r(rng, w, h, two_lists, extreme);
        mode_pred_info *m = r.m;
        for (int a = 0; a < m->MbHeight * m->MbPitch; ++a) {
            m->MbSlice[a] = 0;
            m->MbQP[a] = int32_t(24 + rng() % 24);
            m->MbFlags[a] = int32_t(MB_INTER | (rng() % 2 ? MB_TRANSFORM_8X8 : 0u));
        }
        deblock_dsp fast_table = *fast, plain_table = deblock_dsp_plain;
        if (two_lists) {
            fast_table.inter_strengths = deblock_two_lists_strengths_for(fast);
            plain_table.inter_strengths = deblock_two_lists_strengths_for(&deblock_dsp_plain);
        }
        const deblock_slice_params sp{0, 0, 0, 0};
        test_frames::FramePtr a = test_frames::random_frame(rng, w, h);
        for (int i = 0; i < a->Lheight * a->Lpitch; ++i) a->L[i] = uint8_t(128 + a->L[i] % 9);
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < a->Cheight * a->Cpitch; ++i) a->C[p][i] = uint8_t(100 + a->C[p][i] % 7);
        test_frames::FramePtr b = test_frames::copy_frame(a.get()), before = test_frames::copy_frame(a.get());
        deblock_picture_dsp(a.get(), m, &sp, 1, &fast_table);
        deblock_picture_dsp(b.get(), m, &sp, 1, &plain_table);
        ASSERT_EQ(0, memcmp(a->L, b->L, size_t(a->Lheight) * size_t(a->Lpitch))) << "round " << round;
        for (int p = 0; p < 2; ++p)
            ASSERT_EQ(0, memcmp(a->C[p], b->C[p], size_t(a->Cheight) * size_t(a->Cpitch))) << "round " << round;
        changed += memcmp(a->L, before->L, size_t(a->Lheight) * size_t(a->Lpitch)) != 0;
    }
    EXPECT_GT(changed, 30);
}

}  // namespace
