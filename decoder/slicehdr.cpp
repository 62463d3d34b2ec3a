// Slice header parsing against the one SPS and PPS in force.
#include "slicehdr.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cavlc.h"
#include "in_file.h"
#include "input.h"
#include "input_inline.h"
#include "syntax_fault.h"
#include "messages.h"
#include "weights.h"

namespace {

static_assert(sizeof(slice_header) == 34 * 4, "flat record of int32");

inline int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

inline int32_t ue(bitreader &r) { return bits::ue(r); }
inline int32_t se(bitreader &r) { return bits::se(r); }
inline int32_t u1(bitreader &r) { return bits::get_one(r); }

// Beyond the buffer every code reads as INT32_MAX, which ends neither command
// list: a list that has run that far would never end.
inline bool reader_exhausted(const bitreader &r) { return r.pos >= r.size; }

// u(n) for any n: the bit reader returns at most 25 bits per call, and an int
// holds 31, so all n bits are consumed and the low 31 of them kept.
int32_t read_bits_wide(bitreader &r, int64_t n)
{
    if (n <= 0) return 0;
    if (n > 31) {
        int64_t skip = n - 31;
        bits::step(r, skip > INT32_MAX ? INT32_MAX : int(skip));
        n = 31;
    }
    int hi = int(n) > 16 ? int(n) - 16 : 0;
    uint32_t v = uint32_t(bits::get(r, hi)) << (int(n) - hi);
    return int32_t(v | uint32_t(bits::get(r, int(n) - hi)));
}

// Bits of slice_group_change_cycle: Ceil(Log2(size / rate + 1)) with the
// division exact, that is the least n with (2^n - 1) * rate >= size.
int change_cycle_bits(int64_t size, int64_t rate)
{
    if (rate < 1) rate = 1;  // a record filled by hand may hold 0
    int n = 0;
    while (n < 62 && ((int64_t(1) << n) - 1) * rate < size) ++n;
    return n;
}

bool weighted_table_needed(const pic_parameter_set *p, int slice_type)
{
    return (p->weighted_pred_flag && (slice_type == 0 || slice_type == 3)) ||
           (p->weighted_bipred_idc == 1 && slice_type == 1);
}


inline bool faulted(const syntax_fault *f) { return f && f->element; }

// Weights and offsets lie in -128..127; unchecked, a value read past the
// unit's end is held there, so that no kernel sees more.
inline int16_t weight_value(bitreader &r, syntax_fault *f, const char *element, bool *bad)
{
    const int32_t v = se(r);
    *bad = *bad || out_of_range(f, r, element, v, -128, 127);
    return int16_t(v < -128 ? -128 : v > 127 ? 127 : v);
}

// Every entry as a list leaves it out: weight 1 << denom, offset 0.
void default_weights(pred_weights *pw, int luma_denom, int chroma_denom)
{
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 32; ++i) {
            pw->luma[l][i][0] = int16_t(1 << luma_denom);
            pw->luma[l][i][1] = 0;
            for (int c = 0; c < 2; ++c) {
                pw->chroma[l][i][c][0] = int16_t(1 << chroma_denom);
                pw->chroma[l][i][c][1] = 0;
            }
        }
}

// One list's entries of the table (at most 32 are kept, the most a list
// has); false at the first value out of range.
bool read_weight_list(bitreader &r, pred_weights *pw, int list, int64_t count, syntax_fault *f, bool chroma)
{
    static constexpr const char *kNames[2][4] = {
        {"luma_weight_l0", "luma_offset_l0", "chroma_weight_l0", "chroma_offset_l0"},
        {"luma_weight_l1", "luma_offset_l1", "chroma_weight_l1", "chroma_offset_l1"}};
    const char *const *name = kNames[list];
    const int n = count < 0 ? 0 : count > 32 ? 32 : int(count);
    bool bad = false;
    for (int i = 0; i < n && !bad; ++i) {
        if (u1(r)) {
            pw->luma[list][i][0] = weight_value(r, f, name[0], &bad);
            if (!bad) pw->luma[list][i][1] = weight_value(r, f, name[1], &bad);
        }
        if (bad || !chroma || !u1(r)) continue;
        for (int c = 0; c < 2 && !bad; ++c) {
            pw->chroma[list][i][c][0] = weight_value(r, f, name[2], &bad);
            if (!bad) pw->chroma[list][i][c][1] = weight_value(r, f, name[3], &bad);
        }
    }
    return !bad;
}

