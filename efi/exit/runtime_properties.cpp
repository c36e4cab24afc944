/*
 * Turns the firmware's runtime properties table into novamap_flag, the switch that makes
 * build_runtime_map keep virtual addresses equal to physical ones and copy no descriptors for
 * SetVirtualAddressMap.
 */
#include "efi/exit/runtime_properties.h"

#include "efi/entry/config_tables.h"
#include "efi/cmdline/options.h"
#include "efi_guids.h"
#include "efi_tables.h"

void apply_runtime_properties_rule() {
  const auto* table =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported = table != nullptr
                                 ? table->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                                 : EFI_RT_SUPPORTED_ALL;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;
}
