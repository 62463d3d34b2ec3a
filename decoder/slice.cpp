// Slice data: walks the macroblocks of one slice, reads their syntax and
// reconstructs each one straight into the picture being decoded.
#include "slice.h"

#include <cstdint>
#include <cstring>

#include "../perf/perf.h"
#include "block.h"
#include "cavlc.h"
#include "input.h"
#include "input_inline.h"
#include "intra_pred.h"
#include "mbmodes.h"
#include "mocomp.h"
#include "residual.h"
#include "rules.h"
#include "mode_pred.h"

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
constexpr int kMaxRefs = 32;

// What one slice call shares between its syntax parts.
struct slice_state {
    frame *cur;
    const frame *ref;          // the decoder's own rules: the picture decoded last
    const frame *const *refs;  // the standard rules: RefPicList0, every entry set
    const int32_t *ref_ids;
    const dsp_table *dsp;      // the standard rules' motion compensation kernels
    mode_pred_info *mpi;
    const pic_parameter_set *pps;
    int slice_type;
    int QPY;
    int QPc;
    int intra_chroma_pred_mode;
    int cip;                 // constrained_intra_pred_flag
    int num_ref_idx_active;  // 1 under the decoder's own rules: ref_idx_l0 never read
    int mb_avail;            // INTRA_* sides of the macroblock usable for intra prediction
    int mbC_avail;           // the macroblock above and to the right, likewise
    int refIdx[4];           // ref_idx_l0 per partition of the macroblock
    int64_t rbsp_bits;       // the standard rules: bits before the rbsp_stop_one_bit
    bool overlapped;         // the slice ran into a macroblock decoded before
    int mbx, mby;            // the standard rules: the macroblock begin_mb started
};

static_assert(int32_t(0x80808080u) == MV_NONE, "MV_NONE is set bytewise");

// Coefficient storage of one macroblock; clear_levels says which parts count.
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

inline bool is_intra_mb(int mb_type) { return mb_type >= MB_TYPE_I_NxN && mb_type <= MB_TYPE_I_PCM; }

// ---- neighbour rules, chosen once per slice

// The decoder's own rules: whatever this slice has decoded is a neighbour.
struct own_rules {
    // More macroblocks follow while the reader has not passed the unit's last byte.
    static bool more_data(const slice_state &, const nal_unit *u) { return more_rbsp_data(u) != 0; }
    static bool begin_mb(slice_state &, int) { return true; }
    static void intra_neighbours(slice_state &) {}
    static void reset_mb(slice_state &, bool) {}
    static void end_mb(slice_state &, bool) {}
    static int luma_nC(const slice_state &s, int x, int y) { return get_luma_nC(s.mpi, x, y); }
    static int chroma_nC(const slice_state &s, int x, int y, int c) { return get_chroma_nC(s.mpi, x, y, c); }
    static int intra4x4_pred_mode(const slice_state &s, int bx, int by)
    {
        return get_predIntra4x4PredMode(s.mpi, bx, by);
    }
    static void derive_mvs(slice_state &s, int x, int y, int w, int h, int, int mvdx, int mvdy)
    {
        DeriveMVs(s.mpi, x, y, w, h, mvdx, mvdy);
    }
    static void skip_mvs(slice_state &s, int x, int y) { Derive_P_Skip_MVs(s.mpi, x, y); }
    static void inter_pred(slice_state &s, int x, int y, bool) { MotionCompensateMB(s.cur, s.ref, s.mpi, x, y); }
    static void intra4x4(slice_state &s, int x, int y, int blkIdx)
    {
        Intra_4x4_Dispatch_rule(s.cur, s.mpi, x, y, blkIdx, 0, s.cip);
    }
    static void intra16x16(slice_state &s, int mode, int x, int y)
    {
        Intra_16x16_Dispatch(s.cur, s.mpi, mode, x, y, s.cip);
    }
    static void intra_chroma(slice_state &s, int x, int y)
    {
        Intra_Chroma_Dispatch(s.cur, s.mpi, s.intra_chroma_pred_mode, x / 2, y / 2, s.cip);
    }
};

