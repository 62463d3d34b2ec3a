/* Where this decoder departs from H.264 on purpose. Each flag, when set, puts
   the standard's rule back in its one place:
     strip_emulation_prevention   nal     0x00 0x00 0x03 becomes 0x00 0x00
     three_byte_start_codes       nal     0x00 0x00 0x01 opens a NAL unit
     exact_centre_half_sample     mocomp  j from the unrounded sums, (sum + 512) >> 10
     standard_intra4x4_neighbours slice, intra_pred
                                          H.264 8.3.1: inter and I_PCM neighbours
                                          predict mode 2 and count for DC unless
                                          constrained_intra_pred_flag is set
     whole_nal_units              nal     a NAL unit longer than NAL_MAX_COUNT is
                                          kept whole (on the heap), not cut
   The flags live in the nal module, the first stage that reads one.
   All clear (the default; the viewer's -standard and corvina-decode's --standard
   set them all) gives the decoder's own rules. */
#ifndef CORVINA_RULES_H
#define CORVINA_RULES_H
#ifdef __cplusplus
extern "C" {
#endif

typedef struct decoder_rules {
    int strip_emulation_prevention;
    int three_byte_start_codes;
    int exact_centre_half_sample;
    int standard_intra4x4_neighbours;
    int whole_nal_units;
} decoder_rules;

extern decoder_rules h264_rules;

/* Sets or clears every flag at once. */
void h264_set_standard(int on);

#ifdef __cplusplus
}
#endif
#endif
