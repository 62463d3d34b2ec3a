// Whole pictures by H.264's rules: the layer between the decoder handle and
// the slice decoder.
#include "pictures.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "../perf/perf.h"
#include "decoder.h"
#include "deblock.h"
#include "direct.h"
#include "dpb.h"
#include "frame_threads.h"
#include "in_file.h"
#include "input_inline.h"
#include "main.h"
#include "messages.h"
#include "nal.h"
#include "paramsets.h"
#include "poc.h"
#include "slice.h"
#include "slicehdr.h"

namespace {

constexpr int kNalSlice = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8;


// ---- the readers a slice and a parameter set go through

// What a picture parameter set's features gave when a slice first named it.
enum : uint8_t { kUnchecked, kAccepted, kRefused };

// The frames the buffer of a sequence's level holds: its num_ref_frames at most.
int level_frames(const sps_entry *e)
{
    const seq_parameter_set &s = e->sps;
    return dpb_size_for(s.level_idc, e->ext.constraint_set3_flag, s.PicWidthInMbs, s.FrameHeightInMbs, -1, 0);
}

// A parameter set read anew is checked again when a slice next names it.
void read_sps(h264_decoder &d)
{
    if (paramsets_read_sps_r(d.br, &d.pic.store, &d.sink, level_frames) >= 0) {
        memset(d.pic.pps_verdict, 0, sizeof d.pic.pps_verdict);
        d.pic.scale_pps = -1;
    }
}

void finish_picture(h264_decoder &d);
void read_sei(h264_decoder &d);

// A PPS that changes the one the current picture uses ends that picture, as
// the start of an access unit does (ffmpeg splits the stream there too): the
// picture keeps the set it was decoded with, and the slices after the PPS
// make a picture of their own (see on_slice).
void read_pps(h264_decoder &d)
{
    picture_layer &L = d.pic;
    int replaced = 0;
    const int id = paramsets_read_pps_r(d.br, &L.store, &d.sink, &replaced);
    if (id >= 0 && id < MAX_PPS_COUNT) L.pps_verdict[id] = kUnchecked;
    if (id >= 0 && id == L.scale_pps) L.scale_pps = -1;
    if (!replaced || !L.cur || L.store.pps[id] != L.pps) return;
    finish_picture(d);
    L.pps_rewritten = true;
}

int standard_features(h264_decoder &d, const sps_entry *s, const pps_entry *p)
{
    // Weighted prediction is decoded: explicit tables of P slices, and the
    // tables and implicit weights of B slices (which stay refused by their
    // slice type until they are decoded).
    // CABAC is decoded too (its B slices are refused as B slices).
    // The High profile's tools are decoded once high_tools is on.
    const unsigned high = d.high_tools ? STANDARD_ACCEPTS_HIGH : 0;
    return check_standard_features_accepting_r(s, p, &d.sink,
                                               STANDARD_ACCEPTS_WEIGHTED_PREDICTION | STANDARD_ACCEPTS_CABAC | high);
}

// 1, or -1 (after its warning) for a slice with a value out of range; the
// slice's weight table goes into d.pic.weights.
int slice_header_standard(h264_decoder &d, const sps_entry *s, const pps_entry *p)
{
    return decode_slice_header_weighted_r(d.br, &d.pic.sh, &d.pic.cmds, &d.pic.weights, &s->sps, &p->pps,
                                          d.nalu, &d.sink, s->ext.chroma_format_idc);
}

// ---- parameter sets and activation

bool size_supported(const seq_parameter_set &s)
{
    return picture_size_supported(s.PicWidthInSamples, s.FrameHeightInSamples) != 0;
}

// The cropping window of 7.4.2.1.1 (frames: units of two samples for 4:2:0,
// of one for monochrome); a window that leaves nothing is ignored.
void set_crop(h264_decoder &d, const sps_entry &e)
{
    const seq_parameter_set &s = e.sps;
    const long long unit = e.ext.chroma_format_idc == 0 ? 1 : 2;
    picture_layer &L = d.pic;
    const int W = s.PicWidthInSamples, H = s.FrameHeightInSamples;
    L.crop_x = L.crop_y = 0;
    L.crop_w = W;
    L.crop_h = H;
    if (!s.frame_cropping_flag) return;
    const long long l = unit * s.frame_crop_left_offset, r = unit * s.frame_crop_right_offset;
    const long long t = unit * s.frame_crop_top_offset, b = unit * s.frame_crop_bottom_offset;
    if (s.frame_crop_left_offset < 0 || s.frame_crop_right_offset < 0 || s.frame_crop_top_offset < 0 ||
        s.frame_crop_bottom_offset < 0 || l + r >= W || t + b >= H) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Cropping window outside the picture, ignored!\n");
        return;
    }
    L.crop_x = int(l);
    L.crop_y = int(t);
    L.crop_w = int(W - l - r);
    L.crop_h = int(H - t - b);
}

bool may_hold_refused_slices(const seq_parameter_set &s);

// What a picture's slices need beside the buffer: made anew for each
// sequence; the grey stand-in (one row per plane) stays while the picture
// size does.
void release_slice_records(h264_decoder &d, bool keep_grey)
{
    picture_layer &L = d.pic;
    free_mode_pred_info(L.mpi);
    free(L.slices);
    free(L.rows_bottom);
    L.mpi = nullptr;
    L.slices = nullptr;
    L.rows_bottom = nullptr;
    L.cur = nullptr;
    L.slice_capacity = 0;
    if (keep_grey) return;
    free_bordered_frame(L.grey);
    L.grey = nullptr;
}

void release_pictures(h264_decoder &d)
{
    picture_layer &L = d.pic;
    frame_threads_drain(d);  // first: the jobs hold pictures of the buffer
    dpb_free(L.buffer);  // first: it gives the mode_pred_info its arrays back
    L.buffer = nullptr;
    release_slice_records(d, false);
}

