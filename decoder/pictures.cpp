// Whole pictures by H.264's rules: the layer between the entry points and the
// slice decoder. One stream at a time, like the rest of the decoder.
#include "pictures.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "../player/perf.h"
#include "deblock.h"
#include "dpb.h"
#include "in_file.h"
#include "input.h"
#include "input_inline.h"
#include "cavlc.h"
#include "messages.h"
#include "nal.h"
#include "paramsets.h"
#include "poc.h"
#include "slice.h"
#include "slicehdr.h"

namespace {

constexpr int kNalSlice = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8;

struct layer_state {
    paramset_store store;
    sps_entry active;          // copy of the sequence parameter set in force
    dpb *buffer;
    mode_pred_info *mpi;
    frame *grey;               // stands in for references the stream lost
    poc_state poc;

    picture *cur;              // being decoded; null between pictures
    slice_header first_sh;     // the current picture's first slice
    slice_ref_commands first_cmds;
    int first_nal_type, first_nal_ref_idc;
    const frame *conceal_from; // what missing macroblocks are copied from
    bool missing_reported;

    slice_header sh;           // the slice just read
    slice_ref_commands cmds;
    const pps_entry *pps;
    bool pending;              // sh holds a slice that opens the next picture
    bool ended, flushed;
    bool activation_flushed;   // pictures of the old sequence already sent out

