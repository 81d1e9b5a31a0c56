// How the frame makes the counter pages when it rebuilds its tree: one call per page, which
// builds the page for the stream or bundle of that index and creates its window (hidden) as a
// child of `parent`. The frame owns what it gets, destroys its window and deletes it through
// CFormBase.
#pragma once

#include <memory>

#include "FormBase.h"

enum class CounterPageKind {
    IsoInStream,   // IN stream `index`
    IsoOutStream,  // OUT stream `index`
    InputBundle,   // input channel bundle `index`
    OutputBundle,  // output channel bundle `index`
};

// Never null: a page whose first read fails is still made, without rows.
std::unique_ptr<CFormBase> CreateCounterPage(CounterPageKind kind, unsigned index, HWND parent);
