// Access protection of a loaded image through the firmware's memory-attribute
// protocol. The boot path does not use it.
#ifndef QUARN_EFI_IMAGE_PROTECTION_H
#define QUARN_EFI_IMAGE_PROTECTION_H

#include <stdint.h>

// Makes the first code_size bytes of the image at image_base read-only and
// executable, and the rest of its image_size bytes non-executable. Without
// the protocol it does nothing; a failing step ends it with a warning.
void protect_image_regions(uint32_t image_base, uint32_t image_size, uint32_t code_size);

#endif
