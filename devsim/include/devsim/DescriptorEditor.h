// Edits a configuration descriptor set in place, so a test can serve a malformed one: a
// bLength of 0, counts that run past the end, a wrong wTotalLength, a cut-off copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace devsim {

class DescriptorEditor {
public:
    explicit DescriptorEditor(std::vector<uint8_t>& configuration) : bytes_(configuration) {}

    // Offset of the nth (0-based) descriptor of a type (and, when given, subtype at byte 2),
    // walking by bLength from the start; nothing when absent or when the walk meets a bLength
    // of 0 or runs past the end first.
    std::optional<size_t> Find(uint8_t type, std::optional<uint8_t> subtype = std::nullopt, size_t nth = 0) const;
    std::optional<size_t> FindInterface(uint8_t number, uint8_t alternate) const;
    // A class-specific audio-control entity (terminal, unit or clock) by its id at byte 3.
    std::optional<size_t> FindEntity(uint8_t id) const;

    void SetByte(size_t offset, uint8_t value);
    void SetWord(size_t offset, uint16_t value);  // little-endian
    // Replaces the descriptor at offset (its bLength bytes) by other bytes and fixes wTotalLength.
    void Replace(size_t offset, std::span<const uint8_t> descriptor);
    // Inserts bytes at offset and fixes wTotalLength.
    void Insert(size_t offset, std::span<const uint8_t> bytes);
    // Cuts the set to a length, leaving wTotalLength as it was.
    void Truncate(size_t length);
    void SetTotalLength(uint16_t length);
    void FixTotalLength();

private:
    std::vector<uint8_t>& bytes_;
};

}  // namespace devsim
