"""Rewrites the slice headers (and, for CAVLC, the slice data) of a
frame-coded Annex B stream without interlace or slice groups: enough to make
the damaged Main profile fixtures of this folder from x264 streams.

A slice header is read into a list of fields (name, coding, value); a change
edits the list and writes it back, followed by the slice data unchanged
(CABAC data realigned on its byte boundary)."""

import re


def split_units(data):
    """The NAL units of an Annex B stream, without start codes."""
    starts = [m.end() for m in re.finditer(b'\x00\x00\x01', data)]
    units = []
    for i, s in enumerate(starts):
        e = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        u = data[s:e]
        while i + 1 < len(starts) and u.endswith(b'\x00'):
            u = u[:-1]
        units.append(u)
    return units


def join_units(units):
    return b''.join(b'\x00\x00\x00\x01' + u for u in units)


def unescape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


def escape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        z = 0
        while self.u(1) == 0:
            z += 1
        return (1 << z) - 1 + self.u(z)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


class Writer:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

    def ue(self, v):
        n = (v + 1).bit_length()
        self.u(n - 1, 0)
        self.u(n, v + 1)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def put(self, coding, v):
        if coding == 'ue':
            self.ue(v)
        elif coding == 'se':
            self.se(v)
        else:
            self.u(coding, v)

    def trailing(self):
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)

    def align_ones(self):
        while len(self.bits) % 8:
            self.bits.append(1)

    def tobytes(self):
        assert len(self.bits) % 8 == 0
        return bytes(int(''.join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def skip_scaling_list(r, size):
    last, nxt = 8, 8
    for _ in range(size):
        if nxt:
            nxt = (last + r.se() + 256) % 256
        last = nxt or last


def parse_sps(rbsp):
    r = Reader(rbsp[1:])
    s = {'profile_idc': r.u(8)}
    r.u(16)
    s['id'] = r.ue()
    s['chroma_format_idc'] = 1
    if s['profile_idc'] in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        s['chroma_format_idc'] = r.ue()
        if s['chroma_format_idc'] == 3:
            r.u(1)
        r.ue(), r.ue(), r.u(1)
        if r.u(1):
            for i in range(8 if s['chroma_format_idc'] != 3 else 12):
                if r.u(1):
                    skip_scaling_list(r, 16 if i < 6 else 64)
    s['log2_max_frame_num'] = r.ue() + 4
    s['poc_type'] = r.ue()
    if s['poc_type'] == 0:
        s['log2_max_poc_lsb'] = r.ue() + 4
    elif s['poc_type'] == 1:
        s['delta_pic_order_always_zero'] = r.u(1)
        r.se(), r.se()
        for _ in range(r.ue()):
            r.se()
    s['num_ref_frames'] = r.ue()
    r.u(1)
    s['width_mbs'] = r.ue() + 1
    s['height_mbs'] = r.ue() + 1
    s['frame_mbs_only'] = r.u(1)
    assert s['frame_mbs_only'], 'field coding is not handled'
    return s


def parse_pps(rbsp, spss):
    r = Reader(rbsp[1:])
    p = {'id': r.ue(), 'sps_id': r.ue()}
    p['cabac'] = r.u(1)
    p['bottom_field_pic_order'] = r.u(1)
    assert r.ue() == 0, 'slice groups are not handled'
    p['l0_default'] = r.ue() + 1
    p['l1_default'] = r.ue() + 1
    p['weighted_pred'] = r.u(1)
    p['weighted_bipred_idc'] = r.u(2)
    r.se(), r.se(), r.se()
    p['deblocking_control'] = r.u(1)
    r.u(1)
    p['redundant_pic_cnt'] = r.u(1)
    return p


class Slice:
    """One slice: its header as fields, the bit where its data starts."""

    def __init__(self, unit, spss, ppss):
        self.nal_type = unit[0] & 31
        self.nal_ref_idc = (unit[0] >> 5) & 3
        self.header_byte = unit[0]
        self.rbsp = unescape(unit[1:])
        r = Reader(self.rbsp)
        self.fields = []

        def f(name, coding):
            v = r.ue() if coding == 'ue' else r.se() if coding == 'se' else r.u(coding)
            self.fields.append([name, coding, v])
            return v

        f('first_mb_in_slice', 'ue')
        self.slice_type = f('slice_type', 'ue') % 5
        pps = ppss[f('pic_parameter_set_id', 'ue')]
        sps = spss[pps['sps_id']]
        self.sps, self.pps = sps, pps
        f('frame_num', sps['log2_max_frame_num'])
        if self.nal_type == 5:
            f('idr_pic_id', 'ue')
        if sps['poc_type'] == 0:
            f('pic_order_cnt_lsb', sps['log2_max_poc_lsb'])
            if pps['bottom_field_pic_order']:
                f('delta_pic_order_cnt_bottom', 'se')
        elif sps['poc_type'] == 1 and not sps['delta_pic_order_always_zero']:
            f('delta_pic_order_cnt0', 'se')
            if pps['bottom_field_pic_order']:
                f('delta_pic_order_cnt1', 'se')
        if pps['redundant_pic_cnt']:
            f('redundant_pic_cnt', 'ue')
        if self.slice_type == 1:
            f('direct_spatial_mv_pred_flag', 1)
        self.num_ref = [pps['l0_default'], pps['l1_default']]
        if self.slice_type in (0, 1, 3):
            if f('num_ref_idx_active_override_flag', 1):
                self.num_ref[0] = f('num_ref_idx_l0_active_minus1', 'ue') + 1
                if self.slice_type == 1:
                    self.num_ref[1] = f('num_ref_idx_l1_active_minus1', 'ue') + 1
        if self.slice_type not in (2, 4):
            for l in range(2 if self.slice_type == 1 else 1):
                if f('ref_pic_list_modification_flag_l%d' % l, 1):
                    while True:
                        op = f('modification_of_pic_nums_idc', 'ue')
                        if op == 3:
                            break
                        f('abs_diff_pic_num_or_long_term_pic_num', 'ue')
        if (pps['weighted_pred'] and self.slice_type in (0, 3)) or \
                (pps['weighted_bipred_idc'] == 1 and self.slice_type == 1):
            f('luma_log2_weight_denom', 'ue')
            f('chroma_log2_weight_denom', 'ue')
            for l in range(2 if self.slice_type == 1 else 1):
                for i in range(self.num_ref[l]):
                    if f('luma_weight_flag', 1):
                        f('luma_weight', 'se'), f('luma_offset', 'se')
                    if f('chroma_weight_flag', 1):
                        for _ in range(4):
                            f('chroma_weight_or_offset', 'se')
        self.marking_at = len(self.fields)
        if self.nal_ref_idc:
            if self.nal_type == 5:
                f('no_output_of_prior_pics_flag', 1)
                f('long_term_reference_flag', 1)
            elif f('adaptive_ref_pic_marking_mode_flag', 1):
                while True:
                    op = f('memory_management_control_operation', 'ue')
                    if op == 0:
                        break
                    if op in (1, 3):
                        f('difference_of_pic_nums_minus1', 'ue')
                    if op == 2:
                        f('long_term_pic_num', 'ue')
                    if op in (3, 6):
                        f('long_term_frame_idx', 'ue')
                    if op == 4:
                        f('max_long_term_frame_idx_plus1', 'ue')
        self.marking_end = len(self.fields)
        if pps['cabac'] and self.slice_type not in (2, 4):
            f('cabac_init_idc', 'ue')
        f('slice_qp_delta', 'se')
        if pps['deblocking_control']:
            if f('disable_deblocking_filter_idc', 'ue') != 1:
                f('slice_alpha_c0_offset_div2', 'se')
                f('slice_beta_offset_div2', 'se')
        self.data_bit = r.pos

    def field(self, name):
        for x in self.fields:
            if x[0] == name:
                return x
        return None

    def set(self, name, value):
        self.field(name)[2] = value

    def set_num_ref_override(self, l0, l1=None):
        """num_ref_idx_active_override_flag 1 with these counts."""
        i = next(k for k, x in enumerate(self.fields) if x[0] == 'num_ref_idx_active_override_flag')
        del self.fields[i + 1:i + 1 + (self.fields[i][2] and (2 if self.slice_type == 1 else 1))]
        self.fields[i][2] = 1
        add = [['num_ref_idx_l0_active_minus1', 'ue', l0 - 1]]
        if self.slice_type == 1:
            add.append(['num_ref_idx_l1_active_minus1', 'ue', l1 - 1])
        self.fields[i + 1:i + 1] = add
        self.num_ref = [l0, l1 if l1 is not None else self.num_ref[1]]

    def header_writer(self):
        w = Writer()
        for _, coding, v in self.fields:
            w.put(coding, v)
        return w

    def unit(self, data_writer=None):
        """The slice as a NAL unit: the header, then the data given (a Writer of
        CAVLC macroblocks, closed with the trailing bits here) or the original."""
        w = self.header_writer()
        if data_writer is not None:
            w.bits += data_writer.bits
            w.trailing()
            body = w.tobytes()
        elif self.pps['cabac']:
            w.align_ones()
            body = w.tobytes() + self.rbsp[(self.data_bit + 7) // 8:]
        else:
            r = Reader(self.rbsp)
            r.pos = self.data_bit
            total = len(self.rbsp) * 8
            while total > 0 and not (self.rbsp[(total - 1) >> 3] >> (7 - ((total - 1) & 7))) & 1:
                total -= 1
            w.bits += [r.u(1) for _ in range(total - 1 - self.data_bit)]
            w.trailing()
            body = w.tobytes()
        return bytes([self.header_byte]) + escape(body)


def parse_stream(data):
    """(units, {index: Slice}) of a stream."""
    units = split_units(data)
    spss, ppss, slices = {}, {}, {}
    for i, u in enumerate(units):
        t = u[0] & 31
        if t == 7:
            s = parse_sps(unescape(u))
            spss[s['id']] = s
        elif t == 8:
            p = parse_pps(unescape(u), spss)
            ppss[p['id']] = p
        elif t in (1, 5):
            slices[i] = Slice(u, spss, ppss)
    return units, slices


def mb_16x16(w, mb_type, refs, mvds, num_ref, skip_run=0):
    """One CAVLC inter macroblock of one 16x16 partition and no residual:
    mb_skip_run, mb_type, then ref_idx_l0/l1 (te) and mvd_l0/l1 of the lists
    given as {list: value}, and coded_block_pattern 0."""
    w.ue(skip_run)
    w.ue(mb_type)
    for l in (0, 1):
        if l in refs and num_ref[l] > 1:
            if num_ref[l] == 2:
                w.u(1, 1 - refs[l])
            else:
                w.ue(refs[l])
    for l in (0, 1):
        if l in mvds:
            w.se(mvds[l][0])
            w.se(mvds[l][1])
    w.ue(0)  # inter coded_block_pattern 0
