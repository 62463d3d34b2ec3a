// The macroblock record: hand-built CAVLC macroblocks read into it give the
// fields their syntax says, consume exactly their bits, and leave the
// neighbour values a context-adaptive reader needs in the picture's arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "dsp.h"
#include "cavlc_writer.h"
#include "input_inline.h"
#include "main.h"
#include "mb_record.h"
#include "mode_pred.h"
#include "residual.h"
#include "slice.h"
#include "stream_builder.h"

namespace {

using testing_bits::BitWriter;

// Checks the macroblock reader by writing syntax elements bit by bit and comparing what comes
// back. Each entry of the case table pairs a writer with a check; read_case runs the written bits
// through read_macroblock_cavlc on a small cleared picture, and the parameterised test compares
// the bits consumed with the bits written before calling the check. The checks look at both the
// returned record and the picture's neighbour arrays, so the mode_pred_info has to live until the
// check is done, and the test frees it. Two further tests go through the slice loops instead, one
// with the global NAL reader and one with a reader of its own.
constexpr int kP = 0, kI = 2;
constexpr int kQp = 26;

// The neighbour arrays' packings, written out plainly.
int32_t mvd_entry(int x, int y) { return int32_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16); }
// Quarter 0 sits in the lowest byte, so refs_entry(2, 2, 0, 0) is 0x0202. Going through uint8_t
// keeps a negative index from spreading its sign into the other quarters' bytes; four indices of
// -1 give the word -1.
int32_t refs_entry(int q0, int q1, int q2, int q3)
{
    return int32_t(uint32_t(uint8_t(q0)) | uint32_t(uint8_t(q1)) << 8 | uint32_t(uint8_t(q2)) << 16 |
                   uint32_t(uint8_t(q3)) << 24);
}

// Result of one read. It holds mpi as a plain pointer with no destructor, so whoever receives a
// Read must free it.
struct Read {
    mode_pred_info *mpi;
    mb_record m;
    bool ok;
    int64_t consumed;
    int64_t written;
    // Arrays read through this are laid out in raster order over the whole picture, a row being
    // TbPitch blocks; the ones read through mb_block keep a macroblock's 16 blocks together.
    int block(const int32_t *a, int bx, int by) const { return a[by * mpi->TbPitch + bx]; }
    // Macroblock 0's entry of 4x4 block (bx, by) in an array of 16 per macroblock.
    int mb_block(const int32_t *a, int bx, int by) const { return a[4 * by + bx]; }
};

struct RecordCase {
    const char *name;
    int slice_type;
    int refs;  // num_ref_idx_l0_active
    std::function<void(BitWriter &)> write;
    std::function<void(const Read &)> check;
};

std::vector<uint8_t> pcm_samples()
{
    std::vector<uint8_t> s(384);
    // 13 is odd, so 256 consecutive samples all differ and a shifted or swapped copy shows up.
    // Sample 0 is 7, sample 19 is 254 and sample 20 wraps to 11.
    for (int i = 0; i < 384; ++i) s[i] = uint8_t(i * 13 + 7);
    return s;
}

// Luma block 0 of a coded quarter with one level; its three neighbours in the
// quarter see nC 0 or 1, which share a coeff_token table with nC 0.
const int kBlock0[16] = {0, 0, -3};

void write_quarter0(BitWriter &w)
{
    const int zero[16] = {};
    testing_cavlc::write_residual_block(w, kBlock0, 16, 0);
    // A set luma pattern bit covers all four 4x4 blocks of the quarter, so the empty ones still
    // need their coeff_token; without them the reader would run out of step.
    for (int b = 1; b < 4; ++b) testing_cavlc::write_residual_block(w, zero, 16, 0);
}

// DC levels in scan order. The zeros between the levels make the reader place them by total_zeros
// and run_before: four levels and three zeros, the last level at index 6.
const int kDc[16] = {5, -1, 0, 2, 0, 0, 1};

