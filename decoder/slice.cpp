// Slice data: walks the macroblocks of one slice; each is read into a
// macroblock record, then reconstructed from it into the picture being decoded.
#include "slice.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../perf/perf.h"
#include "block.h"
#include "cabac_elements.h"
#include "cabac_mb.h"
#include "cavlc.h"
#include "direct.h"
#include "dsp.h"
#include "input.h"
#include "input_inline.h"
#include "intra8x8.h"
#include "intra_pred.h"
#include "mb_record.h"
#include "mbmodes.h"
#include "mocomp.h"
#include "residual.h"
#include "rules.h"
#include "scaled_block.h"
#include "scaling.h"
#include "mode_pred.h"
#include "frame_threads.h"
#include "slice_threads.h"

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
constexpr int CodedBlockPatternMapping_Intra4x4[48] = {
    47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,  // 0..15
    16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,   // 16..31
    8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41,  // 32..47
};
constexpr int CodedBlockPatternMapping_Inter[48] = {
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
constexpr int kPcmCbp = 0x2F;  // what an I_PCM macroblock counts as: every block coded

// What one slice call shares between its syntax parts.
struct slice_state {
    bitreader r;
    const nal_unit *nalu;      // the decoder's own rules: data ends after its last byte
    frame *cur;
    const frame *ref;          // the decoder's own rules: the picture decoded last
    const frame *const *refs;  // the standard rules: RefPicList0, every entry set
    const int32_t *ref_ids;
    const frame *const *refs1;  // the standard rules' B slices: RefPicList1, every entry set
    const int32_t *ref_ids1;
    const pred_weights *weights;  // the standard rules: the slice's weights (null: none)
    const direct_slice *direct;  // B slices: direct prediction's inputs, prepared
    bool two_lists;              // a B slice (standard rules)
    bool clear_list1;            // a P slice in a picture with B slices: no list 1 motion
    const dsp_table *dsp;      // the kernels
    int exact_centre;          // the decoder's own rules: the centre half-sample rule
    const msg_sink *sink;      // the decoder's own rules: intra prediction's notices
    mode_pred_info *mpi;
    int chroma_qp_index_offset;
    int chroma_qp_index_offset_cr;  // High tools: Cr's own offset (else Cb's)
    int slice_type;
    int cabac_init_idc;         // CABAC slices: the column of context initialisation values
    int QPY;
    int QPc;
    int QPc_cr;                 // Cr's quantiser (High tools; else QPc)
    int cip;                    // constrained_intra_pred_flag
    int num_ref_idx_active[2];  // 1 under the decoder's own rules: ref_idx_l0 never read
    int mb_avail;               // INTRA_* sides of the macroblock usable for intra prediction
    int mbC_avail;              // the macroblock above and to the right, likewise
    int64_t rbsp_bits;          // the standard rules: bits before the rbsp_stop_one_bit
    bool overlapped;            // the slice ran into a macroblock decoded before
    residual_fault fault;       // the standard rules: the value out of range that ended the slice
    int mbx, mby;               // the standard rules: the macroblock begin_mb started
    // High tools (standard rules only; rules with high set read them):
    int transform_8x8_mode;     // transform_size_8x8_flag may be sent
    bool mono;                  // monochrome: no chroma syntax, prediction or residual
    const scaling::level_scale *scale;   // the lists' factors; null: flat, 4x4 blocks as block.h enters them
    const scaling::level_scale *scale8;  // the 8x8 blocks' factors: scale, or the flat lists'
    const uint8_t *scan8x8;     // raster position of each 8x8 level as the entropy coder leaves them
    const slice_progress *progress;  // frame threads: the references' progress (threaded_rules)
    void (*row_started)(void *user, int mby);  // slice_context's (without frame threads)
    void *row_user;
    uint32_t pending[2];             // the list entries whose pictures may not be complete yet
    mb_record rec;              // the macroblock being decoded
};

static_assert(int32_t(0x80808080u) == MV_NONE, "MV_NONE is set bytewise");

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

// Small steps of the macroblock path, inlined into it: a call costs as much.
#define SLICE_INLINE __attribute__((always_inline)) inline

// ---- neighbour rules, chosen once per slice

// The decoder's own rules: whatever this slice has decoded is a neighbour.
struct own_rules {
    // Values out of range are read on (or end the slice without a word).
    static constexpr bool checks = false;
    // No High syntax (8x8 transform, scaling lists, monochrome, Cr's offset).
    static constexpr bool high = false;
    // B slices are read as P slices read (they are refused before they get here).
    static constexpr bool b_slices = false;
    // More macroblocks follow while the reader has not passed the unit's last byte.
    static bool more_data(const slice_state &s) { return s.nalu && s.r.pos <= s.nalu->count - 1; }
    static bool begin_mb(slice_state &, int, int) { return true; }
    static void intra_neighbours(slice_state &) {}
    static void reset_mb(slice_state &, bool) {}
    static void reset_motion(slice_state &) {}
    static void end_mb(slice_state &, bool) {}
    static void report(const slice_state &, int) {}
    static bool give_up(slice_state &, int) { return false; }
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
    static void inter_pred(slice_state &s, int x, int y, bool)
    {
        MotionCompensateMB_table(s.cur, s.ref, s.mpi, x, y, s.dsp, s.exact_centre);
    }
    // A P_Skip macroblock's vectors and prediction.
    static void p_skip(slice_state &s, int x, int y)
    {
        skip_mvs(s, x, y);
        inter_pred(s, x, y, true);
    }
    static void intra4x4(slice_state &s, int x, int y, int blkIdx)
    {
        Intra_4x4_Dispatch_sink(s.cur, s.mpi, x, y, blkIdx, 0, s.cip, s.sink);
    }
    static void intra16x16(slice_state &s, int mode, int x, int y)
    {
        Intra_16x16_Dispatch_sink(s.cur, s.mpi, mode, x, y, s.cip, s.dsp, s.sink);
    }
    static void intra_chroma(slice_state &s, int mode, int x, int y)
    {
        Intra_Chroma_Dispatch_sink(s.cur, s.mpi, mode, x / 2, y / 2, s.cip, s.dsp, s.sink);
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
        Intra_4x4_Dispatch_sink(s.cur, s.mpi, x, y, blkIdx, 1, s.cip, s.sink);
    }
};

// H.264's rules: neighbours in the slice only, reference indices, and intra
// prediction from the sides constrained intra prediction leaves.
struct standard_rules {
    // A value out of range ends the slice with a warning; its macroblock is missing.
    static constexpr bool checks = true;
    static constexpr bool b_slices = true;
    static constexpr bool high = false;
    // 7.2 more_rbsp_data(): bits remain before the rbsp_stop_one_bit.
    static bool more_data(const slice_state &s) { return bits::position(s.r) < s.rbsp_bits; }
    static int usable_for_intra(const slice_state &s, int mbx, int mby)
    {
        const mode_pred_info *m = s.mpi;
        if (mbx < 0 || mby < 0 || mbx >= m->MbWidth) return 0;
        const int i = mby * m->MbPitch + mbx;
        if (mb_slice_load(m->MbSlice + i) != m->CurrSlice) return 0;
        return !s.cip || (uint32_t(m->MbFlags[i]) & MB_INTRA);
    }
    // A macroblock's rows of 4x4 entries, set with one fixed-size fill each
    // (MV_NONE is a byte pattern).
    template <int N>
    static void fill_rows(int32_t *a, int pitch, int byte)
    {
        for (int r = 0; r < N; ++r) memset(a + r * pitch, byte, N * sizeof(int32_t));
    }
    // A macroblock met twice in one picture (overlapping slices) ends the slice.
    static bool begin_mb(slice_state &s, int mbx, int mby)
    {
        mode_pred_info *m = s.mpi;
        s.mbx = mbx;
        s.mby = mby;
        int32_t *slice = m->MbSlice + mby * m->MbPitch + mbx;
        if (mb_slice_load(slice) != -1) {
            s.overlapped = true;
            return false;
        }
        mb_slice_store(slice, m->CurrSlice);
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
    // reads of the parts not derived yet. Only MVx says so: the other motion
    // entries of a block are read where it has a vector, and an inter
    // macroblock's vectors set them all; reset_motion sets them for the rest.
    static void reset_mb(slice_state &s, bool skipped)
    {
        mode_pred_info *m = s.mpi;
        const int mbx = s.mbx, mby = s.mby;
        const int i = 4 * mby * m->TbPitch + 4 * mbx, ci = 2 * mby * m->CTbPitch + 2 * mbx;
        fill_rows<4>(m->TotalCoeffL + i, m->TbPitch, 0);
        fill_rows<2>(m->TotalCoeffC[0] + ci, m->CTbPitch, 0);
        fill_rows<2>(m->TotalCoeffC[1] + ci, m->CTbPitch, 0);
        if (s.clear_list1) {
            fill_rows<4>(m->RefIdxL1 + i, m->TbPitch, 0xFF);
            fill_rows<4>(m->RefPicL1 + i, m->TbPitch, 0xFF);
        }
        if (skipped) return;
        if (s.two_lists) fill_rows<4>(m->MVxL1 + i, m->TbPitch, 0x80);
        fill_rows<4>(m->MVx + i, m->TbPitch, 0x80);
    }
    // The rest of a macroblock's motion entries as without motion: for one
    // that sets no vectors (intra), or that ends the slice part-way.
    static void reset_motion(slice_state &s)
    {
        mode_pred_info *m = s.mpi;
        const int i = 4 * s.mby * m->TbPitch + 4 * s.mbx;
        if (s.two_lists) {
            fill_rows<4>(m->MVyL1 + i, m->TbPitch, 0x80);
            fill_rows<4>(m->RefIdxL1 + i, m->TbPitch, 0xFF);
            fill_rows<4>(m->RefPicL1 + i, m->TbPitch, 0xFF);
        }
        fill_rows<4>(m->MVy + i, m->TbPitch, 0x80);
        fill_rows<4>(m->RefIdx + i, m->TbPitch, 0xFF);
        fill_rows<4>(m->RefPic + i, m->TbPitch, 0xFF);
    }
    static void end_mb(slice_state &s, bool pcm)
    {
        s.mpi->MbQP[s.mby * s.mpi->MbPitch + s.mbx] = pcm ? 0 : s.QPY;
    }
    // The one warning of a slice that fell out of step at macroblock addr.
    __attribute__((noinline, cold)) static void report(const slice_state &s, int addr)
    {
        const residual_fault &f = s.fault;
        char value[40];
        if (f.code_bits > 0) {
            // A code in no list, as its bits.
            const int n = f.code_bits < 32 ? f.code_bits : 32;
            for (int i = 0; i < n; ++i) value[i] = char('0' + (uint32_t(f.value) >> (n - 1 - i) & 1));
            value[n] = 0;
        } else {
            snprintf(value, sizeof value, "%d", f.value);
        }
        msg_printf(s.sink, MSG_ERROR, "H.264 Warning: %s %s out of range at macroblock %d, rest of the slice concealed!\n",
                   f.element ? f.element : "slice data", value, addr);
    }
    // The macroblock begin_mb started at addr is given up: missing, so that the
    // picture's concealment covers it and no neighbour or filter reads it.
    static bool give_up(slice_state &s, int addr)
    {
        mb_slice_store(s.mpi->MbSlice + s.mby * s.mpi->MbPitch + s.mbx, -1);
        report(s, addr);
        return false;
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
    // P_Skip predicts from refIdx 0 with the vector just derived, taken as
    // derived rather than read back from the arrays its rows were stored in.
    static void p_skip(slice_state &s, int x, int y)
    {
        const mv_candidate v = Derive_P_Skip_MVs_vector(s.mpi, x, y, s.ref_ids[0]);
        MotionCompensateArea(s.cur, s.refs[0], x, y, 16, v.x, v.y, s.dsp);
    }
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
    static void inter_pred_b(slice_state &s, int x, int y)
    {
        MotionCompensateMB_bi(s.cur, s.refs, s.refs1, s.mpi, x, y, s.dsp, s.weights);
    }
    static void intra4x4(slice_state &s, int x, int y, int blkIdx)
    {
        const int mode = s.mpi->Intra4x4PredMode[(y >> 2) * s.mpi->TbPitch + (x >> 2)];
        Intra_4x4_Predict(s.cur, x, y, mode, Intra_4x4_Sides(s.mb_avail, s.mbC_avail, blkIdx));
    }
    static void intra16x16(slice_state &s, int mode, int x, int y)
    {
        Intra_16x16_Predict(s.cur, x, y, mode, s.mb_avail, s.dsp);
    }
    static void intra_chroma(slice_state &s, int mode, int x, int y)
    {
        Intra_Chroma_Predict(s.cur, x / 2, y / 2, mode, s.mb_avail, s.dsp);
    }
};

// P slices with a weight table: every inter prediction weighted.
struct standard_rules_weighted : standard_rules {
    static void inter_pred(slice_state &s, int x, int y, bool whole)
    {
        if (whole) MotionCompensateArea_weighted(s.cur, s.refs, s.mpi, x, y, s.dsp, s.weights);
        else MotionCompensateMB_refs_weighted(s.cur, s.refs, s.mpi, x, y, s.dsp, s.weights);
    }
    static void p_skip(slice_state &s, int x, int y)
    {
        skip_mvs(s, x, y);
        inter_pred(s, x, y, true);
    }
};

// The same rules reading the High profile's macroblock syntax and
// reconstructing with its tools, chosen per slice when its sets use them.
template <class Base>
struct high_rules : Base {
    static constexpr bool high = true;
};

// Frame threads: the list entries whose pictures were complete at the last
// look are not looked at again (a picture a slice reads stays complete).
void forget_complete(slice_state &s)
{
    for (int l = 0; l < 2; ++l)
        for (uint32_t left = s.pending[l]; left; left &= left - 1) {
            const int r = __builtin_ctz(left);
            const picture_progress *p = s.progress->ref[l][r];
            if (!p || p->lines.load(std::memory_order_acquire) == kAllRows) s.pending[l] &= ~(1u << r);
        }
}

// Frame threads: a macroblock's predictions first wait for the lines of the
// references they read, which other threads may still be decoding.
// Chosen per slice (a slice context with progress), so one thread runs the
// rules above as they are.
template <class Base>
struct threaded_rules : Base {
    // Luma lines a 4x4 block reads from, at luma row y plus reach (its row in
    // the macroblock and its vector's whole lines): the six-tap filter's
    // three lines below (chroma's reach is less).
    static int lines_for(int y, int32_t reach, int mb_height)
    {
        const int64_t lines = int64_t(y) + reach + 4 + 3;
        return lines >= 16 * int64_t(mb_height) ? kAllRows : lines < 1 ? 1 : int(lines);
    }
    // False: the picture was cancelled before the lines came (nothing may read them).
    static bool wait_for_list(const slice_state &s, int l, int x, int y)
    {
        if (!s.pending[l]) return true;
        const mode_pred_info *m = s.mpi;
        const int32_t *ref_idx = l ? m->RefIdxL1 : m->RefIdx, *mvy = l ? m->MVyL1 : m->MVy;
        int32_t reach[kMaxRefs];  // per entry: the largest block row (in lines) plus vector (whole lines)
        uint32_t used = 0;
        for (int by = 0; by < 4; ++by) {
            const ptrdiff_t row = ptrdiff_t((y >> 2) + by) * m->TbPitch + (x >> 2);
            for (int bx = 0; bx < 4; ++bx) {
                const int32_t i = ref_idx[row + bx];
                if (i < 0 || !(s.pending[l] >> (i & (kMaxRefs - 1)) & 1)) continue;
                const int r = i & (kMaxRefs - 1);
                const int32_t v = 4 * by + (mvy[row + bx] >> 2);
                if (!(used >> r & 1) || v > reach[r]) reach[r] = v;
                used |= 1u << r;
            }
        }
        bool have = true;
        for (; used; used &= used - 1) {
            const int r = __builtin_ctz(used);
            have &= progress_wait(s.progress->ref[l][r], lines_for(y, reach[r], s.progress->mb_height),
                                  s.progress->cancelled);
        }
        return have;
    }
    // Direct prediction reads the co-located macroblock's motion: there
    // once its row is (the lines published with the row filtered).
    static bool begin_mb(slice_state &s, int mbx, int mby)
    {
        // A cancelled picture stops between rows, or where it would wait.
        const std::atomic<bool> *cancelled = s.progress->cancelled;
        // Slice threads: the next slice's macroblocks, being decoded, end this one.
        if (mby * s.mpi->MbWidth + mbx >= s.progress->mb_limit) {
            s.overlapped = true;
            return false;
        }
        if (mbx == 0 && cancelled && cancelled->load(std::memory_order_relaxed)) return false;
        if (s.direct &&
            !progress_wait(s.progress->col, mby + 1 >= s.progress->mb_height ? kAllRows : 16 * mby + 13, cancelled))
            return false;
        if (mbx == 0) {
            forget_complete(s);
            if (s.progress->row_started) s.progress->row_started(s.progress->user, mby);
        }
        return Base::begin_mb(s, mbx, mby);
    }
    // One vector and reference for the macroblock (whole): its first
    // block's, reaching from the macroblock's last lines.
    static bool wait_for_whole(const slice_state &s, int x, int y)
    {
        const mode_pred_info *m = s.mpi;
        const ptrdiff_t k = ptrdiff_t(y >> 2) * m->TbPitch + (x >> 2);
        const int r = m->RefIdx[k] & (kMaxRefs - 1);
        if (m->RefIdx[k] < 0 || !(s.pending[0] >> r & 1)) return true;
        const int lines = lines_for(y, 12 + (m->MVy[k] >> 2), s.progress->mb_height);
        return progress_wait(s.progress->ref[0][r], lines, s.progress->cancelled);
    }
    // A cancelled picture's prediction is left unformed: it is dropped.
    static void inter_pred(slice_state &s, int x, int y, bool whole)
    {
        if (whole ? wait_for_whole(s, x, y) : wait_for_list(s, 0, x, y)) Base::inter_pred(s, x, y, whole);
    }
    static void p_skip(slice_state &s, int x, int y)
    {
        Base::skip_mvs(s, x, y);
        inter_pred(s, x, y, true);
    }
    static void inter_pred_b(slice_state &s, int x, int y)
    {
        const bool l0 = wait_for_list(s, 0, x, y);
        if (l0 && wait_for_list(s, 1, x, y)) Base::inter_pred_b(s, x, y);
    }
};

// ---- shared by the entropy coders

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

// QPY and the chroma quantisers from it: Cr's from its own offset with the
// High tools, else the same as Cb's.
template <class R>
SLICE_INLINE void set_qp(slice_state &s, int qpy)
{
    s.QPY = qpy;
    s.QPc = chroma_qp(qpy, s.chroma_qp_index_offset);
    s.QPc_cr = R::high ? chroma_qp(qpy, s.chroma_qp_index_offset_cr) : s.QPc;
}

// The kind of a decoded type. A code outside the slice type's table (all
// fields -1) reads as an inter macroblock without partitions.
uint32_t mb_kind(const mb_mode &mode)
{
    if (mode.mb_type == MB_TYPE_I_PCM) return MB_PCM;
    if (mode.MbPartPredMode[0] == Intra_4x4) return MB_INTRA_4X4;
    if (mode.MbPartPredMode[0] == Intra_16x16) return MB_INTRA_16X16;
    if (mode.MbPartPredMode[0] == Direct) return MB_INTER | MB_DIRECT;  // B_Direct_16x16
    return MB_INTER;
}

// The 4x4 luma blocks that hold coefficients to enter, bit blkIdx each: every
// block of an Intra 16x16 macroblock (each gets a DC), else those of coded
// quarters.
inline unsigned luma_coded_blocks(const mb_record &m)
{
    if (m.flags & MB_INTRA_16X16) return 0xFFFF;
    unsigned mask = 0;
    for (int q = 0; q < 4; ++q)
        if (m.cbp_luma > 0 && (m.cbp_luma >> q & 1)) mask |= 0xFu << (4 * q);
    return mask;
}

// ---- what a context-adaptive coder reads of the neighbours, per macroblock

inline int32_t packed_mvd(int mvdx, int mvdy)
{
    auto clamp16 = [](int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; };
    return int32_t(uint32_t(uint16_t(clamp16(mvdx))) | uint32_t(uint16_t(clamp16(mvdy))) << 16);
}

// The entry of the macroblock holding luma sample (x, y) in the neighbour
// rings of two macroblock rows (MbCbp, MbChromaPred, MbRefIdx, MbCodedDC).
inline int ring_at(const mode_pred_info *m, int x, int y) { return (y >> 4 & 1) * m->MbPitch + (x >> 4); }

// List l's 16 vector differences of that macroblock, in Mvd's ring.
inline int32_t *mvd_entries(const mode_pred_info *m, int l, int x, int y) { return m->Mvd[l] + 16 * ring_at(m, x, y); }

// W x H 4x4 entries from row, one fixed-size loop per shape.
template <int W, int H>
inline void fill_blocks(int32_t *row, int pitch, int32_t v)
{
    for (int r = 0; r < H; ++r, row += pitch)
        for (int c = 0; c < W; ++c) row[c] = v;
}

// The w x h luma area at (x, y) of the macroblock's 16 entries (raster order of
// its 4x4 blocks): 16x16, 16x8, 8x16 or the sub-macroblock shapes 8x8, 8x4,
// 4x8, 4x4.
inline void fill_area(int32_t *mb_entries, int x, int y, int w, int h, int32_t v)
{
    int32_t *row = mb_entries + ((y >> 2) & 3) * 4 + ((x >> 2) & 3);
    switch ((w >> 2) * 8 + (h >> 2)) {
    case 4 * 8 + 4: fill_blocks<4, 4>(row, 4, v); break;
    case 4 * 8 + 2: fill_blocks<4, 2>(row, 4, v); break;
    case 2 * 8 + 4: fill_blocks<2, 4>(row, 4, v); break;
    case 2 * 8 + 2: fill_blocks<2, 2>(row, 4, v); break;
    case 2 * 8 + 1: fill_blocks<2, 1>(row, 4, v); break;
    case 1 * 8 + 2: fill_blocks<1, 2>(row, 4, v); break;
    case 1 * 8 + 1: row[0] = v; break;
    default: break;
    }
}

inline int32_t packed_refs(int r0, int r1, int r2, int r3)
{
    return int32_t(uint32_t(uint8_t(r0)) | uint32_t(uint8_t(r1)) << 8 | uint32_t(uint8_t(r2)) << 16 |
                   uint32_t(uint8_t(r3)) << 24);
}

// Every neighbour entry of a coded macroblock at (x, y) but its type (stored
// as soon as it is read). A reader looks at MbFlags first and reads the rest
// only where it counts: the coded block pattern of coded macroblocks, the
// chroma mode of intra ones, reference indices and vector differences of
// coded inter ones; the others' entries are not written. List 1's keep what
// the arrays start with (no index, no difference) until B slices.
// One list's entries of an inter macroblock: the coded reference index per
// quarter (-1 where the list is unused, direct or skipped) and the
// differences per 4x4 block (0 for parts without one).
SLICE_INLINE void store_list_values(slice_state &s, const mb_record &m, int l, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    int32_t *a = mvd_entries(mpi, l, x, y);
    int32_t &refs = mpi->MbRefIdx[l][ring_at(mpi, x, y)];
    if (m.num_parts < 1) {  // a rejected type, or B_Direct_16x16
        refs = -1;
        fill_area(a, x, y, 16, 16, 0);
        return;
    }
    const int8_t *r = m.ref_idx[l];
    if (m.num_parts == 1) {
        refs = packed_refs(r[0], r[0], r[0], r[0]);
        fill_area(a, x, y, 16, 16, packed_mvd(m.mvd[l][0][0], m.mvd[l][0][1]));
    } else if (m.num_parts == 2) {
        const bool rows = m.part_width == 16;  // 16x8: the second part 8 rows down
        refs = rows ? packed_refs(r[0], r[0], r[1], r[1]) : packed_refs(r[0], r[1], r[0], r[1]);
        for (int p = 0; p < 2; ++p)
            fill_area(a, x + (rows ? 0 : 8 * p), y + (rows ? 8 * p : 0), m.part_width, m.part_height,
                      packed_mvd(m.mvd[l][p][0], m.mvd[l][p][1]));
    } else {
        refs = packed_refs(r[0], r[1], r[2], r[3]);
        for (int i = 0; i < 4; ++i) {
            const sub_mb_mode &sub = m.sub[i];
            // A quarter of a rejected sub type has no difference.
            if (sub.NumSubMbPart < 1) fill_area(a, block_x(x, 4 * i), block_y(y, 4 * i), 8, 8, 0);
            const int step = sub.SubMbPartWidth == 8 && sub.SubMbPartHeight == 4 ? 2 : 1;
            for (int p = 0, k = 4 * i; p < sub.NumSubMbPart; ++p, k += step)
                fill_area(a, block_x(x, k), block_y(y, k), sub.SubMbPartWidth, sub.SubMbPartHeight,
                          packed_mvd(m.mvd[l][4 * i + p][0], m.mvd[l][4 * i + p][1]));
        }
    }
}

// Every neighbour entry of a coded macroblock at (x, y) but its type (stored
// as soon as it is read). A reader looks at MbFlags first and reads the rest
// only where it counts: the coded block pattern of coded macroblocks, the
// chroma mode of intra ones, reference indices and vector differences of
// coded inter ones; the others' entries are not written. List 1's are
// written in B slices only.
SLICE_INLINE void store_neighbour_values(slice_state &s, const mb_record &m, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    const int ri = ring_at(mpi, x, y);
    mpi->MbCbp[ri] = (m.flags & MB_PCM) ? kPcmCbp : m.cbp_chroma << 4 | m.cbp_luma;
    if (m.flags & (MB_INTRA_4X4 | MB_INTRA_16X16)) mpi->MbChromaPred[ri] = m.intra_chroma_mode;
    if (!(m.flags & MB_INTER)) return;
    store_list_values(s, m, 0, x, y);
    if (s.two_lists) store_list_values(s, m, 1, x, y);
}

// ---- CAVLC: one function fills the record of a coded or skipped macroblock

// Parse results: a syntax value no encoder writes ends the slice, before the
// prediction part was read or after it; with checks (s.fault set) the
// macroblock is given up.
enum class parsed { ok, bad_before_prediction, bad_after_prediction, fault };

// Notes the value out of range that ends the slice; returns the result for it.
inline parsed fail(slice_state &s, const char *element, int value, int code_bits = 0)
{
    s.fault = {element, value, code_bits, bits::position(s.r)};
    return parsed::fault;
}

// Monochrome I_PCM macroblocks send their 256 luma samples only.
void read_pcm(slice_state &s, mb_record &m, int x, int y)
{
    bits::align(s.r);
    const int count = s.mono ? 256 : int(sizeof m.pcm);
    for (int i = 0; i < count; ++i) m.pcm[i] = uint8_t(bits::get_byte(s.r));
    for (int blk = 0; blk < 16; ++blk)
        luma_entry(s.mpi->TotalCoeffL, s.mpi, block_x(x, blk), block_y(y, blk)) = kPcmCoeffCount;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, x + 8 * (k & 1), y + 8 * (k >> 1)) =
                kPcmCoeffCount;
}

// 16 modes of Intra 4x4, 4 of Intra 8x8.
void read_intra4x4_modes(slice_state &s, mb_record &m, int count)
{
    for (int blk = 0; blk < count; ++blk)
        m.intra4x4_rem[blk] = int8_t(bits::get_one(s.r) ? -1 : bits::get(s.r, 3));
}

// ref_idx_l0 as te(v) with range num_ref_idx_active - 1; false for an index
// outside the list, which no encoder writes.
template <class R>
SLICE_INLINE bool read_ref_indices(slice_state &s, mb_record &m, int count)
{
    for (int i = 0; i < 4; ++i) m.ref_idx[0][i] = 0;
    const int n = s.num_ref_idx_active[0];
    if (n <= 1) return true;
    for (int i = 0; i < count; ++i) {
        unsigned v = n == 2 ? unsigned(!bits::get_one(s.r)) : unsigned(bits::ue(s.r));
        if (v >= unsigned(n) || v >= unsigned(kMaxRefs)) {
            if (R::checks) fail(s, "ref_idx_l0", int(v));
            return false;
        }
        m.ref_idx[0][i] = int8_t(v);
    }
    return true;
}

void read_mvd(slice_state &s, mb_record &m, int k)
{
    m.mvd[0][k][0] = bits::se(s.r);
    m.mvd[0][k][1] = bits::se(s.r);
}

template <class R>
bool read_sub_mb_prediction(slice_state &s, mb_record &m)
{
    for (int i = 0; i < 4; ++i) {
        const int code = bits::ue(s.r);
        decode_sub_mb_mode(&m.sub[i], s.slice_type, code);
        if (R::checks && m.sub[i].NumSubMbPart < 1) {
            fail(s, "sub_mb_type", code);
            return false;
        }
    }
    // P_8x8ref0 predicts every part from index 0 and sends no index.
    if (!read_ref_indices<R>(s, m, m.mb_type == 4 ? 0 : 4)) return false;
    for (int i = 0; i < 4; ++i)
        for (int p = 0; p < m.sub[i].NumSubMbPart; ++p) read_mvd(s, m, 4 * i + p);
    return true;
}

// intra_chroma_pred_mode lies in 0..3.
template <class R>
SLICE_INLINE bool read_chroma_mode(slice_state &s, mb_record &m)
{
    if constexpr (R::high) {
        if (s.mono) {  // not sent
            m.intra_chroma_mode = 0;
            return true;
        }
    }
    m.intra_chroma_mode = bits::ue(s.r);
    if (R::checks && unsigned(m.intra_chroma_mode) > 3u) {
        fail(s, "intra_chroma_pred_mode", m.intra_chroma_mode);
        return false;
    }
    return true;
}

// ---- B macroblocks' prediction syntax

inline bool uses_list(int pred, int list) { return pred == BiPred || pred == (list ? Pred_L1 : Pred_L0); }

// ref_idx_lX as te(v) with range num_ref_idx_lX_active - 1 (not sent for one entry).
template <class R>
bool read_ref_idx(slice_state &s, int list, int8_t &out)
{
    const int n = s.num_ref_idx_active[list];
    if (n <= 1) {
        out = 0;
        return true;
    }
    const unsigned v = n == 2 ? unsigned(!bits::get_one(s.r)) : unsigned(bits::ue(s.r));
    if (v >= unsigned(n) || v >= unsigned(kMaxRefs)) {
        if (R::checks) fail(s, list ? "ref_idx_l1" : "ref_idx_l0", int(v));
        return false;
    }
    out = int8_t(v);
    return true;
}

inline void read_mvd_list(slice_state &s, mb_record &m, int l, int k)
{
    m.mvd[l][k][0] = bits::se(s.r);
    m.mvd[l][k][1] = bits::se(s.r);
}

// mb_pred of B_16x16, 16x8 and 8x16 types: the indices of list 0, then of
// list 1, then the differences of list 0, then of list 1.
template <class R>
bool read_b_partitions(slice_state &s, mb_record &m, const int pred[2])
{
    for (int l = 0; l < 2; ++l)
        for (int p = 0; p < m.num_parts; ++p)
            if (uses_list(pred[p], l) && !read_ref_idx<R>(s, l, m.ref_idx[l][p])) return false;
    for (int l = 0; l < 2; ++l)
        for (int p = 0; p < m.num_parts; ++p)
            if (uses_list(pred[p], l)) read_mvd_list(s, m, l, p);
    return true;
}

// sub_mb_pred of B_8x8, in the same order; direct quarters send nothing.
template <class R>
bool read_b_sub_partitions(slice_state &s, mb_record &m)
{
    for (int i = 0; i < 4; ++i) {
        const int code = bits::ue(s.r);
        decode_sub_mb_type(&m.sub[i], s.slice_type, code);
        if (m.sub[i].NumSubMbPart < 1) {
            if (R::checks) fail(s, "sub_mb_type", code);
            return false;
        }
    }
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 4; ++i)
            if (uses_list(m.sub[i].SubMbPredMode, l) && !read_ref_idx<R>(s, l, m.ref_idx[l][i])) return false;
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 4; ++i)
            if (uses_list(m.sub[i].SubMbPredMode, l))
                for (int p = 0; p < m.sub[i].NumSubMbPart; ++p) read_mvd_list(s, m, l, 4 * i + p);
    return true;
}

