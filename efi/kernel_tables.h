// What the kernel receives from the stub as UEFI configuration tables: each
// record's layout and the GUID it is published under, in the order the boot
// sequence installs them. All are little-endian. Once installed a record
// belongs to the kernel, except when the boot fails: the CPU-state record is
// withdrawn and freed when the processor is rejected, the framebuffer
// description when the boot fails later, and the final memory map when the
// exit fails before ExitBootServices.
//
// The rest of what the kernel receives: the registers of efi_handoff_entry
// (exit/handoff_entry.h) and the "/chosen" properties of its device tree
// (exit/handoff_fdt.h).
#ifndef QUARN_EFI_KERNEL_TABLES_H
#define QUARN_EFI_KERNEL_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include "efi_types.h"

// The CPU state: the processor status and the system control register
// (HSCTLR in HYP mode, otherwise SCTLR) at the start of the boot sequence
// and just before the hand-off. EfiLoaderData pool, 16 bytes; the exit pair
// is written only at the exit.
inline constexpr EFI_GUID cpu_state_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

struct cpu_state_record {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;
  uint32_t exit_cpsr;
  uint32_t exit_sctlr;
};
static_assert(sizeof(cpu_state_record) == 16);

// The framebuffer description, from the graphics output protocol.
// EfiACPIReclaimMemory pool; 64 bytes, packed. Bytes no field names stay 0.
inline constexpr EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

struct __attribute__((packed)) framebuffer_info {
  uint8_t unused_0[15];
  uint8_t video_type;  // 0x70: a linear framebuffer from UEFI
  uint16_t unused_16;
  uint16_t width;
  uint16_t height;
  uint16_t depth;        // bits per pixel
  uint32_t base_low;     // FrameBufferBase, low 32 bits
  uint32_t total_bytes;  // scanline_bytes * height
  uint8_t unused_32[4];
  uint16_t scanline_bytes;
  uint8_t red_size;
  uint8_t red_position;
  uint8_t green_size;
  uint8_t green_position;
  uint8_t blue_size;
  uint8_t blue_position;
  uint8_t reserved_size;
  uint8_t reserved_position;
  uint8_t unused_46[4];
  uint16_t page_count;  // 1
  uint16_t unused_52;
  uint32_t capability_flags;
  uint32_t base_high;  // FrameBufferBase, high 32 bits
  uint16_t unused_62;
};
static_assert(sizeof(framebuffer_info) == 64);
static_assert(offsetof(framebuffer_info, video_type) == 15);
static_assert(offsetof(framebuffer_info, base_low) == 24);
static_assert(offsetof(framebuffer_info, scanline_bytes) == 36);
static_assert(offsetof(framebuffer_info, reserved_position) == 45);
static_assert(offsetof(framebuffer_info, page_count) == 50);
static_assert(offsetof(framebuffer_info, capability_flags) == 54);
static_assert(offsetof(framebuffer_info, base_high) == 58);

inline constexpr uint8_t framebuffer_video_type_efi = 0x70;
inline constexpr uint32_t framebuffer_filled = 1u << 0;      // the record describes a mode
inline constexpr uint32_t framebuffer_base_64bit = 1u << 1;  // base_high is not 0

// The copy of the firmware's TPM (or confidential-computing) event log,
// since the kernel cannot ask the firmware once boot services are gone.
// EfiACPIReclaimMemory pool of exactly size + 12 bytes: this packed header,
// size bytes of log, then 3 zero bytes.
inline constexpr EFI_GUID event_log_table_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

struct __attribute__((packed)) event_log_record {
  uint32_t size;                // log bytes that follow the header
  uint32_t final_events_bytes;  // bytes of events in the final-events table at copying time
  uint8_t version;              // event_log_version_sha1 or event_log_version_crypto_agile
};
static_assert(sizeof(event_log_record) == 9);

inline constexpr uint32_t event_log_version_sha1 = 1;
inline constexpr uint32_t event_log_version_crypto_agile = 2;
// The record's allocation beyond the log.
inline constexpr uint32_t event_log_record_overhead = 12;

inline uint8_t* event_log_bytes(event_log_record* record) {
  return reinterpret_cast<uint8_t*>(record) + sizeof(event_log_record);
}

// The initrd's location (EfiLoaderData pool). The same GUID marks the vendor
// node of the initrd media device path through which a loader offers one.
inline constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

struct initrd_record {
  uint32_t base;  // physical address of the initrd
  uint32_t size;  // in bytes
};
static_assert(sizeof(initrd_record) == 8);

// Seed material for the kernel's random-number generator.
// EfiACPIReclaimMemory pool: packed, size then that many seed bytes. An
// earlier loader's table has the same layout. The same GUID is the vendor of
// the variable "RandomSeed".
inline constexpr EFI_GUID random_seed_table_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

struct random_seed_record {
  uint32_t size;
};
static_assert(sizeof(random_seed_record) == 4);

inline uint8_t* random_seed_bytes(random_seed_record* record) {
  return reinterpret_cast<uint8_t*>(record + 1);
}

// The memory-reservation record: 16 bytes, all zero when installed; the
// kernel gives the fields their meaning. EfiLoaderData pool.
inline constexpr EFI_GUID memreserve_entry_table_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

struct memreserve_entry {
  uint32_t u32_at_0;
  uint32_t u32_at_4;
  uint64_t u64_at_8;
};
static_assert(sizeof(memreserve_entry) == 16);

// The final memory map, installed just before ExitBootServices.
// EfiACPIReclaimMemory pool: this 24-byte header, then capacity_bytes of
// UEFI memory descriptors, entry_size bytes apart. The stub takes its own
// working snapshots of the map in the same record (memory/memory_map.h).
inline constexpr EFI_GUID memory_map_table_guid = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

struct memory_map_record {
  uint32_t map_bytes;       // room for descriptors before a read, bytes written after it
  uint32_t entry_size;      // DescriptorSize
  uint32_t entry_version;   // DescriptorVersion
  uint32_t exit_key;        // MapKey, for ExitBootServices
  uint32_t capacity_bytes;  // room for descriptors in this block
  uint32_t unused;          // never written
};
static_assert(sizeof(memory_map_record) == 24);

#endif