// The frames the active sequence parameter set asks the buffer to hold.
int buffer_size(const h264_decoder &d)
{
    const seq_parameter_set &s = d.pic.active.sps;
    const sps_extension &x = d.pic.active.ext;
    return dpb_size_for(s.level_idc, x.constraint_set3_flag, s.PicWidthInMbs, s.FrameHeightInMbs,
                        x.bitstream_restriction_flag ? x.max_dec_frame_buffering : -1, s.num_ref_frames);
}

constexpr int64_t kDefaultMaxMemory = int64_t(2) << 30;

// Whether the buffer's frames (with their stores where the stream keeps
// motion) fit within the handle's limit; the message when they do not.
bool buffer_allowed(h264_decoder &d, int size)
{
    const seq_parameter_set &s = d.pic.active.sps;
    const int64_t limit = d.max_memory > 0 ? d.max_memory : kDefaultMaxMemory;
    const int64_t need =
        dpb_bytes_for(s.PicWidthInSamples, s.FrameHeightInSamples, size, may_hold_refused_slices(s));
    if (need <= limit) return true;
    msg_printf(&d.sink, MSG_ERROR,
               "H.264 Error: Picture buffer of %d pictures of %dx%d needs %lld MB, more than the %lld MB allowed!\n",
               size + 2, s.PicWidthInSamples, s.FrameHeightInSamples, (long long)((need + 999999) / 1000000),
               (long long)(limit / 1000000));
    return false;
}

enum class allocation { done, no_memory, too_big };

// Frame threads for the sequence's pictures: a worker, a job and two frame
// records more per thread (one it decodes, one it may still read) (streams the layer reads from a caller only).
bool threaded(const h264_decoder &d)
{
    return d.threads > 1 && !d.from_file;
}

bool start_threads(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (!threaded(d)) return true;
    if (!L.workers) frame_threads_create(d, d.threads);
    const seq_parameter_set &s = L.active.sps;
    dpb_set_extra_records(L.buffer, 2 * d.threads + 2);
    return frame_threads_resize(d, s.PicWidthInSamples, s.FrameHeightInSamples, s.PicWidthInMbs * s.FrameHeightInMbs);
}

// Buffers for pictures of the active sequence parameter set's size. The
// buffer a stream has already keeps its frames while the size stays; all
// are allocated as pictures need them.
allocation allocate_pictures(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const seq_parameter_set &s = L.active.sps;
    const int W = s.PicWidthInSamples, H = s.FrameHeightInSamples;
    const int size = buffer_size(d);
    frame_threads_drain(d);
    if (!buffer_allowed(d, size)) {
        release_pictures(d);
        return allocation::too_big;
    }
    const bool same_size = L.grey && L.grey->Lwidth == W && L.grey->Lheight == H;
    if (L.buffer && !dpb_renew(L.buffer, W, H, size)) release_pictures(d);
    if (!L.buffer) L.buffer = dpb_create(W, H, size);
    release_slice_records(d, same_size);
    if (!L.grey) L.grey = alloc_still_frame(W, H, 128);
    // With frame threads each job has its record and the layer none (6 MB
    // at 1080p that no slice would write).
    L.mpi = threaded(d) ? nullptr : alloc_mode_pred_info(W, H);
    L.slice_capacity = s.PicWidthInMbs * s.FrameHeightInMbs;
    L.slices = static_cast<deblock_slice_params *>(calloc(size_t(L.slice_capacity), sizeof(deblock_slice_params)));
    L.rows_bottom = threaded(d) ? nullptr : static_cast<uint8_t *>(malloc(kRowDeblockBytes * size_t(s.PicWidthInMbs)));
    if (L.buffer && L.grey && (L.mpi || threaded(d)) && L.slices && (L.rows_bottom || threaded(d)) &&
        start_threads(d))
        return allocation::done;
    release_pictures(d);
    return allocation::no_memory;
}

// The picture parameter set a slice names, with its sequence parameter set;
// null when either is missing.
const pps_entry *slice_pps(h264_decoder &d, int pps_id, const sps_entry **sps)
{
    picture_layer &L = d.pic;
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
    int coded_type;  // slice_type as coded (0..9 when in range)
};

slice_prefix read_prefix(const h264_decoder &d)
{
    bitreader r = d.br;
    r.pos = 1;
    r.bit = 0;
    slice_prefix p;
    p.first_mb = bits::ue(r);
    p.coded_type = bits::ue(r);
    p.slice_type = p.coded_type % 5;
    p.pps_id = bits::ue(r);
    return p;
}

// What the standard rules refuse of the slices themselves, one bit each.
constexpr const char *kRefusedSlices[] = {"Main profile: B slices", "Extended profile: SP and SI slices",
                                          "Extended profile: data partitioning"};

// B slices are refused unless the rules decode them (b_slices: CAVLC and
// CABAC alike).
int refused_slices(int nal_unit_type, int slice_type, bool b_slices)
{
    if (nal_unit_type >= 2 && nal_unit_type <= 4) return 4;
    if (nal_unit_type != kNalSlice && nal_unit_type != kNalIdr) return 0;
    return slice_type == 1 && !b_slices ? 1 : slice_type == 3 || slice_type == 4 ? 2 : 0;
}

int report_refused_slices(h264_decoder &d, int kinds)
{
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (kinds & (1 << i)) {
            msg_printf(&d.sink, MSG_NOTICE, "UNSUPPORTED FEATURE: %s\n", kRefusedSlices[i]);
            ++count;
        }
    return count;
}