// The decoder's own rules with H.264's Intra 4x4 mode prediction put back.
struct own_rules_standard_intra4x4 : own_rules {
    static int intra4x4_pred_mode(const slice_state &s, int bx, int by)
    {
        return get_predIntra4x4PredMode_standard(s.mpi, bx, by, s.cip);
    }
    static void intra4x4(slice_state &s, int x, int y, int blkIdx)
    {
        Intra_4x4_Dispatch_rule(s.cur, s.mpi, x, y, blkIdx, 1, s.cip);
    }
};

// H.264's rules: neighbours in the slice only, reference indices, and intra
// prediction from the sides constrained intra prediction leaves.
struct standard_rules {
    // 7.2 more_rbsp_data(): bits remain before the rbsp_stop_one_bit.
    static bool more_data(const slice_state &s, const nal_unit *)
    {
        return int64_t(nal_pos) * 8 + nal_bit < s.rbsp_bits;
    }
    static int usable_for_intra(const slice_state &s, int mbx, int mby)
    {
        const mode_pred_info *m = s.mpi;
        if (mbx < 0 || mby < 0 || mbx >= m->MbWidth) return 0;
        const int i = mby * m->MbPitch + mbx;
        if (m->MbSlice[i] != m->CurrSlice) return 0;
        return !s.cip || is_intra_mb(m->MbMode[i]);
    }
    // A macroblock's rows of 4x4 entries, set with one fixed-size fill each
    // (MV_NONE is a byte pattern).
    template <int N>
    static void fill_rows(int32_t *a, int pitch, int byte)
    {
        for (int r = 0; r < N; ++r) memset(a + r * pitch, byte, N * sizeof(int32_t));
    }
    // A macroblock met twice in one picture (overlapping slices) ends the slice.
    static bool begin_mb(slice_state &s, int addr)
    {
        mode_pred_info *m = s.mpi;
        const int mbx = s.mbx = addr % m->MbWidth, mby = s.mby = addr / m->MbWidth;
        int32_t &slice = m->MbSlice[mby * m->MbPitch + mbx];
        if (slice != -1) {
            s.overlapped = true;
            return false;
        }
        slice = m->CurrSlice;
        return true;
    }
    // The sides an intra macroblock predicts from, resolved before its kernels run.
    static void intra_neighbours(slice_state &s)
    {
        const int mbx = s.mbx, mby = s.mby;
        s.mb_avail = (usable_for_intra(s, mbx - 1, mby) ? INTRA_LEFT : 0) |
                     (usable_for_intra(s, mbx, mby - 1) ? INTRA_TOP : 0) |
                     (usable_for_intra(s, mbx - 1, mby - 1) ? INTRA_TOPLEFT : 0);
        s.mbC_avail = usable_for_intra(s, mbx + 1, mby - 1);
    }
    // What the previous picture left in the macroblock's records: no
    // coefficients, and (but for a skipped macroblock, which sets all its
    // vectors at once) no vector yet, which is what its partitions' prediction
    // reads of the parts not derived yet.
    static void reset_mb(slice_state &s, bool skipped)
    {
        mode_pred_info *m = s.mpi;
        const int mbx = s.mbx, mby = s.mby;
        const int i = 4 * mby * m->TbPitch + 4 * mbx, ci = 2 * mby * m->CTbPitch + 2 * mbx;
        fill_rows<4>(m->TotalCoeffL + i, m->TbPitch, 0);
        fill_rows<2>(m->TotalCoeffC[0] + ci, m->CTbPitch, 0);
        fill_rows<2>(m->TotalCoeffC[1] + ci, m->CTbPitch, 0);
        if (skipped) return;
        fill_rows<4>(m->MVx + i, m->TbPitch, 0x80);
        fill_rows<4>(m->MVy + i, m->TbPitch, 0x80);
        fill_rows<4>(m->RefIdx + i, m->TbPitch, 0xFF);
        fill_rows<4>(m->RefPic + i, m->TbPitch, 0xFF);
    }
    static void end_mb(slice_state &s, bool pcm)
    {
        s.mpi->MbQP[s.mby * s.mpi->MbPitch + s.mbx] = pcm ? 0 : s.QPY;
    }
    static int luma_nC(const slice_state &s, int x, int y) { return get_luma_nC_slice(s.mpi, x, y); }
    static int chroma_nC(const slice_state &s, int x, int y, int c)
    {
        return get_chroma_nC_slice(s.mpi, x, y, c);
    }
    static int intra4x4_pred_mode(const slice_state &s, int bx, int by)
    {
        return get_predIntra4x4PredMode_slice(s.mpi, bx, by, s.cip);
    }
    static void derive_mvs(slice_state &s, int x, int y, int w, int h, int refIdx, int mvdx, int mvdy)
    {
        DeriveMVs_ref(s.mpi, x, y, w, h, refIdx, s.ref_ids[refIdx], mvdx, mvdy);
    }
    static void skip_mvs(slice_state &s, int x, int y) { Derive_P_Skip_MVs_ref(s.mpi, x, y, s.ref_ids[0]); }
    // whole: one vector and reference for the macroblock (P_Skip, P_L0_16x16).
    static void inter_pred(slice_state &s, int x, int y, bool whole)
    {
        if (!whole) {
            MotionCompensateMB_refs(s.cur, s.refs, s.mpi, x, y, s.dsp);
            return;
        }
        const int k = (y >> 2) * s.mpi->TbPitch + (x >> 2);
        MotionCompensateArea(s.cur, s.refs[s.mpi->RefIdx[k] & (kMaxRefs - 1)], x, y, 16, s.mpi->MVx[k],
                             s.mpi->MVy[k], s.dsp);
    }
    static void intra4x4(slice_state &s, int x, int y, int blkIdx)
    {
        const int mode = s.mpi->Intra4x4PredMode[(y >> 2) * s.mpi->TbPitch + (x >> 2)];
        Intra_4x4_Predict(s.cur, x, y, mode, Intra_4x4_Sides(s.mb_avail, s.mbC_avail, blkIdx));
    }
    static void intra16x16(slice_state &s, int mode, int x, int y)
    {
        Intra_16x16_Predict(s.cur, x, y, mode, s.mb_avail);
    }
    static void intra_chroma(slice_state &s, int x, int y)
    {
        Intra_Chroma_Predict(s.cur, x / 2, y / 2, s.intra_chroma_pred_mode, s.mb_avail);
    }
};