// What the inter cases share. A P macroblock has no list 1 motion, so that list's reference word
// is -1 in all four quarters and its differences are zero.
void expect_inter_neighbours(const Read &r, int32_t refs)
{
    EXPECT_EQ(r.mpi->MbFlags[0], int32_t(MB_INTER));
    EXPECT_EQ(r.mpi->MbRefIdx[0][0], refs);
    EXPECT_EQ(r.mpi->MbRefIdx[1][0], -1);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(r.mb_block(r.mpi->Mvd[1], b % 4, b / 4), 0);
}

// Writers begin at mb_type, because the macroblock reader is called directly and no mb_skip_run
// precedes it. In the P cases a closing ue(0) is coded_block_pattern codeNum 0, which means
// nothing coded for inter macroblocks.
const RecordCase kCases[] = {
    {"P_L0_16x16: one difference, pattern 0", kP, 1,
     [](BitWriter &w) { w.ue(0).se(3).se(-2).ue(0); },
     [](const Read &r) {
         EXPECT_EQ(r.m.flags, MB_INTER);
         EXPECT_EQ(r.m.mb_type, 0);
         EXPECT_EQ(r.m.num_parts, 1);
         EXPECT_EQ(r.m.part_width, 16);
         EXPECT_EQ(r.m.part_height, 16);
         EXPECT_EQ(r.m.mvd[0][0][0], 3);
         EXPECT_EQ(r.m.mvd[0][0][1], -2);
         EXPECT_EQ(r.m.ref_idx[0][0], 0);
         EXPECT_EQ(r.m.ref_idx[1][0], -1);
         EXPECT_EQ(r.m.cbp_luma, 0);
         EXPECT_EQ(r.m.cbp_chroma, 0);
         // With pattern 0 no mb_qp_delta is in the stream, so the quantiser stays the one handed
         // in through the setup.
         EXPECT_EQ(r.m.qp, kQp);
         expect_inter_neighbours(r, refs_entry(0, 0, 0, 0));
         EXPECT_EQ(r.mpi->MbCbp[0], 0);
         for (int b = 0; b < 16; ++b) EXPECT_EQ(r.mb_block(r.mpi->Mvd[0], b % 4, b / 4), mvd_entry(3, -2));
     }},
    {"P_L0_L0_16x8 with three references: ue(v) indices", kP, 3,
     [](BitWriter &w) { w.ue(1).ue(2).ue(0).se(1).se(2).se(-3).se(4).ue(0); },
     [](const Read &r) {
         EXPECT_EQ(r.m.num_parts, 2);
         EXPECT_EQ(r.m.part_width, 16);
         EXPECT_EQ(r.m.part_height, 8);
         // Both partitions' indices come before the first difference: 2 and 0, then (1, 2) and
         // (-3, 4).
         EXPECT_EQ(r.m.ref_idx[0][0], 2);
         EXPECT_EQ(r.m.ref_idx[0][1], 0);
         EXPECT_EQ(r.m.mvd[0][1][0], -3);
         EXPECT_EQ(r.m.mvd[0][1][1], 4);
         // The upper 16x8 partition covers quarters 0 and 1, the lower one quarters 2 and 3, so
         // index 2 fills the first two bytes.
         expect_inter_neighbours(r, refs_entry(2, 2, 0, 0));
         for (int b = 0; b < 16; ++b)
             EXPECT_EQ(r.mb_block(r.mpi->Mvd[0], b % 4, b / 4), b < 8 ? mvd_entry(1, 2) : mvd_entry(-3, 4));
     }},
    {"P_L0_L0_8x16 with two references: inverted one-bit indices", kP, 2,
     [](BitWriter &w) { w.ue(2).bits("1 0").se(-5).se(6).se(7).se(-8).ue(0); },
     [](const Read &r) {
         EXPECT_EQ(r.m.part_width, 8);
         EXPECT_EQ(r.m.part_height, 16);
         // With two references the index is one inverted bit: the written 1 is index 0 and the
         // written 0 is index 1.
         EXPECT_EQ(r.m.ref_idx[0][0], 0);
         EXPECT_EQ(r.m.ref_idx[0][1], 1);
         // The left 8x16 partition covers quarters 0 and 2, so the indices alternate in the packed
         // word.
         expect_inter_neighbours(r, refs_entry(0, 1, 0, 1));
         for (int b = 0; b < 16; ++b)
             EXPECT_EQ(r.mb_block(r.mpi->Mvd[0], b % 4, b / 4), b % 4 < 2 ? mvd_entry(-5, 6) : mvd_entry(7, -8));
     }},
    {"P_8x8, sub types 0..3: indices per quarter, differences at 4 * quarter + part", kP, 2,
     [](BitWriter &w) {
         // All four sub types come first, then the four indices. The inverted bits 0 1 1 0 stand
         // for indices 1, 0, 0, 1.
         w.ue(3).ue(0).ue(1).ue(2).ue(3).bits("0 1 1 0");
         // Nine differences for 1 + 2 + 2 + 4 parts; the i-th, from 1, is (i, -i), so a value
         // tells its place in the stream.
         for (int i = 0; i < 9; ++i) w.se(i + 1).se(-i - 1);
         w.ue(0);
     },
     [](const Read &r) {
         EXPECT_EQ(r.m.num_parts, 4);
         const int parts[4] = {1, 2, 2, 4};
         int n = 1;
         for (int i = 0; i < 4; ++i) {
             EXPECT_EQ(r.m.sub[i].sub_mb_type, i);
             EXPECT_EQ(r.m.sub[i].NumSubMbPart, parts[i]);
             EXPECT_EQ(r.m.ref_idx[0][i], i == 0 || i == 3 ? 1 : 0);
             // n follows the stream without gaps while the record's slots have them: quarter 1's
             // second part is difference 3 in slot 5, and quarter 3's last part is difference 9 in
             // slot 15.
             for (int p = 0; p < parts[i]; ++p, ++n) {
                 EXPECT_EQ(r.m.mvd[0][4 * i + p][0], n);
                 EXPECT_EQ(r.m.mvd[0][4 * i + p][1], -n);
             }
         }
         expect_inter_neighbours(r, refs_entry(1, 0, 0, 1));
         // Quarter 1 (8x4 halves): its lower half, block (2, 1), has the third difference.
         EXPECT_EQ(r.mb_block(r.mpi->Mvd[0], 3, 1), mvd_entry(3, -3));
         // Quarter 3 (4x4 parts): its last block, (3, 3), the ninth.
         EXPECT_EQ(r.mb_block(r.mpi->Mvd[0], 3, 3), mvd_entry(9, -9));
     }},
    {"P_8x8ref0: no index read, every quarter index 0", kP, 3,
     [](BitWriter &w) {
         // Three references are active, which would normally call for indices, yet none are
         // written here. A reader that expected them would take the differences for indices and
         // lose its place.
         w.ue(4).ue(0).ue(0).ue(0).ue(0);
         for (int i = 0; i < 4; ++i) w.se(i).se(-i);
         w.ue(0);
     },
     [](const Read &r) {
         for (int i = 0; i < 4; ++i) EXPECT_EQ(r.m.ref_idx[0][i], 0);
         // Slot 12 is 4 * 3 + 0, the single part of quarter 3, whose difference was written as (3,
         // -3).
         EXPECT_EQ(r.m.mvd[0][12][0], 3);
         expect_inter_neighbours(r, 0);
     }},
    {"P_L0_16x16 with luma quarter 0 coded: mb_qp_delta and levels in scan order", kP, 1,
     [](BitWriter &w) {
         w.ue(0).se(0).se(0).ue(2).se(-3);
         write_quarter0(w);
     },
     [](const Read &r) {
         // codeNum 2 maps to pattern 1 for inter prediction: luma quarter 0 alone, no chroma.
         EXPECT_EQ(r.m.cbp_luma, 1);
         EXPECT_EQ(r.m.cbp_chroma, 0);
         EXPECT_EQ(r.m.qp, kQp - 3);
         // Below 30 the chroma table leaves the quantiser as it is, so 23 serves for both.
         EXPECT_EQ(r.m.qpc, kQp - 3);
         for (int k = 0; k < 16; ++k) EXPECT_EQ(r.m.levels.LumaLevel[0][k], kBlock0[k]) << k;
         for (int b = 1; b < 4; ++b)
             for (int k = 0; k < 16; ++k) EXPECT_EQ(r.m.levels.LumaLevel[b][k], 0);
         // The neighbour count is the number of nonzero levels, not their size: block 0 has the
         // single level -3 and counts 1.
         EXPECT_EQ(r.block(r.mpi->TotalCoeffL, 0, 0), 1);
         EXPECT_EQ(r.block(r.mpi->TotalCoeffL, 1, 0), 0);
         EXPECT_EQ(r.mpi->MbCbp[0], 1);
     }},
    {"I_NxN: predicted flags and remaining modes by block, chroma mode", kI, 1,
     [](BitWriter &w) {
         w.ue(0);
         // Every third block sends just the flag that takes the predicted mode; the others send a
         // 0 and three bits of remaining mode. That is 6 * 1 + 10 * 4 = 46 bits, and block 10, for
         // one, sends 2.
         for (int b = 0; b < 16; ++b) {
             if (b % 3 == 0)
                 w.bits("1");
             else
                 w.bits("0").put(b % 8, 3);
         }
         w.ue(2).ue(3);  // intra_chroma_pred_mode 2; Intra 4x4 pattern codeNum 3: nothing coded
     },
     [](const Read &r) {
         EXPECT_EQ(r.m.flags, MB_INTRA_4X4);
         // -1 stands for a block that uses its predicted mode, which keeps it apart from a
         // remaining mode of 0.
         for (int b = 0; b < 16; ++b) EXPECT_EQ(r.m.intra4x4_rem[b], b % 3 == 0 ? -1 : b % 8) << b;
         EXPECT_EQ(r.m.intra_chroma_mode, 2);
         EXPECT_EQ(r.m.cbp_luma, 0);
         EXPECT_EQ(r.m.cbp_chroma, 0);
         EXPECT_EQ(r.mpi->MbFlags[0], int32_t(MB_INTRA_4X4));
         EXPECT_EQ(r.mpi->MbChromaPred[0], 2);
     }},
    {"Intra 16x16 (mode 2, no AC): mode, quantiser, DC levels", kI, 1,
     [](BitWriter &w) {
         // mb_type 3 is prediction mode 2 with neither chroma nor AC luma. Intra 16x16 carries
         // mb_qp_delta and the DC block even when its pattern is 0, so both follow the chroma mode
         // here.
         w.ue(3).ue(1).se(5);
         testing_cavlc::write_residual_block(w, kDc, 16, 0);
     },
     [](const Read &r) {
         EXPECT_EQ(r.m.flags, MB_INTRA_16X16);
         EXPECT_EQ(r.m.intra16x16_mode, 2);
         EXPECT_EQ(r.m.intra_chroma_mode, 1);
         EXPECT_EQ(r.m.qp, kQp + 5);
         EXPECT_EQ(r.m.qpc, 30);  // the chroma table at qPI 31
         for (int k = 0; k < 16; ++k) EXPECT_EQ(r.m.levels.Intra16x16DCLevel[k], kDc[k]) << k;
         EXPECT_EQ(r.mpi->MbChromaPred[0], 1);
     }},
    {"I_PCM in a P slice: samples after the alignment", kP, 1,
     [](BitWriter &w) {
         // In a P slice the intra types come after the five inter ones, so I_PCM is 5 + 25 = 30.
         w.ue(30);
         stream_builder::put_pcm_samples(w, pcm_samples().data());
     },
     [](const Read &r) {
         EXPECT_EQ(r.m.flags, MB_PCM);
         const auto s = pcm_samples();
         EXPECT_EQ(memcmp(r.m.pcm, s.data(), 384), 0);
         // A PCM macroblock counts as 16 coefficients in a block, the value later neighbours
         // derive their nC from.
         EXPECT_EQ(r.block(r.mpi->TotalCoeffL, 3, 3), 16);
         // Luma pattern 15 in the low four bits and chroma pattern 2 above them: 2 * 16 + 15 =
         // 0x2F.
         EXPECT_EQ(r.mpi->MbCbp[0], 0x2F);
         EXPECT_EQ(r.mpi->MbFlags[0], int32_t(MB_PCM));
     }},
    {"rejected mb_type: an inter macroblock without partitions", kP, 1,
     [](BitWriter &w) { w.ue(31).ue(0); },
     [](const Read &r) {
         // mb_type 31 is one past the last P slice code. The read still returns true and consumes
         // the pattern's ue(0), but with num_parts -1 no index or difference is taken from the
         // stream.
         EXPECT_EQ(r.m.flags, MB_INTER);
         EXPECT_EQ(r.m.mb_type, -1);
         EXPECT_EQ(r.m.num_parts, -1);
         EXPECT_EQ(r.mpi->MbMode[0], -1);
         EXPECT_EQ(r.mpi->MbRefIdx[0][0], -1);
     }},
};