// Profiles whose streams may hold B, SP or SI slices or data partitions are
// read once through before decoding, so that they are refused at the open
// rather than decoded into wrong pictures. Streams that keep to Baseline's
// constraints (profile_idc 66, or constraint_set0_flag) cannot hold them.
int scan_for_refused_slices(h264_decoder &d)
{
    int kinds = 0;
    while (decoder_next_unit(d) == step_result::done) {
        const int type = d.nalu->nal_unit_type;
        const bool slice = type == kNalSlice || type == kNalIdr;
        kinds |= refused_slices(type, slice ? read_prefix(d).slice_type : 0, d.b_slices);
    }
    input_rewind();
    return report_refused_slices(d, kinds);
}

// The refused kinds among the slices sent after the current unit: data a
// caller sends is read ahead only as far as it has come.
struct refused_kinds {
    int kinds;
    bool b_slices;
};

void add_refused_kinds(void *user, const uint8_t *unit, size_t n)
{
    const int type = unit[0] & 31;
    int slice_type = 0;
    if (type == kNalSlice || type == kNalIdr) {
        uint8_t head[16] = {};
        memcpy(head, unit, n < sizeof head ? n : sizeof head);
        const int count = nal_strip_emulation_prevention(head, int(n < sizeof head ? n : sizeof head));
        bitreader r{head, count, 1, 0};
        bits::ue(r);
        slice_type = bits::ue(r) % 5;
    }
    refused_kinds *k = static_cast<refused_kinds *>(user);
    k->kinds |= refused_slices(type, slice_type, k->b_slices);
}

int sent_refused_slices(const h264_decoder &d)
{
    refused_kinds k{0, d.b_slices != 0};
    feed_peek_units(d.in, d.rules, 16, add_refused_kinds, &k);
    return k.kinds;
}

bool may_hold_refused_slices(const seq_parameter_set &s)
{
    return s.profile_idc != 66 && !s.constraint_set0_flag;
}

// ---- the open: parameter sets up to the first slice

enum class open_result { ok, eof, refused, bad_size, no_memory, too_big, need_data };

void report(h264_decoder &d, open_result r)
{
    picture_layer &L = d.pic;
    d.failure = r == open_result::eof                                     ? open_failure::no_headers
                : r == open_result::no_memory || r == open_result::too_big ? open_failure::no_memory
                                                                          : open_failure::unsupported;
    switch (r) {
    case open_result::ok:
    case open_result::too_big:  // its message already sent
    case open_result::need_data: break;
    case open_result::refused: msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unsupported features found in headers!\n"); break;
    case open_result::bad_size:
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unsupported picture size %dx%d!\n", L.active.sps.PicWidthInSamples,
                L.active.sps.FrameHeightInSamples);
        break;
    case open_result::eof: msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unexpected end of file!\n"); break;
    case open_result::no_memory: msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Out of memory!\n"); break;
    }
}

// Reads parameter sets until a slice they describe; that slice stays the
// current unit and its sequence parameter set becomes the active one. Only
// the stream file is read through for refused slices first (scan): bytes
// sent by a caller come as they come.
open_result find_first_slice(h264_decoder &d, bool scan)
{
    picture_layer &L = d.pic;
    for (;;) {
        const step_result next = decoder_next_unit(d);
        if (next == step_result::need_data) return open_result::need_data;
        if (next == step_result::end) break;
        const nal_unit &u = *d.nalu;
        switch (u.nal_unit_type) {
        case kNalSps: read_sps(d); break;
        case kNalPps: read_pps(d); break;
        case 6: read_sei(d); break;
        case kNalSlice:
        case kNalIdr: {
            const slice_prefix pre = read_prefix(d);
            const sps_entry *s = nullptr;
            const pps_entry *p = slice_pps(d, pre.pps_id, &s);
            if (!p) {
                msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Pictures sent before headers!\n");
                break;
            }
            int refused = standard_features(d, s, p);
            const bool scanning = scan && d.from_file && may_hold_refused_slices(s->sps);
            if (scanning) {
                refused += scan_for_refused_slices(d);
            } else {
                int kinds = refused_slices(u.nal_unit_type, pre.slice_type, d.b_slices);
                if (!d.from_file && may_hold_refused_slices(s->sps)) kinds |= sent_refused_slices(d);
                refused += report_refused_slices(d, kinds);
            }
            if (refused) return open_result::refused;
            if (scanning) return find_first_slice(d, false);
            L.active = *s;
            if (!size_supported(s->sps)) return open_result::bad_size;
            return open_result::ok;
        }
        default: break;
        }
    }
    return open_result::eof;
}

void reset_stream_state(h264_decoder &d)
{
    picture_layer &L = d.pic;
    paramsets_clear(&L.store);
    memset(L.pps_verdict, 0, sizeof L.pps_verdict);
    L.scale_pps = -1;
    L.cur = nullptr;
    L.pending = L.ended = L.flushed = L.activation_flushed = false;
    L.pps_rewritten = false;
    L.prev_ref_frame_num = 0;
    L.outputs = 0;
    L.recovered = L.started = L.start_reported = false;
    L.sei_recovery_cnt = L.recovery_frame = -1;
    poc_reset(&L.poc);
}

// ---- pictures

