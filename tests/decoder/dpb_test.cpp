// The decoded picture buffer against H.264's text: RefPicList0 order after
// 8.2.4.2.1 and each 8.2.4.3 command, marking after the sliding window and
// each memory_management_control_operation (8.2.5), gaps in frame_num
// (8.2.5.2), and output order by bumping (C.4.4, C.4.5). Expectations were
// worked out by hand from the clauses; the comments give the working.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dpb.h"

namespace {

struct Mmco {
    int op, a, b; // op 1: difference_of_pic_nums_minus1; 2: long_term_pic_num;
                  // 3: difference_of_pic_nums_minus1, long_term_frame_idx;
                  // 4: max_long_term_frame_idx_plus1; 6: long_term_frame_idx
};

struct ListCmd {
    int idc, value; // idc 0/1: abs_diff_pic_num_minus1; idc 2: long_term_pic_num
};

slice_ref_commands make_commands(const std::vector<Mmco> &mmco, const std::vector<ListCmd> &list = {})
{
    slice_ref_commands c;
    memset(&c, 0, sizeof c);
    for (const Mmco &m : mmco) {
        mmco_command &o = c.mmco[c.mmco_count++];
        o.memory_management_control_operation = m.op;
        if (m.op == 1 || m.op == 3) o.difference_of_pic_nums_minus1 = m.a;
        if (m.op == 2) o.long_term_pic_num = m.a;
        if (m.op == 3) o.long_term_frame_idx = m.b;
        if (m.op == 4) o.max_long_term_frame_idx_plus1 = m.a;
        if (m.op == 6) o.long_term_frame_idx = m.a;
    }
    for (const ListCmd &l : list) {
        ref_list_command &o = c.list_commands[c.list_command_count++];
        o.modification_of_pic_nums_idc = l.idc;
        if (l.idc == 2)
            o.long_term_pic_num = l.value;
        else
            o.abs_diff_pic_num_minus1 = l.value;
    }
    return c;
}

// "S3": short-term frame_num 3; "L1=2": long-term LongTermFrameIdx 1, frame_num
// 2; "N3": a non-existing frame; "-": no picture.
std::string name(const picture *p)
{
    if (!p) return "-";
    if (p->reference == PIC_LONG_TERM)
        return "L" + std::to_string(p->LongTermFrameIdx) + "=" + std::to_string(p->frame_num);
    return (p->non_existing ? "N" : "S") + std::to_string(p->frame_num);
}

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// A stream of pictures through one buffer, draining the output after each.
struct Stream {
    dpb *d;
    int max_num_ref_frames;
    int MaxFrameNum;
    std::vector<int> output; // PicOrderCnt of each picture output

    Stream(int size, int max_refs, int max_frame_num = 16)
        : d(dpb_create(32, 16, size)), max_num_ref_frames(max_refs), MaxFrameNum(max_frame_num)
    {
        EXPECT_NE(d, nullptr);
    }
    ~Stream() { dpb_free(d); }

