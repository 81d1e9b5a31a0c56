/*
 * Supplies the run-time class through which the document template creates the document.
 */
#include "CplDoc.h"

IMPLEMENT_DYNCREATE(CZEL_USB_CPLDoc, CDocument)
