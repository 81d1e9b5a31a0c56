// A fuzz input read from the front, field by field: a read past the end gives zeros, so every
// input, however short, is a whole case. The seed writer puts fields in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzsupport {

using Bytes = std::vector<uint8_t>;

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Remaining() const { return size_ - at_; }
    bool Empty() const { return at_ == size_; }

    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    // A value in [0, count): count must not be 0.
    uint32_t Below(uint32_t count) { return U8() % count; }
    bool Flag() { return (U8() & 1) != 0; }

    // Up to n bytes (fewer at the end of the input).
    Bytes Take(size_t n)
    {
        if (n > Remaining())
            n = Remaining();
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // Where the next read starts, and a step over bytes that are read from there in place (no
    // copy: a target that needs no buffer of exactly their length saves the allocation).
    const uint8_t* Here() const { return data_ + at_; }
    void Skip(size_t n) { at_ += n < Remaining() ? n : Remaining(); }
    // A block of the length in the next 16 bits.
    Bytes Block() { return Take(U16()); }
    Bytes Rest() { return Take(Remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Builds inputs in the order FuzzInput reads them (seed corpora).
class InputWriter {
public:
    InputWriter& U8(uint8_t v)
    {
        bytes_.push_back(v);
        return *this;
    }
    InputWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    InputWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    InputWriter& Raw(const Bytes& b)
    {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    InputWriter& Block(const Bytes& b) { return U16(static_cast<uint16_t>(b.size())).Raw(b); }
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
};

}  // namespace fuzzsupport