template <class R>
bool read_b_prediction(slice_state &s, mb_record &m, const int pred[2])
{
    memset(m.mvd, 0, sizeof m.mvd);
    if (m.flags & MB_DIRECT) return true;
    if (m.num_parts == 4) return read_b_sub_partitions<R>(s, m);
    return read_b_partitions<R>(s, m, pred);
}

template <class R>
SLICE_INLINE bool read_mb_prediction(slice_state &s, mb_record &m)
{
    if (m.flags & MB_INTRA_4X4) {
        read_intra4x4_modes(s, m, R::high && (m.flags & MB_TRANSFORM_8X8) ? 4 : 16);
        return read_chroma_mode<R>(s, m);
    } else if (m.flags & MB_INTRA_16X16) {
        return read_chroma_mode<R>(s, m);
    } else if (m.num_parts == 4) {
        return read_sub_mb_prediction<R>(s, m);
    } else {
        if (!read_ref_indices<R>(s, m, m.num_parts)) return false;
        for (int p = 0; p < m.num_parts; ++p) read_mvd(s, m, p);
    }
    return true;
}

// The coded block patterns of monochrome video: the luma-only patterns of
// the 4:2:0 mappings, in the order those give them.
struct mono_cbp_tables {
    uint8_t intra[16], inter[16];
};
constexpr mono_cbp_tables make_mono_cbp()
{
    mono_cbp_tables t{};
    for (int k = 0, i = 0, j = 0; k < kCbpCount; ++k) {
        const int intra = CodedBlockPatternMapping_Intra4x4[k], inter = CodedBlockPatternMapping_Inter[k];
        if (intra < 16 && i < 16) t.intra[i++] = uint8_t(intra);
        if (inter < 16 && j < 16) t.inter[j++] = uint8_t(inter);
    }
    return t;
}
constexpr mono_cbp_tables kMonoCbp = make_mono_cbp();
static_assert([] {
    unsigned intra = 0, inter = 0;  // every luma pattern once in each
    for (int k = 0; k < 16; ++k) {
        intra |= 1u << kMonoCbp.intra[k];
        inter |= 1u << kMonoCbp.inter[k];
    }
    return intra == 0xFFFFu && inter == 0xFFFFu;
}());

