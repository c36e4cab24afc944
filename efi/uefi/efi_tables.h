// The UEFI system table, boot services, runtime services and configuration
// tables. Every table keeps the full member order of the UEFI layout; the
// services the stub calls are typed, the others are untyped placeholders of
// pointer size.
#ifndef QUARN_UEFI_TABLES_H
#define QUARN_UEFI_TABLES_H

#include "efi_console.h"
#include "efi_device_path.h"
#include "efi_memory.h"
#include "efi_types.h"

// Describes the tables through which an application reaches UEFI firmware. The system table leads
// to the console, the boot services, the runtime services and an array of configuration tables
// keyed by GUID. The system table and both service tables begin with this header, whose signature
// tells them apart. Calls go through function pointers at fixed offsets, so the order and width of
// the members are the interface itself, and the assertions near the end hold them in place. Boot
// services end with a successful ExitBootServices, which needs the key of the latest GetMemoryMap.
struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// The text reads from the lowest byte up, as it lies in little-endian memory: 0x49 is 'I', 0x42 is
// 'B', and the top byte 0x54 is the final 'T'.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;    // "IBI SYST"
inline constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42;   // "BOOTSERV"
inline constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552;  // "RUNTSERV"

// Events and timers.
inline constexpr uint32_t EVT_TIMER = 0x80000000;
inline constexpr uint32_t EVT_RUNTIME = 0x40000000;
inline constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100;
inline constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200;
// This and the next value are complete event types with other flags inside: 0x201 includes
// EVT_NOTIFY_SIGNAL (0x200), and 0x60000202 also includes EVT_RUNTIME. Compare them whole instead
// of testing single bits.
inline constexpr uint32_t EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
inline constexpr uint32_t EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

// A higher number has priority: a notification at TPL_CALLBACK can interrupt code running at
// TPL_APPLICATION, but not code at TPL_NOTIFY.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

using EFI_EVENT_NOTIFY = void(EFIAPI*)(EFI_EVENT Event, void* Context);

enum EFI_TIMER_DELAY : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

// Handle and protocol services.
enum EFI_LOCATE_SEARCH_TYPE : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_INTERFACE_TYPE : uint32_t {
  EFI_NATIVE_INTERFACE = 0,
};

// Variable attributes.
inline constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x01;
inline constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x02;
// Runtime access has to be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS, giving 0x06; firmware
// rejects it on its own.
inline constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x04;
inline constexpr uint32_t EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x08;
inline constexpr uint32_t EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x10;
inline constexpr uint32_t EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;
inline constexpr uint32_t EFI_VARIABLE_APPEND_WRITE = 0x40;