    picture *decode(int frame_num, int poc, int nal_ref_idc, const std::vector<Mmco> &mmco = {})
    {
        return store(frame_num, poc, nal_ref_idc, 0, 0, 0, mmco);
    }
    picture *idr(int poc, int no_output_of_prior_pics_flag = 0, int long_term_reference_flag = 0)
    {
        return store(0, poc, 1, 1, no_output_of_prior_pics_flag, long_term_reference_flag, {});
    }
    picture *store(int frame_num, int poc, int nal_ref_idc, int is_idr, int no_output, int ltrf,
                   const std::vector<Mmco> &mmco)
    {
        picture *p = dpb_new_picture(d);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        EXPECT_NE(p->f, nullptr);
        p->frame_num = frame_num;
        p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = poc;
        const slice_ref_commands c = make_commands(mmco);
        dpb_store_picture(d, p, is_idr, nal_ref_idc, no_output, ltrf, &c, max_num_ref_frames, MaxFrameNum);
        drain();
        return p;
    }
    void gap(int prev_ref_frame_num, int frame_num)
    {
        dpb_fill_frame_num_gap(d, prev_ref_frame_num, frame_num, max_num_ref_frames, MaxFrameNum);
        drain();
    }
    void flush()
    {
        dpb_flush(d);
        drain();
    }
    void drain()
    {
        while (picture *p = dpb_output(d)) {
            EXPECT_FALSE(p->non_existing);
            output.push_back(p->PicOrderCnt);
        }
    }
    // The reference pictures, in the order they were stored.
    std::string refs() const
    {
        picture *all[DPB_MAX_FRAMES];
        const int n = dpb_pictures(d, all);
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i)
            if (all[i]->reference != PIC_UNUSED_FOR_REFERENCE) v.push_back(name(all[i]));
        return join(v);
    }
    std::string list(int frame_num, int num_ref_idx_l0_active, const std::vector<ListCmd> &cmds = {})
    {
        const slice_ref_commands c = make_commands({}, cmds);
        picture *l[32];
        const int n = dpb_ref_list_p(d, frame_num, MaxFrameNum, num_ref_idx_l0_active, &c, l);
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(name(l[i]));
        for (int i = n; i < 32; ++i) EXPECT_EQ(l[i], nullptr);
        return join(v);
    }
};

// ------------------------------------------------------------ buffer size

TEST(DpbSize, FromLevelPictureSizeVuiAndReferenceCount)
{
    struct Case {
        int level_idc, cs3, w, h, max_dec_frame_buffering, max_num_ref_frames, frames;
    } cases[] = {
        {30, 0, 45, 36, -1, 1, 5},         // 8100 / 1620 (720x576)
        {31, 0, 80, 45, -1, 1, 5},          // 18000 / 3600 (1280x720)
        {40, 0, 120, 68, -1, 4, 4},         // 32768 / 8160 (1920x1088)
        {10, 0, 11, 9, -1, 1, 4},           // 396 / 99 (QCIF)
        {11, 1, 11, 9, -1, 1, 4},           // level 1b: 396 / 99
        {11, 0, 11, 9, -1, 1, 9},           // level 1.1: 900 / 99
        {9, 0, 11, 9, -1, 1, 4},            // level 1b by its own level_idc
        {51, 0, 11, 9, -1, 1, 16},          // 184320 / 99, at most 16
        {30, 0, 45, 36, 2, 1, 2},           // the VUI's max_dec_frame_buffering instead
        {30, 0, 45, 36, 2, 4, 4},           // never below max_num_ref_frames
        {30, 0, 45, 36, 0, 0, 1},           // never below 1
        {10, 0, 120, 68, -1, 3, 3},         // too big for the level: the references
        {30, 0, 45, 36, -1, 20, 16},        // a damaged count: still at most 16
        {77, 0, 45, 36, -1, 1, 16},         // an unknown level: the most
        {30, 0, 0, 36, -1, 1, 16},          // no picture size: the most
    };
    for (const Case &c : cases)
        EXPECT_EQ(dpb_size_for(c.level_idc, c.cs3, c.w, c.h, c.max_dec_frame_buffering, c.max_num_ref_frames),
                  c.frames)
            << "level_idc " << c.level_idc << " " << c.w << "x" << c.h;
}

TEST(DpbCreate, RefusesEmptyPictures)
{
    EXPECT_EQ(dpb_create(0, 16, 4), nullptr);
    EXPECT_EQ(dpb_create(16, -1, 4), nullptr);
    dpb *d = dpb_create(16, 16, 100); // clamped to 16 frames
    ASSERT_NE(d, nullptr);
    dpb_free(d);
    dpb_free(nullptr);
}

// --------------------------------------------- 8.2.4.2.1 initial RefPicList0