// transform_size_8x8_flag 1: an Intra 8x8 macroblock (I_NxN), or an inter
// one whose luma residual comes in 8x8 blocks.
inline void set_transform8x8(slice_state &s, mb_record &m, int mbi)
{
    m.flags |= MB_TRANSFORM_8X8;
    s.mpi->MbFlags[mbi] = int32_t(m.flags);
}

// Whether an inter macroblock sends transform_size_8x8_flag after its
// pattern: luma coded, and no part smaller than 8x8 (direct parts are 8x8
// only with direct_8x8_inference_flag).
inline bool inter_may_use_8x8(const slice_state &s, const mb_record &m)
{
    if (!s.transform_8x8_mode || m.cbp_luma <= 0 || !(m.flags & MB_INTER)) return false;
    const bool inference = s.direct && s.direct->inference_8x8;
    if (m.flags & MB_DIRECT) return inference;
    if (m.num_parts != 4) return true;
    for (const sub_mb_mode &sub : m.sub)
        if (sub.SubMbPredMode == Direct ? !inference : sub.NumSubMbPart > 1) return false;
    return true;
}

// A codeNum past the tables cannot come from an H.264 encoder; returns false
// so that the slice ends there rather than parse what follows as syntax.
template <class R>
bool read_coded_block_pattern(slice_state &s, mb_record &m)
{
    unsigned code = unsigned(bits::ue(s.r));
    if (code >= unsigned(kCbpCount)) {
        if (R::checks) fail(s, "coded_block_pattern", int(code));
        return false;
    }
    if constexpr (R::high) {
        if (s.mono) {  // 16 codes, luma patterns only
            if (code >= 16u) {
                fail(s, "coded_block_pattern", int(code));
                return false;
            }
            m.cbp_luma = (m.flags & MB_INTRA_4X4) ? kMonoCbp.intra[code] : kMonoCbp.inter[code];
            m.cbp_chroma = 0;
            return true;
        }
    }
    int v = (m.flags & MB_INTRA_4X4) ? CodedBlockPatternMapping_Intra4x4[code]
                                     : CodedBlockPatternMapping_Inter[code];
    m.cbp_luma = v & 15;
    m.cbp_chroma = v >> 4;
    return true;
}

// One block: TotalCoeff, or with checks -1 for a value out of range (s.fault
// names the first of the macroblock). The macroblock's later blocks are read
// on, bounded whatever they hold, and it is given up after its residual.
template <class R>
SLICE_INLINE int read_block(slice_state &s, int *coeffLevel, int maxNumCoeff, int nC)
{
    // Most blocks read here are empty: their one short code is tested inline.
    if constexpr (R::checks || R::high)
        if (residual_block_empty(s.r, nC)) return 0;
    if constexpr (R::high) return residual_block_checked_high(s.r, coeffLevel, maxNumCoeff, nC, s.fault);
    if constexpr (R::checks) return residual_block_checked(s.r, coeffLevel, maxNumCoeff, nC, s.fault);
    return residual_block(s.r, coeffLevel, maxNumCoeff, nC);
}

// nC under H.264's rules, as get_luma_nC_slice and get_chroma_nC_slice give
// it: a neighbour inside the macroblock always counts (the macroblock is in
// the slice); whether the macroblocks left and above are is found once for
// all its blocks.
template <class R>
inline constexpr bool kSideNc = std::is_base_of_v<standard_rules, R>;

struct nc_sides {
    bool left, top;
};

inline nc_sides nc_sides_at(const slice_state &s, int x, int y)
{
    const mode_pred_info *m = s.mpi;
    const int mbx = x >> 4, mby = y >> 4, i = mby * m->MbPitch + mbx;
    return {mbx > 0 && mb_slice_load(m->MbSlice + i - 1) == m->CurrSlice,
            mby > 0 && mb_slice_load(m->MbSlice + i - m->MbPitch) == m->CurrSlice};
}

// The block's count entry is at here; inner_x, inner_y: not in the first
// column, row of its macroblock.
inline int sides_nC(const int32_t *here, int pitch, nc_sides sides, bool inner_x, bool inner_y)
{
    const int nA = inner_x || sides.left ? here[-1] : -1, nB = inner_y || sides.top ? here[-pitch] : -1;
    if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
    if (nA >= 0) return nA;
    if (nB >= 0) return nB;
    return 0;
}

template <class R>
SLICE_INLINE int luma_block_nC(const slice_state &s, nc_sides sides, int x, int y)
{
    if constexpr (!kSideNc<R>) return R::luma_nC(s, x, y);
    const int bx = x >> 2, by = y >> 2, pitch = s.mpi->TbPitch;
    return sides_nC(s.mpi->TotalCoeffL + by * pitch + bx, pitch, sides, bx & 3, by & 3);
}

template <class R>
SLICE_INLINE int chroma_block_nC(const slice_state &s, nc_sides sides, int x, int y, int c)
{
    if constexpr (!kSideNc<R>) return R::chroma_nC(s, x, y, c);
    const int cx = x >> 3, cy = y >> 3, pitch = s.mpi->CTbPitch;
    return sides_nC(s.mpi->TotalCoeffC[c & 1] + cy * pitch + cx, pitch, sides, cx & 1, cy & 1);
}

template <class R>
void read_luma_residual(slice_state &s, mb_record &m, int x, int y)
{
    const bool i16 = m.flags & MB_INTRA_16X16;
    mb_levels &lv = m.levels;
    const nc_sides sides = kSideNc<R> ? nc_sides_at(s, x, y) : nc_sides{};
    if (i16) read_block<R>(s, lv.Intra16x16DCLevel, 16, luma_block_nC<R>(s, sides, x, y));
    for (int blk = 0; blk < 16; ++blk) {
        if (!(m.cbp_luma & (1 << (blk >> 2)))) continue;
        int bx = block_x(x, blk), by = block_y(y, blk);
        int nC = luma_block_nC<R>(s, sides, bx, by);
        luma_entry(s.mpi->TotalCoeffL, s.mpi, bx, by) =
            i16 ? read_block<R>(s, &lv.LumaLevel[blk][1], 15, nC)
                : read_block<R>(s, &lv.LumaLevel[blk][0], 16, nC);
    }
}

template <class R>
void read_chroma_residual(slice_state &s, mb_record &m, int x, int y)
{
    mb_levels &lv = m.levels;
    if (m.cbp_chroma & 3)
        for (int c = 0; c < 2; ++c) read_block<R>(s, lv.ChromaDCLevel[c], 4, -1);
    if (!(m.cbp_chroma & 2)) return;
    const nc_sides sides = kSideNc<R> ? nc_sides_at(s, x, y) : nc_sides{};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) {
            int lx = x + 8 * (k & 1), ly = y + 8 * (k >> 1);
            chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, lx, ly) =
                read_block<R>(s, &lv.ChromaACLevel[c][k][1], 15, chroma_block_nC<R>(s, sides, lx, ly, c));
        }
}