// pred_weight_table of a slice: the lists' entries into *pw, mode
// PRED_WEIGHTS_EXPLICIT. A monochrome slice's table (chroma false) has no
// chroma entries.
void read_pred_weight_table(bitreader &r, const slice_header *h, pred_weights *pw, syntax_fault *f, bool chroma)
{
    const int32_t luma_denom = ue(r);
    if (out_of_range(f, r, "luma_log2_weight_denom", luma_denom, 0, 7)) return;
    const int32_t chroma_denom = chroma ? ue(r) : 0;
    if (out_of_range(f, r, "chroma_log2_weight_denom", chroma_denom, 0, 7)) return;
    pw->mode = PRED_WEIGHTS_EXPLICIT;
    pw->luma_log2_denom = luma_denom < 0 || luma_denom > 7 ? 0 : luma_denom;
    pw->chroma_log2_denom = chroma_denom < 0 || chroma_denom > 7 ? 0 : chroma_denom;
    default_weights(pw, pw->luma_log2_denom, pw->chroma_log2_denom);
    if (!read_weight_list(r, pw, 0, h->num_ref_idx_l0_active, f, chroma)) return;
    if (h->slice_type == 1) read_weight_list(r, pw, 1, h->num_ref_idx_l1_active, f, chroma);
}


// What the marking and list commands are held to: the reference frames the
// sequence allows, the list's length and MaxPicNum.
struct command_limits {
    int64_t num_ref_frames = 0, list_length = 0, MaxPicNum = 0;
};

// The marking commands; those past the record's room are read and dropped.
// Checked, a slice gives at most MAX_MMCO_COMMANDS of them.
void read_adaptive_ref_pic_marking(bitreader &r, slice_ref_commands *c, syntax_fault *f,
                                   const command_limits &lim)
{
    for (int64_t n = 1;; ++n) {
        mmco_command m{};
        m.memory_management_control_operation = ue(r);
        const int32_t op = m.memory_management_control_operation;
        if (op == 0) break;
        if (out_of_range(f, r, "memory_management_control_operation", op, 0, 6) ||
            out_of_range(f, r, "memory_management_control_operation count", n, 0, MAX_MMCO_COMMANDS))
            return;
        if (reader_exhausted(r)) break;
        if (op == 1 || op == 3) m.difference_of_pic_nums_minus1 = ue(r);
        if (op == 2) m.long_term_pic_num = ue(r);
        if (op == 3 || op == 6) m.long_term_frame_idx = ue(r);
        if (op == 4) m.max_long_term_frame_idx_plus1 = ue(r);
        // A long-term index lies below the frames the sequence keeps.
        if ((op == 3 || op == 6) &&
            out_of_range(f, r, "long_term_frame_idx", m.long_term_frame_idx, 0, lim.num_ref_frames - 1))
            return;
        if (op == 4 && out_of_range(f, r, "max_long_term_frame_idx_plus1", m.max_long_term_frame_idx_plus1, 0,
                                    lim.num_ref_frames))
            return;
        if (c->mmco_count < MAX_MMCO_COMMANDS) c->mmco[c->mmco_count++] = m;
    }
}

void read_ref_pic_marking(bitreader &r, slice_header *h, const nal_unit *u, slice_ref_commands *c,
                          const msg_sink *sink, syntax_fault *f, const command_limits &lim)
{
    if (u->nal_unit_type == 5) {
        h->no_output_of_prior_pics_flag = u1(r);
        h->long_term_reference_flag = u1(r);
    } else {
        h->adaptive_ref_pic_marking_mode_flag = u1(r);
        if (!h->adaptive_ref_pic_marking_mode_flag) return;
        if (c) {
            read_adaptive_ref_pic_marking(r, c, f, lim);
            return;
        }
        // The decoder's own rules read the commands only to pass them over.
        msg_printf(sink, MSG_ERROR,
                   "Warning: I do not support adaptive reference picture marking.\n"
                   "         Watch out for decoding errors!\n");
        slice_ref_commands dropped{};
        read_adaptive_ref_pic_marking(r, &dropped, nullptr, lim);
    }
}