// Parses the written bits as macroblock 0 of a picture of two by two macroblocks. The caller must
// free the returned mpi, also when ok is false.
Read read_case(const RecordCase &c, const BitWriter &w)
{
    // The code tables have to be set up before the CAVLC read.
    init_code_tables();
    Read out{};
    out.mpi = alloc_mode_pred_info(32, 32);
    clear_mode_pred_info(out.mpi);
    std::vector<uint8_t> bytes = w.bytes();
    bitreader r{bytes.data(), int(bytes.size()), 0, 0};
    const mb_read_setup setup{out.mpi, c.slice_type, 0, kQp, 0, c.refs};
    out.ok = read_macroblock_cavlc(r, setup, out.m);
    out.consumed = bits::position(r);
    // Compared with the count of bits written rather than bytes, so one bit too many or too few is
    // noticed.
    out.written = int64_t(w.size_bits());
    return out;
}

class RecordFields : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordFields, ReadAsTheSyntaxSays)
{
    const RecordCase &c = GetParam();
    BitWriter w;
    c.write(w);
    Read r = read_case(c, w);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, r.written);
    c.check(r);
    // Comes after the check, which reads the neighbour arrays through r.mpi. The EXPECT macros
    // don't return early, so a failed comparison still gets here.
    free_mode_pred_info(r.mpi);
}

