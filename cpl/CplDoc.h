// The single-document template's document: the panel keeps no data and reads or writes no file.
#pragma once

#include "afxext.h"

class CZEL_USB_CPLDoc : public CDocument {
    DECLARE_DYNCREATE(CZEL_USB_CPLDoc)
};
