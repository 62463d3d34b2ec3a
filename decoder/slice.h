/* Slice data: the macroblock loop that parses and reconstructs one slice. */
#ifndef CORVINA_SLICE_H
#define CORVINA_SLICE_H
#include "common.h"
#include "mode_pred.h"
#include "nal.h"
#include "params.h"
#include "slicehdr.h"
#ifdef __cplusplus
extern "C" {
#endif

extern const int Intra4x4ScanOrder[16][2];
extern const int QPcTable[22];
extern const int CodedBlockPatternMapping_Intra4x4[48];
extern const int CodedBlockPatternMapping_Inter[48];

void decode_slice_data(slice_header *sh, seq_parameter_set *sps, pic_parameter_set *pps,
                       nal_unit *nalu, frame *this_frame, frame *ref, mode_pred_info *mpi);

#ifdef __cplusplus
}
#endif
#endif