TEST(RefListInit, ShortTermByDescendingPicNumThenLongTermAscending)
{
    Stream s(5, 3);
    s.idr(0);
    for (int fn = 1; fn <= 4; ++fn) s.decode(fn, 2 * fn, 1);
    // Sliding window with 3 frames: 0 and 1 have gone.
    EXPECT_EQ(s.refs(), "S2 S3 S4");
    EXPECT_EQ(s.list(5, 3), "S4 S3 S2");
    EXPECT_EQ(s.list(5, 2), "S4 S3");              // truncated
    EXPECT_EQ(s.list(5, 5), "S4 S3 S2 - -");       // what is missing stays null
    EXPECT_EQ(s.list(5, 0), "S4");                 // clamped to 1..32
    std::string longest = "S4 S3 S2";
    for (int i = 3; i < 32; ++i) longest += " -";
    EXPECT_EQ(s.list(5, 40), longest);             // at most 32
}

TEST(RefListInit, PicNumWrapsWithFrameNum)
{
    // 8.2.4.1: FrameNumWrap = FrameNum - MaxFrameNum for FrameNum > frame_num.
    Stream s(4, 4);
    s.idr(0);
    for (int fn = 1; fn <= 15; ++fn) s.decode(fn, 2 * fn, 1);
    EXPECT_EQ(s.refs(), "S12 S13 S14 S15");
    s.decode(0, 32, 1); // 12 slides out: FrameNumWrap -4 relative to 0
    s.decode(1, 34, 1); // then 13: -3 relative to 1
    EXPECT_EQ(s.refs(), "S14 S15 S0 S1");
    // At frame_num 2: PicNums 14 -> -2, 15 -> -1, 0 -> 0, 1 -> 1.
    EXPECT_EQ(s.list(2, 4), "S1 S0 S15 S14");
}

TEST(RefListInit, LongTermAfterShortTermByLongTermPicNum)
{
    Stream s(6, 5);
    s.idr(0, 0, 1);                 // IDR long_term_reference_flag: LongTermFrameIdx 0
    s.decode(1, 2, 1, {{4, 4, 0}}); // MaxLongTermFrameIdx 3
    s.decode(2, 4, 1, {{6, 3, 0}}); // current -> long-term 3
    s.decode(3, 6, 1, {{6, 1, 0}}); // current -> long-term 1
    s.decode(4, 8, 1);
    EXPECT_EQ(s.refs(), "L0=0 S1 L3=2 L1=3 S4");
    EXPECT_EQ(s.list(5, 5), "S4 S1 L0=0 L1=3 L3=2");
}

// ------------------------------------------------ 8.2.4.3 list modification

TEST(RefListModification, EachCommandKind)
{
    // Long-term L0 (the IDR), short-term 1..4; current frame_num 5, so
    // picNumLXPred starts at 5 and MaxPicNum is 16.
    struct Case {
        int active;
        std::vector<ListCmd> cmds;
        const char *list;
    } cases[] = {
        {5, {}, "S4 S3 S2 S1 L0=0"},
        {5, {{0, 0}}, "S4 S3 S2 S1 L0=0"},            // 5 - 1 = 4: already first
        {5, {{0, 2}}, "S2 S4 S3 S1 L0=0"},            // 5 - 3 = 2
        {5, {{0, 2}, {1, 0}}, "S2 S3 S4 S1 L0=0"},    // then 2 + 1 = 3
        {5, {{0, 3}, {0, 14}}, "S1 S2 S4 S3 L0=0"},   // 1, then 1 - 15 = -14 + 16 = 2
        {5, {{2, 0}}, "L0=0 S4 S3 S2 S1"},
        {5, {{0, 1}, {2, 0}, {0, 0}}, "S3 L0=0 S2 S4 S1"}, // 3, L0, then 3 - 1 = 2
        // Nothing with that number: the entry is null and the rest move down.
        {5, {{0, 5}}, "- S4 S3 S2 S1"},               // 5 - 6 -> 15 > 5 -> PicNum -1
        {5, {{1, 0}}, "- S4 S3 S2 S1"},               // 5 + 1 = 6 > 5 -> PicNum -10
        {5, {{2, 7}}, "- S4 S3 S2 S1"},
        {5, {{0, 2147483646}}, "- S4 S3 S2 S1"},      // 5 - 2^31 + 1 -> 6 > 5 -> -10
        // The same picture twice: the later one stays as the standard's
        // loop leaves it (only entries after the new one are compared).
        {5, {{0, 2}, {1, 15}}, "S2 S2 S4 S3 S1"},     // 2, then 2 + 16 -> 2
        {2, {{2, 0}}, "L0=0 S4"},
        {1, {{0, 1}}, "S3"},
        {2, {{0, 3}, {0, 0}, {0, 0}}, "S1 -"},         // 1, then 0 (the IDR is long-term); the third is past the end
        {7, {{2, 0}}, "L0=0 S4 S3 S2 S1 - -"},
        {7, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 0}}, "S4 S3 S2 S1 L0=0 - -"},
    };
    Stream s(6, 5);
    s.idr(0, 0, 1);
    for (int fn = 1; fn <= 4; ++fn) s.decode(fn, 2 * fn, 1);
    ASSERT_EQ(s.refs(), "L0=0 S1 S2 S3 S4");
    for (const Case &c : cases)
        EXPECT_EQ(s.list(5, c.active, c.cmds), c.list) << "case with " << c.cmds.size() << " commands";
}

