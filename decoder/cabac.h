// The CABAC arithmetic decoding engine: the context variables and their
// initialisation from a slice's type, cabac_init_idc and SliceQPY, the engine
// state over a bitreader, and the three ways a bin is decoded (with a context,
// bypass, and the terminate bin). It reads bit by bit, so the reader's position
// is always exactly the bits the engine has consumed. The elements built on it
// are in cabac_mb.h.
#ifndef CORVINA_CABAC_H
#define CORVINA_CABAC_H
#ifndef __cplusplus
#error "cabac.h is for the decoder's C++ sources"
#endif

#include <cstdint>

#include "bitreader.h"

// Context variables ctxIdx 0..1023 (460..1023 only for 4:4:4 video).
constexpr int CABAC_CONTEXT_COUNT = 1024;
// The terminate bin's ctxIdx (end_of_slice_flag, the I_PCM bin of mb_type).
constexpr int CABAC_TERMINATE_CTX = 276;

struct cabac_context {
    uint8_t state;  // pStateIdx, 0..63
    uint8_t mps;    // valMPS, 0 or 1
};

struct cabac_engine {
    bitreader *reader;
    uint32_t range;   // codIRange, 256..510 between bins
    uint32_t offset;  // codIOffset, below range in a valid stream
};

// Sets ctx[0..CABAC_CONTEXT_COUNT-1] for a slice: the I column when
// slice_type_is_I (I and SI slices), else the column of cabac_init_idc
// (0..2; other values are taken as 0, the header reader refuses them).
// SliceQPY is clipped to 0..51.
void cabac_init_contexts(cabac_context ctx[], int slice_type_is_I, int cabac_init_idc, int SliceQPY);

// Starts the engine at the reader's position, which the caller has byte-aligned
// (after cabac_alignment_one_bit, or after the samples of an I_PCM macroblock).
// Returns 0 when the first nine bits give codIOffset 510 or 511, which no valid
// stream holds; the engine is set up all the same.
int cabac_engine_init(cabac_engine &e, bitreader &r);

int cabac_decode_decision(cabac_engine &e, cabac_context &ctx);
int cabac_decode_bypass(cabac_engine &e);
// 1 ends the slice (or selects I_PCM): the last bit read is then the final bit
// the encoder's flush wrote, the rbsp_stop_one_bit at a slice's end.
int cabac_decode_terminate(cabac_engine &e);

// The tables, from decoder/cabac_tables.inc (made by tools/gen-cabac-tables).
extern const int8_t cabac_init_mn[4][CABAC_CONTEXT_COUNT][2];  // [I, idc 0..2][ctxIdx] = {m, n}
extern const uint8_t cabac_range_lps[64][4];                   // [pStateIdx][qCodIRangeIdx]
extern const uint8_t cabac_trans_lps[64];
extern const uint8_t cabac_trans_mps[64];

#endif