// The readers write the non-zero levels only, into levels that are zero
// already: a slice's record starts zeroed, and reconstruction clears every
// block it enters, which are all the blocks the coded block pattern lets the
// stream fill (a macroblock that fails ends its slice, and the record with it).
// mb_qp_delta lies in -26..25 (8-bit samples); with checks a value outside
// gives parsed::fault, as does a block with a value out of range.
template <class R>
parsed read_residual(slice_state &s, mb_record &m, int x, int y)
{
    if (m.cbp_luma > 0 || m.cbp_chroma > 0 || (m.flags & MB_INTRA_16X16)) {
        const int mb_qp_delta = bits::se(s.r);
        if (R::checks && unsigned(mb_qp_delta + 26) > 51u) return fail(s, "mb_qp_delta", mb_qp_delta);
        set_qp<R>(s, next_qpy(s.QPY, mb_qp_delta));
        read_luma_residual<R>(s, m, x, y);
        read_chroma_residual<R>(s, m, x, y);
        if (R::checks && s.fault.element) return parsed::fault;
    }
    m.qp = s.QPY;
    m.qpc = s.QPc;
    m.qpc_cr = s.QPc_cr;
    return parsed::ok;
}

void set_type(slice_state &s, mb_record &m, const mb_mode &mode, uint32_t flags, int mbi)
{
    m.flags = flags;
    m.mb_type = mode.mb_type;
    m.num_parts = mode.NumMbPart;
    m.part_width = mode.MbPartWidth;
    m.part_height = mode.MbPartHeight;
    m.intra16x16_mode = mode.Intra16x16PredMode;
    m.cbp_luma = mode.CodedBlockPatternLuma;
    m.cbp_chroma = mode.CodedBlockPatternChroma;
    m.intra_chroma_mode = 0;
    memset(m.ref_idx, 0xFF, sizeof m.ref_idx);
    s.mpi->MbMode[mbi] = mode.mb_type;
    s.mpi->MbFlags[mbi] = int32_t(flags);
}

// A macroblock of a skip run: P_Skip, nothing read. Reconstruction reads
// only the kind of a skipped record, so the rest is set as little as its
// meaning needs; of the neighbour entries only the kind.
template <class R>
SLICE_INLINE void parse_skipped(slice_state &s, mb_record &m, int mbi)
{
    if (R::b_slices && s.two_lists) {
        // B_Skip: direct prediction, no residual.
        m.flags = MB_INTER | MB_SKIP | MB_DIRECT;
        m.mb_type = MB_TYPE_B_SKIP;
        m.num_parts = 4;
        m.part_width = m.part_height = 8;
        memset(m.ref_idx, 0xFF, sizeof m.ref_idx);
        m.cbp_luma = m.cbp_chroma = 0;
        m.qp = s.QPY;
        m.qpc = s.QPc;
        m.qpc_cr = s.QPc_cr;
        s.mpi->MbMode[mbi] = MB_TYPE_B_SKIP;
        s.mpi->MbFlags[mbi] = int32_t(m.flags);
        return;
    }
    m.flags = MB_INTER | MB_SKIP;
    m.mb_type = MB_TYPE_P_SKIP;
    m.num_parts = 1;
    m.part_width = m.part_height = 16;
    m.cbp_luma = m.cbp_chroma = 0;
    m.qp = s.QPY;
    m.qpc = s.QPc;
    m.qpc_cr = s.QPc_cr;
    mode_pred_info *mpi = s.mpi;
    mpi->MbMode[mbi] = MB_TYPE_P_SKIP;
    mpi->MbFlags[mbi] = int32_t(MB_INTER | MB_SKIP);
}

// macroblock_layer() of the coded macroblock at (x, y).
template <class R>
parsed parse_coded(slice_state &s, mb_record &m, int x, int y, int mbi)
{
    mb_mode mode;
    const int mb_type = bits::ue(s.r);
    if (R::b_slices)
        decode_mb_type(&mode, s.slice_type, mb_type);
    else
        decode_mb_mode(&mode, s.slice_type, mb_type);
    if (R::checks && mode.mb_type < 0) return fail(s, "mb_type", mb_type);
    set_type(s, m, mode, mb_kind(mode), mbi);
    if constexpr (R::high) {
        if (s.mono) m.cbp_chroma = 0;
        if ((m.flags & MB_INTRA_4X4) && s.transform_8x8_mode && bits::get_one(s.r)) set_transform8x8(s, m, mbi);
    }
    if (m.flags & MB_PCM) {
        read_pcm(s, m, x, y);
        m.qp = s.QPY;
        m.qpc = s.QPc;
        m.qpc_cr = s.QPc_cr;
        store_neighbour_values(s, m, x, y);
        return parsed::ok;
    }
    if (R::b_slices && s.two_lists && (m.flags & MB_INTER)) {
        if (!read_b_prediction<R>(s, m, mode.MbPartPredMode)) return parsed::fault;
    } else if (!read_mb_prediction<R>(s, m)) {
        return R::checks ? parsed::fault : parsed::bad_before_prediction;
    }
    if (!(m.flags & MB_INTRA_16X16) && !read_coded_block_pattern<R>(s, m))
        return R::checks ? parsed::fault : parsed::bad_after_prediction;
    if constexpr (R::high)
        if (inter_may_use_8x8(s, m) && bits::get_one(s.r)) set_transform8x8(s, m, mbi);
    if (read_residual<R>(s, m, x, y) != parsed::ok) return parsed::fault;
    store_neighbour_values(s, m, x, y);
    return parsed::ok;
}

// An entropy reader gives the macroblock loop two steps: next() tells whether
// the macroblock at addr is skipped or coded, or the slice ends before it;
// parse() fills that macroblock's record and its neighbour entries. CAVLC's
// order: in P slices a mb_skip_run before each coded macroblock, more data
// looked for after each run and each coded macroblock.
template <class R>
struct cavlc_reader {
    enum kind { end, skipped, coded, fault };
    int64_t pending = 0;  // skipped macroblocks left of the run
    bool run_due;
    const bool has_skip_runs;
    explicit cavlc_reader(const slice_state &s)
        : run_due(s.slice_type != 2 && s.slice_type != 4), has_skip_runs(run_due)
    {
    }
    kind next(slice_state &s, int addr, int mb_count)
    {
        if (pending > 0) {
            --pending;
            return addr < mb_count ? skipped : end;
        }
        if (run_due) {
            if (!R::more_data(s) || addr >= mb_count) return at_end(s, addr, mb_count);
            pending = bits::ue(s.r);
            run_due = false;
            if (pending > 0) {
                if (R::checks && pending > mb_count - addr) {
                    s.fault = {"mb_skip_run", int(pending), 0, 0};
                    return fault;
                }
                --pending;
                return skipped;
            }
        }
        if (!R::more_data(s) || addr >= mb_count) return at_end(s, addr, mb_count);
        run_due = has_skip_runs;
        return coded;
    }
    // With checks, data read past the rbsp_stop_one_bit up to bit position
    // at (noted in s.fault).
    static bool past_end(slice_state &s, int64_t at)
    {
        const int64_t past = at - s.rbsp_bits;
        if (past <= 0) return false;
        s.fault = {"slice data bits past the end", int(past < INT32_MAX ? past : INT32_MAX), 0, at};
        return true;
    }
    static bool past_end(slice_state &s) { return past_end(s, bits::position(s.r)); }
    // The slice ends. With checks, a reading past the rbsp_stop_one_bit (seen
    // here, once per slice) gives up the last macroblock begun; but samples of
    // an I_PCM macroblock cut by the unit's end stay as read, as before. Bits
    // left after the picture's last macroblock are let be: long units padded
    // past their slice data are decoded as they stand.
    static kind at_end(slice_state &s, int, int)
    {
        // A slice whose header ran past the end has begun no macroblock (no kind read).
        if (R::checks && s.rec.flags && !(s.rec.flags & MB_PCM) && past_end(s))
            R::give_up(s, s.mby * s.mpi->MbWidth + s.mbx);
        return end;
    }
    parsed parse(slice_state &s, mb_record &m, bool skip, int x, int y, int mbi)
    {
        if (skip) {
            parse_skipped<R>(s, m, mbi);
            return parsed::ok;
        }
        return parse_coded<R>(s, m, x, y, mbi);
    }
};

// ---- CABAC: the same record and neighbour entries from the arithmetic coder

// The neighbours CABAC's contexts look at: the macroblock holding luma sample
// (px, py), or -1 when it lies outside the picture or the slice.
inline int cabac_neighbour(const slice_state &s, int px, int py)
{
    if (px < 0 || py < 0) return -1;
    const mode_pred_info *m = s.mpi;
    const int i = (py >> 4) * m->MbPitch + (px >> 4);
    return mb_slice_load(m->MbSlice + i) == m->CurrSlice ? i : -1;
}

inline uint32_t nb_flags(const slice_state &s, int i) { return i < 0 ? 0 : uint32_t(s.mpi->MbFlags[i]); }

// A coded inter macroblock: one whose reference indices and vector differences count.
inline bool coded_inter(uint32_t flags) { return (flags & (MB_INTER | MB_SKIP)) == MB_INTER; }

// Where partition part of a w x h sub-macroblock shape lies in its 8x8 quarter.
inline int sub_part_x(int w, int h, int part) { return w == 8 ? 0 : h == 8 ? 4 * part : 4 * (part & 1); }
inline int sub_part_y(int w, int h, int part) { return h == 8 ? 0 : w == 8 ? 4 * part : 4 * (part >> 1); }

// CABAC's order: in P and B slices an mb_skip_flag before each macroblock,
// an end_of_slice_flag after each (skipped or not). The record and the
// neighbour entries come out as CAVLC's would, so reconstruction is the same;
// what the contexts read of the macroblock being parsed (indices, vector
// differences) is written as it is read, for its later partitions.
template <class R>
struct cabac_reader {
    enum kind { end, skipped, coded, fault };
    cabac_fast_coder c;         // the engine reads ahead: s.r is set from it where a position counts
    bitreader &r;
    bool started = false;       // a macroblock was read: an end_of_slice_flag follows it
    bool prev_qp_delta = false; // the previous macroblock's mb_qp_delta was not 0
    bool bad_start = false;     // the first bits gave an offset no encoder writes
    const bool is_I, is_B;
    int at_addr = -2, at_x = 0, at_y = 0;  // the last address next() was given, its column and row

    explicit cabac_reader(slice_state &s)
        : r(s.r), is_I(s.slice_type == 2 || s.slice_type == 4), is_B(s.slice_type == 1)
    {
        bits::align(s.r);  // cabac_alignment_one_bit
        cabac_init_packed_contexts(c.ctx, is_I, s.cabac_init_idc, s.QPY);
        bad_start = !cabac_fast_init(c.e, s.r);
    }
    // The slice's reader ends where the engine stopped.
    ~cabac_reader() { cabac_fast_sync(c.e, r); }
    cabac_reader(const cabac_reader &) = delete;
    cabac_reader &operator=(const cabac_reader &) = delete;

    int64_t position() const { return cabac_fast_position(c.e); }
    // Runs f on a copy of the engine, which stays in registers through the
    // elements f reads, and puts it back.
    template <class F>
    CABAC_INLINE auto one(F f)
    {
        cabac_fast_view v(c);
        const auto r = f(v);
        v.store(c);
        return r;
    }
    // A value out of range, noted at the engine's position.
    parsed fail_here(slice_state &s, const char *element, int value)
    {
        cabac_fast_sync(c.e, s.r);
        return fail(s, element, value);
    }

    // Data read past the rbsp_stop_one_bit up to bit position at: the engine
    // reads the stop bit itself as the last bit of its final bin.
    static bool past_end(slice_state &s, int64_t at)
    {
        const int64_t past = at - (s.rbsp_bits + 1);
        if (past <= 0) return false;
        s.fault = {"slice data bits past the end", int(past < INT32_MAX ? past : INT32_MAX), 0, at};
        return true;
    }

    kind give_up_last(slice_state &s)
    {
        if (R::checks && s.rec.flags) R::give_up(s, s.mby * s.mpi->MbWidth + s.mbx);
        return end;
    }

