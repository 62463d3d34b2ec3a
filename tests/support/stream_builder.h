// Test helper: hand-made H.264 streams. Writes sequence and picture parameter
// sets and slice headers in the Baseline form this decoder reads, on top of
// BitWriter; the slice data is left to the test.
#pragma once

#include <cstdint>
#include <vector>

#include "bitwriter.h"

namespace stream_builder {

struct sps_info {
    int width_mbs = 2;
    int height_mbs = 1;
    int log2_max_frame_num = 4;
    int log2_max_pic_order_cnt_lsb = 4;
    int num_ref_frames = 1;
    int seq_parameter_set_id = 0;
    int gaps_in_frame_num_value_allowed_flag = 0;
};

struct pps_info {
    int pic_init_qp = 26;
    int chroma_qp_index_offset = 0;
    int constrained_intra_pred_flag = 0;
    int deblocking_filter_control_present_flag = 1;
    int pic_parameter_set_id = 0;
    int seq_parameter_set_id = 0;
    int redundant_pic_cnt_present_flag = 0;
};

struct slice_info {
    int first_mb_in_slice = 0;
    int slice_type = 2;  // 0 P, 2 I
    bool idr = true;
    int nal_ref_idc = 3;
    int frame_num = 0;
    int pic_order_cnt_lsb = 0;
    int slice_qp_delta = 0;
    int pic_parameter_set_id = 0;
    int idr_pic_id = 0;
    int redundant_pic_cnt = 0;  // written when the PPS has redundant_pic_cnt_present_flag
    // 1 keeps I_PCM pictures exact; 0 and 2 are followed by zero filter offsets.
    int disable_deblocking_filter_idc = 1;
};

// Whole NAL units behind four-byte start codes.
std::vector<uint8_t> sps_nal(const sps_info &s);
std::vector<uint8_t> pps_nal(const pps_info &p);

// The slice header syntax up to the first bit of the slice data.
void put_slice_header(testing_bits::BitWriter &w, const sps_info &s, const pps_info &p,
                      const slice_info &h);

// Slice NAL unit from a writer holding header and data; adds the trailing bits.
std::vector<uint8_t> slice_nal(testing_bits::BitWriter w, const slice_info &h);

// An I_PCM macroblock's samples: zero bits up to the byte boundary, then the
// 256 luma, 64 Cb and 64 Cr bytes. The caller writes the mb_type before.
void put_pcm_samples(testing_bits::BitWriter &w, const uint8_t samples[384]);

// Puts bytes into the decoder's NAL unit buffer as the current NAL unit
// payload, with the bit reader on its first bit. Returns the byte count.
int load_nal_payload(const std::vector<uint8_t> &payload);

}  // namespace stream_builder