    deblock_slice_params *slices;
    int slice_count, slice_capacity;
    int prev_ref_frame_num;
    int outputs;
    frame view;                // the cropped picture handed out
    int crop_x, crop_y, crop_w, crop_h;
};

layer_state L;

// ---- parameter sets and activation

bool size_supported(const seq_parameter_set &s)
{
    return picture_size_supported(s.PicWidthInSamples, s.FrameHeightInSamples) != 0;
}

// The cropping window of 7.4.2.1.1 (4:2:0 frames: units of two samples); a
// window that leaves nothing is ignored.
void set_crop(const seq_parameter_set &s)
{
    const int W = s.PicWidthInSamples, H = s.FrameHeightInSamples;
    L.crop_x = L.crop_y = 0;
    L.crop_w = W;
    L.crop_h = H;
    if (!s.frame_cropping_flag) return;
    const long long l = 2LL * s.frame_crop_left_offset, r = 2LL * s.frame_crop_right_offset;
    const long long t = 2LL * s.frame_crop_top_offset, b = 2LL * s.frame_crop_bottom_offset;
    if (s.frame_crop_left_offset < 0 || s.frame_crop_right_offset < 0 || s.frame_crop_top_offset < 0 ||
        s.frame_crop_bottom_offset < 0 || l + r >= W || t + b >= H) {
        fprintf(stderr, "H.264 Warning: Cropping window outside the picture, ignored!\n");
        return;
    }
    L.crop_x = int(l);
    L.crop_y = int(t);
    L.crop_w = int(W - l - r);
    L.crop_h = int(H - t - b);
}

void release_pictures()
{
    dpb_free(L.buffer);
    free_mode_pred_info(L.mpi);
    free_frame(L.grey);
    free(L.slices);
    L.buffer = nullptr;
    L.mpi = nullptr;
    L.grey = nullptr;
    L.slices = nullptr;
    L.cur = nullptr;
    L.slice_capacity = 0;
}

// The decoded picture buffer the active sequence parameter set asks for.
dpb *create_buffer()
{
    const seq_parameter_set &s = L.active.sps;
    const sps_extension &x = L.active.ext;
    const int size = dpb_size_for(s.level_idc, x.constraint_set3_flag, s.PicWidthInMbs,
                                  s.FrameHeightInMbs,
                                  x.bitstream_restriction_flag ? x.max_dec_frame_buffering : -1,
                                  s.num_ref_frames);
    return dpb_create(s.PicWidthInSamples, s.FrameHeightInSamples, size);
}

// Buffers for pictures of the active sequence parameter set's size.
bool allocate_pictures()
{
    const seq_parameter_set &s = L.active.sps;
    const int W = s.PicWidthInSamples, H = s.FrameHeightInSamples;
    L.buffer = create_buffer();
    L.mpi = alloc_mode_pred_info(W, H);
    L.grey = alloc_frame(W, H);
    L.slice_capacity = s.PicWidthInMbs * s.FrameHeightInMbs;
    L.slices = static_cast<deblock_slice_params *>(calloc(size_t(L.slice_capacity), sizeof(deblock_slice_params)));
    if (L.buffer && L.mpi && L.grey && L.slices) return true;
    release_pictures();
    return false;
}

// The picture parameter set a slice names, with its sequence parameter set;
// null when either is missing.
const pps_entry *slice_pps(int pps_id, const sps_entry **sps)
{
    if (pps_id < 0 || pps_id >= MAX_PPS_COUNT || !L.store.pps[pps_id]) return nullptr;
    const pps_entry *p = L.store.pps[pps_id];
    const int sps_id = p->pps.seq_parameter_set_id;
    if (sps_id < 0 || sps_id >= MAX_SPS_COUNT || !L.store.sps[sps_id]) return nullptr;
    *sps = L.store.sps[sps_id];
    return p;
}

bool same_sequence(const sps_entry &a, const sps_entry &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// first_mb_in_slice, slice_type and pic_parameter_set_id of the slice in
// nal_buf, the reader left at the slice header's start.
struct slice_prefix {
    int first_mb, slice_type, pps_id;
};

slice_prefix read_prefix()
{
    nal_pos = 1;
    nal_bit = 0;
    slice_prefix p;
    p.first_mb = get_unsigned_exp_golomb();
    p.slice_type = get_unsigned_exp_golomb() % 5;
    p.pps_id = get_unsigned_exp_golomb();
    nal_pos = 1;
    nal_bit = 0;
    return p;
}

// What the standard rules refuse of the slices themselves, one bit each.
constexpr const char *kRefusedSlices[] = {"Main profile: B slices", "Extended profile: SP and SI slices",
                                          "Extended profile: data partitioning"};

int refused_slices(int nal_unit_type, int slice_type)
{
    if (nal_unit_type >= 2 && nal_unit_type <= 4) return 4;
    if (nal_unit_type != kNalSlice && nal_unit_type != kNalIdr) return 0;
    return slice_type == 1 ? 1 : slice_type == 3 || slice_type == 4 ? 2 : 0;
}

int report_refused_slices(int kinds)
{
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (kinds & (1 << i)) {
            fprintf(h264_messages(), "UNSUPPORTED FEATURE: %s\n", kRefusedSlices[i]);
            ++count;
        }
    return count;
}

// Profiles whose streams may hold B, SP or SI slices or data partitions are
// read once through before decoding, so that they are refused at the open
// rather than decoded into wrong pictures. Streams that keep to Baseline's
// constraints (profile_idc 66, or constraint_set0_flag) cannot hold them.
int scan_for_refused_slices()
{
    int kinds = 0;
    nal_unit u;
    while (get_next_nal_unit(&u)) {
        const bool slice = u.nal_unit_type == kNalSlice || u.nal_unit_type == kNalIdr;
        kinds |= refused_slices(u.nal_unit_type, slice ? read_prefix().slice_type : 0);
    }
    input_rewind();
    return report_refused_slices(kinds);
}

bool may_hold_refused_slices(const seq_parameter_set &s)
{
    return s.profile_idc != 66 && !s.constraint_set0_flag;
}

// ---- the open: parameter sets up to the first slice

enum class open_result { ok, eof, refused, bad_size, no_memory };

void report(open_result r)
{
    switch (r) {
    case open_result::ok: break;
    case open_result::refused: fprintf(stderr, "H.264 Error: Unsupported features found in headers!\n"); break;
    case open_result::bad_size:
        fprintf(stderr, "H.264 Error: Unsupported picture size %dx%d!\n", L.active.sps.PicWidthInSamples,
                L.active.sps.FrameHeightInSamples);
        break;
    case open_result::eof: fprintf(stderr, "H.264 Error: Unexpected end of file!\n"); break;
    case open_result::no_memory: fprintf(stderr, "H.264 Error: Out of memory!\n"); break;
    }
}

// Reads parameter sets until a slice they describe; that slice stays in
// nalu and its sequence parameter set becomes the active one.
open_result find_first_slice(bool scan)
{
    nal_unit u;
    while (get_next_nal_unit(&u)) {
        switch (u.nal_unit_type) {
        case kNalSps: paramsets_read_sps(&L.store); break;
        case kNalPps: paramsets_read_pps(&L.store); break;
        case kNalSlice:
        case kNalIdr: {
            const slice_prefix pre = read_prefix();
            const sps_entry *s = nullptr;
            const pps_entry *p = slice_pps(pre.pps_id, &s);
            if (!p) {
                fprintf(stderr, "H.264 Warning: Pictures sent before headers!\n");
                break;
            }
            int refused = check_standard_features(s, p);
            const bool scanning = scan && may_hold_refused_slices(s->sps);
            if (scanning) {
                refused += scan_for_refused_slices();
            } else {
                refused += report_refused_slices(refused_slices(u.nal_unit_type, pre.slice_type));
            }
            if (refused) return open_result::refused;
            if (scanning) return find_first_slice(false);
            L.active = *s;
            if (!size_supported(s->sps)) return open_result::bad_size;
            nalu = u;
            return open_result::ok;
        }
        default: break;
        }
    }
    return open_result::eof;
}

void reset_stream_state()
{
    paramsets_clear(&L.store);
    L.cur = nullptr;
    L.pending = L.ended = L.flushed = L.activation_flushed = false;
    L.prev_ref_frame_num = 0;
    L.outputs = 0;
    poc_reset(&L.poc);
}

// ---- pictures

void set_view(const picture *p)
{
    const frame *f = p->f;
    L.view = *f;
    L.view.L = f->L + ptrdiff_t(L.crop_y) * f->Lpitch + L.crop_x;
    L.view.C[0] = f->C[0] + ptrdiff_t(L.crop_y / 2) * f->Cpitch + L.crop_x / 2;
    L.view.C[1] = f->C[1] + ptrdiff_t(L.crop_y / 2) * f->Cpitch + L.crop_x / 2;
    L.view.Lwidth = L.crop_w;
    L.view.Lheight = L.crop_h;
    L.view.Cwidth = L.crop_w / 2;
    L.view.Cheight = L.crop_h / 2;
}

void copy_block(frame *dst, const frame *src, int plane, int x, int y, int n)
{
    uint8_t *d = plane < 0 ? dst->L : dst->C[plane];
    const uint8_t *s = plane < 0 ? src->L : src->C[plane];
    const int pitch = plane < 0 ? dst->Lpitch : dst->Cpitch;
    for (int r = 0; r < n; ++r) memcpy(d + ptrdiff_t(y + r) * pitch + x, s + ptrdiff_t(y + r) * pitch + x, size_t(n));
}

// Macroblocks no slice reached: copied from the reference (mid-grey without
// one), counted in one warning.
void conceal_missing()
{
    const mode_pred_info *m = L.mpi;
    const frame *src = L.conceal_from ? L.conceal_from : L.grey;
    int missing = 0;
    for (int mby = 0; mby < m->MbHeight; ++mby)
        for (int mbx = 0; mbx < m->MbWidth; ++mbx) {
            if (m->MbSlice[mby * m->MbPitch + mbx] != -1) continue;
            ++missing;
            copy_block(L.cur->f, src, -1, 16 * mbx, 16 * mby, 16);
            copy_block(L.cur->f, src, 0, 8 * mbx, 8 * mby, 8);
            copy_block(L.cur->f, src, 1, 8 * mbx, 8 * mby, 8);
        }
    if (missing)
        fprintf(stderr, "H.264 Warning: %d of %d macroblocks missing in a picture, concealed!\n", missing,
                m->MbWidth * m->MbHeight);
}

bool any_deblocking()
{
    for (int i = 0; i < L.slice_count; ++i)
        if (L.slices[i].disable_deblocking_filter_idc != 1) return true;
    return false;
}

// Picture order count type 2 follows decoding order, and so does a stream
// whose VUI says no picture is reordered.
bool no_reordering()
{
    const sps_extension &x = L.active.ext;
    return L.active.sps.pic_order_cnt_type == 2 ||
           (x.bitstream_restriction_flag && x.max_num_reorder_frames == 0);
}

void finish_picture()
{
    if (!L.cur) return;
    conceal_missing();
    if (any_deblocking()) {
        perf_enter("deblocking");
        deblock_picture(L.cur->f, L.mpi, L.slices, L.slice_count);
    }
    const seq_parameter_set &s = L.active.sps;
    const slice_header &h = L.first_sh;
    const int idr = L.first_nal_type == kNalIdr;
    dpb_store_picture(L.buffer, L.cur, idr, L.first_nal_ref_idc, h.no_output_of_prior_pics_flag,
                      h.long_term_reference_flag, &L.first_cmds, s.num_ref_frames, s.MaxFrameNum);
    poc_picture_done(&L.poc, L.cur, L.first_nal_ref_idc);
    // Where no later picture can come out before this one, it leaves at once
    // instead of waiting for the buffer to fill: the same order, no delay.
    if (no_reordering()) dpb_flush(L.buffer);
    if (L.first_nal_ref_idc) L.prev_ref_frame_num = L.cur->frame_num;
    L.cur = nullptr;
}

// 7.4.1.2.4: whether the slice just read belongs to another picture than the
// current one.
bool starts_new_picture(const slice_header &a, int a_type, int a_ref, const slice_header &b,
                        int b_type, int b_ref)
{
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id) return true;
    if ((a_ref == 0) != (b_ref == 0)) return true;
    if ((a_type == kNalIdr) != (b_type == kNalIdr)) return true;
    if (a_type == kNalIdr && a.idr_pic_id != b.idr_pic_id) return true;
    const int poc_type = L.active.sps.pic_order_cnt_type;
    if (poc_type == 0 && (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
                          a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (poc_type == 1 && (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
                          a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    return false;
}

// 8.2.5.2: frame_num values skipped since the last reference picture.
void handle_frame_num_gap()
{
    const seq_parameter_set &s = L.active.sps;
    const int fn = L.sh.frame_num, prev = L.prev_ref_frame_num;
    if (fn == prev || fn == int((int64_t(prev) + 1) % s.MaxFrameNum)) return;
    if (!s.gaps_in_frame_num_value_allowed_flag)
        fprintf(stderr, "H.264 Warning: Gap in frame_num, pictures lost!\n");
    dpb_fill_frame_num_gap(L.buffer, prev, fn, s.num_ref_frames, s.MaxFrameNum);
}

// A new picture: no macroblock belongs to a slice yet. The rest of a
// macroblock's record is set when a slice reaches it, and nothing reads the
// record of one that no slice reached.
void forget_slices(mode_pred_info *m)
{
    for (int r = 0; r < m->MbHeight; ++r)
        for (int c = 0; c < m->MbWidth; ++c) m->MbSlice[r * m->MbPitch + c] = -1;
}

bool start_picture()
{
    const int type = nalu.nal_unit_type;
    if (type != kNalIdr) handle_frame_num_gap();
    L.cur = dpb_new_picture(L.buffer);
    if (!L.cur) return false;
    L.cur->frame_num = L.sh.frame_num;
    L.cur->idr = type == kNalIdr;
    L.cur->slice_type = L.sh.slice_type;
    poc_decode(&L.poc, &L.active.sps, &L.sh, nalu.nal_ref_idc, type == kNalIdr, L.cur);
    forget_slices(L.mpi);
    L.first_sh = L.sh;
    L.first_cmds = L.cmds;
    L.first_nal_type = type;
    L.first_nal_ref_idc = nalu.nal_ref_idc;
    L.slice_count = 0;
    L.conceal_from = nullptr;
    L.missing_reported = false;
    return true;
}

// The picture that stands in for a lost reference: the one decoded last of
// those the buffer holds, or mid-grey.
const frame *stand_in_reference()
{
    picture *held[DPB_MAX_FRAMES];
    const int n = dpb_pictures(L.buffer, held);
    for (int i = n - 1; i >= 0; --i)
        if (held[i]->f && held[i] != L.cur) return held[i]->f;
    return L.grey;
}

// RefPicList0 into the slice context, lost pictures stood in for.
void build_ref_list(slice_context &ctx)
{
    picture *list[MAX_REF_LIST] = {};
    const int n = L.sh.slice_type == 0
                      ? dpb_ref_list_p(L.buffer, L.sh.frame_num, L.active.sps.MaxFrameNum,
                                       ctx.num_ref_idx_active[0], &L.cmds, list)
                      : 0;
    const frame *stand_in = n > 0 ? stand_in_reference() : L.grey;
    bool lost = false;
    for (int i = 0; i < MAX_REF_LIST; ++i) {
        const bool have = i < n && list[i] && list[i]->f;
        lost |= i < n && !have;
        ctx.ref_frames[0][i] = have ? list[i]->f : stand_in;
        ctx.ref_ids[0][i] = have ? list[i]->id : -2;
    }
    if (lost && !L.missing_reported) {
        fprintf(stderr, "H.264 Warning: Reference picture missing, concealed!\n");
        L.missing_reported = true;
    }
    if (n > 0) L.conceal_from = ctx.ref_frames[0][0];
}

int clamp_offset(int div2) { return div2 < -6 ? -6 : div2 > 6 ? 6 : div2; }

void decode_current_slice()
{
    if (L.slice_count >= L.slice_capacity) return;
    const int number = L.slice_count++;
    deblock_slice_params &d = L.slices[number];
    d.disable_deblocking_filter_idc = L.sh.disable_deblocking_filter_idc;
    // The offsets lie in -6..6 (7.4.3); a damaged header's are clamped there.
    d.FilterOffsetA = 2 * clamp_offset(L.sh.slice_alpha_c0_offset_div2);
    d.FilterOffsetB = 2 * clamp_offset(L.sh.slice_beta_offset_div2);
    d.chroma_qp_index_offset = L.pps->pps.chroma_qp_index_offset;
    slice_context ctx{};
    ctx.sh = &L.sh;
    ctx.pps = &L.pps->pps;
    ctx.cur = L.cur->f;
    ctx.mpi = L.mpi;
    ctx.num_ref_idx_active[0] = L.sh.num_ref_idx_l0_active;  // the list and the slice bound it
    build_ref_list(ctx);
    L.mpi->CurrSlice = number;
    ctx.dsp = &dsp;
    bitreader reader = bits::global_reader();
    ctx.reader = &reader;
    ctx.rbsp_stop_bit = rbsp_stop_bit_position();
    perf_enter("slice decoding");
    const int overlapped = decode_slice_data_standard(&ctx, &nalu);
    bits::store_global(reader);
    if (overlapped)
        fprintf(stderr, "H.264 Warning: Slice overlaps an earlier slice of its picture, skipped!\n");
}

// Reads the header of the slice in nal_buf; false when the slice is passed over.
bool read_slice()
{
    const slice_prefix pre = read_prefix();
    const sps_entry *s = nullptr;
    const pps_entry *p = slice_pps(pre.pps_id, &s);
    if (!p) {
        fprintf(stderr, "H.264 Warning: Slice names a missing parameter set, skipped!\n");
        return false;
    }
    if (!same_sequence(*s, L.active)) {
        if (nalu.nal_unit_type != kNalIdr || check_standard_features(s, p) != 0) {
            fprintf(stderr, "H.264 Warning: Parameter set change without IDR picture, slice skipped!\n");
            return false;
        }
    }
    if (refused_slices(nalu.nal_unit_type, pre.slice_type)) {
        fprintf(stderr, "H.264 Warning: Unsupported slice type (%s), skipping!\n",
                _str_slice_type(pre.slice_type));
        return false;
    }
    if (!decode_slice_header_standard(&L.sh, &L.cmds, &s->sps, &p->pps, &nalu)) {
        fprintf(stderr, "H.264 Warning: Slice with prediction weights, skipped!\n");
        return false;
    }
    if (L.sh.redundant_pic_cnt > 0) return false;
    L.pps = p;
    return true;
}

// A slice whose sequence parameter set replaces the active one (at an IDR):
// the pictures of the old size leave first, then the buffers are made anew.
enum class activation { done, outputs_due, failed };

activation activate_for_slice()
{
    const sps_entry *s = nullptr;
    if (!slice_pps(L.sh.pic_parameter_set_id, &s) || same_sequence(*s, L.active))
        return activation::done;
    if (!L.activation_flushed) {
        dpb_flush(L.buffer);
        L.activation_flushed = true;
        return activation::outputs_due;
    }
    L.activation_flushed = false;
    L.active = *s;
    if (!size_supported(L.active.sps)) return activation::failed;
    set_crop(L.active.sps);
    release_pictures();
    return allocate_pictures() ? activation::done : activation::failed;
}

// The slice left pending: the first of a picture.
void decode_pending()
{
    switch (activate_for_slice()) {
    case activation::outputs_due: return;
    case activation::failed: L.ended = true; L.pending = false; return;
    case activation::done: break;
    }
    L.pending = false;
    if (!start_picture()) {
        fprintf(stderr, "H.264 Error: Out of memory!\n");
        L.ended = true;
        return;
    }
    decode_current_slice();
}

void on_slice()
{
    if (!read_slice()) return;
    if (!L.cur) {
        L.pending = true;
        return;
    }
    if (starts_new_picture(L.first_sh, L.first_nal_type, L.first_nal_ref_idc, L.sh,
                           nalu.nal_unit_type, nalu.nal_ref_idc)) {
        finish_picture();
        L.pending = true;
        return;
    }
    decode_current_slice();
}

// One NAL unit; false at the end of the stream.
bool next_unit()
{
    if (!get_next_nal_unit(&nalu)) return false;
    switch (nalu.nal_unit_type) {
    case kNalSlice:
    case kNalIdr: on_slice(); break;
    case kNalSps: paramsets_read_sps(&L.store); break;
    case kNalPps: paramsets_read_pps(&L.store); break;
    case 9:   // access unit delimiter
    case 10:  // end of sequence
    case 11:  // end of stream
        finish_picture();
        break;
    case 2:
    case 3:
    case 4: fprintf(stderr, "H.264 Warning: Slice data partition, skipped!\n"); break;
    default: break;  // SEI, filler, extensions: nothing to decode
    }
    return true;
}

frame *hand_out(picture *p, int verbose)
{
    ++L.outputs;
    if (verbose) fprintf(h264_messages(), "Frame%4d: %s", L.outputs, _str_slice_type(p->slice_type));
    set_view(p);
    return &L.view;
}

// From the stream's start to its first slice, with buffers for its pictures.
open_result open_from_start(bool scan)
{
    release_pictures();
    reset_stream_state();
    const open_result r = find_first_slice(scan);
    if (r != open_result::ok) return r;
    set_crop(L.active.sps);
    if (!allocate_pictures()) return open_result::no_memory;
    L.pending = read_slice();
    return open_result::ok;
}

}  // namespace

extern "C" {

int pictures_open(void)
{
    const open_result r = open_from_start(true);
    if (r != open_result::ok) {
        report(r);
        release_pictures();
        paramsets_clear(&L.store);
        return 0;
    }
    return L.crop_h << 16 | L.crop_w;
}

frame *pictures_decode(int verbose)
{
    if (!L.buffer) return nullptr;
    for (;;) {
        if (picture *p = dpb_output(L.buffer)) return hand_out(p, verbose);
        if (L.pending) {
            decode_pending();
            continue;
        }
        if (L.ended) {
            if (L.cur) {
                finish_picture();
                continue;
            }
            if (L.flushed) return nullptr;
            dpb_flush(L.buffer);
            L.flushed = true;
            continue;
        }
        if (!next_unit()) L.ended = true;
    }
}

int pictures_rewind(void)
{
    input_rewind();
    const open_result r = open_from_start(false);
    if (r == open_result::ok) return 1;
    report(r);
    return 0;
}

void pictures_close(void)
{
    release_pictures();
    paramsets_clear(&L.store);
}

void pictures_stream_info(h264_stream_info *info)
{
    memset(info, 0, sizeof *info);
    info->width = L.crop_w;
    info->height = L.crop_h;
    const sps_extension &x = L.active.ext;
    if (x.timing_info_present_flag && x.num_units_in_tick > 0 && x.time_scale > 0) {
        // A frame lasts two ticks (7.4.2.1.1, E.2.1).
        unsigned long long num = x.time_scale, den = 2ULL * x.num_units_in_tick;
        const unsigned long long g = std::gcd(num, den);
        num /= g;
        den /= g;
        if (num <= 0x7FFFFFFF && den <= 0x7FFFFFFF) {
            info->fps_num = int(num);
            info->fps_den = int(den);
        }
    }
    if (x.aspect_ratio_info_present_flag && x.sar_width > 0 && x.sar_height > 0) {
        info->sar_num = x.sar_width;
        info->sar_den = x.sar_height;
    }
}

int pictures_output_count(void)
{
    return L.outputs;
}

}  // extern "C"