TEST(RefListModification, MoreCommandsThanEntriesStopAtTheListEnd)
{
    Stream s(4, 4);
    s.idr(0);
    for (int fn = 1; fn <= 3; ++fn) s.decode(fn, 2 * fn, 1);
    std::vector<ListCmd> many(MAX_REF_LIST_COMMANDS, ListCmd{0, 0}); // 4 - 1 = 3, 2, 1, 0, -1...
    EXPECT_EQ(s.list(4, 2, many), "S3 S2");
    EXPECT_EQ(s.list(4, 32, many).substr(0, 14), "S3 S2 S1 S0 - ");
}

// ------------------------------------------------------------ 8.2.5 marking

TEST(Marking, SlidingWindowDropsLeastFrameNumWrapButNotLongTerm)
{
    Stream s(3, 2);
    s.idr(0, 0, 1);                  // L0
    s.decode(1, 2, 1);
    EXPECT_EQ(s.refs(), "L0=0 S1");
    s.decode(2, 4, 1);               // 1 + 1 = Max(2, 1): S1 goes, not L0
    EXPECT_EQ(s.refs(), "L0=0 S2");
    s.decode(3, 6, 0);               // non-reference: nothing moves
    EXPECT_EQ(s.refs(), "L0=0 S2");
    s.decode(3, 8, 1);
    EXPECT_EQ(s.refs(), "L0=0 S3");
    EXPECT_EQ(s.list(4, 2), "S3 L0=0");
}

TEST(Marking, SlidingWindowWithOneFrameAndWithNone)
{
    for (int max_refs : {0, 1}) { // Max(max_num_ref_frames, 1)
        Stream s(2, max_refs);
        s.idr(0);
        s.decode(1, 2, 1);
        s.decode(2, 4, 1);
        EXPECT_EQ(s.refs(), "S2");
    }
}

TEST(Marking, IdrMarksAllOthersUnused)
{
    Stream s(4, 4);
    s.idr(0, 0, 1);
    s.decode(1, 2, 1);
    s.decode(2, 4, 1);
    s.idr(0);
    EXPECT_EQ(s.refs(), "S0");
    s.idr(0, 0, 1);
    EXPECT_EQ(s.refs(), "L0=0");
    // IDR without long_term_reference_flag: "no long-term frame indices", so
    // long-term pictures made later need an MMCO 4 first in a well-formed stream.
    s.idr(0);
    s.decode(1, 2, 1, {{4, 1, 0}, {6, 0, 0}});
    EXPECT_EQ(s.refs(), "S0 L0=1");
}

