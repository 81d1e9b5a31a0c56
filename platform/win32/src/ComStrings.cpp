// Class ids in their COM string form: the braced form that the registry uses too.
#include "objbase.h"
#include "wdm.h"

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!lpsz || !pclsid)
        return CO_E_CLASSSTRING;
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, lpsz);
    return NT_SUCCESS(RtlGUIDFromString(&text, pclsid)) ? NOERROR : CO_E_CLASSSTRING;
}
