#include "efi/memory/kernel_placement.h"

#include <string.h>

#include "efi/entry/system_table.h"
#include "efi/memory/pages.h"
#include "efi/text/messages.h"

namespace {

// The block taken from the firmware: the reservation plus the 2 MiB that the
// alignment of kernel_base may cost.
constexpr uint32_t kernel_block_size = 0x2200000;
constexpr uint32_t kernel_alignment = 0x200000;
// The boot wrapper unpacks the kernel at image_addr and the kernel then
// clears its zero-initialised area behind it: both must stay inside the
// reservation, where nothing else is placed.
bool kernel_fits_reservation() {
  const uint32_t image_bytes = read_payload_size_word();
  const uint32_t zero_fill_bytes = read_kernel_zero_fill_bytes();
  if (uint64_t{image_bytes} + zero_fill_bytes <= kernel_room) return true;
  log_message(LOG_ERROR
              "ERROR: Kernel needs 0x%lx bytes plus 0x%lx zero-initialised, more "
              "than the 0x%lx reserved for it\n",
              image_bytes, zero_fill_bytes, kernel_room);
  return false;
}

// kernel_base for a block at start: the 2 MiB boundary at or below it when
// the reservation can still begin inside the block, else the next one.
uint32_t choose_kernel_base(uint32_t start) {
  const uint32_t below = start & ~(kernel_alignment - 1);
  if (start - below <= kernel_reserve_offset) return below;
  const uint32_t base = below + kernel_alignment;
  log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", start, base);
  return base;
}

}  // namespace

EFI_STATUS place_kernel_image(uint32_t* image_addr, uint32_t* image_size, uint32_t* reserve_addr,
                              uint32_t* reserve_size) {
  if (!kernel_fits_reservation()) return EFI_LOAD_ERROR;

  uint32_t block = 0;
  const EFI_STATUS status = alloc_first_fit_pages(kernel_block_size, EFI_PAGE_SIZE, &block, 0);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  const uint32_t kernel_base = choose_kernel_base(block);
  const uint32_t reserve_start = kernel_base + kernel_reserve_offset;
  // reserve_start lies 0 to 2 MiB - 4 KiB above the block's start, so the
  // head and the tail are whole pages and the tail at least one.
  const uint32_t head_bytes = reserve_start - block;
  const uint32_t tail_bytes = kernel_block_size - kernel_reserve_size - head_bytes;
  free_pages_sized(head_bytes, block);
  free_pages_sized(tail_bytes, reserve_start + kernel_reserve_size);

  *image_addr = kernel_base + kernel_image_offset;
  *image_size = 0;
  *reserve_addr = reserve_start;
  *reserve_size = kernel_reserve_size;
  log_message(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr,
              *reserve_addr);
  return EFI_SUCCESS;
}

EFI_STATUS move_image_to(uint32_t* image_address, uint32_t image_size, uint32_t allocation_size,
                         uint32_t preferred_address, uint32_t alignment, uint32_t minimum_address) {
  if (image_address == nullptr || image_size == 0 || allocation_size < image_size) {
    return EFI_INVALID_PARAMETER;
  }

  uint32_t new_address = preferred_address;
  EFI_PHYSICAL_ADDRESS memory = preferred_address;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages_for(allocation_size),
                                     &memory) != EFI_SUCCESS) {
    const EFI_STATUS status =
        alloc_first_fit_pages(allocation_size, alignment, &new_address, minimum_address);
    if (status != EFI_SUCCESS) {
      log_message(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }

  memcpy(memory_at(new_address), memory_at(*image_address), image_size);
  *image_address = new_address;
  return EFI_SUCCESS;
}