TEST(Marking, EachMemoryManagementControlOperation)
{
    // Short-term 0..3 in a buffer of 5 reference frames; the current picture
    // has frame_num 4 (CurrPicNum 4, picNumX = 4 - (difference + 1)).
    struct Case {
        std::vector<Mmco> mmco;
        const char *refs;
        int mmco5;
    } cases[] = {
        {{}, "S0 S1 S2 S3 S4", 0},                                   // sliding window: 4 < 5
        {{{1, 0, 0}}, "S0 S1 S2 S4", 0},                             // picNumX 3
        {{{1, 3, 0}}, "S1 S2 S3 S4", 0},                             // picNumX 0
        {{{1, 0, 0}, {1, 0, 0}}, "S0 S1 S2 S4", 0},                  // 3 twice: once is enough
        {{{1, 4, 0}}, "S0 S1 S2 S3 S4", 0},                          // picNumX -1: none
        {{{4, 2, 0}, {3, 1, 0}}, "S0 S1 L0=2 S3 S4", 0},             // 2 -> long-term 0
        {{{4, 2, 0}, {3, 1, 1}, {3, 0, 1}}, "S0 S1 L1=3 S4", 0},     // 3 takes index 1 from 2
        {{{4, 1, 0}, {3, 3, 0}, {2, 0, 0}}, "S1 S2 S3 S4", 0},       // 0 -> L0, then LongTermPicNum 0 unused
        {{{4, 1, 0}, {3, 3, 0}, {2, 1, 0}}, "L0=0 S1 S2 S3 S4", 0},  // LongTermPicNum 1: none
        {{{4, 3, 0}, {3, 0, 2}, {3, 1, 1}, {4, 2, 0}}, "S0 S1 L1=2 S4", 0}, // index 2 > MaxLongTermFrameIdx 1
        {{{4, 2, 0}, {3, 0, 1}, {4, 0, 0}}, "S0 S1 S2 S4", 0},       // plus1 0: no long-term indices
        {{{4, 1, 0}, {6, 0, 0}}, "S0 S1 S2 S3 L0=4", 0},             // current -> long-term 0
        {{{4, 2, 0}, {3, 3, 1}, {6, 1, 0}}, "S1 S2 S3 L1=4", 0},     // current takes index 1 from 0
        {{{5, 0, 0}}, "S0", 1},                                      // all unused; frame_num 0 after
        {{{5, 0, 0}, {4, 1, 0}, {6, 0, 0}}, "L0=0", 1},
        {{{3, 0, 16}}, "S0 S1 S2 S3 S4", 0},                         // index past 16 frames: left out
        {{{3, 9, 0}}, "S0 S1 S2 S3 S4", 0},                          // picNumX -6: none
        {{{7, 0, 0}, {0, 0, 0}}, "S0 S1 S2 S3 S4", 0},               // no such operations
    };
    for (const Case &c : cases) {
        Stream s(6, 5);
        s.idr(0);
        for (int fn = 1; fn <= 3; ++fn) s.decode(fn, 2 * fn, 1);
        picture *cur = s.decode(4, 8, 1, c.mmco);
        SCOPED_TRACE(::testing::Message() << "first operation " << (c.mmco.empty() ? 0 : c.mmco[0].op)
                                          << ", " << c.mmco.size() << " operations");
        EXPECT_EQ(s.refs(), c.refs);
        EXPECT_EQ(cur->mmco5, c.mmco5);
    }
}

TEST(Marking, TooManyReferencesForTheDeclaredCountLoseTheOldest)
{
    // A damaged stream makes a long-term picture of every frame with a
    // declared count of 2: the oldest short-term ones give way, and the buffer
    // never holds more than it has.
    Stream s(3, 2);
    s.idr(0);
    s.decode(1, 2, 1, {{4, 16, 0}, {3, 0, 5}});
    s.decode(2, 4, 1, {{3, 0, 6}});
    s.decode(3, 6, 1, {{3, 0, 7}});
    picture *all[DPB_MAX_FRAMES];
    EXPECT_LE(dpb_pictures(s.d, all), 3);
    EXPECT_EQ(s.list(4, 4).find("S0"), std::string::npos);
}

// --------------------------------------------------- 8.2.5.2 frame_num gaps