// ---- macroblock syntax and reconstruction, shared by the rule sets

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

// Returns false when the slice ends inside the run.
template <class R>
bool decode_skip_run(slice_state &s, int &addr, int mb_count)
{
    int run = get_unsigned_exp_golomb();
    const int width = s.mpi->MbWidth;
    for (int i = 0; i < run; ++i) {
        if (addr >= mb_count || !R::begin_mb(s, addr)) return false;
        R::reset_mb(s, true);
        int x = (addr % width) * 16, y = (addr / width) * 16;
        s.mpi->MbMode[addr / width * s.mpi->MbPitch + addr % width] = MB_TYPE_P_SKIP;
        R::skip_mvs(s, x, y);
        R::inter_pred(s, x, y, true);
        R::end_mb(s, false);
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

template <class R>
void read_intra4x4_modes(slice_state &s, int x, int y)
{
    for (int blk = 0; blk < 16; ++blk) {
        int bx = block_x(x, blk), by = block_y(y, blk);
        int predicted = R::intra4x4_pred_mode(s, bx, by);
        int mode = predicted;
        if (!bits::get_one()) {
            int rem = bits::get(3);
            mode = rem < predicted ? rem : rem + 1;
        }
        // Stored at once: the next block's prediction looks at it.
        luma_entry(s.mpi->Intra4x4PredMode, s.mpi, bx, by) = mode;
    }
}

// ref_idx_l0 as te(v) with range num_ref_idx_active - 1; false for an index
// outside the list, which no encoder writes.
bool read_ref_indices(slice_state &s, int count)
{
    for (int i = 0; i < 4; ++i) s.refIdx[i] = 0;
    if (s.num_ref_idx_active <= 1) return true;
    for (int i = 0; i < count; ++i) {
        unsigned v = s.num_ref_idx_active == 2 ? unsigned(!bits::get_one())
                                               : unsigned(get_unsigned_exp_golomb());
        if (v >= unsigned(s.num_ref_idx_active) || v >= unsigned(kMaxRefs)) return false;
        s.refIdx[i] = int(v);
    }
    return true;
}

template <class R>
void read_mvd_and_derive(slice_state &s, int px, int py, int width, int height, int refIdx)
{
    int mvdx = get_signed_exp_golomb();
    int mvdy = get_signed_exp_golomb();
    R::derive_mvs(s, px, py, width, height, refIdx, mvdx, mvdy);
}

template <class R>
bool read_sub_mb_prediction(slice_state &s, const mb_mode &mode, int x, int y)
{
    sub_mb_mode sub[4];
    for (int i = 0; i < 4; ++i)
        decode_sub_mb_mode(&sub[i], s.slice_type, get_unsigned_exp_golomb());
    // P_8x8ref0 predicts every part from index 0 and sends no index.
    if (!read_ref_indices(s, mode.mb_type == 4 ? 0 : 4)) return false;
    for (int i = 0; i < 4; ++i) {
        // 8x4 halves lie two scan entries apart; 8x8, 4x8 and 4x4 parts one.
        const int step = sub[i].sub_mb_type == 1 ? 2 : 1;
        for (int p = 0, k = 4 * i; p < sub[i].NumSubMbPart; ++p, k += step)
            read_mvd_and_derive<R>(s, block_x(x, k), block_y(y, k), sub[i].SubMbPartWidth,
                                   sub[i].SubMbPartHeight, s.refIdx[i]);
    }
    return true;
}

// False when the slice must end: an index outside the reference list.
template <class R>
bool read_mb_prediction(slice_state &s, const mb_mode &mode, int x, int y)
{
    if (mode.MbPartPredMode[0] == Intra_4x4) {
        read_intra4x4_modes<R>(s, x, y);
        s.intra_chroma_pred_mode = get_unsigned_exp_golomb();
    } else if (mode.MbPartPredMode[0] == Intra_16x16) {
        s.intra_chroma_pred_mode = get_unsigned_exp_golomb();
    } else if (mode.NumMbPart == 4) {
        return read_sub_mb_prediction<R>(s, mode, x, y);
    } else {
        if (!read_ref_indices(s, mode.NumMbPart)) return false;
        // Partition 1 of a 16x8 macroblock starts 8 rows down, of an 8x16 one 8 columns right.
        for (int p = 0; p < mode.NumMbPart; ++p) {
            int k = p == 0 ? 0 : (mode.mb_type == 1 ? 8 : 4);
            read_mvd_and_derive<R>(s, block_x(x, k), block_y(y, k), mode.MbPartWidth,
                                   mode.MbPartHeight, s.refIdx[p]);
        }
    }
    return true;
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

template <class R>
void read_luma_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    const bool i16 = mode.MbPartPredMode[0] == Intra_16x16;
    if (i16) residual_block(lv.Intra16x16DCLevel, 16, R::luma_nC(s, x, y));
    for (int blk = 0; blk < 16; ++blk) {
        if (!(mode.CodedBlockPatternLuma & (1 << (blk >> 2)))) continue;
        int bx = block_x(x, blk), by = block_y(y, blk);
        int nC = R::luma_nC(s, bx, by);
        luma_entry(s.mpi->TotalCoeffL, s.mpi, bx, by) =
            i16 ? residual_block(&lv.LumaLevel[blk][1], 15, nC)
                : residual_block(&lv.LumaLevel[blk][0], 16, nC);
    }
}

template <class R>
void read_chroma_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    if (mode.CodedBlockPatternChroma & 3)
        for (int c = 0; c < 2; ++c) residual_block(lv.ChromaDCLevel[c], 4, -1);
    if (!(mode.CodedBlockPatternChroma & 2)) return;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) {
            int lx = x + 8 * (k & 1), ly = y + 8 * (k >> 1);
            chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, lx, ly) =
                residual_block(&lv.ChromaACLevel[c][k][1], 15, R::chroma_nC(s, lx, ly, c));
        }
}