// Checked, a list takes at most as many commands as it has entries.
void read_ref_pic_list_modification(bitreader &r, int32_t *count, ref_list_command *commands, syntax_fault *f,
                                    const command_limits &lim)
{
    for (int64_t n = 1;; ++n) {
        ref_list_command m{};
        m.modification_of_pic_nums_idc = ue(r);
        const int32_t idc = m.modification_of_pic_nums_idc;
        if (idc == 3) break;
        if (out_of_range(f, r, "modification_of_pic_nums_idc", idc, 0, 3) ||
            out_of_range(f, r, "ref_pic_list_modification count", n, 0, lim.list_length))
            return;
        if (reader_exhausted(r)) break;
        if (idc == 0 || idc == 1) m.abs_diff_pic_num_minus1 = ue(r);
        if (idc == 2) m.long_term_pic_num = ue(r);
        if ((idc == 0 || idc == 1) &&
            out_of_range(f, r, "abs_diff_pic_num_minus1", m.abs_diff_pic_num_minus1, 0, lim.MaxPicNum - 1))
            return;
        if (*count < MAX_REF_LIST_COMMANDS) commands[(*count)++] = m;
    }
}

// A list's commands: kept in c, or passed over with the warning (c null).
void read_list_commands(bitreader &r, slice_ref_commands *c, const msg_sink *sink, syntax_fault *f,
                        const command_limits &lim)
{
    if (c) {
        read_ref_pic_list_modification(r, &c->list_command_count, c->list_commands, f, lim);
    } else if (f) {
        msg_printf(sink, MSG_ERROR,
                   "Warning: I do not support reference picture list reordering.\n"
                   "         Watch out for decoding errors!\n");
        slice_ref_commands dropped{};
        read_ref_pic_list_modification(r, &dropped.list_command_count, dropped.list_commands, f, lim);
    } else {
        skip_ref_pic_list_reordering_r(r, sink);
    }
}

void read_pic_order_cnt(bitreader &r, slice_header *h, const seq_parameter_set *s, const pic_parameter_set *p)
{
    const bool bottom_too = p->pic_order_present_flag == 1 && !h->field_pic_flag;
    if (s->pic_order_cnt_type == 0) {
        h->pic_order_cnt_lsb = read_bits_wide(r, s->log2_max_pic_order_cnt_lsb);
        if (bottom_too) h->delta_pic_order_cnt_bottom = se(r);
    }
    if (s->pic_order_cnt_type == 1 && !s->delta_pic_order_always_zero_flag) {
        h->delta_pic_order_cnt[0] = se(r);
        if (bottom_too) h->delta_pic_order_cnt[1] = se(r);
    }
}

void read_ref_idx_override(bitreader &r, slice_header *h)
{
    h->num_ref_idx_active_override_flag = u1(r);
    if (!h->num_ref_idx_active_override_flag) return;
    h->num_ref_idx_l0_active = sat(int64_t(ue(r)) + 1);
    if (h->slice_type == 1) h->num_ref_idx_l1_active = sat(int64_t(ue(r)) + 1);
}

void read_deblocking(bitreader &r, slice_header *h, syntax_fault *f)
{
    h->disable_deblocking_filter_idc = ue(r);
    if (out_of_range(f, r, "disable_deblocking_filter_idc", h->disable_deblocking_filter_idc, 0, 2)) return;
    if (h->disable_deblocking_filter_idc != 1) {
        h->slice_alpha_c0_offset_div2 = se(r);
        h->slice_beta_offset_div2 = se(r);
        if (out_of_range(f, r, "slice_alpha_c0_offset_div2", h->slice_alpha_c0_offset_div2, -6, 6)) return;
        out_of_range(f, r, "slice_beta_offset_div2", h->slice_beta_offset_div2, -6, 6);
    }
}