TEST(FrameNumGap, NonExistingFramesSlideThroughTheWindow)
{
    Stream s(4, 3);
    s.idr(0);
    s.decode(1, 2, 1);
    s.gap(1, 5); // frames 2, 3, 4: 0 goes at 3, 1 at 4
    EXPECT_EQ(s.refs(), "N2 N3 N4");
    EXPECT_EQ(s.list(5, 3), "N4 N3 N2");
    picture *l[32];
    dpb_ref_list_p(s.d, 5, 16, 1, nullptr, l);
    ASSERT_NE(l[0], nullptr);
    EXPECT_EQ(l[0]->f, nullptr);
    EXPECT_EQ(l[0]->non_existing, 1);
    s.decode(5, 10, 1);
    EXPECT_EQ(s.refs(), "N3 N4 S5");
    s.flush();
    EXPECT_EQ(s.output, (std::vector<int>{0, 2, 10})); // never a non-existing frame
}

TEST(FrameNumGap, WrapsAroundMaxFrameNumAndNoGapIsNothing)
{
    Stream s(4, 4);
    s.idr(0);
    for (int fn = 1; fn <= 14; ++fn) s.decode(fn, 2 * fn, 1);
    s.gap(14, 2); // 15 (11 goes), 0 (12 goes), 1 (13 goes)
    EXPECT_EQ(s.refs(), "S14 N15 N0 N1");
    s.gap(1, 2); // frame_num = PrevRefFrameNum + 1: no gap
    s.gap(2, 2); // the same frame_num: no gap either
    EXPECT_EQ(s.refs(), "S14 N15 N0 N1");
    EXPECT_EQ(s.list(2, 4), "N1 N0 N15 S14");
}

TEST(FrameNumGap, LongGapsEndWithTheLastFramesAndOutputInOrder)
{
    for (int MaxFrameNum : {256, 1 << 16}) {
        SCOPED_TRACE(MaxFrameNum);
        Stream s(3, 2, MaxFrameNum);
        s.idr(0);
        s.decode(1, 4, 1);
        s.decode(2, 2, 0);
        s.gap(1, MaxFrameNum - 1);
        EXPECT_EQ(s.refs(), "N" + std::to_string(MaxFrameNum - 3) + " N" + std::to_string(MaxFrameNum - 2));
        s.flush();
        EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4}));
    }
}

// ----------------------------------------------------------- C.4.5 bumping

TEST(Bumping, OutputFollowsPicOrderCntAsTheBufferFills)
{
    // Buffer of 2, one reference frame. Each row: a picture, and what leaves
    // the buffer when it is stored (C.4.5.1-3 worked through).
    struct Step {
        int frame_num, poc, ref;
        std::vector<int> out;
    } steps[] = {
        {0, 0, 1, {}},   // IDR
        {1, 6, 1, {}},   // 0 slides out of reference, both wait
        {2, 2, 0, {0}},  // full: 2 is not below 0, 0 is bumped (and emptied)
        {2, 4, 0, {2}},  // full: 2 is bumped
        {2, 12, 1, {4}}, // 6 slides out; full: 4 bumped
        {3, 8, 0, {6}},  // 6 bumped, no longer a reference: emptied
        {3, 10, 0, {8}},
    };
    Stream s(2, 1);
    for (const Step &st : steps) {
        s.output.clear();
        if (st.frame_num == 0)
            s.idr(st.poc);
        else
            s.decode(st.frame_num, st.poc, st.ref);
        EXPECT_EQ(s.output, st.out) << "storing POC " << st.poc;
    }
    s.output.clear();
    s.flush();
    EXPECT_EQ(s.output, (std::vector<int>{10, 12}));
}

TEST(Bumping, NonReferencePictureBeforeEverythingWaitingLeavesAtOnce)
{
    // Buffer of 1: C.4.5.2 outputs such a picture without storing it.
    struct Step {
        int frame_num, poc, ref;
        std::vector<int> out;
    } steps[] = {
        {0, 0, 1, {}},
        {1, 8, 1, {0}},   // full: 0 bumped
        {2, 4, 0, {4}},   // 4 < 8: out at once
        {2, 6, 0, {6}},
        {2, 16, 1, {8}},
        // 20 > 16: 16 is bumped first, but stays as a reference, so the
        // buffer is still full and 20 is now before everything waiting.
        {3, 20, 0, {16, 20}},
    };
    Stream s(1, 1);
    for (const Step &st : steps) {
        s.output.clear();
        if (st.frame_num == 0)
            s.idr(st.poc);
        else
            s.decode(st.frame_num, st.poc, st.ref);
        EXPECT_EQ(s.output, st.out) << "storing POC " << st.poc;
    }
    s.output.clear();
    s.flush();
    EXPECT_TRUE(s.output.empty());
}

