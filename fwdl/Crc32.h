// CRC-32 with the reflected polynomial 0xEDB88320 and the initial value 0xFFFFFFFF, fed byte by
// byte through a table of 256 entries. The firmware image's header CRC is the standard one (final
// inversion); its DFU suffix CRC is the raw register, as the DFU class defines dwCRC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quel_fwdl {

inline constexpr uint32_t kCrc32Initial = 0xFFFFFFFF;

// The register after `size` more bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);
// The standard CRC-32 of `data`: the register after all bytes, inverted.
inline uint32_t Crc32(const uint8_t* data, size_t size) { return ~Crc32Update(kCrc32Initial, data, size); }

}  // namespace quel_fwdl
