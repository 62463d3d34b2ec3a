# Rewrites num_ref_frames of every Baseline SPS (no VUI, no EP bytes expected) in an Annex B file.
import sys
src, dst, nrf = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = open(src, 'rb').read()
class R:
    def __init__(s, d): s.d, s.p = d, 0
    def bit(s):
        v = (s.d[s.p >> 3] >> (7 - (s.p & 7))) & 1; s.p += 1; return v
    def u(s, n):
        v = 0
        for _ in range(n): v = v << 1 | s.bit()
        return v
    def ue(s):
        z = 0
        while s.bit() == 0: z += 1
        return (1 << z) - 1 + s.u(z)
class W:
    def __init__(s): s.bits = []
    def u(s, v, n): s.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]
    def ue(s, v):
        x = v + 1; n = x.bit_length(); s.u(0, n - 1); s.u(x, n)
    def bytes(s):
        bits = s.bits + [1]
        while len(bits) % 8: bits.append(0)
        return bytes(int(''.join(map(str, bits[i:i+8])), 2) for i in range(0, len(bits), 8))
out = bytearray(); i = 0
starts = [k for k in range(len(b) - 3) if b[k:k+4] == b'\0\0\0\1']
starts.append(len(b))
for a, e in zip(starts, starts[1:]):
    unit = b[a+4:e]
    if unit and unit[0] & 31 == 7:
        assert b'\0\0\3' not in unit
        r = R(unit[1:]); w = W()
        w.u(r.u(8), 8); w.u(r.u(8), 8); w.u(r.u(8), 8)  # profile, constraints, level
        w.ue(r.ue()); w.ue(r.ue())  # sps id, log2_max_frame_num-4
        t = r.ue(); w.ue(t)
        assert t in (0, 2)
        if t == 0: w.ue(r.ue())
        r.ue(); w.ue(nrf)  # num_ref_frames
        w.u(r.bit(), 1); w.ue(r.ue()); w.ue(r.ue())  # gaps, width, height
        fmo = r.bit(); w.u(fmo, 1)
        assert fmo == 1
        w.u(r.bit(), 1); crop = r.bit(); w.u(crop, 1); assert crop == 0
        vui = r.bit(); w.u(vui, 1); assert vui == 0
        unit = bytes([unit[0]]) + w.bytes()
        assert b'\0\0' not in unit
    out += b'\0\0\0\1' + unit
open(dst, 'wb').write(out)