void set_view(h264_decoder &d, const picture *p)
{
    picture_layer &L = d.pic;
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

// Macroblocks no slice reached: copied from the reference (mid-grey without
// one), counted in one warning.
void conceal_missing(h264_decoder &d)
{
    picture_layer &L = d.pic;
    picture_conceal(L.cur->f, L.mpi, L.conceal_from ? L.conceal_from : L.grey, &d.sink);
}

// Where no later picture can come out before the ones waiting, they leave
// at once instead of waiting for the buffer to fill: the same order, less
// delay. Picture order count type 2 follows decoding order; a VUI's
// max_num_reorder_frames bounds the pictures that may come out after a later
// decoded one.
void output_due(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const sps_extension &x = L.active.ext;
    if (L.active.sps.pic_order_cnt_type == 2)
        dpb_flush(L.buffer);
    else if (x.bitstream_restriction_flag)
        dpb_output_beyond(L.buffer, x.max_num_reorder_frames);
}

// No two short-term references share a frame_num: an older one with the
// current reference picture's stops being a reference, as ffmpeg has it.
void drop_same_frame_num(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (L.first_nal_type == kNalIdr || !L.first_nal_ref_idc) return;
    picture *held[DPB_MAX_FRAMES];
    const int n = dpb_pictures(L.buffer, held);
    for (int i = 0; i < n; ++i) {
        picture *p = held[i];
        if (p == L.cur || p->reference != PIC_SHORT_TERM || p->frame_num != L.cur->frame_num) continue;
        p->reference = PIC_UNUSED_FOR_REFERENCE;
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Two reference pictures with frame_num %d, the older one dropped!\n",
                   L.cur->frame_num);
    }
}

void recover_at_intra(h264_decoder &d);

// Pictures with B slices compare the motion of both lists, from their first
// B slice on: the rows filtered before hold P and I macroblocks only, whose
// strengths are the same either way (list 1 unused on both sides).
void choose_rows_filter(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (!L.two_lists || L.rows_filter == &L.two_lists_filter) return;
    L.two_lists_filter = deblock_with_two_lists(d.deblock);
    L.rows_filter = &L.two_lists_filter;
    // What the rows above were found to hold was said of one list.
    row_deblock_forget_said(L.rows_bottom, L.mpi->MbWidth);
}

// The current picture's rows as the one-thread path deblocks them.
row_deblock picture_rows(h264_decoder &d)
{
    picture_layer &L = d.pic;
    return {L.cur->f, L.mpi, L.slices, L.slice_count, L.rows_filter, L.rows_bottom, L.rows_filtered};
}

// slice_context::row_started: the rows above the one the slice starts.
void rows_started(void *user, int mby)
{
    h264_decoder &d = *static_cast<h264_decoder *>(user);
    perf_enter("deblocking");
    row_deblock rows = picture_rows(d);
    row_deblock_to(rows, mby);
    d.pic.rows_filtered = rows.filtered;
    perf_enter("slice decoding");
}

void finish_picture(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (!L.cur) return;
    if (L.workers) {
        frame_threads_submit(d, L.two_lists);
    } else {
        conceal_missing(d);
        perf_enter("deblocking");
        choose_rows_filter(d);
        row_deblock rows = picture_rows(d);
        row_deblock_rest(rows);
        dpb_picture_decoded(L.cur, L.mpi);
    }
    drop_same_frame_num(d);
    const seq_parameter_set &s = L.active.sps;
    const slice_header &h = L.first_sh;
    const int idr = L.first_nal_type == kNalIdr;
    dpb_store_picture(L.buffer, L.cur, idr, L.first_nal_ref_idc, h.no_output_of_prior_pics_flag,
                      h.long_term_reference_flag, &L.first_cmds, s.num_ref_frames, s.MaxFrameNum);
    recover_at_intra(d);
    poc_picture_done(&L.poc, L.cur, L.first_nal_ref_idc);
    output_due(d);
    if (L.first_nal_ref_idc) L.prev_ref_frame_num = L.cur->frame_num;
    L.cur = nullptr;
}