    kind next(slice_state &s, int addr, int mb_count)
    {
        if (bad_start) {
            s.fault = {"cabac start offset", int(c.e.value >> cabac_fast::kOffsetShift), 0, position()};
            return fault;
        }
        if (started) {
            const int last = one([](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::end_of_slice_flag(v); });
            if (R::checks && past_end(s, position())) return give_up_last(s);
            if (last) return end;
            if (addr >= mb_count) {
                s.fault = {"end_of_slice_flag", 0, 0, position()};
                return fault;
            }
        }
        started = true;
        if (is_I) return coded;
        // The column and row stepped from the last macroblock's (a division
        // only where the slice starts).
        if (addr == at_addr + 1) {
            if (++at_x == s.mpi->MbWidth) {
                at_x = 0;
                ++at_y;
            }
        } else {
            at_x = addr % s.mpi->MbWidth;
            at_y = addr / s.mpi->MbWidth;
        }
        at_addr = addr;
        const int mbx = at_x, mby = at_y;
        const int a = cabac_neighbour(s, 16 * mbx - 1, 16 * mby), b = cabac_neighbour(s, 16 * mbx, 16 * mby - 1);
        const int inc = (a >= 0 && !(nb_flags(s, a) & MB_SKIP)) + (b >= 0 && !(nb_flags(s, b) & MB_SKIP));
        const int skip = one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::mb_skip_flag(v, is_B, inc); });
        return skip ? skipped : coded;
    }

    parsed parse(slice_state &s, mb_record &m, bool skip, int x, int y, int mbi)
    {
        if (skip) {
            parse_skipped<R>(s, m, mbi);
            s.mpi->MbCodedDC[ring_at(s.mpi, x, y)] = 0;
            prev_qp_delta = false;
            return parsed::ok;
        }
        return parse_coded(s, m, x, y, mbi);
    }

    int mb_type_code(slice_state &s, int x, int y)
    {
        if (is_I) {
            const int a = cabac_neighbour(s, x - 1, y), b = cabac_neighbour(s, x, y - 1);
            const int inc = (a >= 0 && !(nb_flags(s, a) & MB_INTRA_4X4)) + (b >= 0 && !(nb_flags(s, b) & MB_INTRA_4X4));
            return one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::mb_type_I(v, inc); });
        }
        if (is_B) {
            // B_Skip and B_Direct_16x16 neighbours count as 0.
            const int a = cabac_neighbour(s, x - 1, y), b = cabac_neighbour(s, x, y - 1);
            const int inc = (a >= 0 && !(nb_flags(s, a) & MB_DIRECT)) + (b >= 0 && !(nb_flags(s, b) & MB_DIRECT));
            return one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::mb_type_B(v, inc); });
        }
        return one([](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::mb_type_P(v); });
    }

    parsed parse_coded(slice_state &s, mb_record &m, int x, int y, int mbi)
    {
        mb_mode mode;
        const int code = mb_type_code(s, x, y);
        decode_mb_type(&mode, is_I ? 2 : s.slice_type, code);
        if (mode.mb_type < 0) return fail_here(s, "mb_type", code);
        set_type(s, m, mode, mb_kind(mode), mbi);
        if constexpr (R::high) {
            if (s.mono) m.cbp_chroma = 0;
            if ((m.flags & MB_INTRA_4X4) && s.transform_8x8_mode &&
                transform_flag(transform_inc(s, x, y)))
                set_transform8x8(s, m, mbi);
        }
        if (m.flags & MB_PCM) {
            cabac_fast_sync(c.e, s.r);
            read_pcm(s, m, x, y);
            if (!cabac_fast_init(c.e, s.r))
                return fail_here(s, "cabac start offset", int(c.e.value >> cabac_fast::kOffsetShift));
            m.qp = s.QPY;
            m.qpc = s.QPc;
            m.qpc_cr = s.QPc_cr;
            prev_qp_delta = false;
            store_neighbour_values(s, m, x, y);
            s.mpi->MbCodedDC[ring_at(s.mpi, x, y)] = 7;
            return parsed::ok;
        }
        if (m.flags & MB_INTER) {
            const bool ok = s.two_lists ? read_b_prediction(s, m, mode.MbPartPredMode, x, y)
                                        : read_inter_prediction(s, m, x, y);
            if (!ok) return parsed::fault;
        } else {
            if (m.flags & MB_INTRA_4X4) {
                const int count = R::high && (m.flags & MB_TRANSFORM_8X8) ? 4 : 16;
                one([&](auto &v) CABAC_INLINE_LAMBDA {
                    for (int blk = 0; blk < count; ++blk) m.intra4x4_rem[blk] = int8_t(cabac_elements::intra4x4_rem(v));
                    return 0;
                });
            }
            auto cond = [&](int px, int py) {
                const int i = cabac_neighbour(s, px, py);
                return i >= 0 && (nb_flags(s, i) & (MB_INTRA_4X4 | MB_INTRA_16X16)) &&
                       s.mpi->MbChromaPred[ring_at(s.mpi, px, py)] != 0;
            };
            if (!(R::high && s.mono)) {
                const int inc = cond(x - 1, y) + cond(x, y - 1);
                m.intra_chroma_mode =
                    one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::intra_chroma_pred_mode(v, inc); });
            }
        }
        if (!(m.flags & MB_INTRA_16X16)) read_cbp(s, m, x, y);
        if constexpr (R::high)
            if (inter_may_use_8x8(s, m) && transform_flag(transform_inc(s, x, y)))
                set_transform8x8(s, m, mbi);
        int dc = 0;
        if (m.cbp_luma > 0 || m.cbp_chroma > 0 || (m.flags & MB_INTRA_16X16)) {
            const int delta =
                one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::mb_qp_delta(v, prev_qp_delta); });
            if (unsigned(delta + 26) > 51u) return fail_here(s, "mb_qp_delta", delta);
            prev_qp_delta = delta != 0;
            set_qp<R>(s, next_qpy(s.QPY, delta));
            dc = read_residual(s, m, x, y);
        } else {
            prev_qp_delta = false;
        }
        m.qp = s.QPY;
        m.qpc = s.QPc;
        m.qpc_cr = s.QPc_cr;
        store_neighbour_values(s, m, x, y);
        s.mpi->MbCodedDC[ring_at(s.mpi, x, y)] = dc;
        return parsed::ok;
    }

    int transform_flag(int inc)
    {
        return one([&](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::transform_size_8x8_flag(v, inc); });
    }
    // transform_size_8x8_flag's ctxIdxInc: the neighbours A and B in the slice that have it set.
    int transform_inc(const slice_state &s, int x, int y) const
    {
        return int((nb_flags(s, cabac_neighbour(s, x - 1, y)) & MB_TRANSFORM_8X8) != 0) +
               int((nb_flags(s, cabac_neighbour(s, x, y - 1)) & MB_TRANSFORM_8X8) != 0);
    }

    // ref_idx_lX of the partition whose top-left sample is (px, py), w x h.
    bool read_ref(slice_state &s, mb_record &m, int l, int part, int px, int py, int w, int h)
    {
        const int n = s.num_ref_idx_active[l];
        int v = 0;
        if (n > 1) {
            auto cond = [&](int qx, int qy) {
                const int i = cabac_neighbour(s, qx, qy);
                if (!coded_inter(nb_flags(s, i))) return 0;
                const int q = (qy >> 3 & 1) * 2 + (qx >> 3 & 1);
                return int(int8_t(uint32_t(s.mpi->MbRefIdx[l][ring_at(s.mpi, qx, qy)]) >> (8 * q)) > 0);
            };
            const int inc = cond(px - 1, py) + 2 * cond(px, py - 1);
            v = one([&](auto &e) CABAC_INLINE_LAMBDA { return cabac_elements::ref_idx(e, inc); });
            if (v >= n) {
                fail_here(s, l ? "ref_idx_l1" : "ref_idx_l0", v);
                return false;
            }
        }
        m.ref_idx[l][part] = int8_t(v);
        // The quarters the partition covers, for the partitions after it.
        int32_t &refs = s.mpi->MbRefIdx[l][ring_at(s.mpi, px, py)];
        uint32_t packed = uint32_t(refs);
        for (int qy = py; qy < py + h; qy += 8)
            for (int qx = px; qx < px + w; qx += 8) {
                const int q = (qy >> 3 & 1) * 2 + (qx >> 3 & 1);
                packed = (packed & ~(0xFFu << (8 * q))) | uint32_t(uint8_t(v)) << (8 * q);
            }
        refs = int32_t(packed);
        return true;
    }

    // mvd_lX of the partition at (px, py), w x h, into slot k of the record.
    void read_mvd(slice_state &s, mb_record &m, int l, int k, int px, int py, int w, int h)
    {
        auto abs_mvd = [&](int qx, int qy, int comp) {
            const int i = cabac_neighbour(s, qx, qy);
            if (!coded_inter(nb_flags(s, i))) return 0;
            const uint32_t v = uint32_t(mvd_entries(s.mpi, l, qx, qy)[(qy >> 2 & 3) * 4 + (qx >> 2 & 3)]);
            const int d = int(int16_t(uint16_t(comp ? v >> 16 : v)));
            return d < 0 ? -d : d;
        };
        const int sum0 = abs_mvd(px - 1, py, 0) + abs_mvd(px, py - 1, 0);
        const int sum1 = abs_mvd(px - 1, py, 1) + abs_mvd(px, py - 1, 1);
        int d[2];
        one([&](auto &v) CABAC_INLINE_LAMBDA {
            d[0] = cabac_elements::mvd(v, 0, sum0);
            d[1] = cabac_elements::mvd(v, 1, sum1);
            return 0;
        });
        m.mvd[l][k][0] = d[0];
        m.mvd[l][k][1] = d[1];
        fill_area(mvd_entries(s.mpi, l, px, py), px, py, w, h, packed_mvd(d[0], d[1]));
    }

    bool read_inter_prediction(slice_state &s, mb_record &m, int x, int y)
    {
        s.mpi->MbRefIdx[0][ring_at(s.mpi, x, y)] = -1;
        if (m.num_parts == 4) {
            for (int i = 0; i < 4; ++i) {
                const int code = one([](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::sub_mb_type_P(v); });
                decode_sub_mb_mode(&m.sub[i], s.slice_type, code);
                if (m.sub[i].NumSubMbPart < 1) {
                    fail_here(s, "sub_mb_type", code);
                    return false;
                }
            }
            for (int i = 0; i < 4; ++i)
                if (!read_ref(s, m, 0, i, x + 8 * (i & 1), y + 8 * (i >> 1), 8, 8)) return false;
            for (int i = 0; i < 4; ++i) {
                const sub_mb_mode &sub = m.sub[i];
                const int w = sub.SubMbPartWidth, h = sub.SubMbPartHeight;
                for (int p = 0; p < sub.NumSubMbPart; ++p)
                    read_mvd(s, m, 0, 4 * i + p, x + 8 * (i & 1) + sub_part_x(w, h, p),
                             y + 8 * (i >> 1) + sub_part_y(w, h, p), w, h);
            }
            return true;
        }
        // Partition 1 of a 16x8 macroblock starts 8 rows down, of an 8x16 one 8 columns right.
        const int w = m.part_width, h = m.part_height;
        auto px = [&](int p) { return x + (w == 8 ? 8 * p : 0); };
        auto py = [&](int p) { return y + (h == 8 ? 8 * p : 0); };
        for (int p = 0; p < m.num_parts; ++p)
            if (!read_ref(s, m, 0, p, px(p), py(p), w, h)) return false;
        for (int p = 0; p < m.num_parts; ++p) read_mvd(s, m, 0, p, px(p), py(p), w, h);
        return true;
    }

    // B macroblocks: the indices of list 0, then of list 1, then the
    // differences in the same order; direct parts send nothing. A part that
    // does not use a list leaves its entries -1 (index) and 0 (difference).
    bool read_b_prediction(slice_state &s, mb_record &m, const int pred[2], int x, int y)
    {
        memset(m.mvd, 0, sizeof m.mvd);
        for (int l = 0; l < 2; ++l) {
            s.mpi->MbRefIdx[l][ring_at(s.mpi, x, y)] = -1;
            fill_area(mvd_entries(s.mpi, l, x, y), x, y, 16, 16, 0);
        }
        if (m.flags & MB_DIRECT) return true;
        if (m.num_parts == 4) {
            for (int i = 0; i < 4; ++i) {
                const int code = one([](auto &v) CABAC_INLINE_LAMBDA { return cabac_elements::sub_mb_type_B(v); });
                decode_sub_mb_type(&m.sub[i], 1, code);
                if (m.sub[i].NumSubMbPart < 1) {
                    fail_here(s, "sub_mb_type", code);
                    return false;
                }
            }
            for (int l = 0; l < 2; ++l)
                for (int i = 0; i < 4; ++i)
                    if (uses_list(m.sub[i].SubMbPredMode, l) &&
                        !read_ref(s, m, l, i, x + 8 * (i & 1), y + 8 * (i >> 1), 8, 8))
                        return false;
            for (int l = 0; l < 2; ++l)
                for (int i = 0; i < 4; ++i) {
                    const sub_mb_mode &sub = m.sub[i];
                    if (!uses_list(sub.SubMbPredMode, l)) continue;
                    const int w = sub.SubMbPartWidth, h = sub.SubMbPartHeight;
                    for (int p = 0; p < sub.NumSubMbPart; ++p)
                        read_mvd(s, m, l, 4 * i + p, x + 8 * (i & 1) + sub_part_x(w, h, p),
                                 y + 8 * (i >> 1) + sub_part_y(w, h, p), w, h);
                }
            return true;
        }
        const int w = m.part_width, h = m.part_height;
        auto px = [&](int p) { return x + (w == 8 ? 8 * p : 0); };
        auto py = [&](int p) { return y + (h == 8 ? 8 * p : 0); };
        for (int l = 0; l < 2; ++l)
            for (int p = 0; p < m.num_parts; ++p)
                if (uses_list(pred[p], l) && !read_ref(s, m, l, p, px(p), py(p), w, h)) return false;
        for (int l = 0; l < 2; ++l)
            for (int p = 0; p < m.num_parts; ++p)
                if (uses_list(pred[p], l)) read_mvd(s, m, l, p, px(p), py(p), w, h);
        return true;
    }

    void read_cbp(slice_state &s, mb_record &m, int x, int y)
    {
        const int a = cabac_neighbour(s, x - 1, y), b = cabac_neighbour(s, x, y - 1);
        // Their entries in the ring, read only where a or b is not -1.
        const int ra = ring_at(s.mpi, x - 1, y), rb = ring_at(s.mpi, x, y - 1);
        // Luma bits of the neighbours as their contexts count them: outside the
        // slice and I_PCM as coded, skipped as not coded.
        auto luma = [&](int i, int ri) {
            const uint32_t f = nb_flags(s, i);
            if (i < 0 || (f & MB_PCM)) return 15;
            if (f & MB_SKIP) return 0;
            return s.mpi->MbCbp[ri] & 15;
        };
        auto chroma = [&](int i, int ri) {
            const uint32_t f = nb_flags(s, i);
            if (i < 0 || (f & MB_SKIP)) return 0;
            if (f & MB_PCM) return 2;
            return s.mpi->MbCbp[ri] >> 4;
        };
        const int la = luma(a, ra), lb = luma(b, rb);
        const unsigned left_uncoded = unsigned(!(la >> 1 & 1)) | unsigned(!(la >> 3 & 1)) << 1;
        const unsigned top_uncoded = unsigned(!(lb >> 2 & 1)) | unsigned(!(lb >> 3 & 1)) << 1;
        if (R::high && s.mono) {  // no chroma bins
            m.cbp_luma = one([&](auto &v) CABAC_INLINE_LAMBDA {
                return cabac_elements::coded_block_pattern_luma(v, left_uncoded, top_uncoded);
            });
            m.cbp_chroma = 0;
            return;
        }
        const int ca = chroma(a, ra), cb = chroma(b, rb);
        const int v = one([&](auto &e) CABAC_INLINE_LAMBDA {
            return cabac_elements::coded_block_pattern(e, left_uncoded, top_uncoded, ca, cb);
        });
        m.cbp_luma = v & 15;
        m.cbp_chroma = v >> 4;
    }

    // The blocks, on one copy of the engine; returns the DC blocks'
    // coded_block_flag bits. coded_block_flag's condTermFlag of a neighbour
    // block: its count not 0 (an 8x8 block's count in all four of its
    // entries, I_PCM's 16, 0 for blocks not coded: skipped macroblocks,
    // quarters without their pattern bit); a neighbour outside the slice
    // counts as coded for an intra macroblock only.
    int read_residual(slice_state &s, mb_record &m, int x, int y)
    {
        mode_pred_info *mpi = s.mpi;
        const unsigned intra = (m.flags & MB_INTRA) != 0;
        const int a = cabac_neighbour(s, x - 1, y), b = cabac_neighbour(s, x, y - 1);
        cabac_mb_residual_in in;
        in.flags = m.flags;
        in.cbp_luma = m.cbp_luma;
        in.cbp_chroma = m.cbp_chroma;
        in.dc_left = a < 0 ? (intra ? 7u : 0u) : unsigned(mpi->MbCodedDC[ring_at(mpi, x - 1, y)]);
        in.dc_top = b < 0 ? (intra ? 7u : 0u) : unsigned(mpi->MbCodedDC[ring_at(mpi, x, y - 1)]);
        const int tp = mpi->TbPitch, cp = mpi->CTbPitch;
        in.luma_left = in.luma_top = 0;
        if (m.cbp_luma && !(R::high && (m.flags & MB_TRANSFORM_8X8))) {
            const int32_t *t = mpi->TotalCoeffL + (y >> 2) * tp + (x >> 2);
            in.luma_left = a < 0 ? 15u * intra
                                 : unsigned(t[-1] != 0) | unsigned(t[tp - 1] != 0) << 1 |
                                       unsigned(t[2 * tp - 1] != 0) << 2 | unsigned(t[3 * tp - 1] != 0) << 3;
            in.luma_top = b < 0 ? 15u * intra
                                : unsigned(t[-tp] != 0) | unsigned(t[1 - tp] != 0) << 1 |
                                      unsigned(t[2 - tp] != 0) << 2 | unsigned(t[3 - tp] != 0) << 3;
        }
        for (int k = 0; k < 2; ++k) {
            in.chroma_left[k] = in.chroma_top[k] = 0;
            if (!(m.cbp_chroma & 2)) continue;
            const int32_t *t = mpi->TotalCoeffC[k] + (y >> 3) * cp + (x >> 3);
            in.chroma_left[k] = a < 0 ? 3u * intra : unsigned(t[-1] != 0) | unsigned(t[cp - 1] != 0) << 1;
            in.chroma_top[k] = b < 0 ? 3u * intra : unsigned(t[-cp] != 0) | unsigned(t[1 - cp] != 0) << 1;
        }
        cabac_mb_residual_out out;
        cabac_mb_residual(c, in, m.levels, out);
        int32_t *t = mpi->TotalCoeffL + (y >> 2) * tp + (x >> 2);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) t[r * tp + col] = out.luma[kBlockOfRaster[4 * r + col]];
        for (int k = 0; k < 2; ++k) {
            int32_t *tc = mpi->TotalCoeffC[k] + (y >> 3) * cp + (x >> 3);
            tc[0] = out.chroma[k][0];
            tc[1] = out.chroma[k][1];
            tc[cp] = out.chroma[k][2];
            tc[cp + 1] = out.chroma[k][3];
        }
        return out.dc;
    }
    // blkIdx of each 4x4 block in raster order.
    static constexpr uint8_t kBlockOfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
};