TEST(Bumping, IdrOutputsOrDiscardsWhatWaits)
{
    for (int no_output : {0, 1}) {
        SCOPED_TRACE(no_output);
        Stream s(3, 3);
        s.idr(0);
        s.decode(1, 4, 1);
        s.decode(2, 2, 1);
        EXPECT_TRUE(s.output.empty());
        s.idr(0, no_output);
        EXPECT_EQ(s.refs(), "S0");
        s.decode(1, 2, 1);
        s.flush();
        if (no_output)
            EXPECT_EQ(s.output, (std::vector<int>{0, 2}));
        else
            EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4, 0, 2}));
    }
}

TEST(Bumping, Mmco5OutputsWhatWaitsAndRestartsTheOrder)
{
    Stream s(3, 3);
    s.idr(0);
    s.decode(1, 4, 1);
    s.decode(2, 2, 1);
    picture *p = s.decode(3, 10, 1, {{5, 0, 0}});
    EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(p->mmco5, 1);
    EXPECT_EQ(p->frame_num, 0);
    EXPECT_EQ(p->PicOrderCnt, 0); // tempPicOrderCnt subtracted
    s.decode(1, 2, 1);
    EXPECT_EQ(s.list(2, 2), "S1 S0");
    s.flush();
    EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4, 0, 2}));
}

TEST(Bumping, FlushKeepsReferencesForTheNextPictures)
{
    Stream s(3, 3);
    s.idr(0);
    s.decode(1, 4, 1);
    s.decode(2, 2, 0);
    s.flush();
    EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(s.refs(), "S0 S1");
    EXPECT_EQ(s.list(2, 2), "S1 S0");
    s.flush(); // nothing more
    EXPECT_EQ(s.output.size(), 3u);
}

TEST(Bumping, FullOfReferencesWithNothingToOutput)
{
    // A damaged stream declares more references than the buffer holds; once
    // they are all output, storing one more must still find room.
    Stream s(2, 4);
    s.idr(0);
    s.decode(1, 2, 1);
    s.flush();
    s.decode(2, 4, 1);
    EXPECT_EQ(s.refs(), "S1 S2");
    s.flush();
    EXPECT_EQ(s.output, (std::vector<int>{0, 2, 4}));
}

// ------------------------------------------------------- records and frames

TEST(Records, NewPictureNeverHandsOutAFrameInUse)
{
    // Each picture paints its frame with its own value: a frame handed out
    // again while still referenced or waiting for output would show another.
    std::mt19937 rng(7);
    for (int size = 1; size <= DPB_MAX_FRAMES; size += 5) {
        SCOPED_TRACE(size);
        dpb *d = dpb_create(16, 16, size);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> paint;
        int poc = 0;
        for (int n = 0; n < 300; ++n) {
            picture *p = dpb_new_picture(d);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->f, nullptr);
            p->id = n; // the caller's own numbering, kept by the record
            paint.push_back(uint8_t(rng()));
            memset(p->f->L, paint[n], size_t(p->f->Lpitch) * p->f->Lheight);
            const bool idr = n % 50 == 0;
            p->frame_num = idr ? 0 : n % 16;
            poc = idr ? 0 : poc + 2;
            p->TopFieldOrderCnt = p->BottomFieldOrderCnt = p->PicOrderCnt = poc + int(rng() % 5);
            const int ref = idr || rng() % 3 != 0;
            dpb_store_picture(d, p, idr, ref, 0, 0, nullptr, size, 16);
            while (picture *o = dpb_output(d)) ASSERT_EQ(o->f->L[0], paint[o->id]);
            picture *all[DPB_MAX_FRAMES];
            const int k = dpb_pictures(d, all);
            for (int i = 0; i < k; ++i) ASSERT_EQ(all[i]->f->L[255], paint[all[i]->id]);
        }
        dpb_free(d);
    }
}

