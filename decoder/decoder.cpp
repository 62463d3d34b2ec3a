// The decoder handle: its input, the open, and the decoder's own rules
// (one slice per picture, the first parameter sets only). The standard
// rules' pictures are pictures.cpp's.
#include "decoder.h"

#include <cstdlib>
#include <cstring>

#include "../perf/perf.h"
#include "in_file.h"
#include "input.h"
#include "pictures.h"
#include "slice.h"

namespace {

// Turns a stream's NAL units into frames for one handle, by either of two rule sets. decoder_init
// and then decoder_begin must run first; after that decoder_picture finishes the open on demand
// and decodes until a frame is ready. Both the open and the own rules' decoding pull units through
// decoder_next_unit, which leaves the current unit in d.nalu and its bit reader in d.br. When
// input runs short, need_data travels up unchanged, and the next call carries on from the state
// kept in the handle.
constexpr int kNalSlice = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8;

// Nulling the pointers lets this run twice on one handle: after a failed allocation in own_open
// and again in decoder_end, without freeing a buffer twice.
void release_own(own_layer &o)
{
    free_frame(o.this_frame);
    free_frame(o.ref);
    free_mode_pred_info(o.mpi);
    o.this_frame = o.ref = nullptr;
    o.mpi = nullptr;
}

// The first SPS and the PPS after it; false at the end of the stream.
step_result own_read_parameter_sets(h264_decoder &d)
{
    // have_sps lives in the handle, not on the stack, so a call that stopped for need_data resumes
    // with the first SPS already read.
    own_layer &o = d.own;
    for (;;) {
        const step_result next = decoder_next_unit(d);
        if (next != step_result::done) return next;
        switch (d.nalu->nal_unit_type) {
        case kNalSlice:
        case kNalIdr: msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Pictures sent before headers!\n"); break;
        case kNalSps:
            if (!o.have_sps) {
                decode_seq_parameter_set_ext_r(d.br, o.sps, &o.sps_ext);
                o.have_sps = true;
            } else {
                // The second set is not parsed, so o.sps keeps the values of the first.
                msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Duplicate sequence parameter set, skipping!\n");
            }
            break;
        case kNalPps:
            // Returns with the PPS still unread: d.br stands just after its header byte, and
            // own_open must parse it before another unit is fetched.
            if (o.have_sps) return step_result::done;
            msg_printf(&d.sink, MSG_ERROR,
                       "H.264 Warning: Picture parameter set without sequence parameter set, skipping!\n");
            break;
        default:
            msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: NAL unit with unsupported type, skipping!\n");
            break;
        }
    }
}

// Only a High profile SPS can be followed by a PPS with a tail (the 8x8
// transform, scaling matrices): the others' PPS is read as always.
void own_read_pps(own_layer &o, bitreader &r)
{
    // Cleared first because the short path below leaves the tail untouched, while the feature
    // check in own_open looks at it in both cases.
    memset(&o.pps_ext, 0, sizeof o.pps_ext);
    if (!sps_has_chroma_format_fields(o.sps->profile_idc)) {
        decode_pic_parameter_set_r(r, o.pps);
        return;
    }
    sps_entry named;  // the tail's list count follows its chroma format
    named.sps = *o.sps;
    named.ext = o.sps_ext;
    decode_pic_parameter_set_full_r(r, o.pps, &o.pps_ext, &named);
}

step_result own_open(h264_decoder &d)
{
    own_layer &o = d.own;
    const step_result r = own_read_parameter_sets(d);
    // Nothing has been allocated yet, so own_open can simply be called again once more bytes have
    // come.
    if (r == step_result::need_data) return r;
    if (r == step_result::end) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unexpected end of file!\n");
        d.failure = open_failure::no_headers;
        return r;
    }
    own_read_pps(o, d.br);
    if (check_unsupported_features_ext_r(o.sps, &o.sps_ext, o.pps, &o.pps_ext, &d.sink)) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unsupported features found in headers!\n");
        d.failure = open_failure::unsupported;
        return step_result::end;
    }
    const int width = o.sps->PicWidthInSamples, height = o.sps->FrameHeightInSamples;
    // Checked before the allocations, which take their dimensions from the stream.
    if (!picture_size_supported(width, height)) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Unsupported picture size %dx%d!\n", width, height);
        d.failure = open_failure::unsupported;
        return step_result::end;
    }
    o.this_frame = alloc_frame(width, height);
    o.ref = alloc_frame(width, height);
    o.mpi = alloc_mode_pred_info(width, height);
    if (!o.this_frame || !o.ref || !o.mpi) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Error: Out of memory!\n");
        d.failure = open_failure::no_memory;
        release_own(o);
        return step_result::end;
    }
    return step_result::done;
}