void dump_slice_header(const slice_header *h, const seq_parameter_set *s, int unit)
{
    printf("%s at unit #%d (frame_num=%d)\n", _str_slice_type(h->slice_type), unit, h->frame_num);
    printf("  RefID=0x%08X first_mb_in_slice=%d field_pic=%d\n", unsigned(h->pic_parameter_set_id),
           h->first_mb_in_slice, h->field_pic_flag);
    printf("  MbaffFrameFlag=%d PicSizeInSamples=%dx%d\n", h->MbaffFrameFlag,
           s->PicWidthInSamples, h->PicHeightInSamples);
    printf("  idr_pic_id=0x%04X pic_order_cnt_lsb=%d redundant_pic_cnt=%d\n",
           unsigned(h->idr_pic_id), h->pic_order_cnt_lsb, h->redundant_pic_cnt);
    printf("  direct_spatial_mv_pred=%d num_ref_idx_active_override=%d\n",
           h->direct_spatial_mv_pred_flag, h->num_ref_idx_active_override_flag);
    printf("  ref_pic_list_reordering=%d/%d adaptive_ref_pic_marking=%d\n",
           h->ref_pic_list_reordering_flag_l0, h->ref_pic_list_reordering_flag_l1,
           h->adaptive_ref_pic_marking_mode_flag);
    printf("  slice_qp_delta=%d slice_qs_delta=%d\n", h->slice_qp_delta, h->slice_qs_delta);
}

// The reference index counts and the list 0 commands. A frame's lists hold
// at most 16 entries, a field's 32.
void read_ref_lists(bitreader &r, slice_header *h, slice_ref_commands *c, const seq_parameter_set *s,
                    const msg_sink *sink, syntax_fault *f)
{
    if (h->slice_type == 0 || h->slice_type == 1 || h->slice_type == 3) {
        read_ref_idx_override(r, h);
        const int max_refs = h->field_pic_flag ? 32 : 16;
        if (out_of_range(f, r, "num_ref_idx_l0_active", h->num_ref_idx_l0_active, 1, max_refs)) return;
        if (h->slice_type == 1 &&
            out_of_range(f, r, "num_ref_idx_l1_active", h->num_ref_idx_l1_active, 1, max_refs))
            return;
    }
    if (h->slice_type == 2 || h->slice_type == 4) return;
    command_limits lim;
    lim.MaxPicNum = int64_t(s->MaxFrameNum) * (1 + h->field_pic_flag);
    lim.list_length = h->num_ref_idx_l0_active;
    h->ref_pic_list_reordering_flag_l0 = u1(r);
    if (h->ref_pic_list_reordering_flag_l0) read_list_commands(r, c, sink, f, lim);
    if (h->slice_type == 1 && !faulted(f)) {
        lim.list_length = h->num_ref_idx_l1_active;
        h->ref_pic_list_reordering_flag_l1 = u1(r);
        if (!h->ref_pic_list_reordering_flag_l1) return;
        // The checked form (the picture layer's) keeps them; the others pass them over.
        if (c && f)
            read_ref_pic_list_modification(r, &c->list1_command_count, c->list1_commands, f, lim);
        else
            read_list_commands(r, nullptr, sink, f, lim);
    }
}

// slice_qp_delta .. slice_group_change_cycle.
void read_slice_tail(bitreader &r, slice_header *h, const seq_parameter_set *s, const pic_parameter_set *p,
                     syntax_fault *f)
{
    if (p->entropy_coding_mode_flag && h->slice_type != 2 && h->slice_type != 4) {
        h->cabac_init_idc = ue(r);
        if (out_of_range(f, r, "cabac_init_idc", h->cabac_init_idc, 0, 2)) return;
    }
    h->slice_qp_delta = se(r);
    h->SliceQPY = sat(int64_t(p->pic_init_qp) + h->slice_qp_delta);
    if (out_of_range(f, r, "SliceQPY", h->SliceQPY, 0, 51)) return;
    if (h->slice_type == 3 || h->slice_type == 4) {
        if (h->slice_type == 3) h->sp_for_switch_flag = u1(r);
        h->slice_qs_delta = se(r);
        if (out_of_range(f, r, "QSY", int64_t(p->pic_init_qs) + h->slice_qs_delta, 0, 51)) return;
    }
    if (p->deblocking_filter_control_present_flag) read_deblocking(r, h, f);
    if (faulted(f)) return;
    if (p->num_slice_groups > 1 && p->slice_group_map_type >= 3 && p->slice_group_map_type <= 5)
        h->slice_group_change_cycle =
            read_bits_wide(r, change_cycle_bits(s->PicSizeInMapUnits, p->slice_group_change_rate));
}

