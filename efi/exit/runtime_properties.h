// What the firmware says of its runtime services after boot.
#ifndef QUARN_EFI_RUNTIME_PROPERTIES_H
#define QUARN_EFI_RUNTIME_PROPERTIES_H

// Sets novamap_flag when the firmware's runtime-properties table says that
// SetVirtualAddressMap is not supported. Without the table every runtime
// service counts as supported. Never clears the flag.
void apply_runtime_properties_rule();

#endif
