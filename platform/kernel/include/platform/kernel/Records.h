// Object records of the kernel's own object kinds.
#pragma once

#include <string>

#include "platform/kernel/ObjectManager.h"
#include "wdm.h"

namespace platform {

struct LinkRecord : ObjectHeader {
    LinkRecord() : ObjectHeader(ObjectKind::SymbolicLink) { body = this; }
    std::u16string target;
};

struct EventRecord : ObjectHeader {
    EventRecord() : ObjectHeader(ObjectKind::Event) { body = &event; }
    KEVENT event{};
};

}  // namespace platform