// The whole header; c null under the decoder's own rules, which skip the
// reference commands, f null but for the checked form, which stops at the
// first value out of range. With pw, a prediction weight table is read into
// it (and *pw cleared to PRED_WEIGHTS_DEFAULT for a slice without one);
// without, false when the slice needs one.
bool read_slice_header(bitreader &r, slice_header *h, slice_ref_commands *c,
                       const seq_parameter_set *s, const pic_parameter_set *p, const nal_unit *u,
                       const msg_sink *sink, syntax_fault *f, pred_weights *pw = nullptr, bool chroma = true)
{
    memset(h, 0, sizeof *h);
    if (c) memset(c, 0, sizeof *c);
    if (pw) memset(pw, 0, sizeof *pw);
    h->first_mb_in_slice = ue(r);
    const int32_t slice_type = ue(r);
    h->slice_type = slice_type % 5;
    if (out_of_range(f, r, "slice_type", slice_type, 0, 9)) return true;
    h->pic_parameter_set_id = ue(r);
    h->frame_num = read_bits_wide(r, s->log2_max_frame_num);
    if (!s->frame_mbs_only_flag) {
        h->field_pic_flag = u1(r);
        if (h->field_pic_flag) h->bottom_field_flag = u1(r);
    }
    h->MbaffFrameFlag = s->mb_adaptive_frame_field_flag && !h->field_pic_flag;
    h->PicHeightInMbs = s->FrameHeightInMbs / (1 + h->field_pic_flag);
    h->PicHeightInSamples = sat(int64_t(h->PicHeightInMbs) * 16);
    h->PicSizeInMbs = sat(int64_t(h->PicHeightInMbs) * s->PicWidthInMbs);
    if (u->nal_unit_type == 5) h->idr_pic_id = ue(r);
    if (out_of_range(f, r, "idr_pic_id", h->idr_pic_id, 0, 65535)) return true;
    read_pic_order_cnt(r, h, s, p);
    if (p->redundant_pic_cnt_present_flag) h->redundant_pic_cnt = ue(r);
    if (out_of_range(f, r, "redundant_pic_cnt", h->redundant_pic_cnt, 0, 127)) return true;
    if (h->slice_type == 1) h->direct_spatial_mv_pred_flag = u1(r);
    // The standard rules' slices without an override use the picture
    // parameter set's counts; the decoder's own rules record only overrides.
    if (c) {
        h->num_ref_idx_l0_active = p->num_ref_idx_l0_active;
        h->num_ref_idx_l1_active = p->num_ref_idx_l1_active;
    }
    read_ref_lists(r, h, c, s, sink, f);
    if (faulted(f)) return true;
    if (weighted_table_needed(p, h->slice_type)) {
        if (!pw) return false;
        read_pred_weight_table(r, h, pw, f, chroma);
        if (faulted(f)) return true;
    }
    command_limits lim;
    lim.num_ref_frames = s->num_ref_frames;
    if (u->nal_ref_idc) read_ref_pic_marking(r, h, u, c, sink, f, lim);
    if (faulted(f)) return true;
    read_slice_tail(r, h, s, p, f);
    return true;
}

}  // namespace

void skip_ref_pic_list_reordering_r(bitreader &r, const msg_sink *sink)
{
    msg_printf(sink, MSG_ERROR,
               "Warning: I do not support reference picture list reordering.\n"
               "         Watch out for decoding errors!\n");
    slice_ref_commands dropped{};
    read_ref_pic_list_modification(r, &dropped.list_command_count, dropped.list_commands, nullptr, command_limits{});
}

int decode_slice_header_r(bitreader &r, slice_header *h, const seq_parameter_set *s,
                          const pic_parameter_set *p, const nal_unit *u, const msg_sink *sink)
{
    if (read_slice_header(r, h, nullptr, s, p, u, sink, nullptr)) return 1;
    msg_printf(sink, MSG_ERROR, "sorry, I _really_ do not support weighted prediction!\n");
    return 0;
}

int decode_slice_header_standard_r(bitreader &r, slice_header *h, slice_ref_commands *c,
                                   const seq_parameter_set *s, const pic_parameter_set *p,
                                   const nal_unit *u, const msg_sink *sink)
{
    return read_slice_header(r, h, c, s, p, u, sink, nullptr) ? 1 : 0;
}

