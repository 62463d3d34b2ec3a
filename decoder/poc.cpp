// Picture order count, H.264 8.2.1 (frames only).
#include "poc.h"

#include <cstdint>
#include <cstring>

namespace {

// Stream values reach here unchecked: every sum and product saturates, and the
// state never grows past what later sums can take.
constexpr int64_t kStateLimit = int64_t(1) << 40;

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int64_t sat_add(int64_t a, int64_t b)
{
    int64_t r;
    // Two operands can only overflow when they share a sign, so the sign of b alone tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
    return r;
}

int64_t sat_mul(int64_t a, int64_t b)
{
    int64_t r;
    // An overflowing product has no zero operand, so differing signs mean it ran below the range
    // and equal signs above it.
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

int32_t to_int32(int64_t v) { return int32_t(clamp64(v, INT32_MIN, INT32_MAX)); }

// Saturates both field counts to 32 bits first, then takes the smaller as the picture's own count,
// so PicOrderCnt always equals one of the stored fields.
void set_counts(picture *pic, int64_t top, int64_t bottom)
{
    pic->TopFieldOrderCnt = to_int32(top);
    pic->BottomFieldOrderCnt = to_int32(bottom);
    pic->PicOrderCnt = pic->TopFieldOrderCnt < pic->BottomFieldOrderCnt ? pic->TopFieldOrderCnt
                                                                        : pic->BottomFieldOrderCnt;
}

// 8.2.1.1
void decode_type0(poc_state *st, const seq_parameter_set *sps, const slice_header *sh, int idr,
                  picture *pic)
{
    // An IDR picture predicts from zero, whatever came before it.
    if (idr) {
        st->prevPicOrderCntMsb = 0;
        st->prevPicOrderCntLsb = 0;
    }
    const int64_t MaxPicOrderCntLsb = sps->MaxPicOrderCntLsb;
    const int64_t lsb = sh->pic_order_cnt_lsb;
    const int64_t prevLsb = st->prevPicOrderCntLsb;
    int64_t msb = st->prevPicOrderCntMsb;
    // The low bits wrap, so a jump of half the range or more is read as a wrap. With
    // MaxPicOrderCntLsb 16, going from 14 to 2 is a drop of 12, so msb grows by 16 and top becomes
    // 18. A drop of exactly 8 counts as a wrap, a rise of exactly 8 does not.
    if (lsb < prevLsb && prevLsb - lsb >= MaxPicOrderCntLsb / 2)
        msb += MaxPicOrderCntLsb;
    else if (lsb > prevLsb && lsb - prevLsb > MaxPicOrderCntLsb / 2)
        msb -= MaxPicOrderCntLsb;
    st->PicOrderCntMsb = clamp64(msb, -kStateLimit, kStateLimit);
    st->pic_order_cnt_lsb = lsb;
    const int64_t top = st->PicOrderCntMsb + lsb;
    set_counts(pic, top, top + sh->delta_pic_order_cnt_bottom);
}

// FrameNumOffset, shared by 8.2.1.2 and 8.2.1.3.
int64_t frame_num_offset(const poc_state *st, const seq_parameter_set *sps, int frame_num, int idr)
{
    if (idr) return 0;
    int64_t offset = st->prevFrameNumOffset;
    // A smaller frame_num than the previous picture's means it wrapped: with MaxFrameNum 16, 15
    // followed by 0 adds 16. Equal numbers add nothing.
    if (st->prevFrameNum > frame_num) offset += sps->MaxFrameNum;
    return clamp64(offset, 0, kStateLimit);
}

// 8.2.1.2
void decode_type1(poc_state *st, const seq_parameter_set *sps, const slice_header *sh,
                  int nal_ref_idc, int idr, picture *pic)
{
    st->FrameNumOffset = frame_num_offset(st, sps, sh->frame_num, idr);
    // The clamp bounds the table index in the loops below. A cycle of 0 leaves absFrameNum at 0,
    // which also keeps the divisions from running.
    const int cycle = int(clamp64(sps->num_ref_frames_in_pic_order_cnt_cycle, 0, MAX_POC_CYCLE));
    int64_t absFrameNum = cycle != 0 ? st->FrameNumOffset + sh->frame_num : 0;
    if (nal_ref_idc == 0 && absFrameNum > 0) absFrameNum -= 1;
    int64_t expectedPicOrderCnt = 0;
    if (absFrameNum > 0) {
        int64_t ExpectedDeltaPerPicOrderCntCycle = 0;
        for (int i = 0; i < cycle; ++i) ExpectedDeltaPerPicOrderCntCycle += sps->offset_for_ref_frame[i];
        // Whole cycles are multiplied out and the started one is summed, its current entry
        // included. With offsets 2 and 4 and absFrameNum 4, one full cycle gives 6 and entries 0
        // and 1 add 6, so 12 is expected.
        const int64_t picOrderCntCycleCnt = (absFrameNum - 1) / cycle;
        const int64_t frameNumInPicOrderCntCycle = (absFrameNum - 1) % cycle;
        expectedPicOrderCnt = sat_mul(picOrderCntCycleCnt, ExpectedDeltaPerPicOrderCntCycle);
        for (int64_t i = 0; i <= frameNumInPicOrderCntCycle; ++i)
            expectedPicOrderCnt = sat_add(expectedPicOrderCnt, sps->offset_for_ref_frame[i]);
    }
    if (nal_ref_idc == 0) expectedPicOrderCnt = sat_add(expectedPicOrderCnt, sps->offset_for_non_ref_pic);
    const int64_t top = sat_add(expectedPicOrderCnt, sh->delta_pic_order_cnt[0]);
    const int64_t bottom = sat_add(sat_add(top, sps->offset_for_top_to_bottom_field), sh->delta_pic_order_cnt[1]);
    set_counts(pic, top, bottom);
}

// 8.2.1.3
void decode_type2(poc_state *st, const seq_parameter_set *sps, const slice_header *sh,
                  int nal_ref_idc, int idr, picture *pic)
{
    st->FrameNumOffset = frame_num_offset(st, sps, sh->frame_num, idr);
    int64_t tempPicOrderCnt = 0;
    if (!idr) {
        // Output follows decoding order here. Doubling leaves a gap for non-reference pictures: at
        // offset 0, frame_num 3 gives 6 for a reference picture and 5 otherwise.
        tempPicOrderCnt = 2 * (st->FrameNumOffset + sh->frame_num);
        if (nal_ref_idc == 0) tempPicOrderCnt -= 1;
    }
    set_counts(pic, tempPicOrderCnt, tempPicOrderCnt);
}

} // namespace

extern "C" {

void poc_reset(poc_state *st) { memset(st, 0, sizeof *st); }

void poc_decode(poc_state *st, const seq_parameter_set *sps, const slice_header *sh,
                int nal_ref_idc, int idr, picture *pic)
{
    st->pic_order_cnt_type = sps->pic_order_cnt_type;
    // Kept for poc_picture_done, which turns it into prevFrameNum once the picture is finished.
    st->frame_num = sh->frame_num;
    if (sps->pic_order_cnt_type == 0)
        decode_type0(st, sps, sh, idr, pic);
    else if (sps->pic_order_cnt_type == 1)
        decode_type1(st, sps, sh, nal_ref_idc, idr, pic);
    else
        decode_type2(st, sps, sh, nal_ref_idc, idr, pic);
}

// Call after poc_decode for the same picture and once mmco5 is known, before the next poc_decode,
// which predicts from the values stored here.
void poc_picture_done(poc_state *st, picture *pic, int nal_ref_idc)
{
    if (pic->mmco5) {
        // tempPicOrderCnt = PicOrderCnt(CurrPic): the picture becomes order 0.
        const int64_t temp = pic->PicOrderCnt;
        // Subtracting in 64 bits avoids overflow between extreme counts. Fields 20 and 21 become 0
        // and 1.
        set_counts(pic, int64_t(pic->TopFieldOrderCnt) - temp, int64_t(pic->BottomFieldOrderCnt) - temp);
    }
    // Non-reference pictures leave the type 0 prediction untouched, while the frame number state
    // below moves on with every picture.
    if (nal_ref_idc != 0) {
        // 8.2.1.1: after a memory_management_control_operation 5 the next
        // picture counts from this one's (now relative) top field order count.
        st->prevPicOrderCntMsb = pic->mmco5 ? 0 : st->PicOrderCntMsb;
        st->prevPicOrderCntLsb = pic->mmco5 ? int64_t(pic->TopFieldOrderCnt) : st->pic_order_cnt_lsb;
    }
    st->prevFrameNumOffset = pic->mmco5 ? 0 : st->FrameNumOffset;
    st->prevFrameNum = pic->mmco5 ? 0 : st->frame_num;
}

}