TEST(Records, CallerThatNeverDrainsNorStoresStillGetsRecords)
{
    dpb *d = dpb_create(16, 16, 2);
    ASSERT_NE(d, nullptr);
    for (int n = 0; n < 40; ++n) {
        picture *p = dpb_new_picture(d);
        ASSERT_NE(p, nullptr);
        p->frame_num = n % 16;
        p->PicOrderCnt = p->TopFieldOrderCnt = p->BottomFieldOrderCnt = n;
        if (n % 3 != 2) dpb_store_picture(d, p, n == 0, 1, 0, 0, nullptr, 2, 16);
    }
    picture local;
    memset(&local, 0, sizeof local);
    dpb_store_picture(d, &local, 0, 1, 0, 0, nullptr, 2, 16); // not its record: ignored
    dpb_flush(d);
    int out = 0;
    while (dpb_output(d)) ++out;
    EXPECT_GT(out, 0);
    dpb_free(d);
}

// Whatever a stream asks for, the buffer keeps its bounds (checked by the
// sanitizer build): random pictures, commands and gaps.
TEST(Records, RandomCommandsKeepTheBufferWithinBounds)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        const int size = 1 + int(rng() % DPB_MAX_FRAMES);
        const int max_refs = int(rng() % 18);
        const int MaxFrameNum = 16 << (rng() % 4);
        dpb *d = dpb_create(16, 16, size);
        ASSERT_NE(d, nullptr);
        int frame_num = 0;
        for (int n = 0; n < 400; ++n) {
            slice_ref_commands c;
            memset(&c, 0, sizeof c);
            c.mmco_count = int(rng() % 5);
            for (int i = 0; i < c.mmco_count; ++i) {
                mmco_command &m = c.mmco[i];
                m.memory_management_control_operation = int(rng() % 8);
                m.difference_of_pic_nums_minus1 = int(rng() % 40) - 2;
                m.long_term_pic_num = int(rng() % 20) - 2;
                m.long_term_frame_idx = int(rng() % 20) - 2;
                m.max_long_term_frame_idx_plus1 = int(rng() % 20) - 2;
            }
            c.list_command_count = int(rng() % 40) - 3;
            for (int i = 0; i < MAX_REF_LIST_COMMANDS; ++i) {
                ref_list_command &l = c.list_commands[i];
                l.modification_of_pic_nums_idc = int(rng() % 4);
                l.abs_diff_pic_num_minus1 = int(rng()) >> int(rng() % 31);
                l.long_term_pic_num = int(rng() % 40) - 4;
            }
            if (rng() % 10 == 0) {
                const int next = int(rng() % MaxFrameNum);
                dpb_fill_frame_num_gap(d, frame_num, next, max_refs, MaxFrameNum);
                frame_num = next;
            }
            picture *l[32];
            dpb_ref_list_p(d, frame_num, MaxFrameNum, int(rng() % 34), &c, l);
            picture *p = dpb_new_picture(d);
            ASSERT_NE(p, nullptr);
            const int idr = rng() % 30 == 0;
            p->frame_num = idr ? 0 : frame_num;
            p->PicOrderCnt = p->TopFieldOrderCnt = p->BottomFieldOrderCnt = int(rng() % 64) - 8;
            const int ref = idr || rng() % 4 != 0;
            dpb_store_picture(d, p, idr, ref, int(rng() % 2), int(rng() % 2), &c, max_refs, MaxFrameNum);
            picture *all[DPB_MAX_FRAMES];
            ASSERT_LE(dpb_pictures(d, all), size);
            if (rng() % 20 == 0) dpb_flush(d);
            while (picture *o = dpb_output(d)) ASSERT_NE(o->f, nullptr);
            if (ref) frame_num = (p->frame_num + 1) % MaxFrameNum;
        }
        dpb_free(d);
    }
}

} // namespace
