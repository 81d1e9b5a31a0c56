// The library's small string: a reference-counted character buffer shared by copies and copied
// before a write while it is shared. Capacities are rounded up to 63, 127, 255 or 511 characters;
// above 511 a buffer is as long as its text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quel_fwdl {

class CowString {
public:
    CowString() = default;
    explicit CowString(const char* text) { Assign(text); }
    CowString(const CowString& other);
    CowString& operator=(const CowString& other);
    ~CowString() { Release(); }

    // Replaces the text (a null text empties it); false, with the text unchanged, when there is
    // no memory for it.
    bool Assign(const char* text);
    bool Assign(const char* text, size_t length);
    void Clear() { Assign(nullptr, 0); }

    const char* CStr() const { return buffer_ ? buffer_->Text() : ""; }
    size_t Length() const { return buffer_ ? buffer_->length : 0; }
    size_t Capacity() const { return buffer_ ? buffer_->capacity : 0; }
    bool Empty() const { return Length() == 0; }
    // Copies share one buffer until one of them is written.
    bool SharesBufferWith(const CowString& other) const { return buffer_ && buffer_ == other.buffer_; }

    static size_t CapacityFor(size_t length);

private:
    struct Buffer {
        std::atomic<uint32_t> count;
        size_t capacity;
        size_t length;
        char* Text() { return reinterpret_cast<char*>(this + 1); }
    };

    void Release();

    Buffer* buffer_ = nullptr;
};

}  // namespace quel_fwdl