// 7.4.1.2.4: whether the slice just read belongs to another picture than the
// current one.
bool starts_new_picture(h264_decoder &d, const slice_header &a, int a_type, int a_ref, const slice_header &b,
                        int b_type, int b_ref)
{
    picture_layer &L = d.pic;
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
void handle_frame_num_gap(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const seq_parameter_set &s = L.active.sps;
    const int fn = L.sh.frame_num, prev = L.prev_ref_frame_num;
    if (fn == prev || fn == int((int64_t(prev) + 1) % s.MaxFrameNum)) return;
    // Before the stream's start the gap is the cut, told once by the start.
    if (!s.gaps_in_frame_num_value_allowed_flag && L.started)
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Gap in frame_num, pictures lost!\n");
    dpb_fill_frame_num_gap(L.buffer, prev, fn, s.num_ref_frames, s.MaxFrameNum);
}


// Monochrome pictures are handed out as 4:2:0 with mid-grey chroma: nothing
// writes their chroma planes but this.
void grey_chroma(frame &f)
{
    for (uint8_t *c : f.C)
        for (int y = 0; y < f.Cheight; ++y) memset(c + ptrdiff_t(y) * f.Cpitch, 128, size_t(f.Cwidth));
}

// Whether the picture starting is shown: from an IDR picture on, or from
// the picture a recovery point SEI names (recovery_frame_cnt frames on).
// Until then references the cut left out are concealed without a warning
// each: the start's one warning says so.
void mark_recovery(h264_decoder &d, int type)
{
    picture_layer &L = d.pic;
    const int fn = L.sh.frame_num, MaxFrameNum = L.active.sps.MaxFrameNum;
    if (L.sei_recovery_cnt >= 0) {
        const int64_t target = (int64_t(fn) + L.sei_recovery_cnt) % MaxFrameNum;
        // A nearer recovery point than the one waiting replaces it.
        if (L.recovery_frame < 0 || (int64_t(L.recovery_frame) - fn + MaxFrameNum) % MaxFrameNum > L.sei_recovery_cnt)
            L.recovery_frame = int(target);
        L.sei_recovery_cnt = -1;
    }
    bool recovered = type == kNalIdr || L.recovered;
    if (type == kNalIdr || (L.recovery_frame == fn && d.nalu->nal_ref_idc)) {
        L.recovery_frame = -1;
        recovered = true;
    }
    if (type == kNalIdr) L.recovered = true;
    L.cur->recovered = recovered;
    if (recovered) {
        L.started = true;
    } else if (!L.start_reported) {
        msg_printf(&d.sink, MSG_ERROR,
                   "H.264 Warning: Stream starts without an IDR picture, pictures before its recovery point dropped!\n");
        L.start_reported = true;
    }
}

// An I picture that later pictures can only refer to (one reference in
// each list, no long-term one) starts the stream without a recovery point.
void recover_at_intra(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (L.cur->recovered || L.first_sh.slice_type != 2 || !L.pps) return;
    const pic_parameter_set &p = L.pps->pps;
    picture *held[DPB_MAX_FRAMES];
    const int n = dpb_pictures(L.buffer, held);
    int short_term = 0;
    for (int i = 0; i < n; ++i) {
        if (held[i]->reference == PIC_LONG_TERM) return;
        short_term += held[i]->reference == PIC_SHORT_TERM;
    }
    if (p.num_ref_idx_l0_active > 1 || (short_term > 2 && p.num_ref_idx_l1_active > 1)) return;
    L.cur->recovered = 1;
    L.started = true;
}

// A recovery point SEI (payload type 6): its recovery_frame_cnt goes to the
// picture whose slices follow.
void read_sei(h264_decoder &d)
{
    bitreader r = d.br;
    if (d.nalu->count < r.size) r.size = d.nalu->count;
    while (bits::position(r) + 16 <= int64_t(r.size) * 8) {
        int type = 0, size = 0, byte = 0;
        do type += byte = bits::get_byte(r); while (byte == 255 && type < 100000);
        do size += byte = bits::get_byte(r); while (byte == 255 && size < 1 << 24);
        if (type == 6) {
            const int cnt = int(bits::ue(r));
            if (cnt >= 0 && cnt < 65536) d.pic.sei_recovery_cnt = cnt;
            return;
        }
        if (int64_t(size) * 8 > int64_t(r.size) * 8 - bits::position(r)) return;
        r.pos += size;
    }
}

bool start_picture(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const int type = d.nalu->nal_unit_type;
    if (type != kNalIdr) handle_frame_num_gap(d);
    if (L.workers) frame_threads_make_room(d);
    L.cur = dpb_new_picture(L.buffer);
    if (!L.cur) return false;
    if (L.active.ext.chroma_format_idc == 0) grey_chroma(*L.cur->f);
    // Only pictures of streams that may hold B slices are ever read for
    // their motion: the others leave it in the layer's own record. A
    // picture's first slices forget what the last picture left there (no
    // macroblock belongs to a slice yet; the rest of a macroblock's record is
    // set when a slice reaches it, and nothing reads one no slice reached).
    const bool keep_motion = may_hold_refused_slices(L.active.sps);
    if (L.workers) {
        if (!frame_threads_begin(d, L.cur, keep_motion)) return false;
    } else {
        dpb_attach_motion(L.buffer, keep_motion ? L.cur : nullptr, L.mpi);
        picture_forget_slices(L.mpi);
    }
    L.cur->frame_num = L.sh.frame_num;
    L.cur->idr = type == kNalIdr;
    L.cur->slice_type = L.sh.slice_type;
    L.cur->pts = d.unit_pts;
    mark_recovery(d, type);
    poc_decode(&L.poc, &L.active.sps, &L.sh, d.nalu->nal_ref_idc, type == kNalIdr, L.cur);
    L.first_sh = L.sh;
    L.first_cmds = L.cmds;
    L.first_nal_type = type;
    L.first_nal_ref_idc = d.nalu->nal_ref_idc;
    L.slice_count = 0;
    L.conceal_from = nullptr;
    L.missing_reported = false;
    L.two_lists = false;
    L.rows_filtered = 0;
    L.rows_filter = d.deblock;
    if (L.rows_bottom) memset(L.rows_bottom, 0, kRowDeblockBytes * size_t(L.mpi->MbWidth));
    return true;
}

// The picture that stands in for a lost reference: the one decoded last of
// those the buffer holds, or mid-grey.
const frame *stand_in_reference(h264_decoder &d)
{
    picture_layer &L = d.pic;
    picture *held[DPB_MAX_FRAMES];
    const int n = dpb_pictures(L.buffer, held);
    for (int i = n - 1; i >= 0; --i)
        if (held[i]->f && held[i] != L.cur) return held[i]->f;
    return L.grey;
}

// The POCs and long-term marks of a list's n entries (a lost one counted
// as long-term: the plain average).
void list_orders(picture *const *list, int n, int32_t *poc, int32_t *long_term)
{
    for (int i = 0; i < n; ++i) {
        const bool have = list[i] && list[i]->f;
        poc[i] = have ? list[i]->PicOrderCnt : 0;
        long_term[i] = !have || list[i]->reference == PIC_LONG_TERM;
    }
}

// weighted_bipred_idc 2: a B slice's bi-predictions weighted by the distances
// of its references, from both lists as built.
void set_implicit_weights(h264_decoder &d, picture *const *list0, int n0, picture *const *list1, int n1)
{
    picture_layer &L = d.pic;
    int32_t poc[2][MAX_REF_LIST], long_term[2][MAX_REF_LIST];
    list_orders(list0, n0, poc[0], long_term[0]);
    list_orders(list1, n1, poc[1], long_term[1]);
    pred_weights_implicit(&L.weights, L.cur->PicOrderCnt, poc[0], long_term[0], n0, poc[1], long_term[1], n1);
}

// RefPicList0 (and a B slice's RefPicList1) into the slice context, lost
// pictures stood in for; list holds the pictures (null: lost).
void build_ref_list(h264_decoder &d, slice_context &ctx, picture *list[2][MAX_REF_LIST])
{
    picture_layer &L = d.pic;
    const int MaxFrameNum = L.active.sps.MaxFrameNum;
    int n[2] = {0, 0};
    if (L.sh.slice_type == 0) {
        n[0] = dpb_ref_list_p(L.buffer, L.sh.frame_num, MaxFrameNum, ctx.num_ref_idx_active[0], &L.cmds, list[0]);
    } else if (L.sh.slice_type == 1) {
        n[0] = dpb_ref_list_b0(L.buffer, L.sh.frame_num, MaxFrameNum, ctx.num_ref_idx_active[0], &L.cmds, list[0]);
        n[1] = dpb_ref_list_1(L.buffer, L.sh.frame_num, MaxFrameNum, ctx.num_ref_idx_active[1], &L.cmds, list[1]);
    }
    const frame *stand_in = n[0] > 0 ? stand_in_reference(d) : L.grey;
    bool lost = false;
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < MAX_REF_LIST; ++i) {
            const bool have = i < n[l] && list[l][i] && list[l][i]->f;
            lost |= i < n[l] && !have;
            ctx.ref_frames[l][i] = have ? list[l][i]->f : stand_in;
            ctx.ref_ids[l][i] = have ? list[l][i]->id : -2;
        }
    if (lost && !L.missing_reported && L.cur->recovered) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Reference picture missing, concealed!\n");
        L.missing_reported = true;
    }
    if (n[0] > 0) L.conceal_from = ctx.ref_frames[0][0];
    if (L.sh.slice_type == 1 && L.pps->pps.weighted_bipred_idc == 2) set_implicit_weights(d, list[0], n[0], list[1], n[1]);
}

