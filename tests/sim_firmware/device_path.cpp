/*
 * Builds device paths as packed bytes and walks them node by node. A builder appends nodes without
 * an end node, which bytes() adds to a copy, so the same builder can be extended afterwards. The
 * walking functions step by the length stored in each node and stop at an end node.
 */
#include "tests/sim_firmware/device_path.h"

#include <cstring>

namespace sim {

namespace {

std::vector<uint8_t> guid_bytes(const EFI_GUID& guid) {
  std::vector<uint8_t> bytes(sizeof guid);
  memcpy(bytes.data(), &guid, sizeof guid);
  return bytes;
}

uint16_t node_length(const uint8_t* node) {
  // The length is little-endian and is put together from bytes because packed nodes need not be
  // aligned.
  return static_cast<uint16_t>(node[2] | (node[3] << 8));
}

bool is_end(const uint8_t* node) { return node[0] == END_DEVICE_PATH_TYPE; }

}  // namespace

device_path& device_path::node(uint8_t type, uint8_t sub_type, const std::vector<uint8_t>& data) {
  // The length covers the four header bytes: a vendor node with a 16-byte GUID has length 20,
  // stored as 20, 0.
  const size_t length = 4 + data.size();
  nodes_.push_back(type);
  nodes_.push_back(sub_type);
  nodes_.push_back(static_cast<uint8_t>(length));
  nodes_.push_back(static_cast<uint8_t>(length >> 8));
  nodes_.insert(nodes_.end(), data.begin(), data.end());
  return *this;
}

device_path& device_path::vendor_media(const EFI_GUID& guid) {
  return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, guid_bytes(guid));
}

device_path& device_path::vendor_hardware(const EFI_GUID& guid) {
  return node(HARDWARE_DEVICE_PATH, 0x04, guid_bytes(guid));
}

device_path& device_path::file_path(const std::u16string& path) {
  std::vector<uint8_t> data;
  for (char16_t unit : path + u'\0') {
    data.push_back(static_cast<uint8_t>(unit));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, data);
}

std::vector<uint8_t> device_path::bytes() const {
  std::vector<uint8_t> result = nodes_;
  result.insert(result.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return result;
}

// A length below 4 also ends the walk; a node of length 0 would otherwise keep it in place
// forever.
size_t device_path_body_size(const uint8_t* path) {
  size_t size = 0;
  while (!is_end(path + size) && node_length(path + size) >= 4) size += node_length(path + size);
  return size;
}

size_t device_path_match(const uint8_t* prefix, const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* candidate = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  while (!is_end(prefix + offset)) {
    const uint16_t length = node_length(prefix + offset);
    // The lengths are compared before memcmp, so the comparison stays within the candidate's
    // current node.
    if (length < 4 || is_end(candidate + offset) || node_length(candidate + offset) != length ||
        memcmp(prefix + offset, candidate + offset, length) != 0) {
      return 0;
    }
    offset += length;
  }
  return offset;
}

}  // namespace sim
