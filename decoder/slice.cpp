// Slice data: walks the macroblocks of one slice, reads their syntax and
// reconstructs each one straight into the picture being decoded.
#include "slice.h"

#include <cstdint>
#include <cstring>

#include "../player/perf.h"
#include "block.h"
#include "cavlc.h"
#include "input.h"
#include "input_inline.h"
#include "intra_pred.h"
#include "mbmodes.h"
#include "mocomp.h"
#include "residual.h"
#include "rules.h"

extern "C" {

// Luma 4x4 block offsets by blkIdx: 8x8 quarters in raster order, 4x4 blocks
// in raster order inside each quarter.
const int Intra4x4ScanOrder[16][2] = {
    {0, 0}, {4, 0},  {0, 4}, {4, 4},  {8, 0}, {12, 0},  {8, 4}, {12, 4},
    {0, 8}, {4, 8},  {0, 12}, {4, 12}, {8, 8}, {12, 8}, {8, 12}, {12, 12},
};

// Chroma quantiser for qPI 30..51; below 30 it equals qPI.
const int QPcTable[22] = {
    29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,  // qPI 30..40
    36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,  // qPI 41..51
};

// coded_block_pattern codeNum -> pattern (chroma << 4 | luma), 4:2:0 chroma.
const int CodedBlockPatternMapping_Intra4x4[48] = {
    47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,  // 0..15
    16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,   // 16..31
    8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41,  // 32..47
};
const int CodedBlockPatternMapping_Inter[48] = {
    0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,  // 0..15
    14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,  // 16..31
    17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41,  // 32..47
};

}  // extern "C"

namespace {

constexpr int kQpCount = 52;
constexpr int kCbpCount = 48;
constexpr int kPcmCoeffCount = 16;

// What one slice call shares between its syntax parts.
struct slice_state {
    frame *cur;
    const frame *ref;
    mode_pred_info *mpi;
    const pic_parameter_set *pps;
    int slice_type;
    int QPY;
    int QPc;
    int intra_chroma_pred_mode;
};

// Coefficient storage of one macroblock, zeroed per coded macroblock.
struct mb_levels {
    int Intra16x16DCLevel[16];
    int LumaLevel[16][16];
    int ChromaDCLevel[2][4];
    int ChromaACLevel[2][4][16];
};

inline int &luma_entry(int32_t *a, const mode_pred_info *mpi, int x, int y)
{
    return a[(y >> 2) * mpi->TbPitch + (x >> 2)];
}

inline int &chroma_entry(int32_t *a, const mode_pred_info *mpi, int x, int y)
{
    return a[(y >> 3) * mpi->CTbPitch + (x >> 3)];
}

inline int block_x(int x, int blkIdx) { return x + Intra4x4ScanOrder[blkIdx][0]; }
inline int block_y(int y, int blkIdx) { return y + Intra4x4ScanOrder[blkIdx][1]; }

// The one place where the standard's Intra 4x4 neighbour rule can be put back.
int predicted_intra4x4_mode(const slice_state &s, int bx, int by)
{
    if (h264_rules.standard_intra4x4_neighbours)
        return get_predIntra4x4PredMode_standard(s.mpi, bx, by,
                                                 s.pps->constrained_intra_pred_flag);
    return get_predIntra4x4PredMode(s.mpi, bx, by);
}

// mb_qp_delta reaches +-2^30, so the sum is formed in 64 bits and taken
// modulo 52 into 0..51 whatever its sign.
int next_qpy(int qpy, int mb_qp_delta)
{
    int64_t q = (int64_t(qpy) + mb_qp_delta) % kQpCount;
    return int(q < 0 ? q + kQpCount : q);
}

int chroma_qp(int qpy, int chroma_qp_index_offset)
{
    int64_t qpi = int64_t(qpy) + chroma_qp_index_offset;
    if (qpi < 0) qpi = 0;
    if (qpi > 51) qpi = 51;
    return qpi < 30 ? int(qpi) : QPcTable[qpi - 30];
}

// Returns 0 when the run reached the end of the picture.
bool decode_skip_run(slice_state &s, int &addr, int mb_count)
{
    int run = get_unsigned_exp_golomb();
    const int width = s.mpi->MbWidth;
    for (int i = 0; i < run; ++i) {
        if (addr >= mb_count) return false;
        int x = (addr % width) * 16, y = (addr / width) * 16;
        s.mpi->MbMode[addr / width * s.mpi->MbPitch + addr % width] = MB_TYPE_P_SKIP;
        Derive_P_Skip_MVs(s.mpi, x, y);
        MotionCompensateMB(s.cur, s.ref, s.mpi, x, y);
        ++addr;
    }
    return true;
}

void copy_pcm_plane(uint8_t *dst, int pitch, int size)
{
    for (int r = 0; r < size; ++r, dst += pitch)
        for (int c = 0; c < size; ++c) dst[c] = uint8_t(input_get_byte());
}

void decode_pcm(slice_state &s, int x, int y)
{
    input_align_to_next_byte();
    frame *f = s.cur;
    copy_pcm_plane(f->L + y * f->Lpitch + x, f->Lpitch, 16);
    for (int c = 0; c < 2; ++c)
        copy_pcm_plane(f->C[c] + (y / 2) * f->Cpitch + x / 2, f->Cpitch, 8);
    for (int blk = 0; blk < 16; ++blk)
        luma_entry(s.mpi->TotalCoeffL, s.mpi, block_x(x, blk), block_y(y, blk)) = kPcmCoeffCount;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, x + 8 * (k & 1), y + 8 * (k >> 1)) =
                kPcmCoeffCount;
}

