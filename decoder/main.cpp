// Decoder entry points: open a stream, pull pictures out of it one slice at a time.
#include "main.h"

#include <cstdio>

#include "../player/perf.h"
#include "deblock.h"
#include "dsp.h"
#include "in_file.h"
#include "pictures.h"
#include "rules.h"
#include "messages.h"
#include "residual.h"
#include "slice.h"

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

// H.264's whole pictures or the decoder's own rules: chosen when a stream opens.
bool whole_pictures;

// The kernels a stream is decoded with: the fastest this CPU runs (unless
// CORVINA_DSP=plain), and motion compensation's of the centre rule in force.
void choose_kernels()
{
    deblock_set_dsp(deblock_dsp_fast());
    dsp_use_centre_rule(h264_rules.exact_centre_half_sample);
}

bool read_parameter_sets()
{
    bool have_sps = false;
    while (get_next_nal_unit(&nalu)) {
        switch (nalu.nal_unit_type) {
        case 1:
        case 5:
            fprintf(stderr, "H.264 Warning: Pictures sent before headers!\n");
            break;
        case 7:
            if (!have_sps) {
                decode_seq_parameter_set(&sps);
                have_sps = true;
            } else {
                fprintf(stderr, "H.264 Warning: Duplicate sequence parameter set, skipping!\n");
            }
            break;
        case 8:
            if (have_sps) return true;
            fprintf(stderr, "H.264 Warning: Picture parameter set without sequence parameter set, skipping!\n");
            break;
        default:
            fprintf(stderr, "H.264 Warning: NAL unit with unsupported type, skipping!\n");
            break;
        }
    }
    return false;
}

void release_buffers()
{
    free_frame(this_frame);
    free_frame(ref);
    free_mode_pred_info(mpi);
    this_frame = ref = nullptr;
    mpi = nullptr;
}

}  // namespace

extern "C" {

int h264_open(const char *name)
{
    if (!input_open(name)) {
        fprintf(stderr, "H.264 Error: Cannot open input file!\n");
        return 0;
    }
    if (!init_code_tables()) {
        fprintf(stderr, "H.264 Error: Out of memory!\n");
        input_close();
        return 0;
    }
    frame_no = 0;
    choose_kernels();
    whole_pictures = h264_rules.whole_pictures != 0;
    if (whole_pictures) {
        int size = pictures_open();  // releases what it took when it fails
        if (!size) input_close();
        return size;
    }
    if (!read_parameter_sets()) {
        fprintf(stderr, "H.264 Error: Unexpected end of file!\n");
        input_close();
        return 0;
    }
    decode_pic_parameter_set(&pps);
    if (check_unsupported_features(&sps, &pps)) {
        fprintf(stderr, "H.264 Error: Unsupported features found in headers!\n");
        input_close();
        return 0;
    }
    int width = sps.PicWidthInSamples, height = sps.FrameHeightInSamples;
    if (!picture_size_supported(width, height)) {
        fprintf(stderr, "H.264 Error: Unsupported picture size %dx%d!\n", width, height);
        input_close();
        return 0;
    }
    this_frame = alloc_frame(width, height);
    ref = alloc_frame(width, height);
    mpi = alloc_mode_pred_info(width, height);
    if (!this_frame || !ref || !mpi) {
        fprintf(stderr, "H.264 Error: Out of memory!\n");
        release_buffers();
        input_close();
        return 0;
    }
    return height << 16 | width;
}

frame *h264_decode_frame(int verbose)
{
    if (whole_pictures) return pictures_decode(verbose);
    while (get_next_nal_unit(&nalu)) {
        switch (nalu.nal_unit_type) {
        case 1:
        case 5: {
            perf_enter("slice decoding");
            ++frame_no;
            decode_slice_header(&sh, &sps, &pps, &nalu);
            if (verbose) fprintf(h264_messages(), "Frame%4d: %s", frame_no, _str_slice_type(sh.slice_type));
            if (sh.slice_type == 0 || sh.slice_type == 2) {
                decode_slice_data(&sh, &sps, &pps, &nalu, this_frame, ref, mpi);
                frame *done = this_frame;
                this_frame = ref;
                ref = done;
                return done;
            }
            fprintf(stderr, "H.264 Warning: Unsupported slice type (%s), skipping!\n",
                    _str_slice_type(sh.slice_type));
            break;
        }
        case 7:
        case 8:
            break;
        default:
            fprintf(stderr, "H.264 Warning: unexpected or unsupported NAL unit type!\n");
            break;
        }
    }
    return nullptr;
}

void h264_rewind(void)
{
    if (whole_pictures) {
        pictures_rewind();
        return;
    }
    input_rewind();
    frame_no = 0;
}

void h264_close(void)
{
    if (whole_pictures) pictures_close();
    release_buffers();
    input_close();
    nal_release();
    whole_pictures = false;
}

int h264_frame_no(void)
{
    return whole_pictures ? pictures_output_count() : frame_no;
}

void h264_get_stream_info(h264_stream_info *info)
{
    if (whole_pictures) {
        pictures_stream_info(info);
        return;
    }
    *info = h264_stream_info{sps.PicWidthInSamples, sps.FrameHeightInSamples, 0, 0, 0, 0};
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
