// The WTL-style data-exchange base. The statistics panel's pages derive from it but exchange no
// control data through it, so it keeps nothing.
#pragma once

#include "atlwin.h"

namespace WTL {

template <class T>
class CWinDataExchange {
public:
    BOOL DoDataExchange(BOOL = FALSE, UINT = static_cast<UINT>(-1)) { return TRUE; }
};

}  // namespace WTL