void read_intra4x4_modes(slice_state &s, int x, int y)
{
    for (int blk = 0; blk < 16; ++blk) {
        int bx = block_x(x, blk), by = block_y(y, blk);
        int predicted = predicted_intra4x4_mode(s, bx, by);
        int mode = predicted;
        if (!bits::get_one()) {
            int rem = bits::get(3);
            mode = rem < predicted ? rem : rem + 1;
        }
        // Stored at once: the next block's prediction looks at it.
        luma_entry(s.mpi->Intra4x4PredMode, s.mpi, bx, by) = mode;
    }
}

void read_mvd_and_derive(slice_state &s, int px, int py, int width, int height)
{
    int mvdx = get_signed_exp_golomb();
    int mvdy = get_signed_exp_golomb();
    DeriveMVs(s.mpi, px, py, width, height, mvdx, mvdy);
}

void read_sub_mb_prediction(slice_state &s, int x, int y)
{
    sub_mb_mode sub[4];
    for (int i = 0; i < 4; ++i)
        decode_sub_mb_mode(&sub[i], s.slice_type, get_unsigned_exp_golomb());
    for (int i = 0; i < 4; ++i) {
        // 8x4 halves lie two scan entries apart; 8x8, 4x8 and 4x4 parts one.
        const int step = sub[i].sub_mb_type == 1 ? 2 : 1;
        for (int p = 0, k = 4 * i; p < sub[i].NumSubMbPart; ++p, k += step)
            read_mvd_and_derive(s, block_x(x, k), block_y(y, k), sub[i].SubMbPartWidth,
                                sub[i].SubMbPartHeight);
    }
}

void read_mb_prediction(slice_state &s, const mb_mode &mode, int x, int y)
{
    if (mode.MbPartPredMode[0] == Intra_4x4) {
        read_intra4x4_modes(s, x, y);
        s.intra_chroma_pred_mode = get_unsigned_exp_golomb();
    } else if (mode.MbPartPredMode[0] == Intra_16x16) {
        s.intra_chroma_pred_mode = get_unsigned_exp_golomb();
    } else if (mode.NumMbPart == 4) {
        read_sub_mb_prediction(s, x, y);
    } else {
        // Partition 1 of a 16x8 macroblock starts 8 rows down, of an 8x16 one 8 columns right.
        for (int p = 0; p < mode.NumMbPart; ++p) {
            int k = p == 0 ? 0 : (mode.mb_type == 1 ? 8 : 4);
            read_mvd_and_derive(s, block_x(x, k), block_y(y, k), mode.MbPartWidth,
                                mode.MbPartHeight);
        }
    }
}

