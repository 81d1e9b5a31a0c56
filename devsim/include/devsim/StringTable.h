// The device's string descriptors: index 0 is the LANGID list, the others are UTF-16 texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

class StringTable {
public:
    explicit StringTable(std::vector<uint16_t> langIds = {0x0409});

    // Adds a text and returns its index; an empty text gets index 0 (no string).
    uint8_t Add(const std::u16string& text);
    // Replaces the text of an existing index; false for index 0 or an unknown index.
    bool Replace(uint8_t index, const std::u16string& text);

    // The string descriptor bytes of an index, or nothing for an unknown index.
    std::optional<std::vector<uint8_t>> Descriptor(uint8_t index) const;
    std::optional<std::u16string> Text(uint8_t index) const;
    size_t Count() const { return texts_.size(); }

    // A string descriptor holds at most (255 - 2) / 2 UTF-16 units.
    static constexpr size_t kMaxUnits = 126;

private:
    std::vector<uint16_t> langIds_;
    std::vector<std::u16string> texts_;  // texts_[i] is index i + 1
};

}  // namespace devsim
