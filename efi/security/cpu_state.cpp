#include "efi/security/cpu_state.h"

#include "boot/cp15.h"
#include "efi/entry/system_table.h"
#include "efi/kernel_tables.h"
#include "efi/security/cpu_registers.h"
#include "efi/text/messages.h"

namespace {

constexpr uint32_t mode_mask = 0x1F;
constexpr uint32_t hyp_mode = 0x1A;
// VMSA support (ID_MMFR0_VMSA) 5 and up adds the long-descriptor format; 8
// and up are reserved values.
constexpr uint32_t vmsa_long_descriptors = 5;
constexpr uint32_t vmsa_highest_known = 7;

// The record of the last successful check; null before and after a failed one.
cpu_state_record* cpu_state = nullptr;

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & mode_mask) == hyp_mode; }

// The control register of the translation regime that cpsr runs in.
uint32_t read_control_register(uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

bool supports_long_descriptors() {
  const uint32_t vmsa = read_id_mmfr0() & ID_MMFR0_VMSA;
  return vmsa >= vmsa_long_descriptors && vmsa <= vmsa_highest_known;
}

}  // namespace

EFI_STATUS check_cpu_and_record_state() {
  EFI_BOOT_SERVICES* services = boot_services();
  cpu_state = nullptr;
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = read_control_register(cpsr);
  // M is bit 0 of SCTLR and HSCTLR alike.
  log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
              (control & SCTLR_M) != 0 ? "en" : "dis");

  void* block = nullptr;
  EFI_STATUS status = services->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &block);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  auto* record = static_cast<cpu_state_record*>(block);
  record->entry_cpsr = cpsr;
  record->entry_sctlr = control;

  status = services->InstallConfigurationTable(&cpu_state_table_guid, record);
  if (status != EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: install_configuration_table() failed\n");
    services->FreePool(record);
    return status;
  }

  // A rejected processor withdraws the record again: no table is left behind.
  if (!supports_long_descriptors()) {
    log_message(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    services->InstallConfigurationTable(&cpu_state_table_guid, nullptr);
    services->FreePool(record);
    return EFI_UNSUPPORTED;
  }

  cpu_state = record;
  return EFI_SUCCESS;
}

void record_cpu_state_at_exit() {
  if (cpu_state == nullptr) return;
  const uint32_t cpsr = read_cpsr();
  cpu_state->exit_cpsr = cpsr;
  cpu_state->exit_sctlr = read_control_register(cpsr);
}