// A slot may change from void* to a typed function pointer without moving anything, but adding,
// dropping or reordering one shifts every later service, and calls would then land in the wrong
// firmware function.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority.
  void* RaiseTPL;
  void* RestoreTPL;

  // Memory.
  EFI_STATUS(EFIAPI* AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                    UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  // Pages must be a page count, not a byte count, and Memory the start of pages obtained from
  // AllocatePages.
  EFI_STATUS(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MemoryMapSize goes in as the buffer size and comes out as the map size. If the buffer is too
  // small, the call returns EFI_BUFFER_TOO_SMALL with the size needed. Allocating a larger buffer
  // can itself add entries to the map, so leave room for a few more.
  EFI_STATUS(EFIAPI* GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                   UINTN* MapKey, UINTN* DescriptorSize,
                                   uint32_t* DescriptorVersion);
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS(EFIAPI* FreePool)(void* Buffer);

  // Events and timers.
  EFI_STATUS(EFIAPI* CreateEvent)(uint32_t Type, EFI_TPL NotifyTpl,
                                  EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                  EFI_EVENT* Event);
  // TriggerTime counts units of 100 ns, so 10000 is one millisecond. TimerRelative fires once
  // after that time, and TimerPeriodic repeats at that interval.
  EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, uint64_t TriggerTime);
  // Blocks until one of the events is signalled and stores its position in the array in Index. It
  // may be called only at TPL_APPLICATION.
  EFI_STATUS(EFIAPI* WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  void* SignalEvent;
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
  void* CheckEvent;

  // Protocol handlers.
  void* InstallProtocolInterface;
  void* ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                     void** Interface);
  void* Reserved;
  void* RegisterProtocolNotify;
  // BufferSize is in bytes, not handles: three handles take 12 bytes in the 32-bit image.
  // SearchType decides whether Protocol or SearchKey is used.
  EFI_STATUS(EFIAPI* LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                   void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  // Finds the handle whose device path matches the longest leading part of *DevicePath and moves
  // *DevicePath on to the unmatched rest. Pass a copy of the pointer if the start is still needed.
  EFI_STATUS(EFIAPI* LocateDevicePath)(const EFI_GUID* Protocol,
                                       EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                       EFI_HANDLE* Device);
  // The table is recorded by address, not copied, so its memory must outlive this call. A null
  // Table removes the entry for Guid.
  EFI_STATUS(EFIAPI* InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);

  // Images.
  void* LoadImage;
  void* StartImage;
  void* Exit;
  void* UnloadImage;
  // MapKey must belong to the current memory map. An allocation or release after GetMemoryMap
  // makes it stale and the call fails with EFI_INVALID_PARAMETER; the caller then fetches the map
  // again and retries.
  EFI_STATUS(EFIAPI* ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  // Miscellaneous.
  void* GetNextMonotonicCount;
  EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
  void* SetWatchdogTimer;

  // Driver support.
  void* ConnectController;
  // A null DriverImageHandle disconnects all drivers managing the controller, and a null
  // ChildHandle covers all its children.
  EFI_STATUS(EFIAPI* DisconnectController)(EFI_HANDLE ControllerHandle,
                                           EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle);

  // Opening and closing protocols.
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;

  // Library services.
  void* ProtocolsPerHandle;
  void* LocateHandleBuffer;
  // Returns the first matching interface in the system, with no say over which device it belongs
  // to. Where that matters, use LocateHandle and HandleProtocol.
  EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, void* Registration,
                                     void** Interface);
  void* InstallMultipleProtocolInterfaces;
  void* UninstallMultipleProtocolInterfaces;

  // CRC32.
  void* CalculateCrc32;

  // Miscellaneous.
  void* CopyMem;
  void* SetMem;
  void* CreateEventEx;
};

// These services remain after ExitBootServices, but the firmware may support only some of them by
// then; EFI_RT_PROPERTIES_TABLE tells which.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time.
  void* GetTime;
  void* SetTime;
  void* GetWakeupTime;
  void* SetWakeupTime;

  // Virtual memory.
  EFI_STATUS(EFIAPI* SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                           uint32_t DescriptorVersion,
                                           EFI_MEMORY_DESCRIPTOR* VirtualMap);
  void* ConvertPointer;

  // Variables.
  EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                  uint32_t* Attributes, UINTN* DataSize, void* Data);
  void* GetNextVariableName;
  // A DataSize of 0 without EFI_VARIABLE_APPEND_WRITE deletes the variable instead of storing an
  // empty one.
  EFI_STATUS(EFIAPI* SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                  uint32_t Attributes, UINTN DataSize, const void* Data);

  // Miscellaneous.
  void* GetNextHighMonotonicCount;
  void* ResetSystem;

  // Capsules and variable information.
  void* UpdateCapsule;
  void* QueryCapsuleCapabilities;
  void* QueryVariableInfo;
};

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // The only bound on ConfigurationTable, which has no end marker. A lookup compares VendorGuid in
  // each of this many entries.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// The runtime-properties table (EFI_RT_PROPERTIES_TABLE_GUID).
struct EFI_RT_PROPERTIES_TABLE {
  uint16_t Version;
  uint16_t Length;
  // A mask of the EFI_RT_SUPPORTED_ bits. Bit numbers do not follow the slot order of
  // EFI_RUNTIME_SERVICES: GetVariable is bit 4 (0x0010) but slot 6.
  uint32_t RuntimeServicesSupported;
};
inline constexpr uint16_t EFI_RT_PROPERTIES_TABLE_VERSION = 1;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_TIME = 0x0001;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_TIME = 0x0002;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
inline constexpr uint32_t EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
inline constexpr uint32_t EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
inline constexpr uint32_t EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
inline constexpr uint32_t EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
inline constexpr uint32_t EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;
// The fourteen bits 0 to 13 together, one for each runtime service slot.
inline constexpr uint32_t EFI_RT_SUPPORTED_ALL = 0x3FFF;

// Layout checks: every service slot is one pointer wide, in UEFI order.
constexpr size_t efi_service_offset(size_t index) {
  // Index counts the slots after the header from 0. With 4-byte pointers slot 2 is at 24 + 2 * 4 =
  // 32, with 8-byte pointers at 40, so the checks hold on both builds.
  return sizeof(EFI_TABLE_HEADER) + index * sizeof(void*);
}
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == efi_service_offset(2));
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == efi_service_offset(7));
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == efi_service_offset(16));
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == efi_service_offset(21));
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == efi_service_offset(26));
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == efi_service_offset(31));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == efi_service_offset(37));
// Catches a slot lost or added after LocateProtocol, the last one checked by offset. 44 slots make
// 200 bytes with 4-byte pointers.
static_assert(sizeof(EFI_BOOT_SERVICES) == efi_service_offset(44));
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == efi_service_offset(4));
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == efi_service_offset(6));
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == efi_service_offset(8));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == efi_service_offset(14));
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 16 + sizeof(void*));

#if UINTPTR_MAX == 0xFFFFFFFF
// The 32-bit layout the firmware hands to the image.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
// 24 bytes of header and twelve 4-byte members: 24 + 48 = 72.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
#endif

#endif