// What direct prediction needs of a B slice: RefPicList1[0] as the
// co-located picture, the entries of list 0.
void prepare_direct(h264_decoder &d, const slice_context &ctx, picture *list[2][MAX_REF_LIST], direct_slice *ds)
{
    picture_layer &L = d.pic;
    memset(ds, 0, sizeof *ds);
    ds->spatial = L.sh.direct_spatial_mv_pred_flag;
    ds->inference_8x8 = L.active.sps.direct_8x8_inference_flag;
    const picture *col = list[1][0];
    ds->col = col ? dpb_picture_motion(col) : nullptr;
    ds->col_short_term = col && col->reference == PIC_SHORT_TERM;
    ds->poc_cur = L.cur->PicOrderCnt;
    ds->poc_col = col ? col->PicOrderCnt : 0;
    ds->num_ref0 = ctx.num_ref_idx_active[0];
    for (int i = 0; i < DIRECT_MAX_REFS; ++i) {
        const picture *p = list[0][i];
        ds->ref0_id[i] = ctx.ref_ids[0][i];
        ds->ref0_poc[i] = p ? p->PicOrderCnt : 0;
        ds->ref0_long_term[i] = p && p->reference == PIC_LONG_TERM;
    }
    direct_prepare(ds);
}

// The first B slice of a picture: its store keeps both lists, and blocks of
// earlier P slices get no list 1 motion (a frame thread's job clears them
// when it comes to the slice). True for that first slice.
bool begin_two_lists(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (L.two_lists) return false;
    L.two_lists = true;
    if (L.cur->motion) L.cur->motion->lists = 2;
    if (L.slice_count > 1 && !L.workers) picture_clear_list1(L.mpi);
    return true;
}

int clamp_offset(int div2) { return div2 < -6 ? -6 : div2 > 6 ? 6 : div2; }

// The dequantisation factors of the slice's PPS over the active SPS: built
// when the slice names another PPS than the last, or a set was read since;
// null when every list is flat.
const scaling::level_scale *slice_scale(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const int id = L.sh.pic_parameter_set_id;
    if (L.scale_pps != id) {
        scaling::scaling_matrix m;
        resolve_scaling(L.active.ext, L.pps->ext, m);
        L.scale_flat = m.flat;
        if (!m.flat) scaling::build_level_scale(m, L.scale);
        L.scale_pps = id;
    }
    return L.scale_flat ? nullptr : &L.scale;
}

// The High profile's fields of the slice context.
void set_high_fields(h264_decoder &d, slice_context &ctx)
{
    const picture_layer &L = d.pic;
    ctx.transform_8x8_mode_flag = L.pps->ext.transform_8x8_mode_flag;
    ctx.scale = slice_scale(d);
    ctx.chroma_qp_index_offset[0] = L.pps->pps.chroma_qp_index_offset;
    ctx.chroma_qp_index_offset[1] = L.pps->ext.second_chroma_qp_index_offset;
    ctx.chroma_format_idc = L.active.ext.chroma_format_idc;
    ctx.high_fields = 1;
}