// Whether 4x4 luma block blkIdx holds coefficients to enter: every block of
// an Intra 16x16 macroblock (each gets a DC), else those of coded quarters.
inline bool luma_block_coded(const mb_mode &mode, int blkIdx)
{
    return mode.MbPartPredMode[0] == Intra_16x16 ||
           (mode.CodedBlockPatternLuma > 0 && (mode.CodedBlockPatternLuma >> (blkIdx >> 2) & 1));
}

// Only the levels a macroblock's coded block pattern lets the stream fill are
// cleared (residual_block writes the non-zero ones); the rest is never read.
void clear_levels(const mb_mode &mode, mb_levels &lv)
{
    if (mode.MbPartPredMode[0] == Intra_16x16) {
        memset(lv.Intra16x16DCLevel, 0, sizeof lv.Intra16x16DCLevel);
        memset(lv.LumaLevel, 0, sizeof lv.LumaLevel);
    } else {
        for (int q = 0; q < 4; ++q)
            if (luma_block_coded(mode, 4 * q)) memset(lv.LumaLevel[4 * q], 0, 4 * sizeof lv.LumaLevel[0]);
    }
    if (mode.CodedBlockPatternChroma > 0) {
        memset(lv.ChromaDCLevel, 0, sizeof lv.ChromaDCLevel);
        memset(lv.ChromaACLevel, 0, sizeof lv.ChromaACLevel);
    }
}

