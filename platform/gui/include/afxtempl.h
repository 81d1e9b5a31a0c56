// The MFC-style pointer arrays: an array of untyped pointers and its typed wrapper. They own
// nothing: their users free what the pointers point to.
#pragma once

#include <vector>

#include "afxwin.h"

class CPtrArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(items_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    void* GetAt(INT_PTR index) const { return items_.at(static_cast<size_t>(index)); }
    void SetAt(INT_PTR index, void* item) { items_.at(static_cast<size_t>(index)) = item; }
    INT_PTR Add(void* item)
    {
        items_.push_back(item);
        return GetSize() - 1;
    }
    void RemoveAt(INT_PTR index) { items_.erase(items_.begin() + index); }
    void RemoveAll() { items_.clear(); }

private:
    std::vector<void*> items_;
};

template <class Base, class Type>
class CTypedPtrArray : public Base {
public:
    Type GetAt(INT_PTR index) const { return static_cast<Type>(Base::GetAt(index)); }
    Type operator[](INT_PTR index) const { return GetAt(index); }
    INT_PTR Add(Type item) { return Base::Add(item); }
};
