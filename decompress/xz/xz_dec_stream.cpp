// placeholder
#include "xz.h"
#include "decompress/heap.h"
struct xz_dec { int x; };
xz_dec* xz_dec_init(xz_mode, uint32_t) { return static_cast<xz_dec*>(heap_alloc(sizeof(xz_dec))); }
xz_ret xz_dec_run(xz_dec*, xz_buf*) { return XZ_FORMAT_ERROR; }
void xz_dec_end(xz_dec* s) { heap_release(s); }
