// Decoder entry points: open a stream file, pull pictures out of it. They
// drive one default decoder handle whose records are the globals below.
#include "main.h"

#include <cstdio>

#include "decoder.h"
#include "deblock.h"
#include "dsp.h"
#include "in_file.h"
#include "intra_pred.h"
#include "input.h"
#include "messages.h"
#include "pictures.h"
#include "residual.h"
#include "rules.h"

extern "C" {

seq_parameter_set sps;
pic_parameter_set pps;
slice_header sh;
nal_unit nalu;
frame *this_frame;
frame *ref;
mode_pred_info *mpi;
int frame_no;

}

namespace {

h264_decoder default_decoder;

// The default handle's records are the globals; its scalars are copied in
// before each call and out after it.
void attach_globals(h264_decoder &d)
{
    d.nalu = &nalu;
    d.own.sps = &sps;
    d.own.pps = &pps;
    d.own.sh = &sh;
    d.from_file = true;
}

void load(h264_decoder &d)
{
    d.own.this_frame = this_frame;
    d.own.ref = ref;
    d.own.mpi = mpi;
    d.own.frame_no = frame_no;
}

void publish(const h264_decoder &d)
{
    this_frame = d.own.this_frame;
    ref = d.own.ref;
    mpi = d.own.mpi;
    frame_no = d.own.frame_no;
    if (d.br.data == nal_data) {
        nal_pos = d.br.pos;
        nal_bit = d.br.bit;
    }
}

}  // namespace

extern "C" {

int h264_open(const char *name)
{
    default_decoder.failure = open_failure::none;  // h264_open_refused tells of this open only
    if (!input_open(name)) {
        fprintf(stderr, "H.264 Error: Cannot open input file!\n");
        return 0;
    }
    if (!init_code_tables()) {
        fprintf(stderr, "H.264 Error: Out of memory!\n");
        input_close();
        return 0;
    }
    // The globals of the kernels the specified functions use: chosen at the open.
    deblock_set_dsp(deblock_dsp_fast());
    dsp_use_centre_rule(h264_rules.exact_centre_half_sample);
    h264_decoder &d = default_decoder;
    decoder_init(d, h264_rules, msg_console);
    attach_globals(d);
    decoder_begin(d);
    const step_result r = decoder_open_step(d);
    publish(d);
    if (r != step_result::done) {
        input_close();
        return 0;
    }
    if (d.rules.whole_pictures) return d.pic.crop_h << 16 | d.pic.crop_w;
    return sps.FrameHeightInSamples << 16 | sps.PicWidthInSamples;
}

frame *h264_decode_frame(int verbose)
{
    h264_decoder &d = default_decoder;
    if (d.state != open_state::open) return nullptr;
    load(d);
    frame *f = nullptr;
    decoder_picture(d, verbose, &f);
    publish(d);
    return f;
}

int h264_open_refused(void) { return default_decoder.failure == open_failure::unsupported; }

void h264_rewind(void)
{
    h264_decoder &d = default_decoder;
    if (d.state != open_state::open) {
        input_rewind();  // says that no file is open
        return;
    }
    load(d);
    decoder_rewind(d);
    publish(d);
}

void h264_close(void)
{
    h264_decoder &d = default_decoder;
    load(d);
    decoder_end(d);
    d.rules = decoder_rules{};
    publish(d);
    input_close();
    nal_release();
}

int h264_frame_no(void)
{
    const h264_decoder &d = default_decoder;
    return d.rules.whole_pictures ? d.pic.outputs : frame_no;
}

void h264_get_stream_info(h264_stream_info *info)
{
    const h264_decoder &d = default_decoder;
    if (d.rules.whole_pictures) {
        pictures_stream_info(d, info);
        return;
    }
    *info = h264_stream_info{sps.PicWidthInSamples, sps.FrameHeightInSamples, 0, 0, 0, 0};
}

dpb *pictures_buffer(void)
{
    return default_decoder.pic.buffer;
}

// Intra 4x4 prediction by the rule and picture parameter set of the stream
// the entry points have open.
void Intra_4x4_Dispatch(frame *pic, mode_pred_info *mpi, int x, int y, int blkIdx)
{
    Intra_4x4_Dispatch_rule(pic, mpi, x, y, blkIdx, h264_rules.standard_intra4x4_neighbours,
                            pps.constrained_intra_pred_flag);
}

int _test_main(void)
{
    int size = h264_open("../streams/in.264");
    if (!size) return 1;
    FILE *out = fopen("../streams/out", "wb");
    if (!out) {
        fprintf(stderr, "Error: Cannot open output file!\n");
        h264_close();
        return 1;
    }
    printf("H.264 stream, %dx%d pixels\n", size & 0xFFFF, size >> 16);
    if (frame *f = h264_decode_frame(1)) {
        printf("\n");
        fwrite(f->L, 1, size_t(f->Lheight) * f->Lpitch, out);
        fwrite(f->C[0], 1, size_t(f->Cheight) * f->Cpitch, out);
        fwrite(f->C[1], 1, size_t(f->Cheight) * f->Cpitch, out);
    }
    fclose(out);
    h264_close();
    return 0;
}

}