// ---- reconstruction from the record

void write_pcm(slice_state &s, const mb_record &m, int x, int y)
{
    frame *f = s.cur;
    const uint8_t *src = m.pcm;
    uint8_t *dst = f->L + y * f->Lpitch + x;
    for (int r = 0; r < 16; ++r, dst += f->Lpitch, src += 16) memcpy(dst, src, 16);
    if (s.mono) return;
    for (int c = 0; c < 2; ++c) {
        dst = f->C[c] + (y / 2) * f->Cpitch + x / 2;
        for (int r = 0; r < 8; ++r, dst += f->Cpitch, src += 8) memcpy(dst, src, 8);
    }
}

// Intra 4x4 modes, each from its prediction and stored at once: the next
// block's prediction looks at it.
// Under the standard rules a block's neighbours inside the macroblock give
// the modes just decided (the scan decides the left and upper ones first),
// without their macroblock's tests.
template <class R>
void derive_intra4x4_modes(slice_state &s, const mb_record &m, int x, int y)
{
    if constexpr (std::is_base_of_v<standard_rules, R>) {
        mode_pred_info *mpi = s.mpi;
        int mode[4][4];  // [row][column] of the macroblock's blocks
        for (int blk = 0; blk < 16; ++blk) {
            const int cx = Intra4x4ScanOrder[blk][0] >> 2, cy = Intra4x4ScanOrder[blk][1] >> 2;
            const int bx = x + 4 * cx, by = y + 4 * cy;
            const int left = cx ? mode[cy][cx - 1] : get_intra4x4_neighbour_mode_slice(mpi, bx - 1, by, s.cip);
            const int up = cy ? mode[cy - 1][cx] : get_intra4x4_neighbour_mode_slice(mpi, bx, by - 1, s.cip);
            const int predicted = left < 0 || up < 0 ? 2 : left < up ? left : up;
            const int rem = m.intra4x4_rem[blk];
            mode[cy][cx] = rem < 0 ? predicted : rem < predicted ? rem : rem + 1;
            luma_entry(mpi->Intra4x4PredMode, mpi, bx, by) = mode[cy][cx];
        }
        return;
    }
    for (int blk = 0; blk < 16; ++blk) {
        int bx = block_x(x, blk), by = block_y(y, blk);
        int predicted = R::intra4x4_pred_mode(s, bx, by);
        const int rem = m.intra4x4_rem[blk];
        luma_entry(s.mpi->Intra4x4PredMode, s.mpi, bx, by) =
            rem < 0 ? predicted : rem < predicted ? rem : rem + 1;
    }
}

// Intra 8x8 modes, each stored in the four 4x4 entries of its block: the
// 4x4 rule of the predicted mode then reads, for a neighbouring Intra 4x4
// macroblock, the 4x4 block an 8x8 block is predicted from (the right one of
// the block to the left, the lower one of the block above).
//
// Under the standard rules a quarter's neighbours inside the macroblock give
// the modes just decided, as values: read back, an entry from within the
// wider store of the 2x2 entries waits for the store to complete.
template <class R>
void derive_intra8x8_modes(slice_state &s, const mb_record &m, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    if constexpr (std::is_base_of_v<standard_rules, R>) {
        int mode[4];
        for (int q = 0; q < 4; ++q) {
            const int bx = x + 8 * (q & 1), by = y + 8 * (q >> 1);
            const int left = (q & 1) ? mode[q - 1] : get_intra4x4_neighbour_mode_slice(mpi, bx - 1, by, s.cip);
            const int up = (q >> 1) ? mode[q - 2] : get_intra4x4_neighbour_mode_slice(mpi, bx, by - 1, s.cip);
            const int predicted = left < 0 || up < 0 ? 2 : left < up ? left : up;
            const int rem = m.intra4x4_rem[q];
            mode[q] = rem < 0 ? predicted : rem < predicted ? rem : rem + 1;
            fill_blocks<2, 2>(&luma_entry(mpi->Intra4x4PredMode, mpi, bx, by), mpi->TbPitch, mode[q]);
        }
        return;
    }
    for (int q = 0; q < 4; ++q) {
        const int bx = x + 8 * (q & 1), by = y + 8 * (q >> 1);
        const int predicted = R::intra4x4_pred_mode(s, bx, by);
        const int rem = m.intra4x4_rem[q];
        const int mode = rem < 0 ? predicted : rem < predicted ? rem : rem + 1;
        fill_blocks<2, 2>(&luma_entry(mpi->Intra4x4PredMode, mpi, bx, by), mpi->TbPitch, mode);
    }
}

// The vectors of the partitions, in the order their differences were read.
template <class R>
SLICE_INLINE void derive_vectors(slice_state &s, const mb_record &m, int x, int y)
{
    if (m.num_parts == 4) {
        for (int i = 0; i < 4; ++i) {
            const sub_mb_mode &sub = m.sub[i];
            // 8x4 halves lie two scan entries apart; 8x8, 4x8 and 4x4 parts one.
            const int step = sub.sub_mb_type == 1 ? 2 : 1;
            for (int p = 0, k = 4 * i; p < sub.NumSubMbPart; ++p, k += step)
                R::derive_mvs(s, block_x(x, k), block_y(y, k), sub.SubMbPartWidth, sub.SubMbPartHeight,
                              m.ref_idx[0][i], m.mvd[0][4 * i + p][0], m.mvd[0][4 * i + p][1]);
        }
        return;
    }
    // Partition 1 of a 16x8 macroblock starts 8 rows down, of an 8x16 one 8 columns right.
    for (int p = 0; p < m.num_parts; ++p) {
        int k = p == 0 ? 0 : (m.mb_type == 1 ? 8 : 4);
        R::derive_mvs(s, block_x(x, k), block_y(y, k), m.part_width, m.part_height, m.ref_idx[0][p],
                      m.mvd[0][p][0], m.mvd[0][p][1]);
    }
}

// ---- B macroblocks' vectors

// A list's motion of one part: derived from its difference, or none.
SLICE_INLINE void derive_part(slice_state &s, int l, int r, int x, int y, int w, int h, const int32_t mvd[2])
{
    if (r < 0) {
        FillMVs_list(s.mpi, l, x, y, w, h, 0, 0, -1, -1);
        return;
    }
    const int32_t *ids = l ? s.ref_ids1 : s.ref_ids;
    DeriveMVs_list(s.mpi, l, x, y, w, h, r, ids[r & (kMaxRefs - 1)], mvd[0], mvd[1]);
}

// The neighbours A, B and C (or D) of the macroblock at (x, y) for both lists.
void direct_neighbours(const slice_state &s, int x, int y, direct_neighbour nb[3])
{
    mv_neighbour abc[3][2];
    NeighbourMV_lists_16x16(s.mpi, x, y, abc);
    for (int n = 0; n < 3; ++n) {
        const mv_neighbour *v = abc[n];
        nb[n].available = v[0].available;
        for (int l = 0; l < 2; ++l) {
            nb[n].ref_idx[l] = v[l].refIdx;
            nb[n].mv[l][0] = v[l].x;
            nb[n].mv[l][1] = v[l].y;
        }
    }
}

// Quarter q of the direct prediction dm into the motion arrays of the
// macroblock at (x, y), which lies inside them.
void fill_direct_quarter(slice_state &s, const direct_motion &dm, int q, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    const int pitch = mpi->TbPitch;
    for (int l = 0; l < 2; ++l) {
        const int r = dm.ref_idx[l][q];
        const int32_t *ids = l ? s.ref_ids1 : s.ref_ids;
        const int32_t id = r >= 0 ? ids[r & (kMaxRefs - 1)] : -1;
        int32_t *mvx = l ? mpi->MVxL1 : mpi->MVx, *mvy = l ? mpi->MVyL1 : mpi->MVy;
        int32_t *ref_idx = l ? mpi->RefIdxL1 : mpi->RefIdx, *ref_pic = l ? mpi->RefPicL1 : mpi->RefPic;
        for (int k = 0; k < 4; ++k) {
            const int bx = (q & 1) * 2 + (k & 1), by = (q >> 1) * 2 + (k >> 1), b = 4 * by + bx;
            const int i = ((y >> 2) + by) * pitch + (x >> 2) + bx;
            mvx[i] = r >= 0 ? dm.mv[l][b][0] : 0;
            mvy[i] = r >= 0 ? dm.mv[l][b][1] : 0;
            ref_idx[i] = r;
            ref_pic[i] = id;
        }
    }
}

// The whole direct prediction dm into the motion arrays of the macroblock at
// (x, y), which lies inside them: a row of four entries per array at a time.
void fill_direct_mb(slice_state &s, const direct_motion &dm, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    const int pitch = mpi->TbPitch, i0 = (y >> 2) * pitch + (x >> 2);
    for (int l = 0; l < 2; ++l) {
        const int32_t *ids = l ? s.ref_ids1 : s.ref_ids;
        int32_t ref[4], pic[4];  // by quarter
        for (int q = 0; q < 4; ++q) {
            ref[q] = dm.ref_idx[l][q];
            pic[q] = ref[q] >= 0 ? ids[ref[q] & (kMaxRefs - 1)] : -1;
        }
        int32_t *mvx = l ? mpi->MVxL1 : mpi->MVx, *mvy = l ? mpi->MVyL1 : mpi->MVy;
        int32_t *ref_idx = l ? mpi->RefIdxL1 : mpi->RefIdx, *ref_pic = l ? mpi->RefPicL1 : mpi->RefPic;
        for (int row = 0; row < 4; ++row) {
            const int q0 = (row >> 1) * 2, i = i0 + row * pitch;
            const int32_t r[4] = {ref[q0], ref[q0], ref[q0 + 1], ref[q0 + 1]};
            const int32_t p[4] = {pic[q0], pic[q0], pic[q0 + 1], pic[q0 + 1]};
            // direct_motion holds vector 0 where the list is unused.
            int32_t vx[4], vy[4];
            for (int c = 0; c < 4; ++c) {
                vx[c] = dm.mv[l][4 * row + c][0];
                vy[c] = dm.mv[l][4 * row + c][1];
            }
            memcpy(mvx + i, vx, sizeof vx);
            memcpy(mvy + i, vy, sizeof vy);
            memcpy(ref_idx + i, r, sizeof r);
            memcpy(ref_pic + i, p, sizeof p);
        }
    }
}

