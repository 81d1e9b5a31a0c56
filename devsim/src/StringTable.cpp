/*
 * Keeps a device's strings and turns them into USB string descriptors. Indexes start at 1 and
 * follow the order of Add; 0 stands for "no string" in Add's result and for the language id list
 * in Descriptor. Strings are never removed, so an index once given stays valid.
 */
#include "devsim/StringTable.h"

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {
constexpr size_t kMaxIndex = 255;
// The descriptor length is one byte: 2 + 126 x 2 = 254 still fits, while one more id would make
// 256.
constexpr size_t kMaxLangIds = 126;
}  // namespace

StringTable::StringTable(std::vector<uint16_t> langIds) : langIds_(std::move(langIds)) {
    if (langIds_.size() > kMaxLangIds) langIds_.resize(kMaxLangIds);
}

uint8_t StringTable::Add(const std::u16string& text) {
    if (text.empty() || texts_.size() >= kMaxIndex) return 0;
    texts_.push_back(text.substr(0, kMaxUnits));
    return static_cast<uint8_t>(texts_.size());
}

bool StringTable::Replace(uint8_t index, const std::u16string& text) {
    if (index == 0 || index > texts_.size()) return false;
    texts_[index - 1] = text.substr(0, kMaxUnits);
    return true;
}

std::optional<std::u16string> StringTable::Text(uint8_t index) const {
    if (index == 0 || index > texts_.size()) return std::nullopt;
    return texts_[index - 1];
}

std::optional<std::vector<uint8_t>> StringTable::Descriptor(uint8_t index) const {
    std::vector<uint8_t> bytes{0, usb::kDescString};
    if (index == 0) {
        for (uint16_t id : langIds_) {
            bytes.push_back(static_cast<uint8_t>(id));
            bytes.push_back(static_cast<uint8_t>(id >> 8));
        }
    } else {
        auto text = Text(index);
        if (!text) return std::nullopt;
        for (char16_t unit : *text) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    // Filled in last, once the number of two-byte units is known.
    bytes[0] = static_cast<uint8_t>(bytes.size());
    return bytes;
}

}  // namespace devsim