void decode_current_slice(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (L.slice_count >= L.slice_capacity) return;
    const int number = L.slice_count++;
    deblock_slice_params &p = L.slices[number];
    p.disable_deblocking_filter_idc = L.sh.disable_deblocking_filter_idc;
    // The offsets lie in -6..6 (7.4.3); a header cut short may give others,
    // which are clamped there.
    p.FilterOffsetA = 2 * clamp_offset(L.sh.slice_alpha_c0_offset_div2);
    p.FilterOffsetB = 2 * clamp_offset(L.sh.slice_beta_offset_div2);
    p.chroma_qp_index_offset = L.pps->pps.chroma_qp_index_offset;
    p.separate_cr_offset = 1;
    p.second_chroma_qp_index_offset = L.pps->ext.second_chroma_qp_index_offset;
    p.no_chroma = L.active.ext.chroma_format_idc == 0;
    slice_context ctx{};
    ctx.sh = &L.sh;
    ctx.pps = &L.pps->pps;
    ctx.cur = L.cur->f;
    ctx.mpi = L.mpi;
    ctx.dsp = d.dsp;
    ctx.num_ref_idx_active[0] = L.sh.num_ref_idx_l0_active;  // the list and the slice bound it
    ctx.num_ref_idx_active[1] = L.sh.slice_type == 1 ? L.sh.num_ref_idx_l1_active : 0;
    picture *list[2][MAX_REF_LIST] = {};
    build_ref_list(d, ctx, list);
    ctx.weights = L.weights.mode == PRED_WEIGHTS_DEFAULT ? nullptr : &L.weights;
    direct_slice ds;
    bool first_b = false;
    if (L.sh.slice_type == 1) {
        first_b = begin_two_lists(d);
        prepare_direct(d, ctx, list, &ds);
        ctx.direct = &ds;
    }
    ctx.clear_list1 = L.two_lists;
    set_high_fields(d, ctx);
    ctx.reader = &d.br;
    ctx.sink = &d.sink;
    // The stop bit lies within the unit's count (the buffer is zero after it).
    bitreader unit = d.br;
    if (d.nalu->count < unit.size) unit.size = d.nalu->count;
    ctx.rbsp_stop_bit = bits::rbsp_stop_bit_position_of(unit);
    if (L.workers) {
        frame_threads_add_slice(d, ctx, p, first_b, L.conceal_from);
        return;
    }
    L.mpi->CurrSlice = number;
    choose_rows_filter(d);
    ctx.row_started = rows_started;
    ctx.row_user = &d;
    perf_enter("slice decoding");
    if (decode_slice_data_standard(&ctx))
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Slice overlaps an earlier slice of its picture, skipped!\n");
}

// Reads the header of the slice in nal_buf; false when the slice is passed over.
bool read_slice(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const slice_prefix pre = read_prefix(d);
    const sps_entry *s = nullptr;
    const pps_entry *p = slice_pps(d, pre.pps_id, &s);
    if (!p) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Slice names a missing parameter set, skipped!\n");
        return false;
    }
    if (!same_sequence(*s, L.active)) {
        if (d.nalu->nal_unit_type != kNalIdr || standard_features(d, s, p) != 0) {
            msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Parameter set change without IDR picture, slice skipped!\n");
            return false;
        }
    }
    // A parameter set arriving after the open is checked when a slice first
    // names it: its features' lines once, its slices passed over.
    uint8_t &verdict = L.pps_verdict[pre.pps_id];
    if (verdict == kUnchecked) {
        verdict = standard_features(d, s, p) ? kRefused : kAccepted;
        if (verdict == kRefused)
            msg_printf(&d.sink, MSG_ERROR,
                       "H.264 Warning: Slices of picture parameter set %d use unsupported features, skipped!\n",
                       pre.pps_id);
    }
    if (verdict == kRefused) return false;
    // A slice_type out of range is the header reader's to report.
    const int kinds =
        pre.coded_type <= 9 ? refused_slices(d.nalu->nal_unit_type, pre.slice_type, d.b_slices) : 0;
    if (kinds) {
        if (d.from_file) {
            // The open read the file through for these: this stream keeps
            // to Baseline's constraints, and the slice is damage.
            msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Unsupported slice type (%s), skipping!\n",
                       _str_slice_type(pre.slice_type));
            return false;
        }
        // Sent data cannot be read ahead: the first refused slice ends the
        // stream as the open would have refused it.
        report_refused_slices(d, kinds);
        report(d, open_result::refused);
        d.state = open_state::failed;
        return false;
    }
    if (slice_header_standard(d, s, p) < 0) return false;
    if (L.sh.redundant_pic_cnt > 0) return false;
    L.pps = p;
    return true;
}

// A slice whose sequence parameter set replaces the active one (at an IDR):
// the pictures of the old size leave first, then the buffers are made anew.
enum class activation { done, outputs_due, failed };

activation activate_for_slice(h264_decoder &d)
{
    picture_layer &L = d.pic;
    const sps_entry *s = nullptr;
    if (!slice_pps(d, L.sh.pic_parameter_set_id, &s) || same_sequence(*s, L.active))
        return activation::done;
    if (!L.activation_flushed) {
        dpb_flush(L.buffer);
        L.activation_flushed = true;
        return activation::outputs_due;
    }
    L.activation_flushed = false;
    L.active = *s;
    L.scale_pps = -1;  // the lists fall back on the new sequence's
    if (!size_supported(L.active.sps)) return activation::failed;
    set_crop(d, L.active);
    switch (allocate_pictures(d)) {
    case allocation::done: return activation::done;
    case allocation::no_memory: break;
    case allocation::too_big:  // refused as the open refuses it
        d.failure = open_failure::no_memory;
        d.state = open_state::failed;
        break;
    }
    return activation::failed;
}

// The slice left pending: the first of a picture.
void decode_pending(h264_decoder &d)
{
    picture_layer &L = d.pic;
    switch (activate_for_slice(d)) {
    case activation::outputs_due: return;
    case activation::failed: L.ended = true; L.pending = false; return;
    case activation::done: break;
    }
    L.pending = false;
    if (!start_picture(d)) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Out of memory!\n");
        L.ended = true;
        return;
    }
    decode_current_slice(d);
}

void on_slice(h264_decoder &d)
{
    picture_layer &L = d.pic;
    if (!read_slice(d)) return;
    if (!L.cur) {
        // The slice would have gone on the picture a new PPS ended.
        if (L.pps_rewritten && !starts_new_picture(d, L.first_sh, L.first_nal_type, L.first_nal_ref_idc, L.sh,
                                                   d.nalu->nal_unit_type, d.nalu->nal_ref_idc))
            msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Picture parameter set changed within a picture, picture ended!\n");
        L.pps_rewritten = false;
        L.pending = true;
        return;
    }
    if (starts_new_picture(d, L.first_sh, L.first_nal_type, L.first_nal_ref_idc, L.sh,
                           d.nalu->nal_unit_type, d.nalu->nal_ref_idc)) {
        finish_picture(d);
        L.pending = true;
        return;
    }
    decode_current_slice(d);
}

