// The driver's list type. The head holds the first and the last link and the byte offset of the
// link inside the listed objects, so one object can sit in several lists through several links.
// An empty head and an unlinked link point to themselves, so an object is listed exactly when its
// link does not point to itself. No lock of its own: callers hold the driver's mutex or spin lock.
#pragma once

#include <cstddef>

#include "wdm.h"

namespace quel_usb {

// The byte offset of a link member. The listed classes are pool objects with virtual operations,
// so not standard-layout; without virtual bases their member offsets are still fixed.
#define QUEL_LINK_OFFSET(type, member)                                   \
    ([]() -> size_t {                                                    \
        _Pragma("GCC diagnostic push")                                   \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")       \
        return offsetof(type, member);                                   \
        _Pragma("GCC diagnostic pop")                                    \
    }())

struct ListLink {
    ListLink() { Reset(); }
    // A copy is a new, unlisted link: copied pointers would lead into the original's neighbours
    // and make the copy look listed.
    ListLink(const ListLink&) { Reset(); }
    ListLink& operator=(const ListLink&)
    {
        Reset();
        return *this;
    }
    void Reset() { next = prev = this; }
    bool IsLinked() const { return next != this; }
    ListLink* next;
    ListLink* prev;
};

class IntrusiveListBase {
public:
    explicit IntrusiveListBase(size_t linkOffset) : mLinkOffset(linkOffset) {}
    IntrusiveListBase(const IntrusiveListBase&) = delete;
    IntrusiveListBase& operator=(const IntrusiveListBase&) = delete;

    bool IsEmpty() const { return !mHead.IsLinked(); }
    void Append(void* object) { InsertBefore(object, nullptr); }

    // Inserts before `before`, or at the tail when it is null.
    void InsertBefore(void* object, void* before)
    {
        ListLink* link = LinkOf(object);
        ListLink* next = before ? LinkOf(before) : &mHead;
        link->next = next;
        link->prev = next->prev;
        next->prev->next = link;
        next->prev = link;
    }

    void* RemoveFirst()
    {
        if (IsEmpty())
            return nullptr;
        void* object = ObjectOf(mHead.next);
        Remove(object);
        return object;
    }

    void Remove(void* object)
    {
        ListLink* link = LinkOf(object);
        link->prev->next = link->next;
        link->next->prev = link->prev;
        link->Reset();
    }

    void* First() const { return IsEmpty() ? nullptr : ObjectOf(mHead.next); }
    void* Next(void* object) const
    {
        ListLink* next = LinkOf(object)->next;
        return next == &mHead ? nullptr : ObjectOf(next);
    }

    size_t LinkOffset() const { return mLinkOffset; }

protected:
    ListLink* LinkOf(void* object) const
    {
        return reinterpret_cast<ListLink*>(static_cast<char*>(object) + mLinkOffset);
    }
    void* ObjectOf(const ListLink* link) const
    {
        return const_cast<char*>(reinterpret_cast<const char*>(link)) - mLinkOffset;
    }

    ListLink mHead;
    size_t mLinkOffset;
};

// Typed access; `T` is a pool object when DeleteAll is used.
template <class T>
class IntrusiveList : public IntrusiveListBase {
public:
    explicit IntrusiveList(size_t linkOffset) : IntrusiveListBase(linkOffset) {}

    void Append(T* object) { IntrusiveListBase::Append(object); }
    void InsertBefore(T* object, T* before) { IntrusiveListBase::InsertBefore(object, before); }
    T* RemoveFirst() { return static_cast<T*>(IntrusiveListBase::RemoveFirst()); }
    void Remove(T* object) { IntrusiveListBase::Remove(object); }
    T* First() const { return static_cast<T*>(IntrusiveListBase::First()); }
    T* Next(T* object) const { return static_cast<T*>(IntrusiveListBase::Next(object)); }

    // Removes and deletes every object.
    void DeleteAll()
    {
        while (T* object = RemoveFirst())
            delete object;
    }

    // Stable ascending sort by key(object): every object is taken off, then put back before the
    // first object already back whose key is strictly greater, so equal keys keep their order.
    template <class Key>
    void SortStable(Key key)
    {
        IntrusiveList unsorted(LinkOffset());
        while (T* object = RemoveFirst())
            unsorted.Append(object);
        while (T* object = unsorted.RemoveFirst()) {
            T* before = First();
            while (before && key(before) <= key(object))
                before = Next(before);
            InsertBefore(object, before);
        }
    }
};

}  // namespace quel_usb
