#include "efi/entry/system_table.h"

EFI_SYSTEM_TABLE* system_table = nullptr;