// One NAL unit: done, or need_data / end when there is none.
step_result next_unit(h264_decoder &d)
{
    const step_result next = decoder_next_unit(d);
    if (next != step_result::done) return next;
    switch (d.nalu->nal_unit_type) {
    case kNalSlice:
    case kNalIdr: on_slice(d); break;
    case kNalSps: read_sps(d); break;
    case kNalPps: read_pps(d); break;
    case 9:   // access unit delimiter
    case 10:  // end of sequence
    case 11:  // end of stream
        finish_picture(d);
        break;
    case 6: read_sei(d); break;
    case 2:
    case 3:
    case 4: msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Slice data partition, skipped!\n"); break;
    default: break;  // SEI, filler, extensions: nothing to decode
    }
    return step_result::done;
}

frame *hand_out(h264_decoder &d, picture *p, int verbose)
{
    picture_layer &L = d.pic;
    ++L.outputs;
    if (verbose) msg_printf(&d.sink, MSG_NOTICE, "Frame%4d: %s", L.outputs, _str_slice_type(p->slice_type));
    set_view(d, p);
    L.out = p;
    return &L.view;
}

// From the stream's start to its first slice, with buffers for its pictures.
// Resumable: parameter sets read so far stay while it waits for data.
open_result open_from_start(h264_decoder &d, bool scan)
{
    picture_layer &L = d.pic;
    if (!L.opening) {
        release_pictures(d);
        reset_stream_state(d);
        L.opening = true;
    }
    const open_result r = find_first_slice(d, scan);
    if (r == open_result::need_data) return r;
    L.opening = false;
    if (r != open_result::ok) return r;
    set_crop(d, L.active);
    switch (allocate_pictures(d)) {
    case allocation::done: break;
    case allocation::no_memory: return open_result::no_memory;
    case allocation::too_big: return open_result::too_big;
    }
    L.pending = read_slice(d);
    return open_result::ok;
}

}  // namespace

step_result pictures_open(h264_decoder &d)
{
    const open_result r = open_from_start(d, true);
    if (r == open_result::need_data) return step_result::need_data;
    if (r != open_result::ok) {
        report(d, r);
        release_pictures(d);
        paramsets_clear(&d.pic.store);
        return step_result::end;
    }
    return step_result::done;
}

namespace {

// The next picture in output order is handed out (done), or dropped
// before the stream's recovery point (need_data: look again), or waits
// (end) while frame threads decode it and later pictures may be decoded
// meanwhile.
step_result take_output(h264_decoder &d, int verbose, frame **out)
{
    picture_layer &L = d.pic;
    picture *p = dpb_due(L.buffer, 0);
    if (!p) return step_result::end;
    // Pictures after a shown one in output order are shown too.
    const bool shown = L.recovered || p->recovered;
    if (shown && L.workers && !frame_threads_done(d, p)) {
        // While it waits, free threads decode what follows (not across a
        // new sequence: its buffers replace the old ones).
        if (!L.ended && !L.activation_flushed && frame_threads_slot_free(d)) return step_result::end;
        frame_threads_wait_one(d);
        return step_result::need_data;
    }
    p = dpb_output(L.buffer);
    if (L.workers) frame_threads_taken(d, shown ? p : nullptr);
    if (!shown) return step_result::need_data;
    L.recovered = true;
    *out = hand_out(d, p, verbose);
    return step_result::done;
}

step_result decode_step(h264_decoder &d, int verbose, frame **out)
{
    picture_layer &L = d.pic;
    for (;;) {
        if (d.state == open_state::failed && L.buffer && L.workers) {
            // One thread had handed out the pictures due before it read on
            // to what failed.
            L.ended = true;
            const step_result taken = take_output(d, verbose, out);
            if (taken == step_result::done) return taken;
            if (taken == step_result::need_data) continue;
        }
        if (d.state == open_state::failed || !L.buffer) return step_result::end;
        if (L.workers) frame_threads_note_due(d);
        const step_result taken = take_output(d, verbose, out);
        if (taken == step_result::done) return taken;
        if (taken == step_result::need_data) continue;
        if (L.pending) {
            decode_pending(d);
            continue;
        }
        if (L.ended) {
            if (L.cur) {
                finish_picture(d);
                continue;
            }
            if (L.flushed) return step_result::end;
            dpb_flush(L.buffer);
            L.flushed = true;
            continue;
        }
        const step_result next = next_unit(d);
        if (next == step_result::need_data) return next;
        if (next == step_result::end) L.ended = true;
    }
}

}  // namespace

step_result pictures_decode(h264_decoder &d, int verbose, frame **out)
{
    picture_layer &L = d.pic;
    if (!L.buffer) return step_result::end;
    const step_result r = decode_step(d, verbose, out);
    if (L.workers) {
        // Whatever was read is what one thread would have read by now, but
        // for a picture handed out while later ones decode.
        if (r == step_result::end) frame_threads_drain(d);
        frame_threads_returning(d, r != step_result::done);
    }
    return r;
}

bool pictures_rewind(h264_decoder &d)
{
    input_rewind();
    d.pic.opening = false;
    const open_result r = open_from_start(d, false);
    if (r == open_result::ok) return true;
    report(d, r);
    return false;
}

void pictures_close(h264_decoder &d)
{
    frame_threads_free(d);
    release_pictures(d);
    paramsets_clear(&d.pic.store);
    d.pic.opening = false;
}

void pictures_stream_info(const h264_decoder &d, h264_stream_info *info)
{
    const picture_layer &L = d.pic;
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
