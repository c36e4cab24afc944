// LZMA2: a sequence of chunks, each either stored bytes or LZMA data, that
// may reset the dictionary, the LZMA state or the LZMA properties. The LZMA
// decoding itself is the LZMA SDK's LzmaDec (24.08), driven through its
// dictionary interface with the output buffer as the dictionary.
//
// What this layer relies on inside LzmaDec, beyond its header, to re-check
// when LzmaDec changes:
// - LzmaDec_InitDicAndState, defined with external linkage in LzmaDec.c
//   but not declared in LzmaDec.h;
// - CLzmaDec fields set directly instead of through LzmaDec_Allocate*:
//   probs and probs_1664 (probs + 1664) for the table in lzma2_decoder,
//   numProbs, prop (after LzmaProps_Decode), dic, dicBufSize and dicPos;
// - processedPos and checkDicSize, advanced for stored chunks as LzmaDec
//   advances them for its own output;
// - the probability count of lzma_probs_count, LzmaProps_GetNumProbs in
//   LzmaDec.c.
#pragma once
#include <LzmaDec.h>
#include <stddef.h>
#include <stdint.h>

#include "xz.h"

// Probability variables of LzmaDec for lc + lp literal context bits; LZMA2
// allows lc + lp <= 4.
constexpr uint32_t lzma_probs_count(unsigned lc_plus_lp) { return 1984 + (768u << lc_plus_lp); }
constexpr unsigned lzma2_lc_plus_lp_max = 4;

struct lzma2_decoder {
  CLzmaDec lzma;
  CLzmaProb probs[lzma_probs_count(lzma2_lc_plus_lp_max)];
};

void lzma2_init(lzma2_decoder* d);

// Decodes the LZMA2 data of one block, from b->in[b->in_pos, in_end) into
// b->out[b->out_pos, out_end), up to and including the end marker. The first
// chunk must reset the dictionary, so matches never reach before b->out_pos.
// XZ_STREAM_END at the end marker; XZ_BUF_ERROR when a chunk does not fit
// the input or output range, XZ_DATA_ERROR for bad data. Nothing is written
// at or past out_end.
xz_ret lzma2_decode(lzma2_decoder* d, uint32_t dict_size, xz_buf* b, size_t in_end, size_t out_end);
