// Bridge for readers that still read the global bit reader: the handle's
// reader is installed there for the call and its position taken back.
#ifndef CORVINA_READER_COMPAT_H
#define CORVINA_READER_COMPAT_H
#include "decoder.h"
#include "input.h"
#include "nal.h"

template <class F>
inline auto on_handle_reader(h264_decoder &d, F f)
{
    nal_data = const_cast<uint8_t *>(d.br.data);
    nal_data_size = d.br.size;
    nal_pos = d.br.pos;
    nal_bit = d.br.bit;
    nal_unit_count = d.nalu->count;
    auto v = f();
    d.br.pos = nal_pos;
    d.br.bit = nal_bit;
    return v;
}

#endif
