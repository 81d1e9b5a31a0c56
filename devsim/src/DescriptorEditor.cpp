/*
 * Finds and patches descriptors inside a serialized configuration. Searches walk the buffer by
 * each descriptor's length byte and return offsets, which the editing calls take. Replace and
 * Insert shift the bytes behind them, so offsets found earlier may no longer hold. Both also
 * refresh the configuration's total length, while SetByte, SetWord and Truncate leave it alone, so
 * a deliberately different total has to be set last.
 */
#include "devsim/DescriptorEditor.h"

#include <stdexcept>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {
constexpr size_t kTotalLengthOffset = 2;
constexpr size_t kSubtypeOffset = 2;
constexpr size_t kEntityIdOffset = 3;
}  // namespace

// nth counts matches from 0, and without a subtype the type alone decides. Returns nullopt when
// the matches run out or the chain of lengths breaks.
std::optional<size_t> DescriptorEditor::Find(uint8_t type, std::optional<uint8_t> subtype, size_t nth) const {
    size_t offset = 0;
    while (offset + 2 <= bytes_.size()) {
        const uint8_t length = bytes_[offset];
        // A zero length would never advance the walk, and one past the end would lead to reads
        // outside the buffer.
        if (length == 0 || offset + length > bytes_.size()) return std::nullopt;
        if (bytes_[offset + 1] == type &&
            (!subtype || (length > kSubtypeOffset && bytes_[offset + kSubtypeOffset] == *subtype))) {
            if (nth == 0) return offset;
            --nth;
        }
        offset += length;
    }
    return std::nullopt;
}

std::optional<size_t> DescriptorEditor::FindInterface(uint8_t number, uint8_t alternate) const {
    // Each round searches again from the start for the n-th interface descriptor; the loop ends
    // when Find runs out of them.
    for (size_t n = 0;; ++n) {
        auto at = Find(usb::kDescInterface, std::nullopt, n);
        if (!at) return std::nullopt;
        // The length check comes first, so a short descriptor is not matched on bytes of the next
        // one.
        if (bytes_[*at] >= 4 && bytes_[*at + 2] == number && bytes_[*at + 3] == alternate) return at;
    }
}

// Limited to audio control because byte 3 of a class descriptor elsewhere is not an entity id and
// could match by chance.
std::optional<size_t> DescriptorEditor::FindEntity(uint8_t id) const {
    // Entities live between the audio-control interface descriptor and the next interface.
    bool inControl = false;
    size_t offset = 0;
    while (offset + 2 <= bytes_.size()) {
        const uint8_t length = bytes_[offset];
        if (length == 0 || offset + length > bytes_.size()) return std::nullopt;
        const uint8_t type = bytes_[offset + 1];
        if (type == usb::kDescInterface) {
            if (inControl) return std::nullopt;
            inControl = length > 6 && bytes_[offset + 5] == usb::kClassAudio && bytes_[offset + 6] == usb::kSubclassAudioControl;
        } else if (inControl && type == usb::kDescCsInterface && length > kEntityIdOffset &&
                   bytes_[offset + kSubtypeOffset] != 0x01 /* the header has no id */ &&
                   bytes_[offset + kEntityIdOffset] == id) {
            return offset;
        }
        offset += length;
    }
    return std::nullopt;
}

void DescriptorEditor::SetByte(size_t offset, uint8_t value) {
    if (offset >= bytes_.size()) throw std::out_of_range("descriptor offset past the end");
    bytes_[offset] = value;
}

void DescriptorEditor::SetWord(size_t offset, uint16_t value) {
    SetByte(offset, static_cast<uint8_t>(value));
    SetByte(offset + 1, static_cast<uint8_t>(value >> 8));
}

void DescriptorEditor::Replace(size_t offset, std::span<const uint8_t> descriptor) {
    if (offset >= bytes_.size()) throw std::out_of_range("descriptor offset past the end");
    // Removes at least one byte and at most what is left: a zero length byte counts as 1, and a
    // length of 9 with 4 bytes remaining removes 4.
    const size_t oldLength = std::min<size_t>(bytes_[offset] ? bytes_[offset] : 1, bytes_.size() - offset);
    bytes_.erase(bytes_.begin() + static_cast<ptrdiff_t>(offset), bytes_.begin() + static_cast<ptrdiff_t>(offset + oldLength));
    // Inserted as given, without correcting its length byte. The span must not point into bytes_,
    // which the erase has just changed.
    bytes_.insert(bytes_.begin() + static_cast<ptrdiff_t>(offset), descriptor.begin(), descriptor.end());
    FixTotalLength();
}

void DescriptorEditor::Insert(size_t offset, std::span<const uint8_t> bytes) {
    // An offset equal to the size is allowed and appends.
    if (offset > bytes_.size()) throw std::out_of_range("descriptor offset past the end");
    bytes_.insert(bytes_.begin() + static_cast<ptrdiff_t>(offset), bytes.begin(), bytes.end());
    FixTotalLength();
}

// Never grows the buffer. The stored total keeps its old value and then claims more bytes than
// remain.
void DescriptorEditor::Truncate(size_t length) {
    if (length < bytes_.size()) bytes_.resize(length);
}

void DescriptorEditor::SetTotalLength(uint16_t length) { SetWord(kTotalLengthOffset, length); }

void DescriptorEditor::FixTotalLength() {
    // Skipped when the buffer is too short to hold the field; larger sizes are capped at 0xFFFF
    // instead of wrapping.
    if (bytes_.size() > kTotalLengthOffset + 1) SetTotalLength(static_cast<uint16_t>(std::min<size_t>(bytes_.size(), 0xFFFF)));
}

}  // namespace devsim
