#include <string.h>

#include "xz_lzma2.h"

// Part of LzmaDec.c with external linkage, though LzmaDec.h leaves it out: it
// prepares the decoder for new LZMA data (a new range coder) and optionally
// resets the dictionary position and the LZMA state.
extern "C" void LzmaDec_InitDicAndState(CLzmaDec* p, BoolInt init_dic, BoolInt init_state);

// LzmaDec reaches its probabilities through this offset into the table.
constexpr size_t lzma_probs_1664 = 1664;

namespace {

// Control byte of a chunk: 0x00 ends the data, 0x01 and 0x02 are stored
// chunks with and without a dictionary reset, 0x80-0xFF LZMA chunks whose
// bits 5-6 say what they reset.
constexpr uint8_t control_end = 0x00;
constexpr uint8_t control_stored_reset_dict = 0x01;
constexpr uint8_t control_stored = 0x02;
constexpr uint8_t control_lzma = 0x80;
constexpr uint8_t control_lzma_reset_state = 0xA0;
constexpr uint8_t control_lzma_new_props = 0xC0;   // resets the state too
constexpr uint8_t control_lzma_reset_dict = 0xE0;  // resets everything

// What the chunks so far allow the next one to rely on.
struct chunk_rules {
  bool need_dict_reset;  // true until the first chunk of the block
  bool need_props;       // true after a dictionary reset, until new properties
};

xz_ret set_props(CLzmaDec* lzma, uint8_t props_byte) {
  const uint32_t dict_size = lzma->prop.dicSize;
  const uint8_t props[LZMA_PROPS_SIZE] = {
      props_byte, static_cast<uint8_t>(dict_size), static_cast<uint8_t>(dict_size >> 8),
      static_cast<uint8_t>(dict_size >> 16), static_cast<uint8_t>(dict_size >> 24)};
  CLzmaProps decoded;
  if (LzmaProps_Decode(&decoded, props, LZMA_PROPS_SIZE) != SZ_OK) return XZ_DATA_ERROR;
  if (decoded.lc + decoded.lp > lzma2_lc_plus_lp_max) return XZ_DATA_ERROR;
  lzma->prop = decoded;
  lzma->numProbs = lzma_probs_count(decoded.lc + decoded.lp);
  return XZ_OK;
}

// Stored bytes go to the output as they are and become part of the dictionary.
xz_ret copy_stored_chunk(CLzmaDec* lzma, xz_buf* b, bool reset_dict, size_t in_end,
                         size_t out_end) {
  if (in_end - b->in_pos < 2) return XZ_BUF_ERROR;
  const uint8_t* header = b->in + b->in_pos;
  const size_t size = (size_t{header[0]} << 8 | header[1]) + 1;
  b->in_pos += 2;
  if (size > in_end - b->in_pos || size > out_end - b->out_pos) return XZ_BUF_ERROR;

  if (reset_dict) LzmaDec_InitDicAndState(lzma, True, False);
  memcpy(b->out + b->out_pos, b->in + b->in_pos, size);
  b->in_pos += size;
  b->out_pos += size;
  // As LzmaDec counts its own output: once the dictionary size is reached,
  // every distance up to it is valid.
  if (lzma->checkDicSize == 0 && lzma->prop.dicSize - lzma->processedPos <= size) {
    lzma->checkDicSize = lzma->prop.dicSize;
  }
  lzma->processedPos += static_cast<UInt32>(size);
  return XZ_OK;
}

// An LZMA chunk holds exactly its packed size of input, which decodes to
// exactly its unpacked size, with the range coder flushed and no end mark.
xz_ret decode_lzma_chunk(CLzmaDec* lzma, xz_buf* b, uint8_t control, chunk_rules* rules,
                         size_t in_end, size_t out_end) {
  const bool has_props = control >= control_lzma_new_props;
  const size_t header_size = has_props ? 5 : 4;
  if (in_end - b->in_pos < header_size) return XZ_BUF_ERROR;
  const uint8_t* header = b->in + b->in_pos;
  const size_t unpacked = (size_t{control & 0x1Fu} << 16 | size_t{header[0]} << 8 | header[1]) + 1;
  const size_t packed = (size_t{header[2]} << 8 | header[3]) + 1;
  if (has_props) {
    const xz_ret ret = set_props(lzma, header[4]);
    if (ret != XZ_OK) return ret;
    rules->need_props = false;
  } else if (rules->need_props) {
    return XZ_DATA_ERROR;
  }
  b->in_pos += header_size;
  if (packed > in_end - b->in_pos || unpacked > out_end - b->out_pos) return XZ_BUF_ERROR;

  LzmaDec_InitDicAndState(lzma, control >= control_lzma_reset_dict,
                          control >= control_lzma_reset_state);
  lzma->dicPos = b->out_pos;
  SizeT consumed = packed;
  ELzmaStatus status;
  const SRes result = LzmaDec_DecodeToDic(lzma, b->out_pos + unpacked, b->in + b->in_pos, &consumed,
                                          LZMA_FINISH_END, &status);
  b->in_pos += consumed;
  b->out_pos = lzma->dicPos;
  if (result != SZ_OK || status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK || consumed != packed) {
    return XZ_DATA_ERROR;
  }
  return XZ_OK;
}

}  // namespace

void lzma2_init(lzma2_decoder* d) {
  LzmaDec_Construct(&d->lzma);
  d->lzma.probs = d->probs;
  d->lzma.probs_1664 = d->probs + lzma_probs_1664;
}

xz_ret lzma2_decode(lzma2_decoder* d, uint32_t dict_size, xz_buf* b, size_t in_end,
                    size_t out_end) {
  CLzmaDec* lzma = &d->lzma;
  lzma->dic = b->out;
  lzma->dicBufSize = out_end;  // never wraps: matches stay inside the block
  lzma->prop.dicSize = dict_size;
  chunk_rules rules = {true, true};
  for (;;) {
    if (b->in_pos == in_end) return XZ_BUF_ERROR;
    const uint8_t control = b->in[b->in_pos++];
    if (control == control_end) return XZ_STREAM_END;

    if (control >= control_lzma_reset_dict || control == control_stored_reset_dict) {
      rules.need_dict_reset = false;
      rules.need_props = true;
    } else if (rules.need_dict_reset) {
      return XZ_DATA_ERROR;
    }

    xz_ret ret;
    if (control >= control_lzma) {
      ret = decode_lzma_chunk(lzma, b, control, &rules, in_end, out_end);
    } else if (control <= control_stored) {
      ret = copy_stored_chunk(lzma, b, control == control_stored_reset_dict, in_end, out_end);
    } else {
      return XZ_DATA_ERROR;
    }
    if (ret != XZ_OK) return ret;
  }
}