// Each I or P slice is a whole picture, predicted from the one before.
step_result own_decode(h264_decoder &d, int verbose, frame **out)
{
    own_layer &o = d.own;
    for (;;) {
        const step_result next = decoder_next_unit(d);
        if (next != step_result::done) return next;
        switch (d.nalu->nal_unit_type) {
        case kNalSlice:
        case kNalIdr: {
            perf_enter("slice decoding");
            // Counts slices met, including ones skipped below; outputs counts only the pictures
            // handed out.
            ++o.frame_no;
            // The open refuses weighted prediction, so a slice asking for a
            // weight table names a PPS the decoder does not use: passed over.
            if (!decode_slice_header_r(d.br, o.sh, o.sps, o.pps, d.nalu, &d.sink)) break;
            if (verbose) msg_printf(&d.sink, MSG_NOTICE, "Frame%4d: %s", o.frame_no, _str_slice_type(o.sh->slice_type));
            // Type 0 is P and 2 is I; any other type is reported and the loop moves on to the next
            // unit.
            if (o.sh->slice_type == 0 || o.sh->slice_type == 2) {
                const own_slice_setup setup{d.dsp, d.rules.exact_centre_half_sample,
                                            d.rules.standard_intra4x4_neighbours, &d.sink};
                decode_slice_data_own(d.br, o.sh, o.pps, d.nalu, o.this_frame, o.ref, o.mpi, setup);
                // The two frames swap roles: the finished picture becomes the reference, and the
                // old reference will be overwritten by the next picture. The frame handed out thus
                // stays intact while the next picture is decoded from it, and is overwritten by
                // the one after that.
                frame *done = o.this_frame;
                o.this_frame = o.ref;
                o.ref = done;
                o.out_pts = d.unit_pts;
                ++o.outputs;
                *out = done;
                return step_result::done;
            }
            msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Unsupported slice type (%s), skipping!\n",
                       _str_slice_type(o.sh->slice_type));
            break;
        }
        case kNalSps:
        // The open already fixed the parameter sets, so repeats are passed over in silence.
        case kNalPps: break;
        default: msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: unexpected or unsupported NAL unit type!\n"); break;
        }
    }
}

// A sent unit is read as the stream file's reader reads one: from a buffer
// of at least NAL_BUF_SIZE bytes (the unit's count, before emulation
// prevention was removed, and 8 more when it is longer), zero after the unit.
uint8_t *place_unit(h264_decoder &d, const uint8_t *data, int count, int stored)
{
    constexpr int kPadding = 8;
    const int size = stored <= NAL_MAX_COUNT ? NAL_BUF_SIZE : stored + kPadding;
    if (size > d.unit_capacity) {
        // On failure the old buffer still belongs to the handle with its capacity unchanged, so a
        // later, smaller unit can use it.
        auto *p = static_cast<uint8_t *>(realloc(d.unit_buf, size_t(size)));
        if (!p) return nullptr;
        // realloc leaves the added bytes undefined; they must be zero because the clearing below
        // reaches only as far as the previous unit did.
        memset(p + d.unit_capacity, 0, size_t(size - d.unit_capacity));
        d.unit_buf = p;
        d.unit_capacity = size;
    }
    memcpy(d.unit_buf, data, size_t(count));
    // Only what the previous unit left behind needs clearing: after one of 500 bytes, a unit of
    // 200 has bytes 200 to 499 zeroed.
    if (d.unit_dirty > count) memset(d.unit_buf + count, 0, size_t(d.unit_dirty - count));
    d.unit_dirty = count;
    // The size for this unit, which can be less than the capacity once a longer unit has grown the
    // buffer.
    d.unit_size = size;
    return d.unit_buf;
}

}  // namespace