// A codeNum past the tables cannot come from an H.264 encoder; returns false
// so that the slice ends there rather than parse what follows as syntax.
bool read_coded_block_pattern(mb_mode &mode)
{
    unsigned code = unsigned(get_unsigned_exp_golomb());
    if (code >= unsigned(kCbpCount)) return false;
    int v = mode.MbPartPredMode[0] == Intra_4x4 ? CodedBlockPatternMapping_Intra4x4[code]
                                                : CodedBlockPatternMapping_Inter[code];
    mode.CodedBlockPatternLuma = v & 15;
    mode.CodedBlockPatternChroma = v >> 4;
    return true;
}

void read_luma_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    const bool i16 = mode.MbPartPredMode[0] == Intra_16x16;
    if (i16) residual_block(lv.Intra16x16DCLevel, 16, get_luma_nC(s.mpi, x, y));
    for (int blk = 0; blk < 16; ++blk) {
        if (!(mode.CodedBlockPatternLuma & (1 << (blk >> 2)))) continue;
        int bx = block_x(x, blk), by = block_y(y, blk);
        int nC = get_luma_nC(s.mpi, bx, by);
        luma_entry(s.mpi->TotalCoeffL, s.mpi, bx, by) =
            i16 ? residual_block(&lv.LumaLevel[blk][1], 15, nC)
                : residual_block(&lv.LumaLevel[blk][0], 16, nC);
    }
}

void read_chroma_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    if (mode.CodedBlockPatternChroma & 3)
        for (int c = 0; c < 2; ++c) residual_block(lv.ChromaDCLevel[c], 4, -1);
    if (!(mode.CodedBlockPatternChroma & 2)) return;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) {
            int lx = x + 8 * (k & 1), ly = y + 8 * (k >> 1);
            chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, lx, ly) =
                residual_block(&lv.ChromaACLevel[c][k][1], 15, get_chroma_nC(s.mpi, lx, ly, c));
        }
}

void read_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    memset(&lv, 0, sizeof lv);
    if (mode.CodedBlockPatternLuma <= 0 && mode.CodedBlockPatternChroma <= 0 &&
        mode.MbPartPredMode[0] != Intra_16x16)
        return;
    s.QPY = next_qpy(s.QPY, get_signed_exp_golomb());
    s.QPc = chroma_qp(s.QPY, s.pps->chroma_qp_index_offset);
    read_luma_residual(s, mode, lv, x, y);
    read_chroma_residual(s, mode, lv, x, y);
}

void enter_luma_blocks(slice_state &s, mb_levels &lv, int x, int y, int dc_flag)
{
    for (int blk = 0; blk < 16; ++blk)
        enter_luma_block(lv.LumaLevel[blk], s.cur, block_x(x, blk), block_y(y, blk), s.QPY,
                         dc_flag);
}

void reconstruct_chroma(slice_state &s, mb_levels &lv, int x, int y)
{
    perf_enter("block entering");
    for (int c = 0; c < 2; ++c) {
        transform_chroma_dc(lv.ChromaDCLevel[c], s.QPc);
        for (int k = 0; k < 4; ++k) lv.ChromaACLevel[c][k][0] = lv.ChromaDCLevel[c][k];
        for (int k = 0; k < 4; ++k)
            enter_chroma_block(lv.ChromaACLevel[c][k], s.cur, c, x / 2 + Intra4x4ScanOrder[k][0],
                               y / 2 + Intra4x4ScanOrder[k][1], s.QPc, 1);
    }
}