// The same from a prediction of one motion per quarter (8x8 inference): rows
// 0 and 1 alike, and rows 2 and 3.
void fill_direct_quarters(slice_state &s, const direct_quarters &dq, int x, int y)
{
    mode_pred_info *mpi = s.mpi;
    const int pitch = mpi->TbPitch, i0 = (y >> 2) * pitch + (x >> 2);
    for (int l = 0; l < 2; ++l) {
        const int32_t *ids = l ? s.ref_ids1 : s.ref_ids;
        int32_t *mvx = l ? mpi->MVxL1 : mpi->MVx, *mvy = l ? mpi->MVyL1 : mpi->MVy;
        int32_t *ref_idx = l ? mpi->RefIdxL1 : mpi->RefIdx, *ref_pic = l ? mpi->RefPicL1 : mpi->RefPic;
        for (int half = 0; half < 2; ++half) {
            const int q0 = 2 * half, q1 = q0 + 1;
            const int32_t a = dq.ref_idx[l][q0], b = dq.ref_idx[l][q1];
            const int32_t pa = a >= 0 ? ids[a & (kMaxRefs - 1)] : -1, pb = b >= 0 ? ids[b & (kMaxRefs - 1)] : -1;
            const int32_t r[4] = {a, a, b, b}, p[4] = {pa, pa, pb, pb};
            const int32_t vx[4] = {dq.mv[l][q0][0], dq.mv[l][q0][0], dq.mv[l][q1][0], dq.mv[l][q1][0]};
            const int32_t vy[4] = {dq.mv[l][q0][1], dq.mv[l][q0][1], dq.mv[l][q1][1], dq.mv[l][q1][1]};
            for (int row = 2 * half; row < 2 * half + 2; ++row) {
                const int i = i0 + row * pitch;
                memcpy(mvx + i, vx, sizeof vx);
                memcpy(mvy + i, vy, sizeof vy);
                memcpy(ref_idx + i, r, sizeof r);
                memcpy(ref_pic + i, p, sizeof p);
            }
        }
    }
}

void derive_b_sub_vectors(slice_state &s, const mb_record &m, int x, int y)
{
    direct_motion dm;
    direct_neighbour nb[3];
    bool have_nb = false;
    for (int i = 0; i < 4; ++i) {
        const sub_mb_mode &sub = m.sub[i];
        if (sub.SubMbPredMode == Direct) {
            if (!have_nb) direct_neighbours(s, x, y, nb);
            have_nb = true;
            direct_predict_quarter(s.direct, nb, x >> 4, y >> 4, i, &dm);
            fill_direct_quarter(s, dm, i, x, y);
            continue;
        }
        // 8x4 halves lie two scan entries apart; 8x8, 4x8 and 4x4 parts one.
        const int step = sub.SubMbPartWidth == 8 && sub.SubMbPartHeight == 4 ? 2 : 1;
        for (int p = 0, k = 4 * i; p < sub.NumSubMbPart; ++p, k += step)
            for (int l = 0; l < 2; ++l)
                derive_part(s, l, m.ref_idx[l][i], block_x(x, k), block_y(y, k), sub.SubMbPartWidth,
                            sub.SubMbPartHeight, m.mvd[l][4 * i + p]);
    }
}

void derive_b_vectors(slice_state &s, const mb_record &m, int x, int y)
{
    if (m.flags & MB_DIRECT) {  // B_Skip, B_Direct_16x16
        if (direct_spatial_store_mb(s.direct, s.mpi, x, y, s.ref_ids, s.ref_ids1)) return;
        direct_neighbour nb[3];
        direct_neighbours(s, x, y, nb);
        direct_quarters dq;
        if (direct_predict_mb_quarters(s.direct, nb, x >> 4, y >> 4, &dq)) {
            fill_direct_quarters(s, dq, x, y);
            return;
        }
        direct_motion dm;
        direct_predict_mb(s.direct, nb, x >> 4, y >> 4, &dm);
        fill_direct_mb(s, dm, x, y);
        return;
    }
    if (m.num_parts == 4) {
        derive_b_sub_vectors(s, m, x, y);
        return;
    }
    // Partition 1 of a 16x8 macroblock starts 8 rows down, of an 8x16 one 8 columns right.
    for (int p = 0; p < m.num_parts; ++p) {
        const int k = p == 0 ? 0 : (m.part_width == 16 ? 8 : 4);
        for (int l = 0; l < 2; ++l)
            derive_part(s, l, m.ref_idx[l][p], block_x(x, k), block_y(y, k), m.part_width, m.part_height,
                        m.mvd[l][p]);
    }
}

// What the prediction reads of the macroblock's own syntax: Intra 4x4 modes
// or vectors.
template <class R>
SLICE_INLINE void derive(slice_state &s, const mb_record &m, int x, int y)
{
    if (R::high && (m.flags & MB_TRANSFORM_8X8) && (m.flags & MB_INTRA_4X4))
        derive_intra8x8_modes<R>(s, m, x, y);
    else if (m.flags & MB_INTRA_4X4)
        derive_intra4x4_modes<R>(s, m, x, y);
    else if (m.flags & MB_INTER)
        derive_vectors<R>(s, m, x, y);
}

// n levels back to zero.
SLICE_INLINE void zero_levels(int *levels, int n) { memset(levels, 0, size_t(n) * sizeof *levels); }

// One 4x4 luma block at (bx, by), its levels left zero: with the lists'
// factors when the slice has scaling lists, else as block.h enters it. A block
// the reader found no level in (its count, which the reader wrote as it read
// the block) holds at most the DC start 1 puts there.
template <class R>
SLICE_INLINE void enter_luma4x4(slice_state &s, mb_record &m, int *levels, int bx, int by, int start)
{
    frame *f = s.cur;
    uint8_t *dst = f->L + by * f->Lpitch + bx;
    const bool counted = luma_entry(s.mpi->TotalCoeffL, s.mpi, bx, by) != 0;
    if constexpr (R::high) {
        if (s.scale) {
            scaled::enter_block4x4(*s.dsp, levels, dst, f->Lpitch, m.qp, start,
                                   s.scale->ls4x4[scaling::list4x4_index(m.flags & MB_INTRA, 0)]);
            zero_levels(levels, 16);
            return;
        }
    }
    if (counted) {
        enter_block_clearing(*s.dsp, levels, dst, f->Lpitch, m.qp, start);
    } else if (start) {
        enter_dc(*s.dsp, levels[0], dst, f->Lpitch, m.qp, start);
        levels[0] = 0;
    }
}

// The 8x8 luma block q of an MB_TRANSFORM_8X8 macroblock, at (bx, by), its
// levels left zero; none to enter when the reader counted none in its four
// 4x4 entries.
inline void enter_luma8x8(const slice_state &s, mb_record &m, int q, int bx, int by)
{
    const mode_pred_info *mpi = s.mpi;
    const int32_t *n = &luma_entry(mpi->TotalCoeffL, mpi, bx, by);
    if (!(n[0] | n[1] | n[mpi->TbPitch] | n[mpi->TbPitch + 1])) return;
    int *levels = m.levels.LumaLevel8x8[q];
    frame *f = s.cur;
    scaled::enter_block8x8(*s.dsp, levels, s.scan8x8, f->L + by * f->Lpitch + bx, f->Lpitch, m.qp,
                           s.scale8->ls8x8[(m.flags & MB_INTRA) ? 0 : 1]);
    zero_levels(levels, 64);
}

template <class R>
SLICE_INLINE void enter_luma_blocks(slice_state &s, mb_record &m, int x, int y, int dc_flag)
{
    if constexpr (R::high) {
        if (m.flags & MB_TRANSFORM_8X8) {
            for (int q = 0; q < 4; ++q)
                if (m.cbp_luma >> q & 1) enter_luma8x8(s, m, q, x + 8 * (q & 1), y + 8 * (q >> 1));
            return;
        }
    }
    for (unsigned coded = luma_coded_blocks(m); coded; coded &= coded - 1) {
        const int blk = __builtin_ctz(coded);
        enter_luma4x4<R>(s, m, m.levels.LumaLevel[blk], block_x(x, blk), block_y(y, blk), dc_flag);
    }
}

// Chroma's DC transform and blocks, each component with its quantiser and
// (with scaling lists) its list.
template <class R>
void reconstruct_chroma(slice_state &s, mb_record &m, int x, int y)
{
    perf_enter("block entering");
    mb_levels &lv = m.levels;
    for (int c = 0; c < 2; ++c) {
        const int qpc = c ? m.qpc_cr : m.qpc;
        const int32_t(*ls)[16] = nullptr;
        if constexpr (R::high)
            if (s.scale) ls = s.scale->ls4x4[scaling::list4x4_index(m.flags & MB_INTRA, 1 + c)];
        int *dc = lv.ChromaDCLevel[c];
        if (ls)
            scaled::transform_chroma_dc(dc, qpc, ls);
        else
            transform_chroma_dc(dc, qpc);
        for (int k = 0; k < 4; ++k) {
            const int cx = x / 2 + Intra4x4ScanOrder[k][0], cy = y / 2 + Intra4x4ScanOrder[k][1];
            uint8_t *dst = s.cur->C[c] + cy * s.cur->Cpitch + cx;
            int *levels = lv.ChromaACLevel[c][k];
            // Without AC levels (pattern 1, or none counted) the block is its DC.
            const bool ac = (m.cbp_chroma & 2) && chroma_entry(s.mpi->TotalCoeffC[c], s.mpi, 2 * cx, 2 * cy) != 0;
            if (ls) {
                levels[0] = dc[k];
                scaled::enter_block4x4(*s.dsp, levels, dst, s.cur->Cpitch, qpc, 1, ls);
                zero_levels(levels, 16);
            } else if (ac) {
                levels[0] = dc[k];
                enter_block_clearing(*s.dsp, levels, dst, s.cur->Cpitch, qpc, 1);
            } else {
                enter_dc(*s.dsp, dc[k], dst, s.cur->Cpitch, qpc, 1);
            }
        }
        zero_levels(dc, 4);
    }
}

// Intra 8x8: each block predicted from the samples the blocks before it
// left, then its residual added.
template <class R>
void reconstruct_intra8x8(slice_state &s, mb_record &m, int x, int y)
{
    frame *f = s.cur;
    for (int q = 0; q < 4; ++q) {
        const int bx = x + 8 * (q & 1), by = y + 8 * (q >> 1);
        uint8_t *dst = f->L + by * f->Lpitch + bx;
        perf_enter("intra prediction");
        intra8x8_predict_table(dst, f->Lpitch, luma_entry(s.mpi->Intra4x4PredMode, s.mpi, bx, by),
                               intra8x8_sides(unsigned(s.mb_avail), s.mbC_avail, q), s.dsp);
        perf_enter("block entering");
        if (m.cbp_luma >> q & 1) enter_luma8x8(s, m, q, bx, by);
    }
}

// Prediction and residual of the macroblock at (x, y) from its record; the
// coefficient levels are transformed in place.

// An inter macroblock of a B slice.
template <class R>
void reconstruct_b(slice_state &s, mb_record &m, int x, int y)
{
    derive_b_vectors(s, m, x, y);
    perf_enter("inter prediction");
    R::inter_pred_b(s, x, y);
    if (m.flags & MB_SKIP) return;
    perf_enter("block entering");
    enter_luma_blocks<R>(s, m, x, y, 0);
    if (m.cbp_chroma > 0) reconstruct_chroma<R>(s, m, x, y);
}

template <class R>
void reconstruct(slice_state &s, mb_record &m, int x, int y)
{
    if constexpr (R::b_slices) {
        if (s.two_lists && (m.flags & MB_INTER)) {
            reconstruct_b<R>(s, m, x, y);
            return;
        }
    }
    if (m.flags & MB_PCM) {
        write_pcm(s, m, x, y);
        return;
    }
    if (m.flags & MB_SKIP) {
        R::p_skip(s, x, y);
        return;
    }
    derive<R>(s, m, x, y);
    const bool chroma = !(R::high && s.mono);
    if (R::high && (m.flags & MB_TRANSFORM_8X8) && (m.flags & MB_INTRA_4X4)) {
        reconstruct_intra8x8<R>(s, m, x, y);
        if (chroma) R::intra_chroma(s, m.intra_chroma_mode, x, y);
    } else if (m.flags & MB_INTRA_4X4) {
        const unsigned coded = luma_coded_blocks(m);
        for (int blk = 0; blk < 16; ++blk) {
            perf_enter("intra prediction");
            R::intra4x4(s, block_x(x, blk), block_y(y, blk), blk);
            perf_enter("block entering");
            if (coded >> blk & 1)
                enter_luma4x4<R>(s, m, m.levels.LumaLevel[blk], block_x(x, blk), block_y(y, blk), 0);
        }
        if (chroma) R::intra_chroma(s, m.intra_chroma_mode, x, y);
    } else if (m.flags & MB_INTRA_16X16) {
        perf_enter("intra prediction");
        R::intra16x16(s, m.intra16x16_mode, x, y);
        perf_enter("block entering");
        if (R::high && s.scale)
            scaled::transform_luma_dc(m.levels.Intra16x16DCLevel, m.levels.LumaLevel, m.qp, s.scale->ls4x4[0]);
        else
            transform_luma_dc(m.levels.Intra16x16DCLevel, m.levels.LumaLevel, m.qp);
        zero_levels(m.levels.Intra16x16DCLevel, 16);
        enter_luma_blocks<R>(s, m, x, y, 1);
        perf_enter("block entering");
        if (chroma) R::intra_chroma(s, m.intra_chroma_mode, x, y);
        for (int blk = 0; blk < 16; ++blk)
            luma_entry(s.mpi->Intra4x4PredMode, s.mpi, block_x(x, blk), block_y(y, blk)) = 2;
    } else {
        perf_enter("inter prediction");
        R::inter_pred(s, x, y, m.num_parts == 1);
        perf_enter("block entering");
        enter_luma_blocks<R>(s, m, x, y, 0);
    }
    if (m.cbp_chroma > 0) reconstruct_chroma<R>(s, m, x, y);
}

// A P_Skip macroblock, as reconstruct would take it: most of a P picture's
// macroblocks, kept out of the larger function's register saving.
template <class R>
__attribute__((noinline)) void reconstruct_p_skip(slice_state &s, int x, int y)
{
    R::p_skip(s, x, y);
}

// ---- the macroblock loop, one for every entropy coder

