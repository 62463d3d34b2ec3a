// Test helper: parameter set and slice header writers.
#include "stream_builder.h"

#include <cstring>

#include "input.h"
#include "main.h"
#include "nal.h"

namespace stream_builder {

using testing_bits::BitWriter;

// Several fields are coded as offsets: the default 2 by 1 macroblocks (32x16 luma samples) go out
// as 1 and 0, and a log2 length of 4 as 0. Both log2 lengths must therefore be at least 4.
std::vector<uint8_t> sps_nal(const sps_info &s)
{
    BitWriter w;
    w.put(66, 8);                 // profile_idc: Baseline
    w.put(0, 8);                  // constraint flags, reserved bits
    w.put(30, 8);                 // level_idc
    w.ue(0);                      // seq_parameter_set_id
    w.ue(s.log2_max_frame_num - 4);
    w.ue(0);                      // pic_order_cnt_type
    w.ue(s.log2_max_pic_order_cnt_lsb - 4);
    w.ue(s.num_ref_frames);
    w.put(0, 1);                  // gaps_in_frame_num_value_allowed_flag
    w.ue(s.width_mbs - 1);
    w.ue(s.height_mbs - 1);
    w.put(1, 1);                  // frame_mbs_only_flag
    w.put(1, 1);                  // direct_8x8_inference_flag
    w.put(0, 1);                  // frame_cropping_flag
    w.put(0, 1);                  // vui_parameters_present_flag
    w.trailing();
    return testing_bits::nal_unit_bytes(3, 7, w.bytes());
}

// The same pps_info has to reach put_slice_header, whose last field depends on the deblocking
// control flag written here.
std::vector<uint8_t> pps_nal(const pps_info &p)
{
    BitWriter w;
    w.ue(0);                      // pic_parameter_set_id
    w.ue(0);                      // seq_parameter_set_id
    w.put(0, 1);                  // entropy_coding_mode_flag: CAVLC
    w.put(0, 1);                  // pic_order_present_flag
    w.ue(0);                      // num_slice_groups_minus1
    w.ue(0);                      // num_ref_idx_l0_active_minus1
    w.ue(0);                      // num_ref_idx_l1_active_minus1
    w.put(0, 1);                  // weighted_pred_flag
    w.put(0, 2);                  // weighted_bipred_idc
    // Coded relative to 26, so the default gives 0 and a QP of 30 gives 4.
    w.se(p.pic_init_qp - 26);
    w.se(0);                      // pic_init_qs_minus26
    w.se(p.chroma_qp_index_offset);
    w.put(p.deblocking_filter_control_present_flag, 1);
    w.put(p.constrained_intra_pred_flag, 1);
    w.put(0, 1);                  // redundant_pic_cnt_present_flag
    w.trailing();
    return testing_bits::nal_unit_bytes(3, 8, w.bytes());
}

// The fields are not self-describing: their widths and presence follow from s and p, which must
// match the parameter sets sent earlier in the stream. Otherwise a reader loses its place from the
// first differing field on.
void put_slice_header(BitWriter &w, const sps_info &s, const pps_info &p, const slice_info &h)
{
    w.ue(h.first_mb_in_slice);
    w.ue(h.slice_type);
    w.ue(0);                      // pic_parameter_set_id
    // A fixed-width field: with the default length of 4 bits, frame_num has to stay within 0 to
    // 15.
    w.put(h.frame_num, s.log2_max_frame_num);
    if (h.idr) w.ue(0);           // idr_pic_id
    w.put(h.pic_order_cnt_lsb, s.log2_max_pic_order_cnt_lsb);
    // Only P slices carry these flags. Both zero, they keep the single reference set in the PPS
    // and the initial list order.
    if (h.slice_type == 0) {
        w.put(0, 1);              // num_ref_idx_active_override_flag
        w.put(0, 1);              // ref_pic_list_reordering_flag_l0
    }
    // Marking syntax exists only for reference pictures, and its form depends on the picture being
    // IDR. The zero in the non-IDR branch selects sliding window marking.
    if (h.nal_ref_idc) {
        if (h.idr) {
            w.put(0, 1);          // no_output_of_prior_pics_flag
            w.put(0, 1);          // long_term_reference_flag
        } else {
            w.put(0, 1);          // adaptive_ref_pic_marking_mode_flag
        }
    }
    w.se(h.slice_qp_delta);
    // The value 1 switches the filter off, and the syntax then has no filter offsets after it.
    if (p.deblocking_filter_control_present_flag) w.ue(1);  // disable_deblocking_filter_idc
}

// The writer is taken by value, so the trailing bits go into a copy and the caller's writer stays
// as it was. The NAL unit type is 5 for an IDR slice and 1 for any other.
std::vector<uint8_t> slice_nal(BitWriter w, const slice_info &h)
{
    w.trailing();
    return testing_bits::nal_unit_bytes(h.nal_ref_idc, h.idr ? 5 : 1, w.bytes());
}

void put_pcm_samples(BitWriter &w, const uint8_t samples[384])
{
    w.align_zero();
    for (int i = 0; i < 384; ++i) w.put(samples[i], 8);
}

int load_nal_payload(const std::vector<uint8_t> &payload)
{
    // Longer payloads are cut to NAL_MAX_COUNT bytes, and the return value reports the cut length.
    size_t n = payload.size() < size_t(NAL_MAX_COUNT) ? payload.size() : size_t(NAL_MAX_COUNT);
    // Clearing the whole buffer first keeps bytes of an earlier, longer payload from showing up
    // behind this one.
    memset(nal_buf, 0, sizeof nal_buf);
    memcpy(nal_buf, payload.data(), n);
    nal_data = nal_buf;  // the reader may still be on a long unit's heap buffer
    nal_data_size = NAL_BUF_SIZE;
    nalu.count = int(n);
    nalu.forbidden_zero_bit = 0;
    nalu.nal_ref_idc = 3;
    nalu.nal_unit_type = 1;
    nalu.last_byte = nal_buf + n - 1;
    nal_pos = 0;
    nal_bit = 0;
    return int(n);
}

}  // namespace stream_builder