namespace {

// The checked reading, with or without a weight table's room.
int read_checked(bitreader &r, slice_header *h, slice_ref_commands *c, pred_weights *pw,
                 const seq_parameter_set *s, const pic_parameter_set *p, const nal_unit *u,
                 const msg_sink *sink, bool chroma = true)
{
    const bitreader start = r;
    syntax_fault f;
    const bool no_table = read_slice_header(r, h, c, s, p, u, sink, &f, pw, chroma);
    // A value read past the unit's last bit is no value of the stream's: a
    // unit cut short is read as the unchecked form reads it.
    bitreader unit = start;
    if (u->count < unit.size) unit.size = u->count;
    if (f.element && f.at > bits::rbsp_stop_bit_position_of(unit)) {
        r = start;
        return read_slice_header(r, h, c, s, p, u, sink, nullptr, pw, chroma) ? 1 : 0;
    }
    if (f.element) {
        msg_printf(sink, MSG_ERROR, "H.264 Warning: %s %lld out of range, slice skipped!\n", f.element,
                   static_cast<long long>(f.value));
        return -1;
    }
    return no_table ? 1 : 0;
}

}  // namespace

int decode_slice_header_checked_r(bitreader &r, slice_header *h, slice_ref_commands *c,
                                  const seq_parameter_set *s, const pic_parameter_set *p,
                                  const nal_unit *u, const msg_sink *sink)
{
    return read_checked(r, h, c, nullptr, s, p, u, sink);
}

int decode_slice_header_weighted_r(bitreader &r, slice_header *h, slice_ref_commands *c, pred_weights *pw,
                                   const seq_parameter_set *s, const pic_parameter_set *p,
                                   const nal_unit *u, const msg_sink *sink)
{
    return read_checked(r, h, c, pw, s, p, u, sink);
}

int decode_slice_header_weighted_r(bitreader &r, slice_header *h, slice_ref_commands *c, pred_weights *pw,
                                   const seq_parameter_set *s, const pic_parameter_set *p,
                                   const nal_unit *u, const msg_sink *sink, int chroma_format_idc)
{
    return read_checked(r, h, c, pw, s, p, u, sink, chroma_format_idc != 0);
}

// ---- the specified interface: the engine forms on the global reader,
// printing through the console sink.

extern "C" {

void decode_slice_header(slice_header *h, seq_parameter_set *s, pic_parameter_set *p,
                         nal_unit *u)
{
    const int ok = bits::on_global(
        [=](bitreader &r) { return decode_slice_header_r(r, h, s, p, u, &msg_console); });
    if (!ok) exit(1);
}

int decode_slice_header_standard(slice_header *h, slice_ref_commands *c,
                                 const seq_parameter_set *s, const pic_parameter_set *p,
                                 const nal_unit *u)
{
    return bits::on_global([=](bitreader &r) {
        return decode_slice_header_standard_r(r, h, c, s, p, u, &msg_console);
    });
}

void skip_ref_pic_list_reordering(void)
{
    bits::on_global([](bitreader &r) { skip_ref_pic_list_reordering_r(r, &msg_console); });
}

const char *_str_slice_type(int slice_type)
{
    static constexpr const char *kNames[5] = {"P-Slice", "B-Slice", "I-Slice", "SP-Slice",
                                              "SI-Slice"};
    if (slice_type < 0 || slice_type > 9) return "Illegal Slice";
    return kNames[slice_type % 5];
}

int _test_slicehdr(void)
{
    static seq_parameter_set s;
    static pic_parameter_set p;
    static slice_header h;
    static nal_unit u;
    if (!input_open("../streams/slicehdr.264")) return 1;
    for (int unit = 1; get_next_nal_unit(&u); ++unit) {
        if (u.nal_unit_type == 7)
            decode_seq_parameter_set(&s);
        else if (u.nal_unit_type == 8)
            decode_pic_parameter_set(&p);
        else if (u.nal_unit_type == 1 || u.nal_unit_type == 5) {
            decode_slice_header(&h, &s, &p, &u);
            dump_slice_header(&h, &s, unit);
        }
    }
    input_close();
    return 0;
}

}
