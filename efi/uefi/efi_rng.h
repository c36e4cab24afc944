// UEFI random-number-generator protocol.
#ifndef QUARN_UEFI_RNG_H
#define QUARN_UEFI_RNG_H

#include "efi_types.h"

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
  void* GetInfo;
  // A null Algorithm selects the firmware's default algorithm.
  EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm,
                             UINTN RNGValueLength, uint8_t* RNGValue);
};

#endif