template <class R>
void read_residual(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    if (mode.CodedBlockPatternLuma <= 0 && mode.CodedBlockPatternChroma <= 0 &&
        mode.MbPartPredMode[0] != Intra_16x16)
        return;
    clear_levels(mode, lv);
    s.QPY = next_qpy(s.QPY, get_signed_exp_golomb());
    s.QPc = chroma_qp(s.QPY, s.pps->chroma_qp_index_offset);
    read_luma_residual<R>(s, mode, lv, x, y);
    read_chroma_residual<R>(s, mode, lv, x, y);
}

void enter_luma_blocks(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y, int dc_flag)
{
    for (int blk = 0; blk < 16; ++blk)
        if (luma_block_coded(mode, blk))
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

template <class R>
void reconstruct(slice_state &s, const mb_mode &mode, mb_levels &lv, int x, int y)
{
    if (mode.MbPartPredMode[0] == Intra_4x4) {
        for (int blk = 0; blk < 16; ++blk) {
            perf_enter("intra prediction");
            R::intra4x4(s, block_x(x, blk), block_y(y, blk), blk);
            perf_enter("block entering");
            if (luma_block_coded(mode, blk))
                enter_luma_block(lv.LumaLevel[blk], s.cur, block_x(x, blk), block_y(y, blk), s.QPY,
                                 0);
        }
        R::intra_chroma(s, x, y);
    } else if (mode.MbPartPredMode[0] == Intra_16x16) {
        perf_enter("intra prediction");
        R::intra16x16(s, mode.Intra16x16PredMode, x, y);
        perf_enter("block entering");
        transform_luma_dc(lv.Intra16x16DCLevel, lv.LumaLevel, s.QPY);
        enter_luma_blocks(s, mode, lv, x, y, 1);
        perf_enter("block entering");
        R::intra_chroma(s, x, y);
        for (int blk = 0; blk < 16; ++blk)
            luma_entry(s.mpi->Intra4x4PredMode, s.mpi, block_x(x, blk), block_y(y, blk)) = 2;
    } else {
        perf_enter("inter prediction");
        R::inter_pred(s, x, y, mode.NumMbPart == 1);
        perf_enter("block entering");
        enter_luma_blocks(s, mode, lv, x, y, 0);
    }
    if (mode.CodedBlockPatternChroma > 0) reconstruct_chroma(s, lv, x, y);
}

// One coded macroblock at addr; false when the slice must end inside it.
template <class R>
bool decode_macroblock(slice_state &s, mb_levels &lv, int addr)
{
    if (!R::begin_mb(s, addr)) return false;
    R::reset_mb(s, false);
    const int width = s.mpi->MbWidth;
    const int x = (addr % width) * 16, y = (addr / width) * 16;
    mb_mode mode;
    decode_mb_mode(&mode, s.slice_type, get_unsigned_exp_golomb());
    s.mpi->MbMode[addr / width * s.mpi->MbPitch + addr % width] = mode.mb_type;
    if (mode.MbPartPredMode[0] == Intra_4x4 || mode.MbPartPredMode[0] == Intra_16x16)
        R::intra_neighbours(s);
    if (mode.mb_type == MB_TYPE_I_PCM) {
        decode_pcm(s, x, y);
        R::end_mb(s, true);
        return true;
    }
    if (!read_mb_prediction<R>(s, mode, x, y)) return false;
    if (mode.MbPartPredMode[0] != Intra_16x16 && !read_coded_block_pattern(mode)) return false;
    read_residual<R>(s, mode, lv, x, y);
    reconstruct<R>(s, mode, lv, x, y);
    R::end_mb(s, false);
    return true;
}

// The macroblocks of one slice from first on, while the data lasts.
template <class R>
void decode_macroblocks(slice_state &s, nal_unit *nalu, int64_t first)
{
    const int mb_count = s.mpi->MbWidth * s.mpi->MbHeight;
    static_assert(sizeof(mb_levels) == (16 + 256 + 8 + 128) * sizeof(int));
    mb_levels lv;
    bool more = R::more_data(s, nalu);
    if (!more || first < 0 || first >= mb_count) return;
    int addr = int(first);
    const bool has_skip_runs = s.slice_type != 2 && s.slice_type != 4;
    for (;;) {
        if (has_skip_runs) {
            if (!decode_skip_run<R>(s, addr, mb_count)) return;
            more = R::more_data(s, nalu);
        }
        if (addr >= mb_count || !more) return;
        if (!decode_macroblock<R>(s, lv, addr)) return;
        more = R::more_data(s, nalu);
        ++addr;
        if (!more || addr >= mb_count) return;
    }
}

}  // namespace

