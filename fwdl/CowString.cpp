#include "CowString.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quel_fwdl {

size_t CowString::CapacityFor(size_t length)
{
    for (size_t step : {63u, 127u, 255u, 511u})
        if (length <= step)
            return step;
    return length;
}

CowString::CowString(const CowString& other) : buffer_(other.buffer_)
{
    if (buffer_)
        buffer_->count.fetch_add(1, std::memory_order_relaxed);
}

CowString& CowString::operator=(const CowString& other)
{
    if (buffer_ == other.buffer_)
        return *this;
    Release();
    buffer_ = other.buffer_;
    if (buffer_)
        buffer_->count.fetch_add(1, std::memory_order_relaxed);
    return *this;
}

void CowString::Release()
{
    if (buffer_ && buffer_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        buffer_->~Buffer();
        std::free(buffer_);
    }
    buffer_ = nullptr;
}

bool CowString::Assign(const char* text) { return Assign(text, text ? std::strlen(text) : 0); }

bool CowString::Assign(const char* text, size_t length)
{
    if (!text)
        length = 0;
    // A buffer of its own that is large enough is written in place (the text may be part of it);
    // a shared one is left to its other owners, which keep their text.
    if (buffer_ && buffer_->count.load(std::memory_order_acquire) == 1 && length <= buffer_->capacity) {
        if (length)
            std::memmove(buffer_->Text(), text, length);
        buffer_->Text()[length] = '\0';
        buffer_->length = length;
        return true;
    }
    const size_t capacity = CapacityFor(length);
    void* memory = std::malloc(sizeof(Buffer) + capacity + 1);
    if (!memory)
        return false;
    auto* fresh = new (memory) Buffer{{1}, capacity, length};
    if (length)
        std::memcpy(fresh->Text(), text, length);
    fresh->Text()[length] = '\0';
    Release();
    buffer_ = fresh;
    return true;
}

}  // namespace quel_fwdl