void reconstruct(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    const int cip = s.pps->constrained_intra_pred_flag;
    if (mode.MbPartPredMode[0] == Intra_4x4) {
        for (int blk = 0; blk < 16; ++blk) {
            perf_enter("intra prediction");
            Intra_4x4_Dispatch(s.cur, s.mpi, block_x(x, blk), block_y(y, blk), blk);
            perf_enter("block entering");
            enter_luma_block(lv.LumaLevel[blk], s.cur, block_x(x, blk), block_y(y, blk), s.QPY,
                             0);
        }
        Intra_Chroma_Dispatch(s.cur, s.mpi, s.intra_chroma_pred_mode, x / 2, y / 2, cip);
    } else if (mode.MbPartPredMode[0] == Intra_16x16) {
        perf_enter("intra prediction");
        Intra_16x16_Dispatch(s.cur, s.mpi, mode.Intra16x16PredMode, x, y, cip);
        perf_enter("block entering");
        transform_luma_dc(lv.Intra16x16DCLevel, lv.LumaLevel, s.QPY);
        enter_luma_blocks(s, lv, x, y, 1);
        perf_enter("block entering");
        Intra_Chroma_Dispatch(s.cur, s.mpi, s.intra_chroma_pred_mode, x / 2, y / 2, cip);
        for (int blk = 0; blk < 16; ++blk)
            luma_entry(s.mpi->Intra4x4PredMode, s.mpi, block_x(x, blk), block_y(y, blk)) = 2;
    } else {
        perf_enter("inter prediction");
        MotionCompensateMB(s.cur, s.ref, s.mpi, x, y);
        perf_enter("block entering");
        enter_luma_blocks(s, lv, x, y, 0);
    }
    if (mode.CodedBlockPatternChroma > 0) reconstruct_chroma(s, lv, x, y);
}

// One coded macroblock at addr; false when the slice must end inside it.
bool decode_macroblock(slice_state &s, mb_levels &lv, int addr)
{
    const int width = s.mpi->MbWidth;
    const int x = (addr % width) * 16, y = (addr / width) * 16;
    mb_mode mode;
    decode_mb_mode(&mode, s.slice_type, get_unsigned_exp_golomb());
    s.mpi->MbMode[addr / width * s.mpi->MbPitch + addr % width] = mode.mb_type;
    if (mode.mb_type == MB_TYPE_I_PCM) {
        decode_pcm(s, x, y);
        return true;
    }
    read_mb_prediction(s, mode, x, y);
    if (mode.MbPartPredMode[0] != Intra_16x16 && !read_coded_block_pattern(mode)) return false;
    read_residual(s, mode, lv, x, y);
    reconstruct(s, mode, lv, x, y);
    return true;
}

}  // namespace

extern "C" {

void decode_slice_data(slice_header *sh, seq_parameter_set *, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi)
{
    // Addresses use the record's own width (equal to PicWidthInMbs), so every
    // macroblock the loop reaches lies inside the record and the pictures.
    const int64_t first = int64_t(sh->first_mb_in_slice) * (1 + int64_t(sh->MbaffFrameFlag));
    const int mb_count = mpi->MbWidth * mpi->MbHeight;
    clear_mode_pred_info(mpi);
    slice_state s = {this_frame, ref, mpi, pps, sh->slice_type, sh->SliceQPY, 0, 0};
    static_assert(sizeof(mb_levels) == (16 + 256 + 8 + 128) * sizeof(int));
    mb_levels lv;
    int more = more_rbsp_data(nalu);
    if (!more || first < 0 || first >= mb_count) return;
    int addr = int(first);
    const bool has_skip_runs = sh->slice_type != 2 && sh->slice_type != 4;
    for (;;) {
        if (has_skip_runs) {
            if (!decode_skip_run(s, addr, mb_count)) return;
            more = more_rbsp_data(nalu);
        }
        if (addr >= mb_count || !more) return;
        if (!decode_macroblock(s, lv, addr)) return;
        more = more_rbsp_data(nalu);
        ++addr;
        if (!more || addr >= mb_count) return;
    }
}

}  // extern "C"