// The lines the macroblock four to the right writes, brought into the cache
// while this one is parsed: four luma rows and one row of each chroma plane,
// chosen by the column, so that four (luma) and eight (chroma) neighbours
// cover the whole macroblock. The picture is cold: its buffer was last
// written several pictures ago.
__attribute__((always_inline)) inline void prefetch_destination(const frame *f, int x, int y)
{
    const int col = x >> 4, ahead = x + 64 < f->Lwidth ? 64 : 0;
    const uint8_t *l = f->L + ptrdiff_t(y + (col & 3) * 4) * f->Lpitch + x + ahead;
    for (int r = 0; r < 4; ++r) __builtin_prefetch(l + r * f->Lpitch, 1);
    const ptrdiff_t c = ptrdiff_t((y >> 1) + (col & 7)) * f->Cpitch + ((x + ahead) >> 1);
    __builtin_prefetch(f->C[0] + c, 1);
    __builtin_prefetch(f->C[1] + c, 1);
}

// Likewise the macroblock records' rows of 4x4 entries the macroblock four to
// the right sets (its reset and its vectors): a row of each array, chosen by
// the column; a cache line holds four macroblocks' entries of a row (chroma's:
// eight). Too many of them are written at once for the hardware to follow.
__attribute__((always_inline)) inline void prefetch_records(const slice_state &s, int mbx, int mby)
{
    const mode_pred_info *m = s.mpi;
    const int ahead = mbx + 4 < m->MbWidth ? 4 : 0;
    const ptrdiff_t k = ptrdiff_t(4 * mby + (mbx & 3)) * m->TbPitch + 4 * (mbx + ahead);
    __builtin_prefetch(m->TotalCoeffL + k, 1);
    __builtin_prefetch(m->MVx + k, 1);
    __builtin_prefetch(m->MVy + k, 1);
    __builtin_prefetch(m->RefIdx + k, 1);
    __builtin_prefetch(m->RefPic + k, 1);
    if (s.two_lists) {
        __builtin_prefetch(m->MVxL1 + k, 1);
        __builtin_prefetch(m->MVyL1 + k, 1);
    }
    if (s.two_lists || s.clear_list1) {
        __builtin_prefetch(m->RefIdxL1 + k, 1);
        __builtin_prefetch(m->RefPicL1 + k, 1);
    }
    const ptrdiff_t c = ptrdiff_t(2 * mby + (mbx & 1)) * m->CTbPitch + 2 * (mbx + ahead);
    __builtin_prefetch(m->TotalCoeffC[0] + c, 1);
    __builtin_prefetch(m->TotalCoeffC[1] + c, 1);
}

// B slices: the co-located picture's motion that direct prediction of the
// next four macroblocks from mbx on reads, fetched at the first of the four
// before them (a cache line holds four macroblocks' entries of a row): under
// 8x8 inference the corners' rows, the first and the last, else all four.
// Those records were written a picture or more ago and are seldom still in
// the cache; the reads of the corners would wait for them.
// Always inlined: g++ drops a call of a function of nothing but prefetches.
__attribute__((always_inline)) inline void prefetch_colocated(const direct_slice *d, int mbx, int mby)
{
    const motion_store *col = d->col;
    if (!col || col->lists < 1 || 4 * mby + 3 >= col->TbHeight || 4 * mbx + 3 >= col->TbWidth) return;
    const int lists = col->lists < 2 ? 1 : 2, step = d->inference_8x8 ? 3 : 1;
    for (int row = 0; row < 4; row += step) {
        const ptrdiff_t k = ptrdiff_t(4 * mby + row) * col->TbPitch + 4 * mbx;
        for (int l = 0; l < lists; ++l) {
            __builtin_prefetch(col->RefIdx[l] + k);
            __builtin_prefetch(col->MVx[l] + k);
            __builtin_prefetch(col->MVy[l] + k);
            if (!d->spatial) __builtin_prefetch(col->RefPic[l] + k);
        }
    }
}

// The macroblock at addr, (mbx, mby) in macroblocks, parsed by E into the
// record and reconstructed from it; false when the slice must end inside it.
template <class R, class E>
SLICE_INLINE bool decode_macroblock(slice_state &s, E &e, int addr, int mbx, int mby, bool skip)
{
    if (!R::begin_mb(s, mbx, mby)) return false;
    R::reset_mb(s, skip);
    const int x = mbx * 16, y = mby * 16;
    prefetch_destination(s.cur, x, y);
    if (R::checks) prefetch_records(s, mbx, mby);
    if (R::b_slices && s.two_lists && !(mbx & 3)) {
        // The last four of a row fetch the first four of the next.
        const bool last = mbx + 4 >= s.mpi->MbWidth;
        prefetch_colocated(s.direct, last ? 0 : mbx + 4, last ? mby + 1 : mby);
    }
    mb_record &m = s.rec;
    switch (e.parse(s, m, skip, x, y, mby * s.mpi->MbPitch + mbx)) {
    case parsed::ok: break;
    case parsed::bad_after_prediction:
        if (!skip) R::reset_motion(s);
        derive<R>(s, m, x, y);
        return false;
    case parsed::bad_before_prediction:
        if (!skip) R::reset_motion(s);
        return false;
    case parsed::fault:
        if (!skip) R::reset_motion(s);
        // A value read from past the data's end says the data ran out.
        if (R::checks) E::past_end(s, s.fault.end_bit);
        return R::give_up(s, addr);
    }
    if (skip && !(R::b_slices && s.two_lists)) {
        reconstruct_p_skip<R>(s, x, y);
        R::end_mb(s, false);
        return true;
    }
    if (!(m.flags & MB_INTER)) R::reset_motion(s);
    if (m.flags & (MB_INTRA_4X4 | MB_INTRA_16X16)) R::intra_neighbours(s);
    reconstruct<R>(s, m, x, y);
    R::end_mb(s, m.flags & MB_PCM);
    return true;
}

// A row of macroblocks starts: the rows above may be deblocked (without
// frame threads; theirs hear of it in threaded_rules::begin_mb).
inline void row_started(slice_state &s, int mby)
{
    if (s.row_started) s.row_started(s.row_user, mby);
}

// The macroblocks of one slice from first on, while the data lasts.
template <class R, class E>
void decode_macroblocks(slice_state &s, int64_t first)
{
    const int mb_count = s.mpi->MbWidth * s.mpi->MbHeight;
    static_assert(sizeof(mb_levels) == (16 + 256 + 8 + 128) * sizeof(int));
    if (first < 0 || first >= mb_count) return;
    E e(s);
    // The position follows the address, without a division per macroblock.
    const int width = s.mpi->MbWidth;
    int mbx = int(first % width), mby = int(first / width);
    if (mbx == 0) row_started(s, mby);
    for (int addr = int(first);; ++addr) {
        const auto kind = e.next(s, addr, mb_count);
        if (kind == E::fault) {
            // After the last macroblock nothing is left to conceal: the address is the last one's.
            R::report(s, addr < mb_count ? addr : mb_count - 1);
            return;
        }
        if (kind == E::end || !decode_macroblock<R>(s, e, addr, mbx, mby, kind == E::skipped)) return;
        if (++mbx == width) {
            mbx = 0;
            row_started(s, ++mby);
        }
    }
}

template <class R>
void decode_cavlc(slice_state &s, int64_t first)
{
    decode_macroblocks<R, cavlc_reader<R>>(s, first);
}

template <class R>
void decode_cabac(slice_state &s, int64_t first)
{
    decode_macroblocks<R, cabac_reader<R>>(s, first);
}

// The slice's entropy coder under rules R.
template <class R>
void decode_standard(slice_state &s, bool cabac, int64_t first)
{
    if (cabac)
        decode_cabac<R>(s, first);
    else
        decode_cavlc<R>(s, first);
}

// Rules R, with the High tools when the slice's sets use any.
template <class R>
void decode_standard(slice_state &s, bool cabac, bool high, int64_t first)
{
    if (high)
        decode_standard<high_rules<R>>(s, cabac, first);
    else
        decode_standard<R>(s, cabac, first);
}

}  // namespace

extern "C" {

void decode_slice_data(slice_header *sh, seq_parameter_set *, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi)
{
    bitreader r = bits::global_reader();
    const own_slice_setup setup{&dsp, dsp_luma_rule == dsp.luma[1], h264_rules.standard_intra4x4_neighbours,
                                &msg_console};
    decode_slice_data_own(r, sh, pps, nalu, this_frame, ref, mpi, setup);
    bits::store_global(r);
}

int decode_slice_data_standard(const slice_context *ctx)
{
    slice_state s{};
    s.r = *ctx->reader;
    s.rbsp_bits = ctx->rbsp_stop_bit;
    s.cur = ctx->cur;
    s.refs = ctx->ref_frames[0];
    s.ref_ids = ctx->ref_ids[0];
    s.refs1 = ctx->ref_frames[1];
    s.ref_ids1 = ctx->ref_ids[1];
    s.weights = ctx->weights;
    s.direct = ctx->direct;
    s.two_lists = ctx->sh->slice_type == 1 && ctx->direct;
    s.clear_list1 = !s.two_lists && ctx->clear_list1;
    s.dsp = ctx->dsp ? ctx->dsp : &dsp;
    s.mpi = ctx->mpi;
    s.chroma_qp_index_offset = ctx->pps->chroma_qp_index_offset;
    s.slice_type = ctx->sh->slice_type;
    // A slice QP outside 0..51 comes only from a damaged header; the
    // macroblocks and the deblocking filter see it clamped.
    const int qp = ctx->sh->SliceQPY;
    s.QPY = qp < 0 ? 0 : qp > 51 ? 51 : qp;
    s.cip = ctx->pps->constrained_intra_pred_flag;
    s.sink = ctx->sink;
    for (int l = 0; l < 2; ++l) {
        const int n = ctx->num_ref_idx_active[l];
        s.num_ref_idx_active[l] = n < 1 ? 1 : n > kMaxRefs ? kMaxRefs : n;
    }
    s.cabac_init_idc = ctx->sh->cabac_init_idc;
    const bool weighted = s.slice_type == 0 && ctx->weights && ctx->weights->mode == PRED_WEIGHTS_EXPLICIT;
    const bool cabac = ctx->pps->entropy_coding_mode_flag;
    // The High tools, for a slice whose sets use any of them.
    const bool hf = ctx->high_fields;
    s.transform_8x8_mode = hf && ctx->transform_8x8_mode_flag;
    s.mono = hf && ctx->chroma_format_idc == 0;
    s.scale = hf ? ctx->scale : nullptr;
    // 8x8 blocks without lists: the flat lists' factors, built for the slice.
    scaling::level_scale flat;
    s.scale8 = s.scale;
    if (!s.scale && s.transform_8x8_mode) {
        scaling::build_level_scale(scaling::flat_matrix(), flat);
        s.scale8 = &flat;
    }
    s.scan8x8 = cabac ? scaling::kZigzag8x8 : &scaling::kCavlc8x8Frame.pos[0][0];
    s.chroma_qp_index_offset_cr = hf ? ctx->chroma_qp_index_offset[1] : s.chroma_qp_index_offset;
    const bool high = s.transform_8x8_mode || s.mono || s.scale ||
                      s.chroma_qp_index_offset_cr != s.chroma_qp_index_offset;
    const int64_t first = ctx->sh->first_mb_in_slice;
    s.progress = ctx->progress;
    s.row_started = ctx->progress ? nullptr : ctx->row_started;
    s.row_user = ctx->row_user;
    if (s.progress) {
        s.pending[0] = s.pending[1] = ~0u;
        forget_complete(s);
        if (weighted)
            decode_standard<threaded_rules<standard_rules_weighted>>(s, cabac, high, first);
        else
            decode_standard<threaded_rules<standard_rules>>(s, cabac, high, first);
    } else if (weighted) {
        decode_standard<standard_rules_weighted>(s, cabac, high, first);
    } else {
        decode_standard<standard_rules>(s, cabac, high, first);
    }
    *ctx->reader = s.r;
    return s.overlapped ? 1 : 0;
}

}  // extern "C"

void decode_slice_data_own(bitreader &r, const slice_header *sh, const pic_parameter_set *pps,
                           const nal_unit *nalu, frame *this_frame, const frame *ref, mode_pred_info *mpi,
                           const own_slice_setup &setup)
{
    // Addresses use the record's own width (equal to PicWidthInMbs), so every
    // macroblock the loop reaches lies inside the record and the pictures.
    const int64_t first = int64_t(sh->first_mb_in_slice) * (1 + int64_t(sh->MbaffFrameFlag));
    clear_mode_pred_info(mpi);
    slice_state s{};
    s.r = r;
    s.nalu = nalu;
    s.cur = this_frame;
    s.ref = ref;
    s.dsp = setup.dsp;
    s.exact_centre = setup.exact_centre;
    s.sink = setup.sink;
    s.mpi = mpi;
    s.chroma_qp_index_offset = pps->chroma_qp_index_offset;
    s.slice_type = sh->slice_type;
    s.QPY = sh->SliceQPY;
    s.cip = pps->constrained_intra_pred_flag;
    s.num_ref_idx_active[0] = 1;
    if (setup.standard_intra4x4)
        decode_cavlc<own_rules_standard_intra4x4>(s, first);
    else
        decode_cavlc<own_rules>(s, first);
    r = s.r;
}

bool read_macroblock_cavlc(bitreader &r, const mb_read_setup &setup, mb_record &m)
{
    slice_state s{};
    s.r = r;
    s.mpi = setup.mpi;
    s.slice_type = setup.slice_type;
    s.QPY = setup.qp;
    s.QPc = chroma_qp(setup.qp, setup.chroma_qp_index_offset);
    s.QPc_cr = s.QPc;
    s.chroma_qp_index_offset = setup.chroma_qp_index_offset;
    s.num_ref_idx_active[0] = setup.num_ref_idx_active < 1 ? 1 : setup.num_ref_idx_active;
    s.num_ref_idx_active[1] = 1;
    const int mbx = setup.addr % s.mpi->MbWidth, mby = setup.addr / s.mpi->MbWidth;
    // The reader writes the non-zero levels only (the slice loop keeps them zero).
    memset(&m.levels, 0, sizeof m.levels);
    const parsed p = parse_coded<own_rules>(s, m, 16 * mbx, 16 * mby, mby * s.mpi->MbPitch + mbx);
    r = s.r;
    return p == parsed::ok;
}
