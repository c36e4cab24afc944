// The boot sequence's framebuffer step.
#ifndef QUARN_EFI_FRAMEBUFFER_PROBE_H
#define QUARN_EFI_FRAMEBUFFER_PROBE_H

struct framebuffer_info;

// A framebuffer description when a graphics output exists and describes a
// usable framebuffer; null otherwise. Never stops the boot.
framebuffer_info* probe_framebuffer();

// The second entry point of create_framebuffer_info: a single jump to it.
framebuffer_info* alloc_framebuffer_info();

#endif