void decoder_init(h264_decoder &d, const decoder_rules &rules, const msg_sink &sink)
{
    // Wipes the whole handle without freeing anything, so it must hold no buffers yet, and
    // settings such as threads or max_memory must be made afterwards.
    d = h264_decoder{};
    d.rules = rules;
    d.sink = sink;
    d.in.mode = feed_mode::annexb;
    // These pointers lead into the handle itself, so a copied or moved handle would still point at
    // the old one's records.
    d.nalu = &d.nalu_record;
    d.own.sps = &d.sps_record;
    d.own.pps = &d.pps_record;
    d.own.sh = &d.sh_record;
    d.unit_pts = INT64_MIN;
    d.b_slices = rules.whole_pictures;
    d.high_tools = rules.whole_pictures;
    d.pic.scale_pps = -1;
}

bool decoder_begin(h264_decoder &d)
{
    d.dsp = dsp_best();
    d.deblock = deblock_dsp_fast();
    d.own.frame_no = d.own.outputs = 0;
    d.own.have_sps = false;
    d.state = open_state::reading_headers;
    return true;
}

step_result decoder_next_unit(h264_decoder &d)
{
    nal_unit &u = *d.nalu;
    if (d.from_file) {
        if (!get_next_nal_unit(&u)) return step_result::end;
        // Takes a copy of the global reader's position; from here on parsing advances d.br.
        d.br = bitreader{nal_data, nal_data_size, nal_pos, nal_bit};
        d.unit_pts = INT64_MIN;
        return step_result::done;
    }
    const uint8_t *data = nullptr;
    int count = 0, stored = 0;
    int64_t pts = INT64_MIN;
    switch (feed_next(d.in, d.rules, &d.sink, &data, &count, &stored, &pts)) {
    case feed_result::need_data: return step_result::need_data;
    case feed_result::end: return step_result::end;
    case feed_result::unit: break;
    }
    uint8_t *unit = place_unit(d, data, count, stored);
    if (!unit) {
        msg_printf(&d.sink, MSG_ERROR, "H.264 Warning: Out of memory, NAL unit skipped!\n");
        // Goes on to the following unit, so the caller sees a lost unit only as a message.
        return decoder_next_unit(d);
    }
    // The header byte splits into 1, 2 and 5 bits: 0x67 gives forbidden bit 0, reference value 3
    // and type 7, an SPS.
    u.forbidden_zero_bit = unit[0] >> 7;
    u.nal_ref_idc = (unit[0] >> 5) & 3;
    u.nal_unit_type = unit[0] & 31;
    u.last_byte = unit + count - 1;
    u.count = count;
    d.br = bitreader{unit, d.unit_size, 1, 0};
    d.unit_pts = pts;
    return step_result::done;
}

step_result decoder_open_step(h264_decoder &d)
{
    if (d.state == open_state::open) return step_result::done;
    if (d.state != open_state::reading_headers) return step_result::end;
    const step_result r = d.rules.whole_pictures ? pictures_open(d) : own_open(d);
    // The state stays reading_headers here, so the next call continues the open; any other result
    // settles it as open or failed for good.
    if (r == step_result::need_data) return r;
    d.state = r == step_result::done ? open_state::open : open_state::failed;
    return r;
}

step_result decoder_picture(h264_decoder &d, int verbose, frame **out)
{
    *out = nullptr;
    // Costs nothing once open, and lets callers ask for pictures without opening first.
    const step_result r = decoder_open_step(d);
    if (r != step_result::done) return r;
    return d.rules.whole_pictures ? pictures_decode(d, verbose, out) : own_decode(d, verbose, out);
}

bool decoder_rewind(h264_decoder &d)
{
    if (d.rules.whole_pictures) return pictures_rewind(d);
    input_rewind();
    // The parameter sets and frames stay as they are and the state stays open, so own_decode
    // passes over the headers when it meets them again.
    d.own.frame_no = d.own.outputs = 0;
    return true;
}

void decoder_end(h264_decoder &d)
{
    if (d.rules.whole_pictures) pictures_close(d);
    release_own(d.own);
    feed_free(d.in);
    free(d.unit_buf);
    d.unit_buf = nullptr;
    // The capacity must drop to zero with the pointer, or place_unit would skip its allocation and
    // copy into a null buffer.
    d.unit_capacity = d.unit_size = d.unit_dirty = 0;
    // From here decoder_open_step answers end until decoder_begin runs again.
    d.state = open_state::closed;
}
