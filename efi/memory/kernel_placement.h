// Where the kernel goes on the UEFI path, and two image routines that the
// boot path does not use.
#ifndef QUARN_EFI_KERNEL_PLACEMENT_H
#define QUARN_EFI_KERNEL_PLACEMENT_H

#include "efi_types.h"
#include "image/layout.h"

// Distance of the kernel (image_addr) above kernel_base, as on the
// boot-loader path above the start of RAM, and of the reservation
// (reserve_addr) above kernel_base.
inline constexpr uint32_t kernel_image_offset = KERNEL_LOAD_OFFSET;
inline constexpr uint32_t kernel_reserve_offset = 0x3000;
// Size of the reservation, and the room in it from image_addr to its end.
inline constexpr uint32_t kernel_reserve_size = 0x2000000;
inline constexpr uint32_t kernel_room =
    kernel_reserve_size - (kernel_image_offset - kernel_reserve_offset);
// The boot wrapper builds its section table in the 16 KiB below the kernel.
static_assert(kernel_image_offset - kernel_reserve_offset >= SECTION_TABLE_BYTES,
              "the section table below the kernel must lie inside the reservation");

// The kernel's sizes as the build recorded them in the image. The image reads
// its own bytes (kernel_sizes_arm.cpp); the host build links the simulated
// machine's values instead (tests/sim_firmware/payload_sizes.cpp).
//
// The kernel's uncompressed size: payload_size_word, after the XZ stream.
uint32_t read_payload_size_word();
// The kernel's zero-initialised area beyond its uncompressed image:
// kernel_zero_fill_bytes of boot_size_table.
uint32_t read_kernel_zero_fill_bytes();

// Reserves the kernel's memory: 32 MiB of EfiLoaderData pages from
// reserve_addr = kernel_base + 0x3000, kernel_base 2 MiB-aligned, taken from
// the first 34 MiB of conventional memory in the firmware's map. The kernel
// is unpacked at *image_addr = kernel_base + 0x8000, with the 16 KiB below
// it inside the reservation as well; *image_size is 0 (the kernel has no
// allocation of its own). Refuses a kernel whose image and zero-initialised
// area do not fit between image_addr and the reservation's end. The outputs
// are written only on success; on failure nothing is allocated.
EFI_STATUS place_kernel_image(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                              uint32_t* reserve_size);

// Copies image_size bytes from *image_address into a new EfiLoaderData
// allocation of allocation_size bytes, at preferred_address when that is
// free and otherwise at the first fit (alignment, at or above
// minimum_address), and stores the new address in *image_address. The old
// region is not freed, the room beyond the image not cleared.
EFI_STATUS move_image_to(uint32_t* image_address, uint32_t image_size, uint32_t allocation_size,
                         uint32_t preferred_address, uint32_t alignment, uint32_t minimum_address);

#endif
