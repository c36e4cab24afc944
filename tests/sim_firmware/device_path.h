// Building device paths for scenarios, and matching them as LocateDevicePath
// does.
#ifndef QUARN_SIM_DEVICE_PATH_H
#define QUARN_SIM_DEVICE_PATH_H

#include <cstdint>
#include <string>
#include <vector>

#include "efi_device_path.h"

namespace sim {

// device_path().vendor_media(guid).bytes(): the nodes given, then the end node.
class device_path {
 public:
  device_path& node(uint8_t type, uint8_t sub_type, const std::vector<uint8_t>& data);
  device_path& vendor_media(const EFI_GUID& guid);
  device_path& vendor_hardware(const EFI_GUID& guid);
  device_path& file_path(const std::u16string& path);  // NUL added
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> nodes_;
};

// Bytes of a well-formed path before its end node.
size_t device_path_body_size(const uint8_t* path);

// When every node of prefix (before its end node) equals the node at the same
// place in path, the number of bytes they cover; otherwise 0.
size_t device_path_match(const uint8_t* prefix, const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace sim

#endif