// Test names may hold only letters, digits and underscores; the cases' names have spaces and
// colons, so the index is used.
INSTANTIATE_TEST_SUITE_P(MbRecord, RecordFields, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// Syntax no encoder writes ends the read with false.
TEST(MbRecord, OutOfRangeValuesAreRefused)
{
    // Each value is the first past its range: the pattern's codeNums run from 0 to 47, and three
    // active references allow indices 0 to 2.
    struct {
        const char *name;
        int refs;
        std::function<void(BitWriter &)> write;
    } cases[] = {
        {"coded_block_pattern codeNum 48", 1, [](BitWriter &w) { w.ue(0).se(0).se(0).ue(48); }},
        {"ref_idx_l0 3 of three", 3, [](BitWriter &w) { w.ue(0).ue(3).se(0).se(0).ue(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.write(w);
        // The two functions can be empty because read_case uses just the slice type and the
        // reference count of the case; the bits are already written.
        Read r = read_case(RecordCase{c.name, kP, c.refs, nullptr, nullptr}, w);
        EXPECT_FALSE(r.ok);
        free_mode_pred_info(r.mpi);
    }
}

// Through the slice loop: a skip run's macroblocks are P_Skip by number and
// skipped by flag, the coded one after it is not.
TEST(MbRecord, SkipRunMarksSkippedMacroblocks)
{
    init_code_tables();
    const int w = 3, h = 1;
    frame *cur = alloc_frame(16 * w, 16 * h), *ref = alloc_frame(16 * w, 16 * h);
    mode_pred_info *mpi = alloc_mode_pred_info(16 * w, 16 * h);
    slice_header sh{};
    seq_parameter_set sps{};
    pic_parameter_set pps{};
    sps.PicWidthInMbs = w;
    sps.FrameHeightInMbs = h;
    sh.slice_type = kP;
    sh.SliceQPY = kQp;
    BitWriter bw;
    // mb_skip_run 2, then the third macroblock: mb_type 0, difference (1, 1), pattern 0, and the
    // trailing bits that end the slice.
    bw.ue(2).ue(0).se(1).se(1).ue(0).trailing();
    // Fills the global nalu that decode_slice_data is given next, so it must come first.
    stream_builder::load_nal_payload(bw.bytes());
    decode_slice_data(&sh, &sps, &pps, &nalu, cur, ref, mpi);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(mpi->MbFlags[i], int32_t(MB_INTER | MB_SKIP)) << i;
        EXPECT_EQ(mpi->MbMode[i], MB_TYPE_P_SKIP) << i;
    }
    EXPECT_EQ(mpi->MbFlags[2], int32_t(MB_INTER));
    // Mvd holds 16 entries per macroblock, so 2 * 16 is the first block of macroblock 2.
    EXPECT_EQ(mpi->Mvd[0][2 * 16], mvd_entry(1, 1));
    EXPECT_EQ(mpi->MbRefIdx[0][2], 0);
    free_frame(cur);
    free_frame(ref);
    free_mode_pred_info(mpi);
}

// The standard rules' entry reads only the reader it is given, up to the stop
// bit position it is told, and leaves that reader after the slice data; the
// global reader stays where it was.
TEST(MbRecord, StandardSliceReadsTheGivenReader)
{
    init_code_tables();
    const int w = 2, h = 1;
    frame *cur = alloc_frame(16 * w, 16 * h), *ref = alloc_frame(16 * w, 16 * h);
    mode_pred_info *mpi = alloc_mode_pred_info(16 * w, 16 * h);
    clear_mode_pred_info(mpi);
    slice_header sh{};
    pic_parameter_set pps{};
    sh.slice_type = kI;
    sh.SliceQPY = kQp;
    const auto samples = pcm_samples();
    BitWriter bw;
    for (int i = 0; i < w; ++i) {
        bw.ue(25);
        stream_builder::put_pcm_samples(bw, samples.data());
    }
    // Taken before trailing() adds the stop bit, so it is both the end of the slice data and the
    // stop bit's position.
    const int64_t stop = int64_t(bw.size_bits());
    bw.trailing();
    std::vector<uint8_t> bytes = bw.bytes();
    bytes.insert(bytes.end(), 16, 0xFF);  // past the stop bit: never read

    // The global reader on other bytes, somewhere in them.
    stream_builder::load_nal_payload(std::vector<uint8_t>(64, 0x55));
    // A position away from the start in both byte and bit, so that a reset as well as an advance
    // of the global reader would show.
    nal_pos = 3;
    nal_bit = 5;

    slice_context ctx{};
    ctx.sh = &sh;
    ctx.pps = &pps;
    ctx.cur = cur;
    ctx.mpi = mpi;
    ctx.num_ref_idx_active[0] = 1;
    for (int i = 0; i < MAX_REF_LIST; ++i) {
        ctx.ref_frames[0][i] = ref;
        ctx.ref_ids[0][i] = -2;
    }
    ctx.dsp = &dsp;
    bitreader r{bytes.data(), int(bytes.size()), 0, 0};
    ctx.reader = &r;
    ctx.rbsp_stop_bit = stop;
    EXPECT_EQ(decode_slice_data_standard(&ctx), 0);
    // The reader must halt at the stop bit, not behind it or at the next byte boundary.
    EXPECT_EQ(bits::position(r), stop);
    EXPECT_EQ(nal_pos, 3);
    EXPECT_EQ(nal_bit, 5);
    for (int i = 0; i < w; ++i) {
        EXPECT_EQ(mpi->MbFlags[i], int32_t(MB_PCM)) << i;
        // The 384 samples are 256 luma, 64 Cb and 64 Cr. Checking luma's first and last and Cr's
        // last sample in each macroblock catches a wrong pitch, macroblock offset or plane order.
        EXPECT_EQ(cur->L[16 * i], samples[0]) << i;
        EXPECT_EQ(cur->L[15 * cur->Lpitch + 16 * i + 15], samples[255]) << i;
        EXPECT_EQ(cur->C[1][7 * cur->Cpitch + 8 * i + 7], samples[383]) << i;
    }
    free_frame(cur);
    free_frame(ref);
    free_mode_pred_info(mpi);
}

}  // namespace