extern "C" {

void decode_slice_data(slice_header *sh, seq_parameter_set *, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi)
{
    // Addresses use the record's own width (equal to PicWidthInMbs), so every
    // macroblock the loop reaches lies inside the record and the pictures.
    const int64_t first = int64_t(sh->first_mb_in_slice) * (1 + int64_t(sh->MbaffFrameFlag));
    clear_mode_pred_info(mpi);
    slice_state s{};
    s.cur = this_frame;
    s.ref = ref;
    s.mpi = mpi;
    s.pps = pps;
    s.slice_type = sh->slice_type;
    s.QPY = sh->SliceQPY;
    s.cip = pps->constrained_intra_pred_flag;
    s.num_ref_idx_active = 1;
    if (h264_rules.standard_intra4x4_neighbours)
        decode_macroblocks<own_rules_standard_intra4x4>(s, nalu, first);
    else
        decode_macroblocks<own_rules>(s, nalu, first);
}

int decode_slice_data_standard(const slice_context *ctx, nal_unit *nalu)
{
    slice_state s{};
    s.cur = ctx->cur;
    s.refs = ctx->ref_frames;
    s.ref_ids = ctx->ref_ids;
    s.dsp = ctx->dsp ? ctx->dsp : &dsp;
    s.mpi = ctx->mpi;
    s.pps = ctx->pps;
    s.slice_type = ctx->sh->slice_type;
    // A slice QP outside 0..51 comes only from a damaged header; the
    // macroblocks and the deblocking filter see it clamped.
    const int qp = ctx->sh->SliceQPY;
    s.QPY = qp < 0 ? 0 : qp > 51 ? 51 : qp;
    s.cip = ctx->pps->constrained_intra_pred_flag;
    const int n = ctx->num_ref_idx_active;
    s.num_ref_idx_active = n < 1 ? 1 : n > kMaxRefs ? kMaxRefs : n;
    s.rbsp_bits = rbsp_stop_bit_position();  // of the unit in nal_data, which nalu describes
    decode_macroblocks<standard_rules>(s, nalu, ctx->sh->first_mb_in_slice);
    return s.overlapped ? 1 : 0;
}

}  // extern "C"
